/*
 * Tests the name lookups, draft sharing, plan building, chain equality and the release of long
 * chains. Most tests build a source, extend it with steps from one helper, then look at the links
 * or at the finished plan. Pointer comparisons prove that records are shared, while value
 * comparisons prove that separately built chains count as equal.
 */
#include "compiler/typeck/iter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::typeck {
namespace {

// `at` becomes the start of the step's range, which lets a test tell steps apart by position as
// well as by kind.
IterAdapter step(IterAdapterKind kind, std::string in, std::string out, std::size_t at) {
  return IterAdapter{std::move(in), std::move(out), ast::SourceRange::at(at, 3, 1, 0), kind};
}

TEST(IterKinds, MethodNamesAndNumbers) {
  struct AdapterCase {
    std::string_view method;
    std::optional<IterAdapterKind> kind;
    // The value -1 marks a name without a kind; it is never compared, since the number check runs
    // only when `kind` is set.
    int number;
  };
  const std::vector<AdapterCase> adapters = {
      {"map", IterAdapterKind::Map, 0},           {"filter", IterAdapterKind::Filter, 1},
      {"filter_map", IterAdapterKind::FilterMap, 2}, {"enumerate", IterAdapterKind::Enumerate, 3},
      {"take", IterAdapterKind::Take, 4},         {"skip", IterAdapterKind::Skip, 5},
      {"rev", IterAdapterKind::Rev, 6},           {"collect", std::nullopt, -1},
      {"Map", std::nullopt, -1},                  {"", std::nullopt, -1},
  };
  for (const auto& c : adapters) {
    EXPECT_EQ(adapter_kind_from_method(c.method), c.kind) << c.method;
    if (c.kind) {
      EXPECT_EQ(static_cast<int>(*c.kind), c.number) << c.method;
    }
  }
  struct ConsumerCase {
    std::string_view method;
    std::optional<IterConsumerKind> kind;
    int number;
  };
  const std::vector<ConsumerCase> consumers = {
      {"collect", IterConsumerKind::Collect, 1}, {"fold", IterConsumerKind::Fold, 2},
      {"count", IterConsumerKind::Count, 3},     {"any", IterConsumerKind::Any, 4},
      {"all", IterConsumerKind::All, 5},         {"find", IterConsumerKind::Find, 6},
      {"next", IterConsumerKind::Next, 7},       {"map", std::nullopt, -1},
      {"for", std::nullopt, -1},
  };
  for (const auto& c : consumers) {
    EXPECT_EQ(consumer_kind_from_method(c.method), c.kind) << c.method;
    if (c.kind) {
      EXPECT_EQ(static_cast<int>(*c.kind), c.number) << c.method;
    }
  }
  // The lookups above cannot reach these two values, so their numbers are checked directly.
  EXPECT_EQ(static_cast<int>(IterConsumerKind::ForBody), 0);
  EXPECT_EQ(static_cast<int>(IterSourceKind::Split), 6);
}

TEST(IterDraft, ChainsShareEarlierDraftsAndPlanInSourceOrder) {
  auto source = IterDraft::from_source(IterSource{"i64", ast::SourceRange{0, 5, 1, 0}, IterSourceKind::Iter});
  auto mapped = IterDraft::extend(source, step(IterAdapterKind::Map, "i64", "String", 10));
  // Two different continuations of the same prefix.
  auto taken = IterDraft::extend(mapped, step(IterAdapterKind::Take, "String", "String", 20));
  auto filtered = IterDraft::extend(mapped, step(IterAdapterKind::Filter, "String", "String", 30));

  // Comparing addresses shows that extending a draft hands on the same source record and parent
  // rather than equal copies.
  EXPECT_EQ(taken->source.get(), source->source.get());
  EXPECT_EQ(taken->parent.get(), filtered->parent.get());
  EXPECT_TRUE(source->adapters().empty());

  IterPlan plan = IterPlan::from_draft(*taken, "String", "Vec<String>", ast::SourceRange{40, 9, 2, 0},
                                       IterConsumerKind::Collect);
  EXPECT_EQ(plan.source.kind, IterSourceKind::Iter);
  EXPECT_EQ(plan.source.item, "i64");
  ASSERT_EQ(plan.adapters.size(), 2u);
  EXPECT_EQ(plan.adapters[0].kind, IterAdapterKind::Map);
  EXPECT_EQ(plan.adapters[0].output, "String");
  EXPECT_EQ(plan.adapters[1].kind, IterAdapterKind::Take);
  EXPECT_EQ(plan.adapters[1].range.start, 20u);
  EXPECT_EQ(plan.result, "Vec<String>");
  EXPECT_EQ(plan.consumer, IterConsumerKind::Collect);

  // Item, result, range and consumer match the first plan, so the inequality below can come only
  // from the last adapter: Take at 20 against Filter at 30.
  auto other = IterPlan::from_draft(*filtered, "String", "Vec<String>", plan.range, IterConsumerKind::Collect);
  EXPECT_EQ(other.adapters[1].kind, IterAdapterKind::Filter);
  EXPECT_NE(plan, other);
}

TEST(IterDraft, EqualityWalksTheWholeChain) {
  // Each call allocates new drafts and a new source, so two results can be equal only field by
  // field. Only the kind of the last step varies.
  auto make = [](IterAdapterKind last) {
    auto source = IterDraft::from_source(IterSource{"i64", ast::SourceRange{0, 5, 1, 0}, IterSourceKind::Range});
    auto mapped = IterDraft::extend(source, step(IterAdapterKind::Map, "i64", "i64", 10));
    return IterDraft::extend(mapped, step(last, "i64", "i64", 20));
  };
  auto a = make(IterAdapterKind::Skip);
  EXPECT_TRUE(drafts_equal(a, a));
  EXPECT_TRUE(drafts_equal(a, make(IterAdapterKind::Skip)));
  EXPECT_FALSE(drafts_equal(a, make(IterAdapterKind::Rev)));
  // The parent is one step shorter, but the walk already stops at the first pair: Skip at 20
  // against Map at 10.
  EXPECT_FALSE(drafts_equal(a, a->parent));
  EXPECT_FALSE(drafts_equal(a, nullptr));
  // Two null chains count as equal because the walk ends before its first step; with one null, as
  // above, it returns false.
  EXPECT_TRUE(drafts_equal(nullptr, nullptr));
}

TEST(IterDraft, VeryLongChainReleasesWithoutDeepRecursion) {
  auto draft = IterDraft::from_source(IterSource{"i64", {}, IterSourceKind::Range});
  auto keep = draft;  // a shared prefix must survive the release
  for (int i = 0; i < 200'000; ++i) {
    // Moving `draft` in leaves each new step as the sole owner of the one before it, except for
    // the source, which `keep` also holds. That sole ownership is what lets the destructor loop
    // take the steps apart.
    draft = IterDraft::extend(std::move(draft), step(IterAdapterKind::Map, "i64", "i64", 0));
  }
  EXPECT_EQ(draft->adapters().size(), 200'000u);
  draft.reset();
  // The release loop stops at the source, where it sees two owners, itself and `keep`. Once it
  // lets go, `keep` is the only one left.
  EXPECT_EQ(keep.use_count(), 1);
  EXPECT_FALSE(keep->adapter.has_value());
}

}  // namespace
}  // namespace kez::typeck
