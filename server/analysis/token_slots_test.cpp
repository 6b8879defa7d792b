/*
 * Checks the insertion points and token lookups on small sources run through the parser. The first
 * test is a table: a row's marker gives the expected offset, its node kind selects the node, and
 * its function computes the range to compare. The second test pins how far the lookups reach: into
 * an error node directly under the node, but not into a child block. Both pick their node with the
 * same preorder search.
 */
#include "server/analysis/token_slots.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/analysis/body_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using testing::fixture;
using K = SyntaxKind;

// The first node of `kind` in preorder.
SyntaxNode first_node(const SyntaxNode& root, SyntaxKind kind) {
  // Only Enter events count, so an outer node is found before a nested one of the same kind.
  for (const auto& ev : root.preorder()) {
    if (ev.kind == syntax::WalkEventKind::Enter && ev.element.kind() == kind) return ev.element;
  }
  // Records the failure and hands back the root, so the caller still has a node to work on while
  // the test is already marked as failed.
  ADD_FAILURE() << "no node of kind " << syntax::kind_name(kind);
  return root;
}

struct InsertionCase {
  const char* name;
  const char* source;  // `$0` marks the expected insertion point
  SyntaxKind node;
  // Holds either `insertion_range` itself or a lambda that fixes the token kinds for the row.
  std::function<core::TextRange(const SyntaxNode&)> point;
};

TEST(TokenSlots, InsertionPoints) {
  // In the `:` row the three tokens start at 13, 19 and 22, so 13 is expected; without the `:`,
  // the `=` at 13 comes before the `;` at 16. Unfinished sources such as `let x` have no token to
  // anchor on and reach the fallback.
  const InsertionCase cases[] = {
      {"before a closing token", "fn f() { g(a, b$0) }", K::ArgList, insertion_range},
      {"before a separator", "fn f() { return$0; }", K::ReturnStmt, insertion_range},
      {"end after an identifier", "fn f() { for x$0", K::ForStmt, insertion_range},
      {"end without any direct token", "fn f() { a + b$0 }", K::BinExpr, insertion_range},
      {"paren missing its inner expression", "fn f() { ($0); }", K::ParenExpr,
       [](const SyntaxNode& n) { return insertion_before_token(n, K::RParen); }},
      {"after a token", "fn f() { match x { a =>$0 } }", K::MatchArm,
       [](const SyntaxNode& n) { return insertion_after_token(n, K::FatArrow); }},
      {"after a missing token falls back", "fn f() { let x$0", K::LetStmt,
       [](const SyntaxNode& n) { return insertion_after_token(n, K::Eq); }},
      {"before the earliest of three: `=`", "fn f() { let $0= 5; }", K::LetStmt,
       [](const SyntaxNode& n) { return insertion_before_first_token(n, {K::Colon, K::Eq, K::Semi}); }},
      {"before the earliest of three: `:`", "fn f() { let $0: i64 = 5; }", K::LetStmt,
       [](const SyntaxNode& n) { return insertion_before_first_token(n, {K::Colon, K::Eq, K::Semi}); }},
      {"before the earliest of three: none", "fn f() { let$0", K::LetStmt,
       [](const SyntaxNode& n) { return insertion_before_first_token(n, {K::Colon, K::Eq, K::Semi}); }},
      {"before the earliest of three in an arm", "fn f() { match x { a $0if => 2 } }", K::MatchArm,
       [](const SyntaxNode& n) { return insertion_before_first_token(n, {K::KwIf, K::FatArrow, K::Comma}); }},
  };
  for (const InsertionCase& c : cases) {
    const auto f = fixture(c.source);
    // The offset is dereferenced below, so a row without a marker ends the test here.
    ASSERT_TRUE(f.at) << c.name;
    const auto parse = syntax::parse_source_file(f.text);
    const core::TextRange got = c.point(first_node(parse.root, c.node));
    EXPECT_EQ(got, core::TextRange(*f.at, *f.at)) << c.name << ": got " << got.start << ".." << got.end;
  }
}

TEST(TokenSlots, SlotTokenLooksIntoDirectErrorNodesOnly) {
  // Recovery wraps the arrow after `if` into an error node of the arm.
  const auto arm_parse = syntax::parse_source_file("fn f() { match x { a if => 2 } }");
  const SyntaxNode arm = first_node(arm_parse.root, K::MatchArm);
  // Shows that the arrow is not a direct child, so the match below can only come from the error
  // node.
  EXPECT_FALSE(direct_token(arm, K::FatArrow));
  const auto arrow = slot_token(arm, K::FatArrow);
  ASSERT_TRUE(arrow);
  EXPECT_EQ(arrow->text(), "=>");
  EXPECT_EQ(arrow->text_range().start, 24u);

  // The same keyword inside a child block does not belong to the node.
  const auto block_parse = syntax::parse_source_file("fn f() { if x { => } }");
  const SyntaxNode if_node = first_node(block_parse.root, K::IfExpr);
  // Confirms that the arrow lies within the `if` node's text; otherwise the failed lookup below
  // would prove nothing.
  ASSERT_NE(if_node.text().find("=>"), std::string_view::npos);
  EXPECT_FALSE(slot_token(if_node, K::FatArrow));
  EXPECT_EQ(insertion_before_token(if_node, K::FatArrow), insertion_range(if_node));

  // Direct lookups skip child nodes and take the first of either kind.
  const auto range_parse = syntax::parse_source_file("fn f() { a..=b; }");
  const SyntaxNode range = first_node(range_parse.root, K::RangeExpr);
  // The source has `..=`, so the match comes from the second kind passed.
  const auto op = direct_token_any(range, K::DotDot, K::DotDotEq);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->kind(), K::DotDotEq);
  // The operands `a` and `b` sit in child nodes of the range, out of reach of a direct lookup.
  EXPECT_FALSE(direct_token(range, K::Ident));
}

}  // namespace
}  // namespace kez::analysis
