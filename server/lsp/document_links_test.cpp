/*
 * Checks the link scan on plain strings, then the whole request through a server harness,
 * including position units, an unknown document and malformed params.
 */
#include "server/lsp/document_links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

// "`covered`->target" per link.
std::vector<std::string> links_of(std::string_view text) {
  // Cutting the covered text out by its range checks the offsets together with the target, so a
  // range that is off by one shows up in the string.
  std::vector<std::string> out;
  for (const TextLink& link : doc_comment_links(text)) {
    out.push_back("`" + std::string(text.substr(link.range.start, link.range.length())) + "`->" + link.target);
  }
  return out;
}

TEST(DocCommentLinks, BracketedTextsOfDocCommentLinesOnly) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  };
  // In "[a[b]" the first "[" pairs with the first "]", so the candidate is "a[b"; it is refused
  // and the inner "[b]" is not tried again. In the unclosed case, the "]" on the second line does
  // not close the "[" on the first.
  const Case cases[] = {
      {"two links", "/// See [docs/guide.md] and [x]\nfn f() {}\n",
       {"`[docs/guide.md]`->file:///docs/guide.md", "`[x]`->file:///x"}},
      {"indented, four slashes, CR LF", "  \t/// [a]\r\n//// [b/c.txt]\r\n",
       {"`[a]`->file:///a", "`[b/c.txt]`->file:///b/c.txt"}},
      {"empty brackets", "/// [] and [][y]", {"`[y]`->file:///y"}},
      {"code, line and module comments", "let v = a[1];\n// [x]\n//! [y]\n/* /// [z] */", {}},
      {"doc marker later in the line", "let a = 1; /// [x]", {}},
      // The strict URI parser refuses what no file path holds.
      {"spaces, brackets, queries and fragments", "/// [two words] [a[b] [p?q] [p#f] [ok%20too]",
       {"`[ok%20too]`->file:///ok%20too"}},
      {"unclosed and reversed", "/// ]x[ [open\n/// y]", {}},
      {"a link at the very end", "///[end]", {"`[end]`->file:///end"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(links_of(c.text), c.expected) << c.name;
  }
}

TEST(DocumentLinkRequest, RangesInUtf16AndNullForUnknownDocuments) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  // The "é" takes two bytes but one UTF-16 unit. The first "[" is therefore at character 6, not
  // byte 7, and the 15 characters of "[docs/guide.md]" end at 21.
  h.open(uri, "fn f() {}\n/// é [docs/guide.md] and [x]\nfn g() {}\n");
  auto range = [](std::uint32_t line, std::uint32_t start, std::uint32_t end) {
    return Json{{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}};
  };
  EXPECT_EQ(testing::result_of(h, "textDocument/documentLink", {{"textDocument", {{"uri", uri}}}}),
            Json::array({{{"range", range(1, 6, 21)}, {"target", "file:///docs/guide.md"}},
                         {{"range", range(1, 26, 29)}, {"target", "file:///x"}}}));
  // This document was never opened in the harness, so the answer is null, not an empty array.
  EXPECT_EQ(testing::result_of(h, "textDocument/documentLink", {{"textDocument", {{"uri", dir.uri("other.kez")}}}}),
            nullptr);
  testing::expect_invalid_params(h, "textDocument/documentLink", {{"textDocument", 3}},
                                  "invalid document-link params: ");
}

}  // namespace
}  // namespace kez::lsp
