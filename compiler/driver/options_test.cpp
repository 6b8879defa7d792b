/*
 * Checks the road from `kezc` arguments to compile options in three stages: whole commands through
 * run_kezc, parse_command_args by itself, and load_compile_options against real files. Parsing
 * keeps paths and `--cfg` text as typed; loading makes paths absolute, splits the cfg entries and
 * merges both with the project file, so an error belongs to one stage or the other. Most failures
 * are compared as complete strings, which makes the wording part of the contract. The file-based
 * tests share a fixture with a temporary tree, and since relative paths depend on the process-wide
 * current directory, it saves that directory and puts it back after each test.
 */
#include "compiler/driver/options.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compiler/driver/command.hpp"

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

// ---- command line: dispatch and usage --------------------------------------

TEST(KezcDispatch, UsageAndUnknownCommands) {
  // `err` is all of stderr, with the "kezc: " prefix and the final newline; the parser errors
  // further down have neither.
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage;
    std::string err;
  };
  // `-h` means help only in place of the command word: after `build` it is an unknown flag. An
  // empty first argument is an unknown command, not the same as no arguments.
  const Case cases[] = {
      {{}, 0, true, ""},
      {{"-h"}, 0, true, ""},
      {{"--help"}, 0, true, ""},
      {{"compile"}, 1, false, "kezc: unknown command `compile` (try `build`, `check`, `metadata`, or `--help`)\n"},
      {{"-x"}, 1, false, "kezc: unknown command `-x` (try `build`, `check`, `metadata`, or `--help`)\n"},
      {{""}, 1, false, "kezc: unknown command `` (try `build`, `check`, `metadata`, or `--help`)\n"},
      {{"build", "-h"}, 1, false, "kezc: build: unknown flag `-h`\n"},
      {{"check"}, 1, false, "kezc: check: missing <file.kez>\n"},
  };
  for (const Case& c : cases) {
    // The expectations below do not stop the loop, so the trace tells which row a failure came
    // from.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const RunResult r = run_kezc(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.usage ? std::string(usage_text()) : "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(KezcDispatch, UsageTextIsTheNineLinesWithTheEmDash) {
  const std::string text(usage_text());
  // The em dash is written as its three UTF-8 bytes, so the comparison does not depend on the
  // encoding of this source.
  EXPECT_TRUE(text.starts_with("kezc \xE2\x80\x94 Kez -> Lua 5.5 compiler\n\nUSAGE:\n    kezc build <file.kez> [-o <out.lua>]"));
  EXPECT_TRUE(text.ends_with("\n\nWithout `-c`, kezc searches parent directories for `.kezrc.toml`.\n"));
  // Counts newline characters, so blank lines count and the last line must be terminated as well.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
}

// ---- command line: options ---------------------------------------------------

struct ArgCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits or underscores.
  const char* name;
  std::string command;
  std::vector<std::string> args;
  std::string error;  // empty: parsing succeeds
};

class ParseArgs : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ParseArgs, ErrorsAreExact) {
  const ArgCase& c = GetParam();
  // The build switch is derived from the command word, so a row cannot pair `check` with the
  // options of `build`.
  auto parsed = parse_command_args(c.args, c.command, c.command == "build");
  if (c.error.empty()) {
    // The streamed message is evaluated only when the expectation fails, which is when error()
    // exists.
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
  } else {
    // Must be an ASSERT: reading error() of a successful parse is undefined.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Messages name one spelling of an option whichever was typed: `--out` is reported as `-o`, `-c`
// as `--config`, `--builtins-dir` as `--std-path`. Options whose message has no command word in
// front, such as `--lua-path` or `--cfg`, must stay that way. Conflicts between options are
// reported before a missing input: `--out-dir d` alone complains about `--emit modules`. They are
// judged on the final values, so `--emit modules --emit bundle --out-dir d` counts as a bundle
// build and is refused.
const ArgCase kArgCases[] = {
    {"NoArguments", "build", {}, "build: missing <file.kez>"},
    {"SecondPositional", "check", {"a.kez", "b.kez"}, "check: unexpected argument `b.kez`"},
    {"LoneDash", "check", {"-"}, "check: unknown flag `-`"},
    {"DoubleDash", "check", {"--"}, "check: unknown flag `--`"},
    {"OutOnCheck", "check", {"-o", "x.lua", "a.kez"}, "check: unknown flag `-o`"},
    {"EmitOnMetadata", "metadata", {"--emit", "bundle", "a.kez"}, "metadata: unknown flag `--emit`"},
    {"FormatOnBuild", "build", {"--format", "toml", "a.kez"}, "build: unknown flag `--format`"},
    {"AttachedValueIsNoOption", "build", {"--out=x.lua", "a.kez"}, "build: unknown flag `--out=x.lua`"},
    {"OutMissing", "build", {"a.kez", "-o"}, "build: `-o` requires a path"},
    {"LongOutMissing", "build", {"a.kez", "--out"}, "build: `-o` requires a path"},
    {"OutDirMissing", "build", {"--out-dir"}, "build: `--out-dir` requires a path"},
    {"EmitMissing", "build", {"--emit"}, "build: `--emit` requires a mode"},
    {"LuaPathMissing", "build", {"--lua-path"}, "`--lua-path` requires a directory"},
    {"ConfigMissing", "metadata", {"-c"}, "metadata: `--config` requires a path"},
    {"StdPathMissing", "check", {"--builtins-dir"}, "`--std-path` requires a path"},
    {"LibraryMissing", "check", {"--library"}, "`--library` requires a path"},
    {"MountMissing", "check", {"--library-mount"}, "`--library-mount` requires `<name>=<path>`"},
    {"FeaturesMissing", "check", {"--features"}, "`--features` requires a comma-separated list"},
    {"CfgMissing", "check", {"--cfg"}, "`--cfg` requires `flag` or `key=value`"},
    {"FormatMissing", "metadata", {"--format"}, "metadata: `--format` requires `toml`"},
    {"AnnotationMissing", "metadata", {"--annotation"}, "metadata: `--annotation` requires a qualified name"},
    {"UnknownEmit", "build", {"--emit", "tree", "a.kez"}, "build: unknown emit mode `tree` (expected `bundle` or `modules`)"},
    {"ModulesWithoutOutDir", "build", {"a.kez", "--emit", "modules"}, "build: `--emit modules` requires `--out-dir <dir>`"},
    {"ModulesWithOut", "build", {"a.kez", "--emit", "modules", "-o", "x", "--out-dir", "d"},
     "build: `-o`/`--out` cannot be used with `--emit modules`"},
    {"OutDirBeforeMissingInput", "build", {"--out-dir", "d"}, "build: `--out-dir` requires `--emit modules`"},
    {"LastEmitWins", "build", {"a.kez", "--emit", "modules", "--emit", "bundle", "--out-dir", "d"},
     "build: `--out-dir` requires `--emit modules`"},
    {"MountWithoutEquals", "check", {"--library-mount", "net", "a.kez"}, "library mount must use `<name>=<path>`"},
    {"MountDigitName", "check", {"--library-mount", "1net=/x", "a.kez"}, "invalid library mount module name `1net`"},
    {"MountEmptyName", "check", {"--library-mount", "=/x", "a.kez"}, "invalid library mount module name ``"},
    {"MountEmptyPath", "check", {"--library-mount", "net=", "a.kez"}, "library mount `net` has an empty path"},
    {"FeaturesDoubleComma", "check", {"--features", "a,,b", "a.kez"}, "`--features` contains an empty feature name"},
    {"FeaturesEmpty", "check", {"--features", "", "a.kez"}, "`--features` contains an empty feature name"},
    {"FeaturesTrailingComma", "check", {"--features", "a,", "a.kez"}, "`--features` contains an empty feature name"},
    {"CfgEmpty", "check", {"--cfg", "", "a.kez"}, "`--cfg` cannot be empty"},
    {"UnsupportedFormat", "metadata", {"--format", "json", "a.kez"}, "metadata: unsupported format `json` (expected `toml`)"},
    {"FormatToml", "metadata", {"--format", "toml", "a.kez"}, ""},
    {"EmptyInputIsAnInput", "check", {""}, ""},
    {"ModulesBuild", "build", {"a.kez", "--emit", "modules", "--out-dir", "d"}, ""},
};

// Names each case after its row, so a failure reads `ParseArgs.ErrorsAreExact/LoneDash` rather
// than an index.
INSTANTIATE_TEST_SUITE_P(Table, ParseArgs, ::testing::ValuesIn(kArgCases),
                         [](const ::testing::TestParamInfo<ArgCase>& info) { return std::string(info.param.name); });

TEST(ParseArgs, ValuesAreStored) {
  // An option that needs a value takes the next argument whatever it looks like, so `-o --emit`
  // and `--library -lib` both store a path beginning with a dash. On repetition, single values
  // keep the last one, lists append in order, and mounts replace by name.
  auto parsed = parse_command_args({"-o", "--emit", "main.kez", "--library", "-lib", "--library", "b",
                                    "--library-mount", "net=/srv/a=b", "--library-mount", "net=/srv/c",
                                    "--library-mount", "alpha=/a", "--features", "x,y", "--features", "z",
                                    "--cfg", "mode=\"r\"", "--lua-path", "l1", "--lua-path", "l2", "--std-path", "s1",
                                    "--builtins-dir", "s2", "-c", "one.toml", "--config", "two.toml"},
                                   "build", true);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->out, fs::path("--emit"));
  EXPECT_EQ(parsed->input, fs::path("main.kez"));
  // `--emit` was consumed as the value of `-o`, so it never selected a mode.
  EXPECT_FALSE(parsed->emit_modules);
  EXPECT_EQ(parsed->libraries, (std::vector<fs::path>{"-lib", "b"}));
  // The second `net` mount replaces the first, while `alpha` is unaffected.
  EXPECT_EQ(parsed->library_mounts, (std::map<std::string, fs::path>{{"alpha", "/a"}, {"net", "/srv/c"}}));
  EXPECT_EQ(parsed->features, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(parsed->cfg, (std::vector<std::string>{"mode=\"r\""}));
  EXPECT_EQ(parsed->lua_paths, (std::vector<fs::path>{"l1", "l2"}));
  EXPECT_EQ(parsed->std_path, fs::path("s2"));
  EXPECT_EQ(parsed->config, fs::path("two.toml"));

  auto mount = parse_command_args({"--library-mount", "net=/srv/a=b", "a.kez"}, "check", false);
  ASSERT_TRUE(mount.has_value());
  // The split is at the first `=`, giving the name `net` and the path `/srv/a=b`; later equals
  // signs belong to the path.
  EXPECT_EQ(mount->library_mounts.at("net"), fs::path("/srv/a=b"));

  auto metadata = parse_command_args({"a.kez", "--annotation", "app.Route", "--annotation", "app::Get"}, "metadata", false);
  ASSERT_TRUE(metadata.has_value());
  // The last annotation wins and keeps its own separator: `::` is not rewritten to a dot here.
  EXPECT_EQ(metadata->annotation, "app::Get");
}

// ---- configuration lookup ----------------------------------------------------

class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-options-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and `pattern`
    // holds the real directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    old_cwd_ = fs::current_path();
  }
  void TearDown() override {
    // Leave the tree before deleting it, otherwise the next test would start in a directory that
    // no longer exists.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  // Creates the parent directories first, since a stream does not. The temporary stream closes at
  // the end of its statement, so the text is on disk when this returns.
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  // Runs both stages as a `check` command. The arguments must parse; the error handed back is the
  // one from loading.
  std::expected<CompileOptions, std::string> load(std::vector<std::string> args) {
    auto parsed = parse_command_args(args, "check", false);
    EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error());
    return load_compile_options(*parsed);
  }

  fs::path root_;
  fs::path old_cwd_;
};

TEST_F(TempTree, NearestProjectFileWinsAndDirectoriesOfThatNameArePassedOver) {
  write(".kezrc.toml", "[build]\nfeatures = [\"outer\"]\n");
  write("app/.kezrc.toml", "[build]\nfeatures = [\"inner\"]\n");
  write("app/src/main.kez", "");
  fs::create_directories(root_ / "app/src/.kezrc.toml");  // a directory, not a project file

  EXPECT_EQ(find_project_file(root_ / "app/src/main.kez"), root_ / "app/.kezrc.toml");
  auto options = load({(root_ / "app/src/main.kez").string()});
  ASSERT_TRUE(options.has_value()) << options.error();
  // Only "inner" is present: the search stops at the nearest file, and one further out is not
  // merged in.
  EXPECT_EQ(options->cfg.values.at("feature"), (std::set<std::string>{"inner"}));
}

TEST_F(TempTree, SearchVisitsOnlyRealAncestorsOfTheInput) {
  // From cwd root/work, the input ../lib/x.kez lives in root/lib; the
  // project file in root/work must not configure it.
  write("work/.kezrc.toml", "[build]\nfeatures = [\"wrong\"]\n");
  write("lib/x.kez", "");
  fs::current_path(root_ / "work");
  // The search climbs through the ancestors of the temporary directory too, so this expects none
  // of them to hold a project file.
  EXPECT_EQ(find_project_file(root_ / "work/../lib/x.kez"), std::nullopt);
  auto options = load({"../lib/x.kez"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_TRUE(options->cfg.values.empty());

  // An empty file is still a project file. The added "." in the input must be folded away just
  // like the "..".
  write("lib/.kezrc.toml", "");
  EXPECT_EQ(find_project_file(root_ / "work/../lib/./x.kez"), root_ / "lib/.kezrc.toml");
}

TEST_F(TempTree, NoProjectFileGivesEmptyOptions) {
  write("main.kez", "");
  auto options = load({(root_ / "main.kez").string()});
  ASSERT_TRUE(options.has_value());
  EXPECT_TRUE(options->libraries.empty());
  EXPECT_TRUE(options->lua_paths.empty());
  // Unset differs from an empty path: the pipeline shows standard files under "<std>" only when
  // this has no value.
  EXPECT_FALSE(options->std_path.has_value());
  EXPECT_TRUE(options->library_mounts.empty());
  EXPECT_TRUE(options->cfg.flags.empty());
  EXPECT_TRUE(options->cfg.values.empty());
}

TEST_F(TempTree, ProjectFileFailuresNameTheAbsolutePath) {
  write("main.kez", "");
  write("bad.toml", "[workspace]\nunknown_key = 1\n");
  // This file parses, but its root names `vendor`, which is a regular file, so the failure comes
  // from the later resolving step.
  write("libfile.toml", "[[workspace.lua_library]]\nroot = \"vendor\"\n");
  write("vendor", "not a directory");
  fs::current_path(root_);
  const std::string abs = root_.string();

  auto missing = load({"main.kez", "-c", "missing.toml"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "reading " + abs + "/missing.toml: No such file or directory");

  auto bad = load({"main.kez", "-c", "bad.toml"});
  ASSERT_FALSE(bad.has_value());
  // Only the prefix is fixed; the rest of the message is the configuration parser's own wording.
  EXPECT_TRUE(bad.error().starts_with("parsing " + abs + "/bad.toml: ")) << bad.error();

  auto lib = load({"main.kez", "--config", "libfile.toml"});
  ASSERT_FALSE(lib.has_value());
  EXPECT_EQ(lib.error(), "resolving " + abs + "/libfile.toml: Lua library declaration_root is not a directory: " +
                             abs + "/vendor");

  // The byte 0xff cannot occur in UTF-8. It sits in a TOML comment, yet the error says "reading",
  // so the encoding is checked before parsing.
  write("notutf8.toml", "# \xff\n");
  auto bytes = load({"main.kez", "-c", "notutf8.toml"});
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), "reading " + abs + "/notutf8.toml: file is not valid UTF-8");
}

TEST_F(TempTree, CommandLineOverridesTheProjectFile) {
  write(".kezrc.toml",
        "[workspace]\nlibrary = [\"decls\"]\n[workspace.library_mounts]\nnet = \"netlib\"\nkeep = \"kept\"\n"
        "[runtime]\nstd_path = \"mystd\"\nlua_path = [\"lua\"]\n[build]\nfeatures = [\"base\"]\n");
  write("main.kez", "");
  fs::current_path(root_);
  auto options = load({"main.kez", "--std-path", "other", "--library", "more", "--library-mount", "net=cli",
                       "--features", "a,b", "--cfg", "debug", "--cfg", "mode=\"release\"", "--cfg", "k=\"\"",
                       "--cfg", "a=b=c"});
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(options->std_path, root_ / "other");
  // Libraries accumulate, with the project file's entries first and the command line's after them.
  ASSERT_EQ(options->libraries.size(), 2u);
  EXPECT_EQ(options->libraries[1], root_ / "more");
  EXPECT_EQ(options->library_mounts.at("net"), root_ / "cli");
  // Mounts are merged by name: `net` is taken from the command line and `keep` survives from the
  // project file.
  EXPECT_EQ(options->library_mounts.size(), 2u);
  EXPECT_EQ(options->cfg.flags, (std::set<std::string>{"debug"}));
  // Features add up: `--features a,b` joins the project's `base` rather than replacing it.
  EXPECT_EQ(options->cfg.values.at("feature"), (std::set<std::string>{"a", "b", "base"}));
  EXPECT_EQ(options->cfg.values.at("mode"), (std::set<std::string>{"release"}));
  // A quoted empty value is accepted and stored as an empty string, whereas a bare `x=` is
  // refused.
  EXPECT_EQ(options->cfg.values.at("k"), (std::set<std::string>{""}));
  // Cfg entries split at the first `=` too, giving key `a` and value `b=c`.
  EXPECT_EQ(options->cfg.values.at("a"), (std::set<std::string>{"b=c"}));
}

// A backslash in a Lua search directory is a separator, so one in front
// roots the directory, from the command line and from the project file
// alike; elsewhere it stands where a slash would.
TEST_F(TempTree, BackslashesOfLuaSearchDirectoriesAreSeparatorsBeforeTheyAreMadeAbsolute) {
  // Single-quoted TOML strings keep backslashes literally, so the loader receives `\srv\lua` and
  // `vendor\lua`.
  write("app/.kezrc.toml", "[runtime]\nlua_path = ['\\srv\\lua', 'vendor\\lua', '/opt/lua']\n");
  write("app/main.kez", "");
  fs::current_path(root_ / "app");
  auto parsed = parse_command_args({"main.kez", "--lua-path", "\\usr\\share\\lua", "--lua-path", "lib\\lua\\"},
                                   "build", true);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto options = load_compile_options(*parsed);
  ASSERT_TRUE(options.has_value()) << options.error();
  const fs::path app = root_ / "app";
  // The project file's directories come first, then the command line's, each in its given order.
  // The trailing backslash of `lib\lua\` survives as a trailing slash, which path equality
  // distinguishes.
  EXPECT_EQ(options->lua_paths, (std::vector<fs::path>{"/srv/lua", app / "vendor/lua", "/opt/lua", "/usr/share/lua",
                                                         app / "lib/lua/"}));
}

TEST_F(TempTree, CfgEntriesWithAnEmptySideFail) {
  write("main.kez", "");
  fs::current_path(root_);
  // These pass the parser, which refuses only an empty entry; the split happens while loading, so
  // the message carries no command word.
  for (const std::string entry : {"=x", "x=", "="}) {
    auto options = load({"main.kez", "--cfg", entry});
    ASSERT_FALSE(options.has_value()) << entry;
    EXPECT_EQ(options.error(), "invalid --cfg `" + entry + "`; expected `flag` or `key=value`");
  }
}

TEST_F(TempTree, VanishedCurrentDirectoryIsReported) {
  // The process stands in a directory that is then removed, which makes the lookup of the current
  // directory fail.
  fs::create_directories(root_ / "gone");
  fs::current_path(root_ / "gone");
  fs::remove(root_ / "gone");
  auto path = absolute_from_cwd("main.kez");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(), "reading current directory: No such file or directory");
  // An absolute input needs no current directory, but a relative library does.
  auto options = load({(root_ / "main.kez").string(), "--library", "lib"});
  // The input was never written, and the error is still about the current directory: the library
  // path is what fails.
  ASSERT_FALSE(options.has_value());
  EXPECT_EQ(options.error(), "reading current directory: No such file or directory");
}

TEST(AbsoluteFromCwd, JoinsWithoutNormalising) {
  // Folding ".." textually could name another file when the directory before it is a symbolic
  // link, so it is kept.
  EXPECT_EQ(absolute_from_cwd("/a/../b").value(), fs::path("/a/../b"));
  EXPECT_EQ(absolute_from_cwd("x/../y").value(), fs::current_path() / "x/../y");
}

}  // namespace
}  // namespace kez::driver
