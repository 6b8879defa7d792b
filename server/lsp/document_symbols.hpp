#pragma once
// "textDocument/documentSymbol": the nested outline of one document.
#include <vector>

#include "server/ide/symbols.hpp"
#include "server/lsp/positions.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// Offsets past the text are clamped to its end.
std::vector<DocumentSymbol> to_document_symbols(std::vector<ide::DocumentSymbol> symbols, const IndexedText& indexed);

// Null for a document the server does not know or holds no text for; an
// empty array for one outside every project. A symbol without children has
// no `children` member.
void answer_document_symbol(Server& server, const RequestId& id, const TextDocumentParams& params);

}  // namespace kez::lsp
