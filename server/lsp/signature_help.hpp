#pragma once
// "textDocument/signatureHelp": the one signature of the call around the
// cursor, with the parameter being written.
#include "server/ide/signature_help.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

SignatureHelp to_signature_help(const ide::SignatureHelpResult& result);

// Null outside every call and for a document the server does not know.
void answer_signature_help(Server& server, const RequestId& id, const TextDocumentPositionParams& params);

}  // namespace kez::lsp
