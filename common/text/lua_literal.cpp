/*
 * Reads literals by Lua's rules in two ways: one pair of functions decides whether a string escape
 * or float numeral is acceptable, and the rest turn a literal map key into a canonical string, so
 * that equal keys compare equal as text. constant_map_key sends strings through lua_string_bytes,
 * integers through integer_magnitude and floats through strtod, then puts a letter for the kind in
 * front. The message functions only word the results. Nothing is kept between calls.
 */
#include "common/text/lua_literal.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text/integer_literal.hpp"
#include "common/text/utf8.hpp"

namespace kez::text {

// Walks the literal once and steps over each accepted escape; the first refused one is returned
// from its backslash up to the character where reading stopped. Text without a backslash is never
// examined further.
std::optional<std::string> invalid_string_escape(std::string_view quoted) {
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  const auto decimal = [](char c) { return c >= '0' && c <= '9'; };
  // The quotes are the lexer's; a missing closing quote was reported there.
  const std::size_t end = quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 1 : quoted.size();
  for (std::size_t i = quoted.empty() ? 0 : 1; i < end; ++i) {
    if (quoted[i] != '\\') continue;
    const std::size_t start = i++;
    // The cut is clamped to the end of the body, so a caller may pass a stop one past it and the
    // closing quote still stays out of the message.
    const auto shown = [&](std::size_t stop) { return std::string(quoted.substr(start, std::min(stop, end) - start)); };
    if (i >= end) return shown(end);
    const char c = quoted[i];
    if (std::string_view("abfnrtvz\\\"'\n\r").find(c) != std::string_view::npos) {
      // A line end escapes as a whole, CR LF or LF CR included.
      if ((c == '\n' || c == '\r') && i + 1 < end && (quoted[i + 1] == '\n' || quoted[i + 1] == '\r') &&
          quoted[i + 1] != c) {
        ++i;
      }
      continue;
    }
    if (c == 'x') {
      // Exactly two hex digits are required. For \x4g the scan below passes the 4, stops at g and
      // includes it, giving \x4g; when the body ends after the 4, the result is \x4.
      if (i + 2 >= end || !hex(quoted[i + 1]) || !hex(quoted[i + 2])) {
        std::size_t stop = i + 1;
        while (stop < end && stop < i + 3 && hex(quoted[stop])) ++stop;
        return shown(stop + (stop < end ? 1 : 0));
      }
      i += 2;
      continue;
    }
    if (decimal(c)) {
      // At most three digits belong to the escape, so \0659 is the byte 65 followed by a plain 9.
      std::size_t stop = i;
      int value = 0;
      while (stop < end && stop < i + 3 && decimal(quoted[stop])) value = value * 10 + (quoted[stop++] - '0');
      if (value > 255) return shown(stop);
      // Leaves i on the last digit, because the loop's own increment moves past it.
      i = stop - 1;
      continue;
    }
    if (c == 'u') {
      std::size_t stop = i + 1;
      if (stop >= end || quoted[stop] != '{') return shown(stop + (stop < end ? 1 : 0));
      ++stop;
      std::uint64_t value = 0;
      const std::size_t digits = stop;
      while (stop < end && hex(quoted[stop])) {
        value = value * 16 + static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(quoted[stop]))
                                                            ? quoted[stop] - '0'
                                                            : (std::tolower(static_cast<unsigned char>(quoted[stop])) - 'a' + 10));
        if (value > 0x7FFFFFFFu) return shown(stop + 1);
        ++stop;
      }
      if (stop == digits || stop >= end || quoted[stop] != '}') return shown(stop + (stop < end ? 1 : 0));
      i = stop;
      continue;
    }
    // Any other character, shown whole when it takes several bytes.
    std::size_t stop = i + 1;
    if (static_cast<unsigned char>(c) >= 0x80) {
      while (stop < end && (static_cast<unsigned char>(quoted[stop]) & 0xC0) == 0x80) ++stop;
    }
    return shown(stop);
  }
  return std::nullopt;
}

bool lua_float_literal(std::string_view text) {
  // Lua's own reading of a decimal numeral: digits with at most one dot
  // and at least one digit, then an optional exponent that has digits. The
  // lexer also hands over 1e, 1e+ and .5.3, which Lua calls malformed.
  std::string numeral;
  for (char c : text) {
    if (c != '_') numeral += c;
  }
  // The position is shared by the steps below: digit_run moves it past a run of digits and returns
  // how many there were.
  std::size_t i = 0;
  const auto digit_run = [&] {
    const std::size_t start = i;
    while (i < numeral.size() && numeral[i] >= '0' && numeral[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digit_run();
  if (i < numeral.size() && numeral[i] == '.') {
    ++i;
    mantissa += digit_run();
  }
  // Digits on either side of the dot will do, so 5. and .5 pass, while a lone dot fails.
  if (mantissa == 0) return false;
  if (i < numeral.size() && (numeral[i] == 'e' || numeral[i] == 'E')) {
    ++i;
    if (i < numeral.size() && (numeral[i] == '+' || numeral[i] == '-')) ++i;
    if (digit_run() == 0) return false;
  }
  // Anything left over refuses the numeral: .5.3 stops at the second dot.
  return i == numeral.size();
}

std::string refused_escape_message(std::string_view escape) {
  return "string literal has the escape `" + std::string(escape) + "`, which Lua does not accept";
}

std::string refused_float_message(std::string_view text) {
  return "float literal `" + std::string(text) + "` is not a number Lua accepts";
}

std::optional<std::string> lua_string_bytes(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string_view body = quoted.substr(1, quoted.size() - 2);
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // Reached when the final quote is itself escaped, leaving a backslash as the last byte of the
    // body.
    if (++i >= body.size()) return std::nullopt;
    const char c = body[i];
    // Each continue goes on with the enclosing for loop; only the default case falls out of the
    // switch, to the decimal escape below.
    switch (c) {
      case 'a': out += '\a'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'v': out += '\v'; continue;
      case '\\':
      case '"':
      case '\'': out += c; continue;
      case '\n':
      case '\r':
        // A line end escapes as one newline, CR LF or LF CR included.
        if (i + 1 < body.size() && (body[i + 1] == '\n' || body[i + 1] == '\r') && body[i + 1] != c) ++i;
        out += '\n';
        continue;
      case 'z':
        while (i + 1 < body.size() && std::isspace(static_cast<unsigned char>(body[i + 1]))) ++i;
        continue;
      case 'x': {
        if (i + 2 >= body.size() || hex_value(body[i + 1]) < 0 || hex_value(body[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hex_value(body[i + 1]) * 16 + hex_value(body[i + 2]));
        i += 2;
        continue;
      }
      case 'u': {
        std::size_t at = i + 1;
        if (at >= body.size() || body[at] != '{') return std::nullopt;
        std::uint32_t code = 0;
        std::size_t digits = 0;
        // Seven hex digits are at most 0xFFFFFFF, so code cannot overflow its 32 bits before the
        // range check.
        for (++at; at < body.size() && hex_value(body[at]) >= 0 && digits < 7; ++at, ++digits) {
          code = code * 16 + static_cast<std::uint32_t>(hex_value(body[at]));
        }
        if (digits == 0 || at >= body.size() || body[at] != '}' || code > 0x10FFFF) return std::nullopt;
        text::append_utf8(out, code);
        i = at;
        continue;
      }
      default: break;
    }
    if (c < '0' || c > '9') return std::nullopt;
    int value = 0;
    std::size_t at = i;
    for (; at < body.size() && at < i + 3 && body[at] >= '0' && body[at] <= '9'; ++at) value = value * 10 + (body[at] - '0');
    if (value > 255) return std::nullopt;
    out += static_cast<char>(value);
    i = at - 1;
  }
  return out;
}

// The leading letter keeps kinds apart: the string "1" gives s1 and the integer 1 gives i1. A
// float with a whole value below 2^63 takes the integer's letter.
std::optional<std::string> constant_map_key(LiteralKey kind, std::string_view text, bool negated) {
  switch (kind) {
    case LiteralKey::String: {
      auto bytes = lua_string_bytes(text);
      if (!bytes) return std::nullopt;
      return "s" + *bytes;
    }
    case LiteralKey::Bool:
      if (text == "true") return "btrue";
      if (text == "false") return "bfalse";
      return std::nullopt;
    case LiteralKey::Int:
    case LiteralKey::Float:
      break;
  }
  // A sign inside the text and one before it cancel out, so -5 with negated set gives i5.
  bool negative = negated;
  if (text.starts_with('-')) {
    negative = !negative;
    text.remove_prefix(1);
  }
  if (kind == LiteralKey::Int) {
    auto magnitude = integer_magnitude(text);
    // Past the i64 range the generator refuses the literal anyway.
    if (!magnitude || *magnitude > (std::uint64_t{1} << 63) || (!negative && *magnitude == (std::uint64_t{1} << 63))) {
      return std::nullopt;
    }
    // Zero drops its sign, so that -0 and 0 give the one key i0.
    return "i" + std::string(negative && *magnitude != 0 ? "-" : "") + std::to_string(*magnitude);
  }
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  char* end = nullptr;
  const double value = std::strtod(digits.c_str(), &end);
  // Refuses text with no number at its start, trailing characters, and overflow: 1e400 reads as
  // infinity.
  if (end == digits.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  const double magnitude = std::fabs(value);
  // Below 2^63 a whole double converts to the unsigned type exactly, so the decimal text matches
  // what the integer branch writes: 16.0 gives i16.
  if (magnitude == std::floor(magnitude) && magnitude < 9223372036854775808.0) {
    const auto whole = static_cast<std::uint64_t>(magnitude);
    return "i" + std::string(negative && whole != 0 ? "-" : "") + std::to_string(whole);
  }
  char exact[64];
  // Hexadecimal notation writes the double without rounding, so different values cannot end up
  // with the same text; -1.5 gives f-0x1.8p+0.
  std::snprintf(exact, sizeof exact, "f%a", negative ? -value : value);
  return std::string(exact);
}

std::string written_map_key(LiteralKey kind, std::string_view text, bool negated) {
  if (kind == LiteralKey::String || kind == LiteralKey::Bool) return std::string(text);
  return (negated ? "-" : "") + std::string(text);
}

std::string repeated_map_key_message(std::string_view written, std::uint32_t first_line) {
  return "map literal repeats the key `" + std::string(written) + "` (first at line " + std::to_string(first_line) +
         "); a map keeps one value per key";
}

}  // namespace kez::text
