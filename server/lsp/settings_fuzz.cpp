// Any JSON the client could send as settings: validation never crashes and
// never takes a value it then fails to give back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/lsp/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kez::lsp::Json settings = kez::lsp::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (settings.is_discarded()) return 0;
  // Without folders the merge only reshapes; what it gives validates the
  // same way as the settings themselves wrapped the same way.
  auto merged = kez::lsp::merge_project_configs(settings, {});
  if (!merged) return 0;
  auto request = kez::lsp::LibraryScanRequest::from_settings(*merged);
  if (!request) return 0;
  for (const auto& project : request->projects) {
    if (project.std_path && request->std_path == std::nullopt) std::abort();
  }
  return 0;
}
