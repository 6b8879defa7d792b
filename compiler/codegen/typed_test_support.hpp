#pragma once
// Test support: a whole program taken through the real front end (parse,
// standard declarations, resolution, type checking) into one bundle, and
// run under Lua. What the type checker decides reaches the generator
// exactly as in kezc, unlike the hand-built facts of the statement fixture.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "compiler/codegen/fusion_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"

namespace kez::codegen::testing {

struct TypedRun {
  std::string lua;     // the bundle, or the refusal
  bool compiled = false;
  bool ran = false;    // Lua exited with status 0
  std::string output;  // what Lua printed, errors included
};

// Compiles and runs; nullopt when lua5.4 is missing.
inline std::optional<TypedRun> run_typed(const std::string& text) {
  TypedRun out;
  auto lua = compile_program(text);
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
