/*
 * Lowercases UTF-8 text with sorted lookup tables, independent of any locale. to_lowercase decodes
 * one code point at a time and picks the first rule that fits: ASCII arithmetic, the sigma rule, a
 * mapping to several code points, then the one-to-one table. Bytes that do not decode are copied
 * unchanged.
 */
#include "common/text/casefold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "common/text/utf8.hpp"

namespace kez::text {
namespace {

struct LowerMapping {
  char32_t from;
  char32_t to;
};

struct SpecialLower {
  char32_t from;
  // Number of entries of `to` in use.
  std::uint8_t length;
  char32_t to[3];
};

struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "common/text/casefold_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

template <std::size_t N>
bool in_ranges(const CodeRange (&table)[N], char32_t c) {
  // Needs ranges sorted by `first` that do not overlap: the search finds the first range starting
  // after c, so only the one before it can contain c.
  auto it = std::upper_bound(std::begin(table), std::end(table), c,
                             [](char32_t value, const CodeRange& range) { return value < range.first; });
  return it != std::begin(table) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCased, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorable, c); }

const SpecialLower* special_lowercase(char32_t c) {
  // Binary search, so the table must ascend by `from`.
  auto it = std::lower_bound(std::begin(kSpecialLower), std::end(kSpecialLower), c,
                             [](const SpecialLower& entry, char32_t value) { return entry.from < value; });
  return it != std::end(kSpecialLower) && it->from == c ? &*it : nullptr;
}

// The sigma at [at, at + length) ends a word: a cased letter comes before
// it and none after it, case-ignorable characters skipped on both sides.
bool is_final_sigma(std::string_view text, std::size_t at, std::size_t length) {
  bool cased_before = false;
  for (std::size_t end = at; end > 0;) {
    std::size_t start = floor_char_boundary(text, end - 1);
    Decoded d = decode_utf8(text, start);
    end = start;
    // Skips marks inside a word. An undecodable byte is neither ignorable nor cased, so it ends
    // the scan like a space does.
    if (d.valid && is_case_ignorable(d.code_point)) continue;
    cased_before = d.valid && is_cased(d.code_point);
    break;
  }
  if (!cased_before) return false;
  for (std::size_t next = at + length; next < text.size();) {
    Decoded d = decode_utf8(text, next);
    next += d.length;
    if (d.valid && is_case_ignorable(d.code_point)) continue;
    return !(d.valid && is_cased(d.code_point));
  }
  // Only ignorable characters, or nothing, followed the sigma.
  return true;
}

}  // namespace

char32_t simple_lowercase(char32_t c) {
  auto it = std::lower_bound(std::begin(kSimpleLower), std::end(kSimpleLower), c,
                             [](const LowerMapping& entry, char32_t value) { return entry.from < value; });
  // A code point without an entry maps to itself.
  return it != std::end(kSimpleLower) && it->from == c ? it->to : c;
}

std::string to_lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : static_cast<char>(byte));
      ++at;
      continue;
    }
    Decoded d = decode_utf8(text, at);
    if (!d.valid) {
      out.append(text.substr(at, d.length));
    } else if (d.code_point == kCapitalSigma) {
      // Looks at the input, not at `out`, because the letters after the sigma have not been
      // converted yet.
      append_utf8(out, is_final_sigma(text, at, d.length) ? kFinalSigma : kSmallSigma);
    } else if (const SpecialLower* special = special_lowercase(d.code_point)) {
      for (std::uint8_t i = 0; i < special->length; ++i) append_utf8(out, special->to[i]);
    } else {
      append_utf8(out, simple_lowercase(d.code_point));
    }
    // Progress depends on a length of at least 1, also for invalid input.
    at += d.length;
  }
  return out;
}

}  // namespace kez::text
