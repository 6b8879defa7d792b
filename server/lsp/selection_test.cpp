#include "server/lsp/selection.hpp"

#include <gtest/gtest.h>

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
