#include "server/ide/folding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::ide {
namespace {

// Each fold as its kind's letter and the text it covers, in answer order.
std::vector<std::string> folds_of(std::string_view text) {
  std::vector<std::string> out;
  for (const Fold& fold : folding_ranges(text)) {
    out.push_back(std::string(fold.kind == FoldKind::Region ? "R:" : "C:") +
                  std::string(text.substr(fold.range.start, fold.range.length())));
  }
  return out;
}

TEST(Folding, BraceBlocksThatSpanLines) {
  struct Case {
    const char* text;
    std::vector<std::string> folds;
  };
  const Case cases[] = {
      {"", {}},
      {"fn f() { 1 }", {}},
      {"fn f() {\n    1\n}\n", {"R:{\n    1\n}"}},
      // Inner blocks close first and come first.
      {"fn f() {\n    if x {\n        1\n    }\n}", {"R:{\n        1\n    }", "R:{\n    if x {\n        1\n    }\n}"}},
      // Only the multi-line one of two nested blocks folds.
      {"fn f() {\n    g({ 1 })\n}", {"R:{\n    g({ 1 })\n}"}},
      // Braces count wherever they stand; an unmatched `}` is passed over
      // and a `{` never closed folds nothing.
      {"let s = \"{\";\n}\n", {"R:{\";\n}"}},
      {"}\nfn f() {\n}\n{\n", {"R:{\n}"}},
      {"-- lua! { x }\n/* { */\n}", {"R:{ */\n}"}},
      // CR LF line ends are line ends too.
      {"fn f() {\r\n}\r\n", {"R:{\r\n}"}},
  };
  for (const Case& c : cases) EXPECT_EQ(folds_of(c.text), c.folds) << c.text;
}

TEST(Folding, DocCommentRunsOfTwoLinesOrMore) {
  struct Case {
    const char* text;
    std::vector<std::string> folds;
  };
  const Case cases[] = {
      {"/// a\n/// b\n/// c\nfn f() {}\n", {"C:/// a\n/// b\n/// c"}},
      {"/// lone\nfn f() {}\n", {}},
      {"// a\n// b\n// c\n", {}},
      {"//! a\n//! b\n", {}},
      // Indented lines and "////" count; a plain comment ends a run.
      {"    /// a\n\t//// b\n// c\n/// d\n/// e", {"C:    /// a\n\t//// b", "C:/// d\n/// e"}},
      // The carriage return of a CR LF ending is not part of the line.
      {"/// a\r\n/// b\r\nx", {"C:/// a\r\n/// b"}},
      // A final line feed opens no last line; a run may end the text.
      {"x\n/// a\n/// b\n", {"C:/// a\n/// b"}},
      // Braces before doc comments, whatever their order in the text.
      {"/// a\n/// b\nfn f() {\n}\n", {"R:{\n}", "C:/// a\n/// b"}},
      // Unicode white space before the slashes is leading white space.
      {"\u00a0/// a\n\u3000/// b\n", {"C:\u00a0/// a\n\u3000/// b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(folds_of(c.text), c.folds) << c.text;
}

TEST(Folding, DeepAndLargeTextsInOnePass) {
  std::string text(200000, '{');
  text += '\n';
  text += std::string(200000, '}');
  const std::vector<Fold> folds = folding_ranges(text);
  ASSERT_EQ(folds.size(), 200000u);
  EXPECT_EQ(folds.front().range, core::TextRange(199999, 200002));
  EXPECT_EQ(folds.back().range, core::TextRange(0, static_cast<std::uint32_t>(text.size())));
}

}  // namespace
}  // namespace kez::ide
