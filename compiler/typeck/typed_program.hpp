#pragma once
// The one read-only value code generation works from: the parsed program,
// the resolved program, the checker's facts and the annotation index. Its
// lookups stop the program when the resolved tables lack what the syntax
// tree promises; such a program cannot have passed the earlier phases.
#include <cstdint>
#include <memory>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/typeck/type_info.hpp"

namespace kez::annotations {
struct AnnotationIndex;  // built by the driver after checking succeeds
}

namespace kez::typeck {

struct TypedProgram {
  ast::Program program;
  hir::ResolvedHir hir;
  TypeInfo type_info;
  // Shared so this header needs only the declaration of the index.
  std::shared_ptr<const annotations::AnnotationIndex> annotations;

  hir::ModuleId child_module(hir::ModuleId module, std::uint32_t item) const;
  hir::DefId item_definition(hir::ModuleId module, std::uint32_t item) const;
  hir::DefId extern_function(hir::ModuleId module, std::uint32_t block, std::uint32_t function) const;
  hir::DefId implementation_method(hir::ModuleId module, std::uint32_t impl, std::uint32_t method) const;
  // The definition through which `owner` inherits the default `trait_method`.
  hir::DefId inherited_method(hir::DefId owner, hir::DefId trait_method) const;
  hir::ResolvedTarget expression_target(ast::ExprId expr) const;

  // Checks, depth first in item order, that every item of `module` has the
  // resolved entries code generation will look up; stops at the first gap.
  void validate_items(hir::ModuleId module, const std::vector<ast::Item>& items) const;
};

}  // namespace kez::typeck
