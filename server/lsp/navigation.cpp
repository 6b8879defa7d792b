#include "server/lsp/navigation.hpp"

#include "server/ide/definitions.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

void answer_definition(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const ide::Analysis snapshot = server.host().snapshot();
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  if (const auto target = ide::goto_definition(snapshot, *position)) {
    // A target the server cannot show (no URI, a range past its text) is
    // no answer yet: the standard library may still have one.
    if (auto location = server.ref_to_location(target->file, target->range)) {
      server.send_result(id, to_json(*location));
      return;
    }
  }
  if (const auto builtin = ide::goto_builtin_definition(snapshot, *position)) {
    if (auto location = server.std_target_location(builtin->path, builtin->range.start, builtin->range.end)) {
      server.send_result(id, to_json(*location));
      return;
    }
  }
  server.send_result(id, nullptr);
}

void answer_implementation(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  const ide::Analysis snapshot = server.host().snapshot();
  Json locations = Json::array();
  for (const ide::NavigationTarget& target : ide::goto_implementation(snapshot, *position)) {
    if (auto location = server.ref_to_location(target.file, target.range)) locations.push_back(to_json(*location));
  }
  if (locations.empty()) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, std::move(locations));
}

}  // namespace kez::lsp
