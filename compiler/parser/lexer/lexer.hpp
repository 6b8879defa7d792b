#pragma once
// The parser's view of the lexed tokens: one token of lookahead over the
// significant tokens that compiler/parser/tokenize yields, and the error
// marks met on the way as errors that stop the parse.
//
// Folder compiler/parser/lexer, namespace kez::lexer: built into the
// kez_parser library, whose grammar (compiler/parser) is its only user.
#include <cstdint>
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
    previous_ = current().range;
    moved_ = true;
    // The end of file and the end of the buffered tokens both stand in the
    // last filled slot, so one test keeps the common case short.
    if (at_ + 2 < tokenize_.filled()) [[likely]] {
      ++at_;
      return {};
    }
    return bump_at_window_end();
  }

  std::string_view current_text() const { return text_.substr(current().range.start, current().range.len); }
  // Both stay valid until the next advance, which may overwrite them.
  const CursorToken& current() const { return tokenize_.slot(at_); }
  const CursorToken& lookahead() const { return tokenize_.slot(at_ + 1); }
  // The range of the last token consumed; absent before the first advance.
  std::optional<token::SourceRange> previous() const {
    if (!moved_) return std::nullopt;
    return previous_;
  }
  std::string_view text() const { return text_; }

 private:
  KezLexer(tokenize::KezTokenize tokenize, std::string_view text);
  static std::expected<KezLexer, CursorError> start(KezLexer cursor);
  std::expected<void, CursorError> bump_at_window_end();

  // The current token is slot `at_` of the tokenizer's buffer and the
  // lookahead the slot after it: advancing moves an index, where copying
  // each token out cost more than the parser's own work on most tokens.
  tokenize::KezTokenize tokenize_;
  std::uint32_t at_ = 0;
  bool moved_ = false;
  token::SourceRange previous_;
  std::string_view text_;
};

}  // namespace kez::lexer
