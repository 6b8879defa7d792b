#pragma once
// Test support for the statement, match and extern lowering: the snippet,
// checked with the fixture's declarations, becomes the body of a Lua
// function `main`, which the tests print and run under the standard
// runtime.
#include <optional>
#include <string>

#include "compiler/codegen/codegen_test_support.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen::testing {

// Lowers the statements as the body of `local function main()`: those of
// a Kez function `main` returning `result`, or, without a result, the
// top-level statements (the place of `lua!` blocks).
inline std::string lower_main(Fixture& f, const std::string& source, const std::string& result = "") {
  const ast::Block* body = nullptr;
  if (result.empty()) {
    if (!f.prepare(source)) return {};
    body = &f.program->body;
  } else {
    if (!f.prepare("fn main() -> " + result + " {\n" + source + "\n}")) return {};
    const auto* main = std::get_if<ast::Item::Fn>(&f.first_item());
    if (main == nullptr) {
      ADD_FAILURE() << "main is not the first item";
      return {};
    }
    body = &main->body;
  }
  Codegen& cg = *f.codegen;
  cg.builder.begin_function(lua_ir::FunctionTarget::local("main"), {});
  cg.lower_block_to(*body, ValueTarget::to_return());
  cg.builder.end_block();
  return f.print();
}

struct LuaOutcome {
  bool ok = false;
  std::string output;
};

// Runs `lua` (without its require lines) after the head the body needs;
// nullopt without lua5.4.
inline std::optional<LuaOutcome> run_lua(const Fixture& f, const std::string& lua) {
  const std::string args = std::string("-e \"package.path='") + test_support::source_dir().string() +
                           "/common/resources/std/?.lua;'..package.path; "
                           "table.create = table.create or function() return {} end\"";
  auto ran = lua_ir::testing::run_on_text("lua5.4", args, f.head() + lua);
  if (!ran) return std::nullopt;
  return LuaOutcome{ran->status == 0, ran->output};
}

}  // namespace kez::codegen::testing
