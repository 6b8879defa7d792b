#include "compiler/parser/lexer/lexer.hpp"

#include <utility>

namespace kez::lexer {

KezLexer::KezLexer(tokenize::KezTokenize tokenize, std::string_view text)
    : tokenize_(std::move(tokenize)), text_(text) {}

std::expected<KezLexer, CursorError> KezLexer::from_stream(std::vector<lex::LexToken> tokens,
                                                           std::string_view text) {
  return start(KezLexer(tokenize::KezTokenize(std::move(tokens), text), text));
}

std::expected<KezLexer, CursorError> KezLexer::from_text(std::string_view text) {
  return start(KezLexer(tokenize::KezTokenize(text), text));
}

std::expected<KezLexer, CursorError> KezLexer::start(KezLexer cursor) {
  if (auto first = cursor.tokenize_.read(cursor.current_); !first) return std::unexpected(first.error());
  if (auto second = cursor.tokenize_.read(cursor.lookahead_); !second) return std::unexpected(second.error());
  return cursor;
}

}  // namespace kez::lexer
