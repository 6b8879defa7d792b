#include "compiler/lua_ir/expr.hpp"

#include <array>
#include <string>

#include "common/core/stop.hpp"

namespace kez::lua_ir {

namespace {

constexpr std::array<std::string_view, 22> kLuaKeywords = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",
    "function", "goto", "if", "in",  "local",  "nil",    "not",   "or",
    "repeat", "return", "then", "true", "until", "while",
};

bool is_ident_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool is_ident_continue(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

[[noreturn]] void stop_with_name(std::string_view before, std::string_view name) {
  std::string message(before);
  message += "`";
  message += name;
  message += "`";
  core::internal_stop(message);
}

// Nodes are allocated non-const and only handed out as const, so the
// destructor may strip a node it solely owns.
Expr::Ref share(Expr e) { return std::make_shared<Expr>(std::move(e)); }

std::shared_ptr<const ExprList> share_list(ExprList list) { return std::make_shared<ExprList>(std::move(list)); }

// Moves the children of an expression that is about to die onto `work`,
// leaving it childless so its own destructor does no further work.
// Elements held by value are moved (shallowly) onto the heap and queued,
// so that a table of tables of ... is released level by level as well.
void queue_value(Expr& value, std::vector<Expr::Ref>& work) {
  // Leaves (Nil ... Name, variants 0 to 5) own no nodes.
  if (value.kind() > 5) work.push_back(std::make_shared<Expr>(std::move(value)));
}

void detach_list(std::shared_ptr<const ExprList>& list, std::vector<Expr::Ref>& work) {
  if (list && list.use_count() == 1) {
    // Sole owner: the list dies with us, so its elements may be taken.
    for (Expr& item : const_cast<ExprList&>(*list)) queue_value(item, work);
  }
  list.reset();
}

void detach_children(Expr::Node& node, std::vector<Expr::Ref>& work) {
  auto take = [&work](Expr::Ref& ref) {
    if (ref) work.push_back(std::move(ref));
  };
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Expr::Field>) {
          take(n.base);
        } else if constexpr (std::is_same_v<T, Expr::Index>) {
          take(n.base);
          take(n.key);
        } else if constexpr (std::is_same_v<T, Expr::Call>) {
          take(n.callee);
          detach_list(n.arguments, work);
        } else if constexpr (std::is_same_v<T, Expr::MethodCall>) {
          take(n.receiver);
          detach_list(n.arguments, work);
        } else if constexpr (std::is_same_v<T, Expr::Unary>) {
          take(n.operand);
        } else if constexpr (std::is_same_v<T, Expr::Binary>) {
          take(n.left);
          take(n.right);
        } else if constexpr (std::is_same_v<T, Expr::Parenthesized>) {
          take(n.inner);
        } else if constexpr (std::is_same_v<T, Expr::Table>) {
          if (n.fields && n.fields.use_count() == 1) {
            auto& fields = const_cast<std::vector<TableField>&>(*n.fields);
            for (TableField& f : fields) {
              queue_value(f.key, work);
              queue_value(f.value, work);
            }
          }
          n.fields.reset();
        }
      },
      node);
}

}  // namespace

Expr::~Expr() {
  std::vector<Ref> work;
  detach_children(node_, work);
  while (!work.empty()) {
    Ref next = std::move(work.back());
    work.pop_back();
    if (next.use_count() == 1) {
      // Only this reference keeps the node alive; strip it before it dies.
      detach_children(const_cast<Node&>(next->node_), work);
    }
  }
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
  if (text.empty() || !is_ident_start(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text.substr(1)) {
    if (!is_ident_continue(static_cast<unsigned char>(c))) return false;
  }
  for (std::string_view keyword : kLuaKeywords) {
    if (text == keyword) return false;
  }
  return true;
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

Expr Expr::name(std::string_view name) {
  if (!is_lua_identifier(name)) stop_with_name("invalid Lua identifier ", name);
  return Expr(Name{std::string(name)});
}

Expr Expr::field(Expr base, std::string_view name) {
  if (!is_lua_identifier(name)) stop_with_name("invalid Lua field identifier ", name);
  return Expr(Field{share(std::move(base)), std::string(name)});
}

Expr Expr::method_call(Expr receiver, std::string_view method, ExprList arguments) {
  if (!is_lua_identifier(method)) stop_with_name("invalid Lua method identifier ", method);
  return Expr(MethodCall{share(std::move(receiver)), std::string(method), share_list(std::move(arguments))});
}

Expr Expr::boolean(bool value) { return Expr(Boolean{value}); }
Expr Expr::integer(std::string_view text) { return Expr(Integer{std::string(text)}); }
Expr Expr::number(std::string_view text) { return Expr(Number{std::string(text)}); }
Expr Expr::string(std::string_view quoted_literal) { return Expr(String{std::string(quoted_literal)}); }

Expr Expr::call(Expr callee, ExprList arguments) {
  return Expr(Call{share(std::move(callee)), share_list(std::move(arguments))});
}

Expr Expr::index(Expr base, Expr key) { return Expr(Index{share(std::move(base)), share(std::move(key))}); }

Expr Expr::unary(UnaryOp op, Expr operand) { return Expr(Unary{op, share(std::move(operand))}); }

Expr Expr::binary(Expr left, BinaryOp op, Expr right) {
  return Expr(Binary{op, share(std::move(left)), share(std::move(right))});
}

Expr Expr::parenthesized(Expr inner) { return Expr(Parenthesized{share(std::move(inner))}); }

Expr Expr::table(std::vector<TableField> fields) {
  return Expr(Table{std::make_shared<std::vector<TableField>>(std::move(fields))});
}

Expr Expr::member(Expr base, std::string_view name) {
  if (is_lua_identifier(name)) return field(std::move(base), name);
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
