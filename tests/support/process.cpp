#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "tests/support/paths.hpp"

extern char** environ;

namespace kez::test_support {

namespace fs = std::filesystem;

namespace {

constexpr rlim_t kMostBytesWritten = rlim_t{1} << 30;

// Waits for `pid` to end until `deadline`: its wait status, or nothing when
// it is still running then. A process descriptor wakes the wait the moment
// the child ends; without one (an old kernel) the child is looked at every
// few milliseconds.
std::optional<int> wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid || (ended < 0 && errno != EINTR)) {
      if (pidfd >= 0) ::close(pidfd);
      return ended == pid ? status : -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      pollfd ready{pidfd, POLLIN, 0};
      ::poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    } else {
      ::usleep(5'000);
    }
  }
}

std::string command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

}  // namespace

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Outcome run_process(const std::vector<std::string>& argv, const fs::path& cwd,
                    const std::vector<std::pair<std::string, std::string>>& env) {
  const fs::path out_file = fs::absolute(cwd / ".run-stdout");
  const fs::path err_file = fs::absolute(cwd / ".run-stderr");
  // The environment with `env` laid over it.
  std::vector<std::string> entries;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& over : env) replaced = replaced || over.first == name;
    if (!replaced) entries.emplace_back(entry);
  }
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // Spawned rather than forked: the test processes that run programs by the
  // thousand are large, and a fork copies their page tables each time and
  // then pays a fault for every page either side writes.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  ::posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  if (spawned != 0) {
    outcome.status = spawned == ENOENT ? 127 : 126;
    return outcome;
  }
  // A program that loops printing would fill the disk long before the
  // guard ends it; past this much it ends on SIGXFSZ instead.
  const rlimit most_written{kMostBytesWritten, kMostBytesWritten};
  ::prlimit(pid, RLIMIT_FSIZE, &most_written, nullptr);
  std::optional<int> status =
      wait_until(pid, std::chrono::steady_clock::now() + std::chrono::seconds(kHangGuardSeconds));
  if (!status) {
    ::kill(pid, SIGKILL);
    status = wait_until(pid, std::chrono::steady_clock::time_point::max());
    outcome.hung = true;
  }
  if (*status < 0) return outcome;
  outcome.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  outcome.out = slurp(out_file);
  outcome.err = slurp(err_file);
  if (outcome.hung) {
    outcome.err = "hang guard: `" + command_line(argv) + "` in " + cwd.string() + " still ran after " +
                  std::to_string(kHangGuardSeconds) + " s and was killed\n" + outcome.err;
  }
  fs::remove(out_file);
  fs::remove(err_file);
  return outcome;
}

Outcome run_lua(const fs::path& file, const fs::path& cwd) {
  return run_process({"lua5.4", "-e", "table.create = table.create or function() return {} end", file.string()}, cwd,
                     {{"LUA_PATH", (source_dir() / "common/resources/std").string() + "/?.lua;;"}});
}

}  // namespace kez::test_support
