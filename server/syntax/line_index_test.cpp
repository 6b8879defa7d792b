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
      // A lone CR ends a line as the protocol counts lines, at the end of
      // the text too; CR CR LF is a lone CR and then a CR LF.
      {"lone CR at the end", "ab\r", {0, 3}, {{0, 9, 2}, {0, 3, 2}, {1, 0, 3}}, {{2, {0, 2}}, {3, {1, 0}}}},
      {"lone CR before a line",
       "a\rb\nc",
       {0, 2, 4},
       {{0, 9, 1}, {1, 0, 2}, {1, 9, 3}, {2, 0, 4}},
       {{1, {0, 1}}, {2, {1, 0}}, {4, {2, 0}}}},
      {"lone CRs only", "\r\r", {0, 1, 2}, {{0, 5, 0}, {1, 5, 1}, {2, 5, 2}}, {{1, {1, 0}}, {2, {2, 0}}}},
      {"CR CR LF", "a\r\r\nb", {0, 2, 4}, {{0, 9, 1}, {1, 9, 2}, {2, 0, 4}}, {{2, {1, 0}}, {3, {1, 1}}, {4, {2, 0}}}},
      {"LF CR", "a\n\rb", {0, 2, 3}, {{1, 9, 2}, {2, 1, 4}}, {{2, {1, 0}}, {3, {2, 0}}}},
      {"non-ASCII line with a lone CR",
       TWO_BYTE + "\r" + ASTRAL,
       {0, 3},
       {{0, 9, 2}, {1, 2, 7}, {1, 1, 3}},
       {{2, {0, 1}}, {3, {1, 0}}, {7, {1, 2}}}},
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

// Long lines that are not all ASCII: every column agrees with one walk
// along the line, in both directions, wherever it falls against the index's
// internal checkpoints. Lines of different kinds around them must not borrow
// each other's checkpoints.
TEST(LineIndex, LongNonAsciiLinesAgreeWithAWalkAlongTheLine) {
  std::mt19937 rng(7);
  // No CR among them: a lone CR ends a line.
  const std::vector<std::string> pieces = {"a", "bc", " ", TWO_BYTE, "\xE2\x82\xAC", ASTRAL};
  auto long_line = [&](std::size_t bytes) {
    std::string line;
    while (line.size() < bytes) line += pieces[rng() % pieces.size()];
    return line;
  };
  const std::vector<std::string> lines = {long_line(3000), std::string(700, 'x'), long_line(257), "", long_line(1900)};
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += lines[i] + (i % 2 == 0 ? "\r\n" : "\n");
  text += long_line(1200);

  const LineIndex index(text);
  std::uint32_t line = 0;
  std::uint32_t col = 0;
  std::size_t checked = 0;
  for (std::size_t at = 0; at < text.size();) {
    const text::Decoded d = text::decode_utf8(text, at);
    const auto offset = static_cast<std::uint32_t>(at);
    ASSERT_EQ(index.line_col(offset, text), (LineCol{line, col})) << "offset " << at;
    if (text[at] == '\n') {
      ++line;
      col = 0;
    } else {
      // The LF of a CR LF shares its column with the CR's end.
      if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) {
        ASSERT_EQ(index.offset(line, col, text), offset) << "(" << line << ", " << col << ")";
      }
      if (text::utf16_units(d.code_point) == 2) {
        // Between the two units of a surrogate pair: the character's start.
        ASSERT_EQ(index.offset(line, col + 1, text), offset) << "(" << line << ", " << col + 1 << ")";
      }
      col += static_cast<std::uint32_t>(text::utf16_units(d.code_point));
      ++checked;
    }
    at += d.length;
  }
  EXPECT_EQ(line, lines.size());
  EXPECT_GT(checked, 4000u);
  // Past a line's content: its end, before the CR LF or LF.
  EXPECT_EQ(index.offset(0, MAX, text), lines[0].size());
  EXPECT_EQ(index.offset(4, MAX, text), text.rfind("\r\n"));

  // Checkpoints of the indexed text inside characters of another text.
  for (const std::string& other : {text.substr(1), text.substr(0, 2000), text.substr(3, 5000)}) {
    for (std::uint32_t l = 0; l < 6; ++l) {
      for (std::uint32_t c : {0u, 255u, 256u, 1000u, 2999u, MAX}) {
        const std::uint32_t at = index.offset(l, c, other);
        EXPECT_TRUE(text::is_char_boundary(other, at)) << l << ":" << c << " -> " << at;
      }
    }
    for (std::uint32_t offset = 0; offset < text.size(); offset += 97) {
      const LineCol position = index.line_col(offset, other);
      EXPECT_LT(position.line, index.line_count());
      EXPECT_LE(position.col, other.size());
    }
  }
}

// One character outside ASCII at the start of a line of some megabytes:
// the columns of positions all along it, as a file's diagnostics and tokens
// ask for them. Counting each from the line's start took minutes here.
TEST(LineIndex, PositionsAlongAVeryLongLine) {
  const std::string text = TWO_BYTE + std::string(4u << 20, 'x') + "\n" + TWO_BYTE;
  const LineIndex index(text);
  const auto last = static_cast<std::uint32_t>(text.size() - 3);
  for (std::uint32_t at = 2; at <= last; at += 211) {
    ASSERT_EQ(index.line_col(at, text), (LineCol{0, at - 1})) << at;
    ASSERT_EQ(index.offset(0, at - 1, text), at) << at;
  }
  EXPECT_EQ(index.line_col(last + 1, text), (LineCol{1, 0}));
  EXPECT_EQ(index.offset(1, 1, text), text.size());
}

}  // namespace
}  // namespace kez::syntax
