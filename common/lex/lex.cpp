#include "common/lex/lex.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/core/stop.hpp"
#include "common/lex/scan.hpp"
#include "common/lex/unlimited.hpp"

namespace kez::lex {

namespace scan {

// The scanners for long and rare tokens stay out of line so that the
// inlined dispatch in scan_token stays small.

std::size_t char_len(const Byte* p, const Byte* end) {
  const Byte lead = *p;
  std::size_t want = 0;
  if (lead >= 0xF0 && lead <= 0xF7) {
    want = 3;
  } else if (lead >= 0xE0) {
    want = lead <= 0xEF ? 2 : 0;
  } else if (lead >= 0xC0) {
    want = 1;
  }
  std::size_t len = 1;
  while (want > 0 && p + len < end && (p[len] & 0xC0) == 0x80) {
    ++len;
    --want;
  }
  return len;
}

[[gnu::noinline]] Scanned scan_block_comment(const Byte* p, const Byte* end) {
  std::size_t depth = 1;
  const Byte* j = p + 2;
  while (j < end) {
    const Byte c = *j;
    if (c == '*' && j + 1 < end && j[1] == '/') {
      j += 2;
      if (--depth == 0) return {j, TokenKind::BlockComment};
    } else if (c == '/' && j + 1 < end && j[1] == '*') {
      j += 2;
      ++depth;
    } else {
      ++j;
    }
  }
  return {end, TokenKind::BlockComment, LexErrorKind::UnterminatedBlockComment};
}

[[gnu::noinline]] Scanned scan_string(const Byte* p, const Byte* end) {
  const Byte* j = p + 1;
  while (j < end) {
    const Byte c = *j;
    if (c == '"') return {j + 1, TokenKind::Str};
    if (c == '\n' || c == '\r') return {j, TokenKind::Str, LexErrorKind::UnterminatedString};
    if (c == '\\') {
      ++j;
      if (j == end) break;
      // A backslash before CR LF escapes the whole line end, so a file with
      // CR LF line ends continues strings exactly like one with LF.
      if (*j == '\r' && j + 1 < end && j[1] == '\n') {
        j += 2;
      } else {
        j += char_len(j, end);
      }
      continue;
    }
    ++j;
  }
  return {end, TokenKind::Str, LexErrorKind::UnterminatedString};
}

const Byte* lua_block_brace(const Byte* begin, const Byte* p, const Byte* end) {
  if (end - p < 5 || std::memcmp(p, "lua!", 4) != 0) return nullptr;
  if (p > begin && has_class(p[-1], kContinue)) return nullptr;
  for (const Byte* j = p + 4; j < end; ++j) {
    const Byte c = *j;
    if (c == '{') return j;
    // Vertical tab is deliberately absent: it does not separate `lua!` from
    // its block.
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return nullptr;
  }
  return nullptr;
}

[[gnu::noinline]] Scanned scan_lua_block(const Byte* begin, const Byte* brace, const Byte* end) {
  const std::string_view text(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
  const std::size_t n = text.size();
  std::size_t depth = 0;
  std::size_t j = static_cast<std::size_t>(brace - begin);
  while (j < n) {
    const char c = text[j];
    switch (c) {
      case '{':
        ++depth;
        ++j;
        break;
      case '}':
        ++j;
        if (--depth == 0) return {begin + j, TokenKind::LuaBlock};
        break;
      case '"':
      case '\'': {
        ++j;
        while (j < n) {
          const char s = text[j];
          if (s == '\\') {
            j = j + 2 <= n ? j + 2 : n;
            continue;
          }
          ++j;
          if (s == c) break;
        }
        break;
      }
      case '-':
        if (j + 1 < n && text[j + 1] == '-') {
          if (auto after = skip_lua_long_bracket(text, j + 2)) {
            j = *after;
          } else {
            j += 2;
            while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
          }
        } else {
          ++j;
        }
        break;
      case '[':
        if (auto after = skip_lua_long_bracket(text, j)) {
          j = *after;
        } else {
          ++j;
        }
        break;
      default:
        ++j;
        break;
    }
  }
  return {end, TokenKind::LuaBlock, LexErrorKind::UnterminatedLuaBlock};
}

[[gnu::noinline]] Scanned scan_number(const Byte* p, const Byte* end) {
  if (*p == '0' && p + 1 < end) {
    const Byte prefix = p[1];
    if (prefix == 'b' || prefix == 'B' || prefix == 'x' || prefix == 'X') {
      return {skip_word(p + 2, end), TokenKind::Int};
    }
  }
  bool is_float = *p == '.';
  const Byte* j = skip_digits_and_underscores(is_float ? p + 1 : p, end);
  if (j < end && *j == '.') {
    bool take = j + 1 == end;
    if (!take) {
      const Byte next = j[1];
      take = next != '.' && next != '_' && !is_ascii_letter(next);
    }
    if (take) {
      is_float = true;
      j = skip_digits_and_underscores(j + 1, end);
    }
  }
  if (j < end && (*j == 'e' || *j == 'E')) {
    is_float = true;
    ++j;
    if (j < end && (*j == '+' || *j == '-')) ++j;
    j = skip_digits_and_underscores(j, end);
  }
  return {j, is_float ? TokenKind::Float : TokenKind::Int};
}

[[gnu::noinline]] Scanned scan_unknown(const Byte* p, const Byte* end) {
  return {p + char_len(p, end), TokenKind::Unknown, LexErrorKind::UnknownCharacter};
}

RunEnds run_ends([[maybe_unused]] const Byte* p) {
  std::uint64_t word = 0;
  std::uint64_t space = 0;
#if defined(__SSE2__)
#pragma GCC unroll 4
  for (int block = 0; block < 4; ++block) {
    const __m128i v = load16(p + 16 * block);
    word |= std::uint64_t{word_bits(v)} << (16 * block);
    space |= std::uint64_t{space_bits(v)} << (16 * block);
  }
#else
  for (int i = 0; i < 64; ++i) {
    word |= std::uint64_t{has_class(p[i], kContinue)} << i;
    space |= std::uint64_t{has_class(p[i], kSpace)} << i;
  }
#endif
  return {~word, ~space};
}

#if KEZ_LEX_WIDE_RUN_ENDS
namespace {

// The classes of run_ends, 32 lanes at a time: the same tests as
// space_bits and word_bits, spelled for the wider vectors. The constants sit
// in memory, where the vector steps read them directly; built in registers
// they took more steps than the classifying.
// 64 bytes, the same 32 twice: the 32-byte vectors read the first half,
// the 64-byte ones the whole.
struct alignas(64) Lanes {
  char bytes[64];
};

constexpr Lanes splat(int value) {
  Lanes lanes{};
  for (char& byte : lanes.bytes) byte = static_cast<char>(value);
  return lanes;
}

// Bias and bound of the range [lo, lo + count) as a signed comparison.
struct Range {
  Lanes bias;
  Lanes bound;
};

constexpr Range range(char lo, int count) { return {splat(-128 - lo), splat(-128 + count)}; }

constexpr Range kLetter = range('a', 26);
constexpr Range kDigitRange = range('0', 10);
constexpr Range kControlBlank = range('\t', 5);
constexpr Lanes kCaseBit = splat(0x20);
constexpr Lanes kUnderscore = splat('_');
constexpr Lanes kSpaceByte = splat(' ');

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline __m256i lanes(const Lanes& l) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(l.bytes));
}

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline __m256i in_range32(__m256i v, const Range& r) {
  return _mm256_cmpgt_epi8(lanes(r.bound), _mm256_add_epi8(v, lanes(r.bias)));
}

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline std::uint64_t lane_bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

}  // namespace

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] RunEnds run_ends_wide(const Byte* p) {
  std::uint64_t word = 0;
  std::uint64_t space = 0;
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * half));
    const __m256i letter = in_range32(_mm256_or_si256(v, lanes(kCaseBit)), kLetter);
    const __m256i digit = in_range32(v, kDigitRange);
    const __m256i under = _mm256_cmpeq_epi8(v, lanes(kUnderscore));
    const __m256i blank = _mm256_or_si256(_mm256_cmpeq_epi8(v, lanes(kSpaceByte)), in_range32(v, kControlBlank));
    word |= lane_bits(_mm256_or_si256(_mm256_or_si256(letter, digit), under)) << (32 * half);
    space |= lane_bits(blank) << (32 * half);
  }
  return {~word, ~space};
}

namespace {

// Membership of a set of ASCII bytes, 32 lanes at a time, in two table
// steps: the low half of a byte picks a row of eight bits, one per value of
// the high half (0 to 7), and the high half picks the bit. Bytes of 0x80 and
// above have no bit, so they are in no set.
constexpr Lanes byte_set(bool (*member)(int)) {
  Lanes lanes{};
  for (int low = 0; low < 16; ++low) {
    int row = 0;
    for (int high = 0; high < 8; ++high) row |= member(high << 4 | low) ? 1 << high : 0;
    for (int copy = 0; copy < 64; copy += 16) lanes.bytes[copy + low] = static_cast<char>(row);
  }
  return lanes;
}

constexpr Lanes make_high_half_bits() {
  Lanes lanes{};
  for (int high = 0; high < 8; ++high) {
    for (int copy = 0; copy < 64; copy += 16) lanes.bytes[copy + high] = static_cast<char>(1 << high);
  }
  return lanes;
}

constexpr bool in_class(int byte, std::uint8_t cls) { return (kClasses[static_cast<std::size_t>(byte)] & cls) != 0; }
constexpr bool one_of(int byte, std::string_view bytes) { return bytes.find(static_cast<char>(byte)) != bytes.npos; }

// The window's constants, read from memory by the vector steps. Seen as
// constants, GCC built each one in a register from an immediate and then,
// short of registers for them all, spilled and reloaded them; behind an
// opaque pointer they stay operands in memory.
struct WindowLanes {
  Lanes high_half_bits = make_high_half_bits();
  Lanes low_nibble = splat(0x0F);
  Lanes word = byte_set([](int c) { return in_class(c, kContinue); });
  Lanes letter = byte_set([](int c) { return in_class(c, kWordStart) && c != '_'; });
  // The first bytes of keywords.
  Lanes keyword_first = byte_set([](int c) { return kKeywordLengths[static_cast<std::size_t>(c)] != 0; });
  Lanes space = byte_set([](int c) { return in_class(c, kSpace); });
  Lanes digit = byte_set([](int c) { return in_class(c, kDigit); });
  // Bytes whose token a window settles: words, blanks and punctuation
  // other than the slash (a comment or division, left to the scanner with
  // the rest).
  Lanes settled = byte_set([](int c) {
    return in_class(c, kContinue | kSpace) || one_of(c, "!#%&()*+,-.:;<=>?[]{|}");
  });
  // The first bytes of the pairs that end with `=`, and of those that end
  // with `>`; the bytes that pair with themselves.
  Lanes before_equals = byte_set([](int c) { return one_of(c, "+-*/%<>!="); });
  Lanes before_greater = byte_set([](int c) { return one_of(c, "-="); });
  Lanes doubled = byte_set([](int c) { return one_of(c, "&|?:."); });
  Lanes equals = splat('=');
  Lanes greater = splat('>');
  Lanes dot = splat('.');
  Lanes question = splat('?');
  Lanes bang = splat('!');
};

constexpr WindowLanes kWindowLanes{};

// The nibbles of each byte, for the set tests.
struct Nibbles {
  __m256i low;
  __m256i high_bit;
};

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline Nibbles nibbles(__m256i v, const WindowLanes& k) {
  const __m256i low = _mm256_and_si256(v, lanes(k.low_nibble));
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), lanes(k.low_nibble));
  return {low, _mm256_shuffle_epi8(lanes(k.high_half_bits), high)};
}

// All lanes set for bytes outside `set`.
[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline __m256i outside(const Nibbles& n, const Lanes& set) {
  const __m256i row = _mm256_shuffle_epi8(lanes(set), n.low);
  return _mm256_cmpeq_epi8(_mm256_and_si256(row, n.high_bit), _mm256_setzero_si256());
}

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] inline std::uint32_t bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// The classes of one half of a window, one bit per byte.
struct HalfClasses {
  std::uint32_t not_word, not_space, not_digit, not_letter, not_keyword_first, unsettled, dot;
  // Bytes that end a two-byte operator with the byte before them.
  std::uint32_t pair_second;
  // Bytes whose token before them the scanner settles: `!` after what may
  // be the `lua` of a Lua block, `=` after `.`.
  std::uint32_t stop_before;
};

// `p - 1` is readable: the byte before is the other half of each pair.
[[gnu::target(KEZ_LEX_WIDE_TARGET), gnu::always_inline]] inline HalfClasses classify_half(const Byte* p, const WindowLanes& k) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const Nibbles n = nibbles(v, k);
  const Nibbles nb = nibbles(before, k);
  const __m256i equals = _mm256_cmpeq_epi8(v, lanes(k.equals));
  const __m256i dot = _mm256_cmpeq_epi8(v, lanes(k.dot));
  const __m256i dot_before = _mm256_cmpeq_epi8(before, lanes(k.dot));
  const __m256i pair_second = _mm256_or_si256(
      _mm256_or_si256(_mm256_andnot_si256(outside(nb, k.before_equals), equals),
                      _mm256_andnot_si256(outside(nb, k.before_greater), _mm256_cmpeq_epi8(v, lanes(k.greater)))),
      _mm256_or_si256(_mm256_andnot_si256(outside(n, k.doubled), _mm256_cmpeq_epi8(v, before)),
                      _mm256_and_si256(dot, _mm256_cmpeq_epi8(before, lanes(k.question)))));
  return {bits(outside(n, k.word)),
          bits(outside(n, k.space)),
          bits(outside(n, k.digit)),
          bits(outside(n, k.letter)),
          bits(outside(n, k.keyword_first)),
          bits(outside(n, k.settled)),
          bits(dot),
          bits(pair_second),
          bits(_mm256_or_si256(_mm256_cmpeq_epi8(v, lanes(k.bang)), _mm256_and_si256(equals, dot_before)))};
}

}  // namespace

// The classes of a window's 64 bytes, one bit per byte, however they were
// found.
struct WindowClasses {
  std::uint64_t word, space, digit, letter, keyword_first, settled, dot;
  std::uint64_t pair_second, stop_before;
};

// The window's tokens from its classes.
[[gnu::always_inline]] inline TokenWindow token_window(const WindowClasses& c) {
  const std::uint64_t word = c.word;
  const std::uint64_t space = c.space;
  const std::uint64_t digit = c.digit;
  const std::uint64_t dot = c.dot;
  // The byte before the window is the end of the token before it, never
  // the first byte of a pair with the window's first.
  const std::uint64_t pair_second = c.pair_second & ~std::uint64_t{1};
  const std::uint64_t other = ~word & ~space;
  const std::uint64_t starts =
      (word & ~(word << 1)) | (space & ~(space << 1)) | (other & ~pair_second) | std::uint64_t{1};
  // Overlapping pairs ("===", "=>=", "...") and "..=" are matched left to
  // right by the scanner from the first byte of the run: a stop on the byte
  // before the second pair's end, or before a `=` after a `.`, falls in
  // the run's first token.
  const std::uint64_t chained = pair_second & pair_second << 1;
  // A word run that starts with a digit is a whole number when it holds
  // digits and "_" alone and no `.` follows it; a letter in it (a prefix,
  // an exponent) or a `.` after it is the scanner's. The carry of adding
  // each such run's first bit runs through the run and out past its end.
  const std::uint64_t past_numbers = word + (digit & ~(word << 1));
  const std::uint64_t number_bytes = word & ~past_numbers;
  const std::uint64_t odd_numbers = (number_bytes & c.letter) | (past_numbers & ~word & dot) >> 1;
  // Words of two to eight bytes that start as a keyword does, and
  // two-byte operators: the tokens whose kind their first byte does not
  // settle. A run reaching the window's end may show here shorter than
  // it is, which only costs a look.
  const std::uint64_t pairs = word & word >> 1;
  const std::uint64_t quads = pairs & pairs >> 2;
  const std::uint64_t nines = quads & quads >> 4 & word >> 8;
  const std::uint64_t spelled = (c.keyword_first & ~(word << 1) & pairs & ~nines) | pair_second >> 1;
  // A `.` before a digit starts a number too.
  const std::uint64_t stops = ~c.settled | odd_numbers | (dot & digit >> 1) | (chained | c.stop_before) >> 1;
  return {starts, stops, spelled};
}

[[gnu::target(KEZ_LEX_WIDE_TARGET)]] TokenWindow token_window_wide(const Byte* p) {
  const WindowLanes* k = &kWindowLanes;
  asm("" : "+r"(k));
  const HalfClasses lo = classify_half(p, *k);
  // Laundered again, so the second half reads the constants afresh
  // instead of holding them all in registers from the first.
  asm("" : "+r"(k));
  const HalfClasses hi = classify_half(p + 32, *k);
  const auto join = [&](std::uint32_t HalfClasses::*field) { return std::uint64_t{hi.*field} << 32 | lo.*field; };
  return token_window({~join(&HalfClasses::not_word), ~join(&HalfClasses::not_space), ~join(&HalfClasses::not_digit),
                       ~join(&HalfClasses::not_letter), ~join(&HalfClasses::not_keyword_first),
                       ~join(&HalfClasses::unsettled), join(&HalfClasses::dot), join(&HalfClasses::pair_second),
                       join(&HalfClasses::stop_before)});
}

namespace {

[[gnu::target(KEZ_LEX_512_TARGET)]] inline __m512i lanes64(const Lanes& l) {
  return _mm512_load_si512(reinterpret_cast<const void*>(l.bytes));
}

// The bytes in `set`, from the nibbles as `outside` takes them.
[[gnu::target(KEZ_LEX_512_TARGET)]] inline std::uint64_t inside64(__m512i low, __m512i high_bit, const Lanes& set) {
  return _mm512_test_epi8_mask(_mm512_shuffle_epi8(lanes64(set), low), high_bit);
}

[[gnu::target(KEZ_LEX_512_TARGET)]] inline std::uint64_t equal64(__m512i v, const Lanes& byte) {
  return _mm512_cmpeq_epi8_mask(v, lanes64(byte));
}

}  // namespace

[[gnu::target(KEZ_LEX_512_TARGET)]] TokenWindow token_window_512(const Byte* p) {
  const WindowLanes* k = &kWindowLanes;
  asm("" : "+r"(k));
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i before = _mm512_loadu_si512(p - 1);
  const __m512i nibble = lanes64(k->low_nibble);
  const __m512i low = _mm512_and_si512(v, nibble);
  const __m512i high_bit =
      _mm512_shuffle_epi8(lanes64(k->high_half_bits), _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble));
  const __m512i low_before = _mm512_and_si512(before, nibble);
  const __m512i high_bit_before =
      _mm512_shuffle_epi8(lanes64(k->high_half_bits), _mm512_and_si512(_mm512_srli_epi16(before, 4), nibble));
  const std::uint64_t equals = equal64(v, k->equals);
  const std::uint64_t dot = equal64(v, k->dot);
  const std::uint64_t pair_second = (equals & inside64(low_before, high_bit_before, k->before_equals)) |
                                    (equal64(v, k->greater) & inside64(low_before, high_bit_before, k->before_greater)) |
                                    (_mm512_cmpeq_epi8_mask(v, before) & inside64(low, high_bit, k->doubled)) |
                                    (dot & equal64(before, k->question));
  return token_window({inside64(low, high_bit, k->word), inside64(low, high_bit, k->space),
                       inside64(low, high_bit, k->digit), inside64(low, high_bit, k->letter),
                       inside64(low, high_bit, k->keyword_first), inside64(low, high_bit, k->settled), dot,
                       pair_second, equal64(v, k->bang) | (equals & equal64(before, k->dot))});
}

bool wide512_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return wide_run_ends_supported() && __builtin_cpu_supports("avx512f") != 0 &&
           __builtin_cpu_supports("avx512bw") != 0;
  }();
  return supported;
}

bool wide_run_ends_supported() {
  static const bool supported = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("bmi") != 0 &&
           __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("popcnt") != 0;
  }();
  return supported;
}
#endif

}  // namespace scan

namespace {

using scan::Byte;
using scan::has_class;
using scan::kSpace;
using scan::RunEnds;
using scan::Scanned;
using scan::scan_token;
using scan::skip_spaces;

struct KindText {
  std::string_view name;
  std::string_view user;
};

constexpr std::array<KindText, TOKEN_KIND_COUNT> kKindTexts = {{
    {"Whitespace", "<whitespace>"},
    {"LineComment", "<comment>"},
    {"BlockComment", "<comment>"},
    {"KwFn", "fn"},
    {"KwLet", "let"},
    {"KwMut", "mut"},
    {"KwIf", "if"},
    {"KwElse", "else"},
    {"KwWhile", "while"},
    {"KwLoop", "loop"},
    {"KwFor", "for"},
    {"KwIn", "in"},
    {"KwReturn", "return"},
    {"KwBreak", "break"},
    {"KwContinue", "continue"},
    {"KwDyn", "dyn"},
    {"KwTrue", "true"},
    {"KwFalse", "false"},
    {"KwStruct", "struct"},
    {"KwEnum", "enum"},
    {"KwTrait", "trait"},
    {"KwImpl", "impl"},
    {"KwPub", "pub"},
    {"KwUse", "use"},
    {"KwMod", "mod"},
    {"KwAs", "as"},
    {"KwMatch", "match"},
    {"KwSelf", "self"},
    {"KwExtern", "extern"},
    {"LuaBlock", "lua! { ... }"},
    {"Ident", "<ident>"},
    {"Int", "<int>"},
    {"Float", "<float>"},
    {"Str", "<string>"},
    {"Plus", "+"},
    {"PlusEq", "+="},
    {"Minus", "-"},
    {"MinusEq", "-="},
    {"Star", "*"},
    {"StarEq", "*="},
    {"Slash", "/"},
    {"SlashEq", "/="},
    {"Percent", "%"},
    {"PercentEq", "%="},
    {"Eq", "="},
    {"EqEq", "=="},
    {"BangEq", "!="},
    {"Lt", "<"},
    {"LtEq", "<="},
    {"Gt", ">"},
    {"GtEq", ">="},
    {"AndAnd", "&&"},
    {"OrOr", "||"},
    {"Bang", "!"},
    {"Amp", "&"},
    {"Pipe", "|"},
    {"Question", "?"},
    {"QuestionQuestion", "??"},
    {"QuestionDot", "?."},
    {"Arrow", "->"},
    {"FatArrow", "=>"},
    {"ColonColon", "::"},
    {"Colon", ":"},
    {"Semi", ";"},
    {"Comma", ","},
    {"Dot", "."},
    {"DotDot", ".."},
    {"DotDotEq", "..="},
    {"Hash", "#"},
    {"LParen", "("},
    {"RParen", ")"},
    {"LBrace", "{"},
    {"RBrace", "}"},
    {"LBracket", "["},
    {"RBracket", "]"},
    {"Eof", "<eof>"},
    {"Unknown", "<unknown>"},
}};

const KindText& kind_texts(TokenKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  if (index >= kKindTexts.size()) core::internal_stop("token kind outside the kind table");
  return kKindTexts[index];
}

}  // namespace

std::string_view user_string(TokenKind kind) { return kind_texts(kind).user; }
std::string_view kind_name(TokenKind kind) { return kind_texts(kind).name; }

TokenKind keyword_kind(std::string_view word) {
  return scan::word_kind(reinterpret_cast<const Byte*>(word.data()), word.size(), word.size());
}

std::optional<std::size_t> skip_lua_long_bracket(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
  if (pos >= n || text[pos] != '[') return std::nullopt;
  std::size_t j = pos + 1;
  while (j < n && text[j] == '=') ++j;
  if (j >= n || text[j] != '[') return std::nullopt;
  const std::size_t level = j - pos - 1;
  ++j;
  while (j < n) {
    const void* hit = std::memchr(text.data() + j, ']', n - j);
    if (hit == nullptr) return n;
    const std::size_t close = static_cast<const char*>(hit) - text.data();
    std::size_t k = close + 1;
    while (k < n && text[k] == '=' && k - close - 1 < level) ++k;
    if (k - close - 1 == level && k < n && text[k] == ']') return k + 1;
    // Not a close of this level; the next candidate starts after this "]".
    j = close + 1;
  }
  return n;
}

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = std::size_t{4} << 10;

#if defined(__linux__)
#if defined(MADV_COLLAPSE)
constexpr int kCollapse = MADV_COLLAPSE;
#else
// The C library's headers may predate the kernel's synchronous collapse;
// kernels without it refuse the value, which changes nothing.
constexpr int kCollapse = 25;
#endif
#endif

// A token array of many megabytes is fresh memory the kernel hands out one
// small page at a time as the lexer first writes it; on a busy machine those
// faults, not the scanning, set the speed for large inputs. Asking for large
// pages over the array turns thousands of faults into a few. Only a hint:
// where it is refused nothing changes, and the tokens are the same.
void ask_for_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (bytes < 2 * kLargePage) return;
  // From the start of the first small page: the allocator's header shares
  // it, and a large page can only back a range the advice covers whole.
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = begin & ~(kSmallPage - 1);
  const std::uintptr_t last = (begin + bytes + kSmallPage - 1) & ~(kSmallPage - 1);
  if (madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) != 0) return;
  // The allocator wrote its header before the advice, so the first small
  // page is already there and would keep the rest of its large page small:
  // a collapse makes that one large at once.
  const std::uintptr_t head = begin & ~(kLargePage - 1);
  if (begin - head < kSmallPage) madvise(reinterpret_cast<void*>(head), kLargePage, kCollapse);
#endif
}

// The capacity to reserve for about `wanted` tokens. A large array gets its
// own mapping from the allocator, whose length is the request plus a small
// header rounded up to whole small pages; when that length is a whole number
// of large pages the kernel places the mapping on a large-page boundary, so
// large pages back the array from its first byte instead of after up to 2
// MiB of small ones. Rounding the request to just under such a length costs
// at most one large page of address space, never touched.
std::size_t token_capacity(std::size_t wanted) {
  // Room for the allocator's header within the last large page.
  constexpr std::size_t kHeaderRoom = 64;
  const std::size_t bytes = wanted * sizeof(LexToken);
  if (bytes < 2 * kLargePage) return wanted;
  const std::size_t pages = (bytes + kHeaderRoom + kLargePage - 1) / kLargePage;
  return (pages * kLargePage - kHeaderRoom) / sizeof(LexToken);
}

// Tokens gathered before they are appended to the array: few enough that
// the batch stays in the first-level cache.
constexpr std::size_t kBatch = 256;

using scan::TokenWindow;
// A window writes at most one token per start it settles and one more by
// the scanner.
constexpr std::size_t kWindowTokens = scan::kWindowLastStart + 2;
// Bytes a window reads: its 64, and eight from its last settled start.
constexpr std::size_t kWindowReach = scan::kWindowLastStart + 1 + 8 > 64 ? scan::kWindowLastStart + 1 + 8 : 64;
// Starts past the last one a window settles, as stops.
constexpr std::uint64_t kPastLastStart = ~std::uint64_t{0} << (scan::kWindowLastStart + 1);

// Asks for the lines a batch will be appended to while the batch is still
// being scanned. Past the caches each line of the array is read before it is
// overwritten, and the copy of a whole batch at once waited on those reads
// back to back; asked for a batch ahead they arrive while the scanning goes
// on. A batch fills only part of its room, so each line is asked for once:
// `warmed` is how many bytes of the array have been asked for so far. Only a
// hint, bounded by the storage the vector has, and only for arrays of
// kWarmFrom bytes or more: a smaller one stays in the caches between calls,
// where the hints would only cost.
constexpr std::size_t kWarmFrom = 2 * kLargePage;
std::size_t warm_batch_room(const std::vector<LexToken>& tokens, std::size_t written, std::size_t warmed) {
  constexpr std::size_t kLine = 64;
  const std::size_t next = written * sizeof(LexToken);
  const std::size_t room = tokens.capacity() * sizeof(LexToken) - next;
  const std::size_t last = next + (room < kBatch * sizeof(LexToken) ? room : kBatch * sizeof(LexToken));
  const auto* const array = reinterpret_cast<const char*>(tokens.data());
  std::size_t line = warmed > next ? warmed : next;
  for (; line < last; line += kLine) __builtin_prefetch(array + line, 1, 3);
  return line;
}

// A token into the batch by two stores, its offsets and then its kind and
// mark with the padding after them, where member by member it took four:
// the scanning loop stores on every token, and stores are what it is short
// of. The batch is raw storage, so writing the padding is harmless.
static_assert(sizeof(LexToken) == 12 && offsetof(LexToken, start) == 0 && offsetof(LexToken, end) == 4 &&
              offsetof(LexToken, kind) == 8 && offsetof(LexToken, error) == 9);
static_assert(std::endian::native == std::endian::little);
[[gnu::always_inline]] inline LexToken* put(LexToken* out, std::uint32_t start, std::uint32_t end, TokenKind kind,
                                            LexErrorKind error) {
  const std::uint64_t offsets = start | std::uint64_t{end} << 32;
  const std::uint32_t marks = static_cast<std::uint32_t>(kind) | static_cast<std::uint32_t>(error) << 8;
  auto* const bytes = reinterpret_cast<unsigned char*>(out);
  std::memcpy(bytes, &offsets, sizeof offsets);
  std::memcpy(bytes + 8, &marks, sizeof marks);
  return out + 1;
}

// The kind of a keyword or two-byte operator a window finds, from the
// token's bytes, with no branch: every such spelling sits in its own slot
// of one table, found by a multiplicative hash of the token's bytes
// (zero-padded to eight), and a token equal to its slot's spelling takes
// that kind. Tokens hold no zero byte, so equal padded values are equal
// spellings of equal length.
struct FixedSpelling {
  std::uint64_t bytes = 0;  // the spelling, little-endian, zero-padded; 0 for an empty slot
  TokenKind kind = TokenKind::Unknown;
};

constexpr std::uint64_t kSpellingHash = 0x6e0538c2590ca0dfu;
constexpr std::size_t spelling_slot(std::uint64_t bytes) { return (bytes * kSpellingHash) >> 57; }

constexpr std::array<FixedSpelling, 128> make_fixed_spellings() {
  std::array<FixedSpelling, 128> slots{};
  const auto add = [&](std::string_view text, TokenKind kind) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); ++i) bytes |= std::uint64_t{static_cast<Byte>(text[i])} << (8 * i);
    FixedSpelling& slot = slots[spelling_slot(bytes)];
    // Two spellings in one slot would make the table wrong; refuse to
    // compile rather than misclassify.
    if (slot.bytes != 0) throw "fixed spelling hash collision";
    slot = {bytes, kind};
  };
  for (std::size_t k = static_cast<std::size_t>(TokenKind::KwFn); k <= static_cast<std::size_t>(TokenKind::KwExtern);
       ++k) {
    add(kKindTexts[k].user, static_cast<TokenKind>(k));
  }
  for (std::size_t k = static_cast<std::size_t>(TokenKind::Plus); k <= static_cast<std::size_t>(TokenKind::RBracket);
       ++k) {
    if (kKindTexts[k].user.size() == 2) add(kKindTexts[k].user, static_cast<TokenKind>(k));
  }
  return slots;
}

constexpr std::array<FixedSpelling, 128> kFixedSpellings = make_fixed_spellings();

// The kind of a token of one byte, or of a longer token its first byte
// alone settles: words, blanks, whole numbers of digits.
constexpr std::array<TokenKind, 256> make_first_byte_kinds() {
  std::array<TokenKind, 256> kinds{};
  for (std::size_t c = 0; c < 256; ++c) {
    const scan::StartRule& rule = scan::kStartRules[c];
    kinds[c] = rule.start == scan::Start::Word    ? TokenKind::Ident
               : rule.start == scan::Start::Space ? TokenKind::Whitespace
                                                  : rule.one;
  }
  for (std::size_t c = '0'; c <= '9'; ++c) kinds[c] = TokenKind::Int;
  kinds['/'] = TokenKind::Slash;
  kinds['.'] = TokenKind::Dot;
  kinds['-'] = TokenKind::Minus;
  kinds['='] = TokenKind::Eq;
  kinds['?'] = TokenKind::Question;
  return kinds;
}

constexpr std::array<TokenKind, 256> kFirstByteKinds = make_first_byte_kinds();

// The same kinds with the well-formed mark, as `put` lays out the last
// four bytes of a token.
constexpr std::array<std::uint32_t, 256> make_first_byte_marks() {
  std::array<std::uint32_t, 256> marks{};
  for (std::size_t c = 0; c < 256; ++c) {
    marks[c] = static_cast<std::uint32_t>(kFirstByteKinds[c]) | static_cast<std::uint32_t>(LexErrorKind::None) << 8;
  }
  return marks;
}

constexpr std::array<std::uint32_t, 256> kFirstByteMarks = make_first_byte_marks();

// The kind of the token of `len` bytes (1 to 8) at `p`, which has eight
// readable bytes: its keyword or operator kind, else `kind`, the one its
// first byte gives.
[[gnu::always_inline]] inline TokenKind spelled_kind(const Byte* p, std::uint32_t len, TokenKind kind) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  bytes &= (std::uint64_t{2} << ((8 * len - 1) & 63)) - 1;
  const FixedSpelling& slot = kFixedSpellings[spelling_slot(bytes)];
  // Selected by a mask, not a condition: GCC turned the condition into
  // branches, and whether a word is a keyword is the kind of guess this
  // path exists to avoid.
  const std::uint32_t other = static_cast<std::uint32_t>(bytes == slot.bytes) - 1u;  // 0 when it is the spelling
  return static_cast<TokenKind>((static_cast<std::uint32_t>(slot.kind) & ~other) |
                                (static_cast<std::uint32_t>(kind) & other));
}

// A batch onto the end of the array, which has room for it. Inlined into
// one of the two builds of the scanning loop below, the insert became a
// copy token by token; out of line, from a batch that shares no storage
// with the array, it is one block copy.
[[gnu::noinline]] void append(std::vector<LexToken>& tokens, const LexToken* __restrict first,
                              const LexToken* __restrict last) {
  tokens.insert(tokens.end(), first, last);
}

// The scanning of lex_tokens, with `ends_at` classifying the 64-byte
// windows of run ends and, where given, `window_at` settling whole 64-byte
// windows of tokens from bit masks; `tokens` has its room already. The
// token windows leave the text's first token and its last bytes, short of
// a window, and the batches a budget cuts short, to the token-by-token
// loop below them.
template <RunEnds (*ends_at)(const Byte*), TokenWindow (*window_at)(const Byte*) = nullptr>
[[gnu::always_inline]] inline std::expected<void, TokenLimitError> scan_tokens(std::string_view text,
                                                                             std::size_t max_tokens,
                                                                             std::vector<LexToken>& tokens) {
  const auto* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  // Tokens are gathered in a small batch that stays in the first-level
  // cache, then appended to the array in one copy: the scanning loop keeps
  // its write position in a register and checks neither room nor budget.
  // The run ends of the 64 bytes from `begin + window`; a window is taken
  // afresh when a run starts more than 48 bytes in, so every run but a very
  // long one ends within it. The first run takes one.
  std::size_t window = static_cast<std::size_t>(end - begin) + 64;
  RunEnds ends;
  // Past the run of bytes whose bits are clear in `ends.*field` that starts
  // at `run` (offset `run_at`), a byte of the run; `skip` goes on where the
  // window stops.
  const auto run_end = [&](const Byte* run, std::uint32_t run_at, std::uint64_t RunEnds::*field,
                           const Byte* (*skip)(const Byte*, const Byte*)) -> const Byte* {
    std::size_t offset = run_at - window;
    if (offset > 48) [[unlikely]] {
      if (end - run < 64) return skip(run + 1, end);
      window = static_cast<std::size_t>(run - begin);
      ends = ends_at(run);
      offset = 0;
    }
    // The run's first byte belongs to it, so the scan finds at least 1.
    const std::uint64_t rest = ends.*field >> offset;
    if (rest != 0) [[likely]] return run + __builtin_ctzll(rest);
    return skip(begin + window + 64, end);
  };
  alignas(LexToken) unsigned char batch_bytes[kBatch * sizeof(LexToken)];
  const bool warm_room = tokens.capacity() * sizeof(LexToken) >= kWarmFrom;
  std::size_t warmed = 0;
  auto* const batch = reinterpret_cast<LexToken*>(batch_bytes);
  // Tokens of an earlier text that the array still holds are overwritten in
  // place, a batch's worth at a time, with no copy; past them batches are
  // gathered and appended. `written` counts the tokens of this text so far.
  std::size_t written = 0;
  while (p < end) {
    if (written == max_tokens) {
      tokens.resize(written);
      const Scanned over = scan_token(begin, p, end);
      return std::unexpected(TokenLimitError{
          core::TextRange(static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(over.end - begin)),
          LexRefusal::TokenBudget});
    }
    // Every token takes at least one byte, so the tokens that start before
    // `stop` fit in the batch and within the budget.
    const std::size_t room = max_tokens - written < kBatch ? max_tokens - written : kBatch;
    LexToken* base = batch;
    if (written + kBatch <= tokens.size()) {
      base = tokens.data() + written;
    } else if (tokens.size() != written) {
      // The old tokens left are fewer than a batch: dropped, which writes
      // nothing, so that batches append after this text's tokens.
      tokens.resize(written);
    }
    if (warm_room) warmed = warm_batch_room(tokens, written, warmed);
    LexToken* out = base;
    bool windowed = false;
    if constexpr (window_at != nullptr) {
      // Whole windows while the batch has room for all a window can
      // write and the text has a window's bytes and a token's eight past
      // its last settled start.
      if (room >= kWindowTokens) {
        windowed = true;
        LexToken* const full = base + (room - kWindowTokens);
        while (out <= full && end - p >= static_cast<std::ptrdiff_t>(kWindowReach)) {
          if (p == begin) [[unlikely]] {
            // A window reads the byte before it: the text's first token
            // is the scanner's.
            const Scanned token = scan_token<true>(begin, p, end);
            out = put(out, 0, static_cast<std::uint32_t>(token.end - begin), token.kind, token.error);
            p = token.end;
            continue;
          }
          const TokenWindow window = window_at(p);
          // Tokens before the first stop are settled: each ends at the next
          // start, and the first that reaches past the stop holds it. The
          // stops past the last settled start bound the run.
          const auto first_stop = static_cast<std::uint32_t>(__builtin_ctzll(window.stops | kPastLastStart));
          std::uint64_t starts = window.starts;
          const auto at = static_cast<std::uint32_t>(p - begin);
          LexToken* const first = out;
          std::uint32_t start = 0;
          // One token per start bit, its kind the one its first byte gives:
          // the only branch per token is this loop's own, taken at the
          // window's last token.
          std::uint32_t token_start = at;
          const auto settle = [&]() {
            starts &= starts - 1;
            // With no start left the token reads as ending at 63, past
            // every first stop.
            const auto token_end = static_cast<std::uint32_t>(__builtin_ctzll(starts | std::uint64_t{1} << 63));
            if (token_end > first_stop) return false;
            // Three plain stores: offsets packed into one took more steps
            // than the store they spared.
            const std::uint32_t end_at = at + token_end;
            auto* const bytes = reinterpret_cast<unsigned char*>(out);
            std::memcpy(bytes, &token_start, 4);
            std::memcpy(bytes + 4, &end_at, 4);
            std::memcpy(bytes + 8, &kFirstByteMarks[p[start]], 4);
            ++out;
            token_start = end_at;
            start = token_end;
            return true;
          };
          while (settle() && settle()) {
          }
          // Then the few tokens that may be keywords or two-byte operators,
          // found by their start's rank among the starts.
          for (std::uint64_t spelled = window.spelled & ((std::uint64_t{1} << start) - 1); spelled != 0;
               spelled &= spelled - 1) {
            const auto at_spelling = static_cast<std::uint32_t>(__builtin_ctzll(spelled));
            LexToken& token =
                first[__builtin_popcountll(window.starts & ((std::uint64_t{1} << at_spelling) - 1))];
            token.kind = spelled_kind(p + at_spelling, token.end - token.start, token.kind);
          }
          p += start;
          // The next window starts at the first token left, unless it is
          // one the window cannot settle: one with a stop, or a run past
          // the whole window.
          if (start == 0 || first_stop <= scan::kWindowLastStart) {
            const Scanned token = scan_token<true>(begin, p, end);
            const auto token_end = static_cast<std::uint32_t>(token.end - begin);
            out = put(out, at + start, token_end, token.kind, token.error);
            p = token.end;
          }
        }
      }
    }
    // A full batch goes to the array; the scanning below takes the end of
    // the text and batches a budget has cut short.
    const bool batch_done = windowed && end - p >= static_cast<std::ptrdiff_t>(kWindowReach);
    const std::size_t room_left = room - static_cast<std::size_t>(out - base);
    const Byte* const stop =
        batch_done ? p : (static_cast<std::size_t>(end - p) > room_left ? p + room_left : end);
    // Tokens that start before `near_end` have at least three bytes from
    // their start, so the scanner may look two bytes ahead unchecked; the
    // last two bytes of the text take the checked path.
    const Byte* const near_end = end - begin > 2 ? end - 2 : begin;
    const auto scan_run = [&]<bool kBytesAhead>(const Byte* run_stop) {
      // The offset of `p`, carried from each token's end to the next
      // token's start instead of taken from `p` twice per token.
      auto at = static_cast<std::uint32_t>(p - begin);
      while (p < run_stop) {
        Scanned token;
        if (!kBytesAhead) {
          token = scan_token(begin, p, end);
        } else if (!has_class(*p, scan::kWordStart)) {
          token = scan_token<true, false>(begin, p, end);
        } else if (*p == 'l' && p[1] == 'u') [[unlikely]] {
          // `lu` may open a Lua block, which the general scanner settles.
          token = scan_token<true>(begin, p, end);
        } else {
          token = {run_end(p, at, &RunEnds::not_word, scan::skip_word), TokenKind::Ident};
          token.kind = scan::word_kind(p, static_cast<std::size_t>(token.end - p), static_cast<std::size_t>(end - p));
        }
        const auto token_end = static_cast<std::uint32_t>(token.end - begin);
        out = put(out, at, token_end, token.kind, token.error);
        p = token.end;
        at = token_end;
        // Most tokens are followed by a blank or a line end; taking it here
        // spares the general dispatch, whose jump is the costliest guess.
        if (p < run_stop && has_class(*p, kSpace)) {
          // A one-byte blank is settled by a guess on the byte after it,
          // which costs nothing when right; longer ones by the window.
          const Byte* const blank_end = !kBytesAhead || !has_class(p[1], kSpace)
                                            ? skip_spaces(p + 1, end)
                                            : run_end(p, at, &RunEnds::not_space, skip_spaces);
          const auto blank_at = static_cast<std::uint32_t>(blank_end - begin);
          out = put(out, at, blank_at, TokenKind::Whitespace, LexErrorKind::None);
          p = blank_end;
          at = blank_at;
        }
      }
    };
    scan_run.template operator()<true>(stop < near_end ? stop : near_end);
    scan_run.template operator()<false>(stop);
    if (base == batch) append(tokens, batch, out);
    written += static_cast<std::size_t>(out - base);
  }
  tokens.resize(written);
  return {};
}

std::expected<void, TokenLimitError> scan_baseline(std::string_view text, std::size_t max_tokens,
                                                   std::vector<LexToken>& tokens) {
  return scan_tokens<scan::run_ends>(text, max_tokens, tokens);
}

#if KEZ_LEX_WIDE_RUN_ENDS
// The same scanning built for processors with 32-byte vectors and the bit
// instructions that came with them, which settles most tokens a window at a
// time: the token-by-token loop's jump on each token's first byte and its
// tests for words and blanks are guesses that follow the text, where a
// window's one branch per token is its loop's own.
// Chosen once at run time, so the build itself stays baseline x86-64; the
// tokens are the same (the tests hold the baseline build to them).
[[gnu::target(KEZ_LEX_WIDE_TARGET)]] std::expected<void, TokenLimitError> scan_wide(
    std::string_view text, std::size_t max_tokens, std::vector<LexToken>& tokens) {
  return scan_tokens<scan::run_ends_wide, scan::token_window_wide>(text, max_tokens, tokens);
}

// The same with the token windows classified by 64-byte vectors, where the
// processor has them: one vector step where the 32-byte build takes two and
// joins their halves.
[[gnu::target(KEZ_LEX_512_TARGET)]] std::expected<void, TokenLimitError> scan_wide512(
    std::string_view text, std::size_t max_tokens, std::vector<LexToken>& tokens) {
  return scan_tokens<scan::run_ends_wide, scan::token_window_512>(text, max_tokens, tokens);
}
#endif

// The tokens of `text` (at most MAX_TEXT_BYTES long) in place of whatever
// `tokens` held, or the refusal of the budget. Storage `tokens` already has
// is used as it is: only a text that needs more gets a fresh array.
std::expected<void, TokenLimitError> lex_tokens(std::string_view text, std::size_t max_tokens,
                                                std::vector<LexToken>& tokens) {
  if (text.empty()) {
    tokens.clear();
    return {};
  }
  scan::reserve_for_text(tokens, text.size(), max_tokens);
#if KEZ_LEX_WIDE_RUN_ENDS
  if (scan::wide512_supported()) return scan_wide512(text, max_tokens, tokens);
  if (scan::wide_run_ends_supported()) return scan_wide(text, max_tokens, tokens);
#endif
  return scan_baseline(text, max_tokens, tokens);
}

}  // namespace

void scan::reserve_for_text(std::vector<LexToken>& tokens, std::size_t text_bytes, std::size_t max_tokens) {
  // Ordinary source averages well over two bytes per token, so growing is
  // rare; a hostile budget does not get its whole array reserved.
  const std::size_t estimate = text_bytes / 2 + 16;
  const std::size_t wanted = estimate < max_tokens ? estimate : max_tokens;
  if (tokens.capacity() >= wanted) return;
  // The old tokens would only be copied to be overwritten.
  tokens.clear();
  tokens.reserve(token_capacity(wanted));
  ask_for_large_pages(tokens.data(), tokens.capacity() * sizeof(LexToken));
}

std::expected<std::vector<LexToken>, TokenLimitError> lex_with_limit(std::string_view text,
                                                                     std::size_t max_tokens) {
  if (text.size() > MAX_TEXT_BYTES) {
    return std::unexpected(TokenLimitError{core::TextRange(), LexRefusal::TextTooLarge});
  }
  std::vector<LexToken> tokens;
  if (auto lexed = lex_tokens(text, max_tokens, tokens); !lexed) return std::unexpected(lexed.error());
  return tokens;
}

namespace detail {

namespace {

[[noreturn]] void stop_unlimited(LexRefusal reason) {
  if (reason == LexRefusal::TextTooLarge) core::internal_stop("the lexer was given a text of 4 GiB or more");
  core::internal_stop("an unlimited lexer cannot exhaust its token budget");
}

}  // namespace

std::vector<LexToken> unwrap_unlimited(
    std::expected<std::vector<LexToken>, TokenLimitError> result) {
  if (result) return std::move(*result);
  stop_unlimited(result.error().reason);
}

}  // namespace detail

std::vector<LexToken> lex(std::string_view text) {
  return detail::unwrap_unlimited(lex_with_limit(text, std::numeric_limits<std::size_t>::max()));
}

namespace {

// `lex_into` by one build of the scanning loop, whatever this processor
// would choose.
void lex_into_by(std::expected<void, TokenLimitError> (*scan_build)(std::string_view, std::size_t,
                                                                    std::vector<LexToken>&),
                 std::string_view text, std::vector<LexToken>& tokens) {
  if (text.size() > MAX_TEXT_BYTES) detail::stop_unlimited(LexRefusal::TextTooLarge);
  if (text.empty()) {
    tokens.clear();
    return;
  }
  // As lex_tokens: old tokens are overwritten in place when there is room.
  if (tokens.capacity() < text.size() / 2 + 16) {
    tokens.clear();
    tokens.reserve(text.size() / 2 + 16);
  }
  if (auto lexed = scan_build(text, std::numeric_limits<std::size_t>::max(), tokens); !lexed) {
    detail::stop_unlimited(lexed.error().reason);
  }
}

}  // namespace

void scan::lex_into_baseline(std::string_view text, std::vector<LexToken>& tokens) {
  lex_into_by(scan_baseline, text, tokens);
}

#if KEZ_LEX_WIDE_RUN_ENDS
void scan::lex_into_wide(std::string_view text, std::vector<LexToken>& tokens) {
  if (!wide_run_ends_supported()) core::internal_stop("the 32-byte scanning loop on a processor without it");
  lex_into_by(scan_wide, text, tokens);
}
#endif

void lex_into(std::string_view text, std::vector<LexToken>& tokens) {
  if (text.size() > MAX_TEXT_BYTES) detail::stop_unlimited(LexRefusal::TextTooLarge);
  if (auto lexed = lex_tokens(text, std::numeric_limits<std::size_t>::max(), tokens); !lexed) {
    detail::stop_unlimited(lexed.error().reason);
  }
}

}  // namespace kez::lex
