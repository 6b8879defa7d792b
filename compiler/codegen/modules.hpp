#pragma once
// The modules layout: the root file and every module with its own source
// file become one Lua file each, loading one another with `require`, plus
// the runtime annotation registry file when some annotation is kept at run
// time.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/backend_layout/backend_layout.hpp"
#include "compiler/codegen/generation_error.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace kez::typeck {
struct TypedProgram;
}
namespace kez::builtins {
struct CodegenRules;
}

namespace kez::codegen {

struct ImplFacts;

struct GeneratedLuaModule {
  std::string module_name;  // what other files `require`: path segments joined with "."
  std::string output_path;  // relative to the output directory
  std::string lua;
  std::vector<lua_ir::SourceMapping> mappings;
  bool is_root = false;
};

struct GeneratedLuaModules {
  std::string root_output;
  // The root unit first, then the other units, then the registry file.
  std::vector<GeneratedLuaModule> generated;
};

// One file-backed module (or the root file) to be generated as its own file.
struct ModuleUnit {
  const std::vector<ast::Item>* items = nullptr;
  const ast::Block* block = nullptr;
  const std::vector<ast::ChunkEntry>* chunks = nullptr;
  std::uint32_t module_id = 0;
  bool is_root = false;
};

// (module id, Lua module name) of every unit, root first.
using UnitNames = std::vector<std::pair<std::uint32_t, std::string>>;
// Each unit's module id and the module ids its file requires, ascending.
using RequireGraph = std::map<std::uint32_t, std::vector<std::uint32_t>>;

inline constexpr std::string_view kAnnotationRegistryPath = "kez_annotations.lua";

// The compile pipeline's entry in modules mode. `root_output` is the root
// file's name in the output directory ("main.lua"); `lua_paths` are the Lua
// search directories, written into the root file only.
std::expected<GeneratedLuaModules, GenerationError> generate_modules_with_source_maps(
    const typeck::TypedProgram& typed, const builtins::CodegenRules& rules, std::string_view root_output,
    const std::vector<std::filesystem::path>& lua_paths);

// Appends the file-backed modules found under `items` (of `module`), in
// pre-order and source order; declaration modules and everything below
// them are skipped, inline modules are looked through.
void collect_module_units(const typeck::TypedProgram& typed, const std::vector<ast::Item>& items,
                          std::uint32_t module, std::vector<ModuleUnit>& units);

// The edges of `builds` (a module builds another's variants or struct
// literals, which reads nothing of the other's at run time) that lie on no
// cycle of `required` and `builds` together: those the order of top-level
// statements follows. Two modules that build each other's values keep the
// order they would have without either edge.
RequireGraph orders_to_keep(const RequireGraph& required, const RequireGraph& builds);

// The first require cycle, starting and ending with the same module
// (a -> b -> a), searching from the smallest module id; none without one.
std::optional<std::vector<std::uint32_t>> find_module_dependency_cycle(const RequireGraph& graph);

// Records in `names.separate_type_tables` each module whose one public type
// cannot share the module's table: a method of the type (its own or
// inherited) or a variant tag kept for annotations has the name of a
// function, type, extern or child file of the module. (Fields are no keys
// of the table: an absent field is read with `rawget`.)
void mark_separate_type_tables(const typeck::TypedProgram& typed, const ImplFacts& impls,
                               backend_layout::ProgramNames& names);

// The registry file `kez_annotations.lua`, or nothing when no annotation is
// kept at run time. Errors are messages for the user.
std::expected<std::optional<GeneratedLuaModule>, std::string> module_annotation_outputs(
    const typeck::TypedProgram& typed, const UnitNames& units);

}  // namespace kez::codegen
