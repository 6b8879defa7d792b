// Any text must read into a record or a report, never crash; a record that
// reads must resolve or fail cleanly, and a report is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/project/project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto config = kez::project::parse_project_config(text);
  if (config) {
    (void)config->resolve("/home/p");
  } else if (!kez::project::is_valid_utf8(config.error().message)) {
    std::abort();
  }
  (void)kez::project::module_path_from_relative_file(std::filesystem::path(std::string(text)));
  return 0;
}
