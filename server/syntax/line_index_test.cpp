#include "server/syntax/line_index.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/text/utf8.hpp"

namespace kez::syntax {
namespace {

struct OffsetCase {
  std::uint32_t line;
  std::uint32_t col;
  std::uint32_t offset;
};
struct LineColCase {
  std::uint32_t offset;
  LineCol position;
};
struct IndexCase {
  std::string name;
  std::string text;
  std::vector<std::uint32_t> line_starts;
  std::vector<OffsetCase> offsets;
  std::vector<LineColCase> positions;
};

const std::string TWO_BYTE = "\xC3\xA9";              // U+00E9, one unit
const std::string ASTRAL = "\xF0\x9F\x98\x80";         // U+1F600, two units
constexpr std::uint32_t MAX = 0xFFFF'FFFFu;

TEST(LineIndex, ConvertsBothWays) {
  const std::vector<IndexCase> cases = {
      {"empty", "", {0}, {{0, 5, 0}, {1, 0, 0}, {MAX, MAX, 0}}, {{7, {0, 0}}, {0, {0, 0}}}},
      {"a LF b",
       "a\nb",
       {0, 2},
       {{0, 9, 1}, {1, 9, 3}, {1, 0, 2}, {2, 0, 3}},
       {{1, {0, 1}}, {2, {1, 0}}, {3, {1, 1}}, {99, {1, 1}}}},
      {"CR LF",
       "ab\r\ncd",
       {0, 4},
       {{0, 10, 2}, {0, 1, 1}, {1, 2, 6}},
       {{2, {0, 2}}, {3, {0, 3}}, {4, {1, 0}}}},
      {"CR LF alone", "\r\n", {0, 2}, {{0, 1, 0}, {1, 0, 2}}, {{1, {0, 1}}, {2, {1, 0}}}},
      {"LF alone", "\n", {0, 1}, {{0, 3, 0}, {1, 0, 1}, {2, 0, 1}}, {{0, {0, 0}}, {1, {1, 0}}}},
      {"two-byte character",
       TWO_BYTE + "x",
       {0},
       {{0, 0, 0}, {0, 1, 2}, {0, 2, 3}, {0, 9, 3}},
       {{2, {0, 1}}, {3, {0, 2}}}},
      {"character above U+FFFF",
       ASTRAL + "x",
       {0},
       {{0, 1, 0}, {0, 2, 4}, {0, 3, 5}},
       {{4, {0, 2}}, {5, {0, 3}}}},
      {"ends in LF", "ab\n", {0, 3}, {{1, 3, 3}, {0, MAX, 2}}, {{3, {1, 0}}}},
      // A lone CR is line content, at the end of a line or of the text.
      {"lone CR at the end", "ab\r", {0}, {{0, 9, 3}, {0, 3, 3}}, {{3, {0, 3}}}},
      {"lone CR before a line", "a\rb\nc", {0, 4}, {{0, 9, 3}, {0, 2, 2}}, {{2, {0, 2}}}},
      {"non-ASCII line with CR LF",
       TWO_BYTE + "\r\n" + ASTRAL + "\n",
       {0, 4, 9},
       {{0, 9, 2}, {1, 9, 8}, {1, 1, 4}, {2, 0, 9}},
       {{2, {0, 1}}, {3, {0, 2}}, {8, {1, 2}}}},
      // An untrusted column near 2^32 must not wrap around.
      {"huge column", "abc\ndef", {0, 4}, {{0, MAX, 3}, {1, MAX, 7}, {MAX, 0, 7}}, {}},
  };
  for (const IndexCase& c : cases) {
    const LineIndex index(c.text);
    EXPECT_EQ(index.line_starts(), c.line_starts) << c.name;
    EXPECT_EQ(index.len(), c.text.size()) << c.name;
    for (const OffsetCase& o : c.offsets) {
      EXPECT_EQ(index.offset(o.line, o.col, c.text), o.offset) << c.name << " (" << o.line << ", " << o.col << ")";
    }
    for (const LineColCase& p : c.positions) {
      EXPECT_EQ(index.line_col(p.offset, c.text), p.position) << c.name << " offset " << p.offset;
    }
  }
}

// Offsets inside a character, or a text other than the indexed one, give
// positions inside the text given, on character starts.
TEST(LineIndex, StaysInsideTheTextGiven) {
  const std::string text = "a" + ASTRAL + "b\n" + TWO_BYTE;
  const LineIndex index(text);
  EXPECT_EQ(index.line_col(2, text), (LineCol{0, 1}));
  EXPECT_EQ(index.line_col(4, text), (LineCol{0, 1}));
  EXPECT_EQ(index.line_col(8, text), (LineCol{1, 0}));
  EXPECT_EQ(index.line_col(9, text), (LineCol{1, 1}));

  const std::vector<std::string> others = {"", "a", "\xF0\x9F", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                                           "\n\n\n\n\n\n", TWO_BYTE + TWO_BYTE + TWO_BYTE + TWO_BYTE};
  for (const std::string& other : others) {
    for (std::uint32_t line = 0; line < 4; ++line) {
      for (std::uint32_t col : {0u, 1u, 2u, 5u, MAX}) {
        const std::uint32_t at = index.offset(line, col, other);
        EXPECT_TRUE(text::is_char_boundary(other, at)) << other << " " << line << ":" << col << " -> " << at;
      }
    }
    for (std::uint32_t offset = 0; offset < 20; ++offset) {
      const LineCol position = index.line_col(offset, other);
      EXPECT_LT(position.line, index.line_count());
      EXPECT_LE(position.col, other.size());
    }
  }
}

// Round trip: every character start that is not the LF of a CR LF comes back
// from its own position.
TEST(LineIndex, OffsetOfLineColIsTheOffset) {
  std::mt19937 rng(42);
  const std::vector<std::string> pieces = {"a", "b", " ", "\n", "\r\n", "\r", TWO_BYTE, "\xE2\x82\xAC", ASTRAL};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 40);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    const LineIndex index(text);
    for (std::uint32_t at = 0; at <= text.size(); ++at) {
      if (!text::is_char_boundary(text, at)) continue;
      if (at > 0 && text[at] == '\n' && text[at - 1] == '\r') continue;
      const LineCol position = index.line_col(at, text);
      ASSERT_EQ(index.offset(position.line, position.col, text), at)
          << "round " << round << " offset " << at << " at (" << position.line << ", " << position.col << ")";
    }
  }
}

}  // namespace
}  // namespace kez::syntax
