/*
 * Checks the matching and rewriting rules on small hand-built types. The first test runs a table
 * through unify and compares both the outcome and the whole substitution afterwards; the second
 * calls unify_inner and unify_slices to show which bindings survive a mismatch there. The last
 * covers apply, instantiate and the two functions that report whether anything changed. The
 * helpers at the top build the parameters, callables and substitutions that the tables are written
 * in.
 */
#include "server/analysis/unify.hpp"

#include <gtest/gtest.h>

namespace kez::analysis {
namespace {

// Four distinct map keys. A and B serve the rows where one parameter is bound directly to another.
const GenericParamId kUnifyT{1, 0};
const GenericParamId kU{1, 1};
const GenericParamId kUnifyA{2, 0};
const GenericParamId kUnifyB{2, 1};
Ty T() { return Ty::param(kUnifyT, "T"); }
Ty U() { return Ty::param(kU, "U"); }
Ty A() { return Ty::param(kUnifyA, "A"); }
Ty B() { return Ty::param(kUnifyB, "B"); }
Ty fn_ty(std::vector<Ty> params, Ty ret) { return Ty::function(CallableTy::make(std::move(params), std::move(ret))); }
Ty closure_ty(std::vector<Ty> params, Ty ret) { return Ty::closure(CallableTy::make(std::move(params), std::move(ret))); }
// The fixed DefId makes any two pairs share a definition. One row builds a type also called "Pair"
// under DefId(10) to show that the id decides and not the name.
Ty pair(Ty a, Ty b) { return Ty::named(NamedTy::make(DefId(9), "Pair", {std::move(a), std::move(b)})); }

// Goes through bind, so if a parameter is listed twice the later type wins.
Substitution subst(std::vector<std::pair<GenericParamId, Ty>> bindings) {
  Substitution s;
  for (auto& [param, ty] : bindings) s.bind(param, std::move(ty));
  return s;
}

std::string show(const Substitution& s) {
  std::string out;
  for (const auto& [param, ty] : s.bindings()) {
    out += "(" + std::to_string(param.owner) + "," + std::to_string(param.index) + ")=" + ty.to_string() + " ";
  }
  return out;
}

TEST(Unify, MatchesDeclaredAgainstFound) {
  using enum UnifyOutcome;
  // `after` is the complete expected map and not just the additions, so a row whose outcome is
  // Mismatch repeats `before` there.
  const struct {
    const char* name;
    Ty expected;
    Ty found;
    Substitution before;
    UnifyOutcome outcome;
    Substitution after;
  } cases[] = {
      {"an unbound parameter binds", T(), Ty::i64(), {}, Ok, subst({{kUnifyT, Ty::i64()}})},
      {"the found side never binds", Ty::i64(), T(), {}, Inconclusive, {}},
      {"unknown inside leaves T unbound", Ty::vec(T()), Ty::vec(Ty::unknown()), {}, Inconclusive, {}},
      {"a mismatch leaves the caller's map as it was", Ty::tuple({T(), Ty::boolean()}),
       Ty::tuple({Ty::i64(), Ty::string()}), {}, Mismatch, {}},
      {"a mismatch in an earlier part discards later bindings", Ty::tuple({Ty::boolean(), T()}),
       Ty::tuple({Ty::i64(), Ty::i64()}), subst({{kU, Ty::string()}}), Mismatch, subst({{kU, Ty::string()}})},
      {"inconclusive keeps what was learned", Ty::tuple({T(), Ty::unknown()}), Ty::tuple({Ty::i64(), Ty::boolean()}),
       {}, Inconclusive, subst({{kUnifyT, Ty::i64()}})},
      {"the numeric pair fits a bound parameter", T(), Ty::f64(), subst({{kUnifyT, Ty::i64()}}), Ok,
       subst({{kUnifyT, Ty::i64()}})},
      {"a bound parameter rejects another primitive", T(), Ty::boolean(), subst({{kUnifyT, Ty::i64()}}), Mismatch,
       subst({{kUnifyT, Ty::i64()}})},
      {"a parameter bound to itself is rebound", T(), Ty::i64(), subst({{kUnifyT, T()}}), Ok, subst({{kUnifyT, Ty::i64()}})},
      {"following a binding binds the parameter it names", A(), Ty::i64(), subst({{kUnifyA, B()}}), Ok,
       subst({{kUnifyA, B()}, {kUnifyB, Ty::i64()}})},
      {"parameters on both sides bind nothing", T(), U(), {}, Inconclusive, {}},
      {"the same parameter on both sides", T(), Ty::param(kUnifyT, "T2"), {}, Ok, {}},
      {"function against closure of equal arity", fn_ty({Ty::i64()}, T()), closure_ty({Ty::i64()}, Ty::boolean()), {}, Ok,
       subst({{kUnifyT, Ty::boolean()}})},
      {"closure against function of another arity", closure_ty({T()}, U()), fn_ty({Ty::i64(), Ty::i64()}, Ty::boolean()),
       {}, Mismatch, {}},
      {"never as expected", Ty::never(), Ty::vec(Ty::i64()), {}, Ok, {}},
      {"never as found binds nothing", Ty::vec(T()), Ty::never(), {}, Ok, {}},
      {"arguments of one definition", pair(T(), U()), pair(Ty::i64(), Ty::string()), {}, Ok,
       subst({{kUnifyT, Ty::i64()}, {kU, Ty::string()}})},
      {"another definition", pair(T(), U()), Ty::named(NamedTy::make(DefId(10), "Pair", {Ty::i64(), Ty::i64()})),
       {}, Mismatch, {}},
      {"map key learned, value unknown", Ty::hash_map(T(), U()), Ty::hash_map(Ty::string(), Ty::unknown()), {},
       Inconclusive, subst({{kUnifyT, Ty::string()}})},
      {"containers of different kinds", Ty::option(T()), Ty::vec(Ty::i64()), {}, Mismatch, {}},
      {"tuples of different lengths", Ty::tuple({T()}), Ty::tuple({Ty::i64(), Ty::i64()}), {}, Mismatch, {}},
      {"a primitive against a container", Ty::i64(), Ty::vec(Ty::i64()), {}, Mismatch, {}},
      {"bindings pointing at each other end inconclusive", A(), Ty::i64(), subst({{kUnifyA, B()}, {kUnifyB, A()}}),
       Inconclusive, subst({{kUnifyA, B()}, {kUnifyB, A()}})},
      {"a cycle inside a container", Ty::vec(A()), Ty::vec(Ty::i64()), subst({{kUnifyA, B()}, {kUnifyB, A()}}), Inconclusive,
       subst({{kUnifyA, B()}, {kUnifyB, A()}})},
      {"a cycle through a container is followed until the found type runs out", A(),
       Ty::vec(Ty::vec(Ty::i64())), subst({{kUnifyA, Ty::vec(B())}, {kUnifyB, A()}}), Mismatch,
       subst({{kUnifyA, Ty::vec(B())}, {kUnifyB, A()}})},
      {"a parameter used twice in one type follows its binding each time", Ty::tuple({A(), A()}),
       Ty::tuple({Ty::i64(), Ty::f64()}), subst({{kUnifyA, B()}}), Ok, subst({{kUnifyA, B()}, {kUnifyB, Ty::i64()}})},
  };
  // Two rows are worth tracing. For (A, A) against (i64, f64) with A bound to B, the first element
  // binds B to i64, and the second follows A to B to i64, which accepts f64. For A against
  // Vec<Vec<i64>> with A bound to Vec<B> and B to A, each round strips one Vec from the found type
  // until Vec<B> meets i64 and mismatches.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // unify writes through its reference and the table is const, so each row works on its own
    // copy.
    Substitution s = c.before;
    // A non-fatal check, so the map is still compared when the outcome is wrong, and the remaining
    // rows still run.
    EXPECT_EQ(unify(c.expected, c.found, s), c.outcome);
    EXPECT_EQ(s, c.after) << show(s);
  }
}

TEST(Unify, InnerMatchingKeepsEveryBindingEvenOnMismatch) {
  Substitution s;
  // The bool against String pair in the middle fails, yet U after it is still bound to f64. unify
  // would have thrown away both bindings.
  EXPECT_EQ(unify_inner(Ty::tuple({T(), Ty::boolean(), U()}), Ty::tuple({Ty::i64(), Ty::string(), Ty::f64()}), s),
            UnifyOutcome::Mismatch);
  EXPECT_EQ(s, subst({{kUnifyT, Ty::i64()}, {kU, Ty::f64()}}));
  Substitution slices;
  // The first pair would fit, but the length test comes before any matching, so T stays unbound.
  EXPECT_EQ(unify_slices({T()}, {Ty::i64(), Ty::i64()}, slices), UnifyOutcome::Mismatch);
  EXPECT_TRUE(slices.empty());
  // Different arities: parameters are not matched, the return type still is.
  Substitution arity;
  EXPECT_EQ(unify_inner(fn_ty({T()}, U()), fn_ty({}, Ty::boolean()), arity), UnifyOutcome::Mismatch);
  EXPECT_EQ(arity, subst({{kU, Ty::boolean()}}));
}

TEST(Substitution, ApplyAndInstantiate) {
  CallableTy generic = CallableTy::make({T()}, U());
  // Set after construction because make takes no origin. The rewritten callables below must still
  // carry it.
  generic.origin = DefId(42);
  const Ty f = Ty::function(generic);
  const Substitution t_bool = subst({{kUnifyT, Ty::boolean()}});

  const Ty instantiated = t_bool.instantiate(f);
  // T is bound and U is not, so this one type shows the difference: instantiate turns U into the
  // unknown type, printed as "?", while apply leaves it as U.
  EXPECT_EQ(instantiated.to_string(), "fn(bool) -> ?");
  EXPECT_EQ(instantiated.callable().origin, DefId(42));
  const Ty applied = t_bool.apply(f);
  EXPECT_EQ(applied.to_string(), "fn(bool) -> U");
  EXPECT_EQ(applied.callable().origin, DefId(42));
  // Functions and closures share one rewriting path, so this checks that a closure is not rebuilt
  // as a function.
  EXPECT_TRUE(t_bool.apply(Ty::closure(generic)).is(TyKind::Closure));

  // Bindings are never applied to each other.
  const Substitution chained = subst({{kUnifyT, Ty::vec(U())}, {kU, Ty::i64()}});
  EXPECT_EQ(chained.apply(T()), Ty::vec(U()));
  // The U that arrives inside T's binding stays, while the U written in the map type itself
  // becomes i64.
  EXPECT_EQ(chained.apply(Ty::hash_map(T(), U())).to_string(), "HashMap<Vec<U>, i64>");

  const struct {
    Ty input;
    bool unbound_to_unknown;
    // nullopt means the rewrite must report no change at all; returning an equal copy would fail
    // the row. Vec<V> shows both sides, since V is unbound: unchanged with the flag off, "Vec<?>"
    // with it on.
    std::optional<const char*> changed;
  } cases[] = {
      {Ty::i64(), true, std::nullopt},
      {Ty::vec(Ty::param({5, 0}, "V")), false, std::nullopt},
      {Ty::vec(Ty::param({5, 0}, "V")), true, "Vec<?>"},
      {Ty::tuple({Ty::i64(), T()}), false, "(i64, bool)"},
      {Ty::result(Ty::i64(), Ty::string()), true, std::nullopt},
      {Ty::result(T(), Ty::string()), false, "Result<bool, String>"},
      {Ty::named(NamedTy::make(DefId(3), "W", {T(), Ty::i64()})), false, "W<bool, i64>"},
      {Ty::named(NamedTy::make(DefId(3), "W", {Ty::i64()})), true, std::nullopt},
      {Ty::iterator(Ty::option(T())), false, "Iterator<Option<bool>>"},
      {Ty::unknown(), true, std::nullopt},
      {Ty::never(), true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.to_string());
    std::optional<Ty> out = t_bool.apply_with_changed(c.input, c.unbound_to_unknown);
    // Fatal, because the block below dereferences `c.changed` whenever `out` has a value. A
    // failure ends the test and skips the later rows.
    ASSERT_EQ(out.has_value(), c.changed.has_value());
    if (out) {
      EXPECT_EQ(out->to_string(), *c.changed);
    }
  }
  // Even with the flag on, a callable that mentions no parameter has nothing to turn into unknown,
  // so it reports no change.
  EXPECT_FALSE(t_bool.apply_callable_changed(CallableTy::make({Ty::i64()}, Ty::unit()), true));
}

}  // namespace
}  // namespace kez::analysis
