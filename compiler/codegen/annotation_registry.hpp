#pragma once
// Runtime-retained annotation uses as the Lua registry: the modules layout's
// "kez_annotations.lua" and the bundle's in-place entry list. What the uses
// are and what they hold comes from compiler/annotations.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/annotations/model.hpp"

namespace kez::ast { struct Program; }
namespace kez::hir { struct ResolvedHir; }
namespace kez::backend_layout { struct ProgramNames; }

namespace kez::codegen {

struct RuntimeAnnotationEntry {
  std::string annotation;
  std::string module;
  std::string kind;
  std::vector<std::string> path;
  std::vector<std::pair<std::string, annotations::AnnotationValue>> arguments;
  std::uint32_t order_key = 0;
};

// Text of the generated "kez_annotations.lua"; empty when there is no entry.
std::string registry_module_text(std::vector<RuntimeAnnotationEntry> entries, const annotations::QualifiedNames& names);

// `unit_names`: Lua module name of every generated unit, by module id.
// Errors are the generation messages the driver reports as they are.
std::expected<std::vector<RuntimeAnnotationEntry>, std::string> runtime_annotation_entries(
    const annotations::AnnotationIndex& index, const ast::Program& program, const hir::ResolvedHir& hir,
    const backend_layout::ProgramNames& names, const std::map<std::uint32_t, std::string>& unit_names);

// Enums some of whose variants (or variants' fields) are targets of a
// runtime-retained use, keyed by the enum's definition id, with the Kez
// names of those variants in variant order. Enum values carry no per-variant
// member on their type table, so the generator adds one for each of these
// to give the registry's locator something to reach.
std::map<std::uint32_t, std::vector<std::string>> runtime_variant_members(const annotations::AnnotationIndex& index,
                                                                         const hir::ResolvedHir& hir);

}  // namespace kez::codegen

namespace kez::backend_layout { class BackendLayout; }
namespace kez::lua_ir { class Expr; }

namespace kez::codegen {

// The bundle's entry list: one { annotation, target, args } table per
// runtime-retained use, targets as values read from `layout` (the bundle's).
// Nullopt when there is no runtime entry, so nothing is emitted.
std::optional<lua_ir::Expr> bundle_registry_entries(const annotations::AnnotationIndex& index, const ast::Program& program,
                                                    const hir::ResolvedHir& hir,
                                                    const backend_layout::BackendLayout& layout);

}  // namespace kez::codegen
