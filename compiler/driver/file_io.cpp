#include "compiler/driver/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/core/posix_io.hpp"

namespace kez::driver {

using core::errno_text;
using core::write_all;

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  std::string text;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return std::unexpected(errno_text(error));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  return write_file_atomic_from(path, [bytes](const ByteSink& sink) { return sink(bytes); });
}

std::expected<void, std::string> write_file_atomic_from(const std::filesystem::path& path,
                                                        const std::function<bool(const ByteSink&)>& produce) {
  std::string temp = path.native() + ".kez-tmp-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text(errno));
  // mkstemp creates the file private to its owner; give it the permissions
  // of the file it replaces, or those an ordinary new file would get.
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    ::fchmod(fd, existing.st_mode & 07777);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  int write_error = 0;
  const bool produced = produce([&](std::string_view bytes) {
    if (write_error == 0 && !write_all(fd, bytes)) write_error = errno != 0 ? errno : EIO;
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
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(error));
  }
  return {};
}

}  // namespace kez::driver
