/*
 * Checking and repairing UTF-8 share one step that measures the sequence at an offset; a length of
 * 0 ends the check, but makes the repair substitute and go on.
 */
#include "compiler/hir/text.hpp"

#include <cstdint>

namespace kez::hir {
namespace {

// Length of the well-formed UTF-8 sequence starting at `at`, or 0 when the
// bytes there do not form one (overlong forms, surrogates and code points
// above U+10FFFF included).
std::size_t sequence_length(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Bounds for the second byte only, narrowed for four leads: ED A0 would start surrogate U+D800,
  // and F4 90 would start U+110000.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, as indexing a view is unchecked; a sequence cut short by the
  // end is malformed.
  if (at + length > bytes.size()) return 0;
  std::uint8_t second = byte(at + 1);
  if (second < low || second > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    std::uint8_t next = byte(at + i);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = sequence_length(bytes, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t length = sequence_length(bytes, at);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping a single byte keeps valid text after a bad lead: E2 41 gives U+FFFD, then "A".
      ++at;
      continue;
    }
    out.append(bytes.substr(at, length));
    at += length;
  }
  return out;
}

std::string display_path(const std::filesystem::path& path) {
  // Compiles only where native paths are char strings, as on POSIX.
  return lossy_utf8(path.native());
}

}  // namespace kez::hir
