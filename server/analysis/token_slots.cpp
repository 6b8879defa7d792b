/*
 * Computes zero-width ranges in a syntax node from the tokens it holds. A lookup by kind tries the
 * node's direct tokens and then its direct error nodes; the insertion functions that take a node
 * with one or more kinds build on that lookup and fall back to the node's default point when it
 * finds nothing. The tree is only read, and no state is kept between calls.
 */
#include "server/analysis/token_slots.hpp"

namespace kez::analysis {

using syntax::SyntaxElement;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;

namespace {

core::TextRange empty_range_at(std::uint32_t offset) { return core::TextRange(offset, offset); }

}  // namespace

std::optional<SyntaxToken> direct_token(const SyntaxNode& node, SyntaxKind kind) {
  for (const SyntaxElement& e : node.children_with_tokens()) {
    if (e.is_token() && e.kind() == kind) return e.as_token();
  }
  return std::nullopt;
}

std::optional<SyntaxToken> direct_token_any(const SyntaxNode& node, SyntaxKind first, SyntaxKind second) {
  for (const SyntaxElement& e : node.children_with_tokens()) {
    if (e.is_token() && (e.kind() == first || e.kind() == second)) return e.as_token();
  }
  return std::nullopt;
}

std::optional<SyntaxToken> slot_token(const SyntaxNode& node, SyntaxKind kind) {
  // A direct token wins even when an error node earlier in the text holds one of the same kind.
  if (auto direct = direct_token(node, kind)) return direct;
  for (const SyntaxNode& child : node.children()) {
    if (child.kind() != SyntaxKind::ErrorNode) continue;
    // An error node's tokens in document order are its preorder tokens.
    for (const SyntaxToken& t : child.tokens()) {
      if (t.kind() == kind) return t;
    }
  }
  return std::nullopt;
}

core::TextRange insertion_range(const SyntaxNode& node) {
  std::optional<SyntaxToken> last;
  for (const SyntaxElement& e : node.children_with_tokens()) {
    // Overwritten on each match, so the loop ends with the last one; skipping trivia keeps
    // trailing trivia from hiding a closing token.
    if (e.is_token() && !syntax::is_trivia(e.kind())) last = e.as_token();
  }
  if (last) {
    switch (last->kind()) {
      // For `return;` starting at offset 9 the `;` starts at 15, which gives 15..15. In `a + b`
      // the last direct token is `+`, so the node's end is used.
      case SyntaxKind::Semi:
      case SyntaxKind::Comma:
      case SyntaxKind::RParen:
      case SyntaxKind::RBrace:
      case SyntaxKind::RBracket: return empty_range_at(last->text_range().start);
      default: break;
    }
  }
  return empty_range_at(node.text_range().end);
}

core::TextRange insertion_after_token(const SyntaxNode& node, SyntaxKind kind) {
  if (auto t = slot_token(node, kind)) return insertion_after_syntax_token(*t);
  return insertion_range(node);
}

core::TextRange insertion_before_token(const SyntaxNode& node, SyntaxKind kind) {
  if (auto t = slot_token(node, kind)) return empty_range_at(t->text_range().start);
  return insertion_range(node);
}

core::TextRange insertion_after_syntax_token(const SyntaxToken& token) { return empty_range_at(token.text_range().end); }

core::TextRange insertion_before_first_token(const SyntaxNode& node, const std::array<SyntaxKind, 3>& kinds) {
  std::optional<SyntaxToken> best;
  for (SyntaxKind kind : kinds) {
    auto t = slot_token(node, kind);
    if (!t) continue;
    // The order of `kinds` need not be the order in the text, so starts are compared: with `:` at
    // 13 and `=` at 19, the `:` stays.
    if (!best || t->text_range().start < best->text_range().start) best = t;
  }
  if (!best) return insertion_range(node);
  return empty_range_at(best->text_range().start);
}

}  // namespace kez::analysis
