#pragma once
// What the end-to-end tests share for running programs: a child process with
// its output captured, and whole files read as bytes.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kez::test_support {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  // Killed by the hang guard; `err` then begins with a line naming the
  // command.
  bool hung = false;
};

// How long a child may run before it is taken for hung: far past what any
// program of the tests needs on a busy machine, and short enough that a
// run that loops for ever fails by name instead of stalling CI.
inline constexpr int kHangGuardSeconds = 120;

std::string slurp(const std::filesystem::path& path);

// Runs `argv` in `cwd` with standard output and error captured in files
// (pipes could fill up and stall a chatty child). A child that could not be
// started gives status 126 or 127; a signal gives 128 plus its number. A
// child still running after kHangGuardSeconds is killed, and its outcome
// is marked hung.
Outcome run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs the compiled Lua `file` under lua5.4 in `cwd`, with the standard
// library's runtime on the search path. Generated Lua targets 5.5; the one
// library function 5.4 lacks is supplied before the program loads.
Outcome run_lua(const std::filesystem::path& file, const std::filesystem::path& cwd);

}  // namespace kez::test_support
