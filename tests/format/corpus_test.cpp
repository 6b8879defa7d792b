// The formatter against the repository's own programs:
//
//  - every `.kez` of tests/e2e/run, tests/programs and examples and every
//    `.kezi` of the standard library formats to a text that parses without
//    errors and formats to itself;
//  - every end-to-end program and example, each of its files formatted,
//    is built by the real `kezc` and prints its expected standard output.
//
// Files the formatter keeps as written are listed on standard output with
// the reason, so a fallback shows in the log instead of hiding as a pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/syntax/format/format.hpp"
#include "server/syntax/parser.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace kez::format {
namespace {

namespace fs = std::filesystem;
using kez::test_support::Outcome;
using kez::test_support::run_lua;
using kez::test_support::run_process;
using kez::test_support::slurp;
using kez::test_support::TempDir;

const fs::path kRepo = test_support::source_dir();
const fs::path kKezc = test_support::kezc_binary();


void spill(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<fs::path> corpus() {
  std::vector<fs::path> files;
  for (const char* dir : {"tests/e2e/run", "tests/programs", "examples", "common/resources/std"}) {
    for (const auto& entry : fs::recursive_directory_iterator(kRepo / dir)) {
      const fs::path ext = entry.path().extension();
      if (entry.is_regular_file() && (ext == ".kez" || ext == ".kezi")) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string_view reason(Fallback fallback) {
  switch (fallback) {
    case Fallback::None: return "formatted";
    case Fallback::TooLarge: return "too large";
    case Fallback::SyntaxError: return "syntax error";
    case Fallback::TooDeep: return "too deep";
    case Fallback::Unsafe: return "comments or tokens the layout would not keep";
  }
  return "?";
}

TEST(FormatCorpus, EveryFileFormatsToAFixedPointThatParses) {
  const std::vector<fs::path> files = corpus();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::string text = slurp(file);
    const Formatted once = format_document(text, 100);
    // The corpus is valid; none of it may be refused for syntax or size.
    EXPECT_NE(once.fallback, Fallback::SyntaxError) << file;
    EXPECT_NE(once.fallback, Fallback::TooLarge) << file;
    if (once.fallback != Fallback::None) {
      std::cout << "kept as written (" << reason(once.fallback) << "): " << file.lexically_relative(kRepo).string()
                << "\n";
    }
    EXPECT_TRUE(syntax::parse_source_file(once.text).errors.empty()) << file;
    const Formatted twice = format_document(once.text, 100);
    EXPECT_EQ(twice.text, once.text) << file << " is not formatted to a fixed point";
    EXPECT_EQ(twice.fallback, once.fallback) << file;
  }
}

std::string without_cr(std::string text) {
  std::erase(text, '\r');
  return text;
}

// The same files with CR LF line ends format as the originals do: line ends
// come out as LF, and only tokens that span lines keep their CR LF.
TEST(FormatCorpus, CrLfFilesFormatLikeTheirLfOriginals) {
  for (const fs::path& file : corpus()) {
    const std::string text = slurp(file);
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    const Formatted lf_formatted = format_document(text, 100);
    const Formatted crlf_formatted = format_document(crlf, 100);
    EXPECT_EQ(crlf_formatted.fallback, lf_formatted.fallback) << file;
    if (lf_formatted.fallback != Fallback::None) continue;
    EXPECT_EQ(without_cr(crlf_formatted.text), lf_formatted.text) << file;
    EXPECT_EQ(format_str_width(crlf_formatted.text, 100), crlf_formatted.text) << file;
  }
}

std::vector<fs::path> programs() {
  std::vector<fs::path> dirs;
  for (const char* root : {"tests/e2e/run", "examples"}) {
    for (const auto& entry : fs::directory_iterator(kRepo / root)) {
      if (entry.is_directory() && fs::exists(entry.path() / "expected.stdout")) dirs.push_back(entry.path());
    }
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

class FormattedProgram : public testing::TestWithParam<fs::path> {};

// The program with every source file formatted, built to one Lua file and
// run, prints what the program is expected to print.
TEST_P(FormattedProgram, BuildsAndPrintsItsExpectedOutput) {
  const fs::path& program = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const auto& entry : fs::recursive_directory_iterator(program)) {
    const fs::path relative = entry.path().lexically_relative(program);
    if (entry.is_directory()) {
      fs::create_directories(dir.path() / relative);
    } else if (!entry.path().filename().string().starts_with("expected.")) {
      fs::create_directories((dir.path() / relative).parent_path());
      std::string text = slurp(entry.path());
      if (entry.path().extension() == ".kez") text = format_str_width(text, 100);
      spill(dir.path() / relative, text);
    }
  }
  const Outcome built = run_process({kKezc.string(), "build", "main.kez", "-o", "out/main.lua"}, dir.path());
  ASSERT_EQ(built.status, 0) << built.err;
  const Outcome ran = run_lua("out/main.lua", dir.path());
  ASSERT_FALSE(ran.hung) << program << ", formatted, never ended: " << ran.err;
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, slurp(program / "expected.stdout"));
}

INSTANTIATE_TEST_SUITE_P(Format, FormattedProgram, testing::ValuesIn(programs()), [](const auto& info) {
  std::string name = info.param.parent_path().filename().string() + "_" + info.param.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace kez::format
