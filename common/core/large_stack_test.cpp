#include "common/core/large_stack.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kez::core {
namespace {

// Recursion with a real frame per level, as a tree walk would have.
std::size_t depth_of(std::size_t n, volatile char* sink) {
  char frame[128];
  frame[0] = static_cast<char>(n);
  *sink = frame[0];
  if (n == 0) return 0;
  return 1 + depth_of(n - 1, frame);
}

TEST(LargeStack, ReturnsResultOfTheWork) {
  auto text = run_with_large_stack([] { return std::string("done"); });
  EXPECT_EQ(text, "done");
  auto owned = run_with_large_stack([] { return std::make_unique<int>(7); });
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(*owned, 7);
  int touched = 0;
  run_with_large_stack([&] { touched = 1; });
  EXPECT_EQ(touched, 1);
}

TEST(LargeStack, SurvivesRecursionFarBeyondADefaultStack) {
  // 500,000 levels of ~200 bytes is ~100 MB, more than ten times a default
  // 8 MiB stack.
  char sink = 0;
  std::size_t depth = run_with_large_stack([&] { return depth_of(500000, &sink); });
  EXPECT_EQ(depth, 500000u);
}

TEST(LargeStack, ReportsTheStackItObtained) {
  int ran = 0;
  std::size_t got = run_on_large_stack([](void* p) { ++*static_cast<int*>(p); }, &ran);
  EXPECT_EQ(ran, 1);
  EXPECT_GE(got, std::size_t{64} << 20);
}

}  // namespace
}  // namespace kez::core
