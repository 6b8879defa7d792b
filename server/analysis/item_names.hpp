#pragma once
// Names written outside bodies that kezc cannot resolve (the paths of `use`
// imports, the types written in signatures, fields, impls and `let`
// annotations) and names a module, struct, enum or type's impls define
// twice. kezc refuses a program with one before it checks a type; the
// editor shows each with kezc's words at the name as written.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/item_tree.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/std_library.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

struct ItemNameFinding {
  std::string message;  // "cannot resolve name `Strng`"
  core::TextRange range;
  core::DiagnosticCode code = core::DiagnosticCode::NameUnresolved;
  friend bool operator==(const ItemNameFinding&, const ItemNameFinding&) = default;
};

// The findings of one file of `def_map`: duplicates, then the names in
// source order. `tree` is the
// file's item tree as the map lowered it: an import the configuration
// leaves out is not in it and is not looked at. `library` may be null, and
// so may `members`, the map's member index, which tells what a path through
// a type reaches among its methods.
std::vector<ItemNameFinding> item_name_findings(const DefMap& def_map, const StdLibraryIndex* library,
                                                const MemberIndex* members, FileId file,
                                                const syntax::SyntaxNode& root, const ItemTree& tree);


// What kezc finds under `name` in a module a path leads to (`shapes::Red`,
// `use colors::print;`). It looks the name up there as it looks up a bare
// name: the module's own definitions and unit variants, then the root's,
// then the standard declarations. `def` is the program's definition when
// one is found, else `standard` tells whether a standard name is.
struct ModuleReach {
  const Definition* def = nullptr;
  bool standard = false;
  bool found() const { return def != nullptr || standard; }
};
ModuleReach reach_in_module(const DefMap& def_map, const StdLibraryIndex* library, ModuleId target,
                            std::string_view name);

// The type a path's segments before its last name to kezc when the map
// finds none there: the last of them, looked up as a type in the module the
// others lead to, falls back on the root's types and then the standard ones
// (`colors::Vec::new`, `colors::Point::origin` with `Point` the root's).
// `def` is the program's type, else `standard` names a standard type.
struct FallbackOwner {
  const Definition* def = nullptr;
  std::string standard;
};
std::optional<FallbackOwner> owner_through_module(const DefMap& def_map, const StdLibraryIndex* library,
                                                  ModuleId module, std::span<const std::string> prefix);

// Whether kezc binds an import written in `module` to nothing: its path
// reaches nothing, or what it reaches is private there. Either is reported
// at the import; a path through the name it binds reaches nothing either.
bool import_fails(const DefMap& def_map, const StdLibraryIndex* library, const MemberIndex* members, ModuleId module,
                  const std::vector<std::string>& path);

}  // namespace kez::analysis
