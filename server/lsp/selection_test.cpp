#include "server/lsp/selection.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kez::lsp
