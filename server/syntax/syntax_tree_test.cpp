// The lossless tree: builder invariants, the reading services, token
// identity, depth and sharing across threads.
#include "server/syntax/syntax_tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kez::syntax {
namespace {

using K = SyntaxKind;

// Builds `fn f(self, self) { x }` as
//   SourceFile
//     FnDecl: "fn" ws "f" "(" "self" "," ws "self" ")" ws Block
//       Block: "{" ws ExprStmt ws "}"
//         ExprStmt: PathExpr: "x"
//     ws(trailing "\n")
SyntaxNode sample() {
  // The tokens pushed here, in order, must spell SAMPLE_TEXT, and the offsets used throughout the
  // tests depend on their lengths: "fn" is 0..2, the two "self" tokens are 5..9 and 11..15, "x" is
  // 19..20 and the final newline is 22..23.
  TreeBuilder b;
  b.start_node(K::SourceFile);
  b.start_node(K::FnDecl);
  b.token(K::KwFn, "fn");
  b.token(K::Whitespace, " ");
  b.token(K::Ident, "f");
  b.token(K::LParen, "(");
  b.token(K::KwSelf, "self");
  b.token(K::Comma, ",");
  b.token(K::Whitespace, " ");
  b.token(K::KwSelf, "self");
  b.token(K::RParen, ")");
  // The block is opened before the space is added, so that space, at offset 16, is the block's
  // first token and the block covers 16..22. Tests for the block's text, first token and previous
  // sibling all depend on this order.
  b.start_node(K::Block);
  b.token(K::Whitespace, " ");
  b.token(K::LBrace, "{");
  b.token(K::Whitespace, " ");
  // At this point nine children of FnDecl and three tokens of the block are pending, so the
  // checkpoint is 12 and "x" becomes the pending child at that position.
  auto cp = b.checkpoint();
  b.token(K::Ident, "x");
  b.start_node_at(cp, K::PathExpr);
  b.finish_node();
  // The same checkpoint serves twice. Finishing PathExpr leaves it as the single pending child
  // from position 12 on, so ExprStmt opened there wraps PathExpr, not the bare token.
  b.start_node_at(cp, K::ExprStmt);
  b.finish_node();
  b.token(K::Whitespace, " ");
  b.token(K::RBrace, "}");
  b.finish_node();
  b.finish_node();
  b.token(K::Whitespace, "\n");
  b.finish_node();
  return b.finish();
}

const char* const SAMPLE_TEXT = "fn f(self, self) { x }\n";

// Each name is followed by a space, the last one too, so the expected strings in the tests must
// end with a space.
std::string kinds(std::vector<K> ks) {
  std::string out;
  for (K k : ks) out += std::string(kind_name(k)) + " ";
  return out;
}

// The DeathTest suffix makes GoogleTest run this suite before the others, so its child processes
// are started before the threaded test has run.
TEST(TreeBuilderDeathTest, MisuseStopsWithAFixedMessage) {
  // The misuse is held as a callable so that nothing runs while the table is built; each one first
  // executes inside EXPECT_DEATH.
  struct Case {
    const char* name;
    std::function<void()> misuse;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"finish_node with no open node", [] { TreeBuilder().finish_node(); }, "finish_node without an open node"},
      {"checkpoint past the pending length",
       [] {
         TreeBuilder b;
         b.start_node(K::SourceFile);
         b.token(K::Ident, "a");
         // Only one child is pending, so a checkpoint taken here would be 1; 2 is the first value
         // past the end.
         b.start_node_at(TreeBuilder::Checkpoint{2}, K::PathExpr);
       },
       "checkpoint lies past the pending children"},
      {"checkpoint before the open node's first child",
       [] {
         TreeBuilder b;
         b.start_node(K::SourceFile);
         b.token(K::Ident, "a");
         b.start_node(K::Block);
         // Block was opened with "a" already pending, so its children begin at position 1.
         // Checkpoint 0 would pull "a", which belongs to SourceFile, into a node inside Block.
         b.start_node_at(TreeBuilder::Checkpoint{0}, K::PathExpr);
       },
       "checkpoint lies before the open node's first child"},
      {"finish with nothing", [] { TreeBuilder().finish(); }, "exactly one finished root node"},
      {"finish with two roots",
       [] {
         TreeBuilder b;
         b.start_node(K::SourceFile);
         b.finish_node();
         b.start_node(K::SourceFile);
         b.finish_node();
         b.finish();
       },
       "exactly one finished root node"},
      {"finish with a token root",
       [] {
         TreeBuilder b;
         // Exactly one element is pending here, so the count alone would pass; the case shows that
         // the remaining element must also be a node.
         b.token(K::Ident, "a");
         b.finish();
       },
       "exactly one finished root node"},
      {"finish with a node still open",
       [] {
         TreeBuilder b;
         b.start_node(K::SourceFile);
         b.finish();
       },
       "exactly one finished root node"},
      {"raw kind 141", [] { KezLanguage::kind_from_raw(141); }, "invalid SyntaxKind raw value"},
      {"builder given kind 141", [] { TreeBuilder().start_node(static_cast<K>(141)); },
       "invalid SyntaxKind raw value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The callable runs in a child process, so its death leaves this loop free to go on to the
    // next case. The message is a pattern searched for in the child's error output, so a fragment
    // is enough.
    EXPECT_DEATH(c.misuse(), c.message);
  }
}

TEST(SyntaxKindTest, RawValuesRoundTripAndTokensContinueTheLexer) {
  // This is the accepted side of the upper bound: 140 converts, while 141 stops the program in the
  // death test above.
  EXPECT_EQ(KezLanguage::kind_from_raw(140), K::Reserved140);
  EXPECT_EQ(KezLanguage::kind_from_raw(77), K::SourceFile);
  EXPECT_EQ(from_token_kind(lex::TokenKind::Unknown), K::Unknown);
  EXPECT_EQ(from_token_kind(lex::TokenKind::LuaBlock), K::LuaBlock);
  // Literal numbers pin the raw values, so inserting or reordering kinds ahead of these shows up
  // as a failure here.
  EXPECT_EQ(KezLanguage::kind_to_raw(K::ErrorNode), 139);
  EXPECT_EQ(KezLanguage::kind_to_raw(K::ClosureExpr), 136);
  EXPECT_EQ(KezLanguage::kind_to_raw(K::ParamDecl), 90);
  // Token kinds are cast by number between the two enums, so each raw value below FIRST_NODE_KIND
  // must carry the same name in both.
  for (std::uint16_t raw = 0; raw < FIRST_NODE_KIND; ++raw) {
    EXPECT_EQ(kind_name(static_cast<K>(raw)), lex::kind_name(static_cast<lex::TokenKind>(raw))) << raw;
  }
}

TEST(SyntaxTreeTest, HandBuiltTreesRoundTripTheirText) {
  SyntaxNode root = sample();
  EXPECT_EQ(root.text(), SAMPLE_TEXT);
  std::string joined;
  // The iterator keeps a pointer to the range object; the loop extends the life of this temporary,
  // which keeps that pointer valid.
  for (const SyntaxToken& t : root.tokens()) joined += t.text();
  EXPECT_EQ(joined, SAMPLE_TEXT);
  EXPECT_EQ(root.text_range(), core::TextRange(0, 23));

  // A root without children is a valid tree. Its text is empty and it has no tokens, so even
  // offset 0, which is both its start and its end, finds nothing.
  TreeBuilder b;
  b.start_node(K::SourceFile);
  b.finish_node();
  SyntaxNode empty = b.finish();
  EXPECT_EQ(empty.kind(), K::SourceFile);
  EXPECT_EQ(empty.text(), "");
  EXPECT_FALSE(empty.first_child_or_token());
  EXPECT_FALSE(empty.first_token());
  EXPECT_TRUE(empty.token_at_offset(0).is_none());
}

TEST(SyntaxTreeTest, ChildrenSiblingsParentsAndAncestors) {
  SyntaxNode root = sample();
  auto fn = root.first_child();
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn->kind(), K::FnDecl);
  EXPECT_EQ(fn->text(), "fn f(self, self) { x }");

  std::vector<K> with_tokens;
  for (const SyntaxElement& e : fn->children_with_tokens()) with_tokens.push_back(e.kind());
  EXPECT_EQ(kinds(with_tokens), "KwFn Whitespace Ident LParen KwSelf Comma Whitespace KwSelf RParen Block ");
  std::vector<K> nodes;
  for (const SyntaxNode& n : fn->children()) nodes.push_back(n.kind());
  EXPECT_EQ(kinds(nodes), "Block ");

  // The constructor already skips the nine leading tokens, so the first call gives Block. That was
  // the last slot, and later calls meet the end of the run without moving.
  auto children = fn->children();
  ASSERT_TRUE(children.next());
  EXPECT_FALSE(children.next());
  EXPECT_FALSE(children.next()) << "an exhausted range keeps giving nothing";

  auto block = fn->last_child();
  ASSERT_TRUE(block);
  EXPECT_EQ(block->text(), " { x }");
  EXPECT_EQ(block->text_range(), core::TextRange(16, 22));
  EXPECT_EQ(block->prev_sibling_or_token()->kind(), K::RParen);
  EXPECT_FALSE(block->next_sibling_or_token());
  EXPECT_FALSE(block->prev_sibling()) << "only tokens precede the block";
  EXPECT_EQ(fn->next_sibling_or_token()->kind(), K::Whitespace);
  EXPECT_FALSE(fn->next_sibling());
  EXPECT_EQ(*block->parent(), *fn);
  EXPECT_FALSE(root.parent());
  EXPECT_EQ(root.first_child_or_token()->kind(), K::FnDecl);
  EXPECT_EQ(root.last_child_or_token()->kind(), K::Whitespace);

  // Offset 19 is where the space at 18..19 meets "x" at 19..20, so two tokens are found and the
  // right one must be chosen to get "x".
  auto x = root.token_at_offset(19).right_biased();
  ASSERT_TRUE(x);
  EXPECT_EQ(x->text(), "x");
  std::vector<K> up;
  // The handle from parent() may be gone before the loop body runs, but the returned range holds
  // its own share of the tree and a plain index, so it does not depend on it.
  for (const SyntaxNode& n : x->parent().ancestors()) up.push_back(n.kind());
  EXPECT_EQ(kinds(up), "PathExpr ExprStmt Block FnDecl SourceFile ");
  EXPECT_EQ(x->parent().root(), root);
  std::vector<K> from_token;
  for (const SyntaxNode& n : x->ancestors()) from_token.push_back(n.kind());
  EXPECT_EQ(kinds(from_token), kinds(up));
  EXPECT_EQ(SyntaxElement(*x).text(), "x");
  EXPECT_EQ(SyntaxElement(*block).text(), " { x }");
}

TEST(SyntaxTreeTest, FirstLastNextAndPreviousTokensCrossNodes) {
  SyntaxNode root = sample();
  SyntaxNode block = *root.first_child()->last_child();
  EXPECT_EQ(block.first_token()->kind(), K::Whitespace);
  EXPECT_EQ(block.first_token()->text_range(), core::TextRange(16, 17));
  EXPECT_EQ(block.last_token()->kind(), K::RBrace);
  // The closing brace is the last token of both Block and FnDecl, so the next token lies two
  // levels up, directly under the root.
  auto after = block.last_token()->next_token();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text(), "\n");
  EXPECT_EQ(after->parent(), root);
  EXPECT_EQ(block.first_token()->prev_token()->kind(), K::RParen);
  EXPECT_FALSE(root.first_token()->prev_token());
  EXPECT_FALSE(root.last_token()->next_token());
}

TEST(SyntaxTreeTest, PreorderWalksReportEnterAndLeave) {
  SyntaxNode root = sample();
  std::string events;
  for (const auto& ev : root.preorder()) {
    events += (ev.kind == WalkEventKind::Enter ? "+" : "-");
    events += kind_name(ev.element.kind());
    events += " ";
  }
  EXPECT_EQ(events,
            "+SourceFile +FnDecl +Block +ExprStmt +PathExpr -PathExpr -ExprStmt -Block -FnDecl -SourceFile ");

  // Inside Block the statement is followed by a space and a brace. Neither may appear in the
  // events, because the walk ends on leaving its start node instead of moving to a sibling.
  SyntaxNode stmt = *root.first_child()->last_child()->first_child();
  std::string inner;
  for (const auto& ev : stmt.preorder_with_tokens()) {
    inner += (ev.kind == WalkEventKind::Enter ? "+" : "-");
    inner += kind_name(ev.element.kind());
    inner += " ";
  }
  EXPECT_EQ(inner, "+ExprStmt +PathExpr +Ident -Ident -PathExpr -ExprStmt ") << "the walk stays inside its start node";
}

TEST(SyntaxTreeTest, TokenAtOffsetGivesNoneOneOrTheTwoThatMeet) {
  SyntaxNode root = sample();
  // At the outer edges only one side is filled: offset 0 has just a right token and offset 23, the
  // end of the text, just a left one. An offset strictly inside a token, such as 6 in "self" at
  // 5..9, is reported on the right.
  struct Case {
    std::uint32_t offset;
    const char* left;   // "" for none
    const char* right;  // "" for none
  };
  const Case cases[] = {
      {0, "", "fn"},     {1, "", "fn"},    {2, "fn", " "},   {3, " ", "f"},  {4, "f", "("},
      {5, "(", "self"}, {6, "", "self"}, {22, "}", "\n"}, {23, "\n", ""}, {24, "", ""},
  };
  for (const Case& c : cases) {
    TokenAtOffset at = root.token_at_offset(c.offset);
    // An empty string can stand for an absent token because no token in the sample has empty text.
    EXPECT_EQ(at.left ? std::string(at.left->text()) : "", c.left) << c.offset;
    EXPECT_EQ(at.right ? std::string(at.right->text()) : "", c.right) << c.offset;
  }
  SyntaxNode block = *root.first_child()->last_child();
  EXPECT_TRUE(block.token_at_offset(3).is_none()) << "outside the node";
  // Asked of the root, offset 16 would give ")" and the space. The block sees only its own tokens,
  // so just the space remains.
  EXPECT_TRUE(block.token_at_offset(16).is_single()) << "the node's start is not a meeting point";
}

TEST(SyntaxTreeTest, CoveringElementIsTheSmallestThatHoldsTheRange) {
  SyntaxNode root = sample();
  struct Case {
    core::TextRange range;
    K kind;
    const char* text;
  };
  // PathExpr, ExprStmt and "x" all cover 19..20, and the innermost, the token, must win. The empty
  // range at 19 touches the space as well and goes to the token on its right. 18..20 spans the
  // space and "x", whose closest common holder is Block. 0..23 needs the root, as FnDecl ends at
  // 22.
  const Case cases[] = {
      {core::TextRange(19, 20), K::Ident, "x"},
      {core::TextRange(19, 19), K::Ident, "x"},
      {core::TextRange(18, 20), K::Block, " { x }"},
      {core::TextRange(3, 10), K::FnDecl, "fn f(self, self) { x }"},
      {core::TextRange(0, 23), K::SourceFile, SAMPLE_TEXT},
  };
  for (const Case& c : cases) {
    SyntaxElement e = root.covering_element(c.range);
    EXPECT_EQ(e.kind(), c.kind) << c.range.start << ".." << c.range.end;
    const std::string text = e.is_node() ? std::string(e.as_node()->text()) : std::string(e.as_token()->text());
    EXPECT_EQ(text, c.text);
  }
}

TEST(SyntaxTreeTest, TokenIdentityIsPositionNotText) {
  SyntaxNode root = sample();
  std::vector<SyntaxToken> selves;
  for (const SyntaxToken& t : root.tokens()) {
    if (t.kind() == K::KwSelf) selves.push_back(t);
  }
  ASSERT_EQ(selves.size(), 2u);
  EXPECT_EQ(selves[0].text(), selves[1].text());
  EXPECT_FALSE(selves[0] == selves[1]);

  // The same token reached through the children of its parent and through
  // an offset lookup.
  SyntaxNode fn = *root.first_child();
  // Each match overwrites the last, so after the loop this holds the second "self", at 11..15, the
  // one that offset 13 falls in.
  std::optional<SyntaxToken> by_children;
  for (const SyntaxElement& e : fn.children_with_tokens()) {
    if (e.kind() == K::KwSelf) by_children = e.as_token();
  }
  auto by_offset = root.token_at_offset(13).right_biased();
  ASSERT_TRUE(by_children && by_offset);
  EXPECT_EQ(*by_children, *by_offset);
  EXPECT_EQ(*by_children, selves[1]);
  EXPECT_EQ(SyntaxElement(*by_children), SyntaxElement(selves[1]));

  // An equal text built twice gives two trees whose tokens differ.
  SyntaxNode other = sample();
  // Both tokens have index 0, so only the comparison of the tree pointers tells them apart.
  EXPECT_FALSE(*other.first_token() == *root.first_token());
}

TEST(SyntaxTreeTest, TokenTextsSliceOneSharedCopy) {
  SyntaxNode root = sample();
  const char* base = root.text().data();
  for (const SyntaxToken& t : root.tokens()) {
    // These are pointer comparisons: equal characters in a separate buffer would fail.
    EXPECT_EQ(t.text().data(), base + t.text_range().start) << t.text();
  }
  EXPECT_EQ(root.first_child()->text().data(), base);
}

TEST(SyntaxTreeTest, AMillionNestedNodesBuildWalkAndDropOnAnOrdinaryStack) {
  // Being static, the constant can be used in the lambda without a capture.
  static constexpr int depth = 1'000'000;
  auto build_and_walk = [] {
    TreeBuilder b;
    for (int i = 0; i < depth; ++i) b.start_node(K::ParenExpr);
    b.token(K::Ident, "x");
    for (int i = 0; i < depth; ++i) b.finish_node();
    SyntaxNode root = b.finish();
    int entered = 0;
    int left = 0;
    // The conditional yields one of the two counters itself, not a copy, so the increment lands on
    // the chosen one.
    for (const auto& ev : root.preorder()) (ev.kind == WalkEventKind::Enter ? entered : left)++;
    EXPECT_EQ(entered, depth);
    EXPECT_EQ(left, depth);
    SyntaxToken deepest = *root.first_token();
    int up = 0;
    // The walk starts at the token's own parent and includes the root, so the count equals the
    // full depth.
    for ([[maybe_unused]] const SyntaxNode& n : deepest.parent().ancestors()) ++up;
    EXPECT_EQ(up, depth);
    // Every nested node covers 0..1 just as the token does, so the search has to descend through
    // all the levels before it can answer.
    EXPECT_EQ(root.covering_element(core::TextRange(0, 1)).kind(), K::Ident);
    return deepest;
  };
  // The token alone keeps the whole tree alive once the root is gone;
  // dropping it at the end of the statement frees every level.
  EXPECT_EQ(build_and_walk().text(), "x");
}

TEST(SyntaxTreeTest, OneTreeIsReadFromSeveralThreadsAtOnce) {
  SyntaxNode root = sample();
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts and is never resized, so each thread can
  // write its own element without locking.
  std::vector<std::string> results(4);
  for (int i = 0; i < 4; ++i) {
    // The handle is captured by copy, giving each thread its own share of the tree, while the
    // results are captured by reference and must outlive the threads.
    threads.emplace_back([root, &results, i] {
      std::string out;
      for (int round = 0; round < 2000; ++round) {
        // Holding 16 token parents and 10 walk events, then dropping them together, makes all four
        // threads raise and lower the same reference count continually.
        std::vector<SyntaxNode> held;
        std::string text;
        for (const SyntaxToken& t : root.tokens()) {
          text += t.text();
          held.push_back(t.parent());
        }
        for (const auto& ev : root.preorder()) held.push_back(ev.element);
        held.clear();
        out = text;
      }
      results[i] = out;
    });
  }
  // Joining comes before the results are read, which makes the threads' writes visible here;
  // destroying a thread that is still joinable would end the program.
  for (auto& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, SAMPLE_TEXT);
}

}  // namespace
}  // namespace kez::syntax
