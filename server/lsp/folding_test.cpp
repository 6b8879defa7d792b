/*
 * Checks how brace pairs and runs of doc comments become folding ranges, first on plain texts and
 * then through the foldingRange request on a test server. Both tests compare whole JSON answers,
 * so the order of the ranges and the absence of a startCharacter on comments are checked too.
 */
#include "server/lsp/folding.hpp"

#include <gtest/gtest.h>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json folds_json(std::string_view text) {
  const syntax::LineIndex index(text);
  return to_json(folding_ranges(text, index));
}

TEST(FoldingRanges, RegionsCarryCharactersCommentsEndAt80) {
  const std::string text =
      "struct P {}\n"
      "/// one\n"
      "fn f() {\n"      // line 2
      "    let s = \"é{\";\n"
      "    }\n"
      "}\n"             // line 5
      "/// a\n"
      "  /// b\n"
      "/// c\n"
      "fn g() {}\n";
  EXPECT_EQ(folds_json(text), Json::parse(R"([
    {"startLine": 3, "startCharacter": 14, "endLine": 4, "endCharacter": 5, "kind": "region"},
    {"startLine": 2, "startCharacter": 7, "endLine": 5, "endCharacter": 1, "kind": "region"},
    {"startLine": 6, "endLine": 8, "endCharacter": 80, "kind": "comment"}
  ])"));
  // A pair closed on its own line and a single doc comment line leave nothing to fold.
  EXPECT_EQ(folds_json("fn f() { }\n/// lone\n"), Json::array());
}

TEST(FoldingRequest, OpenDocumentsFoldAndUnknownOnesAnswerNull) {
  testing::TempDir dir;
  testing::Harness h;
  h.open(dir.uri("a.kez"), "/// a\n/// b\nfn f() {\n}\n");
  h.open(dir.uri("empty.kez"), "");
  EXPECT_EQ(result_of(h, "textDocument/foldingRange", {{"textDocument", {{"uri", dir.uri("a.kez")}}}}),
            Json::parse(R"([{"startLine": 2, "startCharacter": 7, "endLine": 3, "endCharacter": 1, "kind": "region"},
                            {"startLine": 0, "endLine": 1, "endCharacter": 80, "kind": "comment"}])"));
  // An open but empty document answers an empty array, which differs from the null of an unknown
  // one.
  EXPECT_EQ(result_of(h, "textDocument/foldingRange", {{"textDocument", {{"uri", dir.uri("empty.kez")}}}}),
            Json::array());
  EXPECT_EQ(result_of(h, "textDocument/foldingRange", {{"textDocument", {{"uri", dir.uri("unknown.kez")}}}}),
            nullptr);
  testing::expect_invalid_params(h, "textDocument/foldingRange", {{"textDocument", 1}},
                                  "invalid folding-range params: textDocument/foldingRange: ");
}

}  // namespace
}  // namespace kez::lsp
