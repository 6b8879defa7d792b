/*
 * Tests the UTF-8, white space, integer literal and Lua literal helpers, mostly with tables of
 * inputs and expected results. One test works differently: it builds random byte strings and takes
 * decode_utf8 as the reference that the counting and boundary functions must agree with. A change
 * in how the decoder groups malformed bytes therefore reaches those functions' tests as well.
 * Table loops use EXPECT and print the input, so one failing row does not hide the rows after it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/text/integer_literal.hpp"
#include "common/text/lua_literal.hpp"
#include "common/text/utf8.hpp"
#include "common/text/white_space.hpp"

namespace kez::text {
namespace {

TEST(Utf8, DecodesWellFormedAndMalformedSequences) {
  struct Case {
    std::string bytes;
    char32_t point;
    // The number of bytes a caller steps over, also for malformed input: E2 82 followed by x has
    // length 2, which leaves the x to be read as its own character.
    std::uint32_t length;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"A", U'A', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x82\xAC", 0x20AC, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      // Overlong forms, surrogates and code points past U+10FFFF.
      {"\xC0\xA0", REPLACEMENT_CHARACTER, 1, false},
      {"\xE0\x80\xA0", REPLACEMENT_CHARACTER, 1, false},
      {"\xED\xA0\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xF4\x90\x80\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xF5\x80\x80\x80", REPLACEMENT_CHARACTER, 1, false},
      // A stray continuation byte, and truncated sequences: the prefix that
      // could still have been valid is taken as one character.
      {"\x80", REPLACEMENT_CHARACTER, 1, false},
      {"\xE2\x82", REPLACEMENT_CHARACTER, 2, false},
      {"\xE2\x82x", REPLACEMENT_CHARACTER, 2, false},
      {"\xF0\x9F\x98", REPLACEMENT_CHARACTER, 3, false},
  };
  for (const Case& c : cases) {
    const Decoded d = decode_utf8(c.bytes, 0);
    EXPECT_EQ(d.code_point, c.point) << c.bytes;
    EXPECT_EQ(d.length, c.length) << c.bytes;
    EXPECT_EQ(d.valid, c.valid) << c.bytes;
  }
}

TEST(Utf8, CountsCharactersAndUtf16Units) {
  struct Case {
    std::string text;
    std::size_t chars;
    std::size_t utf16;
  };
  // The two counts part only above U+FFFF, where one character takes two UTF-16 units. A malformed
  // group counts as one in both: ab followed by E2 82 is three.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"plain ascii text, longer than eight", 35, 35},
      {"h\xC3\xA9llo", 5, 5},
      {"\xE2\x82\xAC" "1", 2, 2},
      {"x\xF0\x9F\x98\x80y", 3, 4},
      {"\x80\x80", 2, 2},
      {"ab\xE2\x82", 3, 3},
      {"0123456789abcdef\xF0\x9F\x98\x80", 17, 18},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(char_count(c.text), c.chars) << c.text;
    EXPECT_EQ(utf16_length(c.text), c.utf16) << c.text;
  }
}

TEST(Utf8, ClampsToCharacterBoundaries) {
  // "a" "é" "😀" "b": starts at 0, 1, 3, 7; length 8.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" "b";
  struct Case {
    std::size_t at;
    std::size_t floor;
    std::size_t ceil;
  };
  // Offset 4 falls inside the four-byte character that runs from 3 to 7, so it goes down to 3 or
  // up to 7. Offsets past the end, such as 9 and 1000, become 8 in both directions.
  const std::vector<Case> cases = {
      {0, 0, 0}, {1, 1, 1}, {2, 1, 3}, {3, 3, 3}, {4, 3, 7}, {5, 3, 7},
      {6, 3, 7}, {7, 7, 7}, {8, 8, 8}, {9, 8, 8}, {1000, 8, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(floor_char_boundary(text, c.at), c.floor) << c.at;
    EXPECT_EQ(ceil_char_boundary(text, c.at), c.ceil) << c.at;
    // The end of the text, offset 8, is a boundary; offset 9 is not, since its floor is 8.
    EXPECT_EQ(is_char_boundary(text, c.at), c.floor == c.at && c.at <= text.size()) << c.at;
  }
}

// The boundary helpers agree with a walk of the decoder from the start, on
// any bytes: they never split what the decoder takes as one character.
TEST(Utf8, BoundariesAgreeWithDecodingOnRandomBytes) {
  // The C++ standard fixes this generator's output for a given seed, and plain remainders avoid
  // the library's distributions, whose results may differ, so a failing round can be repeated.
  std::mt19937 rng(7);
  // Whole characters are mixed with stray and truncated ones, and joining pieces can make new
  // characters: E2 82 followed by BF becomes one valid three-byte character.
  const std::vector<std::string> pieces = {"a", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\x80", "\xBF", "\xC2", "\xE2\x82", "\xF0\x9F", "\xED\xA0\x80",
                                           "\xF4\x90", "\xFF", "\xC0\xAF"};
  for (int round = 0; round < 500; ++round) {
    std::string text;
    // Between 0 and 11 pieces; with none, the text is empty and offset 0 is its only boundary.
    const int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
    // One entry for each offset, with an extra one for the end of the text, which is a boundary
    // though no character starts there.
    std::vector<bool> start(text.size() + 1, false);
    std::size_t chars = 0;
    // Relies on decode_utf8 returning a length of at least 1 for malformed bytes too; a length of
    // 0 would loop forever.
    for (std::size_t at = 0; at < text.size(); at += decode_utf8(text, at).length) {
      start[at] = true;
      ++chars;
    }
    start[text.size()] = true;
    ASSERT_EQ(char_count(text), chars);
    // Replacing malformed bytes must change the text exactly when there are some, so the two
    // functions check each other.
    ASSERT_EQ(is_valid_utf8(text), lossy_utf8(text) == text);
    for (std::size_t at = 0; at <= text.size(); ++at) {
      ASSERT_EQ(is_char_boundary(text, at), start[at]) << round << " at " << at;
      const std::size_t floor = floor_char_boundary(text, at);
      const std::size_t ceil = ceil_char_boundary(text, at);
      ASSERT_TRUE(start[floor] && floor <= at);
      ASSERT_TRUE(start[ceil] && ceil >= at);
      // For an offset inside a character this shows that both results are the nearest ones: a
      // helper that went one character too far would leave a start between them.
      for (std::size_t between = floor + 1; between < ceil; ++between) ASSERT_FALSE(start[between]);
    }
  }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string trimmed;
    std::string start_trimmed;
  };
  // The third column keeps white space at the end, so a row such as " a b " tells trim_start apart
  // from trim.
  const std::vector<Case> cases = {
      {"", "", ""},
      {"  \t\r\n", "", ""},
      {" a b ", "a b", "a b "},
      // No-break space, ideographic space, line separator, next line.
      {"\xC2\xA0x\xE3\x80\x80", "x", "x\xE3\x80\x80"},
      {"\xE2\x80\xA8x\xC2\x85", "x", "x\xC2\x85"},
      {"\x0Bx\x0C", "x", "x\x0C"},
      // A zero-width space and the byte 0x1C are not white space.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
      {"\x1Cx", "\x1Cx", "\x1Cx"},
      // Malformed bytes stop the trim: an overlong space, a lone lead byte,
      // a continuation byte that looks like the end of a space.
      {"\xC0\xA0x ", "\xC0\xA0x", "\xC0\xA0x "},
      {" x\xC2", "x\xC2", "x\xC2"},
      {" x\xA0", "x\xA0", "x\xA0"},
      {"x\x80\xA0 ", "x\x80\xA0", "x\x80\xA0 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start_trimmed) << c.in;
    // Blank needs no column of its own: text is blank exactly when trimming leaves nothing, the
    // empty string included.
    EXPECT_EQ(is_blank(c.in), c.trimmed.empty()) << c.in;
  }
}

TEST(WhiteSpace, KnowsEveryWhiteSpaceCodePoint) {
  const std::vector<char32_t> white = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000,
                                       0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Several of these sit right beside a white space character, to catch a range that is one too
  // wide: 0x08 and 0x0E around 0x09 to 0x0D, 0x84 and 0x86 around 0x85, and 0x200B after 0x200A.
  const std::vector<char32_t> other = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x9F, 0x180E, 0x200B,
                                       0x200D, 0x2060, 0xFEFF, 0x3001, REPLACEMENT_CHARACTER};
  // The cast is needed for printing, since C++20 deletes the narrow stream operator for char32_t.
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(LuaLiteral, MapKeysAreTheValuesLuaStores) {
  struct Case {
    LiteralKey kind;
    std::string text;
    bool negated;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases = {
      {LiteralKey::String, R"("a\x41\u{48}\65")", false, "saAHA"},
      {LiteralKey::String, R"("a\z   b")", false, "sab"},
      // An escape Lua refuses is compared with nothing.
      {LiteralKey::String, R"("\q")", false, std::nullopt},
      {LiteralKey::String, R"("\300")", false, std::nullopt},
      {LiteralKey::Bool, "true", false, "btrue"},
      {LiteralKey::Int, "1_000", false, "i1000"},
      {LiteralKey::Int, "0x10", true, "i-16"},
      // Every prefix the code generator reads gives the value it writes.
      {LiteralKey::Int, "0o17", false, "i15"},
      {LiteralKey::Int, "0B1_01", false, "i5"},
      {LiteralKey::Int, "0", true, "i0"},
      {LiteralKey::Int, "-5", true, "i5"},
      {LiteralKey::Int, "9223372036854775808", true, "i-9223372036854775808"},
      {LiteralKey::Int, "9223372036854775808", false, std::nullopt},
      // A float of an integer's value is that integer's key.
      {LiteralKey::Float, "16.0", false, "i16"},
      {LiteralKey::Float, "0.0", true, "i0"},
      {LiteralKey::Float, "-2.0", false, "i-2"},
      {LiteralKey::Float, "1.5", true, "f-0x1.8p+0"},
      {LiteralKey::Float, "1e400", false, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(constant_map_key(c.kind, c.text, c.negated), c.key) << c.text << (c.negated ? " negated" : "");
  }
  // The written form keeps the spelling, so a message shows -2.0 where the comparison key is i-2.
  EXPECT_EQ(written_map_key(LiteralKey::Float, "2.0", true), "-2.0");
  EXPECT_EQ(written_map_key(LiteralKey::String, "\"a\"", false), "\"a\"");
}

TEST(IntegerLiteral, ReadsPrefixesUnderscoresAndRefusesWhatHasNoValue) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> magnitude;
  };
  // Both sides of the limit are here: 18446744073709551615 is the largest 64-bit value and the
  // number ending in 616 is one past it. In 12a the letter has the value 10, which base 10 lacks.
  const std::vector<Case> cases = {
      {"0", 0},
      {"1_000", 1000},
      {"0x1F", 31},
      {"0XfF", 255},
      {"0o17", 15},
      {"0O_7", 7},
      {"0b101", 5},
      {"0_b1", 1},  // underscores go before the prefix is read
      {"18446744073709551615", UINT64_MAX},
      {"0xFFFFFFFFFFFFFFFF", UINT64_MAX},
      // No digits, a digit the base lacks, or past 64 bits.
      {"0x", std::nullopt},
      {"0b_", std::nullopt},
      {"0b102", std::nullopt},
      {"0o8", std::nullopt},
      {"0xfg", std::nullopt},
      {"12a", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"0x1_0000_0000_0000_0000", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(integer_magnitude(c.text), c.magnitude) << c.text;
  // Checks the split itself: the underscore right after the prefix goes too, and the digits keep
  // their case.
  const IntegerDigits read = integer_digits("0x_Ab_c");
  EXPECT_EQ(read.digits, "Abc");
  EXPECT_EQ(read.base, 16);
}

// The escape shown is the one Lua's lexer stops at, as far as it read.
TEST(LuaStringEscapes, FindsTheFirstEscapeLuaRefuses) {
  struct Case {
    const char* literal;
    std::optional<std::string> bad;
  } cases[] = {
      {R"("plain")", std::nullopt},
      {R"("\a\b\f\n\r\t\v\\\"\'")", std::nullopt},
      {R"("\x41\xfF")", std::nullopt},
      {R"("\0\65\255\0659")", std::nullopt},
      {R"("\u{0}\u{7FFFFFFF}\u{00000041}")", std::nullopt},
      {"\"\\z   \n  skipped\"", std::nullopt},
      {"\"line\\\ncontinued\\\r\nagain\"", std::nullopt},
      {R"("\q")", "\\q"},
      {R"("ok \x4")", "\\x4"},
      {R"("\x4g")", "\\x4g"},
      {R"("\x")", "\\x"},
      {R"("\256")", "\\256"},
      {R"("\999")", "\\999"},
      {R"("\u41")", "\\u4"},
      {R"("\u{}")", "\\u{}"},
      {R"("\u{41")", "\\u{41"},
      {R"("\u{80000000}")", "\\u{80000000"},
      {R"("\u{G}")", "\\u{G"},
      {"\"\\\xc3\xa9\"", "\\\xc3\xa9"},
      {R"("fine \n then \d")", "\\d"},
  };
  for (const Case& c : cases) {
    // Comparing the optionals checks both at once: whether an escape is refused, and the exact
    // text reported for it.
    EXPECT_EQ(invalid_string_escape(c.literal), c.bad) << c.literal;
  }
}

}  // namespace
}  // namespace kez::text
