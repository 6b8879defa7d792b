// Pattern tests, match arms and the bindings patterns introduce.
#include <algorithm>

#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

using DefKind = backend_layout::ProgramNames::DefKind;
using B = lua_ir::BinaryOp;

namespace {

// The text goes into the stop message of root_pattern_target, and BrokenTargetsStop matches its
// exact layout, so the two must change together.
std::string pattern_id_text(ast::PatternId id) {
  return "PatternId { file: " + std::to_string(id.file) + ", local: " + std::to_string(id.local) + " }";
}

// A discriminant is the tag already read from the value. When there is one the test compares it
// directly, giving `d == "Empty"` instead of `v.tag == "Empty"`.
Expr tag_test(const Expr& value, const std::optional<Expr>& discriminant, const std::string& variant) {
  Expr disc = discriminant ? *discriminant : Expr::field(value, "tag");
  return Expr::binary(std::move(disc), B::Eq, Expr::string(lua_ir::lua_string(variant)));
}

// Here the discriminant is the flag itself, so it is used as the condition without a comparison:
// `d` where the value alone would give `v[1]`.
Expr ok_flag(const Expr& value, const std::optional<Expr>& discriminant) {
  return discriminant ? *discriminant : result_is_ok(value);
}

}  // namespace

// Looks at the outermost pattern only. Kinds without an id, such as a binding or `_`, return the
// default target, whose tag is Error; a path, tuple or struct pattern with a missing or Error
// target stops instead, so Error in the result means the pattern names nothing.
TargetRef Codegen::root_pattern_target(const ast::Pattern& pattern) const {
  std::optional<ast::PatternId> id;
  if (auto* p = std::get_if<ast::Pattern::Path>(&pattern)) id = p->id;
  if (auto* p = std::get_if<ast::Pattern::TupleStruct>(&pattern)) id = p->id;
  if (auto* p = std::get_if<ast::Pattern::Struct>(&pattern)) id = p->id;
  if (!id) return TargetRef{};
  auto it = facts.pattern_targets.find(*id);
  if (it == facts.pattern_targets.end() || it->second.tag == TargetRef::Tag::Error) {
    core::internal_stop("typed pattern " + pattern_id_text(*id) + " has no resolved target");
  }
  return it->second;
}

// Appends tests from the outside in, and that order must hold: they are joined with `and`, so
// `Some(Shape::Circle(r))` checks `v ~= nil` before it reads `v.tag`, which would raise an error
// on nil. No test added means the pattern matches everything. The discriminant belongs to the
// outermost value, so each recursive call passes none.
void Codegen::pat_test(const ast::Pattern& pattern, const Expr& value, const std::optional<Expr>& discriminant,
                       ExprList& tests, std::vector<PatternBinding>& bindings) {
  using P = ast::Pattern;
  if (std::holds_alternative<P::Wildcard>(pattern)) return;
  if (auto* binding = std::get_if<P::Binding>(&pattern)) {
    // A binding adds no test and emits nothing yet: it records where the value is found, and
    // arm_tests may still drop it.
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
    // The upper bound is the only difference between the range forms: `1..=5` gives `(v >= 1 and v
    // <= 5)` and `1..5` gives `(v >= 1 and v < 5)`.
    tests.push_back(Expr::parenthesized(Expr::binary(Expr::binary(value, B::Ge, std::move(lo)), B::And,
                                                     Expr::binary(value, range->inclusive ? B::Le : B::Lt, std::move(hi)))));
    return;
  }
  // Only path, tuple and struct patterns get this far, so the target is resolved or the call has
  // stopped.
  const TargetRef target = root_pattern_target(pattern);
  const auto builtin = [&](core::BuiltinId id) {
    return target.tag == TargetRef::Tag::Builtin && target.as_builtin() == id;
  };
  // The caller supplies the stop text, so a failure tells which kind of pattern had the wrong
  // target.
  const auto variant_of = [&](const char* stop) -> const backend_layout::ProgramNames::Definition& {
    if (target.tag != TargetRef::Tag::Def || definition(target.id).kind != DefKind::Variant) core::internal_stop(stop);
    return definition(target.id);
  };
  if (std::holds_alternative<P::Path>(pattern)) {
    // An Option has no tag: None is nil and any other value is Some, so the discriminant plays no
    // part in these two tests.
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
      // Some adds no wrapper, so its element is tested against the same value: `Some(x)` binds x
      // to `v` itself.
      if (!tuple->elements.empty()) pat_test(tuple->elements[0], value, std::nullopt, tests, bindings);
      return;
    }
    if (builtin(core::BuiltinId::Ok) || builtin(core::BuiltinId::Err)) {
      Expr flag = ok_flag(value, discriminant);
      tests.push_back(builtin(core::BuiltinId::Ok) ? flag : Expr::unary(lua_ir::UnaryOp::Not, flag));
      // Ok and Err keep their payload in the same slot, `v[2]`; only the flag tells which one it
      // is.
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
      // Lua positions start at 1, so in `Rect(w, h)` element 0 is read from `v[1]` and element 1
      // from `v[2]`.
      pat_test(tuple->elements[i], Expr::index(value, Expr::integer(std::to_string(i + 1))), std::nullopt, tests,
               bindings);
    }
    return;
  }
  const auto& st = std::get<P::Struct>(pattern);
  // A plain struct has one shape and gets no tag test: `Point { x: 0, y, .. }` tests only `v.x ==
  // 0`.
  const bool variant = target.tag == TargetRef::Tag::Def && definition(target.id).kind == DefKind::Variant;
  if (variant) tests.push_back(tag_test(value, discriminant, definition(target.id).name));
  // Fields are read raw from a value with a metatable: one holding None
  // must not find a method of the same name.
  std::optional<std::uint32_t> type;
  // Metatables are recorded per type, so a variant is looked up by the enum that owns it and a
  // struct by its own id.
  if (target.tag == TargetRef::Tag::Def) type = variant ? definition(target.id).owner : std::optional<std::uint32_t>(target.id);
  const bool raw = type && metatable_types.contains(*type);
  for (const auto& [field, sub] : st.fields) {
    // Variant fields and struct fields are spelled by different functions; the struct field `end`,
    // a Lua keyword, becomes `__kez_user_656e64`.
    const std::string key =
        variant ? backend_layout::variant_field_identifier(field) : backend_layout::user_identifier(field);
    pat_test(sub, raw ? raw_field(value, key) : Expr::field(value, key), std::nullopt, tests, bindings);
  }
}

// A single pattern keeps its tests as a list and its bindings in `bindings`. Several patterns
// become one joined test, and `alternatives` is filled only when at least one of them binds a name
// that is used; `bindings` then stays empty.
ArmTests Codegen::arm_tests(const ast::MatchArm& arm, const Expr& value, const std::optional<Expr>& discriminant) {
  ArmTests out;
  // The search goes by name, not by resolved binding, so a redeclared name still counts as used:
  // `{ let h = 1; h }` keeps the pattern's `h`. The cost is a spare local, never a missing one.
  const auto unused = [&](const PatternBinding& b) {
    const bool in_guard = arm.guard && expression_mentions_binding(*arm.guard, b.name);
    return !in_guard && !expression_mentions_binding(arm.body, b.name);
  };
  if (arm.patterns.size() == 1) {
    pat_test(arm.patterns[0], value, discriminant, out.tests, out.bindings);
    std::erase_if(out.bindings, unused);
    return out;
  }
  std::optional<Expr> condition;
  std::vector<ArmTests::Alternative> alternatives;
  bool binds = false;
  for (const auto& alternative : arm.patterns) {
    ExprList tests;
    std::vector<PatternBinding> bindings;
    pat_test(alternative, value, discriminant, tests, bindings);
    std::erase_if(bindings, unused);
    binds = binds || !bindings.empty();
    std::optional<Expr> joined;
    for (auto& t : tests) joined = joined ? Expr::binary(std::move(*joined), B::And, std::move(t)) : std::move(t);
    // An alternative without tests, such as `_`, becomes `true`, so that the `or` chain still has
    // an operand for it.
    Expr one = joined ? std::move(*joined) : Expr::boolean(true);
    // The test is copied here because the next statement moves it into the joined condition; the
    // two must stay in this order.
    alternatives.push_back({one, std::move(bindings)});
    condition = condition ? Expr::binary(std::move(*condition), B::Or, Expr::parenthesized(std::move(one)))
                          : Expr::parenthesized(std::move(one));
  }
  out.tests.push_back(condition ? std::move(*condition) : Expr::boolean(false));
  if (binds) out.alternatives = std::move(alternatives);
  return out;
}

void Codegen::emit_arm_bindings(const ArmTests& tests, const ast::Expr* scope) {
  if (tests.alternatives.empty()) {
    emit_pattern_bindings(tests.bindings, scope);
    return;
  }
  // Each alternative finds the names in its own places: the names are
  // declared once and each alternative's tests, asked again in order, pick
  // the values. The last alternative is the one left when the others fail.
  std::vector<std::string> names;
  // A name bound by several alternatives is listed once, in the order first seen: `Circle(r) |
  // Rect(r, _)` declares a single `r`.
  for (const auto& alternative : tests.alternatives) {
    for (const auto& binding : alternative.bindings) {
      std::string name = layout.local_name(current_module, binding.name);
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
  }
  // Declared before the `if`, since a local declared inside a branch would end with that branch.
  builder.local(names, {});
  for (std::size_t i = 0; i < tests.alternatives.size(); ++i) {
    const auto& alternative = tests.alternatives[i];
    if (i == 0) {
      builder.begin_if(alternative.test);
    } else if (i + 1 < tests.alternatives.size()) {
      builder.begin_else_if(alternative.test);
    } else {
      // arm_tests never stores a lone alternative, so an `if` has been opened before this `else`.
      builder.begin_else();
    }
    for (const auto& binding : alternative.bindings) {
      builder.assign(Expr::name(layout.local_name(current_module, binding.name)), binding.value);
    }
  }
  builder.end_block();
}

// A value that is not a plain name, such as `v[1]`, becomes a local. A name may instead be
// substituted wherever the binding is used, which emits no Lua but needs an open substitution
// scope.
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
        // The substitution is recorded under the source range of the binding, not its name, so
        // equal names at different sites stay apart.
        bind_local_substitution(binding.range, binding.value);
        continue;
      }
    }
    local(name, binding.value);
  }
}

}  // namespace kez::codegen
