// Patterns of match arms, `if let` and `while let`.
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {

using lex::TokenKind;

namespace {

// Turns the tokens at the parser's current position into a pattern tree. Parser::parse_pattern
// chooses a route from the kind of the current token: literals and ranges go through
// parse_pattern_literal, names through path_pattern, which hands over to tuple_struct or
// struct_pattern when a bracket follows the path. Those two call parse_pattern again for their
// parts, so nesting is charged there. Pattern ids are drawn only once a node has been read to its
// end, which numbers children before parents.
bool starts_literal(TokenKind kind) {
  switch (kind) {
    case TokenKind::KwTrue:
    case TokenKind::KwFalse:
    case TokenKind::Int:
    case TokenKind::Float:
    case TokenKind::Str:
    case TokenKind::Minus: return true;
    default: return false;
  }
}

ParseResult<ast::Pattern> literal_or_range(Parser& p) {
  KEZ_PARSE_TRY(auto&& lo, p.parse_pattern_literal());
  // Read before the bump below, which moves past the token that tells `..=` from `..`.
  bool inclusive = p.at(TokenKind::DotDotEq);
  if (!inclusive && !p.at(TokenKind::DotDot)) {
    return ast::Pattern(ast::Pattern::Literal{ast::Box<ast::Expr>(std::move(lo))});
  }
  KEZ_PARSE_CHECK(p.bump());
  // The upper bound is required, so `1..` fails here. The bounds are not compared: `5..1` is
  // accepted as written.
  KEZ_PARSE_TRY(auto&& hi, p.parse_pattern_literal());
  return ast::Pattern(ast::Pattern::Range{ast::Box<ast::Expr>(std::move(lo)),
                                          ast::Box<ast::Expr>(std::move(hi)), inclusive});
}

// The caller has already seen the `(`, which is skipped without a check. An empty list is allowed,
// so `Unit()` gives a node with no elements.
ParseResult<ast::Pattern> tuple_struct(Parser& p, std::vector<std::string> path) {
  KEZ_PARSE_CHECK(p.bump());  // (
  std::vector<ast::Pattern> elements;
  if (!p.at(TokenKind::RParen)) {
    for (;;) {
      KEZ_PARSE_TRY(auto&& element, p.parse_pattern());
      elements.push_back(std::move(element));
      if (!p.at(TokenKind::Comma)) break;
      KEZ_PARSE_CHECK(p.bump());
      // Allows a trailing comma: `Pair(a, b,)` stops here with two elements. Without this the `)`
      // would be read as a pattern and rejected.
      if (p.at(TokenKind::RParen)) break;
    }
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  ast::PatternId id = p.next_pattern_id();
  return ast::Pattern(ast::Pattern::TupleStruct{std::move(path), std::move(elements), id});
}

ParseResult<ast::Pattern> struct_pattern(Parser& p, std::vector<std::string> path) {
  KEZ_PARSE_CHECK(p.bump());  // {
  std::vector<std::pair<std::string, ast::Pattern>> fields;
  bool rest = false;
  if (!p.at(TokenKind::RBrace)) {
    for (;;) {
      // `..` ends the list whatever follows, so `P { .., x }` fails at the comma when the closing
      // brace is expected.
      if (p.at(TokenKind::DotDot)) {
        KEZ_PARSE_CHECK(p.bump());
        rest = true;
        break;
      }
      // Taken before the name is consumed, because the shorthand form needs the range of the name
      // itself.
      token::SourceRange name_range = p.current_location();
      KEZ_PARSE_TRY(std::string name, p.expect_ident());
      if (p.at(TokenKind::Colon)) {
        KEZ_PARSE_CHECK(p.bump());
        KEZ_PARSE_TRY(auto&& sub, p.parse_pattern());
        fields.emplace_back(std::move(name), std::move(sub));
      } else {
        // Shorthand binds the field's own name, whatever its case.
        ast::Pattern binding = ast::Pattern::Binding{name, name_range};
        fields.emplace_back(std::move(name), std::move(binding));
      }
      if (!p.at(TokenKind::Comma)) break;
      KEZ_PARSE_CHECK(p.bump());
      if (p.at(TokenKind::RBrace)) break;
    }
  }
  KEZ_PARSE_CHECK(p.expect(TokenKind::RBrace));
  // Drawn after the fields, so that patterns nested in them have the lower ids.
  ast::PatternId id = p.next_pattern_id();
  return ast::Pattern(ast::Pattern::Struct{std::move(path), std::move(fields), rest, id});
}

// Tells the wildcard, binding, path, tuple-struct and struct forms apart by the first name and the
// token after it. A wildcard or binding returns early and draws no pattern id.
ParseResult<ast::Pattern> path_pattern(Parser& p) {
  if (p.current_text() == "_") {
    KEZ_PARSE_CHECK(p.bump());
    return ast::Pattern(ast::Pattern::Wildcard{});
  }
  token::SourceRange first_range = p.current_location();
  KEZ_PARSE_TRY(std::string_view first, p.expect_ident_text());
  // Case decides only for a name standing alone: `x` binds and `None` is a path, while `some(x)`
  // and `a::b` are never bindings.
  if (!p.at(TokenKind::ColonColon) && !p.at(TokenKind::LParen) && !p.at(TokenKind::LBrace) &&
      starts_lowercase(first)) {
    // The common case, a binding: no list at all.
    return ParseResult<ast::Pattern>(std::in_place, std::in_place_type<ast::Pattern::Binding>, std::string(first),
                                     first_range);
  }
  std::vector<std::string> segments;
  // Most paths with a `::` have two segments (an enum and its variant): a
  // list grown one at a time would move the first on the way to two.
  if (p.at(TokenKind::ColonColon)) segments.reserve(2);
  segments.emplace_back(first);
  while (p.at(TokenKind::ColonColon)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(std::string_view segment, p.expect_ident_text());
    segments.emplace_back(segment);
  }
  if (p.at(TokenKind::LParen)) return tuple_struct(p, std::move(segments));
  if (p.at(TokenKind::LBrace)) return struct_pattern(p, std::move(segments));
  ast::PatternId id = p.next_pattern_id();
  return ast::Pattern(ast::Pattern::Path{std::move(segments), id});
}

}  // namespace

// Each call takes one nesting level, which bounds the recursion through tuple-struct and struct
// patterns.
ParseResult<ast::Pattern> Parser::parse_pattern() {
  return with_nesting([&]() -> ParseResult<ast::Pattern> {
    TokenKind kind = current_kind();
    if (starts_literal(kind)) return literal_or_range(*this);
    if (kind == TokenKind::Ident || kind == TokenKind::KwSelf) return path_pattern(*this);
    return std::unexpected(grammar::unexpected(*this, "expected pattern, found `{}`"));
  });
}

// Takes a nesting level of its own, so the pattern `1` costs two levels and `-1` three. Number
// text is kept as spelled: `0x_ff` is not converted here.
ParseResult<ast::Expr> Parser::parse_pattern_literal() {
  return with_nesting([&]() -> ParseResult<ast::Expr> {
    token::SourceRange start = current().range;
    switch (current_kind()) {
      case TokenKind::KwTrue:
      case TokenKind::KwFalse: {
        bool value = current_kind() == TokenKind::KwTrue;
        KEZ_PARSE_CHECK(bump());
        return mk_result(ast::ExprKind::Bool{value}, start.start, start.line);
      }
      case TokenKind::Int: {
        std::string text(current_text());
        KEZ_PARSE_CHECK(bump());
        return mk_result(ast::ExprKind::Int{std::move(text)}, start.start, start.line);
      }
      case TokenKind::Float: {
        std::string text(current_text());
        KEZ_PARSE_CHECK(bump());
        return mk_result(ast::ExprKind::Float{std::move(text)}, start.start, start.line);
      }
      case TokenKind::Str: {
        std::string text(current_text());
        KEZ_PARSE_CHECK(bump());
        return mk_result(ast::ExprKind::Str{std::move(text)}, start.start, start.line);
      }
      case TokenKind::Minus: {
        KEZ_PARSE_CHECK(bump());
        // Recursing accepts any literal after the minus, so `--1` and `-true` parse. The operand's
        // node is made first and gets the lower expression id.
        KEZ_PARSE_TRY(auto&& operand, parse_pattern_literal());
        return mk_result(ast::ExprKind::Unary{ast::UnaryOp::Neg, ast::Box<ast::Expr>(std::move(operand))},
                         start.start, start.line);
      }
      default:
        return std::unexpected(
            grammar::unexpected(*this, "expected literal in pattern, found `{}`"));
    }
  });
}

}  // namespace kez::parser
