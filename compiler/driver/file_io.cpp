#include "compiler/driver/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool names_a_stream(const std::filesystem::path& path) {
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode);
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

// Writes into what `path` already is: a device such as /dev/null or a pipe
// whose reader is waiting. Renaming a file over it would put a plain file in
// its place, which for a device under /dev breaks every other program.
std::expected<void, std::string> write_through(const std::filesystem::path& path,
                                               const std::function<bool(const PiecesSink&)>& produce) {
  // A pipe without a reader refuses at once instead of waiting for one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  int write_error = flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? errno : 0;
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

std::expected<void, std::string> write_file_atomic_from_pieces(const std::filesystem::path& path,
                                                               const std::function<bool(const PiecesSink&)>& produce) {
  if (names_a_stream(path)) return write_through(path, produce);
  std::string temp = path.native() + ".kez-tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text(errno));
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
