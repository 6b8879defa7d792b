#pragma once
// "textDocument/selectionRange": per cursor, the chain of syntax nodes
// around it in protocol ranges.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::lsp {

// The most ranges one entry holds: a longer chain keeps its innermost
// ranges and ends with the outermost.
inline constexpr std::size_t kMaxSelectionChain = 1000;

// One entry per position that has a token under it, in position order; a
// position without one (an empty file) has no entry, so the answer can be
// shorter than `positions`.
std::vector<SelectionRange> selection_ranges(const syntax::SyntaxNode& root, std::string_view text,
                                             const syntax::LineIndex& index, const std::vector<Position>& positions);

class Server;
// Null for a document the server has no text for.
void answer_selection_range(Server& server, const RequestId& id, const SelectionRangeParams& params);

}  // namespace kez::lsp
