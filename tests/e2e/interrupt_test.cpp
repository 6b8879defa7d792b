// A build interrupted by a signal leaves no temporary file beside its
// outputs. The real kezc runs under a seccomp filter that hands some of its
// system calls to this test before the kernel carries them out; the test
// holds them while it sends the signal, so the signal arrives at the moment
// each case is about every time, whatever the scheduler does. Linux only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "the filter knows the system call numbers of x86-64 and AArch64 only"
#endif

// The calls handed to the test: every way of writing into a file, a look
// at a path (kezc asks what an output is before it writes it), and the
// change of a signal's action (the signal handler's last step before it
// ends the process). Anything else, and any call of another architecture,
// runs as usual.
constexpr std::uint32_t kWrites[] = {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_pwritev2};
constexpr std::uint32_t kLooks[] = {SYS_newfstatat, SYS_statx};
constexpr std::uint32_t kHeldCalls[] = {SYS_write,   SYS_writev,     SYS_pwrite64, SYS_pwritev,
                                        SYS_pwritev2, SYS_newfstatat, SYS_statx,    SYS_rt_sigaction};

std::vector<sock_filter> held_calls_filter() {
  auto ld = [](std::uint32_t offset) { return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); };
  auto ret = [](std::uint32_t action) { return sock_filter BPF_STMT(BPF_RET | BPF_K, action); };
  std::vector<sock_filter> program{
      ld(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      ret(SECCOMP_RET_ALLOW),
      ld(offsetof(seccomp_data, nr)),
  };
  const std::size_t count = std::size(kHeldCalls);
  for (std::size_t i = 0; i < count; ++i) {
    // To the notification at the end on a match, else on to the next test.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kHeldCalls[i], static_cast<std::uint8_t>(count - i), 0));
  }
  program.push_back(ret(SECCOMP_RET_ALLOW));
  program.push_back(ret(SECCOMP_RET_USER_NOTIF));
  return program;
}

bool one_of(std::uint32_t nr, const auto& calls) {
  return std::find(std::begin(calls), std::end(calls), nr) != std::end(calls);
}

// In the child between fork and exec: async-signal-safe calls only.
// One byte carrying one descriptor: the frame both ends of the channel
// fill. It points into itself, so it is never copied.
struct DescriptorFrame {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};

  DescriptorFrame() {
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  DescriptorFrame(const DescriptorFrame&) = delete;
  DescriptorFrame& operator=(const DescriptorFrame&) = delete;
};

[[noreturn]] void exec_under_filter(int channel, const std::optional<int>& ignored, const sock_fprog& filter,
                                    char* const argv[]) {
  // The three signals at their default action, or `ignored` ignored as
  // `nohup` would leave it, and none blocked.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, sig == ignored ? SIG_IGN : SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  ::dup2(null, 2);
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(120);
  const int listener =
      static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
  if (listener < 0) ::_exit(121);
  DescriptorFrame frame;
  msghdr& message = frame.message;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
  if (::sendmsg(channel, &message, 0) != 1) ::_exit(122);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

int receive_descriptor(int channel) {
  DescriptorFrame frame;
  msghdr& message = frame.message;
  if (::recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

// One call kezc is held in.
struct HeldCall {
  std::uint64_t id = 0;
  pid_t thread = 0;
  std::uint32_t nr = 0;
  // The file a write writes into, by its descriptor, or the path a look
  // names; empty for other calls.
  std::string file;
  bool is_write() const { return one_of(nr, kWrites); }
  bool is_look() const { return one_of(nr, kLooks); }
  bool is_signal_action() const { return nr == SYS_rt_sigaction; }
  bool into_temporary() const { return is_write() && file.find(".kez-tmp-") != std::string::npos; }
};

HeldCall describe(const seccomp_notif& held) {
  HeldCall call{held.id, static_cast<pid_t>(held.pid), static_cast<std::uint32_t>(held.data.nr), {}};
  if (call.is_write()) {
    const std::string link = "/proc/" + std::to_string(held.pid) + "/fd/" + std::to_string(held.data.args[0]);
    char target[4096];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    if (n > 0) call.file.assign(target, static_cast<std::size_t>(n));
  } else if (call.is_look()) {
    char path[4096] = {};
    iovec local{path, sizeof path - 1};
    iovec remote{reinterpret_cast<void*>(held.data.args[1]), sizeof path - 1};
    if (::process_vm_readv(held.pid, &local, 1, &remote, 1, 0) > 0) call.file = path;
  }
  return call;
}

// kezc's side of a run: whether each call goes on at once (true) or stays
// held until `go_on` is called with it.
using Steer = std::function<bool(const HeldCall& call, const std::function<void(const HeldCall&)>& go_on)>;

class Interrupt : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kez-interrupt-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::ofstream(dir_ / "main.kez") << "let s = \"" << std::string(4096, 'a') << "\";\nprint(\"{}\", s.len());\n";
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

  // Builds main.kez with kezc, `steer` deciding on each held call, and
  // answers kezc's wait status. kezc starts with the three signals at
  // their default action, or with `ignored` ignored. Calls still held when
  // kezc ends need no answer.
  int build(std::optional<int> ignored, const Steer& steer) {
    std::vector<std::string> args{kez::test_support::kezc_binary().string(), "build", (dir_ / "main.kez").string(),
                                  "-o", (dir_ / "main.lua").string()};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::vector<sock_filter> filter = held_calls_filter();
    const sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(channel[0]);
      exec_under_filter(channel[1], ignored, program, argv.data());
    }
    ::close(channel[1]);
    const int listener = pid > 0 ? receive_descriptor(channel[0]) : -1;
    ::close(channel[0]);
    if (pid < 0) return -1;
    pid_ = pid;
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    const auto go_on = [&](const HeldCall& call) {
      seccomp_notif_resp answer{};
      answer.id = call.id;
      answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
      ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);  // fails for a call a signal cut off
    };
    while (listener >= 0 && ended >= 0) {
      pollfd ready[2] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (ready[0].revents & POLLIN) {
        seccomp_notif held{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0) continue;
        const HeldCall call = describe(held);
        if (steer(call, go_on)) go_on(call);
        continue;
      }
      if ((ready[0].revents & (POLLHUP | POLLERR)) || (ready[1].revents & POLLIN)) break;
    }
    if (ended >= 0) ::close(ended);
    if (listener >= 0) ::close(listener);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return status;
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

// The signal comes while kezc's first write into a temporary file is held,
// and that write stays held until the signal has ended kezc, whichever
// thread takes it.
TEST_F(Interrupt, SignalMidWriteRemovesTheTemporaryAndEndsAsTheSignalSays) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::string temporary;
    const int status = build(std::nullopt, [&](const HeldCall& call, const auto&) {
      if (!temporary.empty() || !call.into_temporary()) return true;
      temporary = fs::path(call.file).filename().string();
      ::kill(pid_, sig);
      return false;
    });
    ASSERT_FALSE(temporary.empty()) << "kezc wrote no temporary file, signal " << sig << ", status " << status;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig;
    // Nothing of the interrupted write is in place.
    const std::string written = temporary.substr(0, temporary.find(".kez-tmp-"));
    EXPECT_FALSE(fs::exists(dir_ / written)) << "signal " << sig << ", " << written;
  }
}

// Started with SIGHUP ignored (nohup), kezc keeps ignoring it and finishes
// the build.
TEST_F(Interrupt, AnIgnoredSignalStaysIgnored) {
  bool sent = false;
  const int status = build(SIGHUP, [&](const HeldCall& call, const auto&) {
    if (!sent && call.into_temporary()) {
      ::kill(pid_, SIGHUP);
      sent = true;
    }
    return true;
  });
  ASSERT_TRUE(sent) << "kezc wrote no temporary file, status " << status;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_GT(fs::file_size(dir_ / "main.lua"), 4096u);
  EXPECT_TRUE(fs::exists(dir_ / "main.lua.kez-map.json"));
}

// The signal comes when no temporary file is in use: kezc's writing thread
// is held at a look at the source map's path. Another thread takes the
// signal, finds nothing to remove and is held at its last step before the
// process ends, while the writer goes on: the writer must not begin a
// temporary file that the ending process would leave behind.
TEST_F(Interrupt, ASignalTakenWhileNoFileIsWrittenLeavesNoneBehind) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    std::optional<HeldCall> writer;   // held at its look at the map's path
    std::optional<HeldCall> handler;  // the signal's thread, held at its first call
    bool handler_held = false;
    const int status = build(std::nullopt, [&](const HeldCall& call, const auto& go_on) {
      if (!writer) {
        if (!call.is_look() || !call.file.ends_with(".kez-map.json")) return true;
        writer = call;
        // To the main thread, which waits while the compile's thread writes.
        ::syscall(SYS_tgkill, pid_, pid_, sig);
        return false;
      }
      if (!handler) {
        handler = call;
        if (call.thread == writer->thread) return true;  // nothing to hold apart
        handler_held = true;
        go_on(*writer);
        return false;
      }
      // Once the writer writes into a temporary file or ends the process
      // itself, the handler goes on.
      if (handler_held && call.thread != handler->thread && (call.into_temporary() || call.is_signal_action())) {
        go_on(*handler);
        handler_held = false;
      }
      return true;
    });
    ASSERT_TRUE(writer.has_value()) << "kezc never looked at the source map's path, signal " << sig << ", status "
                                    << status;
    ASSERT_TRUE(handler.has_value()) << "signal " << sig << ", status " << status;
    EXPECT_NE(handler->thread, writer->thread) << "the signal was taken on the writing thread, signal " << sig;
    EXPECT_TRUE(handler->is_signal_action()) << "signal " << sig << ", call " << handler->nr;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << ", status " << status;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig;
    EXPECT_FALSE(fs::exists(dir_ / "main.lua.kez-map.json")) << "signal " << sig;
    fs::remove(dir_ / "main.lua");
  }
}

}  // namespace
