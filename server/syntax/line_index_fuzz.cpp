// Any text, any position and offset, and a second text standing in for a
// stale one: every answer stays inside the text given, on a character start.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text/utf8.hpp"
#include "server/syntax/line_index.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 13) return 0;
  std::uint32_t numbers[3];
  std::memcpy(numbers, data, sizeof numbers);
  const std::size_t split = data[12];
  const std::string_view rest(reinterpret_cast<const char*>(data + 13), size - 13);
  const std::string_view text = rest.substr(0, std::min(split * 4, rest.size()));
  const std::string_view other = rest.substr(text.size());
  const kez::syntax::LineIndex index(text);
  for (std::string_view given : {text, other}) {
    const std::uint32_t at = index.offset(numbers[0], numbers[1], given);
    if (at > given.size() || !kez::text::is_char_boundary(given, at)) std::abort();
    const kez::syntax::LineCol position = index.line_col(numbers[2], given);
    if (position.line >= index.line_count() || position.col > given.size()) std::abort();
    if (given.data() == text.data()) {
      const std::uint32_t back = index.offset(position.line, position.col, text);
      if (back > text.size() || !kez::text::is_char_boundary(text, back)) std::abort();
    }
  }
  return 0;
}
