// Lowering of single expressions, calls and paths to Lua expressions.
#include <charconv>
#include <limits>

#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/ast/deep.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/codegen/fusion.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

using DefKind = backend_layout::ProgramNames::DefKind;
using backend_layout::user_identifier;

namespace {

std::string strip_underscores(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '_') out += c;
  return out;
}

Expr int_literal(const std::string& text, std::array<Expr, 10>& digit_literals) {
  const auto value = kez_int_value(text);
  // Unconvertible literals are reported before generation
  // (check_literals); reaching here is a driver defect.
  if (!value) core::internal_stop("integer literal `" + text + "` was checked before code generation");
  // A literal of one character that converts is a decimal digit.
  if (text.size() == 1) {
    Expr& shared = digit_literals[static_cast<std::size_t>(*value)];
    if (shared.kind() == 0) shared = Expr::integer(text);
    return shared;
  }
  // Decimal and hexadecimal literals without separators are written as is.
  if (text.find('_') == std::string::npos && !(text[0] == '0' && (text[1] == 'b' || text[1] == 'B'))) {
    return Expr::integer(text);
  }
  std::string digits = strip_underscores(text);
  if (digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
    return Expr::integer(std::to_string(*value));
  }
  return Expr::integer(digits);
}

// An integer literal in an f64 place, as a Lua float literal of the same
// value. The value is converted as Lua converts an integer to a float, so
// `9223372036854775807` becomes the nearest float, not a wrapped integer.
// The literal may also be the magnitude of `-9223372036854775808`, whose
// minus the caller writes.
Expr float_of_int_literal(const std::string& text) {
  const auto value = kez_int_value(text);
  double magnitude = 9223372036854775808.0;
  if (value) {
    magnitude = static_cast<double>(*value);
  } else if (!smallest_int_magnitude(text)) {
    core::internal_stop("integer literal `" + text + "` was checked before code generation");
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
  if (ec != std::errc()) core::internal_stop("a float of an integer literal fits its buffer");
  std::string digits(buffer, end);
  // Shortest form: "1" must read back as a float, "1e+15" already does.
  if (digits.find_first_of(".e") == std::string::npos) digits += ".0";
  return Expr::number(digits);
}

Expr balanced_concat(const ExprList& operands, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return operands[lo];
  const std::size_t mid = lo + (hi - lo) / 2;
  return Expr::binary(balanced_concat(operands, lo, mid), lua_ir::BinaryOp::Concat,
                      balanced_concat(operands, mid, hi));
}

struct AnchorScope {
  lua_ir::Builder& builder;
  AnchorScope(lua_ir::Builder& b, const token::SourceRange& range) : builder(b) { builder.push_anchor(range); }
  ~AnchorScope() { builder.pop_anchor(); }
};

}  // namespace

ExprList Codegen::gen_arguments(const std::vector<ast::Expr>& arguments) {
  OperandRun run;
  gen_arguments(arguments, run);
  return std::move(run.values);
}

void Codegen::gen_arguments(const std::vector<ast::Expr>& arguments, OperandRun& run) {
  run.reserve(arguments.size());
  for (const auto& a : arguments) add_operand(run, a);
}

Expr Codegen::gen_inline(const ast::Expr& expr) {
  // A path or literal has no sub-expression to recurse into, so it needs no
  // depth count: only compound expressions go through `deep_call`.
  if (ast::is_leaf(expr)) return gen_inline_here(expr);
  return ast::deep_call([&] { return gen_inline_here(expr); });
}

Expr Codegen::gen_inline_here(const ast::Expr& expr) {
  using K = ast::ExprKind;
  AnchorScope anchor(builder, expr.range);
  const auto value = [&]() -> Expr {
    const auto& kind = expr.kind;
    // Only a method call can end a chain that fuses into a loop.
    if (std::holds_alternative<K::MethodCall>(kind)) {
      if (auto fused = fuse_inline(*this, expr)) return std::move(*fused);
    }
    if (auto* lit = std::get_if<K::Int>(&kind)) return int_literal(lit->text, digit_literals);
    if (auto* lit = std::get_if<K::Float>(&kind)) return Expr::number(strip_underscores(lit->text));
    // The lexer keeps the quotes and escapes of the source; Kez escapes are a
    // subset of Lua's, so the literal is written as is.
    if (auto* lit = std::get_if<K::Str>(&kind)) return Expr::string(lit->text);
    if (auto* lit = std::get_if<K::Bool>(&kind)) return Expr::boolean(lit->value);
    if (auto* list = std::get_if<K::VecLit>(&kind)) {
      std::vector<lua_ir::TableField> fields;
      for (auto& e : gen_arguments(list->elements)) fields.push_back(lua_ir::TableField::positional(std::move(e)));
      fields.push_back(lua_ir::TableField::named("n", Expr::integer(std::to_string(list->elements.size()))));
      return standard_call("std::vec", "from_table", {Expr::table(std::move(fields))});
    }
    if (auto* closure = std::get_if<K::Closure>(&kind)) {
      const std::string name = temporary();
      gen_closure_local(name, closure->params, closure->body);
      return Expr::name(name);
    }
    if (std::holds_alternative<K::Path>(kind)) return gen_path(expr);
    if (auto* call = std::get_if<K::Call>(&kind)) return gen_call(*call->callee, call->args);
    if (std::holds_alternative<K::Unary>(kind)) {
      // `!!b` is `b` for a bool and `- -n` is `n` for a number, so such pairs
      // are dropped: a long run of prefix operators would otherwise nest the
      // Lua expression past what Lua's parser accepts (about 200 levels).
      // Negation of a user type calls its operator and is kept.
      // `-9223372036854775808` is one value, never half of such a pair.
      const ast::Expr* node = &expr;
      while (true) {
        if (negated_smallest_int(*node)) return Expr::member(Expr::name("math"), "mininteger");
        const auto& outer = std::get<K::Unary>(node->kind);
        const ast::Expr& inner = *outer.operand;
        const auto* pair = std::get_if<K::Unary>(&inner.kind);
        if (pair == nullptr || pair->op != outer.op || !facts.types.primitive_op_exprs.contains(inner.id) ||
            negated_smallest_int(inner)) {
          break;
        }
        const ast::Expr& rest = *pair->operand;
        const auto* next = std::get_if<K::Unary>(&rest.kind);
        if (next == nullptr || next->op != outer.op) return gen_inline(rest);
        node = &rest;
      }
      const auto& last = std::get<K::Unary>(node->kind);
      const auto op = last.op == ast::UnaryOp::Neg ? lua_ir::UnaryOp::Neg : lua_ir::UnaryOp::Not;
      return Expr::unary(op, shallow_operand(gen_inline(*last.operand)));
    }
    if (auto* binary = std::get_if<K::Binary>(&kind)) return gen_binary(expr, *binary);
    if (auto* field = std::get_if<K::Field>(&kind)) {
      Expr base = gen_inline(*field->base);
      const std::string name = user_identifier(field->name());
      if (!field->optional()) return field_read(std::move(base), name, expr);
      const std::string t = temporary();
      local(t, base);
      builder.begin_if(Expr::binary(Expr::name(t), lua_ir::BinaryOp::Ne, Expr::nil()));
      builder.assign(Expr::name(t), field_read(Expr::name(t), name, expr));
      builder.end_block();
      return Expr::name(t);
    }
    if (auto* method = std::get_if<K::MethodCall>(&kind)) return gen_method_call(expr, *method);
    if (auto* lit = std::get_if<K::StructLit>(&kind)) return gen_struct_literal(expr, *lit);
    if (auto* map = std::get_if<K::MapLit>(&kind)) {
      OperandRun run;
      run.reserve(2 * map->entries.size());
      for (const auto& [k, v] : map->entries) {
        add_operand(run, k);
        add_operand(run, v);
      }
      std::vector<lua_ir::TableField> fields;
      for (std::size_t i = 0; i + 1 < run.values.size(); i += 2) {
        fields.push_back(lua_ir::TableField::keyed(std::move(run.values[i]), std::move(run.values[i + 1])));
      }
      return standard_call("std::hashmap", "from_table", {Expr::table(std::move(fields))});
    }
    if (auto* tryx = std::get_if<K::Try>(&kind)) return gen_try(expr, *tryx);
    if (auto* range = std::get_if<K::Range>(&kind)) {
      OperandRun run;
      add_operand(run, *range->lo);
      add_operand(run, *range->hi);
      return standard_call("std::iter", "range",
                           {std::move(run.values[0]), std::move(run.values[1]), Expr::boolean(range->inclusive)});
    }
    if (auto* index = std::get_if<K::Index>(&kind)) {
      OperandRun run;
      add_operand(run, *index->base, false);
      add_operand(run, *index->index);
      return Expr::index(std::move(run.values[0]), std::move(run.values[1]));
    }
    // Loop, Match, If, IfLet, Block, Assign: statements writing a temporary.
    const std::string t = temporary();
    local(t, std::nullopt);
    lower_expr_to_inner(expr, ValueTarget::assign(Expr::name(t)));
    return Expr::name(t);
  };
  if (!facts.types.int_to_float_exprs.contains(expr.id)) return value();
  if (facts.types.nilable_float_exprs.contains(expr.id)) {
    const std::string t = temporary();
    local(t, value());
    builder.begin_if(Expr::binary(Expr::name(t), lua_ir::BinaryOp::Ne, Expr::nil()));
    builder.assign(Expr::name(t), Expr::binary(Expr::name(t), lua_ir::BinaryOp::Add, Expr::number("0.0")));
    builder.end_block();
    return Expr::name(t);
  }
  if (auto* lit = std::get_if<K::Int>(&expr.kind)) return float_of_int_literal(lit->text);
  if (auto* unary = std::get_if<K::Unary>(&expr.kind); unary && unary->op == ast::UnaryOp::Neg) {
    if (auto* lit = std::get_if<K::Int>(&unary->operand->kind)) {
      return Expr::unary(lua_ir::UnaryOp::Neg, float_of_int_literal(lit->text));
    }
  }
  // Adding a float zero converts an integer to the float of the same value
  // (the nearest one beyond 2^53) and leaves a float unchanged.
  return Expr::parenthesized(Expr::binary(value(), lua_ir::BinaryOp::Add, Expr::number("0.0")));
}

Expr Codegen::gen_short_circuit(const ast::ExprKind::Binary& binary) {
  const bool is_and = binary.op == ast::BinOp::And;
  Expr left = gen_inline(*binary.lhs);
  // The right operand is lowered aside first: when it needs statements they
  // must run only when the left operand does not decide the result.
  lua_ir::Builder outer = std::exchange(builder, lua_ir::Builder());
  Expr right = shallow_operand(gen_inline(*binary.rhs));
  lua_ir::Block pending = std::move(builder).finish();
  builder = std::move(outer);
  if (pending.entries.empty()) {
    return Expr::binary(std::move(left), is_and ? lua_ir::BinaryOp::And : lua_ir::BinaryOp::Or, std::move(right));
  }
  const std::string t = temporary();
  local(t, std::move(left));
  Expr test = is_and ? Expr::name(t) : Expr::unary(lua_ir::UnaryOp::Not, Expr::name(t));
  builder.begin_if(std::move(test));
  for (const auto& entry : pending.entries) builder.replay(entry);
  builder.assign(Expr::name(t), std::move(right));
  builder.end_block();
  return Expr::name(t);
}

Expr Codegen::gen_binary(const ast::Expr& expr, const ast::ExprKind::Binary& binary) {
  using B = lua_ir::BinaryOp;
  if (binary.op == ast::BinOp::And || binary.op == ast::BinOp::Or) return gen_short_circuit(binary);
  if (binary.op == ast::BinOp::Coalesce) {
    Expr left = gen_inline(*binary.lhs);
    const std::string t = temporary();
    local(t, std::move(left));
    builder.begin_if(Expr::binary(Expr::name(t), B::Eq, Expr::nil()));
    builder.assign(Expr::name(t), gen_inline(*binary.rhs));
    builder.end_block();
    return Expr::name(t);
  }
  if (binary.op == ast::BinOp::In) {
    OperandRun run;
    add_operand(run, *binary.lhs);
    add_operand(run, *binary.rhs);
    Expr element = std::move(run.values[0]);
    Expr container = std::move(run.values[1]);
    auto kind = facts.types.contains_kinds.find(expr.id);
    // A container whose type stayed open has no recorded kind; every
    // container value but a String answers `contains` as a method, and
    // strings are checked by the runtime, so the method form is the one
    // that works for the most values.
    if (kind != facts.types.contains_kinds.end() && kind->second == ContainsKind::String) {
      return standard_call("std::string", "contains", {std::move(container), std::move(element)});
    }
    const bool map = kind != facts.types.contains_kinds.end() && kind->second == ContainsKind::HashMap;
    return Expr::method_call(std::move(container), map ? "contains_key" : "contains", {std::move(element)});
  }
  const bool int_div = facts.types.int_div_exprs.contains(expr.id);
  const bool int_rem = facts.types.int_rem_exprs.contains(expr.id);
  if ((int_div && binary.op == ast::BinOp::Div) || (int_rem && binary.op == ast::BinOp::Rem)) {
    auto* l = std::get_if<ast::ExprKind::Int>(&binary.lhs->kind);
    auto* r = std::get_if<ast::ExprKind::Int>(&binary.rhs->kind);
    if (l != nullptr && r != nullptr) {
      const auto lv = kez_int_value(l->text);
      const auto rv = kez_int_value(r->text);
      if (lv && rv && *rv != 0 && !(*lv == std::numeric_limits<std::int64_t>::min() && *rv == -1)) {
        // C++ division truncates toward zero and the remainder takes the
        // dividend's sign, as the runtime's idiv and irem do.
        const std::int64_t folded = binary.op == ast::BinOp::Div ? *lv / *rv : *lv % *rv;
        return Expr::integer(std::to_string(folded));
      }
    }
  }
  if (binary.op == ast::BinOp::Add && facts.types.str_concat_exprs.contains(expr.id)) {
    // A chain `a + b + c + ...` of Strings: its operands in source order,
    // joined as a balanced tree. Lua's parser nests one level per `..` of
    // a chain and per parenthesis, and stops at about two hundred; a
    // balanced tree nests only logarithmically. Concatenation is
    // associative and Lua evaluates the operands left to right.
    std::vector<const ast::Expr*> rights;
    const ast::Expr* leftmost = &expr;
    while (const auto* b = std::get_if<ast::ExprKind::Binary>(&leftmost->kind)) {
      if (b->op != ast::BinOp::Add || !facts.types.str_concat_exprs.contains(leftmost->id)) break;
      rights.push_back(b->rhs.get());
      leftmost = b->lhs.get();
    }
    OperandRun run;
    run.reserve(1 + rights.size());
    add_operand(run, *leftmost);
    for (auto it = rights.rbegin(); it != rights.rend(); ++it) add_operand(run, **it);
    return Expr::parenthesized(balanced_concat(run.values, 0, run.values.size()));
  }
  OperandRun run;
  add_operand(run, *binary.lhs, false);
  add_operand(run, *binary.rhs);
  Expr left = std::move(run.values[0]);
  Expr right = std::move(run.values[1]);
  if ((binary.op == ast::BinOp::Eq || binary.op == ast::BinOp::Ne) && !facts.types.primitive_op_exprs.contains(expr.id) &&
      left.as<Expr::Nil>() == nullptr && right.as<Expr::Nil>() == nullptr) {
    // Compound values compare by value; the runtime's helper asks a type's
    // own __eq first, at every level.
    Expr equal = helper_call("eq", {std::move(left), std::move(right)});
    if (binary.op == ast::BinOp::Eq) return equal;
    return Expr::unary(lua_ir::UnaryOp::Not, std::move(equal));
  }
  if (facts.types.dynamic_arith_exprs.contains(expr.id)) {
    return dynamic_arith(binary.op, std::move(left), std::move(right));
  }
  if (binary.op == ast::BinOp::Rem && int_rem) {
    auto* r = std::get_if<ast::ExprKind::Int>(&binary.rhs->kind);
    const auto rv = r ? kez_int_value(r->text) : std::nullopt;
    if (rv && *rv > 0 && expression_is_known_nonnegative(*binary.lhs)) {
      return Expr::binary(std::move(left), B::Mod, std::move(right));
    }
    return helper_call("irem", {std::move(left), std::move(right)});
  }
  if (binary.op == ast::BinOp::Div && int_div) return helper_call("idiv", {std::move(left), std::move(right)});
  return Expr::binary(std::move(left), binop_lua(binary.op), std::move(right));
}

Expr Codegen::dynamic_arith(ast::BinOp op, Expr left, Expr right) {
  using B = lua_ir::BinaryOp;
  const std::string l = temporary();
  local(l, std::move(left));
  const std::string r = temporary();
  local(r, std::move(right));
  // `test and value or fallback` is safe here: the value is a number or a
  // string, never nil or false.
  auto choose = [](Expr test, Expr value, Expr fallback) {
    return Expr::parenthesized(
        Expr::binary(Expr::binary(std::move(test), B::And, std::move(value)), B::Or, std::move(fallback)));
  };
  if (op == ast::BinOp::Add) {
    Expr is_string = Expr::binary(Expr::call(Expr::name("type"), {Expr::name(l)}), B::Eq, Expr::string("\"string\""));
    return choose(std::move(is_string), Expr::binary(Expr::name(l), B::Concat, Expr::name(r)),
                  Expr::binary(Expr::name(l), B::Add, Expr::name(r)));
  }
  auto is_integer = [](const std::string& name) {
    return Expr::binary(Expr::call(Expr::member(Expr::name("math"), "type"), {Expr::name(name)}), B::Eq,
                        Expr::string("\"integer\""));
  };
  Expr both = Expr::binary(is_integer(l), B::And, is_integer(r));
  const bool div = op == ast::BinOp::Div;
  return choose(std::move(both), helper_call(div ? "idiv" : "irem", {Expr::name(l), Expr::name(r)}),
                Expr::binary(Expr::name(l), div ? B::Div : B::Mod, Expr::name(r)));
}

bool Codegen::expression_is_known_nonnegative(const ast::Expr& expr) {
  if (auto* lit = std::get_if<ast::ExprKind::Int>(&expr.kind)) {
    const auto value = kez_int_value(lit->text);
    return value && *value >= 0;
  }
  if (!std::holds_alternative<ast::ExprKind::Path>(expr.kind)) return false;
  const TargetRef target = expression_target(expr);
  if (target.tag != TargetRef::Tag::Local) return false;
  for (auto id : nonnegative_locals)
    if (id == target.id) return true;
  return false;
}

Expr Codegen::field_read(Expr base, const std::string& key, const ast::Expr& read) {
  auto owner = facts.types.nilable_field_reads.find(read.id);
  if (owner == facts.types.nilable_field_reads.end() || !metatable_types.contains(owner->second)) {
    return Expr::field(std::move(base), key);
  }
  // Marks the use; raw_field writes the name itself.
  head_global(kHeadRawget);
  return raw_field(std::move(base), key);
}

Expr raw_field(Expr base, const std::string& key) {
  // A field holding nil (None) would otherwise be looked up in the type
  // table: a method, or in the modules layout a module member, of that name.
  return Expr::call(Expr::name("rawget"), {std::move(base), Expr::string(lua_ir::lua_string(key))});
}

namespace {

// Whether a loop bound can be read twice in a row for one value, running
// nothing: names, fields of such, integer literals, and + - * and unary
// minus of those. Integers never meet a metamethod, and a field read runs
// none either, since a type table's __index is the table itself. The
// budget keeps a long bound from being written out twice.
bool repeatable_bound(const Expr& e, int& budget) {
  using lua_ir::BinaryOp;
  if (--budget < 0) return false;
  if (e.as<Expr::Name>() != nullptr || e.as<Expr::Integer>() != nullptr) return true;
  if (const auto* field = e.as<Expr::Field>()) return repeatable_bound(*field->base, budget);
  if (const auto* inner = e.as<Expr::Parenthesized>()) return repeatable_bound(*inner->inner, budget);
  if (const auto* unary = e.as<Expr::Unary>())
    return unary->op == lua_ir::UnaryOp::Neg && repeatable_bound(*unary->operand, budget);
  if (const auto* binary = e.as<Expr::Binary>()) {
    if (binary->op != BinaryOp::Add && binary->op != BinaryOp::Sub && binary->op != BinaryOp::Mul) return false;
    return repeatable_bound(*binary->left, budget) && repeatable_bound(*binary->right, budget);
  }
  return false;
}

constexpr int kRepeatableBoundNodes = 8;

}  // namespace

Expr Codegen::exclusive_upper(Expr hi, const ast::Expr* source) {
  if (source != nullptr) {
    if (const auto* literal = std::get_if<ast::ExprKind::Int>(&source->kind)) {
      const auto value = kez_int_value(literal->text);
      if (value && *value > std::numeric_limits<std::int64_t>::min() &&
          literal->text.find_first_not_of("0123456789") == std::string::npos) {
        return Expr::integer(std::to_string(*value - 1));
      }
    }
    if (expression_is_known_nonnegative(*source)) return Expr::binary(std::move(hi), lua_ir::BinaryOp::Sub, Expr::integer("1"));
  }
  // What the runtime's last_before answers, without its call, which costs
  // more than a short loop's rounds: hi - 1, except that the smallest
  // integer has nothing before it (hi - 1 would wrap to the largest) and
  // gives a float below every integer, so the loop ends before its first
  // round. The smallest integer is written as a sum Lua folds into one
  // constant, since its digits alone would read as a float.
  if (int budget = kRepeatableBoundNodes; repeatable_bound(hi, budget)) {
    using lua_ir::BinaryOp;
    Expr smallest = Expr::binary(Expr::integer("-9223372036854775807"), BinaryOp::Sub, Expr::integer("1"));
    Expr below = Expr::binary(hi, BinaryOp::Sub, Expr::integer("1"));
    Expr nothing = Expr::binary(Expr::integer("-1"), BinaryOp::Div, Expr::integer("0"));
    Expr test = Expr::binary(std::move(hi), BinaryOp::Ne, std::move(smallest));
    return Expr::binary(Expr::binary(std::move(test), BinaryOp::And, std::move(below)), BinaryOp::Or,
                        std::move(nothing));
  }
  return helper_call("last_before", {std::move(hi)});
}

bool Codegen::is_immutable_local_path(const ast::Expr& expr) {
  if (!std::holds_alternative<ast::ExprKind::Path>(expr.kind)) return false;
  const TargetRef target = expression_target(expr);
  return target.tag == TargetRef::Tag::Local && !facts.mutable_locals.contains(target.id);
}

Expr Codegen::scrutinee_value(const ast::Expr& expr) {
  Expr value = gen_inline(expr);
  if (is_immutable_local_path(expr) && value.as<Expr::Name>() != nullptr) return value;
  const std::string t = temporary();
  local(t, std::move(value));
  return Expr::name(t);
}

Expr Codegen::gen_call(const ast::Expr& callee, const std::vector<ast::Expr>& arguments) {
  if (!std::holds_alternative<ast::ExprKind::Path>(callee.kind)) {
    OperandRun run;
    run.reserve(1 + arguments.size());
    add_operand(run, callee, false);
    gen_arguments(arguments, run);
    Expr function = std::move(run.values.front());
    run.values.erase(run.values.begin());
    return Expr::call(std::move(function), std::move(run.values));
  }
  const TargetRef target = expression_target(callee);
  if (target.tag == TargetRef::Tag::Builtin && !arguments.empty()) {
    const auto rule = facts.rule(target.as_builtin());
    if (rule) {
      if (rule->kind == CodegenRule::Kind::Transparent) return gen_inline(arguments[0]);
      if (rule->kind == CodegenRule::Kind::ResultConstructor) {
        Expr value = gen_inline(arguments[0]);
        return standard_call("std::result", rule->ok ? "ok" : "err", {std::move(value)});
      }
    }
  }
  if (auto standard = standard_binding(target)) {
    Expr module = runtime_module(*standard->second);
    return Expr::call(Expr::member(std::move(module), definition(standard->first).name), gen_arguments(arguments));
  }
  if (target.tag == TargetRef::Tag::Def && definition(target.id).kind == DefKind::Variant) {
    auto shape = facts.variant_shapes.find(target.id);
    if (shape != facts.variant_shapes.end() && shape->second == VariantShape::Tuple) {
      const auto& variant = definition(target.id);
      std::vector<lua_ir::TableField> fields;
      fields.push_back(lua_ir::TableField::named("tag", Expr::string(lua_ir::lua_string(variant.name))));
      for (auto& a : gen_arguments(arguments)) fields.push_back(lua_ir::TableField::positional(std::move(a)));
      if (!variant.owner) core::internal_stop("enum variant has an owner enum");
      return attach_metatable(*variant.owner, Expr::table(std::move(fields)));
    }
  }
  OperandRun run;
  run.reserve(1 + arguments.size());
  const lua_ir::Builder::Mark start = builder.mark();
  add_lowered_operand(run, gen_path(callee), &callee, start);
  gen_arguments(arguments, run);
  Expr function = std::move(run.values.front());
  run.values.erase(run.values.begin());
  return Expr::call(std::move(function), std::move(run.values));
}

std::optional<std::pair<std::uint32_t, const RuntimeModule*>> Codegen::standard_binding(TargetRef target) {
  if (!facts.standard) return std::nullopt;
  std::optional<std::uint32_t> def;
  if (target.tag == TargetRef::Tag::Def) def = target.id;
  if (target.tag == TargetRef::Tag::Extern) {
    if (const auto* d = extern_definition(target.id)) def = d->id;
  }
  if (!def) return std::nullopt;
  auto file = facts.def_files.find(*def);
  if (file == facts.def_files.end()) return std::nullopt;
  auto binding = facts.standard->by_declaration_file.find(file->second);
  if (binding == facts.standard->by_declaration_file.end()) return std::nullopt;
  return std::pair{*def, &binding->second};
}

// A function of a standard type whose values carry their methods (Vec,
// HashMap, Iter, Result) named as a value: what a call of the path
// reaches. An associated function is the package's own; a method is
// called on its receiver, so the value is a small function taking the
// receiver first. A method the generator lowers inline has no runtime
// function to stand for it and is left to the caller.
std::optional<Expr> Codegen::standard_method_value(TargetRef target) {
  auto standard = standard_binding(target);
  if (!standard || standard->second->module_dispatch) return std::nullopt;
  const std::uint32_t def = standard->first;
  const std::string& name = definition(def).name;
  auto receiver = facts.types.receiver_method_arity.find(def);
  if (receiver == facts.types.receiver_method_arity.end()) {
    return Expr::member(runtime_module(*standard->second), name);
  }
  if (auto item = facts.language_items.find(def);
      item != facts.language_items.end() && item->second == LanguageItem::ResultMap) {
    return std::nullopt;
  }
  std::vector<std::string> params{"self"};
  ExprList arguments;
  for (std::uint32_t i = 0; i < receiver->second; ++i) {
    params.push_back("a" + std::to_string(i + 1));
    arguments.push_back(Expr::name(params.back()));
  }
  const std::string function = temporary();
  builder.begin_function(lua_ir::FunctionTarget::local(function), std::move(params));
  builder.statement(
      {lua_ir::Statement::Return{{Expr::method_call(Expr::name("self"), user_identifier(name), std::move(arguments))}}});
  builder.end_block();
  return Expr::name(function);
}

Expr Codegen::gen_path(const ast::Expr& path) {
  const TargetRef target = expression_target(path);
  // A function of a module-dispatched standard module named as a value
  // (`let show = format;`, `String::trim`): the runtime's function itself,
  // the one a call of the path reaches, taking a method's receiver first.
  // The standard declarations have no Lua table to read it from.
  if (auto standard = standard_binding(target); standard && standard->second->module_dispatch) {
    return Expr::member(runtime_module(*standard->second), definition(standard->first).name);
  }
  if (auto value = standard_method_value(target)) return std::move(*value);
  if (target.tag == TargetRef::Tag::Builtin) {
    const auto rule = facts.rule(target.as_builtin());
    if (rule && rule->kind == CodegenRule::Kind::Nil) return Expr::nil();
    // A constructor used as a function value (`o.map(Some)`): the runtime's
    // result constructors are functions already; Some is the identity.
    if (rule && rule->kind == CodegenRule::Kind::ResultConstructor) {
      auto binding = facts.standard ? facts.standard->modules.find("std::result") : decltype(facts.standard->modules.end()){};
      if (!facts.standard || binding == facts.standard->modules.end()) {
        core::internal_stop("std.toml is missing runtime module `std::result`");
      }
      return Expr::member(runtime_module(binding->second), rule->ok ? "ok" : "err");
    }
    if (rule && rule->kind == CodegenRule::Kind::Transparent) {
      const std::string name = temporary();
      builder.begin_function(lua_ir::FunctionTarget::local(name), {"value"});
      builder.statement({lua_ir::Statement::Return{{Expr::name("value")}}});
      builder.end_block();
      return Expr::name(name);
    }
    // The builtin types have no value of their own at run time.
    return Expr::nil();
  }
  if (target.tag == TargetRef::Tag::Local) {
    for (auto scope = substitutions.rbegin(); scope != substitutions.rend(); ++scope) {
      auto it = scope->find(target.id);
      if (it != scope->end()) return it->second;
    }
    // Most paths read a local, and a local with a shared node has a place
    // and belongs to no module to import: the node is the whole answer.
    if (const Expr* shared = layout.local_expression(target.id)) return *shared;
  }
  if (target.tag == TargetRef::Tag::Def && definition(target.id).kind == DefKind::Variant) {
    auto shape = facts.variant_shapes.find(target.id);
    if (shape != facts.variant_shapes.end() && shape->second == VariantShape::Unit) {
      const auto& variant = definition(target.id);
      if (!variant.owner) core::internal_stop("enum variant has an owner enum");
      return attach_metatable(*variant.owner,
                              Expr::named_table({{"tag", Expr::string(lua_ir::lua_string(variant.name))}}));
    }
  }
  const Place* place = target_place_ref(target);
  if (!place) {
    core::internal_stop("typed expression ExprId { file: " + std::to_string(path.id.file) +
                        ", local: " + std::to_string(path.id.local) + " } has no backend place");
  }
  return place_expression(target, *place);
}

Expr Codegen::gen_struct_literal(const ast::Expr& expr, const ast::ExprKind::StructLit& literal) {
  OperandRun run;
  run.reserve(literal.fields.size());
  for (const auto& field : literal.fields) add_operand(run, field.second);
  std::vector<std::pair<std::string, Expr>> pairs;
  // One more for a variant's tag.
  pairs.reserve(literal.fields.size() + 1);
  for (std::size_t i = 0; i < literal.fields.size(); ++i) {
    pairs.emplace_back(user_identifier(literal.fields[i].first), std::move(run.values[i]));
  }
  const TargetRef target = expression_target(expr);
  if (target.tag == TargetRef::Tag::Def) {
    const auto& def = definition(target.id);
    if (def.kind == DefKind::Struct) return attach_metatable(target.id, Expr::named_table(std::move(pairs)));
    if (def.kind == DefKind::Variant) {
      for (std::size_t i = 0; i < literal.fields.size(); ++i) {
        pairs[i].first = backend_layout::variant_field_identifier(literal.fields[i].first);
      }
      pairs.insert(pairs.begin(), {"tag", Expr::string(lua_ir::lua_string(def.name))});
      if (!def.owner) core::internal_stop("enum variant has an owner enum");
      return attach_metatable(*def.owner, Expr::named_table(std::move(pairs)));
    }
  }
  return Expr::named_table(std::move(pairs));
}

void Codegen::emit_return(std::optional<Expr> value) {
  if (!inline_returns.empty()) {
    const auto& [result, label] = inline_returns.back();
    builder.assign(Expr::name(result), value ? std::move(*value) : Expr::nil());
    builder.statement({lua_ir::Statement::Goto{label}});
    return;
  }
  ExprList values;
  if (value) values.push_back(std::move(*value));
  // A return must end its Lua block; `do ... end` lets it stand anywhere.
  builder.begin_do();
  builder.statement({lua_ir::Statement::Return{std::move(values)}});
  builder.end_block();
}

Expr Codegen::gen_try(const ast::Expr& expr, const ast::ExprKind::Try& tryx) {
  Expr value = gen_inline(*tryx.inner);
  const std::string t = temporary();
  local(t, std::move(value));
  const bool result = facts.types.result_try_exprs.contains(expr.id);
  Expr failed = result ? result_is_err(Expr::name(t)) : Expr::binary(Expr::name(t), lua_ir::BinaryOp::Eq, Expr::nil());
  if (!inline_returns.empty()) {
    builder.begin_if(std::move(failed));
    emit_return(result ? Expr::name(t) : Expr::nil());
    builder.end_block();
  } else {
    builder.compact_if(std::move(failed), {result ? lua_ir::InlineStatement::return_value(Expr::name(t))
                                                  : lua_ir::InlineStatement::return_nil()});
  }
  return result ? result_payload(Expr::name(t)) : Expr::name(t);
}

}  // namespace kez::codegen
