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
  tokenize::KezTokenize& tokens = cursor.tokenize_;
  if (auto first = tokens.fill(); !first) return std::unexpected(first.error());
  // A fill stops early only at the end of file, which is then read again as
  // its own lookahead, or before an error, which fails the start.
  if (tokens.filled() < 2) {
    if (auto second = tokens.slide(0); !second) return std::unexpected(second.error());
  }
  return cursor;
}

std::expected<void, CursorError> KezLexer::bump_at_window_end() {
  const std::uint32_t ahead = at_ + 1;
  // The end of file stays current for ever; its slot takes the lookahead's
  // copy so that the window need not grow past it.
  if (tokenize_.slot(ahead).kind == lex::TokenKind::Eof) {
    tokenize_.slot(at_) = tokenize_.slot(ahead);
    return {};
  }
  at_ = 0;
  current_ = &tokenize_.slot(0);
  return tokenize_.slide(ahead);
}

}  // namespace kez::lexer
