#include "server/lsp/selection.hpp"

#include "server/ide/selection.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

std::vector<SelectionRange> selection_ranges(const syntax::SyntaxNode& root, std::string_view text,
                                             const syntax::LineIndex& index, const std::vector<Position>& positions) {
  std::vector<SelectionRange> out;
  for (const Position& position : positions) {
    const std::uint32_t offset = index.offset(position.line, position.character, text);
    std::vector<core::TextRange> chain = ide::selection_chain(root, offset);
    if (chain.empty()) continue;
    // Each range nests its parent one level deeper in the answer's JSON,
    // which is copied and written by recursion: a chain as long as a
    // 100000-term `a + a + ...` overflowed the writer's stack. The
    // innermost ranges are the steps an editor takes; the whole file stays
    // the last one.
    if (chain.size() > kMaxSelectionChain) {
      const core::TextRange whole = chain.back();
      chain.resize(kMaxSelectionChain - 1);
      chain.push_back(whole);
    }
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

void answer_selection_range(Server& server, const RequestId& id, const SelectionRangeParams& params) {
  auto file = server.file_id_for_uri(params.uri);
  auto indexed = file ? server.source_line_index(*file) : std::nullopt;
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  // The text and its index come from the same revision as the tree: the
  // snapshot is taken after the index, and nothing changes the analysis in
  // between on this thread.
  const ide::Analysis snapshot = server.snapshot();
  const auto parse = snapshot.db().parse(*file);
  server.send_result(id, to_json(selection_ranges(parse->root, *indexed->text, *indexed->index, params.positions)));
}

}  // namespace kez::lsp
