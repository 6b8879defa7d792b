#pragma once
// The generated 100k-line program as the server's benchmarks load it: the
// root text at "/w/main.kez" as file 0, module m at
// "/w/zone<m % 8>/m<m>.kez" as file m + 1, all in root 0, and project 0
// over "/w" entered at the root.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/ids.hpp"
#include "server/analysis/vfs.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::analysis::bench {

inline constexpr SourceRootId kRoot{0};
inline constexpr ProjectId kProject{0};
inline constexpr FileId kMain{0};

inline FileId module_file(int module) { return FileId(static_cast<std::uint32_t>(module + 1)); }

// Every generated module has a method body holding this expression.
inline constexpr std::string_view kBodyExpression = "self.mass * 2.0";

// `module_text` with the 2 of the body expression made a 3: the length and
// every item's range stay, only that body changes. None when the text has
// no such body.
inline std::optional<std::string> with_body_digit_changed(std::string module_text) {
  const std::size_t at = module_text.find(kBodyExpression);
  if (at == std::string::npos) return std::nullopt;
  module_text[at + kBodyExpression.find('2')] = '3';
  return module_text;
}

struct GeneratedWorkspace {
  std::string root = bench_support::root_text(bench_support::STANDARD_MODULES);
  // Module m's text at index m; a benchmark may change one before load().
  std::vector<std::string> modules;

  GeneratedWorkspace() {
    for (int m = 0; m < bench_support::STANDARD_MODULES; ++m) {
      modules.push_back(bench_support::module_text(m, bench_support::STANDARD_GROUPS));
    }
  }

  // The root's lines and every module's.
  std::size_t lines() const {
    std::size_t out = count_lines(root);
    for (const std::string& text : modules) out += count_lines(text);
    return out;
  }

  // The whole workspace as one change to a database.
  Change load() const {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kRoot, kWorkspaceRoot});
    change.set_file_with_path(kMain, kRoot, kSourceFile, "/w/main.kez", root);
    for (std::size_t m = 0; m < modules.size(); ++m) {
      const int module = static_cast<int>(m);
      change.set_file_with_path(module_file(module), kRoot, kSourceFile,
                                "/w/" + bench_support::module_file(module).generic_string(), modules[m]);
    }
    change.projects.emplace_back(ProjectChange::Set{ProjectData::make(kMain, {ProjectRoot{"/w", kRoot}}, {}), kProject});
    return change;
  }

 private:
  static std::size_t count_lines(std::string_view text) {
    std::size_t out = 0;
    for (char c : text) out += c == '\n';
    return out;
  }
};

}  // namespace kez::analysis::bench
