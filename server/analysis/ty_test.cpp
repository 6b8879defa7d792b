/*
 * Checks the printing, joining, filling, number, standing and ordering rules of `Ty` by example,
 * and then its order and join on random types. Small helpers build named types, parameters and
 * callables, and most tests walk a table whose rows hold the input types and the expected answer.
 * `shape_facts` supplies the trait knowledge that `join_values` and `may_stand_where_written` ask
 * for. The property test at the end draws a pool from `TypeGenerator`, rebuilds the pool from the
 * same seed, and compares the types pairwise. Definition numbers carry identity throughout, so
 * reusing or changing one in a row changes what the row tests.
 */
#include "server/analysis/ty.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace kez::analysis {
namespace {

// The owner is fixed at 1, so the index alone tells two parameters apart here: 0 goes with `T` and
// 1 with `U`. The name still counts in the order, as the parameter chain in the order test shows.
Ty param(std::uint32_t index, std::string name) { return Ty::param({1, index}, std::move(name)); }
// The number is the identity and the name only a spelling. Rows rely on both directions: `Box` and
// `mem::Box` under 5 are one type for joining, while `Point` under 3 and `Point` under 4 are
// unrelated.
Ty named(std::uint32_t def, std::string name, std::vector<Ty> args = {}) {
  return Ty::named(NamedTy::make(DefId(def), std::move(name), std::move(args)));
}
Ty fn(std::vector<Ty> params, Ty ret) { return Ty::function(CallableTy::make(std::move(params), std::move(ret))); }
Ty closure(std::vector<Ty> params, Ty ret) { return Ty::closure(CallableTy::make(std::move(params), std::move(ret))); }
// `make` takes no origin, so it is set on the finished callable before that is moved into the
// type. The number stays optional so that tables can hold plain integers and `nullopt` side by
// side.
Ty fn_from(std::optional<std::uint32_t> origin, std::vector<Ty> params, Ty ret) {
  CallableTy callable = CallableTy::make(std::move(params), std::move(ret));
  if (origin) callable.origin = DefId(*origin);
  return Ty::function(std::move(callable));
}

// Some different types share a text: the empty tuple and unit both print `()`, and a closure
// prints as `fn`. A tuple of one keeps a trailing comma, `(i64,)`, which tells it from a
// parenthesised type. Text is therefore no test of equality.
TEST(Ty, PrintsItsTextForm) {
  const Ty t = param(0, "T");
  const struct {
    Ty ty;
    const char* text;
  } cases[] = {
      {Ty::hash_map(Ty::string(), Ty::vec(Ty::tuple({Ty::i64(), Ty::boolean()}))), "HashMap<String, Vec<(i64, bool)>>"},
      {Ty::tuple({Ty::i64()}), "(i64,)"},
      {Ty::tuple({}), "()"},
      {Ty::tuple({Ty::i64(), t}), "(i64, T)"},
      {fn({}, Ty::unit()), "fn() -> ()"},
      {fn({Ty::i64(), t}, Ty::option(t)), "fn(i64, T) -> Option<T>"},
      {closure({Ty::f64()}, Ty::never()), "fn(f64) -> !"},
      {named(3, "Point"), "Point"},
      {named(4, "geo::Pair", {Ty::i64(), Ty::unknown()}), "geo::Pair<i64, ?>"},
      {Ty::unknown(), "?"},
      {Ty::never(), "!"},
      {Ty::iterator(t), "Iterator<T>"},
      {Ty::result(Ty::unit(), Ty::string()), "Result<(), String>"},
      {Ty::unit(), "()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ty.to_string(), c.text);
    // The stream operator has to give the same text as `to_string`, because failure messages in
    // the tests below print types through it.
    std::ostringstream out;
    out << c.ty;
    EXPECT_EQ(out.str(), c.text);
  }
}

// A trait object stays one through the operations that rebuild a type
// over other arguments, and is shown as kezc shows it.
TEST(Ty, TraitObjectsKeepTheirFormThroughRebuilding) {
  NamedTy shape = NamedTy::make(DefId(7), "Shape", {Ty::unknown()});
  // Set by hand, since `make` has no argument for it; `with_args` must then carry it along. The
  // defaulted comparison of `NamedTy` does see this field, which is why the last check compares
  // whole `Ty` values instead.
  shape.trait_object = true;
  const Ty open = Ty::named(shape);
  const Ty with_i64 = Ty::named(shape.with_args({Ty::i64()}));
  EXPECT_EQ(open.to_string(), "dyn Shape<?>");
  EXPECT_EQ(Ty::vec(with_i64).to_string(), "Vec<dyn Shape<i64>>");
  // The arguments differ, so the join has to build a new named type: i64 with f64 gives f64, and
  // `dyn` must survive the rebuild.
  EXPECT_EQ(with_i64.join(Ty::named(shape.with_args({Ty::f64()}))).to_string(), "dyn Shape<f64>");
  EXPECT_EQ(open.filled_from(with_i64).to_string(), "dyn Shape<i64>");
  // Whether a name is a trait follows from its definition: it takes no
  // part in comparing types.
  EXPECT_EQ(Ty::named(NamedTy::make(DefId(7), "Shape", {Ty::i64()})), with_i64);
}

// Join and compatibility are separate answers, so a row states both. `Vec<i64>` with `Vec<bool>`
// still joins, to `Vec<?>`, yet is incompatible; `T` with i64 is compatible yet joins to unknown.
// An unknown operand makes the join unknown, whereas `!` gives way to the other side.
TEST(Ty, JoinAndCompatibility) {
  const Ty t = param(0, "T");
  const Ty u = param(1, "U");
  const Ty point = named(3, "Point");
  const struct {
    Ty a;
    Ty b;
    Ty join;
    bool compatible;  // both directions
  } cases[] = {
      {Ty::i64(), Ty::f64(), Ty::f64(), true},
      {Ty::f64(), Ty::i64(), Ty::f64(), true},
      {Ty::i64(), Ty::boolean(), Ty::unknown(), false},
      {Ty::string(), Ty::unit(), Ty::unknown(), false},
      {Ty::never(), point, point, true},
      {point, Ty::never(), point, true},
      {Ty::unknown(), Ty::never(), Ty::unknown(), true},
      {Ty::never(), Ty::unknown(), Ty::unknown(), true},
      {Ty::unknown(), Ty::i64(), Ty::unknown(), true},
      {closure({Ty::i64()}, Ty::boolean()), fn({Ty::i64()}, Ty::boolean()), fn({Ty::i64()}, Ty::boolean()), true},
      // Inside a function type the number kinds agree, as in kezc.
      {fn({Ty::i64()}, Ty::i64()), closure({Ty::f64()}, Ty::i64()), fn({Ty::f64()}, Ty::i64()), false},
      {closure({Ty::i64()}, Ty::i64()), closure({Ty::f64()}, Ty::i64()), closure({Ty::f64()}, Ty::i64()), false},
      {fn({}, Ty::vec(Ty::i64())), fn({}, Ty::vec(Ty::f64())), fn({}, Ty::vec(Ty::f64())), false},
      {fn({t}, Ty::f64()), closure({Ty::i64()}, Ty::f64()), fn({Ty::unknown()}, Ty::f64()), true},
      {closure({Ty::i64()}, Ty::i64()), fn({Ty::i64(), Ty::i64()}, Ty::i64()), Ty::unknown(), false},
      {fn({Ty::i64()}, Ty::i64()), fn({Ty::i64()}, Ty::boolean()), fn({Ty::i64()}, Ty::unknown()), false},
      {t, Ty::i64(), Ty::unknown(), true},
      {Ty::i64(), t, Ty::unknown(), true},
      {t, u, Ty::unknown(), true},
      {t, Ty::param({1, 0}, "T"), t, true},
      {named(3, "Point"), named(4, "Point"), Ty::unknown(), false},
      {named(5, "Box", {Ty::i64()}), named(5, "mem::Box", {Ty::f64()}), named(5, "Box", {Ty::f64()}), true},
      {named(5, "Box", {Ty::i64()}), named(5, "Box", {Ty::i64(), Ty::i64()}), Ty::unknown(), false},
      {named(5, "Box", {Ty::i64()}), named(5, "Box", {Ty::boolean()}), named(5, "Box", {Ty::unknown()}), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::boolean()), Ty::vec(Ty::unknown()), false},
      {Ty::vec(Ty::i64()), Ty::option(Ty::i64()), Ty::unknown(), false},
      {Ty::vec(t), Ty::vec(Ty::string()), Ty::vec(Ty::unknown()), true},
      {Ty::tuple({Ty::i64(), Ty::boolean()}), Ty::tuple({Ty::f64(), Ty::boolean()}), Ty::tuple({Ty::f64(), Ty::boolean()}), true},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::i64(), Ty::i64()}), Ty::unknown(), false},
      {Ty::hash_map(Ty::string(), Ty::i64()), Ty::hash_map(Ty::string(), Ty::f64()), Ty::hash_map(Ty::string(), Ty::f64()), true},
      {Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::i64(), Ty::boolean()), Ty::result(Ty::i64(), Ty::unknown()), false},
      {Ty::result(Ty::boolean(), Ty::string()), Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::unknown(), Ty::string()), false},
      {Ty::iterator(Ty::never()), Ty::iterator(Ty::i64()), Ty::iterator(Ty::i64()), true},
      {Ty::unit(), Ty::tuple({}), Ty::unknown(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.to_string() + " with " + c.b.to_string());
    // Joined in one order only, because the result keeps the left operand's spelling: `Box<i64>`
    // with `mem::Box<f64>` gives `Box<f64>`, and the swapped call would give `mem::Box<f64>`,
    // which does not compare equal.
    const Ty joined = c.a.join(c.b);
    EXPECT_EQ(joined, c.join) << joined;
    EXPECT_EQ(joined.kind(), c.join.kind());
    EXPECT_EQ(c.a.is_compatible_with(c.b), c.compatible);
    EXPECT_EQ(c.b.is_compatible_with(c.a), c.compatible);
  }
}

// The program's facts for the two relations below: `Shape` (def 7) is a
// trait, which `Square` (def 3) implements and `Point` (def 4) does not.
TraitFacts shape_facts() {
  // The kind is tested first because `named()` stops the program when asked of another kind; `&&`
  // keeps it from being reached for an i64 or a tuple.
  return TraitFacts{[](const Ty& ty) { return ty.is(TyKind::Named) && ty.named().def == DefId(7); },
                    [](const Ty& type, const Ty& object) {
                      // Reads `named()` on both arguments without testing their kinds, so it may
                      // be asked only about named types. A pair such as `T` beside `Shape` has to
                      // be refused before this is called, or the test program would stop.
                      return type.named().def == DefId(3) && object.named().def == DefId(7);
                    }};
}

// Unlike `Ty::join`, a mismatch inside refuses the whole join instead of leaving a hole:
// `Vec<String>` beside `Vec<i64>` has no result, not `Vec<?>`. Unknown parts are filled from
// whichever side knows them, so `Result<i64, ?>` beside `Result<?, i64>` is `Result<i64, i64>`,
// one half from each.
TEST(Ty, ValuesJoinFromBothSidesAtEveryDepth) {
  const Ty t = param(0, "T");
  const Ty square = named(3, "Square");
  const Ty point = named(4, "Point");
  const Ty shape = named(7, "Shape");
  const Ty pair_i = named(5, "Pair", {Ty::i64()});
  const Ty pair_f = named(5, "Pair", {Ty::f64()});
  // An empty optional stands for "no common type". That is a different answer from an optional
  // holding the unknown type, so the rows must not use `Ty::unknown()` for a refusal.
  const std::optional<Ty> refused;
  const struct {
    Ty a;
    Ty b;
    std::optional<Ty> join;
  } cases[] = {
      // Numbers at the top and below it.
      {Ty::i64(), Ty::f64(), Ty::f64()},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::i64()), Ty::vec(Ty::f64())},
      {Ty::option(Ty::i64()), Ty::option(Ty::f64()), Ty::option(Ty::f64())},
      {Ty::vec(Ty::vec(Ty::i64())), Ty::vec(Ty::vec(Ty::f64())), Ty::vec(Ty::vec(Ty::f64()))},
      {Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::f64(), Ty::string()), Ty::result(Ty::f64(), Ty::string())},
      {Ty::hash_map(Ty::string(), Ty::i64()), Ty::hash_map(Ty::string(), Ty::f64()),
       Ty::hash_map(Ty::string(), Ty::f64())},
      {Ty::tuple({Ty::i64(), Ty::string()}), Ty::tuple({Ty::f64(), Ty::string()}),
       Ty::tuple({Ty::f64(), Ty::string()})},
      {pair_i, pair_f, pair_f},
      // Unknown parts are filled from the other side, never from `!`.
      {Ty::option(Ty::unknown()), Ty::option(Ty::string()), Ty::option(Ty::string())},
      {Ty::vec(Ty::unknown()), Ty::vec(point), Ty::vec(point)},
      {Ty::result(Ty::i64(), Ty::unknown()), Ty::result(Ty::unknown(), Ty::i64()), Ty::result(Ty::i64(), Ty::i64())},
      {Ty::hash_map(Ty::unknown(), Ty::unknown()), Ty::hash_map(Ty::string(), Ty::i64()),
       Ty::hash_map(Ty::string(), Ty::i64())},
      {Ty::never(), Ty::option(Ty::i64()), Ty::option(Ty::i64())},
      {Ty::unknown(), Ty::string(), Ty::string()},
      {Ty::iterator(Ty::unknown()), Ty::iterator(Ty::i64()), Ty::iterator(Ty::i64())},
      // Other differences are refused, however deep.
      {Ty::option(Ty::string()), Ty::option(Ty::i64()), refused},
      {Ty::result(Ty::i64(), Ty::string()), Ty::result(Ty::i64(), Ty::i64()), refused},
      {Ty::vec(Ty::string()), Ty::vec(Ty::i64()), refused},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::i64(), Ty::i64()}), refused},
      {Ty::unit(), Ty::i64(), refused},
      {square, point, refused},
      // A struct beside a trait object it implements is the trait object.
      {square, shape, shape},
      {shape, square, shape},
      {Ty::option(square), Ty::option(shape), Ty::option(shape)},
      {Ty::vec(shape), Ty::vec(square), Ty::vec(shape)},
      {point, shape, refused},
      {Ty::option(shape), Ty::option(point), refused},
      // A type parameter is only itself; a trait object is never filled.
      {t, t, t},
      {t, Ty::i64(), refused},
      {square, t, refused},
      {Ty::option(t), Ty::option(Ty::i64()), refused},
      {t, shape, refused},
      {Ty::option(shape), Ty::option(Ty::unknown()), Ty::option(shape)},
      // Nothing converts a number on its way through a function.
      {fn({Ty::i64()}, Ty::i64()), fn({Ty::i64()}, Ty::i64()), fn({Ty::i64()}, Ty::i64())},
      {fn({Ty::i64()}, Ty::i64()), fn({Ty::f64()}, Ty::i64()), refused},
      {fn({Ty::i64()}, Ty::i64()), closure({Ty::i64()}, Ty::f64()), refused},
      {fn({Ty::unknown()}, Ty::string()), closure({Ty::i64()}, Ty::string()), fn({Ty::i64()}, Ty::string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.to_string() + " beside " + c.b.to_string());
    // In either order.
    EXPECT_EQ(join_values(c.a, c.b, shape_facts()), c.join);
    // The swapped call can expect the very same value because rows that share a definition also
    // share its spelling, and a function beside a closure comes out as a function from either
    // side.
    EXPECT_EQ(join_values(c.b, c.a, shape_facts()), c.join);
  }
}

// This relation has a direction, and it is stricter than joining. `Vec<i64>` and `Vec<f64>` join
// to `Vec<f64>`, but a finished `Vec<i64>` may not stand where `Vec<f64>` is written; only a bare
// i64 may stand for an f64.
TEST(Ty, ValuesStandWhereWrittenAsTheyAre) {
  const Ty t = param(0, "T");
  const Ty square = named(3, "Square");
  const Ty point = named(4, "Point");
  const Ty shape = named(7, "Shape");
  const struct {
    Ty value;
    Ty place;
    bool stands;
  } cases[] = {
      // An integer is converted where it is given, at the top only.
      {Ty::i64(), Ty::f64(), true},
      {Ty::f64(), Ty::i64(), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), false},
      {Ty::option(Ty::i64()), Ty::option(Ty::f64()), false},
      {Ty::result(Ty::string(), Ty::i64()), Ty::result(Ty::string(), Ty::f64()), false},
      {Ty::hash_map(Ty::string(), Ty::i64()), Ty::hash_map(Ty::string(), Ty::f64()), false},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::f64()}), false},
      {named(5, "Pair", {Ty::i64()}), named(5, "Pair", {Ty::f64()}), false},
      {Ty::vec(Ty::f64()), Ty::vec(Ty::f64()), true},
      {fn({Ty::i64()}, Ty::i64()), fn({Ty::f64()}, Ty::i64()), false},
      {closure({Ty::string()}, Ty::i64()), fn({Ty::string()}, Ty::i64()), true},
      // Open parts stand anywhere; other shapes do not.
      {Ty::option(Ty::unknown()), Ty::option(Ty::i64()), true},
      {Ty::never(), Ty::vec(Ty::string()), true},
      {Ty::option(Ty::string()), Ty::option(Ty::i64()), false},
      {Ty::result(Ty::i64(), Ty::i64()), Ty::result(Ty::i64(), Ty::string()), false},
      {Ty::vec(Ty::string()), Ty::vec(Ty::i64()), false},
      {Ty::iterator(Ty::i64()), Ty::iterator(Ty::i64()), true},
      {Ty::iterator(Ty::i64()), Ty::vec(Ty::i64()), false},
      // Trait objects take what implements them, at any depth.
      {square, shape, true},
      {Ty::vec(square), Ty::vec(shape), true},
      {Ty::option(point), Ty::option(shape), false},
      {shape, square, false},
      // A type parameter stands only for itself.
      {t, t, true},
      {Ty::i64(), t, false},
      {t, Ty::i64(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.to_string() + " where " + c.place.to_string() + " is written");
    // Asked one way only, value first and place second. Swapping them changes the answer: `Square`
    // stands for `Shape`, but `Shape` does not stand for `Square`.
    EXPECT_EQ(may_stand_where_written(c.value, c.place, shape_facts()), c.stands);
  }
}

TEST(Ty, JoiningCallablesKeepsOnlyAnEqualOrigin) {
  // The first two columns are the origins of the operands and the third is the origin the joined
  // callable should have. It survives only when both sides name the same definition; one side
  // without an origin is enough to lose it.
  const struct {
    std::optional<std::uint32_t> a;
    std::optional<std::uint32_t> b;
    std::optional<std::uint32_t> kept;
  } cases[] = {
      {7, 7, 7},
      {7, 8, std::nullopt},
      {7, std::nullopt, std::nullopt},
      {std::nullopt, 7, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Different parameter types, so the join is not the equal-types shortcut.
    const Ty joined = fn_from(c.a, {Ty::i64()}, Ty::unit()).join(fn_from(c.b, {Ty::f64()}, Ty::unit()));
    // An assertion that ends the test is needed here, since `callable()` on a type that is no
    // function or closure stops the whole program.
    ASSERT_TRUE(joined.is(TyKind::Function));
    EXPECT_EQ(joined.callable().origin, c.kept ? std::optional<DefId>(DefId(*c.kept)) : std::nullopt);
    // i64 with f64 giving f64 shows that the parameters really were joined one by one, so the
    // origin above came from that path too.
    EXPECT_EQ(joined.callable().params, std::vector<Ty>{Ty::f64()});
  }
  // With all else equal, the origin alone makes two function types unequal. Code that looks types
  // up by equality will keep them apart.
  EXPECT_NE(fn_from(7, {}, Ty::unit()), fn_from(std::nullopt, {}, Ty::unit()));
}

// A member's declared type takes what one call knows only into its holes,
// and only where the call's type has the same shape.
TEST(Ty, FilledFromFillsOnlyHolesOfTheSameShape) {
  const Ty u = param(0, "U");
  // A hole is an unknown or a type parameter in `declared`. In the first row the inner `?` becomes
  // bool and `U` becomes bool, although the known side has a closure where the declared side has a
  // function: those two count as one shape. A known `?` or `!` leaves the hole as it was.
  const struct {
    const char* name;
    Ty declared;
    Ty known;
    Ty filled;
  } cases[] = {
      {"an unknown and a parameter", fn({fn({Ty::i64()}, Ty::unknown())}, Ty::iterator(u)),
       fn({closure({Ty::i64()}, Ty::boolean())}, Ty::iterator(Ty::boolean())),
       fn({fn({Ty::i64()}, Ty::boolean())}, Ty::iterator(Ty::boolean()))},
      {"a written type stays", fn({Ty::i64()}, Ty::string()), fn({Ty::f64()}, Ty::boolean()),
       fn({Ty::i64()}, Ty::string())},
      {"unknown and never fill nothing", fn({u, Ty::unknown()}, u), fn({Ty::unknown(), Ty::never()}, Ty::never()),
       fn({u, Ty::unknown()}, u)},
      {"another shape fills nothing", Ty::option(u), Ty::vec(Ty::i64()), Ty::option(u)},
      {"another arity fills nothing", fn({u}, u), fn({Ty::i64(), Ty::i64()}, Ty::i64()), fn({u}, u)},
      {"arguments of the same named type", named(3, "Box", {u, Ty::unknown()}),
       named(3, "Box", {Ty::string(), Ty::f64()}), named(3, "Box", {Ty::string(), Ty::f64()})},
      {"another named type fills nothing", named(3, "Box", {u}), named(4, "Bag", {Ty::string()}),
       named(3, "Box", {u})},
      {"two-sided containers and tuples", Ty::result(u, Ty::tuple({u, Ty::unknown()})),
       Ty::result(Ty::i64(), Ty::tuple({Ty::string(), Ty::boolean()})),
       Ty::result(Ty::i64(), Ty::tuple({Ty::string(), Ty::boolean()}))},
  };
  for (const auto& c : cases) EXPECT_EQ(c.declared.filled_from(c.known), c.filled) << c.name;
  // The declared callable keeps its kind and origin.
  EXPECT_EQ(fn_from(7, {u}, u).filled_from(closure({Ty::i64()}, Ty::i64())), fn_from(7, {Ty::i64()}, Ty::i64()));
}

// The answer concerns only a float going into an integer's place. `Result<f64, i64>` given
// `Result<i64, f64>` narrows because of its error half, though the ok half merely widens.
// Iterators and functions answer false even with an f64 against an i64 inside, and so do tuples of
// different lengths.
TEST(Ty, OnlyAFloatInAnIntegerPlaceNarrows) {
  const Ty t = param(0, "T");
  const struct {
    Ty place;
    Ty value;
    bool narrows;
  } cases[] = {
      {Ty::i64(), Ty::f64(), true},
      {Ty::f64(), Ty::i64(), false},
      {Ty::i64(), Ty::i64(), false},
      {Ty::i64(), Ty::unknown(), false},
      {Ty::i64(), Ty::never(), false},
      {t, Ty::f64(), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), true},
      {Ty::vec(t), Ty::vec(Ty::f64()), false},
      {Ty::option(Ty::i64()), Ty::option(Ty::f64()), true},
      {Ty::option(Ty::i64()), Ty::vec(Ty::f64()), false},
      {Ty::iterator(Ty::i64()), Ty::iterator(Ty::f64()), false},
      {Ty::hash_map(Ty::string(), Ty::i64()), Ty::hash_map(Ty::string(), Ty::f64()), true},
      {Ty::result(Ty::f64(), Ty::i64()), Ty::result(Ty::i64(), Ty::f64()), true},
      {Ty::result(Ty::f64(), Ty::string()), Ty::result(Ty::i64(), Ty::string()), false},
      {Ty::tuple({Ty::f64(), Ty::i64()}), Ty::tuple({Ty::i64(), Ty::f64()}), true},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::f64(), Ty::f64()}), false},
      {named(5, "Box", {Ty::i64()}), named(5, "mem::Box", {Ty::f64()}), true},
      {named(5, "Box", {Ty::i64()}), named(6, "Box", {Ty::f64()}), false},
      {fn({Ty::f64()}, Ty::i64()), fn({Ty::f64()}, Ty::f64()), false},
  };
  for (const auto& c : cases) {
    // The place is the receiver and the value the argument. The reverse call asks about an i64
    // going into an f64, which is never a narrowing.
    EXPECT_EQ(c.place.narrows_to_integer(c.value), c.narrows) << c.place << " <- " << c.value;
  }
}

// Where narrowing has a direction and stops at functions, this relation is symmetric and looks
// into parameters and results: `Option<fn() -> Vec<i64>>` differs from `Option<fn() -> Vec<f64>>`.
// The surrounding shapes must match first, so `Vec<i64>` against `Option<f64>` is false.
TEST(Ty, NumbersDifferAtEveryDepth) {
  const Ty t = param(0, "T");
  const struct {
    Ty a;
    Ty b;
    bool differ;  // both directions
  } cases[] = {
      {Ty::i64(), Ty::f64(), true},
      {Ty::i64(), Ty::i64(), false},
      {Ty::i64(), t, false},
      {Ty::i64(), Ty::unknown(), false},
      {Ty::i64(), Ty::string(), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), true},
      {Ty::vec(Ty::i64()), Ty::option(Ty::f64()), false},
      {Ty::result(Ty::string(), Ty::i64()), Ty::result(Ty::string(), Ty::f64()), true},
      {Ty::tuple({Ty::string(), Ty::i64()}), Ty::tuple({Ty::string(), Ty::f64()}), true},
      {named(5, "Box", {Ty::i64()}), named(5, "Box", {Ty::f64()}), true},
      {named(5, "Box", {Ty::i64()}), named(6, "Box", {Ty::f64()}), false},
      {fn({Ty::f64()}, Ty::f64()), closure({Ty::i64()}, Ty::f64()), true},
      {fn({Ty::f64()}, Ty::f64()), fn({Ty::f64()}, Ty::i64()), true},
      {Ty::option(fn({}, Ty::vec(Ty::i64()))), Ty::option(fn({}, Ty::vec(Ty::f64()))), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.numbers_differ(c.b), c.differ) << c.a << " / " << c.b;
    EXPECT_EQ(c.b.numbers_differ(c.a), c.differ) << c.b << " / " << c.a;
  }
}

// `!` counts as concrete, also inside a container, since it is neither a hole nor a parameter. One
// `T` in a tuple that is a map's value is enough to make the whole map not concrete.
TEST(Ty, ConcreteMeansNoParameterAndNoUnknownAnywhere) {
  const Ty t = param(0, "T");
  const struct {
    Ty ty;
    bool concrete;
  } cases[] = {
      {Ty::i64(), true},
      {Ty::never(), true},
      {Ty::vec(Ty::never()), true},
      {Ty::unknown(), false},
      {t, false},
      {Ty::vec(t), false},
      {Ty::option(Ty::unknown()), false},
      {Ty::hash_map(Ty::string(), Ty::tuple({Ty::i64(), t})), false},
      {Ty::result(Ty::i64(), Ty::vec(t)), false},
      {fn({Ty::i64()}, t), false},
      {closure({t}, Ty::i64()), false},
      {fn({Ty::i64()}, Ty::boolean()), true},
      {named(3, "Pair", {Ty::i64(), Ty::string()}), true},
      {named(3, "Pair", {Ty::i64(), t}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ty.is_concrete(), c.concrete) << c.ty;
}

// The chains show which field decides first. The definition comes before the name, so `Z` of 1
// precedes `A` of 2. Tuples compare element by element before length, giving `(i64,)`, `(i64,
// i64)`, `(f64,)`. A callable's origin comes before its parameters, and having none sorts first,
// so `fn(f64)` without an origin precedes `fn()` with origin 0.
TEST(Ty, OrderFollowsKindThenPayloadFields) {
  // Each list is strictly increasing.
  const std::vector<std::vector<Ty>> chains = {
      {Ty::i64(), Ty::f64(), Ty::boolean(), Ty::string(), Ty::unit(), named(0, "Z"), param(0, "A"),
       Ty::tuple({}), fn({}, Ty::unit()), closure({}, Ty::unit()), Ty::vec(Ty::i64()),
       Ty::hash_map(Ty::i64(), Ty::i64()), Ty::option(Ty::i64()), Ty::result(Ty::i64(), Ty::i64()),
       Ty::iterator(Ty::i64()), Ty::unknown(), Ty::never()},
      {named(1, "Z"), named(2, "A"), named(2, "B"), named(2, "B", {Ty::i64()})},
      {Ty::param({0, 5}, "Z"), Ty::param({1, 0}, "A"), Ty::param({1, 0}, "B"), Ty::param({1, 1}, "A")},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::i64(), Ty::i64()}), Ty::tuple({Ty::f64()})},
      {fn({Ty::f64()}, Ty::unit()), fn_from(0, {}, Ty::unit()), fn_from(1, {}, Ty::unit())},
      {Ty::result(Ty::i64(), Ty::f64()), Ty::result(Ty::f64(), Ty::i64())},
  };
  for (const auto& chain : chains) {
    // Written as `i + 1 < size` rather than `i < size - 1`, which would wrap round to a huge
    // unsigned value for an empty chain.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      EXPECT_LT(chain[i], chain[i + 1]) << chain[i] << " before " << chain[i + 1];
      EXPECT_GT(chain[i + 1], chain[i]);
    }
  }
}

// Random types of bounded depth. Each definition has one spelling, so that
// join, which keeps its left operand's spelling, can be compared both ways.
class TypeGenerator {
 public:
  // The seed fixes the sequence: two generators with equal seeds, asked equally often, return
  // equal types. The property test depends on this to build its copies.
  explicit TypeGenerator(std::uint32_t seed) : rng_(seed) {}

  Ty next(int depth = 0) {
    // From depth 3 on, only kinds 0 to 3 can be drawn, and those build nothing further, which is
    // what ends the recursion. Above that the draw is 0 to 13, and 13 falls to the default branch.
    const int kind = pick(depth >= 3 ? 4 : 14);
    switch (kind) {
      case 0:
        return Ty::primitive(static_cast<PrimitiveTy>(pick(5)));
      case 1:
        return Ty::unknown();
      case 2:
        return Ty::never();
      case 3: {
        const std::uint32_t index = static_cast<std::uint32_t>(pick(2));
        return Ty::param({1, index}, index == 0 ? "T" : "U");
      }
      case 4: {
        const std::uint32_t def = static_cast<std::uint32_t>(pick(2));
        // The definition settles both the spelling and the number of arguments: 0 is `Pair` with
        // two, 1 is `Wrap` with one. Picking the name separately would break the check that join
        // commutes.
        return Ty::named(NamedTy::make(DefId(def), def == 0 ? "Pair" : "Wrap", list(depth, def == 0 ? 2 : 1)));
      }
      case 5:
        return Ty::tuple(list(depth, pick(3)));
      case 6:
      case 7: {
        CallableTy callable = CallableTy::make(list(depth, pick(3)), next(depth + 1));
        // About one callable in three gets an origin, and only from two numbers, so equal,
        // different and absent origins all have a fair chance of meeting in the pool.
        if (pick(3) == 0) callable.origin = DefId(static_cast<std::uint32_t>(pick(2)));
        return kind == 6 ? Ty::function(std::move(callable)) : Ty::closure(std::move(callable));
      }
      case 8:
        return Ty::vec(next(depth + 1));
      case 9:
        return Ty::hash_map(next(depth + 1), next(depth + 1));
      case 10:
        return Ty::option(next(depth + 1));
      case 11:
        return Ty::result(next(depth + 1), next(depth + 1));
      case 12:
        return Ty::iterator(next(depth + 1));
      default:
        // Kind 13 adds extra i64 and f64 values, so that numeric mixes turn up more often than the
        // even draw over five primitives would give.
        return Ty::primitive(static_cast<PrimitiveTy>(pick(2)));
    }
  }

 private:
  // Gives 0 to `n - 1`, both included, so `n` must be at least 1. Each draw moves the shared
  // generator on, which means that adding or reordering draws changes all the types that follow.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::vector<Ty> list(int depth, int n) {
    std::vector<Ty> out;
    for (int i = 0; i < n; ++i) out.push_back(next(depth + 1));
    return out;
  }
  std::mt19937 rng_;
};

// Tables cover chosen cases; this checks laws over all 160,000 ordered pairs of a pool of 400.
// Most checks are assertions that end the test, so one broken law does not print thousands of
// failures.
TEST(TyProperty, OrderAgreesWithEqualityAndJoinCommutes) {
  TypeGenerator gen(20261212);
  std::vector<Ty> pool;
  for (int i = 0; i < 400; ++i) pool.push_back(gen.next());
  // Rebuilt copies share no nodes with the originals, so equality cannot
  // lean on pointer identity.
  TypeGenerator again(20261212);
  for (int i = 0; i < 400; ++i) {
    const Ty copy = again.next();
    ASSERT_EQ(copy, pool[i]);
    ASSERT_EQ(copy <=> pool[i], std::strong_ordering::equal);
  }
  for (const Ty& a : pool) {
    EXPECT_EQ(a.join(a), a);
    for (const Ty& b : pool) {
      const auto ab = a <=> b;
      ASSERT_EQ(ab == 0, a == b) << a << " / " << b;
      // Comparing 0 with an ordering reverses it: if `a` is less than `b`, then `b <=> a` is
      // greater, and `0 <=> greater` is less again. The line therefore demands that swapping the
      // operands flips the answer.
      ASSERT_EQ(ab, 0 <=> (b <=> a)) << a << " / " << b;
      ASSERT_EQ(a.join(b), b.join(a)) << a << " / " << b;
      ASSERT_EQ(a.is_compatible_with(b), b.is_compatible_with(a)) << a << " / " << b;
    }
  }
  std::vector<Ty> sorted = pool;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i + 2 < sorted.size(); ++i) {
    // Less-or-equal rather than less, because the pool may hold equal types and these end up next
    // to each other. The check two places on tests the order beyond the neighbours.
    ASSERT_LE(sorted[i], sorted[i + 1]);
    ASSERT_LE(sorted[i], sorted[i + 2]);
  }
  // Transitivity across the whole pool: every pair in sorted order is ordered.
  for (std::size_t i = 0; i < sorted.size(); i += 7) {
    // The start moves by 7, so 58 of the 400 positions are compared with themselves and with all
    // that follow them, which keeps the number of comparisons down.
    for (std::size_t j = i; j < sorted.size(); ++j) ASSERT_LE(sorted[i], sorted[j]);
  }
}

}  // namespace
}  // namespace kez::analysis
