#pragma once
// "textDocument/definition" and "textDocument/implementation": answered on
// the main thread from one snapshot.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;
// One Location: the project definition, else the declaration inside the
// standard library's directory; null when there is neither.
void answer_definition(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
// The implementations of a trait method; null rather than an empty array.
void answer_implementation(Server& server, const RequestId& id, const TextDocumentPositionParams& params);

}  // namespace kez::lsp
