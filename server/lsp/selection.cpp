#include "server/lsp/selection.hpp"

#include "server/ide/selection.hpp"

namespace kez::lsp {

std::vector<SelectionRange> selection_ranges(const syntax::SyntaxNode& root, std::string_view text,
                                             const syntax::LineIndex& index, const std::vector<Position>& positions) {
  std::vector<SelectionRange> out;
  for (const Position& position : positions) {
    const std::uint32_t offset = index.offset(position.line, position.character, text);
    const std::vector<core::TextRange> chain = ide::selection_chain(root, offset);
    if (chain.empty()) continue;
    SelectionRange entry;
    for (core::TextRange range : chain) {
      const syntax::LineCol start = index.line_col(range.start, text);
      const syntax::LineCol end = index.line_col(range.end, text);
      entry.chain.push_back(Range{Position{start.line, start.col}, Position{end.line, end.col}});
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace kez::lsp
