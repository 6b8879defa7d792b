#include "compiler/driver/file_io.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/core/posix_io.hpp"

namespace kez::driver {

using core::errno_text;

namespace {

// Source offsets are 32 bits, so no text the compiler reads can be longer;
// a path named on the command line may be a device or a pipe that never
// ends, which is refused here rather than read until memory runs out.
constexpr std::size_t kLongestText = 0xFFFF'FFFFu;

}  // namespace

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string text;
  const int error = core::read_all(fd, text, kLongestText);
  ::close(fd);
  if (error != 0) return std::unexpected(errno_text(error));
  return text;
}

bool is_standard_output(const std::filesystem::path& path) {
  struct stat target {};
  struct stat standard {};
  return ::stat(path.c_str(), &target) == 0 && ::fstat(STDOUT_FILENO, &standard) == 0 &&
         target.st_dev == standard.st_dev && target.st_ino == standard.st_ino;
}

bool names_a_stream(const std::filesystem::path& path) {
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0 || S_ISDIR(target.st_mode)) return false;
  return !S_ISREG(target.st_mode) || is_standard_output(path);
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic_from(path, [bytes](const ByteSink& sink) { return sink(bytes); });
}

namespace {

// Writes every piece in order with writev, as many at a time as the system
// takes, resuming after short writes.
bool write_all_pieces(int fd, std::span<const std::string_view> pieces) {
  constexpr std::size_t kMostAtOnce = 64;
  iovec vectors[kMostAtOnce];
  std::size_t next = 0;        // the first piece not yet wholly written
  std::size_t done_of_it = 0;  // its bytes already written
  while (next < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = next; i < pieces.size() && count < kMostAtOnce; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(done_of_it) : pieces[i];
      if (piece.empty()) continue;
      vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) return true;
    const ssize_t n = ::writev(fd, vectors, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto written = static_cast<std::size_t>(n);
    while (next < pieces.size() && written >= pieces[next].size() - done_of_it) {
      written -= pieces[next].size() - done_of_it;
      done_of_it = 0;
      ++next;
    }
    done_of_it += written;
  }
  return true;
}

// Puts the finished temporary file at `path`; 0 or the errno of the
// failure. Renaming over an existing file makes ext4 start writing the new
// file out before the rename returns (its guard for programs that replace
// files without syncing them), which for a large source map costs more
// than writing it did. Exchanging the two names and then removing the old
// file keeps what readers see the same, the old file or the whole new one,
// and leaves the write-back to the kernel's own time.
int put_in_place(const std::string& temp, const std::filesystem::path& path, bool replacing_a_file) {
  if (replacing_a_file &&
      ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
    if (::unlink(temp.c_str()) == 0) return 0;
    // What took the temporary's name cannot be removed (the path was made a
    // directory meanwhile, or a sticky directory protects it): swap back and
    // let the rename decide, as if there had been no exchange.
    const int error = errno;
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) return error;
  }
  // A file system without exchanges, or no file to replace.
  return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        const std::function<bool(const ByteSink&)>& produce) {
  return write_file_atomic_from_pieces(path, [&produce](const PiecesSink& pieces) {
    return produce([&pieces](std::string_view bytes) { return pieces(std::span<const std::string_view>(&bytes, 1)); });
  });
}

namespace {

// Writes into what `path` already is: a device such as /dev/null, a pipe
// whose reader is waiting, or whatever standard output is. Renaming a file over it would put a plain file in
// its place, which for a device under /dev breaks every other program.
std::expected<void, std::string> write_through(const std::filesystem::path& path,
                                               const std::function<bool(const PiecesSink&)>& produce) {
  // Standard output is written through its own descriptor, so that its
  // offset and append mode hold (`-o /dev/stdout >> log`); opened again
  // by name, a file would be written from its start.
  const bool standard = is_standard_output(path);
  // A pipe without a reader refuses at once instead of waiting for one.
  const int fd = standard ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0)
                          : ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  int write_error = 0;
  if (!standard) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) write_error = errno;
  }
  const bool produced = write_error == 0 && produce([&](std::span<const std::string_view> pieces) {
    if (write_error == 0 && !write_all_pieces(fd, pieces)) write_error = errno != 0 ? errno : EIO;
    return write_error == 0;
  });
  if (::close(fd) != 0 && write_error == 0) write_error = errno;
  if (write_error != 0) return std::unexpected(errno_text(write_error));
  if (!produced) return std::unexpected(std::string("the contents could not be produced"));
  return {};
}

}  // namespace

namespace {

// Temporary files in the making, for the handler of an interrupting signal
// to remove before the process ends as the signal says. The handler may
// run on any thread at any moment (the compile runs on a thread of its
// own), so it reads a slot's path only while the slot is armed, and every
// hand-over between a writer and the handler is one atomic exchange:
//   free -> creating        a writer takes the slot and fills in its path;
//   creating -> armed       the file exists and the handler may remove it;
//   creating -> interrupted the handler came while the file was being made
//                           and leaves the removal and the ending to the
//                           writer, who alone knows whether it exists;
//   armed -> claimed        the handler removes the file and ends the process;
//   armed -> free           the file was renamed into place or removed.
enum SlotState : int { kFree, kCreating, kArmed, kInterrupted, kClaimed };

struct TempSlot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free atomics");

// One write runs at a time in kezc; the spare slots serve callers that
// write from several threads. A write that finds none goes unprotected.
TempSlot g_temp_slots[8];
std::atomic<int> g_interrupting_signal{0};
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// From the handler: the default action back, and the signal raised again.
// It stays blocked until the handler returns, and then ends the process.
void end_from_handler(int sig) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(sig, &fallback, nullptr);
  ::raise(sig);
}

// Only async-signal-safe calls: unlink, sigaction, raise.
void remove_temporaries_and_end(int sig) {
  const int saved = errno;
  g_interrupting_signal.store(sig);
  bool deferred = false;
  for (TempSlot& slot : g_temp_slots) {
    // A failed exchange tells what the slot holds now; try again with that.
    for (int seen = slot.state.load();;) {
      if (seen == kArmed) {
        if (!slot.state.compare_exchange_strong(seen, kClaimed)) continue;
        ::unlink(slot.path);
      } else if (seen == kCreating) {
        if (!slot.state.compare_exchange_strong(seen, kInterrupted)) continue;
        deferred = true;
      } else if (seen == kInterrupted) {
        deferred = true;  // a second signal before the writer has seen the first
      }
      break;
    }
  }
  if (!deferred) end_from_handler(sig);
  errno = saved;
}

// From a writer that found its slot interrupted: ends the process as the
// handler would have.
[[noreturn]] void end_as(int sig) {
  end_from_handler(sig);
  sigset_t just {};
  ::sigemptyset(&just);
  ::sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  // Not reached: the signal's default action ends the process.
  std::_Exit(128 + sig);
}

// A temporary file beside the file it will replace, removed by the signal
// handler if the process is interrupted before `release`.
class TempFile {
 public:
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  explicit TempFile(std::string name) : fallback_(std::move(name)) {}
  ~TempFile() { release(); }

  // mkstemp on the name: the descriptor, or -1 with errno set.
  int create() {
    if (fallback_.size() < PATH_MAX) {
      for (TempSlot& candidate : g_temp_slots) {
        int seen = kFree;
        if (candidate.state.compare_exchange_strong(seen, kCreating)) {
          slot_ = &candidate;
          break;
        }
      }
    }
    // A handler on another thread that looked at the slots before this one
    // was taken would let the process end with a file made now beside the
    // output. So no file is begun once a signal has come: the handler
    // records the signal before it looks at the slots, and this thread
    // takes its slot before it reads the signal, each in one total order,
    // so one of the two sees the other's step.
    if (const int sig = g_interrupting_signal.load(); sig != 0) end_as(sig);
    if (slot_ == nullptr) return ::mkstemp(fallback_.data());
    std::memcpy(slot_->path, fallback_.c_str(), fallback_.size() + 1);
    const int fd = ::mkstemp(slot_->path);
    const int error = errno;
    int seen = kCreating;
    if (!slot_->state.compare_exchange_strong(seen, fd >= 0 ? kArmed : kFree)) {
      if (fd >= 0) ::unlink(slot_->path);
      end_as(g_interrupting_signal.load());
    }
    if (fd < 0) slot_ = nullptr;
    errno = error;
    return fd;
  }

  const char* path() const { return slot_ != nullptr ? slot_->path : fallback_.c_str(); }

  // The file is in place or removed; the handler must no longer touch the
  // name. A handler that has claimed it is ending the process meanwhile.
  void release() {
    if (slot_ == nullptr) return;
    int seen = kArmed;
    if (!slot_->state.compare_exchange_strong(seen, kFree)) {
      for (;;) ::pause();
    }
    slot_ = nullptr;
  }

 private:
  std::string fallback_;
  TempSlot* slot_ = nullptr;
};

}  // namespace

void remove_temporaries_on_interrupt() {
  struct sigaction action {};
  action.sa_handler = remove_temporaries_and_end;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (int sig : kInterruptSignals) ::sigaddset(&action.sa_mask, sig);
  for (int sig : kInterruptSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

std::expected<void, std::string> write_file_atomic_from_pieces(const std::filesystem::path& path,
                                                               const std::function<bool(const PiecesSink&)>& produce) {
  if (names_a_stream(path)) return write_through(path, produce);
  TempFile temp_file(path.native() + ".kez-tmp-XXXXXX");
  const int fd = temp_file.create();
  if (fd < 0) return std::unexpected(errno_text(errno));
  const std::string temp = temp_file.path();
  // mkstemp creates the file private to its owner; give it the permissions
  // of the file it replaces, or those an ordinary new file would get.
  struct stat existing {};
  const bool replacing_a_file = ::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
  if (replacing_a_file) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int write_error = 0;
  const bool produced = produce([&](std::span<const std::string_view> pieces) {
    if (write_error == 0 && !write_all_pieces(fd, pieces)) write_error = errno != 0 ? errno : EIO;
    return write_error == 0;
  });
  if (!produced || write_error != 0) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(write_error != 0 ? errno_text(write_error) : std::string("the contents could not be produced"));
  }
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  if (const int error = put_in_place(temp, path, replacing_a_file); error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  return {};
}

}  // namespace kez::driver
