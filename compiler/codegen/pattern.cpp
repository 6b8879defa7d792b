// Pattern tests, match arms and the bindings patterns introduce.
#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/lua_ir/names.hpp"

namespace kez::codegen {

using DefKind = backend_layout::ProgramNames::DefKind;
using B = lua_ir::BinaryOp;

namespace {

std::string pattern_id_text(ast::PatternId id) {
  return "PatternId { file: " + std::to_string(id.file) + ", local: " + std::to_string(id.local) + " }";
}

Expr tag_test(const Expr& value, const std::optional<Expr>& discriminant, const std::string& variant) {
  Expr disc = discriminant ? *discriminant : Expr::field(value, "tag");
  return Expr::binary(std::move(disc), B::Eq, Expr::string(lua_ir::lua_string(variant)));
}

Expr ok_flag(const Expr& value, const std::optional<Expr>& discriminant) {
  return discriminant ? *discriminant : result_is_ok(value);
}

}  // namespace

TargetRef Codegen::root_pattern_target(const ast::Pattern& pattern) const {
  std::optional<ast::PatternId> id;
  if (auto* p = std::get_if<ast::Pattern::Path>(&pattern)) id = p->id;
  if (auto* p = std::get_if<ast::Pattern::TupleStruct>(&pattern)) id = p->id;
  if (auto* p = std::get_if<ast::Pattern::Struct>(&pattern)) id = p->id;
  if (!id) return TargetRef{};
  auto it = facts.pattern_targets.find(*id);
  if (it == facts.pattern_targets.end() || it->second.tag == kTargetUnresolved) {
    core::internal_stop("typed pattern " + pattern_id_text(*id) + " has no resolved target");
  }
  return it->second;
}

void Codegen::pat_test(const ast::Pattern& pattern, const Expr& value, const std::optional<Expr>& discriminant,
                       ExprList& tests, std::vector<PatternBinding>& bindings) {
  using P = ast::Pattern;
  if (std::holds_alternative<P::Wildcard>(pattern)) return;
  if (auto* binding = std::get_if<P::Binding>(&pattern)) {
    bindings.push_back({binding->name, binding->name_range, value});
    return;
  }
  if (auto* literal = std::get_if<P::Literal>(&pattern)) {
    tests.push_back(Expr::binary(value, B::Eq, gen_inline(*literal->expr)));
    return;
  }
  if (auto* range = std::get_if<P::Range>(&pattern)) {
    Expr lo = gen_inline(*range->lo);
    Expr hi = gen_inline(*range->hi);
    tests.push_back(Expr::parenthesized(Expr::binary(Expr::binary(value, B::Ge, std::move(lo)), B::And,
                                                     Expr::binary(value, range->inclusive ? B::Le : B::Lt, std::move(hi)))));
    return;
  }
  const TargetRef target = root_pattern_target(pattern);
  const auto builtin = [&](core::BuiltinId id) {
    return target.tag == kTargetBuiltin && target.id == static_cast<std::uint32_t>(id);
  };
  const auto variant_of = [&](const char* stop) -> const backend_layout::ProgramNames::Definition& {
    if (target.tag != kTargetDef || definition(target.id).kind != DefKind::Variant) core::internal_stop(stop);
    return definition(target.id);
  };
  if (std::holds_alternative<P::Path>(pattern)) {
    if (builtin(core::BuiltinId::None)) {
      tests.push_back(Expr::binary(value, B::Eq, Expr::nil()));
    } else if (builtin(core::BuiltinId::Some)) {
      tests.push_back(Expr::binary(value, B::Ne, Expr::nil()));
    } else if (builtin(core::BuiltinId::Ok)) {
      tests.push_back(ok_flag(value, discriminant));
    } else if (builtin(core::BuiltinId::Err)) {
      tests.push_back(Expr::unary(lua_ir::UnaryOp::Not, ok_flag(value, discriminant)));
    } else {
      tests.push_back(tag_test(value, discriminant, variant_of("checked path pattern resolves to an enum variant").name));
    }
    return;
  }
  if (auto* tuple = std::get_if<P::TupleStruct>(&pattern)) {
    if (builtin(core::BuiltinId::Some)) {
      tests.push_back(Expr::binary(value, B::Ne, Expr::nil()));
      if (!tuple->elements.empty()) pat_test(tuple->elements[0], value, std::nullopt, tests, bindings);
      return;
    }
    if (builtin(core::BuiltinId::Ok) || builtin(core::BuiltinId::Err)) {
      Expr flag = ok_flag(value, discriminant);
      tests.push_back(builtin(core::BuiltinId::Ok) ? flag : Expr::unary(lua_ir::UnaryOp::Not, flag));
      if (!tuple->elements.empty()) pat_test(tuple->elements[0], result_payload(value), std::nullopt, tests, bindings);
      return;
    }
    const auto& variant = variant_of("checked tuple pattern resolves to a tuple enum variant");
    auto shape = facts.variant_shapes.find(target.id);
    if (shape == facts.variant_shapes.end() || shape->second != VariantShape::Tuple) {
      core::internal_stop("internal error: entered unreachable code: checked tuple pattern has tuple variant shape");
    }
    tests.push_back(tag_test(value, discriminant, variant.name));
    for (std::size_t i = 0; i < tuple->elements.size(); ++i) {
      pat_test(tuple->elements[i], Expr::index(value, Expr::integer(std::to_string(i + 1))), std::nullopt, tests,
               bindings);
    }
    return;
  }
  const auto& st = std::get<P::Struct>(pattern);
  if (target.tag == kTargetDef && definition(target.id).kind == DefKind::Variant) {
    tests.push_back(tag_test(value, discriminant, definition(target.id).name));
  }
  for (const auto& [field, sub] : st.fields) {
    pat_test(sub, Expr::field(value, backend_layout::user_identifier(field)), std::nullopt, tests, bindings);
  }
}

ArmTests Codegen::arm_tests(const ast::MatchArm& arm, const Expr& value, const std::optional<Expr>& discriminant) {
  ArmTests out;
  if (arm.patterns.size() == 1) {
    pat_test(arm.patterns[0], value, discriminant, out.tests, out.bindings);
    std::erase_if(out.bindings, [&](const PatternBinding& b) {
      const bool in_guard = arm.guard && expression_mentions_binding(*arm.guard, b.name);
      return !in_guard && !expression_mentions_binding(arm.body, b.name);
    });
    return out;
  }
  std::optional<Expr> condition;
  for (const auto& alternative : arm.patterns) {
    ExprList tests;
    std::vector<PatternBinding> ignored;
    pat_test(alternative, value, discriminant, tests, ignored);
    std::optional<Expr> joined;
    for (auto& t : tests) joined = joined ? Expr::binary(std::move(*joined), B::And, std::move(t)) : std::move(t);
    Expr one = Expr::parenthesized(joined ? std::move(*joined) : Expr::boolean(true));
    condition = condition ? Expr::binary(std::move(*condition), B::Or, std::move(one)) : std::move(one);
  }
  out.tests.push_back(condition ? std::move(*condition) : Expr::boolean(false));
  return out;
}

void Codegen::emit_pattern_bindings(const std::vector<PatternBinding>& bindings, const ast::Expr* scope,
                                    const ast::Block* block_scope) {
  for (const auto& binding : bindings) {
    const std::string name = layout.local_name(current_module, binding.name);
    if (const auto* alias = binding.value.as<Expr::Name>()) {
      // An alias is only sound while the aliased Lua name still denotes the
      // same local in the whole scope, and while no raw Lua must see the
      // binding under its own name.
      // Temporaries are never redeclared; a user name only when the scope is
      // known and holds no binding of that Lua name.
      const bool temporary_name = alias->text.starts_with("__t");
      const bool shadowed = !temporary_name && ((scope == nullptr && block_scope == nullptr) ||
                              (scope != nullptr && redeclares_lua_name(*scope, alias->text)) ||
                              (block_scope != nullptr && redeclares_lua_name(*block_scope, alias->text)));
      if (!shadowed && may_substitute(binding.name)) {
        bind_local_substitution(binding.range, binding.value);
        continue;
      }
    }
    local(name, binding.value);
  }
}

}  // namespace kez::codegen
