/*
 * Turns a document position into locations in the project or the standard library for three
 * requests. A position that cannot be placed is answered with null. Definition and implementation
 * send their result before returning, while references hands a job to the server and leaves the
 * JSON to a function that is called with the server later. A target that has no location is left
 * out of the answer.
 */
#include "server/lsp/navigation.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "server/ide/definitions.hpp"
#include "server/ide/references.hpp"
#include "server/lsp/server.hpp"

namespace kez::lsp {

void answer_definition(Server& server, const RequestId& id, const TextDocumentPositionParams& params) {
  const ide::Analysis snapshot = server.snapshot();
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
  const ide::Analysis snapshot = server.snapshot();
  Json locations = Json::array();
  for (const ide::NavigationTarget& target : ide::goto_implementation(snapshot, *position)) {
    if (auto location = server.ref_to_location(target.file, target.range)) locations.push_back(to_json(*location));
  }
  // Counts the locations, not the targets: the list is also empty when targets were found but none
  // could be shown.
  if (locations.empty()) {
    server.send_result(id, nullptr);
    return;
  }
  server.send_result(id, std::move(locations));
}

void answer_references(Server& server, const RequestId& id, const ReferenceParams& params) {
  const auto position = server.project_position(params.uri, params.position);
  if (!position) {
    server.send_result(id, nullptr);
    return;
  }
  // The job takes the snapshot, position and option by value, because it may run after this call
  // has returned and `params` is out of reach.
  server.start_query(id, [snapshot = server.host().snapshot(), position = *position,
                          include_declaration = params.include_declaration](
                             const std::atomic<bool>& cancel) -> std::optional<std::function<Json(Server&)>> {
    // The flag outlives the job, which holds it while this runs; the query
    // only reads it and keeps nothing.
    const analysis::CancelFlag flag(std::shared_ptr<void>(), &cancel);
    // An empty optional means the query did not finish. A finished search without hits still
    // passes this check and is answered with an empty array.
    auto found = ide::references_cancellable(snapshot, position, include_declaration, flag);
    if (!found) return std::nullopt;
    // Building locations needs the Server, which the job is not given, so the job returns this
    // function instead. It owns the found list, since the job's own locals are gone when it runs.
    return [found = std::move(*found)](Server& server) {
      Json locations = Json::array();
      for (const ide::ReferenceResult& reference : found) {
        if (auto location = server.ref_to_location(reference.file, reference.range)) {
          locations.push_back(to_json(*location));
        }
      }
      return locations;
    };
  });
}

}  // namespace kez::lsp
