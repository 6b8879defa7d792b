#include "common/core/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kez::core {
namespace {
// Libraries built into tests have no program of their own; "kez: " marks
// those stops.
std::string& program_prefix() {
  static std::string prefix = "kez: ";
  return prefix;
}
}  // namespace

void set_program_prefix(std::string_view prefix) { program_prefix() = std::string(prefix); }

void internal_stop(std::string_view message) {
  const std::string& prefix = program_prefix();
  std::fwrite(prefix.data(), 1, prefix.size(), stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace kez::core
