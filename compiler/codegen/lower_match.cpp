// A guard-free match whose value the function returns: one if/elseif chain
// whose branches return, with the last test dropped only when the arms
// before it leave nothing else.
#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

namespace {

using B = lua_ir::BinaryOp;
using DefKind = backend_layout::ProgramNames::DefKind;
using P = ast::Pattern;

// What the patterns seen so far cover. Once `stopped` is set, no later pattern is looked at and
// `exhaustive` holds the answer; otherwise the sets are weighed at the end. Being sets, they count
// a repeated pattern once.
struct Coverage {
  std::set<core::BuiltinId> builtins;
  std::set<std::uint32_t> variants;
  std::optional<std::uint32_t> owner;
  std::set<bool> booleans;
  bool stopped = false;
  bool exhaustive = false;
};

// A pattern that matches every value of its type. A constructor counts as
// covered only with such payloads: `Some(1)` leaves `Some(2)` unmatched.
bool irrefutable(const Codegen& cg, const P& pattern) {
  // Nested patterns go on a work list, and all of them must be wildcards, bindings or struct
  // patterns: `Point { x: a, y: _ }` passes, while a variant or a literal inside fails the whole.
  std::vector<const P*> work{&pattern};
  while (!work.empty()) {
    const P* p = work.back();
    work.pop_back();
    if (std::holds_alternative<P::Wildcard>(*p) || std::holds_alternative<P::Binding>(*p)) continue;
    const TargetRef target = cg.root_pattern_target(*p);
    const bool is_struct = target.tag == TargetRef::Tag::Def && cg.definition(target.id).kind == DefKind::Struct;
    if (!is_struct) return false;
    if (auto* ts = std::get_if<P::TupleStruct>(p)) {
      for (const auto& e : ts->elements) work.push_back(&e);
    } else if (auto* st = std::get_if<P::Struct>(p)) {
      for (const auto& f : st->fields) work.push_back(&f.second);
    }
  }
  return true;
}

// Looks only at what is inside a constructor pattern, since the constructor itself is what the
// caller records. A pattern without a payload passes.
bool payload_irrefutable(const Codegen& cg, const P& pattern) {
  if (auto* ts = std::get_if<P::TupleStruct>(&pattern)) {
    for (const auto& e : ts->elements)
      if (!irrefutable(cg, e)) return false;
  } else if (auto* st = std::get_if<P::Struct>(&pattern)) {
    for (const auto& f : st->fields)
      if (!irrefutable(cg, f.second)) return false;
  }
  return true;
}

void scan(const Codegen& cg, const P& pattern, Coverage& c) {
  if (std::holds_alternative<P::Wildcard>(pattern) || std::holds_alternative<P::Binding>(pattern)) {
    c.exhaustive = true;
    c.stopped = true;
    return;
  }
  if (auto* lit = std::get_if<P::Literal>(&pattern)) {
    // Of the literals, only `true` and `false` can add up to a whole type; other literals, like
    // ranges, add nothing to the coverage.
    if (auto* b = std::get_if<ast::ExprKind::Bool>(&(*lit->expr).kind)) c.booleans.insert(b->value);
    return;
  }
  if (std::holds_alternative<P::Range>(pattern)) return;
  const TargetRef target = cg.root_pattern_target(pattern);
  if (target.tag == TargetRef::Tag::Builtin) {
    if (payload_irrefutable(cg, pattern)) c.builtins.insert(target.as_builtin());
    return;
  }
  if (target.tag == TargetRef::Tag::Def && cg.definition(target.id).kind == DefKind::Variant) {
    const auto owner = cg.definition(target.id).owner;
    if (c.owner && owner != c.owner) {
      c.exhaustive = false;
      c.stopped = true;
      return;
    }
    // The owner is noted even if the payload is refutable, so the final count is made against the
    // right enum: with variants `A` and `B`, arms `A(1)` and `B` leave one covered of two.
    c.owner = owner;
    if (payload_irrefutable(cg, pattern)) c.variants.insert(target.id);
  }
}

// Guards are not looked at, so a guarded arm would count as covering its pattern;
// `lower_expr_to_inner` sends only matches without guards this way.
bool exhaustive(const Codegen& cg, const std::vector<ast::MatchArm>& arms) {
  Coverage c;
  for (const auto& arm : arms) {
    for (const auto& p : arm.patterns) {
      scan(cg, p, c);
      if (c.stopped) return c.exhaustive;
    }
  }
  using core::BuiltinId;
  const auto has = [&](BuiltinId id) { return c.builtins.contains(id); };
  if (!c.builtins.empty() && ((has(BuiltinId::Some) && has(BuiltinId::None)) || (has(BuiltinId::Ok) && has(BuiltinId::Err)))) {
    return true;
  }
  const bool both_booleans = c.booleans.size() == 2;
  if (!c.owner || both_booleans) return both_booleans;
  if (!c.booleans.empty() || !c.builtins.empty()) return false;
  const auto& counts = cg.owned_members().variant_counts;
  const auto variants = counts.find(*c.owner);
  return c.variants.size() == (variants == counts.end() ? 0 : variants->second);
}

Expr error_call() {
  return Expr::call(Expr::name("error"), {Expr::string(lua_ir::lua_string("non-exhaustive match"))});
}

}  // namespace

void Codegen::gen_return_match(const ast::Expr& scrutinee, const std::vector<ast::MatchArm>& arms) {
  // Only an immutable local is tested in place; an arm body may assign a
  // mutable one while its bindings still stand for the matched value.
  const Expr s = scrutinee_value(scrutinee);
  const bool is_exhaustive = exhaustive(*this, arms);
  // The last arm of an exhaustive match needs no test: three such arms mean two tests, two arms
  // only one.
  const std::size_t tested = is_exhaustive ? (arms.empty() ? 0 : arms.size() - 1) : arms.size();
  std::optional<Expr> discriminant;
  // The tag is read into a temporary only from two tests on. It is declared before the `if`, so
  // that each branch condition can use it.
  if (tested >= 2) {
    bool result_arms = false;
    bool variant_arms = false;
    for (const auto& arm : arms) {
      for (const auto& p : arm.patterns) {
        const TargetRef t = root_pattern_target(p);
        if (t.tag == TargetRef::Tag::Builtin && (t.as_builtin() == core::BuiltinId::Ok || t.as_builtin() == core::BuiltinId::Err)) {
          result_arms = true;
        }
        if (t.tag == TargetRef::Tag::Def && definition(t.id).kind == DefKind::Variant) variant_arms = true;
      }
    }
    if (result_arms || variant_arms) {
      const std::string k = temporary();
      // A Result keeps its ok flag in slot 1, an enum value its variant in `tag`.
      local(k, result_arms ? Expr::index(s, Expr::integer("1")) : Expr::field(s, "tag"));
      discriminant = Expr::name(k);
    }
  }
  if (arms.empty()) {
    builder.expression(error_call());
    return;
  }
  // Each arm gets its own substitution scope, so that what its pattern binds is gone before the
  // next arm is lowered.
  const auto branch = [&](const ast::MatchArm& arm, const ArmTests& tests) {
    substitutions.emplace_back();
    emit_arm_bindings(tests, &arm.body);
    builder.push_anchor(arm.body.range);
    lower_expr_to_inner(arm.body, ValueTarget::to_return());
    builder.pop_anchor();
    substitutions.pop_back();
  };
  for (std::size_t i = 0; i < arms.size(); ++i) {
    const auto& arm = arms[i];
    ArmTests at = arm_tests(arm, s, discriminant);
    const bool last_of_exhaustive = is_exhaustive && i + 1 == arms.size();
    // An arm without tests takes everything that gets this far, so later arms are not emitted,
    // even where `exhaustive` could prove nothing.
    if (at.tests.empty() || last_of_exhaustive) {
      // No `if` is open yet, so the body stands alone and there is no block to close.
      if (i == 0) {
        branch(arm, at);
        return;
      }
      builder.begin_else();
      branch(arm, at);
      builder.end_block();
      return;
    }
    std::optional<Expr> cond;
    // At least one test exists here, as the branch above has returned otherwise, so `*cond` is
    // set.
    for (const auto& t : at.tests) cond = cond ? Expr::binary(std::move(*cond), B::And, t) : t;
    if (i == 0) builder.begin_if(std::move(*cond));
    else builder.begin_else_if(std::move(*cond));
    branch(arm, at);
  }
  // Reached only when no arm closed the chain; without this `else` an unmatched value would fall
  // through and the function would return nothing.
  builder.begin_else();
  builder.expression(error_call());
  builder.end_block();
}

}  // namespace kez::codegen
