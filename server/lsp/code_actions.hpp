#pragma once
// "textDocument/codeAction": quick fixes for the diagnostics the editor
// sends back, the missing arms of a match over an enum, and a trailing comma
// before a closing bracket. Every action carries its one edit; none needs a
// later resolve or a command.
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

// The actions in the order found: the fixes in the order of the request's
// diagnostics, then the match arms, then the comma. Null for a document the
// server holds no text for.
void answer_code_action(Server& server, const RequestId& id, const CodeActionParams& params);

}  // namespace kez::lsp
