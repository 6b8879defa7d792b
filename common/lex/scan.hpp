#pragma once
// The one-token scanner behind `lex` and `lex_with_limit`, for readers that
// need the same tokens without a token list: the compiler's cursor scans the
// text as the parser asks for tokens, so it never holds the whole list.
// Everything here is a detail of common/lex; the public contract is lex.hpp
// (a token scanned at a token boundary is exactly the token `lex` makes
// there).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/lex/lex.hpp"

namespace kez::lex::scan {

using Byte = unsigned char;

// Byte classes, one table lookup per byte where a run is scanned byte by byte.
enum : std::uint8_t {
  kSpace = 1,      // tab, LF, VT, FF, CR, space
  kWordStart = 2,  // ASCII letter or "_"
  kDigit = 4,      // ASCII digit
  kContinue = 8,   // ASCII letter, digit or "_"
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> table{};
  for (int c = 9; c <= 13; ++c) table[c] |= kSpace;
  table[' '] |= kSpace;
  for (int c = 'a'; c <= 'z'; ++c) table[c] |= kWordStart | kContinue;
  for (int c = 'A'; c <= 'Z'; ++c) table[c] |= kWordStart | kContinue;
  table['_'] |= kWordStart | kContinue;
  for (int c = '0'; c <= '9'; ++c) table[c] |= kDigit | kContinue;
  return table;
}

inline constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

inline bool has_class(Byte byte, std::uint8_t cls) { return (kClasses[byte] & cls) != 0; }
inline bool is_ascii_letter(Byte byte) { return ((byte | 0x20) >= 'a') && ((byte | 0x20) <= 'z'); }

// What the first byte of a token decides. Single-byte tokens and the
// "x" / "x=" style pairs are settled by the table alone; the rest go to
// their own scanners.
enum class Start : std::uint8_t {
  Unknown = 0,
  Space,
  Word,
  Digit,
  Single,    // always one byte: `one`
  OrSecond,  // `two` when `second` follows, else `one`
  Slash,
  Quote,
  Dot,
  Minus,
  Equals,
  Question,
};

struct StartRule {
  Start start = Start::Unknown;
  TokenKind one = TokenKind::Unknown;
  TokenKind two = TokenKind::Unknown;
  char second = 0;
};

constexpr std::array<StartRule, 256> make_start_rules() {
  std::array<StartRule, 256> rules{};
  for (int c = 0; c < 256; ++c) {
    if ((kClasses[c] & kSpace) != 0) rules[c].start = Start::Space;
    if ((kClasses[c] & kWordStart) != 0) rules[c].start = Start::Word;
    if ((kClasses[c] & kDigit) != 0) rules[c].start = Start::Digit;
  }
  const auto single = [&](char c, TokenKind kind) {
    rules[static_cast<Byte>(c)] = {Start::Single, kind, kind, 0};
  };
  single('#', TokenKind::Hash);
  single('(', TokenKind::LParen);
  single(')', TokenKind::RParen);
  single('{', TokenKind::LBrace);
  single('}', TokenKind::RBrace);
  single('[', TokenKind::LBracket);
  single(']', TokenKind::RBracket);
  single(';', TokenKind::Semi);
  single(',', TokenKind::Comma);
  const auto pair = [&](char c, char second, TokenKind two, TokenKind one) {
    rules[static_cast<Byte>(c)] = {Start::OrSecond, one, two, second};
  };
  pair('+', '=', TokenKind::PlusEq, TokenKind::Plus);
  pair('*', '=', TokenKind::StarEq, TokenKind::Star);
  pair('%', '=', TokenKind::PercentEq, TokenKind::Percent);
  pair('<', '=', TokenKind::LtEq, TokenKind::Lt);
  pair('>', '=', TokenKind::GtEq, TokenKind::Gt);
  pair('!', '=', TokenKind::BangEq, TokenKind::Bang);
  pair('&', '&', TokenKind::AndAnd, TokenKind::Amp);
  pair('|', '|', TokenKind::OrOr, TokenKind::Pipe);
  pair(':', ':', TokenKind::ColonColon, TokenKind::Colon);
  rules['/'].start = Start::Slash;
  rules['"'].start = Start::Quote;
  rules['.'].start = Start::Dot;
  rules['-'].start = Start::Minus;
  rules['='].start = Start::Equals;
  rules['?'].start = Start::Question;
  return rules;
}

inline constexpr std::array<StartRule, 256> kStartRules = make_start_rules();

// ---- runs, sixteen bytes at a time where the text allows

#if defined(__SSE2__)
inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Bytes of `v` within [lo, lo + count), as a vector mask.
inline __m128i in_range(__m128i v, char lo, int count) {
  const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - lo)));
  return _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + count)));
}
inline unsigned first_clear(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(~mask)); }
// The bytes of `v` in the classes kSpace and kContinue, one bit each.
// Every vector scan of a run tests its class through these, so each class
// is spelled once beside the byte table that defines it.
inline unsigned space_bits(__m128i v) {
  const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, '\t', 5));
  return static_cast<unsigned>(_mm_movemask_epi8(space));
}
inline unsigned word_bits(__m128i v) {
  const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
  const __m128i digit = in_range(v, '0', 10);
  const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
}
#endif

// Past the run of whitespace bytes starting at `p`.
inline const Byte* skip_spaces(const Byte* p, const Byte* end) {
  // Most blanks between tokens are one byte long; those need no vector.
  if (p == end || !has_class(*p, kSpace)) return p;
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = space_bits(load16(p));
    if (mask != 0xFFFF) return p + first_clear(mask);
    p += 16;
  }
#endif
  while (p < end && has_class(*p, kSpace)) ++p;
  return p;
}

// Past the run of ASCII letters, digits and "_" starting at `p`.
inline const Byte* skip_word(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = word_bits(load16(p));
    if (mask != 0xFFFF) return p + first_clear(mask);
    p += 16;
  }
#endif
  while (p < end && has_class(*p, kContinue)) ++p;
  return p;
}

// At the first carriage return or line feed from `p`, or at `end`.
inline const Byte* find_line_end(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#endif
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

inline const Byte* skip_digits_and_underscores(const Byte* p, const Byte* end) {
  while (p < end && (has_class(*p, kDigit) || *p == '_')) ++p;
  return p;
}

// ---- run ends, 64 bytes at a time

// Which of the 64 bytes from `p` end a word (not letters, digits or "_")
// and which end a blank run, one bit each. The end of a word or blank is
// then a shift and a bit scan from its start, where a vector test per run
// put a load and six vector steps between one token's start and the next
// token's: on ordinary source that chain, not the work, set the pace.
struct RunEnds {
  std::uint64_t not_word = 0;
  std::uint64_t not_space = 0;
  friend bool operator==(const RunEnds&, const RunEnds&) = default;
};

RunEnds run_ends(const Byte* p);

// ---- token windows, 64 bytes at a time

// The tokens of the 64 bytes from `p`, a token start, as bits: `starts` has
// a bit for every byte where a token would start if each token were a word,
// a whole number, a blank run, or punctuation by longest match; `stops`
// marks bytes of the tokens for which that guess may be wrong, which the
// one-token scanner settles instead: strings, comments, numbers with a
// point, prefix or exponent, Lua blocks, bytes outside the grammar, and runs
// of operators that could pair up more than one way. A token with no stop
// among its bytes ends at the next start, so the scanning loop writes a
// window's tokens from bit scans alone, with no per-token jump on the first
// byte. `stops` is exact for the first kWindowLastStart + 1 bytes only:
// beyond them it would need bytes past the window. Reads the byte before
// `p` and the 64 from it.
struct TokenWindow {
  std::uint64_t starts = 0;
  std::uint64_t stops = 0;
  // Starts of the tokens whose kind needs more than their first byte: a
  // superset of the keywords and two-byte operators among them.
  std::uint64_t spelled = 0;
  friend bool operator==(const TokenWindow&, const TokenWindow&) = default;
};
inline constexpr unsigned kWindowLastStart = 60;

#if defined(__x86_64__) && defined(__GNUC__)
#define KEZ_LEX_WIDE_RUN_ENDS 1
// The instructions of the wide forms: the 32-byte vectors and the bit
// instructions that every processor with them also has.
#define KEZ_LEX_WIDE_TARGET "avx2,bmi,bmi2,popcnt"
// run_ends by 32-byte vectors; only for a processor that has them (all of
// KEZ_LEX_WIDE_TARGET).
RunEnds run_ends_wide(const Byte* p);
bool wide_run_ends_supported();

// The token window by 32-byte vectors; only for a processor with all of
// KEZ_LEX_WIDE_TARGET.
TokenWindow token_window_wide(const Byte* p);
// The same by 64-byte vectors; only where wide512_supported().
#define KEZ_LEX_512_TARGET "avx512f,avx512bw,avx2,bmi,bmi2,popcnt"
TokenWindow token_window_512(const Byte* p);
bool wide512_supported();
// `lex_into` by the loop built for 32-byte vectors, which `lex` leaves for
// the 64-byte one where the processor has both; tests hold it to the same
// tokens through this. Only where wide_run_ends_supported().
void lex_into_wide(std::string_view text, std::vector<LexToken>& tokens);
#else
#define KEZ_LEX_WIDE_RUN_ENDS 0
#endif

// Room in `tokens` for the tokens of a text of `text_bytes` bytes under the
// budget `max_tokens`, as `lex` and `lex_into` make it before scanning:
// storage already large enough is kept with its tokens, otherwise the old
// tokens are dropped and a fresh array is taken, asked to be backed by large
// pages when it is large. The benchmark times this array on its own to show
// what fresh memory costs beside the scanning.
void reserve_for_text(std::vector<LexToken>& tokens, std::size_t text_bytes, std::size_t max_tokens);

// `lex_into` by the scanning loop built for baseline processors, whatever
// this one has: on a processor with the wide vectors `lex` takes the other
// build, and tests hold the two to the same tokens through this.
void lex_into_baseline(std::string_view text, std::vector<LexToken>& tokens);

// ---- keywords

// The 26 keywords by a hash of their length and first two bytes, which is
// collision-free over them; a word is a keyword only when it equals the one
// keyword in its slot.
constexpr std::size_t keyword_slot(std::size_t len, Byte first, Byte second) {
  return (first + second * 12u + len * 10u) & 63u;
}

struct KeywordSlot {
  std::uint64_t bytes = 0;  // the keyword, little-endian, zero-padded
  std::uint8_t len = 0;     // 0 for an empty slot
  TokenKind kind = TokenKind::Ident;
};

constexpr std::array<KeywordSlot, 64> make_keyword_slots() {
  struct Keyword {
    std::string_view text;
    TokenKind kind;
  };
  constexpr Keyword keywords[] = {
      {"fn", TokenKind::KwFn},         {"let", TokenKind::KwLet},       {"mut", TokenKind::KwMut},
      {"if", TokenKind::KwIf},         {"else", TokenKind::KwElse},     {"while", TokenKind::KwWhile},
      {"loop", TokenKind::KwLoop},     {"for", TokenKind::KwFor},       {"in", TokenKind::KwIn},
      {"return", TokenKind::KwReturn}, {"break", TokenKind::KwBreak},   {"continue", TokenKind::KwContinue},
      {"dyn", TokenKind::KwDyn},       {"true", TokenKind::KwTrue},     {"false", TokenKind::KwFalse},
      {"struct", TokenKind::KwStruct}, {"enum", TokenKind::KwEnum},     {"trait", TokenKind::KwTrait},
      {"impl", TokenKind::KwImpl},     {"pub", TokenKind::KwPub},       {"use", TokenKind::KwUse},
      {"mod", TokenKind::KwMod},       {"as", TokenKind::KwAs},         {"match", TokenKind::KwMatch},
      {"self", TokenKind::KwSelf},     {"extern", TokenKind::KwExtern},
  };
  std::array<KeywordSlot, 64> slots{};
  for (const Keyword& k : keywords) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < k.text.size(); ++i) {
      bytes |= std::uint64_t{static_cast<Byte>(k.text[i])} << (8 * i);
    }
    KeywordSlot& slot = slots[keyword_slot(k.text.size(), static_cast<Byte>(k.text[0]),
                                           static_cast<Byte>(k.text[1]))];
    // A second keyword in one slot would make this table wrong; refuse to
    // compile rather than misclassify.
    if (slot.len != 0) throw "keyword hash collision";
    slot = {bytes, static_cast<std::uint8_t>(k.text.size()), k.kind};
  }
  return slots;
}

inline constexpr std::array<KeywordSlot, 64> kKeywordSlots = make_keyword_slots();

// For each first byte, bit `n` set when some keyword of length `n` starts
// with it. Most words fail this one test and never reach the hash.
constexpr std::array<std::uint16_t, 256> make_keyword_lengths() {
  std::array<std::uint16_t, 256> lengths{};
  for (const KeywordSlot& slot : kKeywordSlots) {
    if (slot.len != 0) lengths[slot.bytes & 0xFF] |= static_cast<std::uint16_t>(1u << slot.len);
  }
  return lengths;
}

inline constexpr std::array<std::uint16_t, 256> kKeywordLengths = make_keyword_lengths();

// The kind of the word [p, p + len): a keyword kind or Ident. `readable` is
// how many bytes from `p` may be read, at least `len`.
inline TokenKind word_kind(const Byte* p, std::size_t len, std::size_t readable) {
  if (len < 2 || len > 8 || ((kKeywordLengths[p[0]] >> len) & 1u) == 0) return TokenKind::Ident;
  const KeywordSlot& slot = kKeywordSlots[keyword_slot(len, p[0], p[1])];
  if (slot.len != len) return TokenKind::Ident;
  std::uint64_t bytes = 0;
  if (readable >= 8) {
    std::memcpy(&bytes, p, 8);
    if (len < 8) bytes &= (std::uint64_t{1} << (8 * len)) - 1;
  } else {
    std::memcpy(&bytes, p, len);
  }
  return bytes == slot.bytes ? slot.kind : TokenKind::Ident;
}

// ---- tokens that need more than a glance

struct Scanned {
  const Byte* end;
  TokenKind kind;
  LexErrorKind error = LexErrorKind::None;
};

// Length of the character starting at `p`: the lead byte plus the
// continuation bytes its pattern announces. Only bytes that really are
// continuation bytes are taken, so on malformed UTF-8 no ASCII byte is ever
// swallowed and the result stays within the text.
std::size_t char_len(const Byte* p, const Byte* end);

// Markers are ASCII and never continuation bytes, so stepping byte by byte
// ends exactly where stepping by characters would.
Scanned scan_block_comment(const Byte* p, const Byte* end);

Scanned scan_string(const Byte* p, const Byte* end);

// Where the braced block of a `lua!` at `p` starts, or null when the bytes
// there do not open a Lua block.
const Byte* lua_block_brace(const Byte* begin, const Byte* p, const Byte* end);

Scanned scan_lua_block(const Byte* begin, const Byte* brace, const Byte* end);

// A number starting at `p`: a digit, or `.` before a digit.
Scanned scan_number(const Byte* p, const Byte* end);

Scanned scan_unknown(const Byte* p, const Byte* end);

// One token at `p` (before `end`). Ordinary tokens are settled here without
// a call; the rare and long ones go to the scanners above. A caller that
// knows at least two bytes follow `p` sets `kBytesAhead` and spares the
// end check on the byte after the first, which every token pays otherwise.
// A caller that settles words itself clears `kWords`, which spares the
// test for them.
template <bool kBytesAhead = false, bool kWords = true>
[[gnu::always_inline]] inline Scanned scan_token(const Byte* begin, const Byte* p, const Byte* end) {
  const StartRule& rule = kStartRules[*p];
  // The byte after the first, or 0 at the end of the text (0 continues no
  // token).
  const Byte next = kBytesAhead || p + 1 < end ? p[1] : 0;
  // Words are the most common tokens: a plain test settles them before the
  // jump through the table, which costs more and is harder to predict.
  if (kWords && rule.start == Start::Word) {
    if (*p == 'l' && next == 'u') {
      if (const Byte* brace = lua_block_brace(begin, p, end)) return scan_lua_block(begin, brace, end);
    }
    const Byte* word_end = skip_word(p + 1, end);
    const auto len = static_cast<std::size_t>(word_end - p);
    return {word_end, word_kind(p, len, static_cast<std::size_t>(end - p))};
  }
  switch (rule.start) {
    case Start::Space:
      return {skip_spaces(p + 1, end), TokenKind::Whitespace};
    case Start::Word:
      break;
    case Start::Digit:
      return scan_number(p, end);
    case Start::Single:
      return {p + 1, rule.one};
    case Start::OrSecond:
      if (next == static_cast<Byte>(rule.second)) return {p + 2, rule.two};
      return {p + 1, rule.one};
    case Start::Slash:
      if (next == '/') return {find_line_end(p + 2, end), TokenKind::LineComment};
      if (next == '*') return scan_block_comment(p, end);
      if (next == '=') return {p + 2, TokenKind::SlashEq};
      return {p + 1, TokenKind::Slash};
    case Start::Quote:
      return scan_string(p, end);
    case Start::Dot:
      if (has_class(next, kDigit)) return scan_number(p, end);
      if (next == '.') {
        if ((kBytesAhead || p + 2 < end) && p[2] == '=') return {p + 3, TokenKind::DotDotEq};
        return {p + 2, TokenKind::DotDot};
      }
      return {p + 1, TokenKind::Dot};
    case Start::Minus:
      if (next == '>') return {p + 2, TokenKind::Arrow};
      if (next == '=') return {p + 2, TokenKind::MinusEq};
      return {p + 1, TokenKind::Minus};
    case Start::Equals:
      if (next == '=') return {p + 2, TokenKind::EqEq};
      if (next == '>') return {p + 2, TokenKind::FatArrow};
      return {p + 1, TokenKind::Eq};
    case Start::Question:
      if (next == '?') return {p + 2, TokenKind::QuestionQuestion};
      if (next == '.') return {p + 2, TokenKind::QuestionDot};
      return {p + 1, TokenKind::Question};
    case Start::Unknown:
      return scan_unknown(p, end);
  }
  // The start rules are built from the enumerators alone, so no other value
  // reaches the switch. Saying so, instead of sharing a fall-through to the
  // unknown-character scan, lets the compiler lay out a dispatch that takes
  // fewer instructions per token in the lexer's loop.
  __builtin_unreachable();
}


}  // namespace kez::lex::scan
