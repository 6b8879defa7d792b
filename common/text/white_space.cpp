/*
 * Classifies code points as white space and trims views by whole decoded characters. Trimming
 * returns subviews of the input and copies nothing, so a result lives no longer than the bytes it
 * came from.
 */
#include "common/text/white_space.hpp"

#include "common/text/utf8.hpp"

namespace kez::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// A decoded character is white space only when it decoded cleanly: the
// replacement for malformed bytes is not white space.
bool white_at(std::string_view s, std::size_t at, std::uint32_t& length) {
  const Decoded d = decode_utf8(s, at);
  length = d.length;
  return d.valid && is_white_space(d.code_point);
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t length = 0;
    if (!white_at(s, begin, length)) break;
    begin += length;
  }
  return s.substr(begin);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Stepping back from the last byte finds the start of the last character: for "a" followed by
    // C2 A0, end is 3 and start is 1.
    const std::size_t start = floor_char_boundary(s, end - 1);
    std::uint32_t length = 0;
    // The character must end exactly at `end`, otherwise the cut would fall inside a sequence.
    if (!white_at(s, start, length) || start + length != end) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

}  // namespace kez::text
