#include "compiler/lua_ir/printer.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/core/stop.hpp"

namespace kez::lua_ir {

// Appends to a string, or to text in pieces, through a cursor into room
// made ahead, so that writing a character or a name is a store or a copy:
// the Lua text of a large program is megabytes written a few bytes at a
// time. While one is open on a string the string's length counts that room
// too, unwritten; closing it, which its destructor does, cuts the string
// back to what was written. On pieces the room is the rest of the last
// piece, and a full piece is followed by a new one: nothing written moves.
class TextOut {
 public:
  explicit TextOut(std::string& text) : string_(&text), base_(0) {
    const std::size_t used = text.size();
    if (text.capacity() - used < kLeastRoom) text.reserve(std::max(2 * text.capacity(), used + kLeastRoom));
    lengthen(text.capacity());
    point_into_string(used);
  }
  explicit TextOut(core::PieceText& text) : pieces_(&text) { open_piece(); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() {
    if (string_ != nullptr) string_->resize(size());
    else pieces_->grew(written());
  }

  std::size_t size() const { return base_ + written(); }

  void operator+=(char c) {
    if (at_ == end_) [[unlikely]] make_room(1);
    *at_++ = c;
  }
  void operator+=(std::string_view piece) {
    if (static_cast<std::size_t>(end_ - at_) < piece.size()) [[unlikely]] {
      put_across(piece);
      return;
    }
    std::memcpy(at_, piece.data(), piece.size());
    at_ += piece.size();
  }
  void append(std::size_t count, char c) {
    if (static_cast<std::size_t>(end_ - at_) < count) [[unlikely]] {
      fill_across(count, c);
      return;
    }
    std::memset(at_, c, count);
    at_ += count;
  }

 private:
  static constexpr std::size_t kLeastRoom = 256;

  // Bytes written since the cursor was last pointed at a string or piece.
  std::size_t written() const { return static_cast<std::size_t>(at_ - begin_); }

  void point_into_string(std::size_t used) {
    begin_ = string_->data();
    at_ = begin_ + used;
    end_ = begin_ + string_->size();
  }
  // Sets the length without writing the new room: it is written before
  // the string is cut back to what was written.
  void lengthen(std::size_t length) {
    string_->resize_and_overwrite(length, [](char*, std::size_t n) { return n; });
  }
  void open_piece() {
    base_ = pieces_->size();
    const std::span<char> room = pieces_->room();
    begin_ = at_ = room.data();
    end_ = room.data() + room.size();
  }
  // Room for at least one more byte; for `wanted` bytes in a row when
  // writing to a string.
  [[gnu::noinline]] void make_room(std::size_t wanted) {
    if (string_ != nullptr) {
      const std::size_t used = size();
      lengthen(std::max(2 * string_->size(), used + wanted + kLeastRoom));
      point_into_string(used);
      return;
    }
    pieces_->grew(written());
    open_piece();
  }
  [[gnu::noinline]] void put_across(std::string_view piece) {
    while (!piece.empty()) {
      if (at_ == end_) make_room(piece.size());
      const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(end_ - at_));
      std::memcpy(at_, piece.data(), n);
      at_ += n;
      piece.remove_prefix(n);
    }
  }
  [[gnu::noinline]] void fill_across(std::size_t count, char c) {
    while (count != 0) {
      if (at_ == end_) make_room(count);
      const std::size_t n = std::min(count, static_cast<std::size_t>(end_ - at_));
      std::memset(at_, c, n);
      at_ += n;
      count -= n;
    }
  }

  std::string* string_ = nullptr;
  core::PieceText* pieces_ = nullptr;
  // Length of the text before `begin_`: 0 for a string, which `begin_`
  // starts; what the earlier pieces hold otherwise.
  std::size_t base_ = 0;
  char* begin_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

namespace {

constexpr int kUnaryOperandPrecedence = 7;
constexpr std::size_t kMaxIndentLevel = 100;

// Variants printed bare where Lua wants a prefix expression (callee,
// receiver, indexed or field base); everything else needs parentheses there.
bool is_prefix_form(const Expr& e) {
  return e.as<Expr::Name>() || e.as<Expr::Field>() || e.as<Expr::Index>() || e.as<Expr::Call>() ||
         e.as<Expr::MethodCall>() || e.as<Expr::Parenthesized>();
}

bool needs_parentheses(BinaryOp op, int parent, bool right) {
  const int q = binary_precedence(op);
  if (q < parent) return true;
  if (q > parent) return false;
  // Same level: `..` is right-associative, every other operator left.
  return (op == BinaryOp::Concat) != right;
}

// The first character the expression prints as, without printing it. Walks
// down the left spine iteratively, so long operator chains cost no stack.
char first_char(const Expr* e, int parent, bool right) {
  for (;;) {
    const Expr::Node& n = e->node();
    if (std::holds_alternative<Expr::Nil>(n)) return 'n';
    if (auto* b = e->as<Expr::Boolean>()) return b->value ? 't' : 'f';
    if (auto* i = e->as<Expr::Integer>()) return i->text.empty() ? '\0' : i->text[0];
    if (auto* f = e->as<Expr::Number>()) return f->text.empty() ? '\0' : f->text[0];
    if (auto* s = e->as<Expr::String>()) return s->text.empty() ? '\0' : s->text[0];
    if (auto* m = e->as<Expr::Name>()) return m->text.empty() ? '\0' : m->text[0];
    if (e->as<Expr::Table>() != nullptr) return '{';
    if (e->as<Expr::Parenthesized>() != nullptr) return '(';
    if (auto* u = e->as<Expr::Unary>()) {
      switch (u->op) {
        case UnaryOp::Neg: return '-';
        case UnaryOp::Not: return 'n';
        case UnaryOp::Len: return '#';
      }
    }
    if (auto* bin = e->as<Expr::Binary>()) {
      if (needs_parentheses(bin->op, parent, right)) return '(';
      parent = binary_precedence(bin->op);
      right = false;
      e = bin->left.get();
      continue;
    }
    const Expr* base = nullptr;
    if (auto* f = e->as<Expr::Field>()) base = f->base.get();
    if (auto* x = e->as<Expr::Index>()) base = x->base.get();
    if (auto* c = e->as<Expr::Call>()) base = c->callee.get();
    if (auto* c = e->as<Expr::MethodCall>()) base = c->receiver.get();
    if (base == nullptr) core::internal_stop("unknown Lua expression variant");
    if (!is_prefix_form(*base)) return '(';
    e = base;
    parent = 0;
    right = false;
  }
}

// The text of a leaf (`Expr::is_leaf`).
[[gnu::noinline]] void write_leaf_text(TextOut& out, const Expr& e) {
  switch (e.kind()) {
    case 0: out += "nil"; return;
    case 1: out += e.as<Expr::Boolean>()->value ? "true" : "false"; return;
    case 2: out += e.as<Expr::Integer>()->text; return;
    case 3: out += e.as<Expr::Number>()->text; return;
    case 4: out += e.as<Expr::String>()->text; return;
    default: out += e.as<Expr::Name>()->text; return;
  }
}

// Writes a name or literal, which prints the same at any precedence; false
// (and nothing written) for any other expression. Every expression written
// is first offered here: the test is inlined, so a compound one costs no
// call.
inline bool write_leaf(TextOut& out, const Expr& e) {
  if (!e.is_leaf()) return false;
  write_leaf_text(out, e);
  return true;
}

// Expressions are written with an explicit task stack rather than by
// recursion: lowered Kez operator chains can be as long as the input.
class ExprWriter {
  struct Task;

 public:
  // The writer's stacks, kept between writers so that writing one small
  // expression allocates nothing.
  struct Scratch {
    std::vector<Task> tasks;
    std::vector<Task> pieces;
  };

  ExprWriter(TextOut& out, Scratch& scratch) : out_(out), tasks_(scratch.tasks), pieces_(scratch.pieces) {
    tasks_.clear();
  }

  void write(const Expr& root, int parent, bool right) {
    tasks_.push_back(Task::expr(&root, parent, right));
    while (!tasks_.empty()) {
      const Task t = tasks_.back();
      tasks_.pop_back();
      if (!write_now(out_, t)) expand(*t.e, t.parent, t.right);
    }
  }

 private:
  // Trivially copyable, so the pending stack of a long chain stays small.
  struct Task {
    const Expr* e = nullptr;
    int parent = 0;
    bool right = false;
    std::string_view text;
    // When set, the task writes this table field's name as a Lua string.
    const TableField* quoted_name = nullptr;
    static Task expr(const Expr* e, int parent, bool right) { return Task{e, parent, right, {}, nullptr}; }
    static Task lit(std::string_view text) { return Task{nullptr, 0, false, text, nullptr}; }
    static Task quoted(const TableField* field) { return Task{nullptr, 0, false, {}, field}; }
  };

  // Writes a piece that needs no expanding: a text, a quoted name or a
  // leaf expression. False for a compound expression.
  static bool write_now(TextOut& out, const Task& t) {
    if (t.quoted_name != nullptr) {
      out += lua_string(t.quoted_name->name);
      return true;
    }
    if (t.e == nullptr) {
      out += t.text;
      return true;
    }
    return write_leaf(out, *t.e);
  }

  // The pieces of one expression, given in output order: those before its
  // first compound part are written at once, the rest kept to be pushed.
  class Pieces {
   public:
    Pieces(TextOut& out, std::vector<Task>& pending) : out_(out), pending_(pending) { pending_.clear(); }
    void push_back(const Task& t) {
      if (pending_.empty() && write_now(out_, t)) return;
      pending_.push_back(t);
    }

   private:
    TextOut& out_;
    std::vector<Task>& pending_;
  };

  void expand(const Expr& e, int parent, bool right) {
    Pieces pieces(out_, pieces_);
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Expr::Nil>) {
            pieces.push_back(Task::lit("nil"));
          } else if constexpr (std::is_same_v<T, Expr::Boolean>) {
            pieces.push_back(Task::lit(n.value ? "true" : "false"));
          } else if constexpr (std::is_same_v<T, Expr::Integer> || std::is_same_v<T, Expr::Number> ||
                               std::is_same_v<T, Expr::String> || std::is_same_v<T, Expr::Name>) {
            pieces.push_back(Task::lit(n.text));
          } else if constexpr (std::is_same_v<T, Expr::Field>) {
            prefix(pieces, *n.base);
            pieces.push_back(Task::lit("."));
            pieces.push_back(Task::lit(n.name));
          } else if constexpr (std::is_same_v<T, Expr::Index>) {
            prefix(pieces, *n.base);
            bracketed_key(pieces, *n.key);
            pieces.push_back(Task::lit("]"));
          } else if constexpr (std::is_same_v<T, Expr::Call>) {
            prefix(pieces, *n.callee);
            arguments(pieces, n.arguments);
          } else if constexpr (std::is_same_v<T, Expr::MethodCall>) {
            prefix(pieces, *n.receiver);
            pieces.push_back(Task::lit(":"));
            pieces.push_back(Task::lit(n.rest->method));
            arguments(pieces, n.rest->arguments);
          } else if constexpr (std::is_same_v<T, Expr::Unary>) {
            switch (n.op) {
              case UnaryOp::Neg:
                pieces.push_back(Task::lit("-"));
                // "--" would start a comment.
                if (first_char(n.operand.get(), kUnaryOperandPrecedence, false) == '-') {
                  pieces.push_back(Task::lit(" "));
                }
                break;
              case UnaryOp::Not: pieces.push_back(Task::lit("not ")); break;
              case UnaryOp::Len: pieces.push_back(Task::lit("#")); break;
            }
            pieces.push_back(Task::expr(n.operand.get(), kUnaryOperandPrecedence, false));
          } else if constexpr (std::is_same_v<T, Expr::Binary>) {
            const bool wrap = needs_parentheses(n.op, parent, right);
            const int q = binary_precedence(n.op);
            if (wrap) pieces.push_back(Task::lit("("));
            pieces.push_back(Task::expr(n.left.get(), q, false));
            pieces.push_back(Task::lit(" "));
            pieces.push_back(Task::lit(binary_token(n.op)));
            pieces.push_back(Task::lit(" "));
            pieces.push_back(Task::expr(n.right.get(), q, true));
            if (wrap) pieces.push_back(Task::lit(")"));
          } else if constexpr (std::is_same_v<T, Expr::Table>) {
            if (n.fields.empty()) {
              pieces.push_back(Task::lit("{}"));
              return;
            }
            pieces.push_back(Task::lit("{ "));
            bool first = true;
            for (const TableField& f : n.fields) {
              if (!first) pieces.push_back(Task::lit(", "));
              first = false;
              table_field(pieces, f);
            }
            pieces.push_back(Task::lit(" }"));
          } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
            pieces.push_back(Task::lit("("));
            pieces.push_back(Task::expr(n.inner.get(), 0, false));
            pieces.push_back(Task::lit(")"));
          }
        },
        e.node());
    tasks_.insert(tasks_.end(), pieces_.rbegin(), pieces_.rend());
  }

  static void prefix(Pieces& pieces, const Expr& base) {
    if (is_prefix_form(base)) {
      pieces.push_back(Task::expr(&base, 0, false));
      return;
    }
    pieces.push_back(Task::lit("("));
    pieces.push_back(Task::expr(&base, 0, false));
    pieces.push_back(Task::lit(")"));
  }

  // "[" directly followed by "[" or "=" would open a long bracket.
  static void bracketed_key(Pieces& pieces, const Expr& key) {
    const char c = first_char(&key, 0, false);
    pieces.push_back(Task::lit(c == '[' || c == '=' ? "[ " : "["));
    pieces.push_back(Task::expr(&key, 0, false));
  }

  static void arguments(Pieces& pieces, const ExprList& args) {
    pieces.push_back(Task::lit("("));
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (i > 0) pieces.push_back(Task::lit(", "));
      pieces.push_back(Task::expr(&args[i], 0, false));
    }
    pieces.push_back(Task::lit(")"));
  }

  static void table_field(Pieces& pieces, const TableField& f) {
    switch (f.kind) {
      case TableField::Kind::Named:
        if (is_lua_identifier(f.name)) {
          pieces.push_back(Task::lit(f.name));
        } else {
          pieces.push_back(Task::lit("["));
          pieces.push_back(Task::quoted(&f));
          pieces.push_back(Task::lit("]"));
        }
        pieces.push_back(Task::lit(" = "));
        break;
      case TableField::Kind::Keyed:
        bracketed_key(pieces, f.key);
        pieces.push_back(Task::lit("] = "));
        break;
      case TableField::Kind::Value: break;
    }
    pieces.push_back(Task::expr(&f.value, 0, false));
  }

  TextOut& out_;
  std::vector<Task>& tasks_;
  std::vector<Task>& pieces_;  // scratch of expand()
};

// Set once the thread's reused scratch is destroyed (at exit, before static
// objects); a writer after that brings its own.
thread_local bool scratch_gone = false;

struct ReusedScratch {
  ExprWriter::Scratch scratch;
  ~ReusedScratch() { scratch_gone = true; }
};

void write_with_task_stack(TextOut& out, const Expr& e, int parent, bool right) {
  if (scratch_gone) {
    ExprWriter::Scratch own;
    ExprWriter(out, own).write(e, parent, right);
    return;
  }
  // A writer never starts another, so one scratch per thread suffices.
  thread_local ReusedScratch reused;
  ExprWriter(out, reused.scratch).write(e, parent, right);
}

// Nested this deep, the rest of an expression is written by the task stack
// of ExprWriter, which prints the same text without recursing.
constexpr int kRecursiveWriteDepth = 48;

// The recursive twin of ExprWriter::expand, for the shallow expressions
// that are nearly all of them: it writes each piece as it comes instead of
// queueing it as a task.
void write_recursive(TextOut& out, const Expr& e, int parent, bool right, int depth);

[[gnu::noinline]] void write_compound_child(TextOut& out, const Expr& e, int parent, bool right, int depth) {
  if (depth >= kRecursiveWriteDepth) {
    write_with_task_stack(out, e, parent, right);
    return;
  }
  write_recursive(out, e, parent, right, depth + 1);
}

// Inlined where a child is written: a leaf child goes straight to the leaf
// writer, without the compound case's frame.
inline void write_child(TextOut& out, const Expr& e, int parent, bool right, int depth) {
  if (write_leaf(out, e)) return;
  write_compound_child(out, e, parent, right, depth);
}

void write_prefix(TextOut& out, const Expr& base, int depth) {
  if (is_prefix_form(base)) {
    write_child(out, base, 0, false, depth);
    return;
  }
  out += '(';
  write_child(out, base, 0, false, depth);
  out += ')';
}

void write_bracketed_key(TextOut& out, const Expr& key, int depth) {
  const char c = first_char(&key, 0, false);
  out += c == '[' || c == '=' ? "[ " : "[";
  write_child(out, key, 0, false, depth);
}

// A table field's key and its " = ", if it has one: a name bare when it is
// a Lua name, else bracketed and quoted. Inline and returned tables share
// it, so the two spellings of a key cannot drift apart.
void write_field_key(TextOut& out, const TableField& f, int depth) {
  switch (f.kind) {
    case TableField::Kind::Named:
      if (is_lua_identifier(f.name)) {
        out += f.name;
      } else {
        out += '[';
        out += lua_string(f.name);
        out += ']';
      }
      out += " = ";
      return;
    case TableField::Kind::Keyed:
      write_bracketed_key(out, f.key, depth);
      out += "] = ";
      return;
    case TableField::Kind::Value: return;
  }
}

void write_arguments(TextOut& out, const ExprList& args, int depth) {
  out += '(';
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ", ";
    write_child(out, args[i], 0, false, depth);
  }
  out += ')';
}

void write_recursive(TextOut& out, const Expr& e, int parent, bool right, int depth) {
  switch (e.kind()) {
    case 6: {
      const auto& n = *e.as<Expr::Field>();
      write_prefix(out, *n.base, depth);
      out += '.';
      out += n.name;
      return;
    }
    case 7: {
      const auto& n = *e.as<Expr::Index>();
      write_prefix(out, *n.base, depth);
      write_bracketed_key(out, *n.key, depth);
      out += ']';
      return;
    }
    case 8: {
      const auto& n = *e.as<Expr::Call>();
      write_prefix(out, *n.callee, depth);
      write_arguments(out, n.arguments, depth);
      return;
    }
    case 9: {
      const auto& n = *e.as<Expr::MethodCall>();
      write_prefix(out, *n.receiver, depth);
      out += ':';
      out += n.rest->method;
      write_arguments(out, n.rest->arguments, depth);
      return;
    }
    case 10: {
      const auto& n = *e.as<Expr::Unary>();
      switch (n.op) {
        case UnaryOp::Neg:
          out += '-';
          // "--" would start a comment.
          if (first_char(n.operand.get(), kUnaryOperandPrecedence, false) == '-') out += ' ';
          break;
        case UnaryOp::Not: out += "not "; break;
        case UnaryOp::Len: out += '#'; break;
      }
      write_child(out, *n.operand, kUnaryOperandPrecedence, false, depth);
      return;
    }
    case 11: {
      const auto& n = *e.as<Expr::Binary>();
      const bool wrap = needs_parentheses(n.op, parent, right);
      const int q = binary_precedence(n.op);
      if (wrap) out += '(';
      write_child(out, *n.left, q, false, depth);
      out += ' ';
      out += binary_token(n.op);
      out += ' ';
      write_child(out, *n.right, q, true, depth);
      if (wrap) out += ')';
      return;
    }
    case 12: {
      const auto& fields = e.as<Expr::Table>()->fields;
      if (fields.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      bool first = true;
      for (const TableField& f : fields) {
        if (!first) out += ", ";
        first = false;
        write_field_key(out, f, depth);
        write_child(out, f.value, 0, false, depth);
      }
      out += " }";
      return;
    }
    case 13: {
      out += '(';
      write_child(out, *e.as<Expr::Parenthesized>()->inner, 0, false, depth);
      out += ')';
      return;
    }
    default: write_leaf(out, e); return;
  }
}

void write_expr(TextOut& out, const Expr& e, int parent = 0, bool right = false) {
  write_child(out, e, parent, right, 0);
}

void write_list(TextOut& out, const ExprList& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    write_expr(out, list[i]);
  }
}

void write_inline(TextOut& out, const InlineStatement& s) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, InlineStatement::Expression>) {
          write_expr(out, n.call);
        } else if constexpr (std::is_same_v<T, InlineStatement::Assign>) {
          write_expr(out, n.target);
          out += " = ";
          write_expr(out, n.value);
        } else if constexpr (std::is_same_v<T, InlineStatement::Return>) {
          out += "return";
          if (!n.values.empty()) {
            out += ' ';
            write_list(out, n.values);
          }
        } else {
          out += "break";
        }
      },
      s.node);
}

// Lua has no statement terminator: a line that begins with "(" would be read
// as a call continuing the previous line ("b\n(f)()" is "b(f)()"). An empty
// statement in front keeps the two apart.
bool begins_with_parenthesis(const Statement& s) {
  if (auto* c = std::get_if<Statement::Call>(&s.node)) return first_char(&c->call, 0, false) == '(';
  if (auto* a = std::get_if<Statement::Assign>(&s.node)) {
    return !a->targets.empty() && first_char(&a->targets.front(), 0, false) == '(';
  }
  if (auto* r = std::get_if<Statement::RawLine>(&s.node)) return !r->text.empty() && r->text[0] == '(';
  return false;
}

// Whether the first code of an embedded block is "(", looking past blank
// lines and line comments (neither ends the previous statement). A long
// comment is not scanned: the block is then separated to be safe.
bool raw_code_begins_with_parenthesis(std::string_view text) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\f' || text[i] == '\v')) {
      ++i;
    }
    if (text.substr(i, 2) != "--") return i < text.size() && text[i] == '(';
    if (text.substr(i + 2, 1) == "[") return true;
    const std::size_t lf = text.find('\n', i);
    if (lf == std::string_view::npos) return false;
    i = lf + 1;
  }
}

std::string_view trim_line_breaks(std::string_view text) {
  auto is_break = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && is_break(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_break(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string Printer::expression_at(const Expr& expr, int precedence, bool right) {
  std::string text;
  {
    TextOut out(text);
    write_expr(out, expr, precedence, right);
  }
  return text;
}

std::string Printer::expression_list(const ExprList& list) {
  std::string text;
  {
    TextOut out(text);
    write_list(out, list);
  }
  return text;
}

std::string Printer::inline_statement(const InlineStatement& statement) {
  std::string text;
  {
    TextOut out(text);
    write_inline(out, statement);
  }
  return text;
}

namespace {
// Lua refuses to load blocks nested 200 levels deep anyway, but a
// long chain of `else if let` nests once per link; without a cap the
// indentation alone would grow with the square of the chain's length.
void indent(TextOut& out, std::size_t level) { out.append(std::min(level, kMaxIndentLevel) * 4, ' '); }
}  // namespace

void Printer::block(const Block& block, std::size_t level) {
  TextOut out(out_);
  block_to(out, block, level);
}

void Printer::block_to(TextOut& out, const Block& block, std::size_t level) {
  for (const Entry& entry : block.entries) {
    if (entry.is_blank()) {
      out += '\n';
      continue;
    }
    // The mapping's slot is taken before the nested statements take theirs,
    // so mappings come out ordered by where they start.
    const std::size_t start = out.size();
    const std::size_t slot = mappings_.size();
    if (entry.statement->anchor) mappings_.push_back(SourceMapping{*entry.statement->anchor, start, start});
    statement(out, entry.statement->statement, level);
    if (entry.statement->anchor) mappings_[slot].generated_end = out.size();
  }
}

void Printer::statement(TextOut& out, const Statement& s, std::size_t level) {
  if (auto* raw = std::get_if<Statement::RawLua>(&s.node)) {
    std::string_view rest = trim_line_breaks(raw->text);
    bool separate = raw_code_begins_with_parenthesis(rest);
    while (!rest.empty()) {
      const std::size_t lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      indent(out, level);
      if (separate) out += ';';
      separate = false;
      out += line;
      out += '\n';
    }
    return;
  }

  indent(out, level);
  if (begins_with_parenthesis(s)) out += ';';
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Statement::RawLine>) {
          out += n.text;
          out += '\n';
        } else if constexpr (std::is_same_v<T, Statement::RawLua>) {
          // Handled above.
        } else if constexpr (std::is_same_v<T, Statement::Call>) {
          write_expr(out, n.call);
          out += '\n';
        } else if constexpr (std::is_same_v<T, Statement::Local>) {
          out += "local ";
          for (std::size_t i = 0; i < n.names.size(); ++i) {
            if (i > 0) out += ", ";
            out += n.names[i];
          }
          if (!n.values.empty()) {
            out += " = ";
            write_list(out, n.values);
          }
          out += '\n';
        } else if constexpr (std::is_same_v<T, Statement::Assign>) {
          write_list(out, n.targets);
          out += " = ";
          write_list(out, n.values);
          out += '\n';
        } else if constexpr (std::is_same_v<T, Statement::Return>) {
          if (n.values.empty()) {
            out += "return\n";
            return;
          }
          const Expr::Table* table = n.values.size() == 1 ? std::get_if<Expr::Table>(&n.values[0].node()) : nullptr;
          if (table == nullptr) {
            out += "return ";
            write_list(out, n.values);
            out += '\n';
            return;
          }
          out += "return {\n";
          for (const TableField& f : table->fields) {
            indent(out, level + 1);
            write_field_key(out, f, 0);
            write_expr(out, f.value);
            out += ",\n";
          }
          indent(out, level);
          out += "}\n";
        } else if constexpr (std::is_same_v<T, Statement::Break>) {
          out += "break\n";
        } else if constexpr (std::is_same_v<T, Statement::Goto>) {
          out += "goto ";
          out += n.label;
          out += '\n';
        } else if constexpr (std::is_same_v<T, Statement::Label>) {
          out += "::";
          out += n.label;
          out += "::\n";
        } else if constexpr (std::is_same_v<T, Statement::Do>) {
          out += "do\n";
          block_to(out, n.body, level + 1);
          indent(out, level);
          out += "end\n";
        } else if constexpr (std::is_same_v<T, Statement::While>) {
          out += "while ";
          write_expr(out, n.condition);
          out += " do\n";
          block_to(out, n.body, level + 1);
          indent(out, level);
          out += "end\n";
        } else if constexpr (std::is_same_v<T, Statement::NumericFor>) {
          out += "for ";
          out += n.variable;
          out += " = ";
          write_expr(out, n.bounds->start);
          out += ", ";
          write_expr(out, n.bounds->end);
          if (n.bounds->step) {
            out += ", ";
            write_expr(out, *n.bounds->step);
          }
          out += " do\n";
          block_to(out, n.body, level + 1);
          indent(out, level);
          out += "end\n";
        } else if constexpr (std::is_same_v<T, Statement::Function>) {
          out += n.target.kind == FunctionTarget::Kind::Local ? "local function " : "function ";
          // The name's pieces go straight to the text: a function of every
          // kind is printed, and its joined name is not needed elsewhere.
          for (std::size_t i = 0; i < n.target.segments.size(); ++i) {
            if (i > 0) out += '.';
            out += n.target.segments[i];
          }
          if (n.target.kind == FunctionTarget::Kind::Method) {
            out += ':';
            out += n.target.method_name;
          }
          out += '(';
          for (std::size_t i = 0; i < n.parameters.size(); ++i) {
            if (i > 0) out += ", ";
            out += n.parameters[i];
          }
          out += ")\n";
          block_to(out, n.body, level + 1);
          indent(out, level);
          out += "end\n";
        } else if constexpr (std::is_same_v<T, Statement::If>) {
          if (n.branches.empty()) {
            // Only an else part: it runs unconditionally, in its own scope.
            out += "do\n";
            if (n.else_block) block_to(out, *n.else_block, level + 1);
            indent(out, level);
            out += "end\n";
            return;
          }
          for (std::size_t i = 0; i < n.branches.size(); ++i) {
            if (i > 0) indent(out, level);
            out += i == 0 ? "if " : "elseif ";
            write_expr(out, n.branches[i].condition);
            out += " then\n";
            block_to(out, n.branches[i].body, level + 1);
          }
          if (n.else_block) {
            indent(out, level);
            out += "else\n";
            block_to(out, *n.else_block, level + 1);
          }
          indent(out, level);
          out += "end\n";
        } else if constexpr (std::is_same_v<T, Statement::CompactIf>) {
          out += "if ";
          write_expr(out, n.condition);
          out += " then ";
          for (std::size_t i = 0; i < n.body.size(); ++i) {
            if (i > 0) out += "; ";
            write_inline(out, n.body[i]);
          }
          out += " end\n";
        }
      },
      s.node);
}

namespace {
bool before(const SourceMapping& a, const SourceMapping& b) {
  if (a.generated_start != b.generated_start) return a.generated_start < b.generated_start;
  return a.generated_end < b.generated_end;
}
}  // namespace

// Printing leaves the mappings in order but for statements that print
// nothing; those few sorts go through a vector.
PrintedInPieces finish_printing(Printer printer) {
  PrintedInPieces result{std::move(printer.out_), std::move(printer.mappings_)};
  const SourceMapping* last = nullptr;
  const bool sorted = result.mappings.for_each_piece([&](std::span<const SourceMapping> piece) {
    if (piece.empty() || (last != nullptr && before(piece.front(), *last))) return false;
    last = &piece.back();
    return std::is_sorted(piece.begin(), piece.end(), before);
  });
  if (!sorted) {
    std::vector<SourceMapping> in_order = result.mappings.to_vector();
    std::stable_sort(in_order.begin(), in_order.end(), before);
    result.mappings = core::PieceList<SourceMapping>(in_order);
  }
  return result;
}

// Straight into a string: the text of one block is wanted whole, and
// joining pieces would copy it.
PrintedLua print_with_source_map(const Block& root) {
  Printer printer;
  PrintedLua result;
  {
    TextOut out(result.text);
    printer.block_to(out, root, 0);
  }
  result.mappings = printer.mappings_.to_vector();
  if (!std::is_sorted(result.mappings.begin(), result.mappings.end(), before))
    std::stable_sort(result.mappings.begin(), result.mappings.end(), before);
  return result;
}

}  // namespace kez::lua_ir
