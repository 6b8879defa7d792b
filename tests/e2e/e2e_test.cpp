// End-to-end tests: the built `kezc` run as a process over data files.
//
//   cli/<name>.case       header lines "arg <text>" (one argument each, "arg"
//                         alone is the empty argument) and "cwd <dir>", then
//                         sections "--- file <path>", "--- exit", "--- stdout"
//                         and "--- stderr"
//   run/<name>/           main.kez (and its modules) built to one Lua file
//                         and again to one Lua file per module, each run
//                         under lua5.4; expected.stdout holds what the
//                         program prints, the same in both layouts
//   fail/<name>.kez       `kezc check` must fail; <name>.stderr holds the
//                         rendered diagnostics
//   fail/<name>/          main.kez and its modules, for a refusal that needs
//                         more than one file: `kezc check main.kez` must
//                         fail; expected.stderr holds the diagnostics
//   examples/<name>/      the examples of the repository, run as the
//                         programs of run/ are
//
// Every case runs in a fresh temporary directory, so a program sees no
// neighbouring files as modules. "$DIR" in a case's arguments and expected
// output stands for that directory. With KEZ_UPDATE_GOLDEN=1 the expected
// exit status and output are rewritten from what kezc did. A program that
// still runs after the hang guard's time is killed and fails by its name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {
using kez::test_support::Outcome;
using kez::test_support::run_lua;
using kez::test_support::run_process;
using kez::test_support::slurp;
using kez::test_support::TempDir;
namespace fs = std::filesystem;

const fs::path kRepo = kez::test_support::source_dir();
const fs::path kData = kRepo / "tests/e2e";
const fs::path kKezc = kez::test_support::kezc_binary();

bool updating() {
  const char* value = std::getenv("KEZ_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}


void spill(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}


Outcome run_kezc(std::vector<std::string> args, const fs::path& cwd) {
  args.insert(args.begin(), kKezc.string());
  return run_process(args, cwd);
}

std::vector<fs::path> entries(const fs::path& dir, bool directories, std::string_view extension = {}) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    if (directories ? e.is_directory() : (e.is_regular_file() && e.path().extension() == extension)) {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string test_name(const fs::path& path) {
  std::string name = path.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// Copies a program directory, leaving out the expectation files.
void copy_program(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path relative = e.path().lexically_relative(from);
    if (e.is_directory()) {
      fs::create_directories(to / relative);
    } else if (!e.path().filename().string().starts_with("expected.")) {
      fs::create_directories((to / relative).parent_path());
      fs::copy_file(e.path(), to / relative);
    }
  }
}

// ---- command-line cases ----------------------------------------------------

struct CliCase {
  std::vector<std::string> header;  // comment and arg lines, kept for rewriting
  std::vector<std::string> args;
  std::string cwd;  // relative to the case's directory
  std::vector<std::pair<std::string, std::string>> files;
  std::string exit = "0\n";
  std::string out;
  std::string err;
};

CliCase parse_case(const std::string& text) {
  CliCase c;
  std::istringstream in(text);
  std::string line;
  std::string* section = nullptr;
  while (std::getline(in, line)) {
    if (line.starts_with("--- ")) {
      const std::string what = line.substr(4);
      if (what.starts_with("file ")) {
        c.files.emplace_back(what.substr(5), "");
        section = &c.files.back().second;
      } else if (what == "exit") {
        c.exit.clear();
        section = &c.exit;
      } else if (what == "stdout") {
        section = &c.out;
      } else if (what == "stderr") {
        section = &c.err;
      } else {
        ADD_FAILURE() << "unknown section `" << line << "`";
        section = nullptr;
      }
      continue;
    }
    if (section != nullptr) {
      *section += line + "\n";
      continue;
    }
    c.header.push_back(line);
    if (line == "arg") {
      c.args.emplace_back();
    } else if (line.starts_with("arg ")) {
      c.args.push_back(line.substr(4));
    } else if (line.starts_with("cwd ")) {
      c.cwd = line.substr(4);
    } else if (!line.empty() && !line.starts_with("#")) {
      ADD_FAILURE() << "unknown header line `" << line << "`";
    }
  }
  return c;
}

std::string render_case(const CliCase& c) {
  std::string text;
  for (const std::string& line : c.header) text += line + "\n";
  for (const auto& [name, content] : c.files) text += "--- file " + name + "\n" + content;
  text += "--- exit\n" + c.exit + "--- stdout\n" + c.out + "--- stderr\n" + c.err;
  return text;
}

class Cli : public testing::TestWithParam<fs::path> {};

TEST_P(Cli, Case) {
  const fs::path& file = GetParam();
  CliCase c = parse_case(slurp(file));
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string root = dir.path().string();
  for (const auto& [name, content] : c.files) spill(dir.path() / name, content);
  std::vector<std::string> args = c.args;
  for (std::string& a : args) replace_all(a, "$DIR", root);

  const fs::path cwd = dir.path() / c.cwd;
  fs::create_directories(cwd);
  Outcome got = run_kezc(args, cwd);
  replace_all(got.out, root, "$DIR");
  replace_all(got.err, root, "$DIR");
  const std::string exit = std::to_string(got.status) + "\n";
  if (updating()) {
    c.exit = exit;
    c.out = got.out;
    c.err = got.err;
    spill(file, render_case(c));
    return;
  }
  EXPECT_EQ(exit, c.exit);
  EXPECT_EQ(got.out, c.out);
  EXPECT_EQ(got.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(E2e, Cli, testing::ValuesIn(entries(kData / "cli", false, ".case")),
                         [](const auto& info) { return test_name(info.param); });

// ---- programs that must be rejected ----------------------------------------

class Fail : public testing::TestWithParam<fs::path> {};

TEST_P(Fail, Diagnostics) {
  const fs::path& source = GetParam();
  fs::path expected_file = source;
  expected_file.replace_extension(".stderr");
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  fs::copy_file(source, dir.path() / source.filename());
  const Outcome got = run_kezc({"check", source.filename().string()}, dir.path());
  if (updating()) {
    spill(expected_file, got.err);
    return;
  }
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, slurp(expected_file));
}

INSTANTIATE_TEST_SUITE_P(E2e, Fail, testing::ValuesIn(entries(kData / "fail", false, ".kez")),
                         [](const auto& info) { return test_name(info.param); });

class FailProgram : public testing::TestWithParam<fs::path> {};

TEST_P(FailProgram, Diagnostics) {
  const fs::path& program = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  copy_program(program, dir.path());
  const Outcome got = run_kezc({"check", "main.kez"}, dir.path());
  if (updating()) {
    spill(program / "expected.stderr", got.err);
    return;
  }
  EXPECT_EQ(got.status, 1);
  EXPECT_EQ(got.out, "");
  EXPECT_EQ(got.err, slurp(program / "expected.stderr"));
}

INSTANTIATE_TEST_SUITE_P(E2e, FailProgram, testing::ValuesIn(entries(kData / "fail", true)),
                         [](const auto& info) { return test_name(info.param); });

// ---- programs that build and run ---------------------------------------------

enum class Kind { Run, Example };

struct Program {
  fs::path dir;
  Kind kind;
};

// A failure names the program's folder, not the bytes of its record.
void PrintTo(const Program& program, std::ostream* out) { *out << program.dir.lexically_relative(kRepo).string(); }

std::vector<Program> programs() {
  std::vector<Program> out;
  for (const fs::path& p : entries(kData / "run", true)) out.push_back({p, Kind::Run});
  for (const fs::path& p : entries(kRepo / "examples", true)) out.push_back({p, Kind::Example});
  return out;
}

// Programs that the modules layout must refuse, with the reason: each Lua
// file may only require files that do not require it back.
struct ModulesRefusal {
  std::string_view program;
  std::string_view message;
};
constexpr ModulesRefusal kModulesRefusals[] = {
    {"module_names", "modules output cannot lower cyclic Lua require dependency: main -> audio -> audio.codec -> main"},
    {"lua_library_module_names",
     "modules output cannot name a Kez module `table`: `require` finds Lua's own library of that name"},
};

const ModulesRefusal* modules_refusal(const fs::path& program) {
  for (const ModulesRefusal& r : kModulesRefusals)
    if (program.filename() == r.program) return &r;
  return nullptr;
}

std::size_t lua_files_under(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".lua") ++count;
  return count;
}

// The same program as one Lua file per module, started from its root file
// inside the output directory, prints what the bundle prints.
void check_modules_layout(const Program& program, const fs::path& dir, const std::string& expected) {
  SCOPED_TRACE("modules layout");
  const Outcome built = run_kezc({"build", "main.kez", "--emit", "modules", "--out-dir", "mods"}, dir);
  if (const ModulesRefusal* refusal = modules_refusal(program.dir)) {
    EXPECT_EQ(built.status, 1);
    EXPECT_EQ(built.err, "kezc: main.kez: " + std::string(refusal->message) + "\n");
    EXPECT_FALSE(fs::exists(dir / "mods"));
    return;
  }
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_TRUE(fs::exists(dir / "mods/kez-artifact.json"));
  EXPECT_EQ(built.out, "compiled main.kez -> mods (" + std::to_string(lua_files_under(dir / "mods")) +
                           " Lua modules, entry main.lua, artifact mods/kez-artifact.json)\n");
  const Outcome ran = run_lua("main.lua", dir / "mods");
  ASSERT_FALSE(ran.hung) << program.dir.filename().string() << " never ended: " << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, expected);
}

class Run : public testing::TestWithParam<Program> {};

TEST_P(Run, Program) {
  const Program& program = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  copy_program(program.dir, dir.path());
  ASSERT_TRUE(fs::exists(dir.path() / "main.kez")) << program.dir << " has no main.kez";

  const Outcome built = run_kezc({"build", "main.kez", "-o", "out/main.lua"}, dir.path());
  const fs::path expected = program.dir / "expected.stdout";
  ASSERT_EQ(built.status, 0) << built.err;
  ASSERT_TRUE(fs::exists(dir.path() / "out/main.lua.kez-map.json"));

  const Outcome ran = run_lua(dir.path() / "out/main.lua", dir.path());
  // The other layout of a program that loops would only loop as long again.
  ASSERT_FALSE(ran.hung) << program.dir.filename().string() << " never ended: " << ran.err;
  if (updating()) {
    spill(expected, ran.out);
    return;
  }
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, slurp(expected));
  check_modules_layout(program, dir.path(), slurp(expected));
}

INSTANTIATE_TEST_SUITE_P(E2e, Run, testing::ValuesIn(programs()), [](const auto& info) {
  const char* prefix = info.param.kind == Kind::Run ? "run_" : "example_";
  return prefix + test_name(info.param.dir);
});

// A directory without cases would let a broken glob pass silently.
TEST(E2eData, EveryGroupHasCases) {
  EXPECT_FALSE(entries(kData / "cli", false, ".case").empty());
  EXPECT_FALSE(entries(kData / "fail", false, ".kez").empty());
  EXPECT_FALSE(programs().empty());
  // A refusal for a program that is gone would excuse nothing.
  for (const ModulesRefusal& r : kModulesRefusals) EXPECT_TRUE(fs::is_directory(kData / "run" / r.program)) << r.program;
}

}  // namespace

// Like the usual test main, but a run that skipped anything exits with 77,
// which CTest reports as skipped rather than passed.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status != 0) return status;
  return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? 77 : 0;
}
