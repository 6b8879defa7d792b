/*
 * Checks the outline answer at two levels: a request sent through the test harness, and a direct
 * conversion of hand-built symbols to protocol JSON. The expected JSON is compared whole, so an
 * extra or missing key fails just as a wrong number does.
 */
#include "server/lsp/document_symbols.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json range(std::uint32_t line, std::uint32_t start, std::uint32_t end_line, std::uint32_t end) {
  return {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", end_line}, {"character", end}}}};
}

TEST(DocumentSymbolRequest, OutlineWithKindsRangesAndChildrenOnlyWhereThereAreAny) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "struct P { x: i64 }\n"
         "impl P { fn m(&self) {} }\n"
         "/// é\n"
         "fn f() { let s = \"é\"; }\n");
  const Json symbols = testing::result_of(h, "textDocument/documentSymbol", {{"textDocument", {{"uri", uri}}}});
  // Columns count UTF-16 units: `é` is two bytes and one unit.
  EXPECT_EQ(symbols, Json::array({
                         {{"name", "P"}, {"kind", 23}, {"range", range(0, 0, 0, 19)}, {"selectionRange", range(0, 7, 0, 8)}},
                         {{"name", "f"},
                          {"kind", 12},
                          {"range", range(3, 0, 3, 23)},
                          {"selectionRange", range(3, 3, 3, 4)}},
                     }))
      << symbols.dump();

  // A document that was not opened answers null rather than an empty array.
  EXPECT_EQ(testing::result_of(h, "textDocument/documentSymbol", {{"textDocument", {{"uri", dir.uri("x.kez")}}}}),
            nullptr);
  testing::expect_invalid_params(h, "textDocument/documentSymbol", Json::object(), "invalid doc-symbol params: ");
}

TEST(DocumentSymbolConversion, ChildrenNestAndRangesAreClampedToTheText) {
  const std::string text = "mod a {\n  fn b() {}\n}\n";
  const IndexedText indexed{std::make_shared<const std::string>(text), std::make_shared<const syntax::LineIndex>(text)};
  ide::DocumentSymbol leaf{"b", {}, core::TextRange(10, 19), core::TextRange(13, 14), analysis::DefinitionKind::Function};
  ide::DocumentSymbol module{"a", {leaf}, core::TextRange(0, 500), core::TextRange(4, 5),
                             analysis::DefinitionKind::Module};
  const Json converted = to_json(to_document_symbols({module}, indexed));
  EXPECT_EQ(converted,
            Json::array({{{"name", "a"},
                          {"kind", 2},
                          {"range", range(0, 0, 3, 0)},
                          {"selectionRange", range(0, 4, 0, 5)},
                          {"children", Json::array({{{"name", "b"},
                                                     {"kind", 12},
                                                     {"range", range(1, 2, 1, 11)},
                                                     {"selectionRange", range(1, 5, 1, 6)}}})}}}));
}

}  // namespace
}  // namespace kez::lsp
