/*
 * Pins the exact bytes of hover markdown at three levels, each building on the one before. The
 * first test checks the signature renderer alone, the second checks that the conversion to a
 * protocol hover adds the footer and drops the range, and the last sends real requests through a
 * harness holding an opened document. Expected strings are written out in full, so a change of a
 * newline, fence or rule fails here.
 */
#include "server/lsp/hover.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// Spelled out here rather than taken from the messages header, so that a
// change of the bytes editors see shows up as a failing test.
const std::string kFooter =
    "\n\n---\n\n"
    "[Go to Definition](command:editor.action.revealDefinition) \xC2\xB7 "
    "[Find References](command:editor.action.referenceSearch.trigger) \xC2\xB7 "
    "[Peek Definition](command:editor.action.peekDefinition)";

struct MarkdownCase {
  const char* name;
  // No value and an empty string are different inputs: the first gives no context line, the second
  // gives a line of two bare backticks.
  std::optional<std::string> context;
  std::string signature;
  std::optional<std::string> documentation;
  std::string expected;
};

TEST(SignatureMarkdown, ExactBytes) {
  const std::vector<MarkdownCase> cases = {
      {"signature alone", std::nullopt, "let x: i64", std::nullopt, "```kez\nlet x: i64\n```"},
      {"context, signature and documentation", "app::shapes", "struct Point", "A point.\n\nIn the plane.",
       "`app::shapes`\n\n```kez\nstruct Point\n```\n\n---\n\nA point.\n\nIn the plane."},
      {"empty context keeps its line", "", "fn f() -> ()", std::nullopt, "``\n\n```kez\nfn f() -> ()\n```"},
      {"empty documentation adds no rule", "std", "fn print(s: String)", "", "`std`\n\n```kez\nfn print(s: String)\n```"},
      {"a fence inside the signature is not escaped", std::nullopt, "a ``` b", std::nullopt,
       "```kez\na ``` b\n```"},
      {"markdown in the documentation is not escaped", std::nullopt, "x", "*bold* `code`",
       "```kez\nx\n```\n\n---\n\n*bold* `code`"},
      {"empty signature", std::nullopt, "", std::nullopt, "```kez\n\n```"},
  };
  for (const MarkdownCase& c : cases) {
    // A failed expectation does not stop the loop, so the case name is streamed to tell which rows
    // broke.
    EXPECT_EQ(render_signature_markdown(c.context, c.signature, c.documentation), c.expected) << c.name;
  }
}

TEST(LspHover, AppendsTheFooterAndNeverARange) {
  // The initialiser order is signature, context, documentation, range, file; unlike
  // `MarkdownCase`, the signature comes before the context.
  ide::HoverResult bare{"let x: i64", std::nullopt, std::nullopt, core::TextRange{4, 5}, ide::FileId(3)};
  const Hover hover = to_lsp_hover(bare);
  EXPECT_EQ(hover.contents.kind, "markdown");
  EXPECT_EQ(hover.contents.value, "```kez\nlet x: i64\n```" + kFooter);
  EXPECT_FALSE(hover.range);
  // Comparing the whole object also proves that the "range" key is absent, not sent as null.
  EXPECT_EQ(to_json(hover),
            Json({{"contents", {{"kind", "markdown"}, {"value", "```kez\nlet x: i64\n```" + kFooter}}}}));

  ide::HoverResult full{"struct P", "app::P", "Docs.", core::TextRange{0, 1}, ide::FileId(0)};
  // With documentation there are two rules: one before "Docs." and the footer's own after it.
  EXPECT_EQ(to_lsp_hover(full).contents.value, "`app::P`\n\n```kez\nstruct P\n```\n\n---\n\nDocs." + kFooter);

  // Empty documentation: the fence is followed directly by the footer's rule.
  ide::HoverResult empty_docs{"x", std::nullopt, std::string(), core::TextRange{}, ide::FileId(0)};
  EXPECT_EQ(to_lsp_hover(empty_docs).contents.value, "```kez\nx\n```" + kFooter);
}

Json hover_at(testing::Harness& h, const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return testing::result_at(h, "textDocument/hover", uri, line, character);
}

TEST(HoverRequest, MarkdownOfTheAnalysisAndNullWithoutOne) {
  // Declared before the harness, so it is destroyed after it.
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "/// A point.\n"
         "struct P { x: i64 }\n"
         "fn main() {\n"
         "    let s = \"\u00e9\u00e9\"; let p = P { x: 1 };\n"  // line 3
         "}\n");
  // After two two-byte characters: the UTF-16 column 26 is the byte 28.
  EXPECT_EQ(hover_at(h, uri, 3, 26),
            Json({{"contents", {{"kind", "markdown"}, {"value", "`P`\n\n```kez\nstruct P\n```\n\n---\n\nA point." + kFooter}}}}));
  // Column 30 is the `x` of the literal `P { x: 1 }`: the context is the owning struct, and as the
  // field has no doc comment only the footer's rule follows.
  EXPECT_EQ(hover_at(h, uri, 3, 30)["contents"]["value"], "`P`\n\n```kez\nx: i64\n```" + kFooter);
  EXPECT_EQ(hover_at(h, uri, 3, 8)["contents"]["value"], "```kez\nlet s: String\n```" + kFooter);
  EXPECT_EQ(hover_at(h, uri, 2, 10), nullptr);  // `{`
  EXPECT_EQ(hover_at(h, dir.uri("unknown.kez"), 0, 0), nullptr);

  // The params name a document but leave out the position, which is an error and not a null
  // result.
  testing::expect_invalid_params(h, "textDocument/hover", {{"textDocument", {{"uri", uri}}}},
                                  "invalid params: textDocument/hover: ");
}

}  // namespace
}  // namespace kez::lsp
