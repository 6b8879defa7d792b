#pragma once
// Resolution of everything written in type position: named types get a
// TypeTarget, traits in generic bounds a TraitTarget. Body walkers find the
// types written inside blocks, expressions and patterns.
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/hir/scoped_names.hpp"

namespace kez::hir {

// What the one-segment type names written in one module denote, kept while
// that module's types are resolved: outside the generic parameters, the
// answer depends on the module, its imports and the name alone. Names that
// fail are reported at every use and never kept. The walkers below take an
// optional cache; the names must outlive it (they view the syntax tree).
using TypeNameCache = std::unordered_map<std::string_view, TypeTarget, NameHash>;

void resolve_type(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics,
                  const ast::Type& type, TypeNameCache* cache = nullptr);
void resolve_trait_refs(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                        const std::vector<ast::GenericParam>& params);

// The walkers use explicit work lists: expression chains can be far deeper
// than the call stack allows.
void resolve_block_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                         const GenericScope& generics, const ast::Block& block, TypeNameCache* cache = nullptr);
void resolve_expression_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                              const GenericScope& generics, const ast::Expr& expr, TypeNameCache* cache = nullptr);
void resolve_pattern_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                           const GenericScope& generics, const ast::Pattern& pattern, TypeNameCache* cache = nullptr);

// Code 100 for `name`; placed at the expression when one is given.
void unresolved(ResolvedHir& hir, const ast::Expr* expr, std::string_view name);

// What `target` is when it is something other than a type ("a function",
// "a method", "a variant", "an annotation"); nothing for types, modules and the
// rest. A path such as `Vec::len` resolves through a type to its member, so
// a type position must ask before it takes a definition as a type.
std::optional<std::string_view> non_type_word(const ResolvedHir& hir, const ResolvedTarget& target);
// Code 200 for `name`, written where a type belongs but naming a `word`
// (see `non_type_word`); without a position, like every type name.
void not_a_type(ResolvedHir& hir, std::string_view name, std::string_view word);

// The enclosing declaration's parameters, then the item's own; on a repeated
// name the later one wins.
GenericScope generic_names(const std::vector<ast::GenericParam>& outer, const std::vector<ast::GenericParam>& own);

}  // namespace kez::hir
