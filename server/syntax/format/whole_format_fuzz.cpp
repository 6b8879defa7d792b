// Any text through the whole formatter: it finishes without a crash; a text
// that parses is formatted, not handed back because the safety net refused
// the result (only a text nested past the lowering's limit may be kept); the
// output is the input itself or says the same; and formatting the output
// again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/syntax/format/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kez::format::Formatted once = kez::format::format_document(text, 100);
  if (once.fallback == kez::format::Fallback::Unsafe) std::abort();
  if (once.text != text && !kez::format::same_program(text, once.text)) std::abort();
  if (kez::format::format_str_width(once.text, 100) != once.text) std::abort();
  return 0;
}
