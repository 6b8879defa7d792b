/*
 * Drives the compiler over small projects written into a scratch directory, entering at four
 * depths: module loading alone, checking, the bundle compile, and the `kezc` command line. Tests
 * that expect a failure compare its whole rendered text, so file name, line and wording are all
 * pinned. The text contains the scratch directory's path, so expectations are built from `dir_` at
 * run time. The table-driven tests empty that directory before every case, because the base
 * fixture makes only one directory per test.
 */
#include "compiler/driver/scratch_dir_test_support.hpp"
#include "compiler/driver/pipeline.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "compiler/driver/command.hpp"

namespace kez::driver {
namespace {
namespace fs = std::filesystem;
using core::DiagnosticCode;

// Adds two helpers to the scratch directory: one spells a path as reports print it, the other
// loads a root that is expected to fail.
class Project : public driver::testing::ScratchDirTest {
 protected:
  std::string path(const char* relative) const { return (dir_ / relative).string(); }

  // The failure of loading `root`, which must fail.
  CompileFailure load_failure(const char* root, const core::CfgOptions& cfg = {}) {
    // Stops after parsing and module loading, so names and types are not looked at. The default
    // `cfg` is empty.
    auto loaded = parse_and_load_modules_with_libraries(dir_ / root, {}, {}, cfg);
    EXPECT_FALSE(loaded.has_value());
    // EXPECT_FALSE records the failure but does not return, and a successful load has no error to
    // read. The empty failure returned here has no diagnostics, which callers can test for.
    if (loaded) return {};
    EXPECT_EQ(loaded.error().diagnostics.size(), 1u);
    return std::move(loaded.error());
  }

};

TEST_F(Project, LoadingFailuresCarryTheirCodeAndRenderAgainstTheRightFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    const char* root;
    DiagnosticCode code;
    std::string rendered;  // "$" stands for the directory
  };
  const Case cases[] = {
      {"missing root", {}, "main.kez", DiagnosticCode::HostSourceRead,
       "$/main.kez: reading $/main.kez: No such file or directory"},
      {"root is a directory", {{"main.kez/x", ""}}, "main.kez", DiagnosticCode::HostSourceRead,
       "$/main.kez: reading $/main.kez: Is a directory"},
      {"root not UTF-8", {{"main.kez", "fn main() {}\n// \xff\n"}}, "main.kez", DiagnosticCode::HostSourceRead,
       "$/main.kez: reading $/main.kez: file is not valid UTF-8"},
      {"root syntax error", {{"main.kez", "\nfn main( {}\n"}, {"util.kez", "fn g( {}\n"}}, "main.kez",
       DiagnosticCode::ParseUnexpectedToken, "$/main.kez:2: parse error: expected identifier, found `{`"},
      {"cfg condition error", {{"main.kez", "#[cfg(a, b)]\nfn f() {}\n"}}, "main.kez",
       DiagnosticCode::ParseUnexpectedToken, "$/main.kez: cfg requires exactly one condition"},
      // A condition carries no position; the report still names its file.
      {"cfg condition error in a module", {{"main.kez", "fn main() {}\n"}, {"util.kez", "#[cfg(a, b)]\nfn g() {}\n"}},
       "main.kez", DiagnosticCode::ParseUnexpectedToken, "$/util.kez: cfg requires exactly one condition"},
      {"cfg condition error in a declaration file below a module",
       {{"main.kez", "fn main() {}\n"}, {"net.kez", "pub fn f() {}\n"}, {"net/api.kezi", "#[cfg(a(b))]\npub fn g() {}\n"}},
       "main.kez", DiagnosticCode::ParseUnexpectedToken,
       "$/net/api.kezi: unsupported cfg predicate `a`; expected all, any, or not"},
      {"module syntax error", {{"main.kez", "fn main() {}\n"}, {"util.kez", "fn g( {}\n"}}, "main.kez",
       DiagnosticCode::ParseUnexpectedToken, "$/util.kez:1: parse error: expected identifier, found `{`"},
      {"declaration root with a statement", {{"api.kezi", "pub fn f() {}\nlet x = 1;\n"}}, "api.kezi",
       DiagnosticCode::NameInvalidDeclaration, "$/api.kezi:1: declaration files cannot contain top-level executable statements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A `util.kez` left by an earlier case would be loaded as a module of the next one and could
    // change which error comes first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, text] : c.files) write(name, text);
    CompileFailure failure = load_failure(c.root);
    // `load_failure` has already recorded what went wrong; indexing the empty list below would be
    // undefined.
    if (failure.diagnostics.empty()) continue;
    EXPECT_EQ(failure.diagnostics[0].structured.code, c.code);
    std::string expected = c.rendered;
    // Replaces every `$`, since a rendering may name the file twice, as in `$/main.kez: reading
    // $/main.kez: ...`.
    for (std::size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, dir_.string());
    EXPECT_EQ(failure.text(), expected);
  }
}

// Some items carry no position of their own (enums, `use` items); what
// they report must still name the module file they were written in, not
// the entry file or a child module's file.
TEST_F(Project, ResolutionFailuresOfPositionlessItemsNameTheirModuleFile) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::string rendered;  // "$" stands for the directory
  };
  const Case cases[] = {
      {"tuple variant of a source module", {{"shapes.kez", "pub enum E { A(Nope) }\n"}},
       "$/shapes.kez: cannot resolve name `Nope`"},
      {"tuple variant of a declaration module", {{"shapes.kezi", "\npub enum E { A(Nope) }\n"}},
       "$/shapes.kezi: cannot resolve name `Nope`"},
      {"an import alone", {{"shapes.kez", "use nowhere::Thing;\n"}},
       "$/shapes.kez: cannot resolve name `nowhere::Thing`"},
      {"enum beside a child module",
       {{"shapes.kez", "pub enum E { A(Nope) }\n"}, {"shapes/round.kez", "pub fn f() {}\n"}},
       "$/shapes.kez: cannot resolve name `Nope`"},
      {"enum of the child", {{"shapes/round.kez", "pub enum E { A(Nope) }\n"}},
       "$/shapes/round.kez: cannot resolve name `Nope`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The root is the same valid program in each case and refers to no module, so the error
    // expected can only come from the files written after it.
    write("main.kez", "print(\"{}\", 1);\n");
    for (const auto& [name, text] : c.files) write(name, text);
    // Loading succeeds for these projects; the unresolved name only shows once checking runs, so
    // `load_failure` would not reach it.
    auto checked = check_path_with_options(dir_ / "main.kez", CompileOptions{});
    ASSERT_FALSE(checked.has_value());
    std::string expected = c.rendered;
    for (std::size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, dir_.string());
    EXPECT_EQ(checked.error().text(), expected);
  }
}

TEST_F(Project, PathsThatAreNotUtf8AreShownWithReplacementCharacters) {
  // The byte E9 followed by `.` is not valid UTF-8. The bytes EF BF BD expected in its place
  // encode U+FFFD, the replacement character.
  const CompileFailure failure = load_failure("caf\xe9.kez");
  const std::string shown = dir_.string() + "/caf\xef\xbf\xbd.kez";
  EXPECT_EQ(failure.source_paths, std::vector<std::string>{shown});
  EXPECT_EQ(failure.text(), shown + ": reading " + shown + ": No such file or directory");

  // The file itself is still found under its real name.
  write("caf\xe9.kez", "fn main( {}\n");
  EXPECT_EQ(load_failure("caf\xe9.kez").text(), shown + ":1: parse error: expected identifier, found `{`");
}

TEST_F(Project, RootFailuresListOnlyTheRoot) {
  write("main.kez", "fn main( {}\n");
  write("util.kez", "fn g() {}\n");
  // The root fails to parse, so the valid `util.kez` beside it must not appear among the paths.
  const CompileFailure failure = load_failure("main.kez");
  EXPECT_EQ(failure.source_paths, std::vector<std::string>{path("main.kez")});
}

TEST_F(Project, SourcePathsStartWithTheRootAsGivenAndGrowWithModules) {
  write("main.kez", "fn main() {}\n");
  write("util.kez", "pub fn g() {}\n");
  write("net/client.kez", "pub fn c() {}\n");
  // Joining with `.` keeps the dot in the path, so the comparison below fails if the loader
  // normalizes the root's name.
  auto loaded = parse_and_load_modules_with_libraries(dir_ / "." / "main.kez", {}, {}, {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // The root, `util.kez` and `net/client.kez`, the last from a subdirectory. Only the root's place
  // in the list is checked.
  ASSERT_EQ(loaded->source_paths.size(), 3u);
  EXPECT_EQ(loaded->source_paths[0], (dir_ / "." / "main.kez").string());
}

TEST_F(Project, DeclarationRootMarksItsModules) {
  write("api.kezi", "pub fn f(x: i64) -> i64 {}\n");
  auto loaded = parse_and_load_modules_with_libraries(dir_ / "api.kezi", {}, {}, {});
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_TRUE(loaded->program.declaration);
}

TEST_F(Project, BuildsWriteTheirOutputs) {
  // A bundle build writes its Lua and source map; a modules build one Lua
  // file per module and the manifest.
  write("main.kez", "fn main() {\n    let x = 1;\n}\n");
  // With no output option, the build writes beside the source file.
  const fs::path root = dir_ / "main.kez";
  const RunResult build = run_kezc({"build", root.string()});
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_TRUE(fs::exists(dir_ / "main.lua"));
  EXPECT_TRUE(fs::exists(dir_ / "main.lua.kez-map.json"));

  // A separate output directory keeps the bundle's `main.lua` from satisfying the existence check
  // for the modules build.
  const RunResult modules = run_kezc({"build", root.string(), "--emit", "modules", "--out-dir", (dir_ / "out").string()});
  EXPECT_EQ(modules.status, 0) << modules.err;
  EXPECT_TRUE(fs::exists(dir_ / "out/main.lua"));
  EXPECT_TRUE(fs::exists(dir_ / "out/kez-artifact.json"));

  // A use kept at run time travels in the bundle as its registry.
  write("annotated.kez",
        "#[targets(function)]\n#[retention(runtime)]\npub annotation Route(path: String);\n"
        "#[Route(path = \"/\")]\npub fn index() {}\n");
  const RunResult annotated = run_kezc({"build", (dir_ / "annotated.kez").string()});
  EXPECT_EQ(annotated.status, 0) << annotated.err;
  std::ifstream lua(dir_ / "annotated.lua");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(lua)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("package.loaded[\"kez_annotations\"] = __kez_annotations"), std::string::npos) << text;

  // A directory of its own keeps the earlier sources out of this project. The annotation is
  // retained for the build only, and the `metadata` command must still list it.
  write("tagged/main.kez", "#[targets(function)]\n#[retention(build)]\nannotation Tag(name: String);\n#[Tag(name = \"t\")]\nfn f() {}\n");
  const RunResult tagged = run_kezc({"build", (dir_ / "tagged/main.kez").string()});
  EXPECT_EQ(tagged.status, 0) << tagged.err;
  const RunResult metadata = run_kezc({"metadata", (dir_ / "tagged/main.kez").string(), "--format", "toml"});
  EXPECT_EQ(metadata.status, 0) << metadata.err;
  EXPECT_NE(metadata.out.find("Tag"), std::string::npos) << metadata.out;
}

// A byte-order mark at the start of a source file (as some editors save
// one) is no token: the program compiles as without it, reports keep their
// lines, and the source map keeps counting the file's own bytes.
TEST_F(Project, ByteOrderMarkIsSkippedAndCountedInOffsets) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string main_text = "print(\"{}\", util::twice(2));\nlet t = 1;\n";
  const std::string util_text = "pub fn twice(x: i64) -> i64 { x * 2 }\n";
  // Both projects have the same relative layout and differ only in the mark, which is put on the
  // root and on the module alike.
  write("plain/main.kez", main_text);
  write("plain/util.kez", util_text);
  write("marked/main.kez", bom + main_text);
  write("marked/util.kez", bom + util_text);
  auto plain = compile_path_artifact_with_options(dir_ / "plain/main.kez", CompileOptions{});
  auto marked = compile_path_artifact_with_options(dir_ / "marked/main.kez", CompileOptions{});
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  ASSERT_TRUE(marked.has_value()) << marked.error().text();
  EXPECT_EQ(marked->lua.str(), plain->lua.str());
  // The loop below tests only `m` against its end and advances `p` in step, so the sizes must
  // match first. The check for a non-empty list keeps the loop from passing without comparing
  // anything.
  ASSERT_EQ(marked->mappings.size(), plain->mappings.size());
  ASSERT_GT(plain->mappings.size(), 0u);
  auto p = plain->mappings.begin();
  for (auto m = marked->mappings.begin(); m != marked->mappings.end(); ++m, ++p) {
    EXPECT_EQ(m->generated_start, p->generated_start);
    EXPECT_EQ(m->source.file, p->source.file);
    EXPECT_EQ(m->source.line, p->source.line);
    // The mark is three bytes long and both files carry it, so the shift holds whichever file a
    // mapping points into. The `let` in the root starts at byte 29 of the plain text and byte 32
    // of the marked one.
    EXPECT_EQ(m->source.start, p->source.start + 3);
  }

  write("wrong/main.kez", bom + "print(\"{}\", 1);\nlet x: i64 = \"s\";\n");
  auto wrong = check_path_with_options(dir_ / "wrong/main.kez", CompileOptions{});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(), path("wrong/main.kez") + ":2: `x` annotated as `i64` but initialized with `String`");
}

TEST_F(Project, StandardLibraryFailureIsCode402) {
  write("main.kez", "fn main() {}\n");
  // Creates the `std` directory without a `std.toml`, so the failure is about the manifest and not
  // about a missing directory.
  write("std/readme.txt", "");
  CompileOptions options;
  options.std_path = dir_ / "std";
  auto checked = check_path_with_options(dir_ / "main.kez", options);
  ASSERT_FALSE(checked.has_value());
  const CompileFailure* failure = checked.error().failure();
  // `failure()` returns a pointer that may be null, so this must stop the test before the
  // dereferences below.
  ASSERT_NE(failure, nullptr) << checked.error().text();
  ASSERT_EQ(failure->diagnostics.size(), 1u);
  EXPECT_EQ(failure->diagnostics[0].structured.code, DiagnosticCode::HostBuiltinInvalid);
  // The report is headed by the program's root, while the file that could not be read follows in
  // the message.
  EXPECT_EQ(failure->text(), path("main.kez") + ": reading " + path("std/std.toml") + ": No such file or directory");
}

TEST_F(Project, DeepButValidProgramRunsThroughEveryPhase) {
  // Long operator and else-if chains are valid at any length the token
  // budget admits; every phase walks them recursively, which only the
  // driver's large stack makes safe.
  std::string text = "let x = 1";
  // One expression of 100,001 operands, adding 200,000 tokens to the input.
  for (int i = 0; i < 100000; ++i) text += "+1";
  text += ";\nlet y = if x > 0 { 1 }";
  for (int i = 0; i < 20000; ++i) text += " else if x > " + std::to_string(i) + " { 2 }";
  text += " else { 0 };\n";
  write("main.kez", text);
  // Runs as a command, because the large stack belongs to the driver; calling the checking
  // function directly would not show that the driver provides it.
  const RunResult r = run_kezc({"check", path("main.kez")});
  // Two outcomes pass: a clean check, or a refusal saying that something is not part of this kezc
  // yet. Any other diagnostic fails the test, and a stack overflow would end the whole test
  // process.
  EXPECT_TRUE(r.status == 0 || r.err.find("is not part of this kezc yet") != std::string::npos) << r.err;
}

}  // namespace
}  // namespace kez::driver
