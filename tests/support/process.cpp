#include "tests/support/process.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace kez::test_support {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Outcome run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  const fs::path out_file = cwd / ".run-stdout";
  const fs::path err_file = cwd / ".run-stderr";
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(126);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = slurp(out_file);
  outcome.err = slurp(err_file);
  fs::remove(out_file);
  fs::remove(err_file);
  return outcome;
}

Outcome run_lua(const fs::path& file, const fs::path& cwd) {
  return run_process({"lua5.4", "-e", "table.create = table.create or function() return {} end", file.string()}, cwd,
                     {{"LUA_PATH", std::string(KEZ_STD_LUA_DIR) + "/?.lua;;"}});
}

}  // namespace kez::test_support
