#include "common/lex/lex.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "common/core/stop.hpp"
#include "common/lex/unlimited.hpp"

namespace kez::lex {

namespace {

// Byte classes, one table lookup per byte on the hot paths.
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

inline std::uint8_t byte_at(std::string_view text, std::size_t i) {
  return static_cast<std::uint8_t>(text[i]);
}
inline bool has_class(std::uint8_t byte, std::uint8_t cls) { return (kClasses[byte] & cls) != 0; }
inline bool is_ascii_letter(std::uint8_t byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
}

// Length of the character starting at `i`: the lead byte plus the
// continuation bytes its pattern announces. Only bytes that really are
// continuation bytes are taken, so on malformed UTF-8 no ASCII byte is ever
// swallowed and the result stays within the text.
std::size_t char_len(std::string_view text, std::size_t i) {
  const std::uint8_t lead = byte_at(text, i);
  std::size_t want = 0;
  if (lead >= 0xF0 && lead <= 0xF7) {
    want = 3;
  } else if (lead >= 0xE0) {
    want = lead <= 0xEF ? 2 : 0;
  } else if (lead >= 0xC0) {
    want = 1;
  }
  std::size_t len = 1;
  while (want > 0 && i + len < text.size() && (byte_at(text, i + len) & 0xC0) == 0x80) {
    ++len;
    --want;
  }
  return len;
}

struct Scanned {
  std::size_t end;
  TokenKind kind;
  LexErrorKind error = LexErrorKind::None;
};

std::size_t skip_class(std::string_view text, std::size_t i, std::uint8_t cls) {
  while (i < text.size() && has_class(byte_at(text, i), cls)) ++i;
  return i;
}

std::size_t skip_digits_and_underscores(std::string_view text, std::size_t i) {
  while (i < text.size() && (has_class(byte_at(text, i), kDigit) || text[i] == '_')) ++i;
  return i;
}

Scanned scan_line_comment(std::string_view text, std::size_t i) {
  std::size_t j = i + 2;
  while (j < text.size() && text[j] != '\n' && text[j] != '\r') ++j;
  return {j, TokenKind::LineComment};
}

// Markers are ASCII and never continuation bytes, so stepping byte by byte
// ends exactly where stepping by characters would.
Scanned scan_block_comment(std::string_view text, std::size_t i) {
  std::size_t depth = 1;
  std::size_t j = i + 2;
  while (j < text.size()) {
    const char c = text[j];
    if (c == '*' && j + 1 < text.size() && text[j + 1] == '/') {
      j += 2;
      if (--depth == 0) return {j, TokenKind::BlockComment};
    } else if (c == '/' && j + 1 < text.size() && text[j + 1] == '*') {
      j += 2;
      ++depth;
    } else {
      ++j;
    }
  }
  return {text.size(), TokenKind::BlockComment, LexErrorKind::UnterminatedBlockComment};
}

Scanned scan_string(std::string_view text, std::size_t i) {
  std::size_t j = i + 1;
  while (j < text.size()) {
    const char c = text[j];
    if (c == '"') return {j + 1, TokenKind::Str};
    if (c == '\n' || c == '\r') return {j, TokenKind::Str, LexErrorKind::UnterminatedString};
    if (c == '\\') {
      ++j;
      if (j == text.size()) break;
      // A backslash before CR LF escapes the whole line end, so a file with
      // CR LF line ends continues strings exactly like one with LF.
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') {
        j += 2;
      } else {
        j += char_len(text, j);
      }
      continue;
    }
    ++j;
  }
  return {text.size(), TokenKind::Str, LexErrorKind::UnterminatedString};
}

// Where the braced block of a `lua!` starts, or 0 when the bytes at `i` do
// not open a Lua block (0 is never a valid brace offset here: "lua!" comes
// before it).
std::size_t lua_block_brace(std::string_view text, std::size_t i) {
  if (text.size() - i < 5 || text.compare(i, 4, "lua!") != 0) return 0;
  if (i > 0 && has_class(byte_at(text, i - 1), kContinue)) return 0;
  std::size_t j = i + 4;
  while (j < text.size()) {
    const char c = text[j];
    if (c == '{') return j;
    // Vertical tab is deliberately absent: it does not separate `lua!` from
    // its block.
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return 0;
    ++j;
  }
  return 0;
}

Scanned scan_lua_block(std::string_view text, std::size_t brace) {
  std::size_t depth = 0;
  std::size_t j = brace;
  const std::size_t n = text.size();
  while (j < n) {
    const char c = text[j];
    switch (c) {
      case '{':
        ++depth;
        ++j;
        break;
      case '}':
        ++j;
        if (--depth == 0) return {j, TokenKind::LuaBlock};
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
  return {n, TokenKind::LuaBlock, LexErrorKind::UnterminatedLuaBlock};
}

Scanned scan_number(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  if (text[i] == '0' && i + 1 < n) {
    const char p = text[i + 1];
    if (p == 'b' || p == 'B' || p == 'x' || p == 'X') {
      return {skip_class(text, i + 2, kContinue), TokenKind::Int};
    }
  }
  bool is_float = text[i] == '.';
  std::size_t j = skip_digits_and_underscores(text, is_float ? i + 1 : i);
  if (j < n && text[j] == '.') {
    const bool last = j + 1 == n;
    bool take = last;
    if (!last) {
      const std::uint8_t next = byte_at(text, j + 1);
      take = next != '.' && next != '_' && !is_ascii_letter(next);
    }
    if (take) {
      is_float = true;
      j = skip_digits_and_underscores(text, j + 1);
    }
  }
  if (j < n && (text[j] == 'e' || text[j] == 'E')) {
    is_float = true;
    ++j;
    if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
    j = skip_digits_and_underscores(text, j);
  }
  return {j, is_float ? TokenKind::Float : TokenKind::Int};
}

// Punctuation by longest match; `two` is the token when `second` follows.
inline Scanned one_or_two(std::string_view text, std::size_t i, char second, TokenKind two,
                          TokenKind one) {
  if (i + 1 < text.size() && text[i + 1] == second) return {i + 2, two};
  return {i + 1, one};
}

Scanned scan_unknown(std::string_view text, std::size_t i) {
  return {i + char_len(text, i), TokenKind::Unknown, LexErrorKind::UnknownCharacter};
}

Scanned scan_token(std::string_view text, std::size_t i) {
  const std::size_t n = text.size();
  const std::uint8_t b = byte_at(text, i);
  if (has_class(b, kSpace)) return {skip_class(text, i + 1, kSpace), TokenKind::Whitespace};
  if (has_class(b, kWordStart)) {
    if (b == 'l') {
      if (const std::size_t brace = lua_block_brace(text, i)) return scan_lua_block(text, brace);
    }
    const std::size_t end = skip_class(text, i + 1, kContinue);
    return {end, keyword_kind(text.substr(i, end - i))};
  }
  if (has_class(b, kDigit)) return scan_number(text, i);
  const char next = i + 1 < n ? text[i + 1] : '\0';
  switch (b) {
    case '/':
      if (next == '/') return scan_line_comment(text, i);
      if (next == '*') return scan_block_comment(text, i);
      return one_or_two(text, i, '=', TokenKind::SlashEq, TokenKind::Slash);
    case '"':
      return scan_string(text, i);
    case '.':
      if (i + 1 < n && has_class(byte_at(text, i + 1), kDigit)) return scan_number(text, i);
      if (next == '.') {
        if (i + 2 < n && text[i + 2] == '=') return {i + 3, TokenKind::DotDotEq};
        return {i + 2, TokenKind::DotDot};
      }
      return {i + 1, TokenKind::Dot};
    case '+': return one_or_two(text, i, '=', TokenKind::PlusEq, TokenKind::Plus);
    case '*': return one_or_two(text, i, '=', TokenKind::StarEq, TokenKind::Star);
    case '%': return one_or_two(text, i, '=', TokenKind::PercentEq, TokenKind::Percent);
    case '<': return one_or_two(text, i, '=', TokenKind::LtEq, TokenKind::Lt);
    case '>': return one_or_two(text, i, '=', TokenKind::GtEq, TokenKind::Gt);
    case '!': return one_or_two(text, i, '=', TokenKind::BangEq, TokenKind::Bang);
    case '&': return one_or_two(text, i, '&', TokenKind::AndAnd, TokenKind::Amp);
    case '|': return one_or_two(text, i, '|', TokenKind::OrOr, TokenKind::Pipe);
    case ':': return one_or_two(text, i, ':', TokenKind::ColonColon, TokenKind::Colon);
    case '-':
      if (next == '>') return {i + 2, TokenKind::Arrow};
      return one_or_two(text, i, '=', TokenKind::MinusEq, TokenKind::Minus);
    case '=':
      if (next == '=') return {i + 2, TokenKind::EqEq};
      return one_or_two(text, i, '>', TokenKind::FatArrow, TokenKind::Eq);
    case '?':
      if (next == '?') return {i + 2, TokenKind::QuestionQuestion};
      return one_or_two(text, i, '.', TokenKind::QuestionDot, TokenKind::Question);
    case '#': return {i + 1, TokenKind::Hash};
    case '(': return {i + 1, TokenKind::LParen};
    case ')': return {i + 1, TokenKind::RParen};
    case '{': return {i + 1, TokenKind::LBrace};
    case '}': return {i + 1, TokenKind::RBrace};
    case '[': return {i + 1, TokenKind::LBracket};
    case ']': return {i + 1, TokenKind::RBracket};
    case ';': return {i + 1, TokenKind::Semi};
    case ',': return {i + 1, TokenKind::Comma};
    default: return scan_unknown(text, i);
  }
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
  // Keywords are 2 to 8 bytes; dispatch on the first byte keeps the common
  // identifier case to at most a few short comparisons.
  if (word.size() < 2 || word.size() > 8) return TokenKind::Ident;
  switch (word[0]) {
    case 'a':
      if (word == "as") return TokenKind::KwAs;
      break;
    case 'b':
      if (word == "break") return TokenKind::KwBreak;
      break;
    case 'c':
      if (word == "continue") return TokenKind::KwContinue;
      break;
    case 'd':
      if (word == "dyn") return TokenKind::KwDyn;
      break;
    case 'e':
      if (word == "else") return TokenKind::KwElse;
      if (word == "enum") return TokenKind::KwEnum;
      if (word == "extern") return TokenKind::KwExtern;
      break;
    case 'f':
      if (word == "fn") return TokenKind::KwFn;
      if (word == "for") return TokenKind::KwFor;
      if (word == "false") return TokenKind::KwFalse;
      break;
    case 'i':
      if (word == "if") return TokenKind::KwIf;
      if (word == "in") return TokenKind::KwIn;
      if (word == "impl") return TokenKind::KwImpl;
      break;
    case 'l':
      if (word == "let") return TokenKind::KwLet;
      if (word == "loop") return TokenKind::KwLoop;
      break;
    case 'm':
      if (word == "mut") return TokenKind::KwMut;
      if (word == "mod") return TokenKind::KwMod;
      if (word == "match") return TokenKind::KwMatch;
      break;
    case 'p':
      if (word == "pub") return TokenKind::KwPub;
      break;
    case 'r':
      if (word == "return") return TokenKind::KwReturn;
      break;
    case 's':
      if (word == "struct") return TokenKind::KwStruct;
      if (word == "self") return TokenKind::KwSelf;
      break;
    case 't':
      if (word == "true") return TokenKind::KwTrue;
      if (word == "trait") return TokenKind::KwTrait;
      break;
    case 'u':
      if (word == "use") return TokenKind::KwUse;
      break;
    case 'w':
      if (word == "while") return TokenKind::KwWhile;
      break;
    default:
      break;
  }
  return TokenKind::Ident;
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

}  // namespace

std::expected<std::vector<LexToken>, TokenLimitError> lex_with_limit(std::string_view text,
                                                                     std::size_t max_tokens) {
  if (text.size() > MAX_TEXT_BYTES) {
    return std::unexpected(TokenLimitError{core::TextRange(), LexRefusal::TextTooLarge});
  }
  std::vector<LexToken> tokens;
  // Ordinary source averages well over four bytes per token; the estimate
  // avoids most regrowth without reserving for a hostile budget.
  const std::size_t estimate = text.size() / 2 + 16;
  tokens.reserve(estimate < max_tokens ? estimate : max_tokens);
  ask_for_large_pages(tokens.data(), tokens.capacity() * sizeof(LexToken));
  std::size_t i = 0;
  while (i < text.size()) {
    const Scanned token = scan_token(text, i);
    const auto start = static_cast<std::uint32_t>(i);
    const auto end = static_cast<std::uint32_t>(token.end);
    if (tokens.size() == max_tokens) {
      return std::unexpected(
          TokenLimitError{core::TextRange(start, end), LexRefusal::TokenBudget});
    }
    tokens.push_back(LexToken{start, end, token.kind, token.error});
    i = token.end;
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
