#include "server/lsp/selection.hpp"

#include <gtest/gtest.h>

#include "server/lsp/framing.hpp"
#include "server/lsp/server_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::lsp {
namespace {

std::vector<SelectionRange> select(std::string_view text, std::vector<Position> positions) {
  const syntax::Parse parse = syntax::parse_source_file(text);
  const syntax::LineIndex index(text);
  return selection_ranges(parse.root, text, index, positions);
}

TEST(SelectionRanges, ChainsInProtocolRangesOnePerPosition) {
  const std::string text = "// é\nfn f() {\n    g(\"é\", xy);\n}\n";
  const std::vector<SelectionRange> entries = select(text, {{2, 12}, {0, 0}, {99, 0}});
  ASSERT_EQ(entries.size(), 3u);
  // Inside `xy` (columns count the "é" before it once): the path, then
  // outward to the whole file.
  EXPECT_EQ(entries[0].chain.front(), (Range{{2, 11}, {2, 13}}));
  EXPECT_EQ(entries[0].chain.back(), (Range{{0, 0}, {4, 0}}));
  // On the leading comment, which the file node holds directly.
  EXPECT_EQ(entries[1].chain, (std::vector<Range>{{{0, 0}, {4, 0}}}));
  // A position past the end is clamped to it.
  EXPECT_EQ(entries[2].chain.back(), (Range{{0, 0}, {4, 0}}));

  const Json first = to_json(entries[0]);
  EXPECT_EQ(first["range"], to_json(Range{{2, 11}, {2, 13}}));
  EXPECT_TRUE(first.contains("parent"));
}

// Chains as long as the tree is deep: a long left-leaning sum nests one
// node per term. Below the limit every node gives its range; far beyond
// it the answer keeps the innermost ranges and the whole file, and its
// JSON can still be written out.
TEST(SelectionRanges, DeepChainsAreCutBelowTheWholeFile) {
  const auto sum_chain = [](std::size_t terms) {
    std::string text = "let x = 1";
    for (std::size_t i = 1; i < terms; ++i) text += " + 1";
    text += ";\n";
    const std::vector<SelectionRange> entries = select(text, {{0, 9}});
    EXPECT_EQ(entries.size(), 1u) << terms;
    return entries.empty() ? SelectionRange{} : entries[0];
  };
  const std::size_t ten = sum_chain(10).chain.size();
  EXPECT_EQ(sum_chain(11).chain.size(), ten + 1);
  EXPECT_EQ(sum_chain(kMaxSelectionChain - ten + 10).chain.size(), kMaxSelectionChain);

  const SelectionRange deep = sum_chain(100000);
  ASSERT_EQ(deep.chain.size(), kMaxSelectionChain);
  EXPECT_EQ(deep.chain[0], (Range{{0, 8}, {0, 9}}));
  EXPECT_EQ(deep.chain[1], (Range{{0, 8}, {0, 13}}));
  EXPECT_EQ(deep.chain.back(), (Range{{0, 0}, {1, 0}}));
  EXPECT_NE(deep.chain[kMaxSelectionChain - 2], deep.chain.back());
  EXPECT_FALSE(encode_frame(Response::ok(1, to_json(deep))).empty());
  // The whole answer, as the server writes it for one position, is a body
  // a reader with our depth limit takes back.
  const std::string body = dump_compact(message_to_json(Response::ok(1, Json::array({to_json(deep)}))));
  EXPECT_TRUE(json_depth_within(body, kMaxJsonDepth));
  EXPECT_TRUE(decode_body(body).has_value());
}

TEST(SelectionRanges, AnEmptyDocumentHasNoEntries) {
  EXPECT_TRUE(select("", {{0, 0}, {3, 1}}).empty());
}

TEST(SelectionRequest, ChainsOfTheCurrentTextInPositionOrder) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("a.kez");
  h.open(uri, "fn f() {}\n");
  h.change(uri, 2, {"fn f() {\n    g(xy);\n}\n"});
  h.open(dir.uri("empty.kez"), "");
  auto select = [&](const std::string& target, Json positions) {
    return result_of(h, "textDocument/selectionRange",
                     {{"textDocument", {{"uri", target}}}, {"positions", std::move(positions)}});
  };
  const Json answer = select(uri, {to_json(Position{1, 7}), to_json(Position{0, 0})});
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["range"], to_json(Range{{1, 6}, {1, 8}}));
  Json outermost = answer[0];
  while (outermost.contains("parent")) outermost = outermost["parent"];
  EXPECT_EQ(outermost, (Json{{"range", to_json(Range{{0, 0}, {3, 0}})}}));
  // On `fn`: the function holding the keyword.
  EXPECT_EQ(answer[1]["range"], to_json(Range{{0, 0}, {2, 1}}));

  EXPECT_EQ(select(dir.uri("empty.kez"), {to_json(Position{0, 0})}), Json::array());
  EXPECT_EQ(select(dir.uri("unknown.kez"), {to_json(Position{0, 0})}), nullptr);
}

}  // namespace
}  // namespace kez::lsp
