#pragma once
// The shared lossless lexer. Every byte of the text belongs to exactly one
// token and the tokens tile the text in order: whitespace and comments are
// tokens too, and malformed pieces become tokens with an error mark instead
// of failing the call. Offsets are 32-bit byte offsets into the text as
// given (UTF-8, nothing normalised).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "common/core/core.hpp"

namespace kez::lex {

enum class TokenKind : std::uint8_t {
  // Trivia
  Whitespace = 0,
  LineComment = 1,
  BlockComment = 2,
  // Keywords
  KwFn = 3,
  KwLet = 4,
  KwMut = 5,
  KwIf = 6,
  KwElse = 7,
  KwWhile = 8,
  KwLoop = 9,
  KwFor = 10,
  KwIn = 11,
  KwReturn = 12,
  KwBreak = 13,
  KwContinue = 14,
  KwDyn = 15,
  KwTrue = 16,
  KwFalse = 17,
  KwStruct = 18,
  KwEnum = 19,
  KwTrait = 20,
  KwImpl = 21,
  KwPub = 22,
  KwUse = 23,
  KwMod = 24,
  KwAs = 25,
  KwMatch = 26,
  KwSelf = 27,
  KwExtern = 28,
  // Other words and literals
  LuaBlock = 29,
  Ident = 30,
  Int = 31,
  Float = 32,
  Str = 33,
  // Punctuation
  Plus = 34,
  PlusEq = 35,
  Minus = 36,
  MinusEq = 37,
  Star = 38,
  StarEq = 39,
  Slash = 40,
  SlashEq = 41,
  Percent = 42,
  PercentEq = 43,
  Eq = 44,
  EqEq = 45,
  BangEq = 46,
  Lt = 47,
  LtEq = 48,
  Gt = 49,
  GtEq = 50,
  AndAnd = 51,
  OrOr = 52,
  Bang = 53,
  Amp = 54,
  Pipe = 55,
  Question = 56,
  QuestionQuestion = 57,
  QuestionDot = 58,
  Arrow = 59,
  FatArrow = 60,
  ColonColon = 61,
  Colon = 62,
  Semi = 63,
  Comma = 64,
  Dot = 65,
  DotDot = 66,
  DotDotEq = 67,
  Hash = 68,
  LParen = 69,
  RParen = 70,
  LBrace = 71,
  RBrace = 72,
  LBracket = 73,
  RBracket = 74,
  // Others: Eof is made by token cursors, never by the lexer.
  Eof = 75,
  Unknown = 76,
};

inline constexpr std::size_t TOKEN_KIND_COUNT = 77;

// Display text used in messages: "fn", "<ident>", "lua! { ... }", "+=", ...
std::string_view user_string(TokenKind kind);
// The enumerator's name ("Ident", "KwFn"), for dumps and test output.
std::string_view kind_name(TokenKind kind);

inline bool is_trivia(TokenKind kind) {
  return kind == TokenKind::Whitespace || kind == TokenKind::LineComment ||
         kind == TokenKind::BlockComment;
}
inline bool is_keyword(TokenKind kind) {
  return kind >= TokenKind::KwFn && kind <= TokenKind::KwExtern;
}

// The keyword kind when `word` is exactly one of the 26 keywords
// (case-sensitive), else TokenKind::Ident.
TokenKind keyword_kind(std::string_view word);

// Error mark of a token. `None` (255) marks a well-formed token; the other
// four values each go with one token kind.
enum class LexErrorKind : std::uint8_t {
  UnknownCharacter = 0,          // TokenKind::Unknown
  UnterminatedString = 1,        // TokenKind::Str
  UnterminatedBlockComment = 2,  // TokenKind::BlockComment
  UnterminatedLuaBlock = 3,      // TokenKind::LuaBlock
  None = 255,
};

struct LexToken {
  std::uint32_t start = 0;  // first byte
  std::uint32_t end = 0;    // one past the last byte; start < end
  TokenKind kind = TokenKind::Unknown;
  LexErrorKind error = LexErrorKind::None;

  bool has_error() const { return error != LexErrorKind::None; }
  core::TextRange range() const { return core::TextRange(start, end); }
  std::string_view text(std::string_view source) const {
    return source.substr(start, end - start);
  }
  friend bool operator==(const LexToken&, const LexToken&) = default;
};

// Why lex_with_limit refused a text.
enum class LexRefusal : std::uint8_t {
  // The text needs more tokens than the budget allows; `range` is the first
  // token that did not fit.
  TokenBudget = 0,
  // The text is MAX_TEXT_BYTES + 1 bytes or longer, so some offsets would
  // not fit in 32 bits. Refused before any byte is read; `range` is empty
  // (0..0) because no offset of the text can be named.
  TextTooLarge = 1,
};

// Longest text the lexer accepts: every offset, including the end offset,
// must fit in 32 bits. Texts of 4 GiB or more are refused, never wrapped.
inline constexpr std::size_t MAX_TEXT_BYTES = 0xFFFF'FFFFu;

struct TokenLimitError {
  core::TextRange range;
  LexRefusal reason = LexRefusal::TokenBudget;
  friend bool operator==(const TokenLimitError&, const TokenLimitError&) = default;
};

// All tokens of `text` in order, or a refusal: the budget `max_tokens` counts
// every token, trivia included; a text yielding exactly `max_tokens` tokens
// succeeds, and the empty text succeeds with no tokens for any budget. A text
// longer than MAX_TEXT_BYTES is refused with LexRefusal::TextTooLarge.
std::expected<std::vector<LexToken>, TokenLimitError> lex_with_limit(std::string_view text,
                                                                     std::size_t max_tokens);

// lex_with_limit without a budget. Callers must refuse texts longer than
// MAX_TEXT_BYTES before calling it (file readers do, at the same point where
// they check UTF-8): an oversized text here is a defect of the caller and
// stops the program, since there is no way to return its tokens.
std::vector<LexToken> lex(std::string_view text);

// `lex` into a caller's vector, whose old contents are dropped: the same
// tokens, in storage the caller keeps between calls. A text needs more than
// five bytes of tokens per byte, and a fresh array of many megabytes comes
// from the kernel zeroed page by page on every call; a reader that lexes
// again and again (an editor re-lexing a document on each edit) pays that
// only when a text outgrows what the vector already holds. Oversized texts
// stop the program as in `lex`.
void lex_into(std::string_view text, std::vector<LexToken>& tokens);

// Whether a Lua long bracket ("[", zero or more "=", "[") opens at `pos`.
// If so, the offset just past its matching close bracket ("]", as many "=",
// "]"), or text.size() when it never closes.
std::optional<std::size_t> skip_lua_long_bracket(std::string_view text, std::size_t pos);

}  // namespace kez::lex
