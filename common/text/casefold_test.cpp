/*
 * Compares to_lowercase with expected UTF-8 bytes and simple_lowercase with expected code points.
 * The string cases include results that depend on neighbouring characters, such as the final
 * sigma, and results whose length differs from the input. The last test needs no expected bytes:
 * it lowers a sample of characters twice and requires the second pass to change nothing.
 */
#include "common/text/casefold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::text {
namespace {

TEST(ToLowercase, FullMappingsAcrossScripts) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A literal is split after a hex escape when the next character is itself a hex digit, as in
  // \x9F before E; unsplit, the escape would take in that letter too.
  const std::vector<Case> cases = {
      {"ascii", "Hello_World42", "hello_world42"},
      {"dotted capital I expands", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"kelvin sign", "\xE2\x84\xAA", "k"},
      {"angstrom sign", "\xE2\x84\xAB", "\xC3\xA5"},
      {"latin-1 and greek", "\xC3\x89T\xC3\x89 \xCE\x91\xCE\x92", "\xC3\xA9t\xC3\xA9 \xCE\xB1\xCE\xB2"},
      {"cyrillic", "\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80"},
      {"outside the basic plane (Deseret)", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
      {"sharp s stays", "STRA\xC3\x9F" "E", "stra\xC3\x9F" "e"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"titlecase digraph", "\xC7\x85", "\xC7\x86"},
      {"no case", "\xE6\x97\xA5\xE6\x9C\xAC 123", "\xE6\x97\xA5\xE6\x9C\xAC 123"},
      {"final sigma at a word end", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"sigma inside a word", "\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1\xCF\x83\xCE\xB1"},
      {"sigma alone", "\xCE\xA3", "\xCF\x83"},
      {"sigma after a word, before space", "A\xCE\xA3 B", "a\xCF\x82 b"},
      {"case-ignorable between", "A'\xCE\xA3'", "a'\xCF\x82'"},
      {"malformed bytes kept", "A\xFF\xC3" "B", "a\xFF\xC3" "b"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(to_lowercase(c.in), c.out) << c.name;
}

TEST(ToLowercase, SimpleMappingIsItselfWithoutOne) {
  EXPECT_EQ(simple_lowercase(U'A'), U'a');
  EXPECT_EQ(simple_lowercase(0x212A), U'k');
  EXPECT_EQ(simple_lowercase(0x0130), U'i');  // the simple form drops the dot
  EXPECT_EQ(simple_lowercase(U'a'), U'a');
  EXPECT_EQ(simple_lowercase(0x10FFFF), 0x10FFFFu);
  EXPECT_EQ(simple_lowercase(0x1E921), 0x1E943u);  // Adlam, the last block with case
}

TEST(ToLowercase, IsIdempotent) {
  std::string all;
  for (char32_t c = 0x20; c < 0x2C00; c += 7) {
    std::string one;
    if (c >= 0xD800 && c < 0xE000) continue;
    if (c < 0x80) {
      one.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // Two-byte form: U+00C8 gives 0xC0 | 3 and 0x80 | 8, the bytes C3 88.
      one = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      one = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    all += one + " ";
  }
  std::string once = to_lowercase(all);
  EXPECT_EQ(to_lowercase(once), once);
  // Without this check, a to_lowercase that returned its input unchanged would pass the comparison
  // above.
  EXPECT_NE(once, all);
}

}  // namespace
}  // namespace kez::text
