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
  cursor.place(0);
  return cursor;
}

std::expected<void, CursorError> KezLexer::bump_at_window_end() {
  const std::uint32_t here = at();
  const std::uint32_t ahead = here + 1;
  // The end of file stays current for ever, a copy of it as its own
  // lookahead, so that the window need not grow past it: the token being
  // passed moves to the slot before, and the end of file into its place.
  if (tokenize_.slot(ahead).kind == lex::TokenKind::Eof) {
    if (here == 0) {
      // The first advance over a text of one token: the end of file is
      // current one slot up, with its copy behind it.
      tokenize_.slot(2) = tokenize_.slot(1);
      place(1);
      return {};
    }
    tokenize_.slot(here - 1) = tokenize_.slot(here);
    tokenize_.slot(here) = tokenize_.slot(ahead);
    return {};
  }
  // Otherwise the lookahead becomes current in slot 1, with the token
  // being passed in slot 0 in front of it.
  auto slid = tokenize_.slide_after(ahead);
  place(1);
  return slid;
}

}  // namespace kez::lexer
