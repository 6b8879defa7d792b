#pragma once
// Fills the code generator's read-only facts from the type-checked program.
#include "compiler/codegen/facts.hpp"

namespace kez::hir {
struct ResolvedHir;
}
namespace kez::typeck {
struct TypeInfo;
struct TypedProgram;
}
namespace kez::builtins {
struct CodegenRules;
}

namespace kez::codegen {

ProgramFacts facts_from_checked(const hir::ResolvedHir& hir, const typeck::TypeInfo& info,
                                const builtins::CodegenRules& rules);
ProgramFacts facts_from_typed(const typeck::TypedProgram& typed, const builtins::CodegenRules& rules);

}  // namespace kez::codegen
