#include "compiler/codegen/modules.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "compiler/annotations/index.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/resolve_test_support.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen {
namespace {

namespace fs = std::filesystem;
using hir::testing::ModuleSource;

// A checked program from a root text and module files; `inline_modules`
// lists modules turned by hand into ones without a file of their own,
// which discovery never makes of a module that has items.
std::unique_ptr<typeck::TypedProgram> checked(const std::string& root, const std::vector<ModuleSource>& modules = {},
                                              const std::vector<std::string>& inline_modules = {}) {
  auto typed = std::make_unique<typeck::TypedProgram>();
  typed->program = hir::testing::build_program(root, modules, true);
  for (const std::string& name : inline_modules)
    for (ast::Item& item : typed->program.items)
      if (auto* m = std::get_if<ast::Item::Module>(&item); m && m->name == name) m->file_backed = false;
  typed->hir = hir::collect_declarations(typed->program);
  hir::resolve_module_bodies(typed->hir, typed->hir.root_module, typed->program.items, typed->program.body);
  if (!typed->hir.diagnostics.empty()) {
    ADD_FAILURE() << "fixture does not resolve: code " << static_cast<int>(typed->hir.diagnostics[0].code);
    return nullptr;
  }
  auto info = typeck::check_resolved_diagnostics(typed->program, typed->hir);
  if (!info) {
    ADD_FAILURE() << "fixture does not type-check: " << info.error().at(0).message;
    return nullptr;
  }
  typed->type_info = std::move(*info);
  auto index = annotations::build(typed->program, typed->hir);
  if (!index) {
    ADD_FAILURE() << "fixture annotations fail: " << index.error().at(0).message;
    return nullptr;
  }
  typed->annotations = std::make_shared<const annotations::AnnotationIndex>(std::move(*index));
  return typed;
}

std::expected<GeneratedLuaModules, std::string> generate(const typeck::TypedProgram& typed,
                                                         std::string_view root_output = "main.lua",
                                                         const std::vector<fs::path>& lua_paths = {}) {
  auto out = generate_modules_with_source_maps(typed, builtins::CodegenRules::default_rules(), root_output, lua_paths);
  if (!out) return std::unexpected(std::move(out.error().message));
  return std::move(*out);
}

const GeneratedLuaModule* file(const GeneratedLuaModules& out, std::string_view path) {
  for (const auto& f : out.generated)
    if (f.output_path == path) return &f;
  return nullptr;
}

// Writes the files into a fresh directory and runs the root file there, as
// `cd out && lua5.4 main.lua` would; nothing when lua5.4 is missing.
std::optional<std::pair<int, std::string>> run_modules(const GeneratedLuaModules& out) {
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) return std::nullopt;
  std::string pattern = (fs::temp_directory_path() / "kez-modules-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path dir = pattern;
  for (const auto& f : out.generated) {
    fs::create_directories((dir / f.output_path).parent_path());
    std::ofstream(dir / f.output_path, std::ios::binary) << f.lua;
  }
  const std::string command = "cd '" + dir.string() + "' && LUA_PATH='" +
                              test_support::source_dir().string() +
                              "/common/resources/std/?.lua;;' lua5.4 -e 'table.create = table.create or "
                              "function() return {} end' " + out.root_output + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[512];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = ::pclose(pipe);
  fs::remove_all(dir);
  return std::make_pair(status, output);
}

TEST(ModulesRootOutput, NamesThatAreNotOneLuaFileAreRefused) {
  auto typed = checked("print(\"x\");\n");
  ASSERT_TRUE(typed);
  const std::string not_one = "module root output must be one relative `.lua` filename";
  const struct {
    std::string_view name;
    std::string expected;
  } cases[] = {
      {"out/main.lua", not_one}, {"main.LUA", not_one}, {"main", not_one},   {"lu", not_one},
      {"", not_one},             {"a\\b.lua", not_one}, {".lua", "module root output must have a non-empty file stem"},
  };
  for (const auto& c : cases) {
    auto out = generate(*typed, c.name);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error(), c.expected) << c.name;
  }
  auto bad_path = generate(*typed, "main.lua", {"lib", "x;y"});
  ASSERT_FALSE(bad_path.has_value());
  EXPECT_EQ(bad_path.error(), "Lua search directory cannot contain `;`: x;y");
}

TEST(ModulesUnits, OneFilePerFileBackedModuleNamedByItsPath) {
  // `net` is a directory without a file of its own: its file module `web`
  // is still a unit, named through it.
  auto typed = checked("print(\"{} {}\", util::one(), net::web::two());\n",
                       {{"net::web", "pub fn two() -> i64 { 2 }\n"}, {"util", "pub fn one() -> i64 { 1 }\n"}});
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_TRUE(out.has_value()) << out.error();
  std::vector<std::string> got;
  for (const auto& f : out->generated) got.push_back(f.module_name + " " + f.output_path + (f.is_root ? " root" : ""));
  EXPECT_EQ(got, (std::vector<std::string>{"main main.lua root", "net.web net/web.lua", "util util.lua"}));
  EXPECT_EQ(out->root_output, "main.lua");
  // Only the root file extends the search path: the others are loaded by it.
  auto with_paths = generate(*typed, "main.lua", {"lib/"});
  ASSERT_TRUE(with_paths.has_value()) << with_paths.error();
  for (const auto& f : with_paths->generated)
    EXPECT_EQ(f.lua.find("package.path = \"lib/?.lua\" .. \";\" .. package.path\n") != std::string::npos, f.is_root)
        << f.lua;
  auto run = run_modules(*out);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(*run, std::make_pair(0, std::string("1 2\n")));
}

TEST(ModulesUnits, TwoModulesOnOneFileAreRefused) {
  auto typed = checked("print(\"{}\", util::one());\n", {{"util", "pub fn one() -> i64 { 1 }\n"}});
  ASSERT_TRUE(typed);
  auto out = generate(*typed, "util.lua");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "multiple Kez modules map to `util.lua`");
}

TEST(ModulesUnits, NamesOfRuntimePackagesAreRefused) {
  auto child = checked("print(\"{}\", kez_std::one());\n", {{"kez_std", "pub fn one() -> i64 { 1 }\n"}});
  ASSERT_TRUE(child);
  auto root = checked("print(\"x\");\n");
  ASSERT_TRUE(root);
  const struct {
    const typeck::TypedProgram* typed;
    std::string_view root_output;
  } cases[] = {{child.get(), "main.lua"}, {root.get(), "kez_std.lua"}};
  for (const auto& c : cases) {
    auto out = generate(*c.typed, c.root_output);
    ASSERT_FALSE(out.has_value()) << c.root_output;
    EXPECT_EQ(out.error(),
              "modules output cannot name a Kez module `kez_std`: the generated files require the runtime package of "
              "that name");
  }
}

// The file layout a reader of the generated Lua sees: banner, runtime
// package, module requires, member locals, the module table (or the one
// public type's table standing for it), the body and the return.
TEST(ModulesUnits, FileShapes) {
  auto typed = checked("pub fn f() -> i64 { util::Util::new(2).get() }\npub fn end() -> i64 { 3 }\nprint(\"{}\", f());\n",
                       {{"util",
                         "pub struct Util { n: i64 }\n"
                         "impl Util {\n  pub fn new(n: i64) -> Util { Util { n: n } }\n  pub fn get(self) -> i64 { self.n }\n}\n"}});
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_TRUE(out.has_value()) << out.error();
  const auto* root = file(*out, "main.lua");
  const auto* util = file(*out, "util.lua");
  ASSERT_TRUE(root && util);
  EXPECT_EQ(root->lua,
            "-- Generated by kezc (Kez -> Lua 5.5 modules). Do not edit by hand.\n"
            "\n"
            "local kez_std = require(\"kez_std\")\n"
            "assert(kez_std.ABI_VERSION == 2, \"incompatible kez_std ABI\")\n"
            "\n"
            "local Util = require(\"util\")\n"
            "\n"
            "local fmt = kez_std.fmt\n"
            "\n"
            "---@class Main\n"
            "local Main = {}\n"
            "package.loaded[\"main\"] = Main\n"
            "\n"
            "Main.util = Util\n"
            "\n"
            "---@return integer\n"
            "function Main.f()\n"
            "    return Util.get(Util.new(2))\n"
            "end\n"
            "\n"
            "---@return integer\n"
            "function Main.__kez_user_656e64()\n"
            "    return 3\n"
            "end\n"
            "Main[\"end\"] = Main.__kez_user_656e64\n"
            "\n"
            "fmt.print(\"{}\", Main.f())\n"
            "\n"
            "return Main\n");
  EXPECT_EQ(util->lua,
            "-- Generated by kezc (Kez -> Lua 5.5 modules). Do not edit by hand.\n"
            "\n"
            "local tbcreate = table.create\n"
            "local setmetatable = setmetatable\n"
            "\n"
            "---@class Util\n"
            "---@field n integer\n"
            "local Util = tbcreate(0, 3)\n"
            "package.loaded[\"util\"] = Util\n"
            "Util.__index = Util\n"
            "\n"
            "---@return Util\n"
            "function Util.new(n)\n"
            "    return setmetatable({ n = n }, Util)\n"
            "end\n"
            "\n"
            "---@return integer\n"
            "function Util:get()\n"
            "    return self.n\n"
            "end\n"
            "\n"
            "return Util\n");
  for (const auto* f : {root, util}) {
    // Every mapping points into the body, never into the header.
    const std::size_t body = f->lua.find("\n\n", f->lua.find("---@class")) ;
    for (const auto& m : f->mappings) {
      EXPECT_GT(m.generated_start, body) << f->output_path;
      EXPECT_LE(m.generated_end, f->lua.size()) << f->output_path;
    }
  }
  auto run = run_modules(*out);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(*run, std::make_pair(0, std::string("2\n")));
}

TEST(ModulesUnits, RequireCycleIsRefusedWithItsModules) {
  auto typed = checked("fn base() -> i64 { 20 }\nprint(\"{}\", util::twice());\n",
                       {{"util", "pub fn twice() -> i64 { base() * 2 }\n"}});
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "modules output cannot lower cyclic Lua require dependency: main -> util -> main");
}

// A function of a module without a file of its own has no Lua module to be
// required from; the build says so instead of stopping.
TEST(ModulesUnits, ReferenceIntoAModuleWithoutFileIsReported) {
  auto typed = checked("print(\"{}\", inner::one());\n", {{"inner", "pub fn one() -> i64 { 1 }\n"}}, {"inner"});
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            "modules output cannot reach module `inner` from `main`: it has no source file of its own, so it is no Lua "
            "module; build a bundle instead");
}

TEST(ModulesCycles, FirstCycleFromTheSmallestModule) {
  const struct {
    RequireGraph graph;
    std::optional<std::vector<std::uint32_t>> cycle;
  } cases[] = {
      {{}, std::nullopt},
      {{{0, {1, 2}}, {1, {2}}, {2, {}}}, std::nullopt},
      {{{0, {1}}, {1, {0}}}, std::vector<std::uint32_t>{0, 1, 0}},
      {{{3, {3}}}, std::vector<std::uint32_t>{3, 3}},
      {{{0, {1, 2}}, {1, {}}, {2, {3}}, {3, {4}}, {4, {2}}}, std::vector<std::uint32_t>{2, 3, 4, 2}},
      // Required but never generated: it requires nothing.
      {{{0, {7}}}, std::nullopt},
      {{{5, {6}}, {6, {}}, {1, {2}}, {2, {1}}}, std::vector<std::uint32_t>{1, 2, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_module_dependency_cycle(c.graph), c.cycle);
}

TEST(ModulesCycles, LongChainsDoNotDeepenTheStack) {
  RequireGraph graph;
  for (std::uint32_t m = 0; m < 200000; ++m) graph[m] = {m + 1};
  graph[200000] = {0};
  auto cycle = find_module_dependency_cycle(graph);
  ASSERT_TRUE(cycle.has_value());
  EXPECT_EQ(cycle->size(), 200002u);
}

// A module that builds another's values runs after it unless the two
// reach each other through what the modules require or build.
TEST(ModulesOrder, BuiltValuesOrderWhereNoCycleCloses) {
  const struct {
    const char* name;
    RequireGraph required;
    RequireGraph builds;
    RequireGraph kept;
  } cases[] = {
      {"a lone build", {}, {{1, {2}}}, {{1, {2}}}},
      {"two modules building each other's", {}, {{1, {2}}, {2, {1}}}, {}},
      {"a build back against a require", {{1, {2}}}, {{2, {1}}}, {}},
      {"a cycle through two requires, and a build from outside it",
       {{1, {2}}, {2, {3}}},
       {{3, {1}}, {4, {1}}},
       {{4, {1}}}},
      {"a build along a require", {{1, {2}}}, {{1, {2}}}, {{1, {2}}}},
      {"a module building its own", {}, {{1, {1}}}, {}},
      {"builds named twice and out of order", {}, {{1, {3, 2, 3}}}, {{1, {2, 3}}}},
      {"a cycle of three builds beside a chain", {{0, {1}}}, {{1, {2}}, {2, {3}}, {3, {1}}, {0, {5}}},
       {{0, {5}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(orders_to_keep(c.required, c.builds), c.kept) << c.name;
}

const char* const kRoute =
    "#[targets(function, struct, field)]\n#[retention(runtime)]\n#[repeatable]\npub annotation Route(path: String);\n";

TEST(ModulesRegistry, RegistryFileLastWithEntriesOfEveryUnit) {
  auto typed = checked(std::string(kRoute) +
                           "#[Route(path = \"/a\")]\npub fn a() -> String { \"A\" }\n"
                           "print(\"start\");\n"
                           "let hits = Annotations::find(\"Route\");\n"
                           "let targets: Vec<Box> = hits.iter().map(|h| Annotations::load(h)).collect();\n"
                           "lua! { for i = 1, targets.n do local t = targets[i]; print(type(t) == \"function\" and t() "
                           "or (t.member .. \" \" .. t.kind)) end }\n",
                       {{"shop", "pub struct Item {\n  #[Route(path = \"/price\")]\n  pub price: i64,\n}\n"}});
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->generated.size(), 3u);
  const auto& registry = out->generated.back();
  EXPECT_EQ(registry.output_path, "kez_annotations.lua");
  EXPECT_EQ(registry.lua,
            "-- Generated by kezc. Runtime annotation metadata ABI 1.\n"
            "local entries = {\n"
            "    { annotation = \"Route\", target = { module = \"main\", kind = \"function\", path = {\"a\"} }, args = "
            "{[\"path\"] = \"/a\"} },\n"
            "    { annotation = \"Route\", target = { module = \"shop\", kind = \"field\", path = {\"price\"} }, args = "
            "{[\"path\"] = \"/price\"} },\n"
            "}\n"
            "local M = require(\"kez_std\").annotations\n"
            "M.set_entries(entries)\n"
            "return M\n");
  // Loading a target of the root file while the root file runs reaches the
  // table being built instead of running the program again.
  auto run = run_modules(*out);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(*run, std::make_pair(0, std::string("start\nA\nprice field\n")));
}

TEST(ModulesRegistry, NoFileWithoutRuntimeUses) {
  auto typed = checked("#[targets(function)]\npub annotation Built(name: String);\n#[Built(name = \"x\")]\npub fn f() {}\n");
  ASSERT_TRUE(typed);
  auto out = generate(*typed);
  ASSERT_TRUE(out.has_value()) << out.error();
  ASSERT_EQ(out->generated.size(), 1u);
  EXPECT_EQ(out->generated[0].lua.find("annotation"), std::string::npos) << out->generated[0].lua;
}

}  // namespace
}  // namespace kez::codegen
