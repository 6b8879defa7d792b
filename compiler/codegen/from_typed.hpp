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
// The same facts, taking over the resolver's per-node tables and local
// names and the type checker's per-expression tables instead of copying
// them: afterwards `typed.hir` keeps what the bundle's impl, extern and
// annotation tables read (items, definitions, modules, member slots), and
// its locals, binding sites and node tables are empty, as are the
// per-expression tables of `typed.type_info`.
ProgramFacts facts_taking_from_typed(typeck::TypedProgram& typed, const builtins::CodegenRules& rules);

}  // namespace kez::codegen
