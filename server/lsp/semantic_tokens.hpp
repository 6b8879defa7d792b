#pragma once
// "textDocument/semanticTokens/full" and ".../range": the classification of
// a document in the protocol's relative encoding.
#include <cstdint>
#include <string_view>
#include <vector>

#include "server/ide/records.hpp"
#include "server/lsp/protocol.hpp"
#include "server/syntax/line_index.hpp"

namespace kez::lsp {

class Server;

// Five integers per token: line delta, start delta (from the previous
// token's character when on the same line), length in UTF-16 code units,
// type and modifier bits. The tokens come sorted by start. A token that
// spans line breaks is sent once, at its first line, with the length of its
// whole text. A token whose offsets do not fit the text (past its end,
// inside a character, start after end) is skipped.
std::vector<std::uint32_t> encode_semantic_tokens(const std::vector<ide::SemanticToken>& tokens,
                                                  const syntax::LineIndex& index, std::string_view text);

// The tokens with start < e and s < end of [s, e): one that merely touches
// the range is left out, one that crosses its boundary is kept whole.
std::vector<ide::SemanticToken> tokens_overlapping(std::vector<ide::SemanticToken> tokens, std::uint32_t s,
                                                   std::uint32_t e);

void answer_semantic_tokens_full(Server& server, const RequestId& id, const TextDocumentParams& params);
void answer_semantic_tokens_range(Server& server, const RequestId& id, const TextDocumentRangeParams& params);

}  // namespace kez::lsp
