#include "server/ide/selection.hpp"

#include <algorithm>

#include "server/syntax/ast.hpp"

namespace kez::ide {

std::vector<core::TextRange> selection_chain(const syntax::SyntaxNode& root, std::uint32_t offset) {
  std::vector<core::TextRange> chain;
  offset = std::min(offset, root.text_range().end);
  auto token = root.token_at_offset(offset).left_biased();
  if (!token) return chain;
  for (const syntax::SyntaxNode& node : token->ancestors()) {
    // A block is selected from its `{`, not from the blank before it that
    // the tree keeps inside it; from within that blank the block is no step.
    const auto block = syntax::ast::Block::cast(node);
    const core::TextRange range = block ? block->braces_range() : node.text_range();
    if (block && (offset < range.start || offset > range.end)) continue;
    if (!range.empty()) chain.push_back(range);
  }
  return chain;
}

}  // namespace kez::ide
