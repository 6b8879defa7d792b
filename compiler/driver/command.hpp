#pragma once
// The whole of one `kezc` run, minus the process: arguments in, the text for
// standard output and standard error and the exit status out. The program
// entry only forwards to it, so tests drive the real command paths.
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "compiler/driver/artifact/artifact.hpp"
#include "compiler/driver/options.hpp"

namespace kez::driver {

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// `args` are the process arguments after the program name. The compile runs
// on a large stack so that deep but valid programs cannot overflow it.
RunResult run_kezc(const std::vector<std::string>& args);

// Writes the run's texts to `out` and `err` and answers the exit status. A
// standard output that cannot take its text (a full disk, a closed pipe)
// fails the run with its reason: `kezc metadata > meta.toml` must not
// report success for a document it could not write.
int deliver(const RunResult& result, std::FILE* out, std::FILE* err);

// The steps of `build` after a successful compile: write the result and
// answer the line for standard output, or the failure message.
std::expected<std::string, std::string> finish_bundle_build(const CommandOptions& command,
                                                            artifact::GeneratedLua bundle);
// Removes stale runtime annotation files from the output directory first.
std::expected<std::string, std::string> finish_modules_build(const CommandOptions& command,
                                                             artifact::GeneratedLuaModules modules);

}  // namespace kez::driver
