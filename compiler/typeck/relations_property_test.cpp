// Properties of the relations over many generated types, where a table of
// cases cannot reach every combination of shapes.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compiler/typeck/iter.hpp"
#include "compiler/typeck/relations.hpp"

namespace kez::typeck {
namespace {

class Gen {
 public:
  explicit Gen(std::uint32_t seed) : rng_(seed) {}

  Ty ty(int depth = 0) {
    int pick = static_cast<int>(rng_() % (depth >= 4 ? 9 : 17));
    switch (pick) {
      case 0: return Ty::i64();
      case 1: return Ty::f64();
      case 2: return Ty::boolean();
      case 3: return Ty::string();
      case 4: return Ty::unit();
      case 5: return Ty::never();
      case 6: return Ty::unknown();
      case 7: return Ty::named(hir::DefId{static_cast<std::uint32_t>(rng_() % 2)}, rng_() % 2 ? "A" : "B");
      case 8: return Ty::param(ast::GenericParamId{0, static_cast<std::uint32_t>(rng_() % 3)}, "T");
      case 9: return Ty::dyn(hir::DefId{9}, "Tr");
      case 10: return Ty::vec(ty(depth + 1));
      case 11: return Ty::option(ty(depth + 1));
      case 12: return Ty::result(ty(depth + 1), ty(depth + 1));
      case 13: return Ty::hash_map(ty(depth + 1), ty(depth + 1));
      case 14: return Ty::iterator(ty(depth + 1), draft_);
      case 15: return Ty::tuple(list(depth));
      default: return Ty::fn(list(depth), ty(depth + 1));
    }
  }

 private:
  std::vector<Ty> list(int depth) {
    std::vector<Ty> out;
    for (std::uint32_t n = rng_() % 3; n > 0; --n) out.push_back(ty(depth + 1));
    return out;
  }
  std::mt19937 rng_;
  std::shared_ptr<const IterDraft> draft_ = IterDraft::from_source(IterSource{"i64", {}, IterSourceKind::Range});
};

bool mentions_param(const Ty& ty) {
  if (ty.is(TyTag::Param)) return true;
  if (ty.depth() == 1) return false;  // no inner types
  if (mentions_param(ty.first()) || mentions_param(ty.second())) return true;
  for (const Ty& inner : ty.list()) {
    if (mentions_param(inner)) return true;
  }
  return false;
}

TEST(RelationProperties, HoldForGeneratedTypes) {
  Gen gen(20261212);
  for (int i = 0; i < 3000; ++i) {
    const Ty a = gen.ty();
    const Ty b = gen.ty();
    SCOPED_TRACE(a.name() + " / " + b.name());

    // Equality and compatibility are reflexive; compatibility is symmetric
    // and equal types are always compatible.
    EXPECT_EQ(a, Ty(a));
    EXPECT_TRUE(compatible(a, a));
    EXPECT_EQ(compatible(a, b), compatible(b, a));
    if (a == b) {
      EXPECT_TRUE(compatible(a, b));
    }

    // A join is the same in both orders (up to an iterator's chain), is
    // compatible with both sides, and holds each side's definite parts:
    // joining it again with either side changes nothing.
    const TypeTraits traits{{hir::DefId{0}, {hir::TraitTarget::of_def(hir::DefId{9})}}};
    const auto j = join(a, b, traits);
    const auto k = join(b, a, traits);
    EXPECT_EQ(j.has_value(), k.has_value());
    if (j) {
      EXPECT_EQ(j->name(), k->name());
      EXPECT_TRUE(compatible(*j, a)) << j->name();
      EXPECT_TRUE(compatible(*j, b)) << j->name();
      const auto again = join(*j, a, traits);
      ASSERT_TRUE(again.has_value()) << j->name();
      EXPECT_EQ(again->name(), j->name());
    }

    // Without bindings, substitution changes exactly the types that
    // mention a parameter, and leaves every other type as it was.
    auto same = subst_ty_changed(a, {});
    EXPECT_EQ(same.has_value(), mentions_param(a));
    if (same) {
      EXPECT_FALSE(mentions_param(*same)) << same->name();
    }

    // After a successful unification against a parameter-free actual
    // type, the substituted declared type is free of parameters.
    GenericBindings bindings;
    if (unify_generic(a, b, bindings) && !mentions_param(b)) {
      const Ty bound = subst_ty_changed(a, bindings).value_or(a);
      EXPECT_FALSE(mentions_param(bound)) << bound.name();
      for (const auto& [id, ty] : bindings) EXPECT_FALSE(ty.is(TyTag::Unknown)) << ty.name();
    }
  }
}

}  // namespace
}  // namespace kez::typeck
