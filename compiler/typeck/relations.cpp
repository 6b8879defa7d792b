#include "compiler/typeck/relations.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kez::typeck {

// Every walk below recurses along the type's structure, which Ty caps at
// Ty::kMaxDepth levels.

namespace {
// Two types of one tag and different records, compared part by part.
[[gnu::noinline]] bool compatible_parts(const Ty& a, const Ty& b);

// Inside a container a trait object stays open only towards what could
// implement its trait: a struct or an enum, whose impls the place's own
// check holds. A number, a string, a container or a function never
// implements a program's trait, so `Vec<&dyn Shape>` given as `Vec<String>`
// is a mismatch; taken as compatible it built and then read a table as a
// string.
bool compatible_inside(const Ty& a, const Ty& b) {
  const bool a_dyn = a.is(TyTag::Dyn);
  if (a_dyn != b.is(TyTag::Dyn)) {
    const Ty& other = a_dyn ? b : a;
    if (!other.is_open() && !other.is(TyTag::Never) && !other.is(TyTag::Named)) return false;
  }
  return compatible(a, b);
}
}  // namespace

bool compatible_as_declared(const Ty& a, const Ty& b) { return compatible_inside(a, b); }

// Most questions are answered by the tags or by a shared record alone:
// those never enter the frame of the comparison of parts.
bool compatible(const Ty& a, const Ty& b) {
  if (a.is(TyTag::Never) || b.is(TyTag::Never)) return true;
  if (a.is_open() || b.is_open()) return true;
  if (a.is_numeric() && b.is_numeric()) return true;
  if (a.tag() != b.tag()) return false;
  if (a.same_record(b)) return true;
  return compatible_parts(a, b);
}

namespace {
bool compatible_parts(const Ty& a, const Ty& b) {
  switch (a.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator:
      return compatible_inside(a.first(), b.first());
    case TyTag::Result:
    case TyTag::HashMap:
      return compatible_inside(a.first(), b.first()) && compatible_inside(a.second(), b.second());
    case TyTag::Tuple: {
      auto xs = a.list();
      auto ys = b.list();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!compatible_inside(xs[i], ys[i])) return false;
      }
      return true;
    }
    case TyTag::Fn: {
      // A function runs its own body on what it is given: one written for
      // i64 given as an `fn(f64) -> f64` divides floats as integers, and
      // its integer result stays a Lua integer where a float is expected.
      // No value is converted on its way in or out, so the numbers agree.
      auto xs = a.list();
      auto ys = b.list();
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        if (!compatible_inside(xs[i], ys[i]) || numbers_differ(xs[i], ys[i])) return false;
      }
      return compatible_inside(a.first(), b.first()) && !numbers_differ(a.first(), b.first());
    }
    case TyTag::Named: {
      if (a.def() != b.def() || a.ident() != b.ident()) return false;
      // Arguments not known on one side (a bare `P`) accept any; extra
      // written arguments beyond the other side's are not looked at.
      auto xs = a.args();
      auto ys = b.args();
      for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        if (!compatible_inside(xs[i], ys[i])) return false;
      }
      return true;
    }
    default:
      return a == b;
  }
}
}  // namespace

bool numbers_differ(const Ty& a, const Ty& b) {
  if (a.is_numeric() && b.is_numeric()) return a.tag() != b.tag();
  if (a.tag() != b.tag() || a.same_record(b)) return false;
  auto any_pair = [](std::span<const Ty> xs, std::span<const Ty> ys) {
    if (xs.size() != ys.size()) return false;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (numbers_differ(xs[i], ys[i])) return true;
    }
    return false;
  };
  switch (a.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator:
      return numbers_differ(a.first(), b.first());
    case TyTag::Result:
    case TyTag::HashMap:
      return numbers_differ(a.first(), b.first()) || numbers_differ(a.second(), b.second());
    case TyTag::Tuple:
      return any_pair(a.list(), b.list());
    case TyTag::Fn:
      return any_pair(a.list(), b.list()) || numbers_differ(a.first(), b.first());
    case TyTag::Named: {
      if (a.def() != b.def()) return false;
      const std::size_t n = std::min(a.args().size(), b.args().size());
      return any_pair(a.args().first(n), b.args().first(n));
    }
    default:
      return false;
  }
}

bool narrows_to_integer(const Ty& place, const Ty& value) {
  if (place.is(TyTag::I64)) return value.is(TyTag::F64);
  if (place.tag() != value.tag() || place.same_record(value)) return false;
  auto any_pair = [](std::span<const Ty> xs, std::span<const Ty> ys) {
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
      if (narrows_to_integer(xs[i], ys[i])) return true;
    }
    return false;
  };
  switch (place.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
      return narrows_to_integer(place.first(), value.first());
    case TyTag::Result:
    case TyTag::HashMap:
      return narrows_to_integer(place.first(), value.first()) || narrows_to_integer(place.second(), value.second());
    case TyTag::Tuple:
      return place.list().size() == value.list().size() && any_pair(place.list(), value.list());
    case TyTag::Named:
      return place.def() == value.def() && any_pair(place.args(), value.args());
    default:
      return false;
  }
}

namespace {
bool widens_at(const Ty& place, const Ty& value, bool top) {
  if (place.is(TyTag::F64)) return !top && value.is(TyTag::I64);
  if (place.tag() != value.tag() || place.same_record(value)) return false;
  auto any_pair = [](std::span<const Ty> xs, std::span<const Ty> ys) {
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
      if (widens_at(xs[i], ys[i], false)) return true;
    }
    return false;
  };
  switch (place.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
      return widens_at(place.first(), value.first(), false);
    case TyTag::Result:
    case TyTag::HashMap:
      return widens_at(place.first(), value.first(), false) || widens_at(place.second(), value.second(), false);
    case TyTag::Tuple:
      return place.list().size() == value.list().size() && any_pair(place.list(), value.list());
    case TyTag::Named:
      return place.def() == value.def() && any_pair(place.args(), value.args());
    default:
      return false;
  }
}
}  // namespace

bool widens_inside(const Ty& place, const Ty& value) { return widens_at(place, value, true); }

namespace {
Standing worse(Standing a, Standing b) { return a > b ? a : b; }

// `exact` inside a function type, where the number kinds must agree.
Standing stand_at(const Ty& place, const Ty& value, bool top, bool exact) {
  if (place.is(TyTag::Never) || value.is(TyTag::Never)) return Standing::Fits;
  const bool place_dyn = place.is(TyTag::Dyn);
  if (!top && place_dyn != value.is(TyTag::Dyn)) {
    // Below the top a trait object meets only what could implement it.
    const Ty& other = place_dyn ? value : place;
    if (!other.is_open() && !other.is(TyTag::Named)) return Standing::Refused;
  }
  if (place.is_open() || value.is_open()) return Standing::Fits;
  if (place.is_numeric() && value.is_numeric()) {
    if (place.tag() == value.tag()) return Standing::Fits;
    if (exact || place.is(TyTag::I64)) return Standing::Refused;
    return top ? Standing::Fits : Standing::Converted;
  }
  if (place.tag() != value.tag()) return Standing::Refused;
  if (place.same_record(value)) return Standing::Fits;
  auto all = [&](std::span<const Ty> xs, std::span<const Ty> ys, bool inner_exact) {
    Standing out = Standing::Fits;
    for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
      out = worse(out, stand_at(xs[i], ys[i], false, inner_exact));
      if (out == Standing::Refused) break;
    }
    return out;
  };
  switch (place.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator:
      return stand_at(place.first(), value.first(), false, exact);
    case TyTag::Result:
    case TyTag::HashMap:
      return worse(stand_at(place.first(), value.first(), false, exact),
                   stand_at(place.second(), value.second(), false, exact));
    case TyTag::Tuple:
      if (place.list().size() != value.list().size()) return Standing::Refused;
      return all(place.list(), value.list(), exact);
    case TyTag::Fn:
      if (place.list().size() != value.list().size()) return Standing::Refused;
      return worse(all(place.list(), value.list(), true), stand_at(place.first(), value.first(), false, true));
    case TyTag::Named:
      // Arguments not known on one side (a bare `P`) accept any.
      if (place.def() != value.def() || place.ident() != value.ident()) return Standing::Refused;
      return all(place.args(), value.args(), exact);
    default:
      return place == value ? Standing::Fits : Standing::Refused;
  }
}
}  // namespace

Standing stands_as_written(const Ty& place, const Ty& value) { return stand_at(place, value, true, false); }

namespace {
// Rebuilds `like` (Vec, Option or Iterator) around a new inner type; an
// iterator keeps its draft.
Ty with_first(const Ty& like, Ty inner) {
  if (like.is(TyTag::Vec)) return Ty::vec(std::move(inner));
  if (like.is(TyTag::Option)) return Ty::option(std::move(inner));
  return Ty::iterator(std::move(inner), like.draft());
}

// Rebuilds `like` (Result or HashMap) around new inner types.
Ty with_pair(const Ty& like, Ty first, Ty second) {
  if (like.is(TyTag::Result)) return Ty::result(std::move(first), std::move(second));
  return Ty::hash_map(std::move(first), std::move(second));
}

// Joins part by part; absent as soon as one pair has no join.
std::optional<std::vector<Ty>> join_all(std::span<const Ty> xs, std::span<const Ty> ys, const TypeTraits& traits,
                                        bool numbers_agree) {
  if (xs.size() != ys.size()) return std::nullopt;
  std::vector<Ty> out;
  out.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (numbers_agree && numbers_differ(xs[i], ys[i])) return std::nullopt;
    auto part = join(xs[i], ys[i], traits);
    if (!part) return std::nullopt;
    out.push_back(std::move(*part));
  }
  return out;
}

bool implements(const TypeTraits& traits, const Ty& type, const Ty& object) {
  if (!type.is(TyTag::Named)) return false;
  auto listed = traits.find(type.def());
  return listed != traits.end() && listed->second.contains(hir::TraitTarget::of_def(object.def()));
}
}  // namespace

std::optional<Ty> join(const Ty& a, const Ty& b, const TypeTraits& traits) {
  if (a.is(TyTag::Never)) return b;
  if (b.is(TyTag::Never)) return a;
  if (a.is(TyTag::Unknown)) return b;
  if (b.is(TyTag::Unknown)) return a;
  if (a.is_numeric() && b.is_numeric()) return a.tag() == b.tag() ? a : Ty::f64();
  if (a.is(TyTag::Dyn) || b.is(TyTag::Dyn)) {
    if (a.is(TyTag::Dyn) && b.is(TyTag::Dyn)) {
      if (a == b) return a;
      return std::nullopt;
    }
    const Ty& object = a.is(TyTag::Dyn) ? a : b;
    const Ty& other = a.is(TyTag::Dyn) ? b : a;
    if (implements(traits, other, object)) return object;
    return std::nullopt;
  }
  // A type parameter is one type the body does not know: only its own
  // values are of it.
  if (a.is(TyTag::Param) || b.is(TyTag::Param)) {
    if (a == b) return a;
    return std::nullopt;
  }
  if (a.tag() != b.tag()) return std::nullopt;
  if (a.same_record(b)) return a;
  switch (a.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator: {
      auto inner = join(a.first(), b.first(), traits);
      if (!inner) return std::nullopt;
      return with_first(a, std::move(*inner));
    }
    case TyTag::Result:
    case TyTag::HashMap: {
      auto first = join(a.first(), b.first(), traits);
      auto second = join(a.second(), b.second(), traits);
      if (!first || !second) return std::nullopt;
      return with_pair(a, std::move(*first), std::move(*second));
    }
    case TyTag::Tuple: {
      auto elements = join_all(a.list(), b.list(), traits, false);
      if (!elements) return std::nullopt;
      return Ty::tuple(std::move(*elements));
    }
    case TyTag::Fn: {
      // No value is converted on its way into or out of a function, so
      // the number kinds of two function types must agree.
      auto params = join_all(a.list(), b.list(), traits, true);
      if (!params || numbers_differ(a.first(), b.first())) return std::nullopt;
      auto ret = join(a.first(), b.first(), traits);
      if (!ret) return std::nullopt;
      return Ty::fn(std::move(*params), std::move(*ret));
    }
    case TyTag::Named: {
      if (a.def() != b.def() || a.ident() != b.ident()) return std::nullopt;
      // A bare `P` knows none of its arguments: the other side's are kept.
      if (a.args().empty()) return b;
      if (b.args().empty()) return a;
      const std::size_t n = std::min(a.args().size(), b.args().size());
      auto args = join_all(a.args().first(n), b.args().first(n), traits, false);
      if (!args) return std::nullopt;
      return Ty::named(a.def(), a.ident(), std::move(*args));
    }
    default:
      if (a == b) return a;
      return std::nullopt;
  }
}

namespace {
bool holds_param(const Ty& ty) {
  if (ty.is(TyTag::Param)) return true;
  if (ty.depth() == 1) return false;
  if (holds_param(ty.first()) || holds_param(ty.second())) return true;
  for (const Ty& part : ty.list()) {
    if (holds_param(part)) return true;
  }
  for (const Ty& part : ty.args()) {
    if (holds_param(part)) return true;
  }
  return false;
}

bool unify_all(std::span<const Ty> declared, std::span<const Ty> actual, GenericBindings& bindings,
               const TypeTraits* traits) {
  bool ok = true;
  for (std::size_t i = 0; i < declared.size(); ++i) {
    // Every pair is visited even after a failure, so later pairs still bind.
    if (!unify_generic(declared[i], actual[i], bindings, traits)) ok = false;
  }
  return ok;
}
}  // namespace

bool unify_generic(const Ty& declared, const Ty& actual, GenericBindings& bindings, const TypeTraits* traits) {
  switch (declared.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator:
      if (actual.tag() != declared.tag()) return true;
      return unify_generic(declared.first(), actual.first(), bindings, traits);
    case TyTag::Result:
    case TyTag::HashMap: {
      if (actual.tag() != declared.tag()) return true;
      bool first = unify_generic(declared.first(), actual.first(), bindings, traits);
      bool second = unify_generic(declared.second(), actual.second(), bindings, traits);
      return first && second;
    }
    case TyTag::Tuple:
      if (!actual.is(TyTag::Tuple) || actual.list().size() != declared.list().size() || declared.list().empty()) {
        return true;
      }
      return unify_all(declared.list(), actual.list(), bindings, traits);
    case TyTag::Fn:
      if (!actual.is(TyTag::Fn) || actual.list().size() != declared.list().size()) return true;
      if (!unify_all(declared.list(), actual.list(), bindings, traits)) return false;
      return unify_generic(declared.first(), actual.first(), bindings, traits);
    case TyTag::Named: {
      if (!actual.is(TyTag::Named) || actual.def() != declared.def()) return true;
      const std::size_t n = std::min(declared.args().size(), actual.args().size());
      return unify_all(declared.args().first(n), actual.args().first(n), bindings, traits);
    }
    case TyTag::Param: {
      // A trait object and a type parameter are definite enough to bind:
      // their methods and bounds are known, so the result can be used.
      // Only a type nobody knows leaves the parameter unbound.
      if (actual.is(TyTag::Unknown)) return true;
      auto it = bindings.find(declared.param_id());
      if (it == bindings.end()) {
        bindings.emplace(declared.param_id(), actual);
        return true;
      }
      static const TypeTraits kNone;
      auto joined = join(it->second, actual, traits != nullptr ? *traits : kNone);
      if (joined) {
        it->second = std::move(*joined);
        return true;
      }
      // Where a type parameter is met here it is the callee's, not yet
      // fixed, or the caller's, which the caller's own checks hold rigid:
      // the binding is kept as it is.
      return (holds_param(it->second) || holds_param(actual)) && compatible(it->second, actual);
    }
    default:
      return true;
  }
}

namespace {
// Substitutes each element; absent when none changed.
std::optional<std::vector<Ty>> subst_list(std::span<const Ty> types, const GenericBindings& bindings) {
  std::optional<std::vector<Ty>> out;
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto changed = subst_ty_changed(types[i], bindings);
    if (!changed) {
      if (out) out->push_back(types[i]);
      continue;
    }
    if (!out) out.emplace(types.begin(), types.begin() + static_cast<std::ptrdiff_t>(i));
    out->push_back(std::move(*changed));
  }
  return out;
}
}  // namespace

std::optional<Ty> subst_ty_changed(const Ty& ty, const GenericBindings& bindings) {
  switch (ty.tag()) {
    case TyTag::Param: {
      auto it = bindings.find(ty.param_id());
      if (it == bindings.end()) return Ty::unknown();
      return it->second;
    }
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator: {
      auto inner = subst_ty_changed(ty.first(), bindings);
      if (!inner) return std::nullopt;
      return with_first(ty, std::move(*inner));
    }
    case TyTag::Result:
    case TyTag::HashMap: {
      auto first = subst_ty_changed(ty.first(), bindings);
      auto second = subst_ty_changed(ty.second(), bindings);
      if (!first && !second) return std::nullopt;
      Ty a = first ? std::move(*first) : ty.first();
      Ty b = second ? std::move(*second) : ty.second();
      return with_pair(ty, std::move(a), std::move(b));
    }
    case TyTag::Tuple: {
      auto elements = subst_list(ty.list(), bindings);
      if (!elements) return std::nullopt;
      return Ty::tuple(std::move(*elements));
    }
    case TyTag::Named: {
      if (ty.args().empty()) return std::nullopt;
      auto args = subst_list(ty.args(), bindings);
      if (!args) return std::nullopt;
      return Ty::named(ty.def(), ty.ident(), std::move(*args));
    }
    case TyTag::Fn: {
      auto params = subst_list(ty.list(), bindings);
      auto ret = subst_ty_changed(ty.first(), bindings);
      if (!params && !ret) return std::nullopt;
      std::vector<Ty> ps = params ? std::move(*params) : std::vector<Ty>(ty.list().begin(), ty.list().end());
      return Ty::fn(std::move(ps), ret ? std::move(*ret) : ty.first());
    }
    default:
      return std::nullopt;
  }
}

std::vector<ast::GenericParam> merge_generics(const std::vector<ast::GenericParam>& first,
                                              const std::vector<ast::GenericParam>& second) {
  std::vector<ast::GenericParam> out;
  out.reserve(first.size() + second.size());
  out.insert(out.end(), first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  return out;
}

}  // namespace kez::typeck
