#pragma once
// How an integer literal's text is read, by the compiler's code generator
// and checks and by the map-key rules both programs share: underscores
// anywhere, then an optional `0b`, `0o` or `0x` prefix (either case).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kez::text {

struct IntegerDigits {
  std::string digits;  // without underscores and prefix; may be empty
  int base = 10;
};

IntegerDigits integer_digits(std::string_view text);

// The value of a digit in bases up to 36, or 36 for any other byte.
int digit_value(char c);

// The literal's magnitude; nothing when it has no digits, a digit its base
// lacks, or a value past 64 bits.
std::optional<std::uint64_t> integer_magnitude(std::string_view text);

// What is wrong with a literal that gives no value: no digits, a digit its
// base lacks, or a value too large for a 64-bit integer.
std::string integer_literal_problem(std::string_view text);

}  // namespace kez::text
