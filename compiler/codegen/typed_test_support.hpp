#pragma once
// Test support: a whole program taken through the real front end (parse,
// standard declarations, resolution, type checking) into one bundle, and
// run under Lua. What the type checker decides reaches the generator
// exactly as in kezc, unlike the hand-built facts of the statement fixture.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "compiler/codegen/bundle.hpp"
#include "compiler/hir/decl_rules.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/resolve/body_resolve.hpp"
#include "compiler/resolve/builtins.hpp"
#include "compiler/resolve/collect.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen::testing {

// The bundle text, or which phase refused the program and why.
inline std::expected<std::string, std::string> typed_bundle(const std::string& text) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                            parser::kFileNestingBudget);
  if (!parsed) return std::unexpected("parse: " + parser::to_string(parsed.error()));
  typeck::TypedProgram typed;
  typed.program = std::move(*parsed);
  resolve::set_file_items(typed.program.items, 0);
  resolve::set_file_block(typed.program.body, 0);
  if (auto loaded = builtins::load_builtins(typed.program, std::nullopt); !loaded)
    return std::unexpected("standard library: " + loaded.error().message);
  typed.hir = hir::collect_declarations(typed.program);
  hir::resolve_module_bodies(typed.hir, typed.hir.root_module, typed.program.items, typed.program.body);
  if (!typed.hir.diagnostics.empty())
    return std::unexpected("resolve: code " + std::to_string(static_cast<int>(typed.hir.diagnostics[0].code)));
  auto info = typeck::check_resolved_diagnostics(typed.program, typed.hir);
  if (!info) return std::unexpected("type check: " + info.error().at(0).message);
  typed.type_info = std::move(*info);
  auto bundle = generate_with_source_map_and_lua_path(
      typed, builtins::CodegenRules::default_rules(),
      {std::filesystem::path(KEZ_SOURCE_DIR) / "common/resources/std"});
  if (!bundle) return std::unexpected("generate: " + bundle.error());
  return bundle->text;
}

struct TypedRun {
  std::string lua;     // the bundle, or the refusal
  bool compiled = false;
  bool ran = false;    // Lua exited with status 0
  std::string output;  // what Lua printed, errors included
};

// Compiles and runs; nullopt when lua5.4 is missing.
inline std::optional<TypedRun> run_typed(const std::string& text) {
  TypedRun out;
  auto lua = typed_bundle(text);
  if (!lua) {
    out.lua = lua.error();
    return out;
  }
  out.compiled = true;
  out.lua = *lua;
  auto ran = lua_ir::testing::lua_run(*lua);
  if (!ran) return std::nullopt;
  out.ran = ran->status == 0;
  out.output = ran->output;
  return out;
}

}  // namespace kez::codegen::testing
