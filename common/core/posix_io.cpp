#include "common/core/posix_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kez::core {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int read_all(int fd, std::string& text, std::size_t most) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Refused before it is added: the text's memory then never grows
    // past what a text of `most` bytes needs.
    if (static_cast<std::size_t>(n) > most - std::min(most, text.size())) return EFBIG;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace kez::core
