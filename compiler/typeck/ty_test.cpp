/*
 * Pins down how Ty behaves through its public interface: display text, equality, accessors, record
 * sharing and the size caps. Table-driven cases feed types built by small helpers to name() and
 * operator==. The sharing tests keep two notions of sameness apart: same_record() compares payload
 * pointers, while == also holds for equal types built separately. The cap tests grow a type in a
 * loop until its factory answers Unknown, with a second bound so that a missing cap fails the test
 * instead of hanging it.
 */
#include "compiler/typeck/ty.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/typeck/iter.hpp"
#include "compiler/typeck/relations.hpp"

// Its own namespace: the module's tests compile in batches, and its helpers
// take names that other test files here give theirs.
namespace kez::typeck::ty_tests {
namespace {

Ty named(std::uint32_t def, std::string name) { return Ty::named(hir::DefId{def}, std::move(name)); }
Ty param(std::uint32_t local, std::string name) { return Ty::param(ast::GenericParamId{0, local}, std::move(name)); }
Ty dyn(std::uint32_t def, std::string name) { return Ty::dyn(hir::DefId{def}, std::move(name)); }

// Only the start offset varies, so it alone decides whether two drafts are equal: separate calls
// with 0 and 0 must compare equal, 0 and 9 must not.
std::shared_ptr<const IterDraft> range_draft(std::size_t start) {
  return IterDraft::from_source(IterSource{"i64", ast::SourceRange::at(start, 4, 1, 0), IterSourceKind::Range});
}

TEST(TyName, DisplayTexts) {
  struct Case {
    Ty ty;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Ty::i64(), "i64"},
      {Ty::f64(), "f64"},
      {Ty::boolean(), "bool"},
      {Ty::string(), "String"},
      {Ty::unit(), "()"},
      {Ty::never(), "!"},
      {Ty::unknown(), "?"},
      {Ty(), "?"},
      {named(3, "Point"), "Point"},
      {dyn(4, "Shape"), "dyn Shape"},
      {param(1, "T"), "T"},
      {Ty::vec(Ty::unknown()), "Vec<?>"},
      {Ty::result(Ty::vec(Ty::i64()), Ty::string()), "Result<Vec<i64>, String>"},
      {Ty::hash_map(Ty::string(), Ty::vec(Ty::tuple({Ty::i64(), Ty::boolean()}))),
       "HashMap<String, Vec<(i64, bool)>>"},
      {Ty::tuple({Ty::i64()}), "(i64)"},
      {Ty::tuple({}), "()"},
      {Ty::fn({}, Ty::unit()), "fn() -> ()"},
      {Ty::fn({Ty::i64(), Ty::option(param(2, "U"))}, Ty::never()), "fn(i64, Option<U>) -> !"},
      {Ty::iterator(Ty::string(), range_draft(0)), "Iterator<String>"},
      {Ty::named(hir::DefId{3}, "Pair", {Ty::i64(), Ty::vec(Ty::unknown())}), "Pair<i64, Vec<?>>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ty.name(), c.text);
}

TEST(TyEquality, StructuralOverEveryField) {
  struct Case {
    Ty a;
    Ty b;
    bool equal;
  };
  auto draft = range_draft(0);
  // Unequal rows stay as close as they can: named(3, "P") against dyn(3, "P") differs in the tag
  // alone, so a comparison that looked only at the id and name would fail there.
  const std::vector<Case> cases = {
      {Ty::i64(), Ty::i64(), true},
      {Ty::i64(), Ty::f64(), false},
      {named(3, "P"), named(3, "P"), true},
      {named(3, "P"), named(4, "P"), false},
      {named(3, "P"), named(3, "Q"), false},
      {named(3, "P"), dyn(3, "P"), false},
      {param(1, "T"), param(1, "T"), true},
      {param(1, "T"), param(2, "T"), false},
      {Ty::param(ast::GenericParamId{1, 1}, "T"), param(1, "T"), false},
      {param(1, "T"), param(1, "U"), false},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::i64()), true},
      {Ty::vec(Ty::i64()), Ty::vec(Ty::f64()), false},
      {Ty::tuple({}), Ty::unit(), false},
      {Ty::tuple({Ty::i64()}), Ty::tuple({Ty::i64(), Ty::i64()}), false},
      {Ty::fn({Ty::i64()}, Ty::unit()), Ty::fn({Ty::i64()}, Ty::unit()), true},
      {Ty::fn({Ty::i64()}, Ty::unit()), Ty::fn({}, Ty::i64()), false},
      // Iterators: the same draft record, equal drafts, different drafts.
      {Ty::iterator(Ty::i64(), draft), Ty::iterator(Ty::i64(), draft), true},
      {Ty::iterator(Ty::i64(), range_draft(0)), Ty::iterator(Ty::i64(), range_draft(0)), true},
      {Ty::iterator(Ty::i64(), range_draft(0)), Ty::iterator(Ty::i64(), range_draft(9)), false},
      {Ty::iterator(Ty::i64(), draft), Ty::iterator(Ty::f64(), draft), false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal) << "case " << i << ": " << cases[i].a.name();
    EXPECT_EQ(cases[i].b == cases[i].a, cases[i].equal) << "case " << i << " reversed";
  }
}

TEST(TyAccessors, PayloadsReadBack) {
  Ty f = Ty::fn({Ty::i64(), Ty::string()}, Ty::boolean());
  // A fatal check, because indexing the span at 1 below is undefined when it holds fewer than two
  // elements.
  ASSERT_EQ(f.list().size(), 2u);
  EXPECT_EQ(f.list()[1], Ty::string());
  EXPECT_EQ(f.first(), Ty::boolean());
  Ty r = Ty::result(Ty::i64(), Ty::string());
  EXPECT_EQ(r.first(), Ty::i64());
  EXPECT_EQ(r.second(), Ty::string());
  EXPECT_EQ(named(7, "S").def().value, 7u);
  EXPECT_EQ(param(5, "T").param_id(), (ast::GenericParamId{0, 5}));
  // Tags without the payload answer neutral values rather than failing.
  EXPECT_EQ(Ty::i64().first(), Ty::unknown());
  EXPECT_TRUE(Ty::string().list().empty());
  EXPECT_EQ(Ty::vec(Ty::i64()).draft(), nullptr);
}

TEST(TyCopy, SharesPayload) {
  Ty big = Ty::vec(Ty::hash_map(Ty::string(), Ty::tuple({Ty::i64(), Ty::f64()})));
  Ty copy = big;
  EXPECT_TRUE(copy.same_record(big));
  // first() returns a reference into the payload, so equal addresses prove one shared record where
  // == would also accept a deep copy.
  EXPECT_EQ(&copy.first(), &big.first());
}

// Vec, Option and Result over types without a record of their own share
// one record per combination: every inner type keeps its own, a repeat
// finds the same one, and one built over a recorded type is built afresh.
TEST(TyCopy, CompoundsOverPlainTypesShareOneRecordPerCombination) {
  const std::vector<Ty> plain = {Ty::i64(),  Ty::f64(),   Ty::boolean(), Ty::string(),
                                 Ty::unit(), Ty::never(), Ty::unknown()};
  for (const Ty& a : plain) {
    EXPECT_EQ(Ty::vec(a).name(), "Vec<" + a.name() + ">");
    EXPECT_EQ(Ty::option(a).name(), "Option<" + a.name() + ">");
    EXPECT_TRUE(Ty::vec(a).same_record(Ty::vec(a))) << a.name();
    EXPECT_TRUE(Ty::option(a).same_record(Ty::option(a))) << a.name();
    EXPECT_FALSE(Ty::vec(a) == Ty::option(a)) << a.name();
    for (const Ty& b : plain) {
      const Ty result = Ty::result(a, b);
      EXPECT_EQ(result.name(), "Result<" + a.name() + ", " + b.name() + ">");
      EXPECT_TRUE(result.same_record(Ty::result(a, b)));
      // The loops cover all 49 ordered pairs, so a record handed out for the wrong inner type
      // shows up as Vec<a> equal to Vec<b> with a and b different.
      EXPECT_EQ(Ty::vec(a) == Ty::vec(b), a == b) << a.name() << " " << b.name();
      EXPECT_EQ(Ty::option(a) == Ty::option(b), a == b) << a.name() << " " << b.name();
      EXPECT_EQ(result.first(), a);
      EXPECT_EQ(result.second(), b);
    }
  }
  const Ty recorded = Ty::vec(named(7, "Point"));
  EXPECT_FALSE(recorded.same_record(Ty::vec(named(7, "Point"))));
  EXPECT_EQ(recorded, Ty::vec(named(7, "Point")));
  // Vec<i64> itself comes from the shared records, but it has a payload, so the Option around it
  // gets a new record each time.
  EXPECT_FALSE(Ty::option(Ty::vec(Ty::i64())).same_record(Ty::option(Ty::vec(Ty::i64()))));
}

TEST(TyLimits, TypesBeyondTheCapBecomeUnknown) {
  // Nesting one level per statement would otherwise grow without bound.
  Ty ty = Ty::i64();
  std::uint32_t levels = 0;
  // i64 has depth 1 and each Option adds one: 127 wraps give depth 128, still allowed, and the
  // next would give 129 and yields Unknown, hence 128 levels. The loop has to stop there, since
  // wrapping Unknown again would start a fresh Option<?>.
  while (!ty.is(TyTag::Unknown) && levels < 10 * Ty::kMaxDepth) {
    ty = Ty::option(ty);
    ++levels;
  }
  EXPECT_EQ(levels, Ty::kMaxDepth);
  EXPECT_EQ(Ty::vec(Ty::unknown()).name(), "Vec<?>");

  // A type shared as both halves of a pair doubles its node count per step.
  Ty pair = Ty::i64();
  int steps = 0;
  // With one node per leaf and one per tuple, n steps make 2^(n+1) - 1 nodes: 65535 after step 15,
  // within the cap of 65536, and 131071 at step 16, which yields Unknown. The depth would then be
  // only 17, so it is the node cap that ends the loop.
  while (!pair.is(TyTag::Unknown) && steps < 64) {
    pair = Ty::tuple({pair, pair});
    ++steps;
  }
  EXPECT_LT(steps, 20);
  EXPECT_LE(Ty::tuple({Ty::i64()}).nodes(), Ty::kMaxNodes);
}

}  // namespace
}  // namespace kez::typeck::ty_tests
