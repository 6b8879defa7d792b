/*
 * Turns the definitions in a project's map into two views: a nested outline of one file and a flat
 * list of the whole project, filtered by a query. Both views pass each definition through
 * `is_listable`, so they agree on what counts as a symbol. The `Analysis` methods fetch the
 * project's map and answer with an empty list when there is none; the free functions then work on
 * that map alone.
 */
#include "server/ide/symbols.hpp"

#include <cstddef>
#include <map>
#include <set>
#include <utility>

#include "common/text/casefold.hpp"
#include "server/ide/host.hpp"

namespace kez::ide {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::ModuleId;

bool is_listable(const Definition& definition) {
  return !definition.owner && definition.kind != DefinitionKind::Chunk && definition.kind != DefinitionKind::Impl;
}

std::vector<DocumentSymbol> document_symbols(const analysis::DefMap& map, analysis::FileId file) {
  const std::optional<ModuleId> file_module = map.module_for_file(file);
  if (!file_module) return {};

  // The listable definitions written in this file, by module, in map order.
  std::map<ModuleId, std::vector<const Definition*>> by_module;
  for (const Definition& definition : map.definitions()) {
    if (definition.range.file == file && is_listable(definition)) by_module[definition.module].push_back(&definition);
  }

  // Nested modules are walked with an explicit stack; a module is entered
  // once, so a malformed map cannot loop.
  struct Frame {
    // Points into `by_module` or at `kNone`; `by_module` must not change once the walk has begun.
    const std::vector<const Definition*>* definitions;
    std::size_t next = 0;
    std::vector<DocumentSymbol> symbols;
  };
  static const std::vector<const Definition*> kNone;
  // Looks up with `find`, since `operator[]` would add an entry for a module that has no listable
  // definitions.
  auto definitions_of = [&](ModuleId module) -> const std::vector<const Definition*>* {
    auto it = by_module.find(module);
    return it == by_module.end() ? &kNone : &it->second;
  };
  std::set<ModuleId> entered{*file_module};
  std::vector<Frame> stack;
  stack.push_back(Frame{definitions_of(*file_module), 0, {}});
  while (true) {
    Frame& frame = stack.back();
    // A finished module hands its symbols to the parent's last symbol, which is the module's own:
    // the parent added it just before this frame was pushed and has not moved on since.
    if (frame.next == frame.definitions->size()) {
      if (stack.size() == 1) break;
      std::vector<DocumentSymbol> children = std::move(frame.symbols);
      stack.pop_back();
      stack.back().symbols.back().children = std::move(children);
      continue;
    }
    // `next` advances before a nested frame is pushed, so the parent resumes after the module.
    // That push may reallocate the stack, which is why `frame` is fetched afresh on each turn.
    const Definition& definition = *(*frame.definitions)[frame.next++];
    frame.symbols.push_back(DocumentSymbol{definition.name, {}, definition.range.range, definition.name_range.range,
                                           definition.kind});
    if (!definition.target_module) continue;
    const analysis::ModuleData* module = map.module(*definition.target_module);
    // A module written in another file keeps its symbol but gets no children here.
    if (module == nullptr || module->file != file || !entered.insert(module->id).second) continue;
    stack.push_back(Frame{definitions_of(module->id), 0, {}});
  }
  return std::move(stack.front().symbols);
}

WorkspaceSymbol workspace_symbol(const analysis::DefMap& map, const Definition& definition) {
  return WorkspaceSymbol{definition.name,           map.module_path(definition.module), definition.range.range,
                         definition.name_range.range, definition.range.file,             definition.kind};
}

std::vector<DocumentSymbol> Analysis::document_symbols_in_project(ProjectId project, FileId file) const {
  auto map = db().project_def_map(project);
  if (!map || !map->module_for_file(file)) return {};
  return document_symbols(*map, file);
}

std::vector<WorkspaceSymbol> Analysis::workspace_symbols_in_project(ProjectId project, std::string_view query) const {
  auto map = db().project_def_map(project);
  if (!map) return {};
  const std::string needle = text::to_lowercase(query);
  std::vector<WorkspaceSymbol> out;
  for (const Definition& definition : map->definitions()) {
    if (!is_listable(definition)) continue;
    // An empty needle keeps every listable definition. Otherwise both sides are lower-cased: "VEC"
    // becomes "vec", found at offset 5 in "make_vector".
    if (!needle.empty() && text::to_lowercase(definition.name).find(needle) == std::string::npos) continue;
    out.push_back(workspace_symbol(*map, definition));
  }
  return out;
}

}  // namespace kez::ide
