#pragma once
// Names written outside bodies that kezc cannot resolve (the paths of `use`
// imports, the types written in signatures, fields, impls and `let`
// annotations) and names a module, struct, enum or type's impls define
// twice. kezc refuses a program with one before it checks a type; the
// editor shows each with kezc's words at the name as written.
#include <string>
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

// Whether kezc binds an import written in `module` to nothing: its path
// reaches nothing, or what it reaches is private there. Either is reported
// at the import; a path through the name it binds reaches nothing either.
bool import_fails(const DefMap& def_map, const StdLibraryIndex* library, const MemberIndex* members, ModuleId module,
                  const std::vector<std::string>& path);

}  // namespace kez::analysis
