/*
 * Checks the prelude builder in three ways: by exact text, by having luac parse the require lines,
 * and by running a finished prelude under Lua. Most tests walk a table of cases, each giving
 * inputs and the exact text or error expected. The join test follows a mapping through the shift
 * and reads back the text it covers. The runtime test needs the standard library directory in the
 * source tree and a Lua interpreter that can be started.
 */
#include "compiler/codegen/prelude.hpp"

#include <gtest/gtest.h>

#include "compiler/lua_ir/lua_check.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen {
namespace {

namespace fs = std::filesystem;

// The end of each expected path line: new directories go in front of the existing package.path, so
// they are searched first.
const std::string kPathTail = " .. \";\" .. package.path\n";

// Covers both slash styles, repeated directories and the bare root. For "b", "a", "b///" the third
// strips to "b" and is dropped, leaving b before a.
TEST(LuaSearchPath, EntriesAreNormalisedAndListedOnce) {
  struct Case {
    std::vector<fs::path> directories;
    std::string expected;  // the line, or "" for none
  };
  const Case cases[] = {
      {{}, ""},
      {{"lib/", "C:\\deps\\lua"}, "package.path = \"lib/?.lua;C:/deps/lua/?.lua\"" + kPathTail},
      {{"a", "a/", "a\\"}, "package.path = \"a/?.lua\"" + kPathTail},
      {{"/"}, "package.path = \"/?.lua\"" + kPathTail},
      {{"b", "a", "b///"}, "package.path = \"b/?.lua;a/?.lua\"" + kPathTail},
      // Quotes in a directory name must not end the literal early.
      {{"we\"ird"}, "package.path = \"we\\\"ird/?.lua\"" + kPathTail},
  };
  for (const auto& c : cases) {
    // Starting with text in the buffer shows that the call appends and does not overwrite, even
    // when no line is due.
    std::string out = "head\n";
    auto result = append_lua_search_path(out, c.directories);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(out, "head\n" + c.expected);
  }
}

// Two cases put a good directory before the bad one, so an entry written too early would show up
// in `out`. The `;` case also shows that the message quotes the path after its backslashes became
// slashes. In the last case neither C0 nor 80 can start a character, so each gets its own
// replacement.
TEST(LuaSearchPath, InvalidDirectoryFailsWholeCallAndWritesNothing) {
  struct Case {
    std::vector<fs::path> directories;
    std::string error;
  };
  const Case cases[] = {
      {{"ok", ""}, "Lua search directory cannot be empty"},
      {{"ok", "x\\y;z"}, "Lua search directory cannot contain `;`: x/y;z"},
      {{std::string("bad\xff")}, "Lua search directory is not UTF-8: bad\xEF\xBF\xBD"},
      {{std::string("\xC0\x80")}, "Lua search directory is not UTF-8: \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out = "kept\n";
    auto result = append_lua_search_path(out, c.directories);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(out, "kept\n");
  }
}

TEST(RuntimeRequire, RequireLineAndAbiCheck) {
  struct Case {
    std::string package;
    RuntimeImport import;
    std::string expected;
  };
  const Case cases[] = {
      {"kez_std", {"kez_std", 2, {}},
       "local kez_std = require(\"kez_std\")\nassert(kez_std.ABI_VERSION == 2, \"incompatible kez_std ABI\")\n"},
      {"plain", {"plain", std::nullopt, {}}, "local plain = require(\"plain\")\n"},
      // A package name with a quote and a backslash stays one literal in
      // both the require and the check message.
      {"odd\"pkg\\", {"odd", 7, {}},
       "local odd = require(\"odd\\\"pkg\\\\\")\n"
       "assert(odd.ABI_VERSION == 7, \"incompatible odd\\\"pkg\\\\ ABI\")\n"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_runtime_require(out, c.package, c.import);
    EXPECT_EQ(out, c.expected);
    // Matching text alone would not prove that the escaping is right Lua, so luac parses it too.
    // The first check says whether luac could be started, the second whether it accepted the text.
    auto check = lua_ir::testing::luac_parse(out);
    ASSERT_TRUE(check) << "could not run luac5.4";
    EXPECT_EQ(check->status, 0) << check->output;
  }
}

// The imports and members are added out of order on purpose, and the expected text lists both
// sorted. The member "end" is a Lua keyword, so it must be read with brackets and bound to a
// different local name.
TEST(BundlePrelude, OrderOfPieces) {
  std::map<std::string, RuntimeImport> imports;
  imports["zeta"] = {"zeta", std::nullopt, {{"b", "zeta_b"}}};
  imports["kez_std"] = {"kez_std", 2, {{"vec", "vec"}, {"end", "kez_end"}, {"fmt", "fmt"}}};
  // The mask 0b101 selects the first and third head globals and skips the second, which proves
  // that the bits are tested one by one.
  auto prelude = bundle_prelude(imports, true, 0b101, {"lib"});
  ASSERT_TRUE(prelude.has_value());
  EXPECT_EQ(*prelude,
            std::string(kBundleBanner) + "package.path = \"lib/?.lua\"" + kPathTail +
                "local kez_std = require(\"kez_std\")\n"
                "assert(kez_std.ABI_VERSION == 2, \"incompatible kez_std ABI\")\n"
                "local kez_end = kez_std[\"end\"]\n"
                "local fmt = kez_std.fmt\n"
                "local vec = kez_std.vec\n"
                "local zeta = require(\"zeta\")\n"
                "local zeta_b = zeta.b\n"
                "local tbcreate = table.create\n"
                "local getmetatable = getmetatable\n"
                "local setmetatable = setmetatable\n");

  // With nothing requested the prelude is exactly the banner, with no stray newline.
  auto bare = bundle_prelude({}, false, 0, {});
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, kBundleBanner);
  // These pin the byte lengths of the fixed texts, so a change to their wording must update the
  // numbers here. The alias line "local tbcreate = table.create" has 29 characters plus its
  // newline, which makes 30.
  EXPECT_EQ(kBundleBanner.size(), 60u);
  EXPECT_EQ(kModuleBanner.size(), 69u);
  EXPECT_EQ(kTableCreateAlias.size(), 30u);

  // A bad directory fails the whole prelude with the path error unchanged, although the imports
  // are fine.
  auto failed = bundle_prelude(imports, true, 0, {"a;b"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Lua search directory cannot contain `;`: a;b");
}

TEST(BundlePrelude, RunsAgainstTheRuntime) {
  std::map<std::string, RuntimeImport> imports;
  imports["kez_std"] = {"kez_std", 2, {{"fmt", "fmt"}}};
  auto prelude = bundle_prelude(imports, true, 0b111, {(test_support::source_dir() / "common/resources/std").string()});
  ASSERT_TRUE(prelude.has_value());
  // Each printed value tests one binding through use: the imported member is a table, the table
  // alias is callable, and the metatable functions work under their local names. Lua's print
  // separates values with tabs, hence the expected output below.
  auto run = lua_ir::testing::lua_run(*prelude + "print(type(fmt), type(tbcreate), getmetatable(\"\").__index == string, rawget({ 4 }, 1), "
                                             "getmetatable(setmetatable({}, fmt)) == fmt)\n");
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;
  EXPECT_EQ(run->output, "table\tfunction\ttrue\t4\ttrue\n");

  // A required ABI the runtime does not have stops the file at load time.
  imports["kez_std"].abi = 999;
  prelude = bundle_prelude(imports, false, 0, {(test_support::source_dir() / "common/resources/std").string()});
  ASSERT_TRUE(prelude.has_value());
  run = lua_ir::testing::lua_run(*prelude);
  ASSERT_TRUE(run.has_value());
  // The failed assert ends the interpreter with a nonzero status, and the message must name the
  // package.
  EXPECT_NE(run->status, 0);
  EXPECT_NE(run->output.find("incompatible kez_std ABI"), std::string::npos) << run->output;
}

TEST(JoinPreludeAndBody, SeparatorAndMappingShift) {
  struct Case {
    std::string prelude;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"-- p\n", "x = 1\n", "-- p\n\nx = 1\n"},
      {"-- p\n\n", "x = 1\n", "-- p\n\nx = 1\n"},
      {"-- p\n", "\nx = 1\n", "-- p\n\nx = 1\n"},
      {"-- p\n", "", "-- p\n"},
  };
  // Both ways of joining: a body buffer with room for the prelude takes it
  // in front, a full one is copied behind it.
  for (const bool room : {false, true})
    for (const auto& c : cases) {
    SCOPED_TRACE(c.body + (room ? " with room" : " without room"));
    lua_ir::PrintedLua body;
    body.text = c.body;
    if (room) body.text.reserve(c.body.size() + c.prelude.size() + 64);
    if (!c.body.empty()) {
      lua_ir::SourceMapping mapping;
      // The mapping covers the statement only, so a body with a leading newline starts it at 1.
      // With a 5-byte prelude and no separator added, 1 to 7 becomes 6 to 12.
      mapping.generated_start = c.body.find('x');
      mapping.generated_end = c.body.size();
      body.mappings.push_back(mapping);
    }
    // `body` is passed as a copy, so its mapping count can still be compared afterwards.
    auto joined = join_prelude_and_body(c.prelude, body);
    EXPECT_EQ(joined.text, c.expected);
    ASSERT_EQ(joined.mappings.size(), body.mappings.size());
    for (const auto& m : joined.mappings) {
      // Reading the text back through the shifted range fails if the shift misses the separator,
      // even by one byte.
      EXPECT_EQ(joined.text.substr(m.generated_start, m.generated_end - m.generated_start), "x = 1\n");
      EXPECT_GE(m.generated_start, c.prelude.size());
    }
  }
}

}  // namespace
}  // namespace kez::codegen
