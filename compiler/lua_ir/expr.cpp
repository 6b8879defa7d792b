#include "compiler/lua_ir/expr.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <variant>

#include "common/core/stop.hpp"

namespace kez::lua_ir {

namespace {

// The reserved words, grouped by their first letter so that a name is
// compared with at most three of them; names are checked at every node built.
bool is_lua_keyword(std::string_view text) {
  auto any_of = [text](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
      if (text == w) return true;
    }
    return false;
  };
  switch (text[0]) {
    case 'a': return text == "and";
    case 'b': return text == "break";
    case 'd': return text == "do";
    case 'e': return any_of({"else", "elseif", "end"});
    case 'f': return any_of({"false", "for", "function"});
    case 'g': return text == "goto";
    case 'i': return any_of({"if", "in"});
    case 'l': return text == "local";
    case 'n': return any_of({"nil", "not"});
    case 'o': return text == "or";
    case 'r': return any_of({"repeat", "return"});
    case 't': return any_of({"then", "true"});
    case 'u': return text == "until";
    case 'w': return text == "while";
    default: return false;
  }
}

// Per byte: whether it may continue an identifier, and whether it is a
// lower-case letter (every keyword is spelt in those alone).
constexpr unsigned char kIdentByte = 1;
constexpr unsigned char kLowerByte = 2;
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')) table[c] = kIdentByte;
    if (c >= 'a' && c <= 'z') table[c] = kIdentByte | kLowerByte;
  }
  return table;
}();

[[noreturn]] void stop_with_name(std::string_view before, std::string_view name) {
  std::string message(before);
  message += "`";
  message += name;
  message += "`";
  core::internal_stop(message);
}

Expr::Ref share(Expr e) { return Expr::Ref(std::move(e)); }

// Set once the thread's reusable list is destroyed (at exit, before static
// objects); a release after that brings its own list.
thread_local bool release_list_gone = false;

// A tree is first released the plain way, each node freeing its children
// as it dies; only past this many nested releases does the rest of the tree
// go through the work list.
constexpr std::size_t kRecursiveReleaseDepth = 64;
thread_local std::size_t recursive_releases = 0;

}  // namespace

std::size_t consecutive_registers(std::size_t first, const ExprList& values) {
  std::size_t most = 0;
  for (std::size_t i = 0; i < values.size(); ++i) most = std::max(most, first + i + values[i].registers());
  return most;
}

const Expr::Node Expr::nil_node{};

namespace {
// The nodes to free of the release running on this thread, if any: a node
// whose last reference goes meanwhile is added here instead of being freed
// in place, so freeing one only ever adds its dying children.
thread_local std::vector<void*>* active_release = nullptr;

struct ReleaseList {
  std::vector<void*> items;
  ~ReleaseList() { release_list_gone = true; }
};
}  // namespace

void Expr::release(Box* box) noexcept {
  if (active_release != nullptr) {
    active_release->push_back(box);
    return;
  }
  if (recursive_releases < kRecursiveReleaseDepth) {
    ++recursive_releases;
    delete box;
    --recursive_releases;
    return;
  }
  std::vector<void*> late;
  std::vector<void*>* work = &late;
  if (!release_list_gone) {
    // Reused across releases so that freeing a deep tree allocates once.
    thread_local ReleaseList reused;
    work = &reused.items;
  }
  active_release = work;
  delete box;
  while (!work->empty()) {
    Box* next = static_cast<Box*>(work->back());
    work->pop_back();
    delete next;
  }
  active_release = nullptr;
}

std::string_view binary_token(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return "or";
    case BinaryOp::And: return "and";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "~=";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Concat: return "..";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
  }
  core::internal_stop("unknown Lua binary operator");
}

int binary_precedence(BinaryOp op) {
  switch (op) {
    case BinaryOp::Or: return 1;
    case BinaryOp::And: return 2;
    case BinaryOp::Eq:
    case BinaryOp::Ne:
    case BinaryOp::Lt:
    case BinaryOp::Le:
    case BinaryOp::Gt:
    case BinaryOp::Ge: return 3;
    case BinaryOp::Concat: return 4;
    case BinaryOp::Add:
    case BinaryOp::Sub: return 5;
    case BinaryOp::Mul:
    case BinaryOp::Div:
    case BinaryOp::Mod: return 6;
  }
  core::internal_stop("unknown Lua binary operator");
}

bool is_lua_identifier(std::string_view text) {
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  // The classes of all bytes at once, without a branch per byte: names are
  // checked at every node built.
  unsigned char all = kIdentByte | kLowerByte;
  for (char c : text) all &= kByteClass[static_cast<unsigned char>(c)];
  if ((all & kIdentByte) == 0) return false;
  // Every keyword is two to eight lower-case letters.
  if ((all & kLowerByte) == 0 || text.size() < 2 || text.size() > 8) return true;
  return !is_lua_keyword(text);
}

std::string lua_string(std::string_view text) {
  // One pass gives the same result as the four successive replacements:
  // each source byte maps to its escape independently.
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string lua_member(std::string_view base, std::string_view name) {
  if (!is_lua_identifier(base)) stop_with_name("invalid Lua identifier ", base);
  std::string out(base);
  if (is_lua_identifier(name)) {
    out += '.';
    out += name;
  } else {
    out += '[';
    out += lua_string(name);
    out += ']';
  }
  return out;
}

namespace {

// Lua flushes a table constructor's positional values to the table every
// this many, which frees their registers.
constexpr std::uint32_t kLuaFieldsPerFlush = 50;

// A value held in a register of its own pushes what follows to the next.
std::uint32_t after(std::uint32_t held) { return held > 0 ? 1 : 0; }

// The registers a child needs on top of its own register, for a field,
// a unary operand and the like: at least the one the result takes.
std::uint32_t held_or_one(const Expr& child) { return std::max(1u, child.held_registers()); }

std::uint32_t listed_registers(std::size_t first, const ExprList& values) {
  return static_cast<std::uint32_t>(consecutive_registers(first, values));
}

std::uint32_t table_registers(const std::vector<TableField>& fields) {
  // The table, then the positional values not yet flushed, then the value
  // being evaluated.
  std::uint32_t n = 1;
  std::uint32_t positional = 0;
  for (const TableField& field : fields) {
    const std::uint32_t pending = 1 + positional % kLuaFieldsPerFlush;
    if (field.kind == TableField::Kind::Value) {
      n = std::max(n, pending + field.value.registers());
      ++positional;
    } else if (field.kind == TableField::Kind::Named) {
      n = std::max(n, pending + field.value.held_registers());
    } else {
      const std::uint32_t key = field.key.held_registers();
      n = std::max({n, pending + key, pending + after(key) + field.value.held_registers()});
    }
  }
  return n;
}

}  // namespace

Expr Expr::name(std::string_view name) {
  if (!is_lua_identifier(name)) stop_with_name("invalid Lua identifier ", name);
  return make(Name{std::string(name)});
}

Expr Expr::field(Expr base, std::string_view name) {
  if (!is_lua_identifier(name)) stop_with_name("invalid Lua field identifier ", name);
  const std::uint32_t registers = held_or_one(base);
  return make_counted(Field{share(std::move(base)), std::string(name)}, registers);
}

Expr Expr::method_call(Expr receiver, std::string_view method, ExprList arguments) {
  if (!is_lua_identifier(method)) stop_with_name("invalid Lua method identifier ", method);
  // The method and the receiver take two registers, the arguments follow.
  const std::uint32_t registers = std::max({2u, receiver.held_registers(), listed_registers(2, arguments)});
  return make_counted(MethodCall{share(std::move(receiver)), std::make_shared<MethodCall::Rest>(
                                                         MethodCall::Rest{std::string(method), std::move(arguments)})},
                      registers);
}

Expr Expr::boolean(bool value) { return make(Boolean{value}); }
Expr Expr::integer(std::string_view text) { return make(Integer{std::string(text)}); }
Expr Expr::number(std::string_view text) { return make(Number{std::string(text)}); }
Expr Expr::string(std::string_view quoted_literal) { return make(String{std::string(quoted_literal)}); }

Expr Expr::call(Expr callee, ExprList arguments) {
  // The function, then each argument, in consecutive registers.
  const std::uint32_t registers = std::max(callee.registers(), listed_registers(1, arguments));
  return make_counted(Call{share(std::move(callee)), std::move(arguments)}, registers);
}

Expr Expr::index(Expr base, Expr key) {
  const std::uint32_t held = base.held_registers();
  const std::uint32_t registers = std::max({1u, held, after(held) + key.held_registers()});
  return make_counted(Index{share(std::move(base)), share(std::move(key))}, registers);
}

Expr Expr::unary(UnaryOp op, Expr operand) {
  const std::uint32_t registers = held_or_one(operand);
  return make_counted(Unary{op, share(std::move(operand))}, registers);
}

Expr Expr::binary(Expr left, BinaryOp op, Expr right) {
  std::uint32_t registers;
  const std::uint32_t held = left.held_registers();
  if (op == BinaryOp::Concat) {
    // Every operand of a chain of `..` sits in a register of its own.
    registers = std::max(left.registers(), 1 + right.registers());
  } else if (op == BinaryOp::And || op == BinaryOp::Or) {
    registers = std::max({1u, held, right.held_registers()});
  } else {
    registers = std::max({1u, held, after(held) + right.held_registers()});
  }
  return make_counted(Binary{op, share(std::move(left)), share(std::move(right))}, registers);
}

Expr Expr::parenthesized(Expr inner) {
  // A parenthesised name or constant still needs no register of its own.
  const std::uint32_t registers = inner.registers();
  const std::uint32_t held = inner.held_registers();
  return make_counted(Parenthesized{share(std::move(inner))}, registers, held);
}

Expr Expr::table(std::vector<TableField> fields) {
  const std::uint32_t registers = table_registers(fields);
  return make_counted(Table{std::move(fields)}, registers);
}

Expr Expr::member(Expr base, std::string_view name) {
  // The name was just found to be an identifier: `field` would check it again.
  if (is_lua_identifier(name)) {
    const std::uint32_t registers = held_or_one(base);
    return make_counted(Field{share(std::move(base)), std::string(name)}, registers);
  }
  return index(std::move(base), string(lua_string(name)));
}

Expr Expr::named_table(std::vector<std::pair<std::string, Expr>> pairs) {
  std::vector<TableField> fields;
  fields.reserve(pairs.size());
  for (auto& [name, value] : pairs) fields.push_back(TableField::named(std::move(name), std::move(value)));
  return table(std::move(fields));
}

TableField TableField::named(std::string name, Expr value) {
  TableField f;
  f.kind = Kind::Named;
  f.name = std::move(name);
  f.value = std::move(value);
  return f;
}

TableField TableField::keyed(Expr key, Expr value) {
  TableField f;
  f.kind = Kind::Keyed;
  f.key = std::move(key);
  f.value = std::move(value);
  return f;
}

TableField TableField::positional(Expr value) {
  TableField f;
  f.kind = Kind::Value;
  f.value = std::move(value);
  return f;
}

FunctionTarget FunctionTarget::local(std::string_view name) {
  if (!is_lua_identifier(name)) stop_with_name("invalid Lua function name ", name);
  FunctionTarget t;
  t.kind = Kind::Local;
  t.segments.emplace_back(name);
  return t;
}

FunctionTarget FunctionTarget::path(std::vector<std::string> segments) {
  if (segments.empty()) core::internal_stop("Lua function path cannot be empty");
  for (const std::string& s : segments) {
    if (!is_lua_identifier(s)) core::internal_stop("invalid Lua function path");
  }
  FunctionTarget t;
  t.kind = Kind::Path;
  t.segments = std::move(segments);
  return t;
}

FunctionTarget FunctionTarget::method(std::vector<std::string> receiver, std::string_view method_name) {
  if (receiver.empty()) core::internal_stop("Lua method receiver cannot be empty");
  for (const std::string& s : receiver) {
    if (!is_lua_identifier(s)) core::internal_stop("invalid Lua method target");
  }
  if (!is_lua_identifier(method_name)) core::internal_stop("invalid Lua method target");
  FunctionTarget t;
  t.kind = Kind::Method;
  t.segments = std::move(receiver);
  t.method_name = std::string(method_name);
  return t;
}

std::string FunctionTarget::text() const {
  std::string out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0) out += '.';
    out += segments[i];
  }
  if (kind == Kind::Method) {
    out += ':';
    out += method_name;
  }
  return out;
}

}  // namespace kez::lua_ir
