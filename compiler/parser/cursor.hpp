#pragma once
// The parser's view of the lexed tokens: significant tokens only, each with
// its line and the run of trivia in front of it, one token of lookahead,
// and the lexer's error marks turned into errors that stop the parse.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "common/lex/lex.hpp"
#include "compiler/ast/token.hpp"

namespace kez::tokenize {

struct CursorToken {
  token::SourceRange range;    // the token itself; file 0
  token::SourceRange leading;  // trivia between the previous token and this one
  lex::TokenKind kind = lex::TokenKind::Eof;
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

namespace kez::lexer {

using tokenize::CursorError;
using tokenize::CursorToken;

class KezLexer {
 public:
  // Reads the first two significant tokens; an error mark in either (or in
  // the trivia before them) fails here, before any grammar rule runs.
  static std::expected<KezLexer, CursorError> from_stream(std::vector<lex::LexToken> tokens,
                                                          std::string_view text);

  // Advances by one token. On an error the cursor has already moved: the
  // old lookahead is current.
  std::expected<void, CursorError> bump();

  std::string_view current_text() const { return text_.substr(current_.range.start, current_.range.len); }
  const CursorToken& current() const { return current_; }
  const CursorToken& lookahead() const { return lookahead_; }
  // The range of the last token consumed; absent before the first advance.
  const std::optional<token::SourceRange>& previous() const { return previous_; }
  std::string_view text() const { return text_; }

 private:
  KezLexer(tokenize::KezTokenize tokenize, std::string_view text);

  std::optional<token::SourceRange> previous_;
  tokenize::KezTokenize tokenize_;
  CursorToken current_;
  CursorToken lookahead_;
  std::string_view text_;
};

}  // namespace kez::lexer
