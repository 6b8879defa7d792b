#pragma once
// Where a missing piece of syntax would be typed, found from the tokens that
// are present. Body lowering gives every placeholder for an absent
// expression, pattern or name a zero-width range from here, so diagnostics,
// hover and completion of the gap point at the right offset. The lookups
// also find an operator or keyword token of a node that the parser's error
// recovery wrapped into an error node directly below it.
#include <array>
#include <optional>

#include "common/core/core.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

// The node's first direct child token of `kind`.
std::optional<syntax::SyntaxToken> direct_token(const syntax::SyntaxNode& node, syntax::SyntaxKind kind);
// The node's first direct child token of either kind.
std::optional<syntax::SyntaxToken> direct_token_any(const syntax::SyntaxNode& node, syntax::SyntaxKind first,
                                                    syntax::SyntaxKind second);
// The token of `kind` that belongs to the node: a direct child, else the
// first met inside the node's direct error nodes; never one inside another
// child node (a sub-expression or a block).
std::optional<syntax::SyntaxToken> slot_token(const syntax::SyntaxNode& node, syntax::SyntaxKind kind);

// The node's default insertion point: before its last significant direct
// token when that closes or separates (`;`, `,`, `)`, `}`, `]`), else its end.
core::TextRange insertion_range(const syntax::SyntaxNode& node);
// Right after / right before the node's token of `kind`, or its default point.
core::TextRange insertion_after_token(const syntax::SyntaxNode& node, syntax::SyntaxKind kind);
core::TextRange insertion_before_token(const syntax::SyntaxNode& node, syntax::SyntaxKind kind);
core::TextRange insertion_after_syntax_token(const syntax::SyntaxToken& token);
// Right before the earliest of the node's tokens of the three kinds (on equal
// starts the earlier kind of the list), or its default point.
core::TextRange insertion_before_first_token(const syntax::SyntaxNode& node,
                                             const std::array<syntax::SyntaxKind, 3>& kinds);

}  // namespace kez::analysis
