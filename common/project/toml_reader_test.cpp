#include "common/project/toml_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kez::project {
namespace {

struct ErrorCase {
  std::string_view text;
  std::string_view message;  // empty: any message but ours for characters
  std::uint32_t line;
  std::uint32_t column;
};

// Characters beyond ASCII where TOML allows none, and escapes in multi-line
// strings that no TOML document may hold: each is reported at the character,
// unless the text before it is already wrong.
TEST(TomlReader, CharactersBeyondAsciiWhereTomlAllowsNoneAreReportedAtTheCharacter) {
  const ErrorCase cases[] = {
      {"a = 1\u00A1\n", "unexpected character '\u00A1' outside a string or comment", 1, 6},
      {"\u00E9 = 1\n", "unexpected character '\u00E9' outside a string or comment", 1, 1},
      {"a\u00A1 = 1\n", "unexpected character '\u00A1' outside a string or comment", 1, 2},
      {"[t\u00E9]\n", "unexpected character '\u00E9' outside a string or comment", 1, 3},
      {"[[a]]\u3001\n", "unexpected character '\u3001' outside a string or comment", 1, 6},
      {"a = [1, \u0400]\n", "unexpected character '\u0400' outside a string or comment", 1, 9},
      {"t = { b = 1 \u00C0}\n", "unexpected character '\u00C0' outside a string or comment", 1, 13},
      {"x = \"\u00E9\" \u00A1\n", "unexpected character '\u00A1' outside a string or comment", 1, 9},
      {"a = 1 # \u00E9 is fine here\nb = 2\u00E9\n", "unexpected character '\u00E9' outside a string or comment", 2, 6},
      {"a = 1\u0085\n", "unexpected character '\\u{85}' outside a string or comment", 1, 6},
      // A byte-order mark is not a column.
      {"\xEF\xBB\xBF" "a = 1 \u00E9\n", "unexpected character '\u00E9' outside a string or comment", 1, 7},
      {"a = \"\"\"x\\\u00E9\"\"\"\n", "unknown escape sequence '\\\u00E9'", 1, 10},
      {"a = \"\"\"x\\  \u00E9\"\"\"\n", "line-ending backslashes must be the last non-whitespace character on the line", 1,
       12},
      // The library's own error comes first when it is earlier in the text.
      {"a = = 1 \u00E9\n", "", 1, 5},
      {"[a\nb = 1 \u00E9\n", "", 1, 3},
      // A value not started by a quote runs to the next blank or bracket,
      // quotes and all: the library stops at its first wrong character.
      {"a = 1.\"x\u00A1\"\n", "", 1, 7},
      {"a = 07':32:00\u00A1\n", "", 1, 7},
      {"a = 1e\x01\"\u00A1\"\n", "", 1, 7},
      {"a = [1\"\u00A1\"]\n", "", 1, 7},
      {"a = 1979-05-27 0\"\u00A1\"\n", "", 1, 5},
      // Malformed UTF-8 is the library's to report.
      {"a = 1\xFF\n", "", 1, 5},
      {"a = \"\"\"x\\\n\xFF\"\"\"\n", "", 1, 10},
  };
  for (const ErrorCase& c : cases) {
    auto parsed = parse_toml_document(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    const TomlError& error = parsed.error();
    if (c.message.empty()) {
      EXPECT_EQ(error.message.find("unexpected character"), std::string::npos) << c.text << ": " << error.message;
    } else {
      EXPECT_EQ(error.message, c.message) << c.text;
    }
    EXPECT_EQ(error.position.line, c.line) << c.text << ": " << error.message;
    EXPECT_EQ(error.position.column, c.column) << c.text << ": " << error.message;
  }
}

const TomlEntry* entry(const TomlValue& table, std::string_view key) {
  for (const TomlEntry& e : table.entries) {
    if (e.key == key) return &e;
  }
  return nullptr;
}

TEST(TomlReader, CharactersBeyondAsciiReadWhereTomlAllowsThem) {
  struct Case {
    std::string_view text;
    std::string_view key;
    std::string_view value;
  };
  const Case cases[] = {
      {"\"\u00E9\u00A1\" = \"\u00F1\u00A1\"\n", "\u00E9\u00A1", "\u00F1\u00A1"},
      {"'\u0400' = '\u00A1'  # \u00A1\n", "\u0400", "\u00A1"},
      {"a = \"\"\"\u00A1\\n\u00E9\"\"\"\n", "a", "\u00A1\n\u00E9"},
      {"a = '''\u00A1\\\n\u00E9'''\n", "a", "\u00A1\\\n\u00E9"},
      // The first character after a line-ending backslash.
      {"a = \"\"\"x\\\n  \u00A1y\"\"\"\n", "a", "x\u00A1y"},
      {"a = \"\"\"x\\  \r\n\r\n \t\u0400\"\"\"\n", "a", "x\u0400"},
      {"a = \"\"\"\\\n\U0001F600\"\"\"\n", "a", "\U0001F600"},
      // Only space and tab are blanks in TOML: a no-break space is kept.
      {"a = \"\"\"x\\\n\u00A0y\"\"\"\n", "a", "x\u00A0y"},
      // Strings in keys, headers, arrays and inline tables, after a bare
      // key that looks like a number: the innermost string is checked.
      {"1.\"\u00A1\" = \"\u00E9\"\n", "1", "\u00E9"},
      {"a = [ \"x\",\n \"\u00A1\" ]\n", "a", "\u00A1"},
      {"a = [ \"x\"\n , '\u00A1' ]\n", "a", "\u00A1"},
      {"t = { \"\u00A1\" = \"\u00E9\" }\n", "t", "\u00E9"},
      {"[ \"\u00A1\" ]\nb = \"\u00E9\"\n", "\u00A1", "\u00E9"},
      {"a = {}\nb = []\nc = [[], {}, \"\u00A1\", { d = \"\u00E9\" }]\n", "c", "\u00E9"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_toml_document(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().message;
    const TomlEntry* found = entry(*parsed, c.key);
    ASSERT_NE(found, nullptr) << c.text;
    // The innermost string: the last item or entry, all the way down.
    const TomlValue* value = &found->value;
    while (value->kind != TomlValue::Kind::String) {
      if (!value->items.empty()) {
        value = &value->items.back();
      } else {
        ASSERT_FALSE(value->entries.empty()) << c.text;
        value = &value->entries.back().value;
      }
    }
    EXPECT_EQ(value->text, c.value) << c.text;
  }

}

// A character that reaches the library as an escape is longer there; what
// follows it on its line is still placed at its column in the document.
TEST(TomlReader, PositionsAfterAnEscapedCharacterAreTheDocumentsOwn) {
  for (std::string_view escaped : {"\u00E9", "\U0001F600"}) {
    std::string text = "s = { a = \"\"\"x\\\n " + std::string(escaped) + "\"\"\", b = 1, c = 2 }\nd = 3\n";
    auto parsed = parse_toml_document(text);
    ASSERT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message;
    const TomlEntry* s = entry(*parsed, "s");
    ASSERT_NE(s, nullptr);
    const TomlEntry* b = entry(s->value, "b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->key_position.line, 2u);
    EXPECT_EQ(b->key_position.column, 8u) << escaped;
    EXPECT_EQ(b->value.position.column, 12u) << escaped;
    const TomlEntry* d = entry(*parsed, "d");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->key_position.column, 1u);

    // An error after the escaped character, on its line.
    std::string wrong = "a = \"\"\"x\\\n " + std::string(escaped) + "\"\"\" = 1\n";
    auto failed = parse_toml_document(wrong);
    ASSERT_FALSE(failed.has_value()) << wrong;
    EXPECT_EQ(failed.error().position.line, 2u);
    EXPECT_EQ(failed.error().position.column, 7u) << escaped << ": " << failed.error().message;
  }
}

}  // namespace
}  // namespace kez::project
