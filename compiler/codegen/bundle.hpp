#pragma once
// The whole program as one Lua file: type and module tables, externs, the
// root functions in reference order, module bodies, impls, top-level
// statements with child module initialisation, exports, and the prelude
// the body turned out to need.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/codegen/generation_error.hpp"
#include "compiler/codegen/lower_impl.hpp"
#include "compiler/codegen/prelude.hpp"

namespace kez::typeck {
struct TypedProgram;
}
namespace kez::builtins {
struct CodegenRules;
}
namespace kez::hir {
struct ResolvedHir;
}

namespace kez::codegen {

// What the bundle reads besides the generator's facts: item identities
// (through the impl facts' `item_defs` and `item_modules`) and the
// definition of every extern function by (module, extern item, index).
struct BundleInput {
  const ast::Program* program = nullptr;
  const ImplFacts* impls = nullptr;
  std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t> extern_functions;
  // The runtime annotation registry's entry list, one table per use kept at
  // run time, its targets read from the bundle's places; none when no
  // annotation is kept, and then no registry is emitted.
  std::optional<lua_ir::Expr> annotation_entries;
  // Per enum definition, the Kez names of its variants that runtime
  // annotation uses target; each becomes a member of the enum's type table.
  std::map<std::uint32_t, std::vector<std::string>> variant_members;
  // Per type, the operator metamethod names the program's impls give it;
  // gathered on the first question about a type table.
  mutable std::optional<std::map<std::uint32_t, std::set<std::string>>> operator_keys;
  // Set when `program` points at a program its owner hands over to the
  // bundle (it must not be a const object): the body of every free
  // function and impl method is freed as soon as its Lua is generated,
  // since nothing later reads it, so that the syntax trees shrink while the
  // output grows. Names, signatures, trait default bodies and top-level
  // statements stay.
  bool release_bodies = false;
};

// Installs `entries` as the runtime's annotation registry and registers it
// as the "kez_annotations" package, so that the runtime's lazy lookup finds
// this bundle's entries instead of searching for a registry file.
void gen_bundle_annotation_registry(Codegen& cg, lua_ir::Expr entries);

// Lua allows at most 200 active locals in one function; the main chunk of
// a bundle holds the runtime aliases, root functions, root types, module
// tables and top-level lets at once.
inline constexpr std::size_t kLuaLocalLimit = 200;

// Generates the bundle into `cg` (built with `modular` clear and the root
// module current) and joins it with its prelude. Errors: an invalid Lua
// search directory, or a program whose main chunk would need more locals
// than Lua allows.
std::expected<lua_ir::PrintedInPieces, GenerationError> generate_bundle(
    Codegen& cg, const BundleInput& input, const std::vector<std::filesystem::path>& lua_paths);

// The bundle of a whole type-checked program: the compile pipeline's entry
// in bundle mode. `lua_paths` are the Lua search directories in order.
std::expected<lua_ir::PrintedInPieces, GenerationError> generate_with_source_map_and_lua_path(
    const typeck::TypedProgram& typed, const builtins::CodegenRules& rules,
    const std::vector<std::filesystem::path>& lua_paths);

// The large structures generation built and is done with. They are handed
// to the caller, which decides whether they are freed now or left to the
// process exit. Members end in reverse order: the generator before facts.
struct GenerationRemains {
  std::unique_ptr<const ProgramFacts> facts;
  std::unique_ptr<Codegen> generator;
};

// The same bundle for a program the caller no longer needs but for its
// item list: the generator's facts take the resolver's tables over instead
// of copying them, and the type information, the resolver's record and the
// annotation index are freed before generation, and every free function's
// and impl method's body once its Lua is generated, so that generation's
// allocations reuse that memory rather than add to it. The generator and
// its facts end up in `remains`.
std::expected<lua_ir::PrintedInPieces, GenerationError> generate_releasing_checked_tables(
    typeck::TypedProgram& typed, const builtins::CodegenRules& rules,
    const std::vector<std::filesystem::path>& lua_paths, GenerationRemains& remains);

// Distinct keys the generator stores in a type table.
// Sets the members `input.variant_members` lists for `type` on its table at
// `table`.
void emit_variant_members(Codegen& cg, const BundleInput& input, std::uint32_t type, const lua_ir::Expr& table);

std::uint32_t type_table_record_capacity(const Codegen& cg, const BundleInput& input, std::uint32_t type);
// Distinct keys the generator stores in an inline module's table.
std::uint32_t module_table_record_capacity(const Codegen& cg, const BundleInput& input,
                                           const ast::Item::Module& module, std::uint32_t module_id);

// The free function `decl` with definition `def`: a local function, or an
// assignment to its already declared place when `as_path` is set.
void gen_free_fn(Codegen& cg, const ast::FnDecl& decl, std::uint32_t def, bool as_path);

// What both layouts read of the resolved program besides the generator's
// facts: impl targets and item identities, and every extern function's
// definition by (module, extern item, index).
ImplFacts impl_facts_of(const hir::ResolvedHir& hir);
std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t> extern_functions_of(
    const hir::ResolvedHir& hir);

// Whether a struct or enum gets a Lua table: it is public, carries a
// metatable or has methods.
bool gets_type_table(const Codegen& cg, std::uint32_t type);

// A table constructor pre-sized for `n` keys, or `{}` when there are none.
lua_ir::Expr sized_table(Codegen& cg, std::uint32_t n);

// A plain extern function bound from the Lua global of its name, failing at
// load time when the global is missing.
void bind_plain_extern(Codegen& cg, const ast::ExternFn& function, std::uint32_t def);

// One top-level statement of a chunk, with its blank line before it and
// its source anchor, in either layout.
void lower_top_level_statement(Codegen& cg, const ast::Block& body, std::size_t index);

// Whether a module's top-level statements can leave the module's
// initialisation early: a `?` or `return` outside any closure. Such a
// child module initialises in a Lua function of its own, so that leaving
// ends its own initialisation only, in both layouts.
bool top_level_may_leave(const ast::Block& body);

// Runs `lower` inside `local function T() ... end T()`, in a `do` block.
void in_own_function(Codegen& cg, const std::function<void()>& lower);

// The EmmyLua spelling of a written type for the field, parameter, return
// and local comments Lua editors read. `class_name` may name a struct or
// enum by its documentation class; without it (or when it answers
// nothing) a named type is spelled as written.
using DocClassName = std::function<std::optional<std::string>(const ast::Type::Named&)>;
std::string type_to_emmylua(const ast::Type& type, const DocClassName& class_name = {});

}  // namespace kez::codegen
