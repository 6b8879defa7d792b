#include "compiler/hir/scoped_names.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(ScopedNamesDeathTest, ClosingAScopeNeverOpenedStops) {
  Names names;
  EXPECT_DEATH(names.pop(), "closing a scope that was never opened");
}

}  // namespace
}  // namespace kez::hir
