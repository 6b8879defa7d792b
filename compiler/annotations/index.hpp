#pragma once
// Builds the annotation index of one compile from the parsed and resolved
// program: declarations first (their schemas), then every use on every item.
//
// Folder compiler/annotations, namespace kez::annotations: the index and
// the metadata document, from the resolved program of compiler/hir; the
// Lua side of annotations (registry entries, values) is compiler/codegen,
// and the driver in compiler/driver writes the metadata.
#include <expected>
#include <string>
#include <vector>

#include "compiler/annotations/model.hpp"
#include "compiler/hir/diag/diag.hpp"

namespace kez::ast { struct Program; }
namespace kez::hir { struct ResolvedHir; struct DefId; }

namespace kez::annotations {

std::expected<AnnotationIndex, std::vector<hir::Diag>> build(const ast::Program& program, const hir::ResolvedHir& hir);

// "app::web::Route"; "Shape::Circle" for a variant, "app::Server::start" for a method.
std::string qualified_name(const hir::ResolvedHir& hir, hir::DefId def);

// Qualified names read from `hir`, which must outlive the result.
QualifiedNames names_from(const hir::ResolvedHir& hir);

}  // namespace kez::annotations
