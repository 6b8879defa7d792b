/*
 * Checks that cfg_findings reports each unreadable condition with the right message at the right
 * place. The first test is a table: every case writes its source with the expected places marked
 * inline, unmarked splits that into clean text and byte ranges, and the parsed text goes through
 * cfg_findings with default options. Messages and ranges are then compared as whole lists, so a
 * missing, extra or misordered finding fails. The second test parses one text and asks twice under
 * different options.
 */
#include "server/analysis/cfg_findings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

// The text without its `[[...]]` markers, and the ranges they marked.
std::pair<std::string, std::vector<core::TextRange>> unmarked(std::string_view marked) {
  std::string text;
  std::vector<core::TextRange> ranges;
  std::uint32_t start = 0;
  for (std::size_t i = 0; i < marked.size(); ++i) {
    // In `#[[[cfg]]` the attribute's own bracket comes first.
    if (marked.substr(i, 3) == "[[[") {
      // Only one bracket is copied and the scan moves on by one, so the next step sees the
      // remaining two as a marker. `#[[[cfg]](a, b)]` thus becomes `#[cfg(a, b)]` with the range 2
      // to 5.
      text += marked[i];
    } else if (marked.substr(i, 2) == "[[") {
      // Markers are never copied, so the size of the text so far is the offset in the clean text.
      // The extra step here and at the closing marker skips the second bracket.
      start = static_cast<std::uint32_t>(text.size());
      ++i;
    } else if (marked.substr(i, 2) == "]]") {
      // One start is remembered, so markers cannot nest, and a case's source must not hold `]]` of
      // its own.
      ranges.emplace_back(start, static_cast<std::uint32_t>(text.size()));
      ++i;
    } else {
      text += marked[i];
    }
  }
  return {text, ranges};
}

std::string unsupported(std::string_view name) {
  return "unsupported cfg predicate `" + std::string(name) + "`; expected all, any, or not";
}

TEST(CfgFindings, ConditionsKezcCannotReadAreShownAtTheirPredicate) {
  const std::string only_flags = "cfg conditions only accept flags, string key/value pairs, and booleans";
  struct Case {
    const char* name;
    const char* text;  // each finding's place marked with [[...]]
    // One message for each marked place, in source order; empty when nothing may be reported.
    std::vector<std::string> messages;
  };
  // A bad predicate hides what is inside it: `x(y(1))` expects one finding, at `x`. A literal
  // given by cfg_attr counts only when its condition holds, so `not(debug)` reports it and `debug`
  // does not.
  const Case cases[] = {
      {"a predicate deep in a condition", "#[cfg(all(feature = \"fast\", not([[debug]](1, 2))))]\nfn f() {}\n",
       {unsupported("debug")}},
      {"a predicate whose arguments are wrong too", "#[cfg(any(a, [[x]](y(1))))]\nfn f() {}\n", {unsupported("x")}},
      {"`not` of two", "#[cfg([[not]](a, b))]\nfn f() {}\n", {"not requires exactly one condition"}},
      {"a number as a value", "#[cfg([[level]] = 3)]\nfn f() {}\n", {only_flags}},
      {"a number as a condition", "#[cfg([[3]])]\nfn f() {}\n", {only_flags}},
      {"two conditions", "#[[[cfg]](a, b)]\nfn f() {}\n", {"cfg requires exactly one condition"}},
      {"no condition", "#[[[cfg]]()]\nfn f() {}\n", {"cfg requires exactly one condition"}},
      {"cfg_attr without an attribute", "#[[[cfg_attr]](debug)]\nfn f() {}\n",
       {"cfg_attr requires a condition and at least one attribute"}},
      {"cfg_attr giving a literal", "#[[[cfg_attr]](not(debug), \"x\")]\nfn f() {}\n",
       {"cfg_attr result must be an attribute, not a literal"}},
      {"cfg_attr giving a condition kezc cannot read", "#[cfg_attr(not(debug), cfg([[other]](1)))]\nfn f() {}\n",
       {unsupported("other")}},
      {"an item the configuration leaves out is read all the same",
       "#[cfg(feature = \"never\")]\n#[cfg([[bad]](1))]\nfn f() {}\n", {unsupported("bad")}},
      {"each item of the file",
       "#[cfg([[a]](1))]\nfn f() {}\n#[cfg([[b]](1))]\nstruct S {}\n", {unsupported("a"), unsupported("b")}},
      {"members of kept items",
       "struct S {\n    #[cfg([[f]](1))]\n    x: i64,\n}\n"
       "enum E {\n    #[cfg(any(debug, [[v]]()))]\n    A,\n    B { #[cfg([[g]](1))] y: i64 },\n}\n"
       "impl S {\n    #[cfg(true)]\n    fn ok(self) {}\n    #[cfg([[m]]())]\n    fn g(self) {}\n}\n"
       "trait T {\n    #[cfg([[t]]())]\n    fn h(self);\n}\n"
       "extern \"lua\" {\n    #[cfg([[e]]())]\n    fn x();\n}\n",
       {unsupported("f"), unsupported("v"), unsupported("g"), unsupported("m"), unsupported("t"), unsupported("e")}},
      // The build never reads the members of what it leaves out.
      {"members of items left out",
       "#[cfg(feature = \"never\")]\nstruct S {\n    #[cfg(wrong(1))]\n    x: i64,\n}\n"
       "enum E {\n    #[cfg(not(debug))]\n    A,\n    #[cfg(debug)]\n    B { #[cfg(wrong(1))] y: i64 },\n}\n",
       {}},
      {"conditions kezc reads",
       "#[cfg(any(debug, feature = \"x\", true, all(), not(false)))]\n#[cfg_attr(debug, inline)]\n"
       "#[cfg_attr(debug, \"x\")]\n#[inline]\nfn f() {}\n",
       {}},
  };
  for (const Case& c : cases) {
    const auto [text, ranges] = unmarked(c.text);
    const syntax::Parse parse = syntax::parse_source_file(text);
    // The conditions are wrong in meaning, not in syntax, so a parse error means the case itself
    // is miswritten. ASSERT ends the whole test here, while the EXPECT checks below let later
    // cases run.
    ASSERT_TRUE(parse.errors.empty()) << c.name;
    // Default options hold neither `debug` nor a feature, which decides the items the cases count
    // as left out.
    const std::vector<ItemNameFinding> found = cfg_findings(parse.root, core::CfgOptions{});
    std::vector<std::string> messages;
    std::vector<core::TextRange> places;
    for (const ItemNameFinding& finding : found) {
      messages.push_back(finding.message);
      places.push_back(finding.range);
      EXPECT_EQ(finding.code, core::DiagnosticCode::ParseUnexpectedToken) << c.name;
    }
    EXPECT_EQ(messages, c.messages) << c.name;
    EXPECT_EQ(places, ranges) << c.name;
  }
}

// Which items are kept depends on the configuration: a member of an item
// only a feature keeps is read only with that feature.
TEST(CfgFindings, TheConfigurationDecidesWhichMembersAreRead) {
  const std::string text = "#[cfg(feature = \"net\")]\nstruct S {\n    #[cfg(wrong(1))]\n    x: i64,\n}\n";
  const syntax::Parse parse = syntax::parse_source_file(text);
  // Without the feature the struct is left out, so its field's condition goes unread.
  EXPECT_TRUE(cfg_findings(parse.root, core::CfgOptions{}).empty());
  core::CfgOptions net;
  net.insert_value("feature", "net");
  // The same tree is read again, so only the options can account for the new finding.
  const std::vector<ItemNameFinding> found = cfg_findings(parse.root, net);
  // Stops before found[0] is read from an empty list.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, unsupported("wrong"));
  EXPECT_EQ(text.substr(found[0].range.start, found[0].range.end - found[0].range.start), "wrong");
}

}  // namespace
}  // namespace kez::analysis
