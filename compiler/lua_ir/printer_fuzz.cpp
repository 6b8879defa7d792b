// Builds Lua IR from arbitrary bytes (always through valid builder calls),
// prints it, and checks what every printed file must satisfy.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/lua_ir/builder.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace {

using namespace kez::lua_ir;

// Aborts rather than asserts, so the checks also run in builds that define NDEBUG, and the fuzzer
// sees a crash.
void check(bool ok) {
  if (!ok) std::abort();
}

// Hands out the fuzz bytes in order. Past the end it yields zeros instead of failing, so decoding
// can run dry at any point and still build something whole.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::string text() {
    const std::size_t n = byte() % 8;
    std::string out;
    for (std::size_t i = 0; i < n && !empty(); ++i) out += static_cast<char>(byte());
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

const char* const kNames[] = {"a", "b", "t", "f", "x1", "_"};

// Runs the bytes as a small stack program: leaves push, operators pop their operands and push the
// result. Popping an empty stack gives the name `z`, so every program builds an expression. The
// top of the stack is the answer; whatever lies below it is dropped.
Expr expression(Input& in) {
  std::vector<Expr> stack;
  auto pop = [&stack]() {
    if (stack.empty()) return Expr::name("z");
    Expr e = std::move(stack.back());
    stack.pop_back();
    return e;
  };
  const std::size_t steps = 1 + in.byte() % 32;
  for (std::size_t i = 0; i < steps && !in.empty(); ++i) {
    const std::uint8_t op = in.byte();
    switch (op % 12) {
      case 0: stack.push_back(Expr::name(kNames[in.byte() % 6])); break;
      // Covers -128 to 127, so literals with a leading minus reach the printer too.
      case 1: stack.push_back(Expr::integer(std::to_string(static_cast<int>(in.byte()) - 128))); break;
      case 2: stack.push_back(Expr::string(lua_string(in.text()))); break;
      case 3: stack.push_back(Expr::unary(static_cast<UnaryOp>(in.byte() % 3), pop())); break;
      case 4: {
        Expr r = pop();
        Expr l = pop();
        stack.push_back(Expr::binary(std::move(l), static_cast<BinaryOp>(in.byte() % 14), std::move(r)));
        break;
      }
      case 5: {
        ExprList args;
        const std::size_t n = in.byte() % 3;
        // Arguments come off in reverse: pushing f, x, y and calling with n = 2 gives `f(y, x)`.
        for (std::size_t k = 0; k < n; ++k) args.push_back(pop());
        stack.push_back(Expr::call(pop(), std::move(args)));
        break;
      }
      case 6: stack.push_back(Expr::member(pop(), in.text())); break;
      case 7: {
        // The key is popped in a statement of its own because C++ leaves the order of two pops
        // within one argument list open, and the tree could then vary by compiler.
        Expr key = pop();
        stack.push_back(Expr::index(pop(), std::move(key)));
        break;
      }
      case 8: {
        std::vector<TableField> fields;
        const std::size_t n = in.byte() % 3;
        for (std::size_t k = 0; k < n; ++k) {
          switch (in.byte() % 3) {
            case 0: fields.push_back(TableField::named(in.text(), pop())); break;
            case 1: {
              Expr v = pop();
              fields.push_back(TableField::keyed(pop(), std::move(v)));
              break;
            }
            default: fields.push_back(TableField::positional(pop()));
          }
        }
        stack.push_back(Expr::table(std::move(fields)));
        break;
      }
      case 9: stack.push_back(Expr::parenthesized(pop())); break;
      case 10: stack.push_back(Expr::method_call(pop(), kNames[in.byte() % 6], {})); break;
      default: stack.push_back(Expr::boolean(in.byte() & 1)); break;
    }
  }
  return pop();
}

// Lua accepts only calls as expression statements, so anything else is wrapped: `a` becomes `a()`.
Expr call_expression(Input& in) {
  Expr e = expression(in);
  if (e.is_call()) return e;
  return Expr::call(std::move(e), {});
}

void fuzz_printer(Input& in) {
  Builder b;
  // Mirrors the builder's open blocks, so that an else or an end is only issued where one fits.
  struct Open {
    bool is_if = false;
    bool has_else = false;
  };
  std::vector<Open> open;
  std::size_t anchors = 0;
  while (!in.empty()) {
    switch (in.byte() % 16) {
      case 0: b.begin_do(); open.push_back({}); break;
      case 1: b.begin_while(expression(in)); open.push_back({}); break;
      case 2:
        b.begin_numeric_for_with_step("i", expression(in), expression(in),
                                      in.byte() & 1 ? std::optional<Expr>(expression(in)) : std::nullopt);
        open.push_back({});
        break;
      case 3: b.begin_function(FunctionTarget::path({"M", "f"}), {"a", "b"}); open.push_back({}); break;
      case 4: b.begin_if(expression(in)); open.push_back({true, false}); break;
      case 5:
        // An `elseif` needs an `if` as the innermost block, with no `else` yet; otherwise the byte
        // does nothing.
        if (!open.empty() && open.back().is_if && !open.back().has_else) b.begin_else_if(expression(in));
        break;
      case 6:
        if (!open.empty() && open.back().is_if && !open.back().has_else) {
          b.begin_else();
          open.back().has_else = true;
        }
        break;
      case 7:
        if (!open.empty()) {
          b.end_block();
          open.pop_back();
        }
        break;
      case 8: b.expression(call_expression(in)); break;
      case 9: b.assign(expression(in), expression(in)); break;
      case 10: b.local({"v"}, {expression(in)}); break;
      // Raw text may hold arbitrary bytes, so the output need not be valid Lua and the checks
      // below look at structure alone.
      case 11: b.statement(Statement{Statement::RawLua{in.text()}}); break;
      case 12: b.blank(); break;
      case 13: b.return_table({{in.text(), expression(in)}}); break;
      case 14:
        // Anchors are pushed and popped independently of blocks, so the top one may change while a
        // block is open.
        b.push_anchor(kez::token::SourceRange{in.byte(), in.byte(), 1, 0});
        ++anchors;
        break;
      default:
        if (anchors > 0) {
          b.pop_anchor();
          --anchors;
        }
        break;
    }
  }
  // Closes the blocks the input left open, innermost first. Anchors may stay pushed.
  while (!open.empty()) {
    b.end_block();
    open.pop_back();
  }
  const PrintedLua out = print_with_source_map(std::move(b).finish());
  check(out.text.empty() || out.text.back() == '\n');
  for (std::size_t k = 0; k < out.mappings.size(); ++k) {
    const SourceMapping& m = out.mappings[k];
    check(m.generated_start <= m.generated_end && m.generated_end <= out.text.size());
    if (k > 0) {
      const SourceMapping& p = out.mappings[k - 1];
      // Ordered by start, then by end. Equal pairs pass, since raw text of line breaks only maps
      // to an empty range.
      check(p.generated_start < m.generated_start ||
            (p.generated_start == m.generated_start && p.generated_end <= m.generated_end));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  fuzz_printer(in);
  return 0;
}
