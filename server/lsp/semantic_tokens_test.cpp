// The relative token encoding, and the two token requests answered by a
// server on an in-memory connection.
#include "server/lsp/semantic_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/semantic_tokens.hpp"
#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

using analysis::FileId;
using testing::Harness;

ide::SemanticToken token(std::uint32_t start, std::uint32_t end, std::uint8_t type = 9, std::uint8_t modifiers = 0) {
  return ide::SemanticToken{core::TextRange(start, end), FileId(0), modifiers, type};
}

std::vector<std::uint32_t> encode(std::string_view text, const std::vector<ide::SemanticToken>& tokens) {
  const syntax::LineIndex index(text);
  return encode_semantic_tokens(tokens, index, text);
}

TEST(SemanticTokenEncoding, DeltasFromThePreviousToken) {
  // Line 3 holds tokens at characters 4 and 10; line 4 one at character 2.
  const std::string text = "\n\n\n    abc   defg\n  h\n";
  const std::uint32_t line3 = 3;
  EXPECT_EQ(encode(text, {token(line3 + 4, line3 + 7, 9, 1), token(line3 + 10, line3 + 14, 12, 8),
                          token(line3 + 17, line3 + 18, 10, 0)}),
            (std::vector<std::uint32_t>{3, 4, 3, 9, 1, 0, 6, 4, 12, 8, 1, 2, 1, 10, 0}));
  // Two tokens of one range (a closure parameter) are both sent.
  EXPECT_EQ(encode("ab", {token(0, 2, 9), token(0, 2, 10)}), (std::vector<std::uint32_t>{0, 0, 2, 9, 0, 0, 0, 2, 10, 0}));
  EXPECT_TRUE(encode("", {}).empty());
}

TEST(SemanticTokenEncoding, LengthsAndColumnsInUtf16Units) {
  struct Case {
    std::string text;
    ide::SemanticToken token;
    std::vector<std::uint32_t> encoded;
  };
  const std::vector<Case> cases = {
      // "é" is two bytes and one unit.
      {"\"é\"", token(0, 4, 13), {0, 0, 3, 13, 0}},
      // A character above U+FFFF is four bytes and two units.
      {"\"\xF0\x9F\x98\x80\"", token(0, 6, 13), {0, 0, 4, 13, 0}},
      // Columns count units too: the token after "é😀" starts at unit 3.
      {"é\xF0\x9F\x98\x80 x", token(7, 8), {0, 4, 1, 9, 0}},
      // A block comment over three lines is one token, breaks included:
      // "/* a" (4) + "\n" + "b" (1) + "\n" + "é */" (4).
      {"x\n/* a\nb\né */", token(2, 14, 15), {1, 0, 11, 15, 0}},
      // A CR LF break counts two units.
      {"/*\r\n*/", token(0, 6, 15), {0, 0, 6, 15, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.text, {c.token}), c.encoded) << c.text;
}

TEST(SemanticTokenEncoding, TokensThatDoNotFitTheTextAreSkipped) {
  const std::string text = "aé b";  // é at bytes 1..3
  const std::vector<ide::SemanticToken> tokens = {
      token(0, 1),
      token(2, 3),  // starts inside é
      token(1, 2),  // ends inside é
      token(4, 9),  // past the end
      token(4, 5),
  };
  // The skipped ones change nothing: `b` is 3 units after `a`.
  EXPECT_EQ(encode(text, tokens), (std::vector<std::uint32_t>{0, 0, 1, 9, 0, 0, 3, 1, 9, 0}));
}

TEST(SemanticTokenEncoding, RangeFilterIsStrictOverlap) {
  const std::vector<ide::SemanticToken> tokens = {token(0, 3), token(3, 6), token(8, 12), token(12, 14)};
  auto starts = [](const std::vector<ide::SemanticToken>& kept) {
    std::vector<std::uint32_t> out;
    for (const auto& t : kept) out.push_back(t.range.start);
    return out;
  };
  // Ending where a token starts, or starting where one ends, leaves it out;
  // one crossing a boundary is kept whole.
  EXPECT_EQ(starts(tokens_overlapping(tokens, 3, 8)), (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(starts(tokens_overlapping(tokens, 5, 10)), (std::vector<std::uint32_t>{3, 8}));
  EXPECT_EQ(starts(tokens_overlapping(tokens, 0, 100)), (std::vector<std::uint32_t>{0, 3, 8, 12}));
  EXPECT_TRUE(tokens_overlapping(tokens, 6, 8).empty());
}

Json document(const std::string& uri) { return Json{{"uri", uri}}; }
Json token_range(std::uint32_t l0, std::uint32_t c0, std::uint32_t l1, std::uint32_t c1) {
  return Json{{"start", {{"line", l0}, {"character", c0}}}, {"end", {{"line", l1}, {"character", c1}}}};
}

TEST(SemanticTokenRequests, FullAndRangeOfAnOpenDocument) {
  Harness h;
  testing::TempDir dir;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn f(n: i64) -> i64 {\n    n + 1\n}\n");
  const Json full = testing::result_of(h, "textDocument/semanticTokens/full", {{"textDocument", document(uri)}});
  // n (declaration) at 0:5; then line 1: n at 4 and 1 at 8.
  EXPECT_EQ(full, (Json{{"data", {0, 5, 1, 10, 1, 1, 4, 1, 10, 0, 0, 4, 1, 14, 0}}}));

  // A range ending exactly where `1` starts leaves it out; one starting in
  // the middle of nothing still finds the tokens of its lines.
  const Json ranged = testing::result_of(h, "textDocument/semanticTokens/range",
                          {{"textDocument", document(uri)}, {"range", token_range(1, 0, 1, 8)}});
  EXPECT_EQ(ranged, (Json{{"data", {1, 4, 1, 10, 0}}}));
  const Json empty_range = testing::result_of(h, "textDocument/semanticTokens/range",
                               {{"textDocument", document(uri)}, {"range", token_range(2, 0, 2, 1)}});
  EXPECT_EQ(empty_range, (Json{{"data", Json::array()}}));

  // A URI the server never saw answers null, for both.
  const std::string unknown = dir.uri("never.kez");
  EXPECT_EQ(testing::result_of(h, "textDocument/semanticTokens/full", {{"textDocument", document(unknown)}}), nullptr);
  EXPECT_EQ(testing::result_of(h, "textDocument/semanticTokens/range",
                {{"textDocument", document(unknown)}, {"range", token_range(0, 0, 1, 0)}}),
            nullptr);
}

TEST(SemanticTokenRequests, FileInNoProjectAnswersEmptyData) {
  Harness h;
  testing::TempDir dir;
  // A file the analysis holds that no project was given: known, with text,
  // and classified by nobody.
  const std::string uri = dir.uri("loose.kez");
  const FileId file = h.server.ensure_file_id(uri);
  analysis::Change change;
  change.roots.push_back(analysis::SourceRootChange::Set{analysis::SourceRootId(40), analysis::kWorkspaceRoot});
  change.set_file_with_path(file, analysis::SourceRootId(40), analysis::kSourceFile,
                            std::string_view(h.server.doc_key(uri)), "fn f() { let x = 1; }");
  h.server.apply_change(std::move(change));
  ASSERT_FALSE(h.server.file_projects().contains(file));
  EXPECT_EQ(testing::result_of(h, "textDocument/semanticTokens/full", {{"textDocument", document(uri)}}),
            (Json{{"data", Json::array()}}));
}

}  // namespace
}  // namespace kez::lsp
