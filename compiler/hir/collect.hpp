#pragma once
// Declaration collection: the first pass over the whole program. It gives
// every item and member its DefId and every module item its ModuleId, fills
// the modules' name tables and the member tables, links impls to their type
// and trait, copies trait default methods into implementing types and binds
// the standard library's language items. Bodies, imports and written types
// are left to body resolution.
#include <cstdint>
#include <string_view>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::hir {

// The whole pass; never fails: problems become diagnostics in the record.
ResolvedHir collect_declarations(const ast::Program& program);

// The three walks, each recursing into module items.
void collect_items(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items);
void collect_trait_items(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items);
void collect_impl_items(ResolvedHir& hir, ModuleId module, const std::vector<ast::Item>& items);
void collect_inherited_methods(ResolvedHir& hir);
void install_language_items(ResolvedHir& hir);

DefId alloc_def(ResolvedHir& hir, ModuleId module, std::string_view name, DefKind kind, bool is_public);
// Enters `name` into the module's types (in_types) or values table; a
// replaced entry is reported as a duplicate unless both are variants of one
// enum (those were reported as duplicate variants already).
void insert(ResolvedHir& hir, ModuleId module, bool in_types, std::string_view name, DefId def);
// Code 101 for `name` in `module`, once per (name, owner).
void duplicate(ResolvedHir& hir, ModuleId module, std::string_view name);
// The file of the first item that carries one, searching module items
// depth first; nothing when no item does.
std::optional<std::uint32_t> file_of_items(const std::vector<ast::Item>& items);

}  // namespace kez::hir
