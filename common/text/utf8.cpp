/*
 * Decodes, checks, counts and encodes UTF-8 by byte offset. decode_utf8 is the one place that
 * judges a sequence; the scanning functions advance by the length it returns, so they split
 * malformed input identically. That length is at least 1, which is what makes their loops end. The
 * validity check and both counters first jump over ASCII runs with skip_ascii and decode just the
 * character that stops the run.
 */
#include "common/text/utf8.hpp"

#include <cstring>

namespace kez::text {

Decoded decode_utf8(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // ASCII leaves early, so the code below deals with multi-byte leads and bytes that cannot start
  // a character.
  if (lead < 0x80) return {lead, 1, true};
  std::uint32_t length = 0;
  // The second byte's range also rules out overlong forms, surrogates and
  // code points above U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t point = 0;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which already
  // have a one-byte form.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    point = lead & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a smaller second byte would be
    // overlong.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes and impossible leads end here; the defaults of Decoded make each an
    // invalid one-byte sequence.
    return {};
  }
  for (std::uint32_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return {REPLACEMENT_CHARACTER, i, false};
    const unsigned char next = byte(at + i);
    const unsigned char min = i == 1 ? low : 0x80;
    const unsigned char max = i == 1 ? high : 0xBF;
    // The offending byte is not consumed, since it may start the next character: E2 41 gives an
    // invalid length of 1, and 41 then decodes as "A".
    if (next < min || next > max) return {REPLACEMENT_CHARACTER, i, false};
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    point = (point << 6) | (next & 0x3F);
  }
  return {point, length, true};
}

namespace {

// Offset of the first byte at or after `at` that is not ASCII; source text
// is mostly ASCII, so eight bytes are tested at once.
std::size_t skip_ascii(std::string_view bytes, std::size_t at) {
  // The subtraction is unsigned, so `at` must not exceed the size.
  while (bytes.size() - at >= 8) {
    std::uint64_t word;
    // Copying avoids an unaligned read, and the mask tests the top bit of each byte, so byte order
    // does not matter.
    std::memcpy(&word, bytes.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    at += 8;
  }
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = skip_ascii(bytes, 0); at < bytes.size(); at = skip_ascii(bytes, at)) {
    const Decoded d = decode_utf8(bytes, at);
    if (!d.valid) return false;
    at += d.length;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Decoded d = decode_utf8(bytes, at);
    if (d.valid) {
      out.append(bytes.substr(at, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    at += d.length;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t ascii_end = skip_ascii(text, at);
    count += ascii_end - at;
    at = ascii_end;
    // decode_utf8 needs a byte to read, so text ending in ASCII must stop here.
    if (at == text.size()) break;
    at += decode_utf8(text, at).length;
    ++count;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t ascii_end = skip_ascii(text, at);
    units += ascii_end - at;
    at = ascii_end;
    if (at == text.size()) break;
    const Decoded d = decode_utf8(text, at);
    units += utf16_units(d.code_point);
    at += d.length;
  }
  return units;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  // A character is at most four bytes long, so its start is at most three
  // bytes back; a continuation byte that no lead byte covers stands alone.
  for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
    const std::size_t start = at - back;
    if (is_continuation_byte(text[start])) continue;
    if (start + decode_utf8(text, start).length > at) return start;
    // A sequence cannot run across a non-continuation byte, so no earlier lead can cover `at`.
    break;
  }
  return at;
}

bool is_char_boundary(std::string_view text, std::size_t at) {
  return at <= text.size() && floor_char_boundary(text, at) == at;
}

std::size_t ceil_char_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size()) return text.size();
  const std::size_t start = floor_char_boundary(text, at);
  if (start == at) return at;
  // floor_char_boundary moved back only because this character reaches past `at`, so the result is
  // greater than `at`.
  return start + decode_utf8(text, start).length;
}

std::size_t write_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  // The argument call fills `bytes` before append starts reading it.
  out.append(bytes, write_utf8(c, bytes));
}

}  // namespace kez::text
