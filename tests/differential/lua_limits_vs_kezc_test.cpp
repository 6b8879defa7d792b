// Lua's limits as the editor tells them against kezc's refusals of the
// same programs: how deep a function's statements nest, and how many
// locals the root module's chunk needs. Where the editor shows a refusal
// kezc gives it in the same words (the chunk's count aside, which the
// editor gives as a least), and a program kezc builds shows none.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"
#include "server/ide/lua_limits.hpp"
#include "tests/differential/kezc_check.hpp"
#include "tests/differential/programs.hpp"
#include "tests/support/temp_dir.hpp"

namespace kez::lua_limits_tests {
namespace {

namespace fs = std::filesystem;
using differential::kezc_check;
using differential::kProject;
using differential::line_of;
using differential::load;
using differential::LoadedWorkspace;
using differential::program_files;

using test_support::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;  // main.kez first

// kezc's one message about a limit of Lua, if it gives one: the program
// is otherwise sound, so it is the only error.
std::optional<std::string> kezc_refusal(const TempDir& scratch) {
  const auto failure = kezc_check(scratch.path() / "main.kez");
  if (!failure) return std::nullopt;
  EXPECT_EQ(failure->diagnostics.size(), 1u);
  if (failure->diagnostics.empty()) return std::nullopt;
  return failure->diagnostics.front().message;
}

struct Shown {
  std::string file;
  std::uint64_t line = 0;
  std::string message;
};

// Every error the editor shows in the program's files.
std::vector<Shown> editor_errors(const TempDir& scratch) {
  LoadedWorkspace ws = load(scratch.path(), program_files(scratch.path()), scratch.path() / "main.kez");
  const ide::Analysis analysis(ws.db);
  std::vector<Shown> out;
  for (const auto& [file, relative] : ws.paths) {
    const auto text = ws.db->file_text(file);
    for (const ide::Diagnostic& d : ide::diagnostics_in_project(analysis, kProject, file)) {
      if (d.diagnostic_class == ide::DiagnosticClass::Lint) continue;
      out.push_back(Shown{relative, line_of(*text, d.range.start), d.message});
    }
  }
  return out;
}

std::string show(const std::vector<Shown>& shown) {
  std::string out;
  for (const Shown& s : shown) out += "\n  " + s.file + ":" + std::to_string(s.line) + ": " + s.message;
  return out.empty() ? " (none)" : out;
}

// `fn name` whose body holds `inner` inside `loops` `while` loops, one
// statement a line; its name stands on the function's first line.
std::string nested_function(std::string_view name, std::size_t loops, std::string_view inner,
                            std::string_view visibility = "") {
  std::string text = std::string(visibility) + "fn " + std::string(name) + "() -> i64 {\n    let mut x = 0;\n";
  for (std::size_t i = 0; i < loops; ++i) text += "while x < " + std::to_string(i % 3 + 1) + " {\n";
  text += std::string(inner) + "\n";
  for (std::size_t i = 0; i < loops; ++i) text += "}\n";
  return text + "    x\n}\n";
}

// The nesting refusal: the editor shows kezc's message, on the line the
// message names in the function's file, and nothing else; a program kezc
// builds shows nothing.
void expect_same_nesting_verdict(const Files& files, const std::string& function_file,
                                 std::uint64_t function_line) {
  TempDir scratch("kez-lua-limits");
  for (const auto& [path, text] : files) scratch.write(path, text);
  const std::optional<std::string> refused = kezc_refusal(scratch);
  const std::vector<Shown> shown = editor_errors(scratch);
  if (!refused) {
    EXPECT_TRUE(shown.empty()) << "kezc builds it; the editor shows" << show(shown);
    return;
  }
  ASSERT_NE(refused->find("nests its Lua statements"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("(line " + std::to_string(function_line) + ")"), std::string::npos) << *refused;
  ASSERT_EQ(shown.size(), 1u) << "kezc: " << *refused << "\neditor:" << show(shown);
  EXPECT_EQ(shown.front().message, *refused);
  EXPECT_EQ(shown.front().file, function_file);
  EXPECT_EQ(shown.front().line, function_line);
}

TEST(LuaLimitsVsKezc, LoopsNestedAroundTheLimit) {
  struct Shape {
    const char* name;
    const char* inner;  // the innermost loop's statements
  };
  // An explicit `return` is written in a block of its own, one deeper.
  const Shape shapes[] = {
      {"an assignment", "x += 1;"},
      {"a let and a tail", "let y = x * 2 - 1;\nx = y + 1"},
      {"a return", "return x + 1;"},
      {"a break", "x = x + 1;\nbreak;"},
      {"a continue", "x += 1;\ncontinue;"},
      {"a condition of several operators", "x = -x;\nx += 1;\nlet done = !(x > 2) || x == 3 && x != 4;"},
  };
  for (const Shape& shape : shapes) {
    for (std::size_t loops = 176; loops <= 181; ++loops) {
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(loops) + " loops");
      // In the root file after other functions, in a module file beside it
      // and in one of a directory below: kezc names each by its module
      // path below the root's child.
      expect_same_nesting_verdict(
          {{"main.kez", "fn one() -> i64 { 1 }\n\n" + nested_function("deep", loops, shape.inner) +
                            "print(\"{}\", deep() + one());\n"}},
          "main.kez", 3);
      expect_same_nesting_verdict({{"main.kez", "print(\"{}\", util::deep());\n"},
                                   {"util.kez", "\n" + nested_function("deep", loops, shape.inner, "pub ")}},
                                  "util.kez", 2);
      expect_same_nesting_verdict({{"main.kez", "print(\"{}\", a::b::p::deep());\n"},
                                   {"a/b/p.kez", nested_function("deep", loops, shape.inner, "pub ")}},
                                  "a/b/p.kez", 1);
    }
  }
}

// Loops side by side and inside one another at random, in two functions:
// kezc names the deeper, and the editor the same one in the same words.
TEST(LuaLimitsVsKezc, RandomLoopTreesAgree) {
  std::mt19937 random(20261217);
  const auto body = [&random](std::size_t spine) {
    std::string text;
    std::size_t open = 0;
    for (std::size_t i = 0; i < spine; ++i) {
      // Now and then a loop closes and a sibling opens in its place.
      if (open > 0 && random() % 8 == 0) {
        text += "x += 1;\n}\n";
        --open;
      }
      text += random() % 5 == 0 ? "let t" + std::to_string(i) + " = x + " + std::to_string(i) + ";\n" : "";
      text += "while x < " + std::to_string(random() % 4) + " {\n";
      ++open;
    }
    text += random() % 2 == 0 ? "return x;\n" : "x -= 1;\n";
    for (; open > 0; --open) text += "}\n";
    return text;
  };
  // Closings take about one loop in eight off the depth: spines of 180 to
  // 230 loops nest around the limit.
  std::size_t built = 0;
  std::size_t named = 0;
  for (int round = 0; round < 16; ++round) {
    const std::size_t first = 180 + random() % 50;
    const std::size_t second = 180 + random() % 50;
    const std::string a = "fn a() -> i64 {\n    let mut x = 0;\n" + body(first) + "    x\n}\n";
    const std::string b = "pub fn b() -> i64 {\n    let mut x = 0;\n" + body(second) + "    x\n}\n";
    TempDir scratch("kez-lua-limits");
    scratch.write("main.kez", a + "print(\"{}\", a() + m::b());\n");
    scratch.write("m.kez", b);
    SCOPED_TRACE("round " + std::to_string(round));
    const std::optional<std::string> refused = kezc_refusal(scratch);
    const std::vector<Shown> shown = editor_errors(scratch);
    if (!refused) {
      EXPECT_TRUE(shown.empty()) << show(shown);
      ++built;
      continue;
    }
    // Two functions as deep are left out: which kezc names depends on its
    // order of functions. Each alone tells its depth.
    if (shown.empty()) {
      const auto alone = [](const std::string& main, const std::string& module) {
        TempDir single("kez-lua-limits");
        single.write("main.kez", main);
        single.write("m.kez", module);
        return kezc_refusal(single).value_or("");
      };
      const std::string a_alone = alone(a + "print(\"{}\", a() + m::b());\n", "pub fn b() -> i64 { 1 }\n");
      const std::string b_alone = alone("fn a() -> i64 { 1 }\nprint(\"{}\", a() + m::b());\n", b);
      const auto depth = [](const std::string& message) { return message.substr(message.find(" nests ")); };
      EXPECT_FALSE(a_alone.empty() || b_alone.empty()) << "kezc: " << *refused << "; the editor shows none";
      if (!a_alone.empty() && !b_alone.empty()) {
        EXPECT_EQ(depth(a_alone), depth(b_alone)) << *refused;
      }
      continue;
    }
    ASSERT_EQ(shown.size(), 1u) << show(shown);
    EXPECT_EQ(shown.front().message, *refused);
    EXPECT_EQ(shown.front().line, 1u);
    EXPECT_EQ(shown.front().file, refused->find("function `a`") == 0 ? "main.kez" : "m.kez");
    ++named;
  }
  // Both verdicts came up.
  EXPECT_GE(built, 2u);
  EXPECT_GE(named, 4u);
}

// What the editor does not count exactly it leaves out, never refusing a
// program kezc builds: loops around a block, an `if`, a call.
TEST(LuaLimitsVsKezc, OtherStatementsAreLeftOutNotMiscounted) {
  const char* inners[] = {"{ x += 1; }", "if x > 0 { x += 1; }", "print(\"{}\", x);", "x = if x > 1 { 1 } else { 2 };"};
  for (const char* inner : inners) {
    for (std::size_t loops : {177u, 178u, 179u, 180u}) {
      SCOPED_TRACE(std::string(inner) + ", " + std::to_string(loops) + " loops");
      TempDir scratch("kez-lua-limits");
      scratch.write("main.kez", nested_function("deep", loops, inner) + "print(\"{}\", deep());\n");
      const std::optional<std::string> refused = kezc_refusal(scratch);
      const std::vector<Shown> shown = editor_errors(scratch);
      if (!refused) {
        EXPECT_TRUE(shown.empty()) << show(shown);
      }
      for (const Shown& s : shown) EXPECT_EQ(s.message, refused.value_or("")) << show(shown);
    }
  }
}

// The count the editor gives for the chunk: never more than kezc's, and
// equal where the chunk holds items and lets alone (no runtime).
TEST(LuaLimitsVsKezc, RootChunkLocals) {
  const auto functions = [](std::size_t n, std::string_view visibility = "") {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += std::string(visibility) + "fn f" + std::to_string(i) + "() -> i64 { 1 }\n";
    return text;
  };
  const auto modules = [](std::size_t n, const std::string& dir) {
    Files files;
    for (std::size_t i = 0; i < n; ++i) files.push_back({dir + "m" + std::to_string(i) + ".kez", "pub fn f() -> i64 { 1 }\n"});
    return files;
  };
  const auto with = [](Files files, const Files& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
  };
  struct Case {
    std::string name;
    Files files;
    bool items_only;  // no runtime: the editor's count is kezc's
  };
  const std::vector<Case> cases = {
      {"200 functions", {{"main.kez", functions(200)}}, true},
      {"201 functions", {{"main.kez", functions(201)}}, true},
      {"public functions", {{"main.kez", functions(201, "pub ")}}, true},
      {"200 module files", with({{"main.kez", ""}}, modules(200, "")), true},
      {"201 module files", with({{"main.kez", ""}}, modules(201, "")), true},
      {"module files below a directory", with({{"main.kez", functions(200)}}, modules(30, "parts/")), true},
      {"hidden module files", with({{"main.kez", functions(200)}}, modules(3, ".h/")), true},
      {"an empty module file", {{"main.kez", functions(200)}, {"e.kez", ""}}, true},
      {"public types and an extern",
       {{"main.kez", functions(198) + "pub struct S { a: i64 }\npub enum E { A, B }\nextern \"lua\" {\n"
                                      "    fn tostring(v: i64) -> String;\n}\n"}},
       true},
      {"private types", {{"main.kez", functions(200) + "struct S { a: i64 }\nenum E { A, B }\n"}}, true},
      // `b` is read by nothing and left out, but it reads `a`.
      {"lets read and not read", {{"main.kez", functions(200) + "let a = 1;\nlet b = a + 1;\nlet c = 5;\n"}}, true},
      {"lets the runtime reads", {{"main.kez", functions(199) + "let x = 1;\nlet y = x + 1;\nprint(\"{}\", y);\n"}}, false},
      {"functions and module files past it with the runtime",
       with({{"main.kez", functions(150) + "print(\"{}\", f1());\n"}}, modules(60, "")), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch("kez-lua-limits");
    for (const auto& [path, text] : c.files) scratch.write(path, text);
    const std::optional<std::string> refused = kezc_refusal(scratch);
    const std::vector<Shown> shown = editor_errors(scratch);
    const std::string kezc_prefix = "the generated Lua main chunk would need ";
    std::size_t kezc_count = 0;
    if (refused) {
      ASSERT_EQ(refused->rfind(kezc_prefix, 0), 0u) << *refused;
      kezc_count = std::stoul(refused->substr(kezc_prefix.size()));
    }
    if (shown.empty()) {
      EXPECT_FALSE(refused && c.items_only) << "kezc: " << *refused;
      continue;
    }
    ASSERT_TRUE(refused) << "kezc builds it; the editor shows" << show(shown);
    ASSERT_EQ(shown.size(), 1u) << show(shown);
    EXPECT_EQ(shown.front().file, "main.kez");
    EXPECT_EQ(shown.front().line, 1u);
    const std::string editor_prefix = kezc_prefix + "at least ";
    ASSERT_EQ(shown.front().message.rfind(editor_prefix, 0), 0u) << shown.front().message;
    const std::size_t editor_count = std::stoul(shown.front().message.substr(editor_prefix.size()));
    EXPECT_LE(editor_count, kezc_count);
    if (c.items_only) {
      EXPECT_EQ(editor_count, kezc_count);
    }
    // Past the count the words are kezc's.
    EXPECT_EQ(shown.front().message.substr(shown.front().message.find(" locals,")),
              refused->substr(refused->find(" locals,")));
  }
}

// The root's diagnostics are computed after every edit anywhere in the
// program. Whether each module parses is known from its cached shape: with
// more modules than a thread keeps parses of, asking each module's parse
// again reparsed the whole program on every edit.
TEST(LuaLimitsVsKezc, TheRootsCheckReparsesNoModule) {
  TempDir scratch("kez-lua-limits");
  const std::size_t modules = analysis::ThreadParseCache::kCapacity + 20;
  std::string main;
  for (std::size_t i = 0; i < modules; ++i) {
    const std::string name = "m" + std::to_string(i);
    scratch.write("sub/" + name + ".kez", "pub fn f() -> i64 { " + std::to_string(i) + " }\n");
    main += "print(\"{}\", sub::" + name + "::f());\n";
  }
  scratch.write("main.kez", main);
  LoadedWorkspace ws = load(scratch.path(), program_files(scratch.path()), scratch.path() / "main.kez");
  const auto def_map = ws.db->project_def_map(kProject);
  ASSERT_NE(def_map, nullptr);
  const analysis::FileId root = def_map->root_file();
  const auto first = ide::lua_limit_diagnostics(*ws.db, *def_map, root);
  analysis::ThreadParseCache::current().clear();
  const std::uint64_t before = ws.db->stats_for_test().parses;
  EXPECT_EQ(ide::lua_limit_diagnostics(*ws.db, *def_map, root).size(), first.size());
  EXPECT_LE(ws.db->stats_for_test().parses - before, 1u) << "of " << modules + 1 << " files";
}

}  // namespace
}  // namespace kez::lua_limits_tests
