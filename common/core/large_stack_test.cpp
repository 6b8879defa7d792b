#include "common/core/large_stack.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

// Started threads run beside the caller until joined, each deep enough for
// the recursion the blocking form allows.
TEST(LargeStack, StartedThreadsRunTogetherUntilJoined) {
  struct Shared {
    std::atomic<int> arrived{0};
    std::atomic<std::size_t> depth{0};
  } shared;
  const auto task = [](void* p) {
    auto* s = static_cast<Shared*>(p);
    ++s->arrived;
    // Each waits for the other, which only a second running thread can end.
    while (s->arrived.load() < 2) std::this_thread::yield();
    char sink = 0;
    s->depth += depth_of(500000, &sink);
  };
  std::vector<LargeStackThread> threads;
  for (int i = 0; i < 2; ++i) {
    const auto thread = start_on_large_stack(task, &shared);
    ASSERT_TRUE(thread.has_value());
    EXPECT_GE(thread->stack_bytes, std::size_t{64} << 20);
    threads.push_back(*thread);
  }
  for (const LargeStackThread& thread : threads) pthread_join(thread.handle, nullptr);
  EXPECT_EQ(shared.depth.load(), 1000000u);
}

}  // namespace
}  // namespace kez::core
