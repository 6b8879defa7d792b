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
};

std::string slurp(const std::filesystem::path& path);

// Runs `argv` in `cwd` with standard output and error captured in files
// (pipes could fill up and stall a chatty child). A child that could not be
// started gives status 126 or 127; a signal gives 128 plus its number.
Outcome run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs the compiled Lua `file` under lua5.4 in `cwd`, with the standard
// library's runtime on the search path. Generated Lua targets 5.5; the one
// library function 5.4 lacks is supplied before the program loads.
Outcome run_lua(const std::filesystem::path& file, const std::filesystem::path& cwd);

}  // namespace kez::test_support
