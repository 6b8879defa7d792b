#pragma once
// "textDocument/definition" and "textDocument/implementation", answered on
// the main thread from one snapshot, and "textDocument/references", answered
// by a worker job that the client may cancel.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;
// One Location: the project definition, else the declaration inside the
// standard library's directory; null when there is neither.
void answer_definition(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
// The implementations of a trait method; null rather than an empty array.
void answer_implementation(Server& server, const RequestId& id, const TextDocumentPositionParams& params);
// Null at once for a position the server cannot place; otherwise the
// locations of the references, in the query's order, once the job is done.
void answer_references(Server& server, const RequestId& id, const ReferenceParams& params);

}  // namespace kez::lsp
