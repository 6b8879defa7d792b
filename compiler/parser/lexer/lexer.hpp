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
#include <utility>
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
  // old lookahead is current. Every token passes through here, and left to
  // itself the compiler calls an out-of-line copy, so it is forced inline.
  [[gnu::always_inline]] std::expected<void, CursorError> bump() {
    // The end of file and the end of the buffered tokens both stand in the
    // last filled slot, so one test keeps the common case short.
    if (current_ < last_free_) [[likely]] {
      ++current_;
      return {};
    }
    return bump_at_window_end();
  }

  std::string_view current_text() const { return text_.substr(current().range.start, current().range.len); }
  // Both stay valid until the next advance, which may overwrite them.
  const CursorToken& current() const { return *current_; }
  const CursorToken& lookahead() const { return current_[1]; }
  // The range of the last token consumed; absent before the first advance.
  // It stays in the slot before the current one: the first advance leaves
  // slot 0, and a refill keeps the passed token in front of the new current.
  std::optional<token::SourceRange> previous() const {
    if (current_ == &tokenize_.slot(0)) return std::nullopt;
    return current_[-1].range;
  }
  std::string_view text() const { return text_; }

  // The current token's address points into this cursor's own buffer, so a
  // copy or a move takes it over at the same slot.
  KezLexer(const KezLexer& other) : KezLexer(other, other.tokenize_) {}
  KezLexer(KezLexer&& other) noexcept : KezLexer(other, std::move(other.tokenize_)) {}
  KezLexer& operator=(const KezLexer& other) {
    if (this != &other) take_over(other, other.tokenize_);
    return *this;
  }
  KezLexer& operator=(KezLexer&& other) noexcept {
    if (this != &other) take_over(other, std::move(other.tokenize_));
    return *this;
  }
  ~KezLexer() = default;

 private:
  template <typename Tokens>
  KezLexer(const KezLexer& other, Tokens&& tokens) : tokenize_(std::forward<Tokens>(tokens)) {
    take_over(other);
  }
  template <typename Tokens>
  void take_over(const KezLexer& other, Tokens&& tokens) {
    tokenize_ = std::forward<Tokens>(tokens);
    take_over(other);
  }
  void take_over(const KezLexer& other) {
    current_ = &tokenize_.slot(other.at());
    last_free_ = current_ + (other.last_free_ - other.current_);
    text_ = other.text_;
  }
  // The current token's slot.
  std::uint32_t at() const { return static_cast<std::uint32_t>(current_ - &tokenize_.slot(0)); }
  // Points `current_` at slot `at`, and `last_free_` at the last slot from
  // which an advance needs no refill: two before the end of the filled
  // slots, so that the lookahead stays among them.
  void place(std::uint32_t at) {
    current_ = &tokenize_.slot(at);
    const std::uint32_t filled = tokenize_.filled();
    last_free_ = &tokenize_.slot(0) + (filled >= 2 ? filled - 2 : 0);
  }

  KezLexer(tokenize::KezTokenize tokenize, std::string_view text);
  static std::expected<KezLexer, CursorError> start(KezLexer cursor);
  std::expected<void, CursorError> bump_at_window_end();

  // The current token is a slot of the tokenizer's buffer, the lookahead
  // the slot after it and the last token consumed the slot before it (the
  // current token is in slot 0 only before the first advance): advancing
  // moves a pointer, where copying each token out cost more than the
  // parser's own work on most tokens. The advance is tested against a
  // pointer kept for it, which spares it the index and the count of filled
  // slots it was once worked out from.
  tokenize::KezTokenize tokenize_;
  const CursorToken* current_ = &tokenize_.slot(0);
  const CursorToken* last_free_ = &tokenize_.slot(0);  // set by place() once filled
  std::string_view text_;
};

}  // namespace kez::lexer
