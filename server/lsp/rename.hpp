#pragma once
// "textDocument/prepareRename" and "textDocument/rename", answered on the
// main thread. Every refused rename gets the same error, whatever the
// reason.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// The range of the name a rename would change; null where none can start.
void answer_prepare_rename(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
// A workspace edit, or -32602 "cannot rename at this position".
void answer_rename(Server& server, const RequestId& id, const RenameParams& params);

}  // namespace kez::lsp
