#pragma once
// "textDocument/documentLink": bracketed paths in doc comments ("/// See
// [docs/guide.md]") become links to "file:///" and that text. Found by a
// scan of the text alone; the analysis is not asked.
#include <string>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"
#include "server/lsp/protocol.hpp"

namespace kez::lsp {

class Server;

struct TextLink {
  core::TextRange range;  // from the "[" to just after the "]"
  std::string target;
  friend bool operator==(const TextLink&, const TextLink&) = default;
};

// In the order found. Only lines whose first non-blank text is "///" are
// read; empty brackets and texts that make no valid file URI give nothing.
std::vector<TextLink> doc_comment_links(std::string_view text);

// Null for a document the server does not know or holds no text for.
void answer_document_link(Server& server, const RequestId& id, const TextDocumentParams& params);

}  // namespace kez::lsp
