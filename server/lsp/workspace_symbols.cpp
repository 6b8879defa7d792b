/*
 * Answers the symbol search in two stages. The request handler copies what a job needs, an
 * analysis snapshot and the project ids, and the job gathers matches project by project. It hands
 * back a function that takes the server, because turning file ids and offsets into URIs and editor
 * ranges needs the server's state. Ordering, removal of repeats and the cap run in that second
 * stage, before the conversion.
 */
#include "server/lsp/workspace_symbols.hpp"

#include <algorithm>
#include <tuple>

#include "server/lsp/server.hpp"

namespace kez::lsp {

using analysis::DefinitionKind;

std::uint32_t symbol_kind(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Chunk:
    case DefinitionKind::Module: return 2;
    case DefinitionKind::Annotation:
    case DefinitionKind::Trait: return 11;
    case DefinitionKind::Function:
    case DefinitionKind::ExternFunction: return 12;
    case DefinitionKind::Struct: return 23;
    case DefinitionKind::Field: return 8;
    case DefinitionKind::Enum: return 10;
    case DefinitionKind::Variant: return 22;
    case DefinitionKind::Impl: return 19;
    case DefinitionKind::Method: return 6;
    case DefinitionKind::Type: return 26;
  }
  // The switch has no default, so a compiler can warn when a new definition kind lacks a case;
  // such a value would get 2, the same as a module.
  return 2;
}

std::vector<ide::WorkspaceSymbol> order_workspace_symbols(std::vector<ide::WorkspaceSymbol> symbols) {
  // The key borrows the name as a view, which is fine because it lives only for one comparison.
  auto key = [](const ide::WorkspaceSymbol& s) {
    return std::tuple(std::string_view(s.name), s.file, s.selection_range.start, s.selection_range.end);
  };
  // Equal keys keep the order they were gathered in, so of two reports of one definition the
  // earlier project's stays.
  std::stable_sort(symbols.begin(), symbols.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  auto same_place = [](const ide::WorkspaceSymbol& a, const ide::WorkspaceSymbol& b) {
    return a.file == b.file && a.selection_range == b.selection_range;
  };
  // Only neighbours are compared, so this relies on the sort above. Repeats go before the cap is
  // applied: 60 entries with 20 repeats leave 40, and none is cut.
  symbols.erase(std::unique(symbols.begin(), symbols.end(), same_place), symbols.end());
  if (symbols.size() > kWorkspaceSymbolLimit) symbols.resize(kWorkspaceSymbolLimit);
  return symbols;
}

void answer_workspace_symbol(Server& server, const RequestId& id, const WorkspaceSymbolParams& params) {
  ide::Analysis snapshot = server.host().snapshot();
  std::vector<ProjectId> projects;
  // Ids are copied out so that the job never reads the server's project map.
  for (const auto& [project, _] : server.projects()) projects.push_back(project);
  server.start_query(id, [snapshot = std::move(snapshot), projects = std::move(projects), query = params.query](
                             const std::atomic<bool>& cancel) -> std::optional<std::function<Json(Server&)>> {
    std::vector<ide::WorkspaceSymbol> found;
    for (ProjectId project : projects) {
      // Cancellation is looked at before each project, and a cancelled job returns no answer
      // function.
      if (cancel.load(std::memory_order_acquire)) return std::nullopt;
      std::vector<ide::WorkspaceSymbol> more = snapshot.workspace_symbols_in_project(project, query);
      found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // Mutable because the matches are moved out below, so the function can give its full answer
    // only once.
    return [found = std::move(found)](Server& server) mutable {
      // An entry without a place in the editor is dropped, not replaced:
      // the cap came first.
      Json out = Json::array();
      for (ide::WorkspaceSymbol& symbol : order_workspace_symbols(std::move(found))) {
        std::optional<std::string> uri = server.uri_for_file(symbol.file);
        // A range is looked up only when there is a URI, so past the check below both are set.
        std::optional<Range> range = uri ? server.range_for_file(symbol.file, symbol.selection_range) : std::nullopt;
        if (!range) continue;
        out.push_back(to_json(SymbolInformation{std::move(symbol.name), symbol_kind(symbol.kind),
                                                Location{std::move(*uri), *range}, std::move(symbol.container)}));
      }
      return out;
    };
  });
}

}  // namespace kez::lsp
