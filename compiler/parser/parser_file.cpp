// The parser's entry functions: lex one file under the token budget, then
// read its items, top-level statements and `lua!` blocks in file order.
#include <algorithm>
#include <deque>
#include <iterator>

#include "common/lex/grammar.hpp"
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {
namespace {

using lex::TokenKind;

bool starts_item(const Parser& p) { return lex::starts_item(p.current_kind(), p.current_text()); }

// A `#` opens attributes only when `[` follows: `#{ k: v }` is a map literal.
bool starts_attributes(const Parser& p) {
  return p.at(TokenKind::Hash) && p.lookahead().kind == TokenKind::LBracket;
}

// The item is built where it stays, `item`, and never moved on the way.
ParseResult<void> parse_top_level_item(Parser& p, ast::Item& item) {
  // Documentation is read from the trivia in front of the first token, so it
  // must stand before the attributes.
  std::optional<std::string> doc = p.leading_documentation();
  // Most items have no attributes: their empty list is never built.
  std::vector<core::Attribute> attributes;
  if (starts_attributes(p)) {
    KEZ_PARSE_TRY(attributes, p.parse_outer_attributes());
  }
  if (!starts_item(p)) return std::unexpected(p.error_here("outer attributes currently require an item"));
  KEZ_PARSE_CHECK(p.parse_item_into(item, std::move(doc)));
  if (!attributes.empty()) item.set_attributes(std::move(attributes));
  return {};
}

ParseResult<ast::Stmt> parse_lua_statement(Parser& p) {
  const std::string text(p.current_text());
  const token::SourceRange range = p.current_location();
  auto moved = p.lexer().bump();
  if (!moved) return std::unexpected(ParseError::from_cursor(moved.error(), p.file()));
  // The lexer only forms this token from `lua!`, blanks and a balanced
  // brace block, so both checks hold for every token it makes; they guard
  // against a token list built some other way.
  const std::size_t open = text.find('{');
  if (open == std::string::npos) return std::unexpected(p.error_here("Lua block must use `lua! { ... }`"));
  const std::size_t close = text.rfind('}');
  if (close == std::string::npos || close <= open) {
    return std::unexpected(p.error_here("Lua block must end with `}`"));
  }
  KEZ_PARSE_CHECK(p.accept(TokenKind::Semi));
  return ast::Stmt(ast::Stmt::Lua{range, text.substr(open + 1, close - open - 1)});
}

ParseResult<ast::Stmt> parse_top_level_statement(Parser& p) {
  switch (p.current_kind()) {
    case TokenKind::KwLet:
      return p.parse_let();
    case TokenKind::KwWhile:
      return p.parse_while();
    case TokenKind::KwFor:
      return p.parse_for();
    case TokenKind::KwReturn:
      return p.parse_return();
    case TokenKind::KwBreak: {
      const ast::SourceRange keyword = p.current_location();
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(bool bare, p.accept(TokenKind::Semi));
      if (bare) return ast::Stmt(ast::Stmt::Break{std::nullopt, keyword});
      KEZ_PARSE_TRY(ast::Expr value, p.parse_expr());
      KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
      return ast::Stmt(ast::Stmt::Break{std::move(value), keyword});
    }
    case TokenKind::KwContinue: {
      const ast::SourceRange keyword = p.current_location();
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
      return ast::Stmt(ast::Stmt::Continue{keyword});
    }
    case TokenKind::LuaBlock:
      return parse_lua_statement(p);
    default:
      break;
  }
  KEZ_PARSE_TRY(ast::Expr expr, p.parse_expr());
  KEZ_PARSE_TRY(bool semi, p.accept(TokenKind::Semi));
  // A final expression needs no `;` before the end of the file.
  if (!semi && !ast::is_block_like(expr.kind) && !p.at(TokenKind::Eof)) {
    return std::unexpected(grammar::unexpected(p, "expected `;` or `<eof>`, found `{}`"));
  }
  return ast::Stmt(ast::Stmt::Expr{std::move(expr)});
}

EntryResult<ast::Program> parse_program(std::expected<lexer::KezLexer, lexer::CursorError> cursor,
                                        std::uint32_t file, std::size_t nesting_budget) {
  if (!cursor) return std::unexpected(ParseError::from_cursor(cursor.error(), file));
  Parser p(std::move(*cursor), file, nesting_budget);

  ast::Program program;
  // Items are large; a growing vector would move every one at each doubling
  // and once more to drop its spare capacity, where a deque moves none until
  // the exact-size list is built at the end.
  std::deque<ast::Item> items;
  while (!p.at(TokenKind::Eof)) {
    if (starts_item(p) || starts_attributes(p)) {
      ParseResult<void> item = parse_top_level_item(p, items.emplace_back());
      if (!item) return std::unexpected(*item.error());
      program.chunks.push_back(ast::ChunkEntry::Item{items.size() - 1});
      continue;
    }
    program.body.blank_before.push_back(p.blank_line_before_current());
    program.chunks.push_back(ast::ChunkEntry::Stmt{program.body.stmts.size()});
    ParseResult<ast::Stmt> stmt = parse_top_level_statement(p);
    if (!stmt) return std::unexpected(*stmt.error());
    program.body.stmts.push_back(std::move(*stmt));
  }
  // The tree outlives the parse by the whole build, and a file's items are
  // many and large: no spare capacity.
  program.items.reserve(items.size());
  std::move(items.begin(), items.end(), std::back_inserter(program.items));
  return program;
}

}  // namespace

EntryResult<ast::Program> parse_with_semantic_file_and_budget(std::string_view text, std::uint32_t file,
                                                             std::size_t token_budget,
                                                             std::size_t nesting_budget) {
  // Every token takes at least one byte, so a text no longer than the budget
  // cannot exceed it: the parser then reads the text directly and no token
  // list is built.
  if (text.size() <= token_budget && text.size() <= lex::MAX_TEXT_BYTES) {
    return parse_program(lexer::KezLexer::from_text(text), file, nesting_budget);
  }
  auto tokens = lex::lex_with_limit(text, token_budget);
  if (!tokens) {
    const lex::TokenLimitError& refusal = tokens.error();
    if (refusal.reason == lex::LexRefusal::TextTooLarge) {
      return std::unexpected(ParseError::at_code({0, 0, 1, file}, core::DiagnosticCode::ParseResourceLimit,
                                                 "source text is too large (limit 4294967295 bytes)"));
    }
    const std::size_t start = refusal.range.start;
    // Only line feeds count here, unlike the cursor's line numbers.
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    return std::unexpected(ParseError::at_code(token::SourceRange::at(start, refusal.range.length(), line, file),
                                               core::DiagnosticCode::ParseResourceLimit,
                                               "token budget exceeded (limit " + std::to_string(token_budget) + ")"));
  }
  return parse_token_stream_with_file(std::move(*tokens), text, file, token_budget, nesting_budget);
}

EntryResult<ast::Program> parse_token_stream_with_file(std::vector<lex::LexToken> tokens, std::string_view text,
                                                       std::uint32_t file, std::size_t token_budget,
                                                       std::size_t nesting_budget) {
  return parse_program(lexer::KezLexer::from_stream(std::move(tokens), text), file, nesting_budget);
}

}  // namespace kez::parser
