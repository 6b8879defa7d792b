/*
 * Tests the edit functions directly on small texts, then the same behaviour through requests to a
 * test server. The direct tests use tables of cases and pin exact ranges, with columns in UTF-16
 * units. The request tests open, close and write documents in a temporary directory, because the
 * answer depends on where the server takes a file's text from: the editor, the analysis or
 * nowhere. They also separate a null result, meaning nothing to do, from an error.
 */
#include "server/lsp/formatting.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"
#include "server/syntax/format/format.hpp"

namespace kez::lsp {
namespace {

namespace fs = std::filesystem;

TEST(FormatEdits, OneWholeDocumentEditOrNone) {
  const std::string messy = "fn main(){let x=1;}";
  const std::string formatted = format::format_str_width(messy, kFormatWidth);
  // Guards the sample itself: if the formatter left it alone, the text would be no example of a
  // needed edit.
  ASSERT_NE(formatted, messy);
  // Already formatted, and texts that do not parse: nothing to do.
  EXPECT_TRUE(format_edits(formatted).empty());
  EXPECT_TRUE(format_edits("fn main( {").empty());

  struct Case {
    std::string text;
    Position end;  // where the one edit ends: the end of the input
  };
  // Each end is a position in the input, not in the formatted text. In the last case the second
  // line counts 3 units for "// ", 1 for "é" and 2 for the astral character, which gives 6.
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
  // Seven arguments of 12 characters make 84; with 9 for the indented "call(" and 6 for "last);"
  // the line is 99 wide, just inside the limit.
  for (int i = 0; i < 7; ++i) call += "argument_" + std::to_string(i) + ", ";
  call += "last);\n}\n";
  const std::size_t width = call.rfind(';') + 1 - call.find("    call");
  ASSERT_GT(width, 80u);
  ASSERT_LT(width, 100u);
  // Only the doubled space after "fn" differs from the expected text, so the formatter has one
  // thing to mend and must leave the long call on its line.
  const std::string messy = "fn  main() {\n    call(" + call.substr(call.find("call(") + 5);
  const std::vector<TextEdit> edits = format_edits(messy);
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].new_text, call);
  // At 80 columns the outcome differs, which shows that the check above depends on the width
  // passed.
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

// Each case gives a text, the cursor position at which the line feed was typed and the insertions
// expected on the line below.
TEST(OnTypeEdits, DocCommentsContinueAndBracesIndent) {
  struct Case {
    std::string text;
    Position position;
    std::vector<TextEdit> edits;
  };
  auto insert = [](std::uint32_t line, std::string text) { return TextEdit{Range{{line, 0}, {line, 0}}, text}; };
  // In "fn f() {}" column 8 lies between the braces, so the text before the cursor ends in an
  // opening brace and indents; at column 9 it ends in a closing one and does not. The ideographic
  // space is one column but three bytes, so the cursor after the brace is at 3.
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
  // Checks the replacement of each edit on the way and returns just the ranges, which are what the
  // cases below differ in.
  auto ranges = [](std::string_view text, std::string_view pattern) {
    const syntax::LineIndex index(text);
    std::vector<Range> out;
    for (const TextEdit& edit : ssr_edits(text, index, pattern, "R")) {
      EXPECT_EQ(edit.new_text, "R");
      out.push_back(edit.range);
    }
    return out;
  };
  // The third "a" stays, since the search resumes behind the first match. Four of them give two
  // matches that meet at column 2.
  EXPECT_EQ(ranges("aaa", "aa"), (std::vector<Range>{{{0, 0}, {0, 2}}}));
  EXPECT_EQ(ranges("aaaa", "aa"), (std::vector<Range>{{{0, 0}, {0, 2}}, {{0, 2}, {0, 4}}}));
  EXPECT_EQ(ranges("Foo foo", "foo"), (std::vector<Range>{{{0, 4}, {0, 7}}}));
  // "x" is at column 2 on both lines: after "é" and a space on the first, after one character of
  // two units on the second.
  EXPECT_EQ(ranges("é x\n😀x", "x"), (std::vector<Range>{{{0, 2}, {0, 3}}, {{1, 2}, {1, 3}}}));
  // A pattern may span a line feed, and its edit then ends on the next line.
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

// Sent with the formatting requests as part of their params; the expected results do not depend on
// them.
const Json kOptions = {{"tabSize", 4u}, {"insertSpaces", true}};

Json formatting(testing::Harness& h, const std::string& uri) {
  return result_of(h, "textDocument/formatting", {{"textDocument", {{"uri", uri}}}, {"options", kOptions}});
}

Json range_formatting(testing::Harness& h, const std::string& uri, Range range) {
  return result_of(h, "textDocument/rangeFormatting",
                   {{"textDocument", {{"uri", uri}}}, {"range", to_json(range)}, {"options", kOptions}});
}

TEST(FormattingRequests, OpenDocumentsFormatTheEditorsText) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string tidy = "fn main() {\n    let x = 1;\n}\n";
  h.open(dir.uri("tidy.kez"), tidy);
  h.open(dir.uri("messy.kez"), "fn main(){let x=1;}\n");
  h.open(dir.uri("broken.kez"), "fn main( {\n");

  EXPECT_EQ(formatting(h, dir.uri("tidy.kez")), nullptr);
  // A text that does not parse gets the same null as a tidy one, not an error.
  EXPECT_EQ(formatting(h, dir.uri("broken.kez")), nullptr);
  // The messy text ends in a line feed, so the edit ends at 1:0. That is why a range starting at
  // 1:0 below still touches it and one starting at 1:1 does not.
  const Json whole = to_json(std::vector<TextEdit>{{Range{{0, 0}, {1, 0}}, tidy}});
  EXPECT_EQ(formatting(h, dir.uri("messy.kez")), whole);
  // Any range that does not begin after the end formats the whole document.
  EXPECT_EQ(range_formatting(h, dir.uri("messy.kez"), Range{{0, 3}, {0, 4}}), whole);
  EXPECT_EQ(range_formatting(h, dir.uri("messy.kez"), Range{{1, 0}, {1, 0}}), whole);
  EXPECT_EQ(range_formatting(h, dir.uri("messy.kez"), Range{{1, 1}, {2, 0}}), nullptr);
  EXPECT_EQ(range_formatting(h, dir.uri("messy.kez"), Range{{5, 0}, {6, 0}}), nullptr);
}

TEST(FormattingRequests, ClosedDocumentsFormatTheFileAndUnknownOnesNothing) {
  testing::TempDir dir;
  testing::Harness h;
  // Closed, a document that a scan read from disk falls back to the file,
  // which is then what gets formatted: the analysis' text of it.
  const fs::path path = dir.write("closed.kez", "fn  main() {}\n");
  // The editor's text is tidy while the file on disk is not, so the two answers show which text
  // was formatted.
  h.open(dir.uri("closed.kez"), "fn main() {}\n");
  EXPECT_EQ(formatting(h, dir.uri("closed.kez")), nullptr);
  const FileId file = *h.server.file_id_for_uri(dir.uri("closed.kez"));
  // Enters the file among the disk files by hand, as a scan would have. This has to happen before
  // the close, which otherwise drops the document from the analysis.
  h.server.disk_files()[file] = DiskFile{path.native(), path.native(), shared_text(""), analysis::SourceRootId(0)};
  h.close(dir.uri("closed.kez"));
  // Confirms that the close brought back the text on disk before formatting relies on it.
  ASSERT_EQ(h.text_of(file), "fn  main() {}\n");
  EXPECT_EQ(formatting(h, dir.uri("closed.kez")),
            to_json(std::vector<TextEdit>{{Range{{0, 0}, {1, 0}}, "fn main() {}\n"}}));

  // Never seen, or closed and so no longer in the analysis: nothing to
  // format, and the server goes on.
  h.open(dir.uri("dropped.kez"), "fn  main() {}\n");
  h.close(dir.uri("dropped.kez"));
  // Being on disk is not enough: no scan has read this file, so the analysis has no text for it.
  dir.write("on-disk-only.kez", "fn  main() {}\n");
  for (const std::string& uri : {dir.uri("on-disk-only.kez"), dir.uri("dropped.kez"),
                                 std::string("untitled:Untitled-1"), dir.uri("missing.kez")}) {
    EXPECT_EQ(formatting(h, uri), nullptr) << uri;
    EXPECT_EQ(range_formatting(h, uri, Range{{0, 0}, {0, 1}}), nullptr) << uri;
  }
  // The formatting request gave this URI a file id although it answered null.
  EXPECT_TRUE(h.server.file_id_for_uri(dir.uri("missing.kez")));
}

TEST(FormattingRequests, OnTypeFormattingAfterALineFeed) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("typing.kez");
  h.open(uri, "struct P {}\n    /// doc\n\n    fn f() {\n\n");
  auto on_type = [&](std::string target, Position position, std::string ch) {
    return result_of(h, "textDocument/onTypeFormatting",
                     {{"textDocument", {{"uri", target}}}, {"position", to_json(position)}, {"ch", ch},
                      {"options", kOptions}});
  };
  auto insert = [](std::uint32_t line, std::string text) {
    return to_json(std::vector<TextEdit>{{Range{{line, 0}, {line, 0}}, std::move(text)}});
  };
  // Column 11 is the end of "    /// doc", and column 12 in the next check is the end of "    fn
  // f() {".
  EXPECT_EQ(on_type(uri, {1, 11}, "\n"), insert(2, "/// "));
  EXPECT_EQ(on_type(uri, {3, 12}, "\n"), insert(4, "        "));
  // The text before the cursor is "struc", which neither starts a doc comment nor ends in a brace.
  EXPECT_EQ(on_type(uri, {0, 5}, "\n"), nullptr);
  EXPECT_EQ(on_type(uri, {1, 11}, ";"), nullptr);
  // The typed text must be exactly one line feed; two of them are not accepted either.
  EXPECT_EQ(on_type(uri, {1, 11}, "\n\n"), nullptr);
  EXPECT_EQ(on_type(dir.uri("unknown.kez"), {0, 0}, "\n"), nullptr);
}

TEST(FormattingRequests, SearchAndReplaceOverEveryKnownFile) {
  testing::TempDir dir;
  testing::Harness h;
  h.open(dir.uri("a.kez"), "aaa\n");
  h.open(dir.uri("b.kez"), "let b = \"aa\";\n");
  h.open(dir.uri("none.kez"), "xyz\n");
  std::string many;
  for (int i = 0; i < 150; ++i) many += "zqz ";
  h.open(dir.uri("many.kez"), many);
  auto ssr = [&](Json arguments, std::string command = "kez.ssr") {
    return answer_to(h, "workspace/executeCommand", {{"command", command}, {"arguments", std::move(arguments)}});
  };

  // "aaa" gives one edit, and in the other file the match starts at column 9, behind the quote.
  // The files without a match must be missing from the changes.
  const Response replaced = ssr({"aa", "b"});
  ASSERT_TRUE(replaced.result);
  EXPECT_EQ(*replaced.result, Json::parse(R"({"changes": {
      ")" + dir.uri("a.kez") + R"(": [{"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 2}},
                                     "newText": "b"}],
      ")" + dir.uri("b.kez") + R"(": [{"range": {"start": {"line": 0, "character": 9}, "end": {"line": 0, "character": 11}},
                                     "newText": "b"}]}})"));

  // The third argument is ignored, and the 150 matches in one file are cut to 101.
  const Response capped = ssr({"zqz", "y", "ignored"});
  ASSERT_TRUE(capped.result);
  EXPECT_EQ((*capped.result)["changes"][dir.uri("many.kez")].size(), 101u);

  const char* kEmpty = "SSR: pattern and replacement must be non-empty";
  // The number and the null are read as empty strings, so they get the same refusal as arguments
  // that really are empty.
  for (const Json& arguments : {Json{"aa", ""}, Json{"", "b"}, Json{1, "b"}, Json{"aa", nullptr}}) {
    const Response refused = ssr(arguments);
    ASSERT_TRUE(refused.error) << arguments;
    EXPECT_EQ(refused.error->code, error_code::kInvalidParams);
    EXPECT_EQ(refused.error->message, kEmpty);
  }
  // Too few arguments, a pattern without a match and an unknown command all answer null rather
  // than an error.
  EXPECT_EQ(ssr({"aa"}).result, Json(nullptr));
  EXPECT_EQ(ssr(Json::array()).result, Json(nullptr));
  EXPECT_EQ(ssr({"found nowhere", "b"}).result, Json(nullptr));
  EXPECT_EQ(ssr({"aa", "b"}, "kez.other").result, Json(nullptr));
  // No arguments at all decode as an empty list.
  EXPECT_EQ(answer_to(h, "workspace/executeCommand", {{"command", "kez.ssr"}}).result, Json(nullptr));
}

}  // namespace
}  // namespace kez::lsp
