// Whole example programs under tests/programs, compiled in-process into one
// bundle with the embedded standard library and run under Lua; their
// output must equal the ".expected" file beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "compiler/codegen/fusion_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::expected<std::string, std::string> compile(const std::string& text, bool with_annotations = false) {
  return testing::compile_program(text, with_annotations);
}

TEST(ExamplePrograms, RunWithExpectedOutput) {
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(test_support::source_dir() / "tests/programs"))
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
    ASSERT_TRUE(run) << "could not run lua5.4";
    EXPECT_EQ(run->status, 0) << run->output << "\n" << *lua;
    fs::path expected = path;
    expected.replace_extension(".expected");
    EXPECT_EQ(run->output, read(expected)) << *lua;
  }
}

// The registry is installed after every function and impl it may name and
// before the first top-level statement that may query it; `load` hands back
// the stored value, since a bundle has no module files to require.
TEST(BundleAnnotationRegistry, InstalledBeforeTopLevelCode) {
  const std::string source =
      "#[targets(function, struct)]\n#[retention(runtime)]\npub annotation Tag(name: String, level: i64);\n"
      "#[targets(function)]\npub annotation Built(name: String);\n"
      "#[Tag(level = 2, name = \"f\")]\n#[Built(name = \"gone\")]\npub fn f() -> i64 { 7 }\n"
      "#[Tag(name = \"p\", level = 3)]\npub struct P { x: i64 }\n"
      "impl P { pub fn get(self) -> i64 { self.x } }\n"
      "let hits = Annotations::find(\"Tag\");\n"
      "lua! { for i = 1, hits.n do local t = hits[i].target; print(hits[i].args:get(\"name\"), hits[i].args:get(\"level\"), "
      "type(t) == \"function\" and t() or t.get(setmetatable({ x = 5 }, t))) end }\n";
  auto lua = compile(source, true);
  ASSERT_TRUE(lua.has_value()) << lua.error();
  const std::string registry =
      "local __kez_annotation_entries = { { annotation = \"Tag\", target = f, args = { [\"name\"] = \"f\", "
      "[\"level\"] = 2 } }, { annotation = \"Tag\", target = P, args = { [\"name\"] = \"p\", [\"level\"] = 3 } } }\n"
      "local __kez_annotations = require(\"kez_std\").annotations\n"
      "__kez_annotations.set_entries(__kez_annotation_entries)\n"
      "function __kez_annotations.load(entry)\n"
      "    return entry.target\n"
      "end\n"
      "package.loaded[\"kez_annotations\"] = __kez_annotations\n\n";
  const auto at = lua->find(registry);
  ASSERT_NE(at, std::string::npos) << *lua;
  EXPECT_LT(lua->find("function P:get"), at) << *lua;
  EXPECT_GT(lua->find("local hits"), at) << *lua;
  EXPECT_EQ(lua->find("Built"), std::string::npos) << *lua;
  auto run = lua_ir::testing::lua_run(*lua);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;
  EXPECT_EQ(run->output, "f\t2\t7\np\t3\t5\n");
}

// Annotations that are not kept at run time leave no trace in the bundle.
TEST(BundleAnnotationRegistry, NothingWithoutRuntimeUses) {
  auto lua = compile("#[targets(function)]\npub annotation Built(name: String);\n#[Built(name = \"x\")]\npub fn f() {}\n",
                     true);
  ASSERT_TRUE(lua.has_value()) << lua.error();
  EXPECT_EQ(lua->find("annotation"), std::string::npos) << *lua;
}

}  // namespace
}  // namespace kez::codegen
