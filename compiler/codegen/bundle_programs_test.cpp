// Whole example programs under tests/programs, compiled in-process into one
// bundle with the embedded standard library and run under Lua; their
// output must equal the ".expected" file beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/codegen/bundle.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/hir/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/resolve/body_resolve.hpp"
#include "compiler/resolve/builtins.hpp"
#include "compiler/resolve/collect.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The bundle text, or a message saying which phase refused the program.
std::expected<std::string, std::string> compile(const std::string& text) {
  auto parsed = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                            parser::kFileNestingBudget);
  if (!parsed) return std::unexpected("parse: " + parser::to_string(parsed.error()));
  typeck::TypedProgram typed;
  typed.program = std::move(*parsed);
  resolve::set_file_items(typed.program.items, 0);
  resolve::set_file_block(typed.program.body, 0);
  if (auto loaded = builtins::load_builtins(typed.program, std::nullopt); !loaded)
    return std::unexpected("builtins: " + loaded.error().message);
  typed.hir = hir::collect_declarations(typed.program);
  hir::resolve_module_bodies(typed.hir, typed.hir.root_module, typed.program.items, typed.program.body);
  if (!typed.hir.diagnostics.empty()) {
    const auto& d = typed.hir.diagnostics[0];
    std::string text = "resolve: code " + std::to_string(static_cast<int>(d.code));
    for (const auto& argument : d.arguments) text += " " + argument.name + "=" + argument.value;
    return std::unexpected(text);
  }
  auto info = typeck::check_resolved_diagnostics(typed.program, typed.hir);
  if (!info) return std::unexpected("type check: " + info.error().at(0).message);
  typed.type_info = std::move(*info);
  auto bundle = generate_with_source_map_and_lua_path(typed, builtins::CodegenRules::default_rules(),
                                                      {fs::path(KEZ_SOURCE_DIR) / "common/resources/std"});
  if (!bundle) return std::unexpected("generate: " + bundle.error());
  return bundle->text;
}

TEST(ExamplePrograms, RunWithExpectedOutput) {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(fs::path(KEZ_SOURCE_DIR) / "tests/programs"))
    if (entry.path().extension() == ".kez") programs.push_back(entry.path());
  std::ranges::sort(programs);
  ASSERT_FALSE(programs.empty());
  for (const auto& path : programs) {
    SCOPED_TRACE(path.filename().string());
    auto lua = compile(read(path));
    if (!lua) {
      ADD_FAILURE() << lua.error();
      continue;
    }
    auto run = lua_ir::testing::lua_run(*lua);
    if (!run) GTEST_SKIP() << "lua5.4 not installed";
    EXPECT_EQ(run->status, 0) << run->output << "\n" << *lua;
    fs::path expected = path;
    expected.replace_extension(".expected");
    EXPECT_EQ(run->output, read(expected)) << *lua;
  }
}

}  // namespace
}  // namespace kez::codegen
