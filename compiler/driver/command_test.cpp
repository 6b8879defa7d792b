/*
 * Drives the finish steps of a build and the delivery of its result against real files, links,
 * pipes and devices, comparing exact messages and what is left on disk. The build tests do not
 * compile: they parse a real argument list and pass in hand-made Lua with a chosen list of
 * sources. Each of them works in its own temporary directory, made the current one so that
 * relative paths in arguments and messages agree. The current directory, and in one test the
 * standard output descriptor, belong to the whole process, so these tests must not run as parallel
 * threads of one process.
 */
#include "compiler/driver/command.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kez::driver {
namespace {
namespace fs = std::filesystem;

class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-command-XXXXXX").string();
    // mkdtemp replaces the X characters in the string's own buffer, so `pattern` holds the real
    // directory name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Go back first: otherwise the process would stand in a deleted directory, and the next test's
    // current_path() would fail.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // Parses as `build`. A rejected list is recorded as a failure and yields default options,
  // because ASSERT macros return nothing and cannot be used in a function with a result.
  static CommandOptions parse(const std::vector<std::string>& args) {
    auto parsed = parse_command_args(args, "build", true);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(CommandOptions{});
  }
  fs::path dir_;
  fs::path old_;
};

TEST_F(InTempDir, BundleOutputNamesAndResultLine) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
    const char* lua;
  };
  // Covers the default name, an explicit `-o`, an input without an extension, and a dot in the
  // directory name, which must not be taken for the extension. The directories `build` and
  // `lib.v2` do not exist beforehand, so the write has to create them.
  const Case cases[] = {
      {{"main.kez"}, "compiled main.kez -> main.lua (source map main.lua.kez-map.json)\n", "main.lua"},
      {{"src/app.kez", "-o", "build/app.lua"},
       "compiled src/app.kez -> build/app.lua (source map build/app.lua.kez-map.json)\n", "build/app.lua"},
      {{"noext"}, "compiled noext -> noext.lua (source map noext.lua.kez-map.json)\n", "noext.lua"},
      {{"lib.v2/x.kez"}, "compiled lib.v2/x.kez -> lib.v2/x.lua (source map lib.v2/x.lua.kez-map.json)\n", "lib.v2/x.lua"},
  };
  for (const Case& c : cases) {
    // The source named here is never created, so the source check finds no file to compare with
    // and lets the write go on.
    auto line = finish_bundle_build(parse(c.args), artifact::GeneratedLua{core::PieceText("print(1)\n"), {}, {c.args[0]}});
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, c.line);
    EXPECT_TRUE(fs::is_regular_file(c.lua)) << c.lua;
  }
}

TEST_F(InTempDir, ModulesBuildClearsStaleRegistryThenWrites) {
  // One stale file lies directly in `out` and one in `out/sub`, so the clean-up must also reach
  // into subdirectories.
  fs::create_directories("out/sub");
  std::ofstream("out/kez_annotations.lua") << artifact::kAnnotationHeader << "return {}\n";
  std::ofstream("out/sub/old.meta.lua") << artifact::kAnnotationHeader << "return {}\n";
  artifact::GeneratedLuaModules modules;
  modules.root_output = "main.lua";
  modules.generated = {{"main", "main.lua", true, "require(\"util\")\n", {}}, {"util", "util.lua", false, "return {}\n", {}}};
  modules.source_files = {"main.kez", "util.kez"};
  // `modules` is passed by copy, which keeps it whole for the second build below.
  auto line = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}), modules);
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(*line, "compiled main.kez -> out (2 Lua modules, entry main.lua, artifact out/kez-artifact.json)\n");
  EXPECT_FALSE(fs::exists("out/kez_annotations.lua"));
  EXPECT_FALSE(fs::exists("out/sub/old.meta.lua"));
  EXPECT_TRUE(fs::exists("out/util.lua"));
  EXPECT_TRUE(fs::exists("out/kez-artifact.json"));

  // A new registry produced by the same build is written after the clean-up.
  modules.generated.push_back({"kez_annotations", "kez_annotations.lua", false,
                               std::string(artifact::kAnnotationHeader) + "return {}\n", {}});
  // Runs over the directory the first build filled, so earlier outputs must not stop it. If the
  // clean-up came after the write, the new registry would be gone.
  auto again = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}), modules);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(fs::exists("out/kez_annotations.lua"));
}

// An output that is one of the compile's own sources is refused before
// anything is written, so the program survives the mistake.
TEST_F(InTempDir, OutputNamingASourceIsRefusedAndTheSourceKept) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> sources;
    const char* error;
  };
  // In order: the default output is the input itself, `-o` names the input, another spelling names
  // a second source, the map rather than the Lua hits a source, and twice a module lands on one.
  // For `-o x` the Lua path is free, but `x` plus `.kez-map.json` is a source. The last case
  // clashes only in its second module, so the check must go past the first.
  const Case cases[] = {
      {{"prog.lua"}, {"prog.lua"}, "writing prog.lua: it is the source file prog.lua; choose another output"},
      {{"main.kez", "-o", "main.kez"}, {"main.kez"}, "writing main.kez: it is the source file main.kez; choose another output"},
      {{"main.kez", "-o", "sub/../util.kez"}, {"main.kez", "./util.kez"},
       "writing sub/../util.kez: it is the source file ./util.kez; choose another output"},
      {{"main.kez", "-o", "x"}, {"main.kez", "x.kez-map.json"},
       "writing x.kez-map.json: it is the source file x.kez-map.json; choose another output"},
      {{"main.lua", "--emit", "modules", "--out-dir", "."}, {"main.lua"},
       "writing ./main.lua: it is the source file main.lua; choose another output"},
      {{"main.kez", "--emit", "modules", "--out-dir", "src/.."}, {"main.kez", "util.lua"},
       "writing src/../util.lua: it is the source file util.lua; choose another output"},
  };
  // Needed for the spellings with `..`: the system looks up `sub` before stepping back from it, so
  // without the directory `sub/../util.kez` would not resolve and the clash would go unseen.
  fs::create_directory("sub");
  fs::create_directory("src");
  for (const Case& c : cases) {
    // Each source holds its own name, so the comparison below notices an overwritten or emptied
    // file.
    for (const std::string& source : c.sources) std::ofstream(source) << "print(\"" << source << "\");\n";
    const CommandOptions command = parse(c.args);
    std::expected<std::string, std::string> line;
    if (command.emit_modules) {
      artifact::GeneratedLuaModules modules{"main.lua", {{"main", "main.lua", true, "-- lua\n", {}}}, c.sources};
      // Adds the second module only for the case with two sources, whose `util.lua` is the one to
      // clash.
      if (c.sources.size() > 1) modules.generated.push_back({"util", "util.lua", false, "-- lua\n", {}});
      line = finish_modules_build(command, std::move(modules));
    } else {
      line = finish_bundle_build(command, artifact::GeneratedLua{core::PieceText("-- lua\n"), {}, c.sources});
    }
    ASSERT_FALSE(line.has_value()) << c.args[0];
    EXPECT_EQ(line.error(), c.error);
    for (const std::string& source : c.sources) {
      std::ifstream in(source);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(text, "print(\"" + source + "\");\n") << source;
    }
    EXPECT_FALSE(fs::exists("kez-artifact.json"));
    // Clears the way for the next case, where a leftover file could match an output it is not
    // meant to match.
    for (const std::string& source : c.sources) fs::remove(source);
  }
}

// A device or a pipe takes the Lua and gets no source map beside it: the
// map would point into text nobody can read again, and would be a file
// created in /dev or refused there.
TEST_F(InTempDir, BundleIntoAPipeWritesNoSourceMap) {
  ASSERT_EQ(::mkfifo("pipe", 0600), 0);
  fs::create_symlink("pipe", "link");
  // The link must behave like the pipe it points to, while the result line keeps the name that was
  // given.
  for (const char* out : {"pipe", "link"}) {
    // The read end is opened first and without blocking, which succeeds with no writer present.
    // With no reader, opening the pipe for writing would normally wait, and this single thread
    // would hang.
    const int reader = ::open("pipe", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    auto line = finish_bundle_build(parse({"main.kez", "-o", out}),
                                    artifact::GeneratedLua{core::PieceText("print(1)\n"), {}, {"main.kez"}});
    char got[64] = {};
    // The 9 bytes of `print(1)` and its newline fit in the pipe's buffer, so the build can finish
    // before they are read here in one go.
    const ssize_t n = ::read(reader, got, sizeof got);
    ::close(reader);
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, std::string("compiled main.kez -> ") + out + " (no source map for a device or pipe)\n");
    EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "print(1)\n") << out;
    EXPECT_FALSE(fs::exists(std::string(out) + ".kez-map.json")) << out;
    // Writing a new file and renaming it over the path would have replaced the pipe.
    EXPECT_TRUE(fs::is_fifo("pipe"));
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(".")) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  // Only the two names made above may remain, so a leftover temporary file fails the test as well.
  EXPECT_EQ(left, (std::vector<std::string>{"link", "pipe"}));
}

// With the Lua going to standard output itself, nothing else may follow it
// there (`kezc build x.kez -o /dev/stdout | lua -` must get a program), and
// it goes through standard output's own descriptor: a file that standard
// output appends to is appended to, and keeps being that file. A link of
// our own stands for /dev/stdout.
TEST_F(InTempDir, BundleIntoStandardOutputIsTheLuaAlone) {
  // The link leads to whatever descriptor 1 is at the moment of use, so it serves both rounds.
  fs::create_symlink("/proc/self/fd/1", "stdout");
  for (const bool into_file : {false, true}) {
    int ends[2] = {-1, -1};
    int target = -1;
    if (into_file) {
      std::ofstream("log") << "earlier\n";
      // Opened for appending, as the shell's `>>` does; the earlier line must survive the build.
      target = ::open("log", O_WRONLY | O_APPEND);
    } else {
      ASSERT_EQ(::pipe(ends), 0);
      target = ends[1];
    }
    ASSERT_GE(target, 0);
    // Text still in the buffer belongs to the real standard output; flushed later, it would land
    // in the target.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_GE(::dup2(target, STDOUT_FILENO), 0);
    ::close(target);
    // No assertion stands between the redirection and its undoing: an early return would leave
    // standard output pointing at the target, and the test's own reports would go there. The
    // result is checked further down.
    auto line = finish_bundle_build(parse({"main.kez", "-o", "stdout"}),
                                    artifact::GeneratedLua{core::PieceText("print(1)\n"), {}, {"main.kez"}});
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    std::string got;
    if (into_file) {
      std::ifstream in("log");
      got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      char bytes[64] = {};
      // Descriptor 1 has been restored and `target` closed, so no write end is left open here. If
      // nothing was written, the read returns 0 instead of waiting.
      const ssize_t n = ::read(ends[0], bytes, sizeof bytes);
      ::close(ends[0]);
      got.assign(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    ASSERT_TRUE(line.has_value()) << line.error();
    EXPECT_EQ(*line, "") << into_file;
    EXPECT_EQ(got, into_file ? "earlier\nprint(1)\n" : "print(1)\n");
    // The build must write through the link and not put a regular file in its place.
    EXPECT_TRUE(fs::is_symlink("stdout")) << into_file;
    EXPECT_FALSE(fs::exists("stdout.kez-map.json")) << into_file;
  }
}

// An output that names a directory is refused without creating it.
TEST_F(InTempDir, BundleOutputNamingADirectoryIsRefused) {
  // The slash endings have an empty filename, the others end in `.` or `..`. With no sources
  // listed, the refusal can only come from the check of the name.
  for (const char* out : {"newd/", "newd/x/", "newd/.", "newd/..", "."}) {
    auto line = finish_bundle_build(parse({"main.kez", "-o", out}),
                                    artifact::GeneratedLua{core::PieceText("-- lua\n"), {}, {}});
    ASSERT_FALSE(line.has_value()) << out;
    EXPECT_EQ(line.error(), std::string("writing ") + out + ": names a directory; give the output file's name");
    EXPECT_FALSE(fs::exists("newd")) << out;
  }
}

TEST_F(InTempDir, FailedWriteIsTheMessage) {
  // A regular file stands where the output directory should be. The message comes back without a
  // `kezc: ` prefix, which run_kezc adds later.
  std::ofstream("out") << "a file";
  auto line = finish_modules_build(parse({"main.kez", "--emit", "modules", "--out-dir", "out"}),
                                   artifact::GeneratedLuaModules{"main.lua", {{"main", "main.lua", true, "", {}}}, {}});
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "reading out: Not a directory");
}

// Reads from the start whatever the position, so the stream must be open for reading too, as
// tmpfile's is. `c` is an int so that a byte of 0xFF is not mistaken for EOF.
std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

// What a run answers reaches the streams; a standard output that cannot
// take it (here a full device) turns success into a failure that says why,
// while a run with nothing for standard output keeps its own status.
TEST(Deliver, AStandardOutputThatCannotTakeTheTextFailsTheRun) {
  struct Case {
    const char* name;
    bool full;
    RunResult run;
    int status;
    std::string err;
  };
  // In the second case the 12 bytes fit in the stream's buffer, so fwrite succeeds and the full
  // device shows only at the flush. In the third nothing is written, so the full device goes
  // unnoticed and the run's own status 1 and message stand.
  const Case cases[] = {
      {"written", false, {0, "version = 1\n", ""}, 0, ""},
      {"full", true, {0, "version = 1\n", ""}, 1, "kezc: writing standard output: No space left on device\n"},
      {"full, nothing to write", true, {1, "", "kezc: missing\n"}, 1, "kezc: missing\n"},
  };
  for (const Case& c : cases) {
    std::FILE* out = c.full ? std::fopen("/dev/full", "w") : std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_NE(out, nullptr) << c.name;
    ASSERT_NE(err, nullptr) << c.name;
    EXPECT_EQ(deliver(c.run, out, err), c.status) << c.name;
    // The full device is open for writing only and keeps nothing, so there is no text to read
    // back.
    if (!c.full) {
      EXPECT_EQ(contents(out), c.run.out) << c.name;
    }
    EXPECT_EQ(contents(err), c.err) << c.name;
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
}  // namespace kez::driver
