#include "compiler/typeck/relations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/typeck/iter.hpp"

namespace kez::typeck {
namespace {

Ty named(std::uint32_t def, std::string name, std::vector<Ty> args = {}) {
  return Ty::named(hir::DefId{def}, std::move(name), std::move(args));
}
Ty dyn(std::uint32_t def, std::string name) { return Ty::dyn(hir::DefId{def}, std::move(name)); }
const ast::GenericParamId kT{0, 1};
const ast::GenericParamId kU{0, 2};
Ty T() { return Ty::param(kT, "T"); }
Ty U() { return Ty::param(kU, "U"); }

std::shared_ptr<const IterDraft> draft(std::size_t start) {
  return IterDraft::from_source(IterSource{"i64", ast::SourceRange::at(start, 1, 1, 0), IterSourceKind::Range});
}

TEST(Compatible, Table) {
  struct Case {
    Ty a;
    Ty b;
    bool compatible;
  };
  const std::vector<Case> cases = {
      // Never, open types and numbers.
      {Ty::never(), Ty::string(), true},
      {named(1, "P"), Ty::never(), true},
      {Ty::unknown(), Ty::boolean(), true},
      {T(), Ty::vec(Ty::i64()), true},
      {dyn(2, "Shape"), named(1, "P"), true},
      {Ty::i64(), Ty::f64(), true},
      {Ty::f64(), Ty::i64(), true},
      // Definite mismatches.
      {Ty::boolean(), Ty::i64(), false},
      {Ty::string(), Ty::unit(), false},
      {Ty::unit(), Ty::tuple({}), false},
      {Ty::vec(Ty::i64()), Ty::option(Ty::i64()), false},
      {named(1, "P"), named(2, "Q"), false},
      {named(1, "P"), named(1, "P"), true},
      {named(1, "P"), named(1, "Other"), false},
      // A generic type's arguments by position; a type whose arguments
      // are not known accepts any.
      {named(1, "P", {Ty::i64()}), named(1, "P", {Ty::string()}), false},
      {named(1, "P", {Ty::i64()}), named(1, "P", {Ty::f64()}), true},
      {named(1, "P", {Ty::i64()}), named(1, "P"), true},
      {named(1, "P", {Ty::i64()}), named(1, "P", {T()}), true},
      {named(1, "P", {Ty::i64(), Ty::string()}), named(1, "P", {Ty::i64(), Ty::boolean()}), false},
      {named(1, "P", {Ty::vec(Ty::i64())}), named(1, "P", {Ty::vec(Ty::string())}), false},
      {Ty::vec(named(1, "P", {Ty::i64()})), Ty::vec(named(1, "P", {Ty::string()})), false},
      {named(1, "P", {Ty::i64()}), named(2, "Q", {Ty::i64()}), false},
      // The rules apply at every depth.
      {Ty::vec(Ty::unknown()), Ty::vec(Ty::string()), true},
      {Ty::option(Ty::never()), Ty::option(Ty::boolean()), true},
      {Ty::option(Ty::i64()), Ty::option(Ty::f64()), true},
      {Ty::vec(Ty::boolean()), Ty::vec(Ty::string()), false},
      {Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::f64(), Ty::unknown()), true},
      {Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::i64(), Ty::boolean()), false},
      {Ty::hash_map(Ty::string(), Ty::i64()), Ty::hash_map(Ty::boolean(), Ty::i64()), false},
      // Tuples: lengths must agree.
      {Ty::tuple({}), Ty::tuple({}), true},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::i64(), Ty::i64()}), false},
      {Ty::tuple({Ty::i64(), Ty::string()}), Ty::tuple({Ty::f64(), T()}), true},
      {Ty::tuple({Ty::i64(), Ty::string()}), Ty::tuple({Ty::i64(), Ty::boolean()}), false},
      // Functions: arity, every parameter, the return type. No value is
      // converted on its way into or out of a function, so inside its type
      // the number kinds must agree, at every depth.
      {Ty::fn({Ty::i64()}, Ty::f64()), Ty::fn({Ty::f64()}, Ty::i64()), false},
      {Ty::fn({Ty::i64()}, Ty::i64()), Ty::fn({Ty::f64()}, Ty::f64()), false},
      {Ty::fn({}, Ty::i64()), Ty::fn({}, Ty::f64()), false},
      {Ty::fn({Ty::vec(Ty::i64())}, Ty::unit()), Ty::fn({Ty::vec(Ty::f64())}, Ty::unit()), false},
      {Ty::vec(Ty::fn({Ty::f64()}, Ty::f64())), Ty::vec(Ty::fn({Ty::i64()}, Ty::i64())), false},
      {Ty::fn({Ty::f64()}, Ty::f64()), Ty::fn({Ty::f64()}, Ty::f64()), true},
      {Ty::fn({T()}, T()), Ty::fn({Ty::i64()}, Ty::i64()), true},
      {Ty::fn({Ty::unknown()}, Ty::f64()), Ty::fn({Ty::i64()}, Ty::f64()), true},
      {Ty::fn({Ty::i64()}, Ty::unit()), Ty::fn({Ty::i64(), Ty::i64()}, Ty::unit()), false},
      {Ty::fn({Ty::i64()}, Ty::unit()), Ty::fn({Ty::string()}, Ty::unit()), false},
      {Ty::fn({}, Ty::unit()), Ty::fn({}, Ty::boolean()), false},
      // Iterators compare items only, never their drafts.
      {Ty::iterator(Ty::i64(), draft(0)), Ty::iterator(Ty::f64(), draft(5)), true},
      {Ty::iterator(Ty::i64(), draft(0)), Ty::iterator(Ty::string(), draft(0)), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(compatible(c.a, c.b), c.compatible) << "case " << i << ": " << c.a.name() << " ~ " << c.b.name();
    EXPECT_EQ(compatible(c.b, c.a), c.compatible) << "case " << i << " reversed";
  }
}

// Either number kind against the other, at the same position of both
// shapes, at any depth; open types and other mismatches are not numbers.
TEST(NumbersDiffer, Table) {
  struct Case {
    Ty a;
    Ty b;
    bool differ;
  };
  const std::vector<Case> cases = {
      {Ty::i64(), Ty::f64(), true},
      {Ty::i64(), Ty::i64(), false},
      {Ty::i64(), T(), false},
      {Ty::i64(), Ty::unknown(), false},
      {Ty::i64(), Ty::string(), false},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::i64()), true},
      {Ty::vec(Ty::f64()), Ty::option(Ty::i64()), false},
      {Ty::result(Ty::string(), Ty::f64()), Ty::result(Ty::string(), Ty::i64()), true},
      {Ty::hash_map(Ty::i64(), Ty::string()), Ty::hash_map(Ty::f64(), Ty::string()), true},
      {Ty::tuple({Ty::string(), Ty::i64()}), Ty::tuple({Ty::string(), Ty::f64()}), true},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::f64(), Ty::f64()}), false},
      {Ty::fn({Ty::f64()}, Ty::f64()), Ty::fn({Ty::i64()}, Ty::f64()), true},
      {Ty::fn({Ty::f64()}, Ty::f64()), Ty::fn({Ty::f64()}, Ty::i64()), true},
      {Ty::fn({Ty::f64()}, Ty::f64()), Ty::fn({Ty::f64(), Ty::f64()}, Ty::i64()), true},
      {Ty::option(Ty::fn({}, Ty::vec(Ty::i64()))), Ty::option(Ty::fn({}, Ty::vec(Ty::f64()))), true},
      {named(1, "P", {Ty::i64()}), named(1, "P", {Ty::f64()}), true},
      {named(1, "P", {Ty::i64()}), named(2, "Q", {Ty::f64()}), false},
      {named(1, "P", {Ty::i64()}), named(1, "P"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(numbers_differ(c.a, c.b), c.differ) << "case " << i << ": " << c.a.name() << " / " << c.b.name();
    EXPECT_EQ(numbers_differ(c.b, c.a), c.differ) << "case " << i << " reversed";
  }
}

// Only a float reaching an integer position narrows; integers widening into
// float places, and every mismatch of another kind, are left to others.
TEST(NarrowsToInteger, Table) {
  struct Case {
    Ty place;
    Ty value;
    bool narrows;
  };
  const std::vector<Case> cases = {
      {Ty::i64(), Ty::f64(), true},
      {Ty::f64(), Ty::i64(), false},
      {Ty::i64(), Ty::i64(), false},
      {Ty::i64(), Ty::unknown(), false},
      {Ty::i64(), T(), false},
      {Ty::i64(), Ty::string(), false},
      {T(), Ty::f64(), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), true},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::i64()), false},
      {Ty::vec(Ty::vec(Ty::i64())), Ty::vec(Ty::vec(Ty::f64())), true},
      {Ty::option(Ty::i64()), Ty::option(Ty::f64()), true},
      {Ty::option(Ty::i64()), Ty::vec(Ty::f64()), false},
      {Ty::result(Ty::string(), Ty::i64()), Ty::result(Ty::string(), Ty::f64()), true},
      {Ty::hash_map(Ty::i64(), Ty::string()), Ty::hash_map(Ty::f64(), Ty::string()), true},
      {Ty::tuple({Ty::string(), Ty::i64()}), Ty::tuple({Ty::string(), Ty::f64()}), true},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::f64(), Ty::f64()}), false},
      {named(1, "P", {Ty::i64()}), named(1, "P", {Ty::f64()}), true},
      {named(1, "P", {Ty::i64()}), named(2, "Q", {Ty::f64()}), false},
      {named(1, "P", {Ty::i64()}), named(1, "P"), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(narrows_to_integer(c.place, c.value), c.narrows)
        << "case " << i << ": " << c.value.name() << " into " << c.place.name();
  }
}

TEST(WidensInside, Table) {
  // The mirror of narrowing, below the top: a lone i64 for an f64 is
  // converted where it is given, one inside a built value is not.
  struct Case {
    Ty place;
    Ty value;
    bool widens;
  };
  const std::vector<Case> cases = {
      {Ty::f64(), Ty::i64(), false},
      {Ty::i64(), Ty::f64(), false},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::i64()), true},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), false},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::f64()), false},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::unknown()), false},
      {Ty::vec(Ty::vec(Ty::f64())), Ty::vec(Ty::vec(Ty::i64())), true},
      {Ty::option(Ty::f64()), Ty::option(Ty::i64()), true},
      {Ty::option(Ty::f64()), Ty::vec(Ty::i64()), false},
      {Ty::result(Ty::f64(), Ty::string()), Ty::result(Ty::i64(), Ty::string()), true},
      {Ty::result(Ty::string(), Ty::f64()), Ty::result(Ty::string(), Ty::i64()), true},
      {Ty::hash_map(Ty::string(), Ty::f64()), Ty::hash_map(Ty::string(), Ty::i64()), true},
      {Ty::tuple({Ty::string(), Ty::f64()}), Ty::tuple({Ty::string(), Ty::i64()}), true},
      {named(1, "P", {Ty::f64()}), named(1, "P", {Ty::i64()}), true},
      {named(1, "P", {Ty::f64()}), named(2, "Q", {Ty::i64()}), false},
      {named(1, "P", {Ty::f64()}), named(1, "P"), false},
      {Ty::vec(T()), Ty::vec(Ty::i64()), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(widens_inside(c.place, c.value), c.widens)
        << "case " << i << ": " << c.value.name() << " into " << c.place.name();
  }
}

// Where a value may stand: each row a written place, a value's type, and
// the answer; constructors at the top and below it.
TEST(StandsAsWritten, TableOverConstructors) {
  const Ty f = Ty::f64();
  const Ty i = Ty::i64();
  const Ty s = Ty::string();
  const Ty shape = dyn(2, "Shape");
  using S = Standing;
  struct Case {
    Ty place;
    Ty value;
    Standing standing;
  };
  const std::vector<Case> cases = {
      // The top: an integer is made a float where it is given; a float in
      // an integer's place, or another type, is refused.
      {f, i, S::Fits},
      {i, f, S::Refused},
      {s, i, S::Refused},
      {s, Ty::never(), S::Fits},
      {Ty::unknown(), s, S::Fits},
      {s, Ty::unknown(), S::Fits},
      // Below the top an integer under an f64 stands only as a literal
      // built for the place; a float under an i64 never.
      {Ty::vec(f), Ty::vec(i), S::Converted},
      {Ty::vec(i), Ty::vec(f), S::Refused},
      {Ty::vec(Ty::vec(f)), Ty::vec(Ty::vec(i)), S::Converted},
      {Ty::vec(s), Ty::vec(Ty::unknown()), S::Fits},
      {Ty::vec(s), Ty::vec(i), S::Refused},
      {Ty::option(f), Ty::option(i), S::Converted},
      {Ty::option(i), Ty::option(s), S::Refused},
      {Ty::result(f, s), Ty::result(i, s), S::Converted},
      {Ty::result(i, s), Ty::result(i, i), S::Refused},
      {Ty::result(i, s), Ty::result(i, Ty::unknown()), S::Fits},
      {Ty::hash_map(s, f), Ty::hash_map(s, i), S::Converted},
      {Ty::hash_map(s, i), Ty::hash_map(i, i), S::Refused},
      {Ty::tuple({f, s}), Ty::tuple({i, s}), S::Converted},
      {Ty::tuple({f}), Ty::tuple({f, f}), S::Refused},
      {Ty::iterator(f, nullptr), Ty::iterator(i, nullptr), S::Converted},
      // Generic structs by their arguments; a bare one accepts any.
      {named(1, "P", {f}), named(1, "P", {i}), S::Converted},
      {named(1, "P", {i}), named(1, "P", {s}), S::Refused},
      {named(1, "P", {i}), named(1, "P"), S::Fits},
      {named(1, "P"), named(3, "Q"), S::Refused},
      // Function types: the number kinds must agree, at any depth.
      {Ty::fn({f}, f), Ty::fn({f}, f), S::Fits},
      {Ty::fn({f}, f), Ty::fn({i}, f), S::Refused},
      {Ty::fn({f}, f), Ty::fn({f}, i), S::Refused},
      {Ty::fn({Ty::vec(f)}, i), Ty::fn({Ty::vec(i)}, i), S::Refused},
      {Ty::fn({i}, i), Ty::fn({i, i}, i), S::Refused},
      // Trait objects and type parameters stand as `compatible` has them;
      // below the top a trait object meets only what could implement it.
      {shape, named(1, "P"), S::Fits},
      {Ty::vec(shape), Ty::vec(named(1, "P")), S::Fits},
      {Ty::vec(shape), Ty::vec(s), S::Refused},
      {Ty::option(s), Ty::option(shape), S::Refused},
      {T(), i, S::Fits},
      {Ty::vec(T()), Ty::vec(s), S::Fits},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    EXPECT_EQ(stands_as_written(c.place, c.value), c.standing)
        << "case " << n << ": " << c.value.name() << " where " << c.place.name() << " is written";
  }
}

// Every row is checked in both orders: the join must not depend on which
// side comes first. `std::nullopt` means the two sides are refused.
TEST(Join, TableOverConstructorsInBothOrders) {
  // Struct 1 `P` implements trait 2 `Shape`; struct 3 `Q` implements none.
  const TypeTraits traits{{hir::DefId{1}, {hir::TraitTarget::of_def(hir::DefId{2})}}};
  const Ty shape = dyn(2, "Shape");
  const Ty f = Ty::f64();
  const Ty i = Ty::i64();
  const Ty s = Ty::string();
  const Ty unknown = Ty::unknown();
  auto d0 = draft(0);
  auto d3 = draft(3);
  struct Case {
    Ty a;
    Ty b;
    std::optional<Ty> joined;
  };
  const std::vector<Case> cases = {
      // The top: numbers, never, unknown.
      {i, f, f},
      {i, i, i},
      {Ty::never(), s, s},
      {unknown, Ty::boolean(), Ty::boolean()},
      {Ty::boolean(), s, std::nullopt},
      {Ty::unit(), i, std::nullopt},
      // Lists, options, results and maps: unknown parts are filled from
      // the other side, number kinds give f64, anything else is refused.
      {Ty::vec(unknown), Ty::vec(s), Ty::vec(s)},
      {Ty::vec(Ty::never()), Ty::vec(i), Ty::vec(i)},
      {Ty::vec(i), Ty::vec(f), Ty::vec(f)},
      {Ty::vec(Ty::vec(i)), Ty::vec(Ty::vec(f)), Ty::vec(Ty::vec(f))},
      {Ty::vec(i), Ty::vec(s), std::nullopt},
      {Ty::option(unknown), Ty::option(s), Ty::option(s)},
      {Ty::option(i), Ty::option(f), Ty::option(f)},
      {Ty::option(s), Ty::option(i), std::nullopt},
      {Ty::option(i), Ty::vec(i), std::nullopt},
      {Ty::result(i, unknown), Ty::result(unknown, s), Ty::result(i, s)},
      {Ty::result(i, s), Ty::result(i, i), std::nullopt},
      {Ty::result(Ty::option(i), unknown), Ty::result(Ty::option(f), s), Ty::result(Ty::option(f), s)},
      {Ty::hash_map(unknown, unknown), Ty::hash_map(s, Ty::vec(i)), Ty::hash_map(s, Ty::vec(i))},
      {Ty::hash_map(s, i), Ty::hash_map(s, f), Ty::hash_map(s, f)},
      {Ty::hash_map(s, i), Ty::hash_map(i, i), std::nullopt},
      // Tuples by position and length.
      {Ty::tuple({i, unknown}), Ty::tuple({f, s}), Ty::tuple({f, s})},
      {Ty::tuple({i}), Ty::tuple({i, i}), std::nullopt},
      // Generic structs and enums by their arguments; a bare `P` knows none.
      {named(1, "P", {unknown}), named(1, "P", {s}), named(1, "P", {s})},
      {named(1, "P", {i}), named(1, "P", {f}), named(1, "P", {f})},
      {named(1, "P"), named(1, "P", {i}), named(1, "P", {i})},
      {named(1, "P", {i}), named(1, "P", {s}), std::nullopt},
      {named(1, "P"), named(3, "Q"), std::nullopt},
      // Function types: parts join, but the number kinds must agree.
      {Ty::fn({unknown}, i), Ty::fn({s}, i), Ty::fn({s}, i)},
      {Ty::fn({i}, i), Ty::fn({f}, i), std::nullopt},
      {Ty::fn({i}, i), Ty::fn({i}, f), std::nullopt},
      {Ty::fn({i}, i), Ty::fn({i, i}, i), std::nullopt},
      // Trait objects: a struct that implements the trait joins to it, at
      // the top and below it; one that does not, or another trait, is
      // refused; a trait object is never filled from the other side.
      {named(1, "P"), shape, shape},
      {Ty::option(named(1, "P")), Ty::option(shape), Ty::option(shape)},
      {Ty::vec(named(1, "P")), Ty::vec(shape), Ty::vec(shape)},
      {named(3, "Q"), shape, std::nullopt},
      {shape, dyn(4, "Other"), std::nullopt},
      {shape, i, std::nullopt},
      {shape, unknown, shape},
      {Ty::vec(shape), Ty::vec(unknown), Ty::vec(shape)},
      // Type parameters: only themselves; unknown takes them.
      {T(), T(), T()},
      {T(), i, std::nullopt},
      {T(), named(1, "P"), std::nullopt},
      {T(), U(), std::nullopt},
      {T(), shape, std::nullopt},
      {Ty::option(unknown), Ty::option(T()), Ty::option(T())},
      {Ty::vec(T()), Ty::vec(i), std::nullopt},
      // Iterators by their item type alone.
      {Ty::iterator(i, d0), Ty::iterator(f, d3), Ty::iterator(f, d0)},
      {Ty::iterator(i, d0), Ty::iterator(s, d3), std::nullopt},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const auto& c = cases[n];
    for (bool swapped : {false, true}) {
      const Ty& a = swapped ? c.b : c.a;
      const Ty& b = swapped ? c.a : c.b;
      const auto got = join(a, b, traits);
      // An iterator keeps its first side's chain; its item type is what
      // both orders agree on.
      if (got && c.joined && got->is(TyTag::Iterator)) {
        EXPECT_EQ(got->first(), c.joined->first()) << "case " << n << (swapped ? " swapped" : "");
        EXPECT_EQ(got->draft(), a.draft()) << "case " << n << (swapped ? " swapped" : "");
        continue;
      }
      EXPECT_EQ(got, c.joined) << "case " << n << (swapped ? " swapped" : "") << ": " << a.name() << " | "
                               << b.name() << " gave " << (got ? got->name() : "refused");
    }
  }
}

TEST(UnifyGeneric, RebindsByJoinAndFailsOnConflict) {
  GenericBindings bindings;
  // Below the top, too: a parameter met as Option<i64> and as Option<f64>.
  EXPECT_TRUE(unify_generic(T(), Ty::option(Ty::i64()), bindings));
  EXPECT_TRUE(unify_generic(T(), Ty::option(Ty::f64()), bindings));
  EXPECT_EQ(bindings.at(kT), Ty::option(Ty::f64()));
  EXPECT_FALSE(unify_generic(T(), Ty::option(Ty::string()), bindings));
  // A struct and a trait object it implements meet as the trait object,
  // in either order; without the program's impls they cannot meet.
  const TypeTraits traits{{hir::DefId{1}, {hir::TraitTarget::of_def(hir::DefId{2})}}};
  for (bool struct_first : {true, false}) {
    GenericBindings met;
    EXPECT_TRUE(unify_generic(U(), struct_first ? named(1, "P") : dyn(2, "Shape"), met, &traits));
    EXPECT_TRUE(unify_generic(U(), struct_first ? dyn(2, "Shape") : named(1, "P"), met, &traits));
    EXPECT_EQ(met.at(kU), dyn(2, "Shape"));
    GenericBindings bare;
    EXPECT_TRUE(unify_generic(U(), named(1, "P"), bare));
    EXPECT_FALSE(unify_generic(U(), dyn(2, "Shape"), bare));
  }
  bindings.clear();
  EXPECT_TRUE(unify_generic(Ty::vec(T()), Ty::vec(Ty::i64()), bindings));
  EXPECT_EQ(bindings.at(kT), Ty::i64());
  EXPECT_TRUE(unify_generic(T(), Ty::f64(), bindings));
  EXPECT_EQ(bindings.at(kT), Ty::f64());
  EXPECT_FALSE(unify_generic(T(), Ty::string(), bindings));
  EXPECT_EQ(bindings.at(kT), Ty::f64());
}

TEST(UnifyGeneric, Table) {
  struct Case {
    Ty declared;
    Ty actual;
    bool ok;
    std::vector<std::pair<ast::GenericParamId, Ty>> bound;  // after the call
  };
  const std::vector<Case> cases = {
      // Unknown never binds; a trait object, another parameter and Never do.
      {T(), Ty::unknown(), true, {}},
      {T(), dyn(2, "Shape"), true, {{kT, dyn(2, "Shape")}}},
      {T(), U(), true, {{kT, U()}}},
      {Ty::vec(T()), Ty::vec(dyn(2, "Shape")), true, {{kT, dyn(2, "Shape")}}},
      {T(), Ty::never(), true, {{kT, Ty::never()}}},
      // Shape mismatches bind nothing and are not failures here.
      {Ty::vec(T()), Ty::option(Ty::i64()), true, {}},
      {Ty::result(T(), U()), Ty::i64(), true, {}},
      {Ty::tuple({T(), U()}), Ty::tuple({Ty::i64()}), true, {}},
      {Ty::fn({T()}, U()), Ty::fn({}, Ty::i64()), true, {}},
      {Ty::i64(), Ty::string(), true, {}},
      // Every position binds.
      {Ty::result(T(), U()), Ty::result(Ty::i64(), Ty::string()), true, {{kT, Ty::i64()}, {kU, Ty::string()}}},
      {Ty::hash_map(T(), Ty::vec(U())), Ty::hash_map(Ty::string(), Ty::vec(Ty::boolean())), true,
       {{kT, Ty::string()}, {kU, Ty::boolean()}}},
      {Ty::tuple({T(), U()}), Ty::tuple({Ty::i64(), Ty::f64()}), true, {{kT, Ty::i64()}, {kU, Ty::f64()}}},
      {Ty::fn({T()}, U()), Ty::fn({Ty::string()}, Ty::boolean()), true, {{kT, Ty::string()}, {kU, Ty::boolean()}}},
      {Ty::iterator(T(), draft(0)), Ty::iterator(Ty::string(), draft(3)), true, {{kT, Ty::string()}}},
      {named(1, "P", {T(), U()}), named(1, "P", {Ty::i64(), Ty::string()}), true,
       {{kT, Ty::i64()}, {kU, Ty::string()}}},
      {named(1, "P", {T(), T()}), named(1, "P", {Ty::i64(), Ty::string()}), false, {{kT, Ty::i64()}}},
      // Another definition, or arguments not known, bind nothing.
      {named(1, "P", {T()}), named(2, "Q", {Ty::i64()}), true, {}},
      {named(1, "P", {T()}), named(1, "P"), true, {}},
      // A conflict inside a pair still visits every pair.
      {Ty::tuple({T(), T(), U()}), Ty::tuple({Ty::i64(), Ty::string(), Ty::boolean()}), false,
       {{kT, Ty::i64()}, {kU, Ty::boolean()}}},
      {Ty::result(T(), T()), Ty::result(Ty::i64(), Ty::string()), false, {{kT, Ty::i64()}}},
      // A failed parameter list leaves the return type unbound.
      {Ty::fn({T(), T()}, U()), Ty::fn({Ty::i64(), Ty::boolean()}, Ty::string()), false, {{kT, Ty::i64()}}},
      // Never first, then a definite type: the join replaces it.
      {Ty::tuple({T(), T()}), Ty::tuple({Ty::never(), Ty::string()}), true, {{kT, Ty::string()}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    GenericBindings bindings;
    EXPECT_EQ(unify_generic(c.declared, c.actual, bindings), c.ok) << "case " << i;
    GenericBindings expected(c.bound.begin(), c.bound.end());
    EXPECT_EQ(bindings, expected) << "case " << i << ": " << c.declared.name() << " against " << c.actual.name();
  }
}

TEST(SubstTyChanged, Table) {
  GenericBindings bindings{{kT, Ty::i64()}};
  struct Case {
    Ty ty;
    std::optional<Ty> result;
  };
  auto d = draft(0);
  const std::vector<Case> cases = {
      {Ty::string(), std::nullopt},
      {Ty::vec(Ty::i64()), std::nullopt},
      {named(1, "P"), std::nullopt},
      {Ty::fn({Ty::i64()}, Ty::unit()), std::nullopt},
      {Ty::tuple({}), std::nullopt},
      {T(), Ty::i64()},
      {U(), Ty::unknown()},
      {Ty::vec(T()), Ty::vec(Ty::i64())},
      {Ty::option(U()), Ty::option(Ty::unknown())},
      {Ty::result(T(), Ty::string()), Ty::result(Ty::i64(), Ty::string())},
      {Ty::hash_map(Ty::string(), T()), Ty::hash_map(Ty::string(), Ty::i64())},
      {Ty::tuple({Ty::boolean(), T(), Ty::string()}), Ty::tuple({Ty::boolean(), Ty::i64(), Ty::string()})},
      {Ty::fn({Ty::string(), T()}, Ty::unit()), Ty::fn({Ty::string(), Ty::i64()}, Ty::unit())},
      {Ty::fn({Ty::string()}, T()), Ty::fn({Ty::string()}, Ty::i64())},
      {Ty::iterator(T(), d), Ty::iterator(Ty::i64(), d)},
      {named(1, "P", {Ty::string(), T()}), named(1, "P", {Ty::string(), Ty::i64()})},
      {named(1, "P", {Ty::string()}), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(subst_ty_changed(cases[i].ty, bindings), cases[i].result) << "case " << i << ": " << cases[i].ty.name();
  }
  EXPECT_EQ(subst_ty_changed(T(), GenericBindings{}), Ty::unknown());
}

TEST(SubstTyChanged, KeepsSharedRecords) {
  GenericBindings bindings{{kT, Ty::i64()}};
  Ty untouched = Ty::vec(Ty::string());
  Ty pair = Ty::tuple({untouched, T()});
  auto out = subst_ty_changed(pair, bindings);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->list()[0].same_record(untouched));
  auto d = draft(0);
  auto iter = subst_ty_changed(Ty::iterator(T(), d), bindings);
  ASSERT_TRUE(iter);
  EXPECT_EQ(iter->draft().get(), d.get());
}

TEST(MergeGenerics, OwnerFirstDuplicatesKept) {
  std::vector<ast::GenericParam> owner = {{"T", {{"Show", {0, 1}, {}}}, {0, 10}}};
  std::vector<ast::GenericParam> own = {{"T", {}, {0, 11}}, {"U", {}, {0, 12}}};
  auto merged = merge_generics(owner, own);
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, (ast::GenericParamId{0, 10}));
  ASSERT_EQ(merged[0].bounds.size(), 1u);
  EXPECT_EQ(merged[0].bounds[0].path, "Show");
  EXPECT_EQ(merged[1].name, "T");
  EXPECT_EQ(merged[1].id, (ast::GenericParamId{0, 11}));
  EXPECT_EQ(merged[2].name, "U");
  EXPECT_TRUE(merge_generics({}, {}).empty());
}

}  // namespace
}  // namespace kez::typeck
