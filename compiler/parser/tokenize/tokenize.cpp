#include "compiler/parser/tokenize/tokenize.hpp"

#include <utility>

#include "common/core/stop.hpp"

namespace kez::tokenize {

std::size_t count_line_breaks(std::string_view text) {
  std::size_t breaks = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  for (; p < end; ++p) {
    // Bytes above the carriage return are the common case in comments and
    // strings: one test skips them.
    if (static_cast<unsigned char>(*p) > '\r') continue;
    if (*p == '\n') {
      ++breaks;
    } else if (*p == '\r') {
      ++breaks;
      if (p + 1 < end && p[1] == '\n') ++p;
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
  const std::size_t count = tokens_.size();
  const std::size_t run_start = index_ < count ? tokens_[index_].start : text_.size();
  const std::size_t run_line = line_;
  bool blank_line = false;
  bool comment = false;
  while (index_ < count) {
    const lex::LexToken& token = tokens_[index_++];
    if (token.start >= token.end || token.end > text_.size()) {
      core::internal_stop("lexer token lies outside its text");
    }
    const std::size_t start = token.start;
    const std::size_t len = token.end - token.start;
    const std::size_t token_line = line_;
    if (may_hold_line_break(token.kind)) {
      const std::size_t breaks = count_line_breaks(text_.substr(start, len));
      line_ += breaks;
      if (breaks >= 2 && token.kind == lex::TokenKind::Whitespace) blank_line = true;
    }
    if (lex::is_trivia(token.kind)) {
      if (token.has_error()) {
        return std::unexpected(CursorError{token::SourceRange::at(start, len, token_line, 0), token.error});
      }
      comment = comment || token.kind != lex::TokenKind::Whitespace;
      continue;
    }
    const auto range = token::SourceRange::at(start, len, token_line, 0);
    // Unknown characters (mark 0) pass as ordinary tokens; the grammar
    // rejects them with its own messages.
    if (token.has_error() && token.error != lex::LexErrorKind::UnknownCharacter) {
      return std::unexpected(CursorError{range, token.error});
    }
    return CursorToken{range, token::SourceRange::at(run_start, start - run_start, run_line, 0), token.kind,
                       blank_line, comment};
  }
  return CursorToken{token::SourceRange::at(text_.size(), 0, line_, 0),
                     token::SourceRange::at(run_start, text_.size() - run_start, run_line, 0),
                     lex::TokenKind::Eof, blank_line, comment};
}

}  // namespace kez::tokenize
