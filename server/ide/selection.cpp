#include "server/ide/selection.hpp"

#include <algorithm>

namespace kez::ide {

std::vector<core::TextRange> selection_chain(const syntax::SyntaxNode& root, std::uint32_t offset) {
  std::vector<core::TextRange> chain;
  offset = std::min(offset, root.text_range().end);
  auto token = root.token_at_offset(offset).left_biased();
  if (!token) return chain;
  for (const syntax::SyntaxNode& node : token->ancestors()) {
    const core::TextRange range = node.text_range();
    if (!range.empty()) chain.push_back(range);
  }
  return chain;
}

}  // namespace kez::ide
