/*
 * Turns the lens entries the ide layer finds in one document into the JSON array that answers the
 * request. The address leads to a file, its line index and its project in turn, and each way out
 * sends exactly one result.
 */
#include "server/lsp/code_lens.hpp"

#include "server/ide/code_lens.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

void answer_code_lens(Server& server, const RequestId& id, const TextDocumentParams& params) {
  const auto file = server.file_id_for_uri(params.uri);
  if (!file) {
    server.send_result(id, nullptr);
    return;
  }
  const ide::Analysis snapshot = server.snapshot();
  const auto indexed = server.source_line_index(*file);
  if (!indexed) {
    server.send_result(id, nullptr);
    return;
  }
  Json lenses = Json::array();
  const auto project = server.file_projects().find(*file);
  if (project == server.file_projects().end()) {
    server.send_result(id, std::move(lenses));
    return;
  }
  for (const ide::CodeLensEntry& entry : ide::code_lenses(snapshot, project->second, *file)) {
    const Position at = to_position(*indexed, entry.offset);
    // Both ends are the same position, so the range is empty and marks where the name starts.
    lenses.push_back(to_json(CodeLens{Range{at, at}, Command{entry.title, "", std::nullopt}, std::nullopt}));
  }
  server.send_result(id, std::move(lenses));
}

}  // namespace kez::lsp
