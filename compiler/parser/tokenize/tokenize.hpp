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

#include "common/core/stop.hpp"
#include "common/lex/lex.hpp"
#include "compiler/ast/token/token.hpp"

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

  // Defined here so that the cursor's advance, the parser's commonest
  // step, inlines it.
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


// Words, numbers and punctuation never span a line break; only these can.
inline bool may_hold_line_break(lex::TokenKind kind) {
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

inline std::expected<CursorToken, CursorError> KezTokenize::next_token() {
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
