#pragma once
// "textDocument/documentHighlight": the uses of the symbol under the cursor
// in the requested document, answered on the main thread.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// An array, never null: empty where the server cannot place the position.
void answer_document_highlight(Server& server, const RequestId& id, const TextDocumentPositionParams& params);

}  // namespace kez::lsp
