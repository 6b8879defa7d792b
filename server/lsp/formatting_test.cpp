#include "server/lsp/formatting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/syntax/format/format.hpp"

namespace kez::lsp {
namespace {

TEST(FormatEdits, OneWholeDocumentEditOrNone) {
  const std::string messy = "fn main(){let x=1;}";
  const std::string formatted = format::format_str_width(messy, kFormatWidth);
  ASSERT_NE(formatted, messy);
  // Already formatted, and texts that do not parse: nothing to do.
  EXPECT_TRUE(format_edits(formatted).empty());
  EXPECT_TRUE(format_edits("fn main( {").empty());

  struct Case {
    std::string text;
    Position end;  // where the one edit ends: the end of the input
  };
  const Case cases[] = {
      {messy, {0, 19}},
      // A final line feed ends the edit at character 0 of the next line.
      {"fn  main() {}\n", {1, 0}},
      {"fn main() {}\r\n\r\n", {2, 0}},
      // Columns are UTF-16 units: "é" is one, an astral character two.
      {"fn  main() {}\n// é😀", {1, 6}},
  };
  for (const Case& c : cases) {
    const std::vector<TextEdit> edits = format_edits(c.text);
    ASSERT_EQ(edits.size(), 1u) << c.text;
    EXPECT_EQ(edits[0].range, (Range{{0, 0}, c.end})) << c.text;
    EXPECT_EQ(edits[0].new_text, format::format_str_width(c.text, kFormatWidth)) << c.text;
  }
}

TEST(FormatEdits, TheWidthIsAHundredColumns) {
  // A call that fits in 100 columns but not in 80 stays on one line.
  std::string call = "fn main() {\n    call(";
  for (int i = 0; i < 7; ++i) call += "argument_" + std::to_string(i) + ", ";
  call += "last);\n}\n";
  const std::size_t width = call.rfind(';') + 1 - call.find("    call");
  ASSERT_GT(width, 80u);
  ASSERT_LT(width, 100u);
  const std::string messy = "fn  main() {\n    call(" + call.substr(call.find("call(") + 5);
  const std::vector<TextEdit> edits = format_edits(messy);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].new_text, call);
  EXPECT_NE(format::format_str_width(messy, 80), call);
}

TEST(FormatEdits, RangeFormattingKeepsTheEditsItTouches) {
  const TextEdit whole{Range{{0, 0}, {3, 0}}, "x"};
  struct Case {
    Range range;
    bool kept;
  };
  const Case cases[] = {
      {{{1, 2}, {1, 4}}, true},   // a small range inside
      {{{0, 0}, {0, 0}}, true},   // touching the start
      {{{3, 0}, {3, 0}}, true},   // touching the end
      {{{2, 7}, {9, 0}}, true},   // running past the end
      {{{3, 1}, {4, 0}}, false},  // starting after the end
      {{{4, 0}, {4, 0}}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edits_touching({whole}, c.range).size(), c.kept ? 1u : 0u)
        << c.range.start.line << ":" << c.range.start.character;
  }
}

TEST(OnTypeEdits, DocCommentsContinueAndBracesIndent) {
  struct Case {
    std::string text;
    Position position;
    std::vector<TextEdit> edits;
  };
  auto insert = [](std::uint32_t line, std::string text) { return TextEdit{Range{{line, 0}, {line, 0}}, text}; };
  const std::vector<Case> cases = {
      {"    /// doc\n\n", {0, 11}, {insert(1, "/// ")}},
      {"    fn f() {\n\n", {0, 12}, {insert(1, "        ")}},
      {"fn f() {  \n", {0, 10}, {insert(1, "    ")}},
      // Both at once: the doc comment's edit first.
      {"/// {\n", {0, 5}, {insert(1, "/// "), insert(1, "    ")}},
      // Only the text before the cursor counts.
      {"fn f() {}\n", {0, 8}, {insert(1, "    ")}},
      {"fn f() {}\n", {0, 9}, {}},
      {"x /// no\n", {0, 8}, {}},
      {"// plain\n", {0, 8}, {}},
      // Unicode white space is indentation too, and is kept as it is.
      {"\u3000\t{\n", {0, 3}, {insert(1, "\u3000\t    ")}},
      // Columns past the line end are clamped; lines past the text are empty.
      {"    {\n", {0, 99}, {insert(1, "        ")}},
      {"{\n", {7, 0}, {}},
      {"", {0, 0}, {}},
  };
  for (const Case& c : cases) {
    const syntax::LineIndex index(c.text);
    EXPECT_EQ(on_type_edits(c.text, index, c.position), c.edits) << c.text;
  }
}

TEST(SsrEdits, ExactNonOverlappingMatchesInTextOrder) {
  auto ranges = [](std::string_view text, std::string_view pattern) {
    const syntax::LineIndex index(text);
    std::vector<Range> out;
    for (const TextEdit& edit : ssr_edits(text, index, pattern, "R")) {
      EXPECT_EQ(edit.new_text, "R");
      out.push_back(edit.range);
    }
    return out;
  };
  EXPECT_EQ(ranges("aaa", "aa"), (std::vector<Range>{{{0, 0}, {0, 2}}}));
  EXPECT_EQ(ranges("aaaa", "aa"), (std::vector<Range>{{{0, 0}, {0, 2}}, {{0, 2}, {0, 4}}}));
  EXPECT_EQ(ranges("Foo foo", "foo"), (std::vector<Range>{{{0, 4}, {0, 7}}}));
  EXPECT_EQ(ranges("é x\n😀x", "x"), (std::vector<Range>{{{0, 2}, {0, 3}}, {{1, 2}, {1, 3}}}));
  EXPECT_EQ(ranges("a\nb", "a\nb"), (std::vector<Range>{{{0, 0}, {1, 1}}}));
  EXPECT_TRUE(ranges("abc", "x").empty());
  EXPECT_TRUE(ranges("abc", "").empty());
}

TEST(SsrEdits, AFileGivesAtMost101Edits) {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "x\n";
  const syntax::LineIndex index(text);
  const std::vector<TextEdit> edits = ssr_edits(text, index, "x", "y");
  ASSERT_EQ(edits.size(), 101u);
  EXPECT_EQ(edits.back().range, (Range{{100, 0}, {100, 1}}));
}

}  // namespace
}  // namespace kez::lsp
