#pragma once
// The first walk over the tokens: significant tokens only, each with its
// line and the run of trivia in front of it, and the lexer's error marks
// turned into errors.
//
// Folder compiler/parser/tokenize, namespace kez::tokenize: built into the
// kez_parser library. The lexer proper (the token kinds and their rules) is
// common/lex; compiler/parser/lexer holds the one-token-lookahead cursor
// the parser reads through, compiler/parser the grammar.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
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

// Yields the significant tokens of a text in order. Past the end it returns
// end-of-file tokens for ever.
//
// Two sources give the same tokens: the text itself, scanned a few dozen
// tokens ahead of the reader (what the compiler uses: no token list is ever
// built, so a large file costs no large array), or a token list a caller
// already lexed from the text.
class KezTokenize {
 public:
  // Scanned tokens are read a buffer at a time: one call per buffer keeps
  // the scanning state in registers, where a call per token would reload
  // and store it each time, and the fixed cost of a call (the state loaded
  // and saved, the slots kept in front) is paid once per 128 tokens. Public
  // so that tests can place errors around the buffer's ends.
  static constexpr std::uint32_t kBuffered = 128;

  explicit KezTokenize(std::string_view text);
  KezTokenize(std::vector<lex::LexToken> tokens, std::string_view text);

  // The next token into `into`, or the error met on the way, in which case
  // `into` is left as it was and the walk has moved past the marked token.
  std::expected<void, CursorError> read(CursorToken& into) {
    if (next_ < filled_) [[likely]] {
      into = buffer_[next_++];
      return {};
    }
    if (auto filled = fill_from(0); !filled) return filled;
    into = buffer_[next_++];
    return {};
  }

  std::expected<CursorToken, CursorError> next_token() {
    CursorToken token;
    if (auto read_ok = read(token); !read_ok) return std::unexpected(read_ok.error());
    return token;
  }

  // The buffered tokens, for a reader that keeps its place by index instead
  // of copying each token out (the parser's cursor): slots [0, filled()).
  // read() and this window are two ways to walk; one walk uses one of them.
  const CursorToken& slot(std::uint32_t index) const { return buffer_[index]; }
  CursorToken& slot(std::uint32_t index) { return buffer_[index]; }
  std::uint32_t filled() const { return filled_; }

  // Fills the buffer afresh from slot 0.
  std::expected<void, CursorError> fill() { return fill_from(0); }

  // Moves the token in slot `keep` to slot 0 and fills the slots behind it.
  // When the error comes before any new token, slot 1 repeats slot 0, so a
  // reader one slot behind the end still has a token after its own.
  std::expected<void, CursorError> slide(std::uint32_t keep) { return slide_kept(keep, 1); }
  // The same keeping the token before slot `keep` as well: it goes to slot
  // 0 and the kept token to slot 1, so that a reader can still look back at
  // the token it has just passed. When the error comes before any new
  // token, slot 2 repeats slot 1.
  std::expected<void, CursorError> slide_after(std::uint32_t keep) { return slide_kept(keep - 1, 2); }

 private:
  // Moves the `kept` tokens from slot `first` on to the front and fills the
  // slots behind them; on an error before any new token the last kept token
  // is repeated once.
  std::expected<void, CursorError> slide_kept(std::uint32_t first, std::uint32_t kept) {
    for (std::uint32_t i = 0; i < kept; ++i) buffer_[i] = buffer_[first + i];
    auto filled = fill_from(kept);
    if (!filled) [[unlikely]] {
      buffer_[kept] = buffer_[kept - 1];
      filled_ = kept + 1;
    }
    return filled;
  }
  // Fills slots [from, kBuffered) with the next tokens, from the list or by
  // scanning, up to the first error or the end-of-file token; an error met
  // before any token is returned at once, a later one when the tokens
  // before it are used up. Afterwards the next token to hand out is in slot
  // `from`.
  std::expected<void, CursorError> fill_from(std::uint32_t from);
  std::expected<void, CursorError> read_listed(CursorToken& into);

  std::array<CursorToken, kBuffered> buffer_{};
  std::uint32_t next_ = 0;    // the next buffered token to hand out
  std::uint32_t filled_ = 0;  // buffered tokens
  // The error that ended the last buffer, handed out once its tokens are.
  std::optional<CursorError> pending_error_;
  std::vector<lex::LexToken> tokens_;
  std::string_view text_;
  std::size_t index_ = 0;  // the next token of the list
  std::size_t pos_ = 0;    // where scanning goes on
  std::size_t line_ = 1;
  bool listed_ = false;
};

// Number of line breaks in `text`: "\n", "\r\n" and a lone "\r" count one
// each.
std::size_t count_line_breaks(std::string_view text);

}  // namespace kez::tokenize
