#pragma once
// Whether `cfg` attributes leave a piece of syntax active. Attributes that
// cannot be lowered or evaluated never make code inactive: a half-written
// attribute must not grey out the code under it.
#include <vector>

#include "common/core/cfg.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::ide {

// The node kinds attributes are written on: items, fields, variants, trait
// method signatures and extern functions.
bool carries_attributes(syntax::SyntaxKind kind);

// Whether the attributes written on `node` (its Attribute children) leave
// it active; a node without attributes is.
bool syntax_attributes_active(const syntax::SyntaxNode& node, const core::CfgOptions& cfg);

// Whether the item `attribute` is written on, and every item around it, is
// active.
bool attribute_target_is_active(const syntax::SyntaxNode& attribute, const core::CfgOptions& cfg);

// The tokens of the attribute's name: `a`, `::`, `b` of #[a::b(c = 1)]. The
// last one stands for the name in navigation and references.
std::vector<syntax::SyntaxToken> attribute_name_tokens(const syntax::SyntaxNode& attribute);

}  // namespace kez::ide
