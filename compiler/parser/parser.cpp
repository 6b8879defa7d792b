// Parser state and the primitives shared by every grammar file.
#include "compiler/parser/parser.hpp"

#include <limits>
#include <ostream>

#include "common/core/stop.hpp"
#include "common/lex/grammar.hpp"

namespace kez::parser {
namespace {

// Builds the parts that the grammar rules draw on: errors located at a token, identifier reads,
// expression nodes and fresh ids. A rule looks at the current token, consumes it through the
// lexer, and on a mismatch gets an error placed at the token it stopped on. Nodes are stamped once
// their contents are ready, from a starting offset up to the last consumed token. The id counters
// and the file id live in the parser, so ids stay unique across the rules working on one file.
constexpr std::uint32_t kLastId = std::numeric_limits<std::uint32_t>::max();

// Returns the old value and advances: a counter at 0 yields 0 and becomes 1. The value 4294967295
// is never handed out; reaching it stops, so the counter cannot wrap and repeat an id.
std::uint32_t draw(std::uint32_t& counter, std::string_view overflow_message) {
  // Unreachable under the token budget; a stop rather than a diagnostic.
  if (counter == kLastId) core::internal_stop(overflow_message);
  return counter++;
}

}  // namespace

ParseError ParseError::at_code(const token::SourceRange& location, core::DiagnosticCode code,
                               std::string message) {
  core::StructuredDiagnostic diagnostic{
      code, location.file,
      core::TextRange::at(static_cast<std::uint32_t>(location.start),
                          static_cast<std::uint32_t>(location.len)),
      {}};
  // The message is copied into the argument here because the next line moves it into the error
  // itself.
  diagnostic = std::move(diagnostic).with_argument("message", message);
  return ParseError{std::move(diagnostic), std::move(message), location.line};
}

ParseError ParseError::from_cursor(const tokenize::CursorError& error, std::uint32_t file) {
  token::SourceRange location = error.range;
  // The cursor's ranges hold file 0, so without this the error would point at the wrong file.
  location.file = file;
  switch (error.error) {
    case lex::LexErrorKind::UnterminatedString:
      return at_code(location, core::DiagnosticCode::ParseUnterminatedString, "unterminated string");
    case lex::LexErrorKind::UnterminatedBlockComment:
      return at_code(location, core::DiagnosticCode::ParseUnterminatedComment,
                     "unterminated block comment");
    case lex::LexErrorKind::UnterminatedLuaBlock:
      return at_code(location, core::DiagnosticCode::ParseUnexpectedToken, "unterminated lua block");
    default:
      core::internal_stop("token cursor reported a mark that is not an error");
  }
}

// Moves the error to the heap, leaving one owned pointer for the rules to pass up.
ParseFailure::ParseFailure(ParseError error) : error_(new ParseError(std::move(error))) {}

void ParseFailure::release(ParseError* error) noexcept { delete error; }

std::string to_string(const ParseError& error) {
  if (error.line == 0) return error.message;
  return std::to_string(error.line) + ": " + error.message;
}

std::ostream& operator<<(std::ostream& out, const ParseError& error) { return out << to_string(error); }

bool starts_lowercase(std::string_view text) { return lex::starts_lowercase(text); }

Parser::Parser(lexer::KezLexer lexer, std::uint32_t file, std::size_t nesting_budget)
    : lexer_(std::move(lexer)), nesting_budget_(nesting_budget), file_(file) {}

EntryResult<Parser> Parser::over_text(std::string_view text, std::uint32_t file,
                                      std::size_t nesting_budget) {
  auto tokens = lex::lex_with_limit(text, std::numeric_limits<std::size_t>::max());
  if (!tokens) {
    return std::unexpected(ParseError::at_code({0, 0, 1, file}, core::DiagnosticCode::ParseResourceLimit,
                                               "source text is too large (limit 4294967295 bytes)"));
  }
  auto cursor = lexer::KezLexer::from_stream(std::move(*tokens), text);
  // The cursor can already fail while it is being set up. No parser exists at that point, so the
  // file id is passed by hand.
  if (!cursor) return std::unexpected(ParseError::from_cursor(cursor.error(), file));
  return Parser(std::move(*cursor), file, nesting_budget);
}

ParseError Parser::cursor_error(const tokenize::CursorError& error) const {
  return ParseError::from_cursor(error, file_);
}

// Call before consuming anything. The found part shows the token's kind, not its source text.
ParseError Parser::expected_error(lex::TokenKind kind) const {
  return error_here("expected `" + std::string(lex::user_string(kind)) + "`, found `" + std::string(found()) + "`");
}

ParseResult<std::string> Parser::expect_ident() {
  auto name = expect_ident_text();
  if (!name) return std::unexpected(std::move(name.error()));
  return std::string(*name);
}

ParseError Parser::ident_error() const {
  return error_here("expected identifier, found `" + std::string(found()) + "`");
}

// On failure `out` keeps its earlier contents, since it is cleared only after the name has been
// read.
ParseResult<void> Parser::expect_ident_into(std::string& out) {
  auto name = expect_ident_text();
  if (!name) [[unlikely]] return std::unexpected(std::move(name.error()));
  // Appended to an emptied string: assigning goes through the library's
  // general replace, several times the cost for a name this short.
  out.clear();
  out.append(*name);
  return {};
}

void Parser::id_overflow(std::string_view message) { core::internal_stop(message); }

// Call before consuming a token beyond the node, or the range grows too long: with `start` 4 and
// the last consumed token ending at 9, the length is 5.
ast::Expr Parser::mk(ast::ExprKind&& kind, std::size_t start, std::size_t line) {
  const ast::ExprId id{file_, draw(next_expr_, "expression ID overflow")};
  return ast::Expr(std::move(kind), id, node_range(start, line));
}

// Draws from the same counter as `mk`, so nodes made either way never share an id.
ParseResult<ast::Expr> Parser::mk_result(ast::ExprKind&& kind, std::size_t start, std::size_t line) {
  const ast::ExprId id{file_, draw(next_expr_, "expression ID overflow")};
  return ParseResult<ast::Expr>(std::in_place, std::move(kind), id, node_range(start, line));
}

// Types, patterns, trait references and generic parameters count separately, so a type and a
// pattern may both hold number 0 in one file.
ast::TypeId Parser::next_type_id() { return {file_, draw(next_type_, "type ID overflow")}; }
ast::PatternId Parser::next_pattern_id() { return {file_, draw(next_pattern_, "pattern ID overflow")}; }
ast::TraitRefId Parser::next_trait_ref_id() {
  return {file_, draw(next_trait_ref_, "trait reference ID overflow")};
}
ast::GenericParamId Parser::next_generic_param_id() {
  return {file_, draw(next_generic_param_, "generic parameter ID overflow")};
}

bool Parser::blank_line_before_current() const { return current().blank_line_before; }

ParseError Parser::error_here(std::string message, core::DiagnosticCode code) const {
  return ParseError::at_code(current_location(), code, std::move(message));
}

std::string_view Parser::found() const { return lex::user_string(current_kind()); }

// Raised before the deeper step runs: with a budget of 16, a step entered at depth 15 runs and one
// at depth 16 fails.
ParseError Parser::nesting_exceeded() const {
  return error_here("parser nesting budget exceeded (limit " + std::to_string(nesting_budget_) + ")",
                    core::DiagnosticCode::ParseResourceLimit);
}

}  // namespace kez::parser
