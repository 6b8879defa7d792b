// Any text through the whole formatter: it finishes without a crash; a text
// that parses without errors is formatted, not handed back because the
// safety net refused the result (only a text nested past the lowering's
// limit may be kept); the output is the input itself or says the same; and
// formatting the output again changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/lex/lex.hpp"
#include "server/syntax/format/format.hpp"
#include "server/syntax/parser.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const kez::format::Formatted once = kez::format::format_document(text, 100);
  // A text with a missing `;` is formatted where the lowering can write it,
  // and kept otherwise: only a text without errors must come out formatted.
  if (once.fallback == kez::format::Fallback::Unsafe && text.size() <= kez::lex::MAX_TEXT_BYTES &&
      kez::syntax::parse_source_file(text).errors.empty()) {
    std::abort();
  }
  if (once.text != text && !kez::format::same_program(text, once.text)) std::abort();
  if (kez::format::format_str_width(once.text, 100) != once.text) std::abort();
  return 0;
}
