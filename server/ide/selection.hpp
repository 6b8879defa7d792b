#pragma once
// Selection ranges: for a cursor, the ranges of the syntax nodes around it,
// from the node directly holding the token at the cursor out to the whole
// file, so that an editor can grow a selection one node at a time.
#include <cstdint>
#include <vector>

#include "common/core/core.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::ide {

// Innermost first. The offset is clamped to the tree's end; between two
// tokens the left one counts. The token's own range is not part of the
// chain, nor is any empty node; a node with the same range as its child is
// kept beside it. A block spans its braces only, and is left out when the
// offset lies in the blank before its `{`. No token at the offset (an empty
// file) gives no range.
std::vector<core::TextRange> selection_chain(const syntax::SyntaxNode& root, std::uint32_t offset);

}  // namespace kez::ide
