#include "compiler/hir/scoped_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kez::hir {
namespace {

using Names = ScopedNames<int>;
using Innermost = std::vector<std::pair<std::string_view, int>>;

TEST(ScopedNames, InnerBindingShadowsAndClosingRestoresTheOuter) {
  Names names;
  names.push();
  names.bind("x", 1);
  names.bind("y", 2);
  names.push();
  names.bind("x", 10);
  ASSERT_NE(names.lookup("x"), nullptr);
  EXPECT_EQ(*names.lookup("x"), 10);
  EXPECT_EQ(names.find("x")->scope, 1u);
  EXPECT_EQ(names.find("y")->scope, 0u);
  names.pop();
  EXPECT_EQ(*names.lookup("x"), 1);
  EXPECT_EQ(names.find("x")->scope, 0u);
  names.pop();
  EXPECT_EQ(names.lookup("x"), nullptr);
  EXPECT_FALSE(names.find("y").has_value());
  EXPECT_EQ(names.depth(), 0u);
}

// Rebinding in the same scope replaces the value and keeps the mutable
// mark; closing the scope then leaves nothing of either binding.
TEST(ScopedNames, RebindingInOneScopeReplacesAndKeepsTheMark) {
  Names names;
  names.push();
  names.bind("x", 1);
  names.push();
  names.bind("x", 2);
  names.mark_mutable("x");
  names.bind("x", 3);
  EXPECT_EQ(names.find("x")->value, 3);
  EXPECT_TRUE(names.find("x")->is_mutable);
  EXPECT_EQ(names.innermost(), (Innermost{{"x", 3}}));
  names.pop();
  EXPECT_EQ(names.find("x")->value, 1);
  EXPECT_FALSE(names.find("x")->is_mutable);
}

// Marking reaches only the innermost scope's binding, and binding without
// an open scope does nothing.
TEST(ScopedNames, MarkAndBindOutsideTheirScopeDoNothing) {
  Names names;
  names.bind("free", 1);
  EXPECT_EQ(names.lookup("free"), nullptr);
  names.push();
  names.bind("outer", 1);
  names.push();
  names.mark_mutable("outer");
  names.mark_mutable("unbound");
  EXPECT_FALSE(names.find("outer")->is_mutable);
  EXPECT_FALSE(names.find("unbound").has_value());
}

TEST(ScopedNames, InnermostIsSortedByNameWhateverTheBindingOrder) {
  Names names;
  names.push();
  names.bind("outer", 0);
  names.push();
  for (const char* name : {"zeta", "alpha", "mid"}) names.bind(name, static_cast<int>(std::string(name).size()));
  EXPECT_EQ(names.innermost(), (Innermost{{"alpha", 5}, {"mid", 3}, {"zeta", 4}}));
}

// Many names over many scopes, bound, shadowed, rebound and dropped in a
// fixed pseudo-random order: every name must always give what a plain stack
// of maps gives, through the table's growth and the removals that move
// other names within it.
TEST(ScopedNames, ManyNamesAgreeWithAStackOfMaps) {
  std::vector<std::string> pool;
  for (int i = 0; i < 300; ++i) pool.push_back("n" + std::to_string(i * 7919 % 1000) + std::string(i % 11, 'x'));
  Names names;
  std::vector<std::map<std::string, int>> model;
  std::uint32_t state = 12345;
  auto next = [&state](std::uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  auto expected = [&model](const std::string& name) -> std::optional<std::pair<int, std::size_t>> {
    for (std::size_t depth = model.size(); depth-- > 0;) {
      if (auto found = model[depth].find(name); found != model[depth].end()) return std::pair{found->second, depth};
    }
    return std::nullopt;
  };
  for (int step = 0; step < 20000; ++step) {
    const std::uint32_t op = next(10);
    if (op == 0 && model.size() < 40) {
      names.push();
      model.emplace_back();
    } else if (op == 1 && !model.empty()) {
      names.pop();
      model.pop_back();
    } else if (!model.empty()) {
      const std::string& name = pool[next(static_cast<std::uint32_t>(pool.size()))];
      names.bind(name, step);
      model.back()[name] = step;
    }
    if (step % 97 != 0) continue;
    for (const std::string& name : pool) {
      auto want = expected(name);
      auto got = names.find(name);
      ASSERT_EQ(got.has_value(), want.has_value()) << name << " at step " << step;
      if (!want) continue;
      ASSERT_EQ(got->value, want->first) << name << " at step " << step;
      ASSERT_EQ(got->scope, want->second) << name << " at step " << step;
    }
  }
  while (!model.empty()) {
    names.pop();
    model.pop_back();
  }
  for (const std::string& name : pool) EXPECT_EQ(names.lookup(name), nullptr) << name;
}

// One new name per scope, thousands deep, with every tenth name shadowing
// an earlier one: the names outlive several regrowths of the table, and
// closing the scopes one by one must give each name up, or restore the one
// it shadowed, without losing any other.
TEST(ScopedNames, DeepNestingSurvivesGrowthAndUnwinds) {
  constexpr int kDepth = 3000;
  std::vector<std::string> pool;
  for (int i = 0; i < kDepth; ++i) pool.push_back("v" + std::to_string(i));
  auto name_at = [&pool](int depth) -> const std::string& { return pool[depth % 10 == 9 ? depth / 2 : depth]; };
  Names names;
  for (int depth = 0; depth < kDepth; ++depth) {
    names.push();
    names.bind(name_at(depth), depth);
  }
  for (int depth = kDepth - 1; depth >= 0; --depth) {
    // Scope `depth` is innermost: every name holds its latest binding.
    if (depth % 250 == 0) {
      std::map<std::string, int> latest;
      for (int d = 0; d <= depth; ++d) latest[name_at(d)] = d;
      for (const auto& [name, bound] : latest) {
        auto found = names.find(name);
        ASSERT_TRUE(found.has_value()) << name << " at depth " << depth;
        ASSERT_EQ(found->value, bound) << name << " at depth " << depth;
        ASSERT_EQ(found->scope, static_cast<std::size_t>(bound)) << name << " at depth " << depth;
      }
    }
    names.pop();
    if (depth % 10 != 9) {
      EXPECT_EQ(names.lookup(name_at(depth)), nullptr) << name_at(depth);
    }
  }
  EXPECT_EQ(names.depth(), 0u);
}

// Every name's home is one of the last three slots whatever the table's
// size, so runs of names wrap around the end and collide at every size.
struct EndHeavyHash {
  std::uint32_t operator()(std::string_view name) const { return 0xffffffffu - static_cast<std::uint32_t>(name.size() % 3); }
};

TEST(ScopedNames, CollidingNamesSurviveGrowthAndUnwind) {
  ScopedNames<int, EndHeavyHash> names;
  std::vector<std::string> pool;
  for (int i = 0; i < 200; ++i) pool.push_back(std::string(static_cast<std::size_t>(1 + i % 7), 'a') + std::to_string(i));
  for (int depth = 0; depth < 200; ++depth) {
    names.push();
    names.bind(pool[static_cast<std::size_t>(depth)], depth);
    if (depth % 4 == 3) names.bind(pool[static_cast<std::size_t>(depth / 2)], -depth);
  }
  for (int depth = 199; depth >= 0; --depth) {
    for (int d = 0; d <= depth; ++d) {
      // The latest binding of pool[d] in scopes 0..depth.
      int want = d;
      for (int e = d; e <= depth; ++e) {
        if (e % 4 == 3 && e / 2 == d) want = -e;
      }
      const int* found = names.lookup(pool[static_cast<std::size_t>(d)]);
      ASSERT_NE(found, nullptr) << pool[static_cast<std::size_t>(d)] << " at depth " << depth;
      ASSERT_EQ(*found, want) << pool[static_cast<std::size_t>(d)] << " at depth " << depth;
    }
    names.pop();
    EXPECT_EQ(names.lookup(pool[static_cast<std::size_t>(depth)]), nullptr) << depth;
  }
}

// The hash reads a name in words and then in pieces of four, two and one
// bytes: a byte that one of those reads drops or reads twice would leave
// names differing only there with one hash. A changed byte, at any place in
// a name of any length around those boundaries, must change the hash; and
// a name's bytes past its end must not count.
TEST(NameHash, EveryByteOfTheNameCountsAndNothingPastIt) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t length = 1; length <= 24; ++length) {
    const std::string name = text.substr(0, length);
    const std::uint32_t base = NameHash{}(name);
    for (std::size_t at = 0; at < length; ++at) {
      std::string changed = name;
      changed[at] = static_cast<char>(changed[at] ^ 0x20);
      EXPECT_NE(NameHash{}(changed), base) << "length " << length << ", byte " << at;
    }
    EXPECT_EQ(NameHash{}(std::string_view(text).substr(0, length)), base) << "length " << length;
  }
}

TEST(ScopedNamesDeathTest, ClosingAScopeNeverOpenedStops) {
  Names names;
  EXPECT_DEATH(names.pop(), "closing a scope that was never opened");
}

}  // namespace
}  // namespace kez::hir
