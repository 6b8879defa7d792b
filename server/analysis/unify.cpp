/*
 * Matches an expected type against a found one by walking both trees together, and rewrites types
 * from the bindings learned. Matching enters through unify, which works on a copy, or through
 * unify_inner and unify_slices, which write into the caller's map. All three reach unify_at, which
 * picks a rule from the expected side and recurses through unify_part and unify_list, sharing one
 * Substitution throughout. The rewriting half, apply_with_changed and its helpers, returns nullopt
 * for a subtree it leaves alone, so only nodes above a replaced parameter are rebuilt.
 */
#include "server/analysis/unify.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace kez::analysis {
namespace {

// Relies on the numeric order of the enumerators: Ok with Inconclusive gives Inconclusive, and
// Mismatch beats both.
UnifyOutcome combine(UnifyOutcome a, UnifyOutcome b) { return std::max(a, b); }

// The parameters whose bindings are being followed for one found type.
// Callers may hand in bindings that point at each other (A bound to B and B
// to A); following such a chain would never end, so meeting a parameter a
// second time answers inconclusive. The chain is cleared whenever matching
// descends into a part of the found type, which always shrinks, so the walk
// ends either way.
using FollowChain = std::vector<GenericParamId>;

UnifyOutcome unify_at(const Ty& e, const Ty& f, Substitution& s, FollowChain& chain);

// The empty chain lets a parameter be followed again one level down. With A bound to Vec<A>,
// matching A against Vec<Vec<i64>> has to follow A at each level; a shared chain would stop at the
// second one with Inconclusive.
UnifyOutcome unify_part(const Ty& e, const Ty& f, Substitution& s) {
  FollowChain fresh;
  return unify_at(e, f, s, fresh);
}

UnifyOutcome unify_list(const std::vector<Ty>& e, const std::vector<Ty>& f, Substitution& s) {
  // Unequal lengths return before any pair is matched, so such lists bind nothing. Two empty lists
  // give Ok.
  if (e.size() != f.size()) return UnifyOutcome::Mismatch;
  UnifyOutcome out = UnifyOutcome::Ok;
  // Every pair is matched, even after a mismatch, so that later pairs still
  // record their bindings in the working copy.
  for (std::size_t i = 0; i < e.size(); ++i) out = combine(out, unify_part(e[i], f[i], s));
  return out;
}

// Expects `e` to be a parameter. An unbound one takes the found type; a bound one is replaced by
// its binding, which is then matched against the same `f`, so T bound to i64 accepts f64 and stays
// i64.
UnifyOutcome unify_param(const Ty& e, const Ty& f, Substitution& s, FollowChain& chain) {
  const GenericParamId p = e.param_id();
  // Tested before the binding is looked up, so T bound to U against a found U is still
  // Inconclusive.
  if (f.is(TyKind::Param)) return f.param_id() == p ? UnifyOutcome::Ok : UnifyOutcome::Inconclusive;
  const Ty* bound = s.get(p);
  // A parameter bound to itself counts as unbound; following it would only meet the chain check
  // below.
  if (bound == nullptr || (bound->is(TyKind::Param) && bound->param_id() == p)) {
    s.bind(p, f);
    return UnifyOutcome::Ok;
  }
  if (std::ranges::find(chain, p) != chain.end()) return UnifyOutcome::Inconclusive;
  // The binding may be replaced while it is matched; match a copy.
  const Ty binding = *bound;
  // The chain holds just the links now being followed. With A bound to B and B to A, it grows to
  // A, B and the next A ends the walk.
  chain.push_back(p);
  const UnifyOutcome out = unify_at(binding, f, s, chain);
  chain.pop_back();
  return out;
}

UnifyOutcome unify_at(const Ty& e, const Ty& f, Substitution& s, FollowChain& chain) {
  if (e == f) return UnifyOutcome::Ok;
  // This and the never test come before the parameter case, so T against an unknown or never type
  // stays unbound. Unknown is tested first, so unknown against never is Inconclusive.
  if (e.is(TyKind::Unknown) || f.is(TyKind::Unknown)) return UnifyOutcome::Inconclusive;
  if (e.is(TyKind::Never) || f.is(TyKind::Never)) return UnifyOutcome::Ok;
  if (e.is(TyKind::Param)) return unify_param(e, f, s, chain);
  if (f.is(TyKind::Param)) return UnifyOutcome::Inconclusive;
  switch (e.kind()) {
    case TyKind::Primitive:
      if (!f.is(TyKind::Primitive)) return UnifyOutcome::Mismatch;
      // Equal primitives have already returned, which leaves differing pairs: i64 with f64 passes,
      // i64 with bool does not.
      return is_numeric(e.primitive_kind()) && is_numeric(f.primitive_kind()) ? UnifyOutcome::Ok
                                                                                : UnifyOutcome::Mismatch;
    case TyKind::Named:
      if (!f.is(TyKind::Named) || f.named().def != e.named().def) return UnifyOutcome::Mismatch;
      return unify_list(e.named().args, f.named().args, s);
    case TyKind::Tuple:
      if (!f.is(TyKind::Tuple)) return UnifyOutcome::Mismatch;
      return unify_list(e.elements(), f.elements(), s);
    case TyKind::Function:
    case TyKind::Closure: {
      if (!f.is_callable()) return UnifyOutcome::Mismatch;
      const CallableTy& ec = e.callable();
      const CallableTy& fc = f.callable();
      // Parameters are matched in the same direction as the return type, so the expected side
      // binds in both. An arity mismatch still goes on to the return type, and unify_inner callers
      // keep what that teaches.
      const UnifyOutcome params =
          ec.params.size() == fc.params.size() ? unify_list(ec.params, fc.params, s) : UnifyOutcome::Mismatch;
      return combine(params, unify_part(ec.ret, fc.ret, s));
    }
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator:
      if (f.kind() != e.kind()) return UnifyOutcome::Mismatch;
      return unify_part(e.inner(), f.inner(), s);
    case TyKind::HashMap:
    case TyKind::Result: {
      if (f.kind() != e.kind()) return UnifyOutcome::Mismatch;
      // Held in a local because the order in which function arguments are evaluated is
      // unspecified, and both calls write to `s`. The first half must bind first: HashMap<T, T>
      // against HashMap<i64, f64> leaves T as i64.
      const UnifyOutcome first = unify_part(e.inner(), f.inner(), s);
      return combine(first, unify_part(e.second(), f.second(), s));
    }
    default:
      return UnifyOutcome::Mismatch;
  }
}

std::optional<std::vector<Ty>> apply_list(const Substitution& s, const std::vector<Ty>& list, bool unknown) {
  std::optional<std::vector<Ty>> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::optional<Ty> changed = s.apply_with_changed(list[i], unknown);
    if (!changed) continue;
    // The list is copied at the first change only, which also fills the slots that stay the same.
    // For (i64, T) with T bound to bool, slot 0 is skipped, then slot 1 copies the list and is
    // overwritten.
    if (!out) out.emplace(list);
    (*out)[i] = std::move(*changed);
  }
  return out;
}

}  // namespace

const Ty* Substitution::get(GenericParamId param) const {
  auto it = bindings_.find(param);
  return it == bindings_.end() ? nullptr : &it->second;
}

std::optional<Ty> Substitution::apply_with_changed(const Ty& ty, bool unbound_to_unknown) const {
  switch (ty.kind()) {
    case TyKind::Param: {
      // The binding is returned without being rewritten in turn, so recursion is bounded by the
      // input type and cyclic bindings cannot loop here.
      if (const Ty* bound = get(ty.param_id())) return *bound;
      if (unbound_to_unknown) return Ty::unknown();
      return std::nullopt;
    }
    case TyKind::Named: {
      auto args = apply_list(*this, ty.named().args, unbound_to_unknown);
      if (!args) return std::nullopt;
      return Ty::named(ty.named().with_args(std::move(*args)));
    }
    case TyKind::Tuple: {
      auto elements = apply_list(*this, ty.elements(), unbound_to_unknown);
      if (!elements) return std::nullopt;
      return Ty::tuple(std::move(*elements));
    }
    case TyKind::Function:
    case TyKind::Closure: {
      auto callable = apply_callable_changed(ty.callable(), unbound_to_unknown);
      if (!callable) return std::nullopt;
      return ty.is(TyKind::Function) ? Ty::function(std::move(*callable)) : Ty::closure(std::move(*callable));
    }
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator: {
      auto inner = apply_with_changed(ty.inner(), unbound_to_unknown);
      if (!inner) return std::nullopt;
      if (ty.is(TyKind::Vec)) return Ty::vec(std::move(*inner));
      return ty.is(TyKind::Option) ? Ty::option(std::move(*inner)) : Ty::iterator(std::move(*inner));
    }
    case TyKind::HashMap:
    case TyKind::Result: {
      auto first = apply_with_changed(ty.inner(), unbound_to_unknown);
      auto second = apply_with_changed(ty.second(), unbound_to_unknown);
      if (!first && !second) return std::nullopt;
      Ty a = first ? std::move(*first) : ty.inner();
      Ty b = second ? std::move(*second) : ty.second();
      return ty.is(TyKind::HashMap) ? Ty::hash_map(std::move(a), std::move(b)) : Ty::result(std::move(a), std::move(b));
    }
    default:
      return std::nullopt;
  }
}

std::optional<CallableTy> Substitution::apply_callable_changed(const CallableTy& callable,
                                                               bool unbound_to_unknown) const {
  auto params = apply_list(*this, callable.params, unbound_to_unknown);
  auto ret = apply_with_changed(callable.ret, unbound_to_unknown);
  if (!params && !ret) return std::nullopt;
  CallableTy out = CallableTy::make(params ? std::move(*params) : callable.params,
                                    ret ? std::move(*ret) : callable.ret);
  // make receives only the parameters and the return type, so the origin has to be carried over by
  // hand.
  out.origin = callable.origin;
  return out;
}

Ty Substitution::apply(const Ty& ty) const {
  auto changed = apply_with_changed(ty, false);
  return changed ? std::move(*changed) : ty;
}

Ty Substitution::instantiate(const Ty& ty) const {
  auto changed = apply_with_changed(ty, true);
  return changed ? std::move(*changed) : ty;
}

UnifyOutcome unify_inner(const Ty& expected, const Ty& found, Substitution& substitution) {
  FollowChain chain;
  return unify_at(expected, found, substitution, chain);
}

UnifyOutcome unify_slices(const std::vector<Ty>& expected, const std::vector<Ty>& found,
                          Substitution& substitution) {
  return unify_list(expected, found, substitution);
}

UnifyOutcome unify(const Ty& expected, const Ty& found, Substitution& substitution) {
  Substitution working = substitution;
  const UnifyOutcome out = unify_inner(expected, found, working);
  // Inconclusive commits as well. On a mismatch the copy is dropped, along with bindings made
  // before the failing part.
  if (out != UnifyOutcome::Mismatch) substitution = std::move(working);
  return out;
}

}  // namespace kez::analysis
