// Any byte string walks through the parser's cursor without a crash: each
// significant token lies inside the text, directly after its run of
// trivia, on the line that counting the breaks before it gives, with the
// blank-line and comment flags that lexing that trivia again gives; the
// walk ends at end of file or at a cursor error of one of the three codes.
// A second cursor reading the text itself, not a token list, walks in step
// and must agree token for token and error for error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compiler/parser/parser.hpp"

namespace {

using kez::core::DiagnosticCode;
using kez::lex::TokenKind;

// The flags of a run of trivia, from its own tokens.
void check_trivia_flags(std::string_view trivia, bool blank_line, bool comment) {
  bool blank_seen = false;
  bool comment_seen = false;
  for (const kez::lex::LexToken& t : kez::lex::lex(trivia)) {
    if (t.kind == TokenKind::Whitespace) {
      blank_seen = blank_seen || kez::tokenize::count_line_breaks(t.text(trivia)) >= 2;
    } else {
      comment_seen = true;
    }
  }
  if (blank_seen != blank_line || comment_seen != comment) std::abort();
}

void check_error(const kez::parser::ParseError& e, std::size_t size) {
  const DiagnosticCode code = e.diagnostic.code;
  if (code != DiagnosticCode::ParseUnexpectedToken && code != DiagnosticCode::ParseUnterminatedString &&
      code != DiagnosticCode::ParseUnterminatedComment) {
    std::abort();
  }
  if (!e.diagnostic.range || e.diagnostic.range->end > size || e.line == 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parser = kez::parser::Parser::over_text(text, 3, kez::parser::kFileNestingBudget);
  auto scanned = kez::lexer::KezLexer::from_text(text);
  if (parser.has_value() != scanned.has_value()) std::abort();
  if (!parser) {
    check_error(parser.error(), size);
    if (parser.error().diagnostic.range->start != scanned.error().range.start) std::abort();
    return 0;
  }
  std::size_t counted_to = 0;
  std::size_t line = 1;
  for (;;) {
    const auto& token = parser->current();
    const auto& range = token.range;
    if (kez::lex::is_trivia(token.kind) || range.end() > size) std::abort();
    if (token.leading.start + token.leading.len != range.start) std::abort();
    line += kez::tokenize::count_line_breaks(text.substr(counted_to, range.start - counted_to));
    counted_to = range.start;
    if (range.line != line) std::abort();
    const auto& twin = scanned->current();
    if (twin.range != range || twin.leading != token.leading || twin.kind != token.kind ||
        twin.blank_line_before != token.blank_line_before || twin.comment_before != token.comment_before) {
      std::abort();
    }
    check_trivia_flags(text.substr(token.leading.start, token.leading.len), parser->blank_line_before_current(),
                       token.comment_before);
    if (token.kind == TokenKind::Eof) break;
    auto moved = parser->bump();
    auto twin_moved = scanned->bump();
    if (moved.has_value() != twin_moved.has_value()) std::abort();
    if (!moved) {
      check_error(moved.error(), size);
      if (moved.error()->diagnostic.range->start != twin_moved.error().range.start) std::abort();
      break;
    }
  }
  return 0;
}
