// Any text through the whole formatter: it finishes without a crash; the
// output is the input itself or says the same (the safety net's test); and
// formatting the output again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/syntax/format/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string once = kez::format::format_str_width(text, 100);
  if (once != text && !kez::format::same_program(text, once)) std::abort();
  if (kez::format::format_str_width(once, 100) != once) std::abort();
  return 0;
}
