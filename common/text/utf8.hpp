#pragma once
// UTF-8 decoding and the counts built on it: characters (Unicode scalar
// values), UTF-16 code units, and character boundaries. Every function takes
// any bytes: a malformed sequence decodes as U+FFFD covering the longest
// prefix of a sequence that could still have been valid (at least one byte),
// so all of them stay in bounds and agree on where characters start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kez::text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
  char32_t code_point = REPLACEMENT_CHARACTER;
  std::uint32_t length = 1;  // bytes taken, 1 to 4
  bool valid = false;
};

// The character that starts at byte `at` (at < text.size()).
Decoded decode_utf8(std::string_view text, std::size_t at);

bool is_valid_utf8(std::string_view bytes);
// Appends the UTF-8 encoding of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);
// Writes the UTF-8 encoding of `c` at `out` (room for four bytes) and gives
// its length: for a decoder writing into a buffer it is still reading.
std::size_t write_utf8(char32_t c, char* out);
// The bytes with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

inline bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters in `text`; a malformed sequence counts as one.
std::size_t char_count(std::string_view text);

// UTF-16 code units of one code point: 2 above U+FFFF, else 1.
inline std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }
// UTF-16 code units of `text` (a malformed sequence counts as one U+FFFD).
std::size_t utf16_length(std::string_view text);

// Whether a character starts at `at`; 0 and text.size() are boundaries,
// anything past the end is not.
bool is_char_boundary(std::string_view text, std::size_t at);
// `at` clamped to the text, moved back to the start of the character it
// falls in.
std::size_t floor_char_boundary(std::string_view text, std::size_t at);
// `at` clamped to the text, moved forward to the end of the character it
// falls in.
std::size_t ceil_char_boundary(std::string_view text, std::size_t at);

}  // namespace kez::text
