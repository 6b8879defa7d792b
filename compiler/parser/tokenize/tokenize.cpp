#include "compiler/parser/tokenize/tokenize.hpp"

#include <utility>

#include "common/core/stop.hpp"

namespace kez::tokenize {

std::size_t count_line_breaks(std::string_view text) {
  std::size_t breaks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++breaks;
    } else if (text[i] == '\r') {
      ++breaks;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return breaks;
}

namespace {

// Words, numbers and punctuation never span a line break; only these can.
bool may_hold_line_break(lex::TokenKind kind) {
  switch (kind) {
    case lex::TokenKind::Whitespace:
    case lex::TokenKind::LineComment:
    case lex::TokenKind::BlockComment:
    case lex::TokenKind::LuaBlock:
    case lex::TokenKind::Str:
    case lex::TokenKind::Unknown:
      return true;
    default:
      return false;
  }
}

}  // namespace

KezTokenize::KezTokenize(std::vector<lex::LexToken> tokens, std::string_view text)
    : tokens_(std::move(tokens)), text_(text) {}

std::expected<CursorToken, CursorError> KezTokenize::next_token() {
  const std::size_t run_start = index_ < tokens_.size() ? tokens_[index_].start : text_.size();
  const std::size_t run_line = line_;
  while (index_ < tokens_.size()) {
    const lex::LexToken& token = tokens_[index_++];
    if (token.start >= token.end || token.end > text_.size()) {
      core::internal_stop("lexer token lies outside its text");
    }
    const std::size_t start = token.start;
    const std::size_t len = token.end - token.start;
    const std::size_t token_line = line_;
    if (may_hold_line_break(token.kind)) line_ += count_line_breaks(text_.substr(start, len));
    const auto range = token::SourceRange::at(start, len, token_line, 0);
    if (lex::is_trivia(token.kind)) {
      if (token.has_error()) return std::unexpected(CursorError{range, token.error});
      continue;
    }
    // Unknown characters (mark 0) pass as ordinary tokens; the grammar
    // rejects them with its own messages.
    if (token.has_error() && token.error != lex::LexErrorKind::UnknownCharacter) {
      return std::unexpected(CursorError{range, token.error});
    }
    return CursorToken{range, token::SourceRange::at(run_start, start - run_start, run_line, 0), token.kind};
  }
  return CursorToken{token::SourceRange::at(text_.size(), 0, line_, 0),
                     token::SourceRange::at(run_start, text_.size() - run_start, run_line, 0),
                     lex::TokenKind::Eof};
}

}  // namespace kez::tokenize
