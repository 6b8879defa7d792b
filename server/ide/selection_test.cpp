#include "server/ide/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::ide {
namespace {

// The chain at the `$0` of a fixture, each range as the text it covers.
std::vector<std::string> chain_at(std::string fixture) {
  const std::size_t at = fixture.find("$0");
  fixture.erase(at, 2);
  const syntax::Parse parse = syntax::parse_source_file(fixture);
  std::vector<std::string> out;
  for (core::TextRange range : selection_chain(parse.root, static_cast<std::uint32_t>(at))) {
    out.push_back(fixture.substr(range.start, range.length()));
  }
  return out;
}

TEST(Selection, ChainRunsFromTheNodeAroundTheTokenToTheFile) {
  const std::string file = "fn f() {\n    let total = a + b;\n}\n";
  // Inside an identifier: the chain starts at the node holding the token,
  // not at the token.
  const std::vector<std::string> chain = chain_at("fn f() {\n    let total = a + b$0;\n}\n");
  ASSERT_GE(chain.size(), 3u);
  EXPECT_EQ(chain.front(), "b");
  EXPECT_EQ(chain[1], "a + b");
  EXPECT_EQ(chain.back(), file);
}

TEST(Selection, EveryNodeUpToTheRootIsKept) {
  const std::vector<std::string> chain = chain_at("fn f() { g(1, x$0y); }");
  const std::vector<std::string> expected = {
      "xy",              // the path expression
      "(1, xy)",         // the argument list
      "g(1, xy)",        // the call
      "g(1, xy);",       // the statement
      "{ g(1, xy); }",   // the block, from its `{` (the blank before it is in the node)
      "fn f() { g(1, xy); }",
      "fn f() { g(1, xy); }",  // the file: equal ranges are not merged
  };
  EXPECT_EQ(chain, expected);
}

TEST(Selection, BetweenTwoTokensTheLeftOneCounts) {
  // At the `(`: the token to its left is the name of the callee.
  EXPECT_EQ(chain_at("fn f() { g$0(1); }").front(), "g");
  // After the last token, the offset is clamped to the text's end.
  EXPECT_EQ(chain_at("fn f() {}$0").front(), "{}");
}

// A block spans its braces: the blank the tree keeps before its `{` is no
// part of what the editor selects, and from inside that blank the block is
// no step at all.
TEST(Selection, BlocksRunFromTheirOpeningBrace) {
  EXPECT_EQ(chain_at("fn f()\n{\n    g($0);\n}").at(3), "{\n    g();\n}");
  EXPECT_EQ(chain_at("fn f()  $0  {}"), (std::vector<std::string>{"fn f()    {}", "fn f()    {}"}));
  EXPECT_EQ(chain_at("fn f() { if a\n    {\n        b$0\n    } }").at(2), "{\n        b\n    }");
}

TEST(Selection, EmptyFileHasNoChain) {
  EXPECT_TRUE(chain_at("$0").empty());
  // A file of trivia only still has a token and its file node.
  EXPECT_EQ(chain_at("  $0 "), std::vector<std::string>{"   "});
}

}  // namespace
}  // namespace kez::ide
