// A build interrupted by a signal while it writes leaves no temporary file
// beside its outputs. The real kezc is held still with SIGSTOP the moment
// its temporary file appears (inotify), the signal is sent, and it is let
// go: so the signal arrives mid-write every time, without sleeps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {
namespace fs = std::filesystem;

class Interrupt : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-interrupt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // A string literal of 16 MiB makes a Lua file whose writing takes long
    // enough to be caught in; the compile itself stays quick.
    std::ofstream(dir_ / "main.kez") << "let s = \"" << std::string(16u << 20, 'a') << "\";\nprint(\"{}\", s.len());\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.find(".kez-tmp-") != std::string::npos) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Starts kezc with the three signals at their default action, or with
  // `ignored` ignored as `nohup` would leave it.
  pid_t start(std::optional<int> ignored) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      if (sig != ignored) sigaddset(&defaults, sig);
    }
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string input = (dir_ / "main.kez").string();
    const std::string output = (dir_ / "main.lua").string();
    std::vector<std::string> args{KEZC_PATH, "build", input, "-o", output};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // An ignored disposition is inherited through exec; it is set here
    // for the child only and restored at once.
    struct sigaction old {};
    if (ignored) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigaction(*ignored, &ignore, &old);
    }
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, KEZC_PATH, &actions, &attr, argv.data(), environ);
    if (ignored) sigaction(*ignored, &old, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return spawned == 0 ? pid : -1;
  }

  // Runs kezc until it is stopped while one of its temporary files exists,
  // sends `sig`, lets it go and answers its wait status; nothing when every
  // build of a few ended before it could be caught.
  std::optional<int> interrupt_while_writing(int sig, std::optional<int> ignored) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      const int watch = inotify_init1(IN_CLOEXEC);
      if (watch < 0 || inotify_add_watch(watch, dir_.c_str(), IN_CREATE) < 0) return std::nullopt;
      const pid_t pid = start(ignored);
      if (pid < 0) return std::nullopt;
      bool caught = false;
      std::optional<int> ended;
      alignas(inotify_event) char events[4096];
      pollfd ready{watch, POLLIN, 0};
      while (!caught && !ended) {
        if (poll(&ready, 1, 50) <= 0) {
          // No new file: the build may have ended meanwhile.
          int status = 0;
          if (waitpid(pid, &status, WNOHANG) == pid) ended = status;
          continue;
        }
        const ssize_t n = read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n && !caught && !ended;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (event->len == 0 || std::string(event->name).find(".kez-tmp-") == std::string::npos) continue;
          kill(pid, SIGSTOP);
          int status = 0;
          waitpid(pid, &status, WUNTRACED);
          if (!WIFSTOPPED(status)) {
            ended = status;
            break;
          }
          caught = fs::exists(dir_ / event->name);
          if (!caught) kill(pid, SIGCONT);  // renamed already: wait for the next one
        }
      }
      close(watch);
      if (caught) {
        kill(pid, sig);
        kill(pid, SIGCONT);
        int status = 0;
        while (waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) kill(pid, SIGCONT);
        return status;
      }
      fs::remove(dir_ / "main.lua");
      fs::remove(dir_ / "main.lua.kez-map.json");
    }
    return std::nullopt;
  }

  fs::path dir_;
};

TEST_F(Interrupt, SignalMidWriteRemovesTheTemporaryAndEndsAsTheSignalSays) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    const std::optional<int> status = interrupt_while_writing(sig, std::nullopt);
    ASSERT_TRUE(status.has_value()) << "kezc was not caught while writing, signal " << sig;
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == sig) << "signal " << sig << ", status " << *status;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig;
  }
}

// Started with SIGHUP ignored (nohup), kezc keeps ignoring it and finishes
// the build.
TEST_F(Interrupt, AnIgnoredSignalStaysIgnored) {
  const std::optional<int> status = interrupt_while_writing(SIGHUP, SIGHUP);
  ASSERT_TRUE(status.has_value()) << "kezc was not caught while writing";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_GT(fs::file_size(dir_ / "main.lua"), 16u << 20);
  EXPECT_TRUE(fs::exists(dir_ / "main.lua.kez-map.json"));
}

}  // namespace
