/*
 * Covers what happens to a configuration after it has been read: text goes through config_of into
 * a ProjectConfig, and resolve turns its written paths into paths under a project directory, or
 * stops with a plain one-line message. The rules beneath it are tested directly as well:
 * placeholder substitution, path comparison, mount names and the mapping from a source file to
 * module segments. The closing tests check UTF-8 validation and repair against each other. No test
 * depends on another.
 */
#include "common/project/project.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kez::project {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Strings = std::vector<std::string>;

// Going through the parser keeps the cases in the form a user writes. If the text does not parse,
// the check fails and a default config is returned so that the caller can go on.
ProjectConfig config_of(std::string_view text) {
  auto config = parse_project_config(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().message);
  return config ? *config : ProjectConfig{};
}

// Unlike a parse report, the message has no position or source line, so it can be compared whole.
// An unexpected success gives an empty string, since there is no error to read.
std::string resolve_error(std::string_view text, const std::filesystem::path& dir = "/home/p") {
  auto resolved = config_of(text).resolve(dir);
  EXPECT_FALSE(resolved.has_value()) << text;
  return resolved ? std::string() : resolved.error().message;
}

TEST(ResolveConfigPath, PlaceholdersJoinsAndEmptyValues) {
  struct Case {
    std::string_view dir;
    std::string_view written;
    std::string_view expected;
  };
  // Substitution comes first and joining second. With the directory "rel", the placeholder gives
  // "rel/lib", which is still relative and is joined again to "rel/rel/lib". An absolute result is
  // not joined. The form with "$" contains the form without it, so replacing the short one first
  // would leave a stray "$". Nothing is normalized, and an empty value yields the directory with a
  // closing slash.
  const Case cases[] = {
      {"/home/p", "${workspaceFolder}/lib", "/home/p/lib"},
      {"/home/p", "{workspaceFolder}/lib", "/home/p/lib"},
      {"/home/p", "lib", "/home/p/lib"},
      {"/home/p", "../shared", "/home/p/../shared"},
      {"/home/p", "./a//b/", "/home/p/./a//b/"},
      {"/home/p", "/opt/lib", "/opt/lib"},
      {"/home/p", "", "/home/p/"},
      {"/home/p/", "lib", "/home/p/lib"},
      {"/home/p/", "", "/home/p/"},
      {"/home/p", "x/${workspaceFolder}/y", "/home/p/x//home/p/y"},
      {"/home/p", "${workspaceFolder}:{workspaceFolder}", "/home/p:/home/p"},
      {"rel", "${workspaceFolder}/lib", "rel/rel/lib"},
      {"", "lib", "lib"},
  };
  for (const Case& c : cases) {
    // The native strings are compared because path equality works by components and would treat
    // "a//b" and "a/b" as equal, hiding a change in the written form.
    EXPECT_EQ(resolve_config_path(c.dir, c.written).native(), c.expected) << c.dir << " + " << c.written;
  }
}

TEST(ResolveConfigPath, SplicesTheDirectoryBytesUnchanged) {
  // A directory name that is not UTF-8 must not be replaced by U+FFFD.
  std::filesystem::path dir(std::string("/home/\xFF\xFEp"));
  // The bytes enter once through the placeholder and once through the join, as the two routes
  // could convert them differently.
  EXPECT_EQ(resolve_config_path(dir, "${workspaceFolder}/lib").native(), std::string("/home/\xFF\xFEp/lib"));
  EXPECT_EQ(resolve_config_path(dir, "lib").native(), std::string("/home/\xFF\xFEp/lib"));
}

TEST(SamePath, ComparesComponents) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  // Repeated slashes, a closing slash and inner dots make no difference. A leading dot does, and
  // so does "..": if /p is a symbolic link, /p/../lib need not be /lib.
  const Case cases[] = {
      {"/p/lib", "/p/lib/", true},   {"/p/lib", "/p//lib", true}, {"/p/lib", "/p/./lib", true},
      {"a", "./a", false},           {"./a", "./a/", true},       {"/p/../lib", "/lib", false},
      {"/p/lib", "p/lib", false},    {"a/b", "a/c", false},       {"", ".", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

// Letters here are ASCII letters, so an accented name is refused, as is a dotted one. A lone
// underscore is enough for a name.
TEST(ValidateModuleName, AcceptsIdentifiersOnly) {
  for (std::string_view name : {"std", "_x1", "A", "fn", "_"}) EXPECT_TRUE(validate_module_name(name)) << name;
  for (std::string_view name : {"my-lib", "1x", "", "\xC3\xA9t\xC3\xA9", "a b", "a.b"}) {
    auto result = validate_module_name(name);
    // ASSERT, because the next line reads error(), which is valid only when the result holds no
    // value.
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "invalid library mount module name `" + std::string(name) + "`");
  }
}

// One text sets every section at once, with repeats placed on purpose so that the lists that keep
// them can be told from those that drop them.
TEST(ProjectResolve, EveryPartOfTheConfiguration) {
  auto resolved = config_of(R"(
[workspace]
library = ["a", "${workspaceFolder}/a", "decl"]
library_mounts = { zeta = "z", alpha = "{workspaceFolder}/al" }
[[workspace.lua_library]]
root = "a"
[[workspace.lua_library]]
declaration_root = "decl/"
runtime_root = "run"
[[workspace.lua_library]]
root = "a"
[runtime]
std_path = "std"
lua_path = ["run", "lua"]
[build]
features = ["x", "y", "x"]
cfg = { feature = ["z", "x"], debug = true, release = false, os = "linux", empty = [] }
)")
                      .resolve("/home/p");
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The written repeat of "a" stays. The declaration roots "a" and "decl/" leave no further entry,
  // as the list already names both directories.
  EXPECT_EQ(resolved->libraries, (Paths{"/home/p/a", "/home/p/a", "/home/p/decl"}));
  // The paths from runtime.lua_path come first, then the runtime roots of the Lua libraries that
  // are not there yet: "a" is added once, while "run" and the second "a" are skipped.
  EXPECT_EQ(resolved->lua_paths, (Paths{"/home/p/run", "/home/p/lua", "/home/p/a"}));
  ASSERT_EQ(resolved->lua_libraries.size(), 3u);
  // A single root serves as both declaration root and runtime root.
  EXPECT_EQ(resolved->lua_libraries[0], (ResolvedLuaLibrary{"/home/p/a", "/home/p/a"}));
  EXPECT_EQ(resolved->lua_libraries[1], (ResolvedLuaLibrary{"/home/p/decl/", "/home/p/run"}));
  EXPECT_EQ(resolved->lua_libraries[2], resolved->lua_libraries[0]);
  std::map<std::string, std::filesystem::path> mounts{{"alpha", "/home/p/al"}, {"zeta", "/home/p/z"}};
  EXPECT_EQ(resolved->library_mounts, mounts);
  EXPECT_EQ(resolved->std_path, std::filesystem::path("/home/p/std"));
  // A true value becomes a flag; "release", being false, leaves no trace.
  EXPECT_EQ(resolved->cfg.flags, (std::set<std::string>{"debug"}));
  // build.features and cfg.feature flow into one set: x, y, x and z, x give x, y, z. A single
  // string becomes a set of one, and the empty list leaves no key at all.
  std::map<std::string, std::set<std::string>> values{{"feature", {"x", "y", "z"}}, {"os", {"linux"}}};
  EXPECT_EQ(resolved->cfg.values, values);
}

// Starts from a default record without any text. A missing std_path must stay absent and not turn
// into the project directory, which is what an empty written path would resolve to.
TEST(ProjectResolve, DefaultsResolveToNothing) {
  auto resolved = ProjectConfig{}.resolve("/home/p");
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->libraries.empty());
  EXPECT_TRUE(resolved->lua_paths.empty());
  EXPECT_TRUE(resolved->lua_libraries.empty());
  EXPECT_TRUE(resolved->library_mounts.empty());
  EXPECT_FALSE(resolved->std_path.has_value());
  EXPECT_TRUE(resolved->cfg.flags.empty());
  EXPECT_TRUE(resolved->cfg.values.empty());
}

TEST(ProjectResolve, ErrorsInTheirOrder) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Mounts are checked before Lua libraries, and in map order, so "a-x" is reported although "b-x"
  // is written first; parse errors, by contrast, follow the file. Within one library, root
  // together with either other key is refused before the pair is checked for completeness, so root
  // plus runtime_root gives the "cannot be combined" message.
  const Case cases[] = {
      {"[workspace.library_mounts]\nmy-lib = \"x\"", "invalid library mount module name `my-lib`"},
      {"[workspace.library_mounts]\n\"\" = \"x\"", "invalid library mount module name ``"},
      // Byte-wise order of names decides which bad name is reported.
      {"[workspace.library_mounts]\nb-x = \"x\"\na-x = \"y\"", "invalid library mount module name `a-x`"},
      // A bad mount comes before any Lua library error.
      {"[[workspace.lua_library]]\n[workspace.library_mounts]\n1x = \"x\"", "invalid library mount module name `1x`"},
      {"[[workspace.lua_library]]\nruntime_root = \"r\"",
       "workspace.lua_library requires both declaration_root and runtime_root"},
      {"[[workspace.lua_library]]\ndeclaration_root = \"d\"",
       "workspace.lua_library requires both declaration_root and runtime_root"},
      {"[[workspace.lua_library]]\nroot = \"a\"\nruntime_root = \"r\"",
       "workspace.lua_library.root cannot be combined with declaration_root or runtime_root"},
      {"[[workspace.lua_library]]\nroot = \"a\"\ndeclaration_root = \"d\"\nruntime_root = \"r\"",
       "workspace.lua_library.root cannot be combined with declaration_root or runtime_root"},
      {"[[workspace.lua_library]]", "workspace.lua_library requires root or declaration_root/runtime_root"},
      // The first Lua library in file order fails first.
      {"[[workspace.lua_library]]\nruntime_root = \"r\"\n[[workspace.lua_library]]",
       "workspace.lua_library requires both declaration_root and runtime_root"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_error(c.text), c.message) << c.text;
}

// Success has two forms: a list of segments, or nullopt for a file that is no module source. The
// empty list is a real answer, given for a mod file at the top.
TEST(ModulePathFromRelativeFile, Table) {
  using Segments = std::optional<Strings>;
  struct Case {
    std::string_view path;
    Segments segments;
  };
  // The suffix is compared with case, and a name that is only the suffix does not count as a
  // source file. The last row is absolute yet gives nullopt, not an error: the suffix is looked at
  // before the path is judged.
  const Case cases[] = {
      {"a/b/c.kez", Strings{"a", "b", "c"}},
      {"a/b/mod.kez", Strings{"a", "b"}},
      {"mod.kez", Strings{}},
      {"mod.kezi", Strings{}},
      {"util.kezi", Strings{"util"}},
      {"a//b.kez", Strings{"a", "b"}},
      {"a/./b.kez", Strings{"a", "b"}},
      {"fn.kez", Strings{"fn"}},
      {"_a/B9.kez", Strings{"_a", "B9"}},
      {"a.lua", std::nullopt},
      {"A.KEZ", std::nullopt},
      {"a.Kez", std::nullopt},
      {".kez", std::nullopt},
      {"..", std::nullopt},
      {"kez", std::nullopt},
      {"dir/", std::nullopt},
      {"a.kez.bak", std::nullopt},
      {"/x/a.lua", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = module_path_from_relative_file(std::filesystem::path(c.path));
    // A failed row ends the whole test here, since the next line dereferences the result.
    ASSERT_TRUE(result) << c.path << ": " << result.error().message;
    EXPECT_EQ(*result, c.segments) << c.path;
  }
}

TEST(ModulePathFromRelativeFile, Errors) {
  struct Case {
    std::string path;
    std::string message;
  };
  // Only the last suffix is removed, so "a.b.kez" leaves the name "a.b", which is no identifier. A
  // leading dot component is an error, although an inner one is skipped in the table above. Names
  // that are not UTF-8 appear in the message with U+FFFD, which keeps the message itself valid.
  const Case cases[] = {
      {"/x/a.kez", "module source path must be relative: /x/a.kez"},
      {"./a.kez", "module source path is not normalized: ./a.kez"},
      {"a/../b.kez", "module source path is not normalized: a/../b.kez"},
      {"../b.kez", "module source path is not normalized: ../b.kez"},
      {"1a/b.kez", "invalid module path segment `1a` in 1a/b.kez"},
      // A bad segment left of ".." is reported before the "..".
      {"a-b/../c.kez", "invalid module path segment `a-b` in a-b/../c.kez"},
      // A bad directory is reported before a bad file name.
      {"x y/a-b.kez", "invalid module path segment `x y` in x y/a-b.kez"},
      {"a-b.kez", "invalid module filename `a-b` in a-b.kez"},
      {"a.b.kez", "invalid module filename `a.b` in a.b.kez"},
      {".x.kez", "invalid module filename `.x` in .x.kez"},
      {"d/\xFF.kez", "module source filename is not valid UTF-8: d/\xEF\xBF\xBD.kez"},
      {"\xC3/a.kez", "module path segment is not valid UTF-8: \xEF\xBF\xBD/a.kez"},
  };
  for (const Case& c : cases) {
    auto result = module_path_from_relative_file(std::filesystem::path(c.path));
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().message, c.message) << c.path;
  }
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidPart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The literal after \xFF is split because a following "b" is a hex digit and would be read as
  // part of the escape. For \xED\xA0\x80 the second byte cannot follow the first, so no prefix
  // longer than one byte is valid and three replacements result.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      // A truncated three-byte sequence is one replacement.
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      // Surrogates and overlong forms are invalid byte by byte.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out);
    // Repair changes a text exactly when it is invalid, so the two functions must agree on every
    // row.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(ValidUtf8, BadSequenceFoundAtAnyOffsetInLongAsciiText) {
  // Long ASCII runs are checked in blocks; a fault must be seen wherever it
  // falls: inside a block, on its edges, or in the short tail.
  const std::string_view bad[] = {"\xFF", "\xC3", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\x80"};
  const std::string_view good[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // Moving the sequence one byte at a time puts it at each offset from 0 to 19, and the tail
  // lengths lie around eight bytes, so both the start and the end of the text shift against any
  // such block.
  for (std::size_t before = 0; before <= 19; ++before) {
    for (std::size_t after : {0, 1, 7, 8, 9}) {
      const std::string head(before, 'a');
      const std::string tail(after, 'z');
      for (std::string_view b : bad) {
        // With no tail, a cut sequence such as \xC3 ends the text, so the check must not read past
        // the end; with a tail, the letter after it is what makes it invalid.
        const std::string text = head + std::string(b) + tail;
        EXPECT_FALSE(is_valid_utf8(text)) << before << " + " << after;
      }
      for (std::string_view g : good) {
        const std::string text = head + std::string(g) + tail;
        EXPECT_TRUE(is_valid_utf8(text)) << before << " + " << after;
        // Valid text must come back byte for byte, also when the multi-byte character falls across
        // a block edge.
        EXPECT_EQ(lossy_utf8(text), text);
      }
      // Plain ASCII of the same lengths is the control, and with both counts at 0 it is the empty
      // text, which is valid.
      EXPECT_TRUE(is_valid_utf8(head + tail));
    }
  }
}

}  // namespace
}  // namespace kez::project
