#pragma once
// Resolution of everything written in type position: named types get a
// TypeTarget, traits in generic bounds a TraitTarget. Body walkers find the
// types written inside blocks, expressions and patterns.
#include <optional>
#include <string_view>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::hir {

void resolve_type(ResolvedHir& hir, ModuleId module, const ImportTable& imports, const GenericScope& generics,
                  const ast::Type& type);
void resolve_trait_refs(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                        const std::vector<ast::GenericParam>& params);

// The walkers use explicit work lists: expression chains can be far deeper
// than the call stack allows.
void resolve_block_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                         const GenericScope& generics, const ast::Block& block);
void resolve_expression_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                              const GenericScope& generics, const ast::Expr& expr);
void resolve_pattern_types(ResolvedHir& hir, ModuleId module, const ImportTable& imports,
                           const GenericScope& generics, const ast::Pattern& pattern);

// Code 100 for `name`; placed at the expression when one is given.
void unresolved(ResolvedHir& hir, const ast::Expr* expr, std::string_view name);

// The enclosing declaration's parameters, then the item's own; on a repeated
// name the later one wins.
GenericScope generic_names(const std::vector<ast::GenericParam>& outer, const std::vector<ast::GenericParam>& own);

}  // namespace kez::hir
