#pragma once
// "textDocument/hover" and the markdown every signature is shown in: the
// hover itself and the tooltips of inlay hints.
#include <optional>
#include <string>
#include <string_view>

#include "server/ide/records.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;
// The hover at the position on a fresh snapshot; null when the document
// belongs to no project or nothing there has a hover.
void answer_hover(Server& server, const RequestId& id, const TextDocumentPositionParams& params);

// An optional context line in backticks, the signature in a fenced "kez"
// block, then the documentation after a rule. Nothing is escaped: a
// signature holding a fence stays as it is. A context that is present but
// empty still gives its line; empty documentation gives no rule.
std::string render_signature_markdown(const std::optional<std::string>& context, std::string_view signature,
                                      const std::optional<std::string>& documentation);

// The markdown of the result followed by a rule and the footer of editor
// command links. The result's range is never sent.
Hover to_lsp_hover(const ide::HoverResult& result);

}  // namespace kez::lsp
