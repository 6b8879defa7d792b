#pragma once
// Paths as kezc resolves them in bodies and imports, where a name's
// namespace matters: the first segment of a body's path that more
// segments follow is looked up among the module's imports before anything
// else, then among modules, then types; the last segment among what its
// place asks for (values, types).
#include <span>
#include <string>
#include <string_view>

#include "server/analysis/def_map.hpp"

namespace kez::analysis {

// What the imports of `module` bind `name` to: the target of the last
// import of the name that reached a definition of the program. None when
// no import binds the name, or none of those that do reached one.
const Definition* import_target(const DefMap& map, ModuleId module, std::string_view name);

// The first segment of a body's path that more segments follow: an import
// of the module that binds the name hides every module and type of that
// name (one that reached nothing of the program leaves nothing to look
// into); else `written_head`.
const Definition* path_head(const DefMap& map, ModuleId module, std::string_view name, bool unique);

// The same without the imports, as kezc reads the first segment of an
// import's path or of a written type's: a child module of the module, one
// of the root, a type of the module, one of the root.
const Definition* written_head(const DefMap& map, ModuleId module, std::string_view name, bool unique);

// A later segment that more follow, in the module the path has reached:
// its child module, else its type.
const Definition* module_head(const DefMap& map, ModuleId module, std::string_view name, bool unique);

// A name reached through a path, `m::name`, among the module's own
// definitions of one namespace (not what its imports brought in).
const Definition* qualified_in(const DefMap& map, ModuleId module, std::string_view name, Namespace ns, bool unique);

// A body's path: `DefMap::resolve_path_in`, except that the first segment
// of a longer path is its `path_head`.
const Definition* resolve_body_path(const DefMap& map, ModuleId module, std::span<const std::string> segments,
                                    Namespace ns, bool unique);

}  // namespace kez::analysis
