#include "server/lsp/rename.hpp"

#include "server/ide/rename.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

namespace {

void refuse(Server& server, const RequestId& id) {
  server.send_query_error(id, error_code::kInvalidParams, "cannot rename at this position");
}

}  // namespace

void answer_prepare_rename(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  const ide::Analysis snapshot = server.host().snapshot();
  const auto target = ide::prepare_rename(snapshot, *position);
  if (!target) {
    server.send_result(id, nullptr);
    return;
  }
  const auto range = server.range_for_file(target->file, target->range);
  server.send_result(id, range ? to_json(*range) : Json(nullptr));
}

void answer_rename(Server& server, const RequestId& id, const RenameParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    refuse(server, id);
    return;
  }
  const ide::Analysis snapshot = server.host().snapshot();
  const auto change = ide::rename(snapshot, *position, params.new_name);
  if (!change) {
    refuse(server, id);
    return;
  }
  const auto edit = server.source_change_to_workspace_edit(*change);
  if (!edit) {
    refuse(server, id);
    return;
  }
  server.send_result(id, to_json(*edit));
}

}  // namespace kez::lsp
