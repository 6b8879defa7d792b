#include "server/lsp/disk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "common/core/posix_io.hpp"
#include "common/project/project.hpp"
#include "common/text/utf8.hpp"

namespace kez::lsp {

using core::errno_text;

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  // The operating system would stop at a NUL and open some other file.
  if (path.native().find('\0') != std::string::npos) return std::unexpected("path contains a NUL byte");
  // Opening without blocking, then checking what was opened, keeps a pipe
  // planted under a scanned folder from stalling the worker.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int error = errno;
    ::close(fd);
    return std::unexpected(errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected("not a regular file");
  }
  std::string text;
  const int error = core::read_all(fd, text);
  ::close(fd);
  if (error != 0) return std::unexpected(errno_text(error));
  if (!text::is_valid_utf8(text)) return std::unexpected("stream did not contain valid UTF-8");
  return text;
}

bool path_less(const std::filesystem::path& a, const std::filesystem::path& b) {
  return project::path_components(a.native()) < project::path_components(b.native());
}

void sort_unique_paths(std::vector<std::filesystem::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), path_less);
  paths.erase(std::unique(paths.begin(), paths.end(), project::same_path), paths.end());
}

}  // namespace kez::lsp
