#pragma once
// "textDocument/codeLens": reference and impl counters above a document's
// functions, methods, structs and traits, answered on the main thread.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// Null for a document the server has never seen or holds no text for; an
// empty array for one outside every project. The lenses' command does
// nothing: its identifier is empty.
void answer_code_lens(Server& server, const RequestId& id, const TextDocumentParams& params);

}  // namespace kez::lsp
