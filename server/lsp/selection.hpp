#pragma once
// "textDocument/selectionRange": per cursor, the chain of syntax nodes
// around it in protocol ranges.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "server/lsp/framing.hpp"
#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::lsp {

// The most ranges one entry holds: a longer chain keeps its innermost
// ranges and ends with the outermost. Each range nests one level deeper in
// the answer's JSON, and a reader (ours too) refuses JSON deeper than
// kMaxJsonDepth: the response, its result array and the innermost range's
// own position objects take four levels beside the chain, so a chain of
// 1000 came back as "JSON nested too deeply". The rest of the margin is
// slack, not a count.
inline constexpr std::size_t kMaxSelectionChain = kMaxJsonDepth - 8;

// One entry per position that has a token under it, in position order; a
// position without one (an empty file) has no entry, so the answer can be
// shorter than `positions`.
std::vector<SelectionRange> selection_ranges(const syntax::SyntaxNode& root, std::string_view text,
                                             const syntax::LineIndex& index, const std::vector<Position>& positions);

class Server;
// Null for a document the server has no text for.
void answer_selection_range(Server& server, const RequestId& id, const SelectionRangeParams& params);

}  // namespace kez::lsp
