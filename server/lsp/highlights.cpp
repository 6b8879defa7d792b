/*
 * Answers a highlight request by searching all references to the symbol at the position and
 * keeping those in the same document. Both the early exit and the normal path send one array.
 */
#include "server/lsp/highlights.hpp"

#include <cstdint>

#include "server/ide/references.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

void answer_document_highlight(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  Json highlights = Json::array();
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, std::move(highlights));
    return;
  }
  const ide::Analysis snapshot = server.snapshot();
  for (const ide::ReferenceResult& reference : ide::references(snapshot, *position, true)) {
    // References may lie in other files, but the reply carries ranges without URIs, so those must
    // be dropped here.
    if (reference.file != position->file) continue;
    const auto range = server.range_for_file(reference.file, reference.range);
    if (!range) continue;
    // Declaration, read and write are the protocol's text, read and write
    // kinds, one further on.
    highlights.push_back(to_json(DocumentHighlight{*range, static_cast<std::int32_t>(reference.kind) + 1}));
  }
  server.send_result(id, std::move(highlights));
}

}  // namespace kez::lsp
