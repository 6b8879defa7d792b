#pragma once
// "textDocument/foldingRange": the folds of the text scan in the protocol's
// lines and UTF-16 characters.
#include <string_view>
#include <vector>

#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

// A doc-comment fold names no start character and always ends at
// character 80: it folds whole lines, whatever their length.
inline constexpr std::uint32_t kCommentFoldEndCharacter = 80;

std::vector<FoldingRange> folding_ranges(std::string_view text, const syntax::LineIndex& index);

class Server;
// Null for a document the server has no text for; else the folds, possibly
// none.
void answer_folding_range(Server& server, const RequestId& id, const TextDocumentParams& params);

}  // namespace kez::lsp
