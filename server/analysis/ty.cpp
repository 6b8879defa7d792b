/*
 * Builds, prints, compares and joins the values that stand for types. A Ty is a kind with either
 * an inline primitive or a shared pointer to a constant payload node, so an operation that changes
 * a type builds a new one and leaves other holders of the node alone. The accessors check the kind
 * before they read the node. The relations come in two groups: the lenient members, such as
 * is_compatible_with and join, let unknown types and type parameters pass or answer with an
 * unknown type, while join_values and may_stand_where_written ask TraitFacts about traits, hold
 * type parameters apart and can refuse. Most of them walk two types in step and rely on kinds and
 * list lengths being checked before the parts are read.
 */
#include "server/analysis/ty.hpp"

#include <algorithm>
#include <utility>

#include "common/core/stop.hpp"

namespace kez::analysis {
namespace {

// Both fields take part in the ordering, so two parameters are equal only if id and name agree.
struct ParamNode {
  GenericParamId id;
  std::string name;
};

// Vec, Option and Iterator use `first` only.
struct ContainerNode {
  // The element of a Vec, Option or Iterator, the key of a HashMap or the ok type of a Result.
  Ty first;
  // The value of a HashMap or the error type of a Result; for the other containers it holds a
  // default Ty that the comparisons never read.
  Ty second;
};

// Several switches in this code treat their `default` as "one of these five" and go on to call
// inner(). A new kind has to be given its own case there, or it runs into the stop in inner().
bool is_container(TyKind kind) {
  switch (kind) {
    case TyKind::Vec:
    case TyKind::HashMap:
    case TyKind::Option:
    case TyKind::Result:
    case TyKind::Iterator:
      return true;
    default:
      return false;
  }
}

bool has_two_inner(TyKind kind) { return kind == TyKind::HashMap || kind == TyKind::Result; }

// The kind is what tells which payload type a node was made with, so each accessor calls this
// before it reads the node as that type.
void expect_kind(bool ok) {
  if (!ok) core::internal_stop("type payload read for another kind of type");
}

// The first pair that differs decides, and a list that is a prefix of the other sorts before it.
std::strong_ordering compare_lists(const std::vector<Ty>& a, const std::vector<Ty>& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

// The origin counts before the signature, and a callable without one sorts first. Two callables
// with the same parameters and return type but different origins are therefore not equal.
std::strong_ordering compare_callables(const CallableTy& a, const CallableTy& b) {
  if (auto c = a.origin.has_value() <=> b.origin.has_value(); c != 0) return c;
  if (a.origin) {
    if (auto c = *a.origin <=> *b.origin; c != 0) return c;
  }
  if (auto c = compare_lists(a.params, b.params); c != 0) return c;
  return a.ret <=> b.ret;
}

void fmt_list(std::string& out, const std::vector<Ty>& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    list[i].fmt(out);
  }
}

}  // namespace

std::string_view primitive_name(PrimitiveTy primitive) {
  switch (primitive) {
    case PrimitiveTy::I64:
      return "i64";
    case PrimitiveTy::F64:
      return "f64";
    case PrimitiveTy::Bool:
      return "bool";
    case PrimitiveTy::String:
      return "String";
    case PrimitiveTy::Unit:
      return "()";
  }
  // Reached only for a value that is none of the enumerators above.
  return "?";
}

NamedTy NamedTy::make(DefId def, std::string name, std::vector<Ty> args) {
  return NamedTy{def, std::move(name), std::move(args)};
}

// The trait_object flag has to be copied by hand because the initializer doesn't set it. Without
// that, a `dyn` type could lose its mark whenever join or filled_from rebuilds its arguments.
NamedTy NamedTy::with_args(std::vector<Ty> other_args) const {
  NamedTy out{def, name, std::move(other_args)};
  out.trait_object = trait_object;
  return out;
}

// The origin starts out empty. filled_from, join_callables and join_values set it afterwards when
// it is to be kept.
CallableTy CallableTy::make(std::vector<Ty> params, Ty ret) {
  return CallableTy{std::nullopt, std::move(params), std::move(ret)};
}

// A primitive has no node. Equality and ordering count on this: two primitives share the null
// pointer and are told apart by primitive_ alone.
Ty Ty::primitive(PrimitiveTy primitive) {
  Ty ty(TyKind::Primitive, nullptr);
  ty.primitive_ = primitive;
  return ty;
}

Ty Ty::named(NamedTy named) { return Ty(TyKind::Named, std::make_shared<const NamedTy>(std::move(named))); }

Ty Ty::param(GenericParamId id, std::string name) {
  return Ty(TyKind::Param, std::make_shared<const ParamNode>(ParamNode{id, std::move(name)}));
}

// A tuple of no elements prints as `()`, as the unit primitive does, but the two have different
// kinds and are not equal.
Ty Ty::tuple(std::vector<Ty> elements) {
  return Ty(TyKind::Tuple, std::make_shared<const std::vector<Ty>>(std::move(elements)));
}

Ty Ty::function(CallableTy callable) {
  return Ty(TyKind::Function, std::make_shared<const CallableTy>(std::move(callable)));
}

// Has the same payload as a function and prints the same way; only the kind differs. That is
// enough to make the two unequal, though they may still be compatible.
Ty Ty::closure(CallableTy callable) {
  return Ty(TyKind::Closure, std::make_shared<const CallableTy>(std::move(callable)));
}

Ty Ty::vec(Ty element) { return container(TyKind::Vec, std::move(element), Ty()); }
Ty Ty::hash_map(Ty key, Ty value) { return container(TyKind::HashMap, std::move(key), std::move(value)); }
Ty Ty::option(Ty inner) { return container(TyKind::Option, std::move(inner), Ty()); }
Ty Ty::result(Ty ok, Ty err) { return container(TyKind::Result, std::move(ok), std::move(err)); }
Ty Ty::iterator(Ty item) { return container(TyKind::Iterator, std::move(item), Ty()); }
Ty Ty::never() { return Ty(TyKind::Never, nullptr); }

// The kind is taken as given, so callers must pass one of the container kinds. Both slots are
// filled in any case, which lets all five share one node type.
Ty Ty::container(TyKind kind, Ty first, Ty second) {
  return Ty(kind, std::make_shared<const ContainerNode>(ContainerNode{std::move(first), std::move(second)}));
}

PrimitiveTy Ty::primitive_kind() const {
  expect_kind(kind_ == TyKind::Primitive);
  return primitive_;
}

const NamedTy& Ty::named() const {
  expect_kind(kind_ == TyKind::Named);
  return node<NamedTy>();
}

GenericParamId Ty::param_id() const {
  expect_kind(kind_ == TyKind::Param);
  return node<ParamNode>().id;
}

const std::string& Ty::param_name() const {
  expect_kind(kind_ == TyKind::Param);
  return node<ParamNode>().name;
}

const std::vector<Ty>& Ty::elements() const {
  expect_kind(kind_ == TyKind::Tuple);
  return node<std::vector<Ty>>();
}

const CallableTy& Ty::callable() const {
  expect_kind(is_callable());
  return node<CallableTy>();
}

const Ty& Ty::inner() const {
  expect_kind(is_container(kind_));
  return node<ContainerNode>().first;
}

// Stops for Vec, Option and Iterator, so code that handles containers in general asks
// has_two_inner first.
const Ty& Ty::second() const {
  expect_kind(has_two_inner(kind_));
  return node<ContainerNode>().second;
}

// Appends to `out` instead of returning text, so nested types write into one string. A map from
// String to a list of i64 comes out as `HashMap<String, Vec<i64>>`.
void Ty::fmt(std::string& out) const {
  switch (kind_) {
    case TyKind::Primitive:
      out += primitive_name(primitive_);
      return;
    case TyKind::Named: {
      const NamedTy& n = named();
      if (n.trait_object) out += "dyn ";
      out += n.name;
      if (n.args.empty()) return;
      out += '<';
      fmt_list(out, n.args);
      out += '>';
      return;
    }
    case TyKind::Param:
      out += param_name();
      return;
    case TyKind::Tuple: {
      const std::vector<Ty>& list = elements();
      out += '(';
      fmt_list(out, list);
      // The comma sets a tuple of one element, `(i64,)`, apart from a type in parentheses.
      if (list.size() == 1) out += ',';
      out += ')';
      return;
    }
    case TyKind::Function:
    case TyKind::Closure: {
      const CallableTy& c = callable();
      out += "fn(";
      fmt_list(out, c.params);
      out += ") -> ";
      c.ret.fmt(out);
      return;
    }
    case TyKind::Vec:
    case TyKind::HashMap:
    case TyKind::Option:
    case TyKind::Result:
    case TyKind::Iterator: {
      static constexpr std::string_view names[] = {"Vec<", "HashMap<", "Option<", "Result<", "Iterator<"};
      // The index is the distance from TyKind::Vec, so the five container kinds must follow each
      // other in the enum in the order of `names`. For Option, two places after Vec, it picks
      // `Option<`.
      out += names[static_cast<std::size_t>(kind_) - static_cast<std::size_t>(TyKind::Vec)];
      inner().fmt(out);
      if (has_two_inner(kind_)) {
        out += ", ";
        second().fmt(out);
      }
      out += '>';
      return;
    }
    case TyKind::Unknown:
      out += '?';
      return;
    case TyKind::Never:
      out += '!';
      return;
  }
}

std::string Ty::to_string() const {
  std::string out;
  fmt(out);
  return out;
}

std::ostream& operator<<(std::ostream& out, const Ty& ty) { return out << ty.to_string(); }

// True when no type parameter and no unknown type occurs at any depth: `Vec<i64>` is concrete,
// `Vec<?>` is not. Never counts as concrete, and a named type without arguments does too, as
// all_of holds for an empty list.
bool Ty::is_concrete() const {
  switch (kind_) {
    case TyKind::Param:
    case TyKind::Unknown:
      return false;
    case TyKind::Primitive:
    case TyKind::Never:
      return true;
    case TyKind::Named:
      return std::ranges::all_of(named().args, &Ty::is_concrete);
    case TyKind::Tuple:
      return std::ranges::all_of(elements(), &Ty::is_concrete);
    case TyKind::Function:
    case TyKind::Closure:
      return std::ranges::all_of(callable().params, &Ty::is_concrete) && callable().ret.is_concrete();
    default:
      return inner().is_concrete() && (!has_two_inner(kind_) || second().is_concrete());
  }
}

// A lenient test that answers false only for a clear conflict. A parameter, unknown or never type
// on either side matches anything, and the number kinds match each other even inside containers,
// so `Vec<i64>` goes with `Vec<f64>`.
bool Ty::is_compatible_with(const Ty& other) const {
  auto lenient = [](TyKind k) { return k == TyKind::Param || k == TyKind::Unknown || k == TyKind::Never; };
  if (lenient(kind_) || lenient(other.kind_)) return true;
  switch (kind_) {
    case TyKind::Primitive:
      if (!other.is(TyKind::Primitive)) return false;
      return primitive_ == other.primitive_ || (is_numeric(primitive_) && is_numeric(other.primitive_));
    case TyKind::Named:
      return other.is(TyKind::Named) && named().def == other.named().def &&
             compatible_slices(named().args, other.named().args);
    case TyKind::Tuple:
      return other.is(TyKind::Tuple) && compatible_slices(elements(), other.elements());
    case TyKind::Function:
    case TyKind::Closure: {
      // A function runs its own body on what it is given, and nothing
      // converts a number on its way in or out: kezc holds the number
      // kinds apart inside a function type.
      if (!other.is_callable()) return false;
      const CallableTy& a = callable();
      const CallableTy& b = other.callable();
      // This settles that the parameter counts agree, which the loop below needs to index both
      // lists. It would still let `fn(i64) -> bool` pass for `fn(f64) -> bool`; the loop then
      // finds the differing numbers and refuses.
      if (!compatible_slices(a.params, b.params) || !a.ret.is_compatible_with(b.ret)) return false;
      for (std::size_t i = 0; i < a.params.size(); ++i) {
        if (a.params[i].numbers_differ(b.params[i])) return false;
      }
      return !a.ret.numbers_differ(b.ret);
    }
    default:
      if (other.kind_ != kind_) return false;
      return inner().is_compatible_with(other.inner()) &&
             (!has_two_inner(kind_) || second().is_compatible_with(other.second()));
  }
}

// True if i64 meets f64 at some matching position. False doesn't mean that the types agree: `i64`
// against `String`, or tuples of different lengths, give false as well, so callers pair this with
// a test of the shape.
bool Ty::numbers_differ(const Ty& other) const {
  auto any_pair = [](const std::vector<Ty>& xs, const std::vector<Ty>& ys) {
    if (xs.size() != ys.size()) return false;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      if (xs[i].numbers_differ(ys[i])) return true;
    }
    return false;
  };
  // Comes before the comparison of kinds because a function and a closure differ in kind and must
  // still be looked into.
  if (is_callable() && other.is_callable()) {
    return any_pair(callable().params, other.callable().params) || callable().ret.numbers_differ(other.callable().ret);
  }
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case TyKind::Primitive:
      return is_numeric(primitive_) && is_numeric(other.primitive_) && primitive_ != other.primitive_;
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator:
      return inner().numbers_differ(other.inner());
    case TyKind::HashMap:
    case TyKind::Result:
      return inner().numbers_differ(other.inner()) || second().numbers_differ(other.second());
    case TyKind::Tuple:
      return any_pair(elements(), other.elements());
    case TyKind::Named: {
      if (named().def != other.named().def) return false;
      const auto& xs = named().args;
      const auto& ys = other.named().args;
      // Only the arguments both sides have are compared, unlike a tuple, where different lengths
      // end the search.
      for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
        if (xs[i].numbers_differ(ys[i])) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Has a direction: this type is the place and `value` goes into it. `Vec<i64>` receiving
// `Vec<f64>` gives true, the reverse gives false. Functions, closures and iterators are not looked
// into.
bool Ty::narrows_to_integer(const Ty& value) const {
  auto any_pair = [](const std::vector<Ty>& places, const std::vector<Ty>& values) {
    for (std::size_t i = 0; i < places.size() && i < values.size(); ++i) {
      if (places[i].narrows_to_integer(values[i])) return true;
    }
    return false;
  };
  if (kind_ != value.kind_) return false;
  switch (kind_) {
    case TyKind::Primitive:
      return primitive_ == PrimitiveTy::I64 && value.primitive_ == PrimitiveTy::F64;
    case TyKind::Vec:
    case TyKind::Option:
      return inner().narrows_to_integer(value.inner());
    case TyKind::HashMap:
    case TyKind::Result:
      return inner().narrows_to_integer(value.inner()) || second().narrows_to_integer(value.second());
    case TyKind::Tuple:
      // any_pair stops at the shorter list, so the lengths of tuples are compared here first.
      return elements().size() == value.elements().size() && any_pair(elements(), value.elements());
    case TyKind::Named:
      return named().def == value.named().def && any_pair(named().args, value.named().args);
    default:
      return false;
  }
}

bool compatible_slices(const std::vector<Ty>& a, const std::vector<Ty>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a[i].is_compatible_with(b[i])) return false;
  }
  return true;
}

// Finds a common type and puts unknown where there is none, as deep as possible: `Vec<i64>` with
// `Vec<String>` becomes `Vec<?>`, not unknown as a whole. Unknown is tested before never, so the
// two together give unknown.
Ty Ty::join(const Ty& other) const {
  if (*this == other) return *this;
  if (is(TyKind::Unknown) || other.is(TyKind::Unknown)) return Ty::unknown();
  if (is(TyKind::Never)) return other;
  if (other.is(TyKind::Never)) return *this;
  if (is(TyKind::Primitive) && other.is(TyKind::Primitive)) {
    // Equal primitives were joined above, so a numeric pair is i64 and f64.
    return is_numeric(primitive_) && is_numeric(other.primitive_) ? Ty::f64() : Ty::unknown();
  }
  if (is(TyKind::Named) && other.is(TyKind::Named) && named().def == other.named().def) {
    // Absent only when the argument counts differ; arguments that conflict turn into unknown
    // inside the list.
    auto args = join_slices(named().args, other.named().args);
    if (!args) return Ty::unknown();
    return Ty::named(named().with_args(std::move(*args)));
  }
  if (is(TyKind::Tuple) && other.is(TyKind::Tuple)) {
    auto joined = join_slices(elements(), other.elements());
    return joined ? Ty::tuple(std::move(*joined)) : Ty::unknown();
  }
  if (is_callable() && other.is_callable()) {
    auto joined = join_callables(callable(), other.callable());
    if (!joined) return Ty::unknown();
    // The result is a closure only if both sides are; a closure joined with a function becomes a
    // function.
    const bool both_closures = is(TyKind::Closure) && other.is(TyKind::Closure);
    return both_closures ? Ty::closure(std::move(*joined)) : Ty::function(std::move(*joined));
  }
  if (is_container(kind_) && kind_ == other.kind_) {
    Ty first = inner().join(other.inner());
    Ty second_joined = has_two_inner(kind_) ? second().join(other.second()) : Ty();
    return container(kind_, std::move(first), std::move(second_joined));
  }
  return Ty::unknown();
}

// Called on the type of the earlier branch, which is also the result unless it is never or the two
// are different number kinds. An `i64` branch followed by an `f64` one gives `f64`. The widening
// applies to plain numbers only; for other compatible pairs the earlier type stands.
Ty Ty::branch_join(const Ty& later) const {
  if (!is_compatible_with(later)) return Ty::unknown();
  if (is(TyKind::Never)) return later;
  if (is(TyKind::Primitive) && later.is(TyKind::Primitive) && is_numeric(primitive_) &&
      is_numeric(later.primitive_)) {
    return primitive_ == later.primitive_ ? *this : Ty::f64();
  }
  return *this;
}

namespace {

// `known` must be at least as long as `holes`, since it is indexed without a check. The callers
// compare the lengths first.
std::vector<Ty> filled_slice(const std::vector<Ty>& holes, const std::vector<Ty>& known) {
  std::vector<Ty> out;
  out.reserve(holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) out.push_back(holes[i].filled_from(known[i]));
  return out;
}

}  // namespace

// Replaces unknown types and type parameters by what `known` has at the same position and keeps
// the rest: `HashMap<?, String>` filled from `HashMap<i64, bool>` gives `HashMap<i64, String>`.
// Where the shapes differ, this type is returned unchanged.
Ty Ty::filled_from(const Ty& known) const {
  if (is(TyKind::Unknown) || is(TyKind::Param)) {
    // An unknown or never type tells nothing about the hole, so the hole stays as it is and a
    // parameter keeps its identity.
    return known.is(TyKind::Unknown) || known.is(TyKind::Never) ? *this : known;
  }
  if (is(TyKind::Named)) {
    if (!known.is(TyKind::Named) || named().def != known.named().def ||
        named().args.size() != known.named().args.size()) {
      return *this;
    }
    return Ty::named(named().with_args(filled_slice(named().args, known.named().args)));
  }
  if (is(TyKind::Tuple)) {
    if (!known.is(TyKind::Tuple) || elements().size() != known.elements().size()) return *this;
    return Ty::tuple(filled_slice(elements(), known.elements()));
  }
  if (is_callable()) {
    if (!known.is_callable() || callable().params.size() != known.callable().params.size()) return *this;
    CallableTy filled = CallableTy::make(filled_slice(callable().params, known.callable().params),
                                         callable().ret.filled_from(known.callable().ret));
    // make leaves the origin empty, so it is carried over here; the filled callable is still the
    // same one.
    filled.origin = callable().origin;
    return is(TyKind::Closure) ? Ty::closure(std::move(filled)) : Ty::function(std::move(filled));
  }
  if (is_container(kind_)) {
    if (kind_ != known.kind_) return *this;
    Ty second_filled = has_two_inner(kind_) ? second().filled_from(known.second()) : Ty();
    return container(kind_, inner().filled_from(known.inner()), std::move(second_filled));
  }
  return *this;
}

// Absent only when the lengths differ. A pair without a common type doesn't end the join but
// leaves an unknown element.
std::optional<std::vector<Ty>> join_slices(const std::vector<Ty>& a, const std::vector<Ty>& b) {
  if (a.size() != b.size()) return std::nullopt;
  std::vector<Ty> out;
  out.reserve(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out.push_back(a[i].join(b[i]));
  return out;
}

std::optional<CallableTy> join_callables(const CallableTy& a, const CallableTy& b) {
  auto params = join_slices(a.params, b.params);
  if (!params) return std::nullopt;
  CallableTy out = CallableTy::make(std::move(*params), a.ret.join(b.ret));
  // The joined callable keeps an origin only if both sides have the same one, since otherwise it
  // stands for neither of them.
  if (a.origin == b.origin) out.origin = a.origin;
  return out;
}

namespace {

// The callbacks in TraitFacts may be unset. Without is_trait_object no type counts as a trait.
bool is_trait(const Ty& ty, const TraitFacts& traits) {
  return ty.is(TyKind::Named) && traits.is_trait_object && traits.is_trait_object(ty);
}

// A trait type is never taken as an implementer of another trait, and an unset callback means no.
bool implements(const Ty& type, const Ty& trait_object, const TraitFacts& traits) {
  return type.is(TyKind::Named) && !is_trait(type, traits) && traits.implements &&
         traits.implements(type, trait_object);
}

// Joins part by part; absent as soon as one pair has no join. Inside a
// function type nothing converts a number on its way, so there the number
// kinds must agree.
std::optional<std::vector<Ty>> join_parts(const std::vector<Ty>& xs, const std::vector<Ty>& ys,
                                          const TraitFacts& traits, bool numbers_agree) {
  if (xs.size() != ys.size()) return std::nullopt;
  std::vector<Ty> out;
  out.reserve(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) {
    // Must come before join_values, which would quietly join i64 and f64 to f64.
    if (numbers_agree && xs[i].numbers_differ(ys[i])) return std::nullopt;
    auto part = join_values(xs[i], ys[i], traits);
    if (!part) return std::nullopt;
    out.push_back(std::move(*part));
  }
  return out;
}

// Tests whether `value` may be put at `place`; the two are not interchangeable. `top` is true only
// for the outermost types, as each recursive call passes false.
bool stands_at(const Ty& value, const Ty& place, const TraitFacts& traits, bool top) {
  if (value.is(TyKind::Unknown) || value.is(TyKind::Never) || place.is(TyKind::Unknown) || place.is(TyKind::Never)) {
    return true;
  }
  // A type parameter accepts only itself. Unknown and never types have already been let through
  // above.
  if (place.is(TyKind::Param) || value.is(TyKind::Param)) return value == place;
  // Has to come before the comparison by definition below: a struct and the trait it implements
  // are both named types with different definitions and would be refused there. It applies at
  // every depth, so a Vec of the struct may stand at a Vec of the trait.
  if (is_trait(place, traits)) {
    return (is_trait(value, traits) && value.named().def == place.named().def) || implements(value, place, traits);
  }
  if (place.is_callable() && value.is_callable()) {
    const CallableTy& p = place.callable();
    const CallableTy& v = value.callable();
    if (p.params.size() != v.params.size()) return false;
    // Nothing converts a number on its way into or out of a function.
    for (std::size_t i = 0; i < p.params.size(); ++i) {
      if (!stands_at(v.params[i], p.params[i], traits, false)) return false;
    }
    return stands_at(v.ret, p.ret, traits, false);
  }
  if (place.kind() != value.kind()) return false;
  auto all = [&](const std::vector<Ty>& vs, const std::vector<Ty>& ps) {
    if (vs.size() != ps.size()) return false;
    for (std::size_t i = 0; i < vs.size(); ++i) {
      if (!stands_at(vs[i], ps[i], traits, false)) return false;
    }
    return true;
  };
  switch (place.kind()) {
    case TyKind::Primitive: {
      const PrimitiveTy p = place.primitive_kind();
      const PrimitiveTy v = value.primitive_kind();
      // An i64 may stand at an f64 only at the outermost level. `Vec<i64>` at `Vec<f64>` arrives
      // here with `top` false and is refused, and f64 at i64 is refused at any level.
      return p == v || (top && p == PrimitiveTy::F64 && v == PrimitiveTy::I64);
    }
    case TyKind::Named: {
      if (place.named().def != value.named().def) return false;
      // Only the arguments both sides have are compared, so a type written without arguments fits
      // any arguments of the same definition.
      const std::size_t n = std::min(place.named().args.size(), value.named().args.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (!stands_at(value.named().args[i], place.named().args[i], traits, false)) return false;
      }
      return true;
    }
    case TyKind::Tuple:
      return all(value.elements(), place.elements());
    // The kinds are equal here and the other kinds have been dealt with, so only containers are
    // left.
    default:
      return stands_at(value.inner(), place.inner(), traits, false) &&
             (!has_two_inner(place.kind()) || stands_at(value.second(), place.second(), traits, false));
  }
}

}  // namespace

// The strict counterpart of Ty::join: an empty result means that the two have no common type,
// where join would answer unknown. An unknown side gives way to the other one, so `Vec<?>` with
// `Vec<i64>` is `Vec<i64>`.
std::optional<Ty> join_values(const Ty& a, const Ty& b, const TraitFacts& traits) {
  if (a.is(TyKind::Never)) return b;
  if (b.is(TyKind::Never)) return a;
  if (a.is(TyKind::Unknown)) return b;
  if (b.is(TyKind::Unknown)) return a;
  const bool a_trait = is_trait(a, traits);
  const bool b_trait = is_trait(b, traits);
  // Traits are handled before kinds and definitions are compared, as a trait and its implementer
  // differ in definition. The result is the trait, whichever side it is on.
  if (a_trait || b_trait) {
    if (a_trait && b_trait) {
      if (a.named().def == b.named().def) return a;
      return std::nullopt;
    }
    const Ty& object = a_trait ? a : b;
    const Ty& other = a_trait ? b : a;
    if (implements(other, object, traits)) return object;
    return std::nullopt;
  }
  // A type parameter is one type the body does not know: only its own
  // values are of it.
  if (a.is(TyKind::Param) || b.is(TyKind::Param)) {
    if (a == b) return a;
    return std::nullopt;
  }
  if (a.is_callable() && b.is_callable()) {
    auto params = join_parts(a.callable().params, b.callable().params, traits, true);
    // The return types get the same number check that join_parts makes for the parameters, and
    // again before the join: `fn() -> i64` and `fn() -> f64` have no common type.
    if (!params || a.callable().ret.numbers_differ(b.callable().ret)) return std::nullopt;
    auto ret = join_values(a.callable().ret, b.callable().ret, traits);
    if (!ret) return std::nullopt;
    CallableTy joined = CallableTy::make(std::move(*params), std::move(*ret));
    if (a.callable().origin == b.callable().origin) joined.origin = a.callable().origin;
    const bool both_closures = a.is(TyKind::Closure) && b.is(TyKind::Closure);
    return both_closures ? Ty::closure(std::move(joined)) : Ty::function(std::move(joined));
  }
  if (a.kind() != b.kind()) return std::nullopt;
  switch (a.kind()) {
    case TyKind::Primitive: {
      const PrimitiveTy x = a.primitive_kind();
      const PrimitiveTy y = b.primitive_kind();
      if (x == y) return a;
      // Containers come back here for their elements, so `Vec<i64>` and `Vec<f64>` join to
      // `Vec<f64>`; only function types refuse the mix.
      if (is_numeric(x) && is_numeric(y)) return Ty::f64();
      return std::nullopt;
    }
    case TyKind::Named: {
      if (a.named().def != b.named().def) return std::nullopt;
      // A type written without its arguments knows none of them.
      if (a.named().args.empty()) return b;
      if (b.named().args.empty()) return a;
      // With different argument counts only the shared leading ones are joined, and the result has
      // just those. Cutting both lists to the same length also keeps join_parts from refusing them
      // for their size.
      const std::size_t n = std::min(a.named().args.size(), b.named().args.size());
      const std::vector<Ty> xs(a.named().args.begin(), a.named().args.begin() + static_cast<std::ptrdiff_t>(n));
      const std::vector<Ty> ys(b.named().args.begin(), b.named().args.begin() + static_cast<std::ptrdiff_t>(n));
      auto args = join_parts(xs, ys, traits, false);
      if (!args) return std::nullopt;
      return Ty::named(a.named().with_args(std::move(*args)));
    }
    case TyKind::Tuple: {
      auto elements = join_parts(a.elements(), b.elements(), traits, false);
      if (!elements) return std::nullopt;
      return Ty::tuple(std::move(*elements));
    }
    case TyKind::Vec:
    case TyKind::Option:
    case TyKind::Iterator:
    case TyKind::HashMap:
    case TyKind::Result: {
      // One part without a common type leaves the whole container without one, so the second part
      // is not tried after that.
      auto first = join_values(a.inner(), b.inner(), traits);
      if (!first) return std::nullopt;
      if (!has_two_inner(a.kind())) {
        if (a.is(TyKind::Vec)) return Ty::vec(std::move(*first));
        if (a.is(TyKind::Option)) return Ty::option(std::move(*first));
        return Ty::iterator(std::move(*first));
      }
      auto second = join_values(a.second(), b.second(), traits);
      if (!second) return std::nullopt;
      if (a.is(TyKind::Result)) return Ty::result(std::move(*first), std::move(*second));
      return Ty::hash_map(std::move(*first), std::move(*second));
    }
    default:
      return std::nullopt;
  }
}

// The entry to stands_at, and the one place where `top` is true: here a plain i64 may still become
// an f64.
bool may_stand_where_written(const Ty& value, const Ty& place, const TraitFacts& traits) {
  return stands_at(value, place, traits, true);
}

bool operator==(const Ty& a, const Ty& b) {
  if (a.kind_ != b.kind_) return false;
  // Same node means same payload, so the deep comparison is skipped. Types without a node also get
  // here, both pointers being null, and for them primitive_ decides.
  if (a.node_ == b.node_) return a.primitive_ == b.primitive_;
  return (a <=> b) == 0;
}

// Orders by kind first, so the payloads are read only when both sides have the same kind and the
// accessors cannot stop. The order of the kinds is that of the enum.
std::strong_ordering operator<=>(const Ty& a, const Ty& b) {
  if (auto c = a.kind_ <=> b.kind_; c != 0) return c;
  if (a.node_ == b.node_) return a.primitive_ <=> b.primitive_;
  switch (a.kind_) {
    case TyKind::Primitive:
    case TyKind::Unknown:
    case TyKind::Never:
      return a.primitive_ <=> b.primitive_;
    case TyKind::Named: {
      const NamedTy& x = a.named();
      const NamedTy& y = b.named();
      // The definition decides before the name and the arguments, so types are grouped by
      // definition and not sorted by their text.
      if (auto c = x.def <=> y.def; c != 0) return c;
      if (auto c = x.name <=> y.name; c != 0) return c;
      return compare_lists(x.args, y.args);
    }
    case TyKind::Param: {
      if (auto c = a.param_id() <=> b.param_id(); c != 0) return c;
      return a.param_name() <=> b.param_name();
    }
    case TyKind::Tuple:
      return compare_lists(a.elements(), b.elements());
    case TyKind::Function:
    case TyKind::Closure:
      return compare_callables(a.callable(), b.callable());
    default: {
      if (auto c = a.inner() <=> b.inner(); c != 0) return c;
      // The second slot is compared only where it has a meaning, and second() would stop for the
      // other containers.
      return has_two_inner(a.kind_) ? a.second() <=> b.second() : std::strong_ordering::equal;
    }
  }
}

}  // namespace kez::analysis
