#pragma once
// The first walk over the lexed tokens: significant tokens only, each with
// its line and the run of trivia in front of it, and the lexer's error marks
// turned into errors.
//
// Folder compiler/parser/tokenize, namespace kez::tokenize: built into the
// kez_parser library. The lexer proper (the token kinds and their rules) is
// common/lex; compiler/parser/lexer holds the one-token-lookahead cursor
// the parser reads through, compiler/parser the grammar.
#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "common/lex/lex.hpp"
#include "compiler/ast/token.hpp"

namespace kez::tokenize {

struct CursorToken {
  token::SourceRange range;    // the token itself; file 0
  token::SourceRange leading;  // trivia between the previous token and this one
  lex::TokenKind kind = lex::TokenKind::Eof;
  // Whether a whitespace token of the leading trivia holds two or more line
  // breaks (a comment between two single breaks keeps them apart).
  bool blank_line_before = false;
  // Whether the leading trivia holds a comment; without one there is no
  // documentation to read.
  bool comment_before = false;
};

// An error mark met while walking: an unterminated string, block comment or
// `lua!` block.
struct CursorError {
  token::SourceRange range;
  lex::LexErrorKind error;
};

// Walks the lexed list once. Past the end it returns end-of-file tokens for
// ever.
class KezTokenize {
 public:
  KezTokenize(std::vector<lex::LexToken> tokens, std::string_view text);

  std::expected<CursorToken, CursorError> next_token();

 private:
  std::vector<lex::LexToken> tokens_;
  std::string_view text_;
  std::size_t index_ = 0;
  std::size_t line_ = 1;
};

// Number of line breaks in `text`: "\n", "\r\n" and a lone "\r" count one
// each.
std::size_t count_line_breaks(std::string_view text);

}  // namespace kez::tokenize
