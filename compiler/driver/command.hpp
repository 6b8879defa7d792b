#pragma once
// The whole of one `kezc` run, minus the process: arguments in, the text for
// standard output and standard error and the exit status out. The program
// entry only forwards to it, so tests drive the real command paths.
#include <string>
#include <vector>

namespace kez::driver {

struct RunResult {
  int status = 0;
  std::string out;
  std::string err;
};

// `args` are the process arguments after the program name. The compile runs
// on a large stack so that deep but valid programs cannot overflow it.
RunResult run_kezc(const std::vector<std::string>& args);

}  // namespace kez::driver
