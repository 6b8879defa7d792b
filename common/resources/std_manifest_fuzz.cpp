// Any manifest text must load into a library or one error, never crash, and
// no path a loaded library holds may leave its root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/resources/library.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = kez::resources::parse_std_manifest(text);
  if (!manifest) return 0;
  (void)kez::resources::validate_lang_items(manifest->lang_items);
  auto library = kez::resources::build_library(*manifest, [](const std::string& path) {
    if (path.starts_with("/") || path.find('\\') != std::string::npos || path == ".." || path.starts_with("../") ||
        path.find("/../") != std::string::npos || path.ends_with("/..")) {
      std::abort();
    }
    return std::expected<std::shared_ptr<const std::string>, kez::resources::StdError>(
        std::make_shared<const std::string>(path));
  });
  (void)library;
  return 0;
}
