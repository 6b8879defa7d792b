#include "common/lex/lex.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/core/stop.hpp"
#include "common/lex/unlimited.hpp"

namespace kez::lex {

namespace {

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

constexpr std::array<std::uint8_t, 256> kClasses = make_classes();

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

constexpr std::array<StartRule, 256> kStartRules = make_start_rules();

// ---- runs, sixteen bytes at a time where the text allows

#if defined(__SSE2__)
inline __m128i load16(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
// Bytes of `v` within [lo, lo + count), as a vector mask.
inline __m128i in_range(__m128i v, char lo, int count) {
  const __m128i biased = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - lo)));
  return _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(-128 + count)));
}
inline unsigned first_clear(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(~mask)); }
#endif

// Past the run of whitespace bytes starting at `p`.
inline const Byte* skip_spaces(const Byte* p, const Byte* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const __m128i v = load16(p);
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), in_range(v, '\t', 5));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(space));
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
    const __m128i v = load16(p);
    const __m128i letter = in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 26);
    const __m128i digit = in_range(v, '0', 10);
    const __m128i under = _mm_cmpeq_epi8(v, _mm_set1_epi8('_'));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), under)));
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

constexpr std::array<KeywordSlot, 64> kKeywordSlots = make_keyword_slots();

// The kind of the word [p, p + len): a keyword kind or Ident. `readable` is
// how many bytes from `p` may be read, at least `len`.
inline TokenKind word_kind(const Byte* p, std::size_t len, std::size_t readable) {
  if (len < 2 || len > 8) return TokenKind::Ident;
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

// Markers are ASCII and never continuation bytes, so stepping byte by byte
// ends exactly where stepping by characters would.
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

// Where the braced block of a `lua!` at `p` starts, or null when the bytes
// there do not open a Lua block.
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

// A number starting at `p`: a digit, or `.` before a digit.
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

// One token at `p` (before `end`). Ordinary tokens are settled here without
// a call; the rare and long ones go to the scanners above.
[[gnu::always_inline]] inline Scanned scan_token(const Byte* begin, const Byte* p, const Byte* end) {
  const StartRule& rule = kStartRules[*p];
  // The byte after the first, or 0 at the end of the text (0 continues no
  // token).
  const Byte next = p + 1 < end ? p[1] : 0;
  switch (rule.start) {
    case Start::Space:
      return {skip_spaces(p + 1, end), TokenKind::Whitespace};
    case Start::Word: {
      if (*p == 'l' && next == 'u') {
        if (const Byte* brace = lua_block_brace(begin, p, end)) return scan_lua_block(begin, brace, end);
      }
      const Byte* word_end = skip_word(p + 1, end);
      const auto len = static_cast<std::size_t>(word_end - p);
      return {word_end, word_kind(p, len, static_cast<std::size_t>(end - p))};
    }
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
        if (p + 2 < end && p[2] == '=') return {p + 3, TokenKind::DotDotEq};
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
      break;
  }
  return scan_unknown(p, end);
}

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
  return word_kind(reinterpret_cast<const Byte*>(word.data()), word.size(), word.size());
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

// A token array of many megabytes is fresh memory the kernel hands out one
// small page at a time as the lexer first writes it; on a busy machine those
// faults, not the scanning, set the speed for large inputs. Asking for large
// pages over the array turns thousands of faults into a few. Only a hint:
// where it is refused nothing changes, and the tokens are the same.
void ask_for_large_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t large_page = std::uintptr_t{2} << 20;
  if (bytes < 2 * large_page) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + large_page - 1) & ~(large_page - 1);
  const std::uintptr_t last = (begin + bytes) & ~(large_page - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
#endif
}

// Tokens gathered before they are appended to the array: few enough that
// the batch stays in the first-level cache.
constexpr std::size_t kBatch = 256;

}  // namespace

std::expected<std::vector<LexToken>, TokenLimitError> lex_with_limit(std::string_view text,
                                                                     std::size_t max_tokens) {
  if (text.size() > MAX_TEXT_BYTES) {
    return std::unexpected(TokenLimitError{core::TextRange(), LexRefusal::TextTooLarge});
  }
  std::vector<LexToken> tokens;
  if (text.empty()) return tokens;
  // Ordinary source averages well over two bytes per token, so growing is
  // rare; a hostile budget does not get its whole array reserved.
  const std::size_t estimate = text.size() / 2 + 16;
  tokens.reserve(estimate < max_tokens ? estimate : max_tokens);
  ask_for_large_pages(tokens.data(), tokens.capacity() * sizeof(LexToken));
  const auto* const begin = reinterpret_cast<const Byte*>(text.data());
  const Byte* const end = begin + text.size();
  const Byte* p = begin;
  // Tokens are gathered in a small batch that stays in the first-level
  // cache, then appended to the array in one copy: the scanning loop keeps
  // its write position in a register and checks neither room nor budget.
  alignas(LexToken) unsigned char batch_bytes[kBatch * sizeof(LexToken)];
  auto* const batch = reinterpret_cast<LexToken*>(batch_bytes);
  while (p < end) {
    const std::size_t size = tokens.size();
    if (size == max_tokens) {
      const Scanned over = scan_token(begin, p, end);
      return std::unexpected(TokenLimitError{
          core::TextRange(static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(over.end - begin)),
          LexRefusal::TokenBudget});
    }
    // Every token takes at least one byte, so the tokens that start before
    // `stop` fit in the batch and within the budget.
    const std::size_t room = max_tokens - size < kBatch ? max_tokens - size : kBatch;
    const Byte* const stop = static_cast<std::size_t>(end - p) > room ? p + room : end;
    LexToken* out = batch;
    while (p < stop) {
      const Scanned token = scan_token(begin, p, end);
      new (out++) LexToken{static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(token.end - begin),
                           token.kind, token.error};
      p = token.end;
      // Most tokens are followed by a blank or a line end; taking it here
      // spares the general dispatch, whose jump is the costliest guess.
      if (p < stop && has_class(*p, kSpace)) {
        const Byte* const blank_end = skip_spaces(p + 1, end);
        new (out++) LexToken{static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(blank_end - begin),
                             TokenKind::Whitespace, LexErrorKind::None};
        p = blank_end;
      }
    }
    tokens.insert(tokens.end(), batch, out);
  }
  return tokens;
}

namespace detail {

std::vector<LexToken> unwrap_unlimited(
    std::expected<std::vector<LexToken>, TokenLimitError> result) {
  if (result) return std::move(*result);
  if (result.error().reason == LexRefusal::TextTooLarge) {
    core::internal_stop("the lexer was given a text of 4 GiB or more");
  }
  core::internal_stop("an unlimited lexer cannot exhaust its token budget");
}

}  // namespace detail

std::vector<LexToken> lex(std::string_view text) {
  return detail::unwrap_unlimited(lex_with_limit(text, std::numeric_limits<std::size_t>::max()));
}

}  // namespace kez::lex
