#include "server/lsp/rename.hpp"

#include "server/ide/references.hpp"
#include "server/ide/rename.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

namespace {

void refuse(Server& server, const RequestId& id) {
  server.send_query_error(id, error_code::kInvalidParams, "cannot rename at this position");
}

// Why a name Lua code knows cannot change: said to the user, or the
// editor would only tell that nothing is renamed there.
std::string kept_by_lua_message(const ide::RenameError::KeptByLua& kept) {
  if (kept.declaration_file) {
    return "cannot rename `" + kept.name + "`: a .kezi file declares it for Lua, and the Lua file keeps the old name";
  }
  return "cannot rename `" + kept.name + "`: it is the Lua global of that name, which keeps the old name";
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
    if (const auto refusal = ide::lua_name_at(snapshot, *position)) {
      if (const auto* kept = std::get_if<ide::RenameError::KeptByLua>(&refusal->value)) {
        server.send_query_error(id, error_code::kInvalidParams, kept_by_lua_message(*kept));
        return;
      }
    }
    server.send_result(id, nullptr);
    return;
  }
  // The editor reads the answer as a range of the document it asked about
  // and opens its rename box there: the declaration's name is that range
  // only when the cursor is on it; on a use it is the use's own name (a
  // declaration in another file would otherwise name unrelated text here).
  const auto covers_cursor = [&position](core::TextRange name) {
    return name.start <= position->offset && position->offset <= name.end;
  };
  std::optional<core::TextRange> name;
  if (target->file == position->file && covers_cursor(target->range)) {
    name = target->range;
  } else {
    for (const ide::ReferenceResult& use : ide::references(snapshot, *position, false)) {
      if (use.file == position->file && covers_cursor(use.range)) {
        name = use.range;
        break;
      }
    }
  }
  const auto range = name ? server.range_for_file(position->file, *name) : std::nullopt;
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
    // A taken name is the user's to change, not the position: say which.
    if (const auto* conflict = std::get_if<ide::RenameError::NameConflict>(&change.error().value)) {
      server.send_query_error(id, error_code::kInvalidParams,
                              "cannot rename to `" + conflict->name +
                                  "`: that name is already in use where the renamed name is visible");
      return;
    }
    if (const auto* kept = std::get_if<ide::RenameError::KeptByLua>(&change.error().value)) {
      server.send_query_error(id, error_code::kInvalidParams, kept_by_lua_message(*kept));
      return;
    }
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
