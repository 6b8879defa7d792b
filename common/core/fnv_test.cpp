#include "common/core/fnv.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kez::core {
namespace {

// Reference values of the published 64-bit FNV-1a test vectors.
TEST(Fnv1a64, MatchesTheReferenceVectors) {
  struct Case {
    std::string_view bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
      {std::string_view("\0", 1), 0xaf63bd4c8601b7dfull},
      {"\xff", 0xaf64724c8602eb6eull},
  };
  for (const Case& c : cases) EXPECT_EQ(fnv1a64(c.bytes), c.hash) << c.bytes;
}

TEST(Fnv1a64, ASeedContinuesAHash) {
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  EXPECT_EQ(fnv1a64("", 0x1234u), 0x1234u);
  EXPECT_NE(fnv1a64("x", 0x84222325cbf29ce4ull), fnv1a64("x"));
}

}  // namespace
}  // namespace kez::core
