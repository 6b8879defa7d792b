/*
 * Walks a `::` path segment by segment through a `DefMap`, choosing at each step which kind of
 * definition may stand there. `resolve_body_path` starts from `path_head`, which consults the
 * imports first, goes on through the `target_module` of each definition reached with
 * `module_head`, and takes the last segment with `qualified_in`. The lookups share one id list per
 * name and module, in which the ids added by imports stand at the end: `own_ids` cuts them off,
 * `import_target` reads the last one. A step that finds nothing ends in a null result.
 */
#include "server/analysis/body_paths.hpp"

#include <algorithm>

namespace kez::analysis {

namespace {

// A module's ids for `name` without those its imports added.
std::span<const DefId> own_ids(const DefMap& map, ModuleId id, std::string_view name) {
  const ModuleData* data = map.module(id);
  if (data == nullptr) return {};
  const auto it = data->scope.find(name);
  if (it == data->scope.end()) return {};
  std::span<const DefId> ids = it->second;
  if (const auto imported = data->imported.find(name); imported != data->imported.end()) {
    // Imported ids are the tail of the list, so of 3 ids with 1 imported the first 2 remain. The
    // `min` keeps a count above the list's length from wrapping the unsigned subtraction.
    ids = ids.first(ids.size() - std::min<std::size_t>(ids.size(), imported->second));
  }
  return ids;
}

// The first of `ids` in the namespace; none when there is none, or with
// `unique` when there are several.
const Definition* first_in(const DefMap& map, std::span<const DefId> ids, Namespace ns, bool unique) {
  const Definition* found = nullptr;
  for (const DefId id : ids) {
    const Definition* def = map.definition(id);
    // The same definition listed twice counts once, so it does not make a `unique` lookup
    // ambiguous.
    if (def == nullptr || !in_namespace(def->kind, ns) || (found != nullptr && found->id == def->id)) continue;
    if (found != nullptr) return nullptr;
    found = def;
    if (!unique) return found;
  }
  return found;
}

}  // namespace

const Definition* import_target(const DefMap& map, ModuleId module, std::string_view name) {
  const ModuleData* data = map.module(module);
  if (data == nullptr) return nullptr;
  const auto imported = data->imported.find(name);
  const auto ids = data->scope.find(name);
  if (imported == data->imported.end() || imported->second == 0 || ids == data->scope.end() || ids->second.empty()) {
    return nullptr;
  }
  return map.definition(ids->second.back());
}

const Definition* path_head(const DefMap& map, ModuleId module, std::string_view name, bool unique) {
  const ModuleData* data = map.module(module);
  if (data == nullptr) return nullptr;
  if (data->import_names.contains(name)) return import_target(map, module, name);
  return written_head(map, module, name, unique);
}

const Definition* written_head(const DefMap& map, ModuleId module, std::string_view name, bool unique) {
  if (map.module(module) == nullptr) return nullptr;
  const ModuleId root = map.root_module();
  const std::span<const DefId> own = own_ids(map, module, name);
  const std::span<const DefId> at_root = module == root ? std::span<const DefId>{} : own_ids(map, root, name);
  // The namespace is the outer loop, so a module at the root wins over a type in the module
  // itself.
  for (const Namespace ns : {Namespace::Module, Namespace::Type}) {
    if (const Definition* found = first_in(map, own, ns, unique)) return found;
    if (const Definition* found = first_in(map, at_root, ns, unique)) return found;
  }
  return nullptr;
}

const Definition* module_head(const DefMap& map, ModuleId module, std::string_view name, bool unique) {
  const std::span<const DefId> own = own_ids(map, module, name);
  if (const Definition* found = first_in(map, own, Namespace::Module, unique)) return found;
  return first_in(map, own, Namespace::Type, unique);
}

const Definition* qualified_in(const DefMap& map, ModuleId module, std::string_view name, Namespace ns, bool unique) {
  return first_in(map, own_ids(map, module, name), ns, unique);
}

const Definition* resolve_body_path(const DefMap& map, ModuleId module, std::span<const std::string> segments,
                                    Namespace ns, bool unique) {
  if (segments.size() < 2 || map.module(module) == nullptr) return map.resolve_path_in(module, segments, ns, unique);
  const Definition* reached = path_head(map, module, segments.front(), unique);
  // For `a::b::c`, `a` is the head, `b` goes through `module_head` and `c` through `qualified_in`
  // with the caller's `ns`.
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (reached == nullptr || !reached->target_module) return nullptr;
    reached = i + 1 < segments.size() ? module_head(map, *reached->target_module, segments[i], unique)
                                      : qualified_in(map, *reached->target_module, segments[i], ns, unique);
  }
  return reached;
}

}  // namespace kez::analysis
