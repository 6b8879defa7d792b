#include "compiler/parser/lexer/lexer.hpp"

#include <utility>

namespace kez::lexer {

KezLexer::KezLexer(tokenize::KezTokenize tokenize, std::string_view text)
    : tokenize_(std::move(tokenize)), text_(text) {}

std::expected<KezLexer, CursorError> KezLexer::from_stream(std::vector<lex::LexToken> tokens,
                                                           std::string_view text) {
  KezLexer cursor(tokenize::KezTokenize(std::move(tokens), text), text);
  auto first = cursor.tokenize_.next_token();
  if (!first) return std::unexpected(first.error());
  cursor.current_ = *first;
  auto second = cursor.tokenize_.next_token();
  if (!second) return std::unexpected(second.error());
  cursor.lookahead_ = *second;
  return cursor;
}

}  // namespace kez::lexer
