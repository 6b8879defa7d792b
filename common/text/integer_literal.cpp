#include "common/text/integer_literal.hpp"

#include <algorithm>

namespace kez::text {

IntegerDigits integer_digits(std::string_view text) {
  IntegerDigits out;
  out.digits.reserve(text.size());
  for (char c : text) {
    if (c != '_') out.digits += c;
  }
  if (out.digits.size() >= 2 && out.digits[0] == '0') {
    const char p = static_cast<char>(out.digits[1] | 0x20);
    out.base = p == 'b' ? 2 : p == 'o' ? 8 : p == 'x' ? 16 : 10;
    if (out.base != 10) out.digits.erase(0, 2);
  }
  return out;
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = c | 0x20;
  return lower >= 'a' && lower <= 'z' ? lower - 'a' + 10 : 36;
}

std::optional<std::uint64_t> integer_magnitude(std::string_view text) {
  const IntegerDigits read = integer_digits(text);
  if (read.digits.empty()) return std::nullopt;
  const auto base = static_cast<std::uint64_t>(read.base);
  std::uint64_t value = 0;
  for (char c : read.digits) {
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    if (d >= base || value > (UINT64_MAX - d) / base) return std::nullopt;
    value = value * base + d;
  }
  return value;
}

std::string integer_literal_problem(std::string_view text) {
  // The lexer takes any letters and digits after `0x` or `0b`, so a
  // literal can fail for its digits as well as for its size; saying it
  // does not fit would send the writer looking at the wrong thing.
  const IntegerDigits read = integer_digits(text);
  const std::string quoted = "integer literal `" + std::string(text) + "`";
  if (read.digits.empty()) return quoted + " has no digits";
  if (!std::all_of(read.digits.begin(), read.digits.end(), [&](char c) { return digit_value(c) < read.base; })) {
    return quoted + " is not a number in base " + std::to_string(read.base);
  }
  return quoted + " does not fit in a 64-bit integer";
}

}  // namespace kez::text
