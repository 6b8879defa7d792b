#pragma once
// Small grammar rules that both parsers (the compiler's and the language
// server's) apply to the shared tokens, kept in one place so the two read
// the language alike: binary operator levels, which tokens open an item at
// file level, the attribute-name rule and the binding-versus-path rule.
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/core/core.hpp"
#include "common/lex/lex.hpp"

namespace kez::lex {

// Ranges sit between comparisons and additive operators.
inline constexpr std::uint8_t RANGE_LEVEL = 4;

// Level of a binary operator token, higher binds tighter; every level is
// left-associative. `..` and `..=` are level RANGE_LEVEL but build ranges,
// so they are not listed here.
inline std::optional<std::uint8_t> binary_level(TokenKind kind) {
  switch (kind) {
    case TokenKind::QuestionQuestion: return 0;
    case TokenKind::OrOr: return 1;
    case TokenKind::AndAnd: return 2;
    case TokenKind::EqEq:
    case TokenKind::BangEq:
    case TokenKind::Lt:
    case TokenKind::LtEq:
    case TokenKind::Gt:
    case TokenKind::GtEq:
    case TokenKind::KwIn: return 3;
    case TokenKind::Plus:
    case TokenKind::Minus: return 5;
    case TokenKind::Star:
    case TokenKind::Slash:
    case TokenKind::Percent: return 6;
    default: return std::nullopt;
  }
}

inline bool is_range_operator(TokenKind kind) {
  return kind == TokenKind::DotDot || kind == TokenKind::DotDotEq;
}

// `=` and the compound assignments, which sit below every binary level and
// associate to the right.
inline bool is_assignment_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::Eq:
    case TokenKind::PlusEq:
    case TokenKind::MinusEq:
    case TokenKind::StarEq:
    case TokenKind::SlashEq:
    case TokenKind::PercentEq: return true;
    default: return false;
  }
}

// Whether a file-level token (with its text) opens an item rather than a
// statement; attributes (`#` then `[`) are tested by the caller, which alone
// can see the token after `#`. "annotation" is a contextual keyword.
inline bool starts_item(TokenKind kind, std::string_view text) {
  switch (kind) {
    case TokenKind::KwFn:
    case TokenKind::KwStruct:
    case TokenKind::KwEnum:
    case TokenKind::KwTrait:
    case TokenKind::KwImpl:
    case TokenKind::KwPub:
    case TokenKind::KwUse:
    case TokenKind::KwExtern: return true;
    case TokenKind::Ident: return text == "annotation";
    default: return false;
  }
}

// An attribute name: an ASCII identifier by spelling alone, so keywords
// serve (`#[fn]`), except the two boolean literals.
inline bool is_meta_name(TokenKind kind, std::string_view text) {
  return kind != TokenKind::KwTrue && kind != TokenKind::KwFalse && core::valid_identifier(text);
}

// A one-segment pattern whose name starts with `_` or a lower-case ASCII
// letter binds a name; any other is a path. Words come from the lexer,
// which only forms ASCII words, so the ASCII test is the whole test.
inline bool starts_lowercase(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  return c == '_' || (c >= 'a' && c <= 'z');
}

}  // namespace kez::lex
