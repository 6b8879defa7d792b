/*
 * Opens two documents that share a function and checks that each request reports only the uses in
 * its own document, with the right kinds.
 */
#include "server/lsp/highlights.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json highlights_at(testing::Harness& h, const std::string& uri, std::uint32_t line, std::uint32_t character) {
  return testing::result_at(h, "textDocument/documentHighlight", uri, line, character);
}

// Kinds are the protocol's numbers: 1 text, 2 read, 3 write.
Json highlight(std::uint32_t line, std::uint32_t start, std::uint32_t end, int kind) {
  return {{"range", {{"start", {{"line", line}, {"character", start}}}, {"end", {{"line", line}, {"character", end}}}}},
          {"kind", kind}};
}

TEST(HighlightRequest, KindsOfTheUsesInThisDocumentOnly) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string main = dir.uri("main.kez");
  const std::string other = dir.uri("other.kez");
  h.open(main,
         "pub fn g() {}\n"
         "fn main() {\n"
         "    g = main;\n"
         "    let y = g;\n"
         "}\n");
  h.open(other, "fn h() { g(); }\n");
  // Declared, assigned once and read once: text, write, read.
  const Json expected = Json::array({highlight(0, 7, 8, 1), highlight(2, 4, 5, 3), highlight(3, 12, 13, 2)});
  // Asking at the declaration and at the read must give the same list, since both positions name
  // the same symbol.
  EXPECT_EQ(highlights_at(h, main, 0, 7), expected);
  EXPECT_EQ(highlights_at(h, main, 3, 12), expected);
  // The declaration and the other uses of `g` are in the first document, so only this call
  // remains, as a read.
  EXPECT_EQ(highlights_at(h, other, 0, 9), Json::array({highlight(0, 9, 10, 2)}));
  EXPECT_EQ(highlights_at(h, main, 1, 11), Json::array());  // white space
  EXPECT_EQ(highlights_at(h, dir.uri("unknown.kez"), 0, 0), Json::array());
}

}  // namespace
}  // namespace kez::lsp
