#pragma once
// The parser's view of the lexed tokens: one token of lookahead over the
// significant tokens that compiler/parser/tokenize yields, and the error
// marks met on the way as errors that stop the parse.
//
// Folder compiler/parser/lexer, namespace kez::lexer: built into the
// kez_parser library, whose grammar (compiler/parser) is its only user.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "common/lex/lex.hpp"
#include "compiler/ast/token/token.hpp"
#include "compiler/parser/tokenize/tokenize.hpp"

namespace kez::lexer {

using tokenize::CursorError;
using tokenize::CursorToken;

class KezLexer {
 public:
  // Reads the first two significant tokens; an error mark in either (or in
  // the trivia before them) fails here, before any grammar rule runs.
  static std::expected<KezLexer, CursorError> from_stream(std::vector<lex::LexToken> tokens,
                                                          std::string_view text);
  // The same over the text itself, lexed as the parser advances. The text
  // must be at most lex::MAX_TEXT_BYTES long.
  static std::expected<KezLexer, CursorError> from_text(std::string_view text);

  // Advances by one token. On an error the cursor has already moved: the
  // old lookahead is current.
  std::expected<void, CursorError> bump() {
    previous_ = current_.range;
    current_ = lookahead_;
    if (current_.kind == lex::TokenKind::Eof) return {};
    return tokenize_.read(lookahead_);
  }

  std::string_view current_text() const { return text_.substr(current_.range.start, current_.range.len); }
  const CursorToken& current() const { return current_; }
  const CursorToken& lookahead() const { return lookahead_; }
  // The range of the last token consumed; absent before the first advance.
  const std::optional<token::SourceRange>& previous() const { return previous_; }
  std::string_view text() const { return text_; }

 private:
  KezLexer(tokenize::KezTokenize tokenize, std::string_view text);
  static std::expected<KezLexer, CursorError> start(KezLexer cursor);

  std::optional<token::SourceRange> previous_;
  tokenize::KezTokenize tokenize_;
  CursorToken current_;
  CursorToken lookahead_;
  std::string_view text_;
};

}  // namespace kez::lexer
