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

// The byte-at-a-time definition, against which the hash's eight-byte turns
// are checked at every length around and across a turn's end, with bytes
// above 0x7f where a sign extension would show.
std::uint64_t hash_one_byte_at_a_time(std::string_view bytes, std::uint64_t hash) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= FNV1A64_PRIME;
  }
  return hash;
}

TEST(Fnv1a64, EveryLengthAndSplitHashesAsOneByteAtATime) {
  std::string text;
  for (int i = 0; i < 41; ++i) text += static_cast<char>((i * 37 + 11) % 256);
  for (const std::uint64_t seed : {FNV1A64_OFFSET_BASIS, std::uint64_t{0}, std::uint64_t{0x84222325cbf29ce4ull}}) {
    for (std::size_t length = 0; length <= text.size(); ++length) {
      const std::string_view prefix = std::string_view(text).substr(0, length);
      const std::uint64_t expected = hash_one_byte_at_a_time(prefix, seed);
      EXPECT_EQ(fnv1a64(prefix, seed), expected) << "length " << length << " seed " << seed;
      for (std::size_t split = 0; split <= length; ++split) {
        EXPECT_EQ(fnv1a64(prefix.substr(split), fnv1a64(prefix.substr(0, split), seed)), expected)
            << "length " << length << " split " << split;
      }
    }
  }
}

TEST(Fnv1a64, HighBytesAreHashedUnsigned) {
  const std::string high(19, '\x80');
  EXPECT_EQ(fnv1a64(high), hash_one_byte_at_a_time(high, FNV1A64_OFFSET_BASIS));
  const std::string all_ff(16, '\xff');
  EXPECT_EQ(fnv1a64(all_ff), fnv1a64(all_ff.substr(8), fnv1a64("\xff\xff\xff\xff\xff\xff\xff\xff")));
  EXPECT_EQ(fnv1a64(all_ff.substr(0, 1)), 0xaf64724c8602eb6eull);
}

// The hash may be taken in a constant expression; both ways must agree.
TEST(Fnv1a64, ConstantEvaluationAgrees) {
  constexpr std::string_view text = "a text longer than one eight-byte turn, ending mid-turn";
  constexpr std::uint64_t at_compile_time = fnv1a64(text);
  static_assert(at_compile_time != FNV1A64_OFFSET_BASIS);
  volatile std::size_t length = text.size();
  EXPECT_EQ(fnv1a64(text.substr(0, length)), at_compile_time);
  EXPECT_EQ(at_compile_time, hash_one_byte_at_a_time(text, FNV1A64_OFFSET_BASIS));
}

}  // namespace
}  // namespace kez::core
