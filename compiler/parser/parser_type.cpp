// Type syntax: named types with generic arguments, references, function
// types, tuples, `!` and `()`.
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {

using lex::TokenKind;

namespace {

// Zero or more types separated by `,`, with an optional trailing `,`, up to
// (not including) `close`, left on the pending list for the caller to take
// in the form its node keeps.
ParseResult<void> type_list(Parser& p, TokenKind close, Parser::PendingList<ast::Type>& types) {
  if (p.at(close)) return {};
  for (;;) {
    KEZ_PARSE_TRY(auto&& ty, p.parse_type());
    types.push_back(std::move(ty));
    if (!p.at(TokenKind::Comma)) break;
    KEZ_PARSE_CHECK(p.bump());
    if (p.at(close)) break;
  }
  return {};
}

ParseResult<std::vector<ast::Type>> type_list(Parser& p, TokenKind close) {
  auto types = p.start_list<ast::Type>();
  KEZ_PARSE_CHECK(type_list(p, close, types));
  return types.take();
}

ParseResult<ast::Type> fn_type(Parser& p) {
  KEZ_PARSE_CHECK(p.bump());  // fn
  KEZ_PARSE_CHECK(p.expect(TokenKind::LParen));
  KEZ_PARSE_TRY(auto&& params, type_list(p, TokenKind::RParen));
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  ast::Type::Fn fn{std::move(params), ast::Box<ast::Type>(ast::Type::Unit{})};
  KEZ_PARSE_TRY(bool arrow, p.accept(TokenKind::Arrow));
  if (arrow) {
    KEZ_PARSE_TRY(auto&& ret, p.parse_type());
    fn.ret = ast::Box<ast::Type>(std::move(ret));
  }
  return ast::Type(std::move(fn));
}

ParseResult<ast::Type> ref_type(Parser& p) {
  KEZ_PARSE_CHECK(p.bump());  // &
  KEZ_PARSE_TRY(bool is_mut, p.accept(TokenKind::KwMut));
  // `dyn` after the reference marker is accepted and leaves no trace.
  KEZ_PARSE_CHECK(p.accept(TokenKind::KwDyn));
  KEZ_PARSE_TRY(auto&& inner, p.parse_type());
  return ast::Type(ast::Type::Ref{ast::Box<ast::Type>(std::move(inner)), is_mut});
}

ParseResult<ast::Type> paren_type(Parser& p) {
  KEZ_PARSE_CHECK(p.bump());  // (
  KEZ_PARSE_TRY(bool empty, p.accept(TokenKind::RParen));
  if (empty) return ast::Type(ast::Type::Unit{});
  KEZ_PARSE_TRY(auto&& first, p.parse_type());
  KEZ_PARSE_TRY(bool comma, p.accept(TokenKind::Comma));
  if (!comma) {
    KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
    return first;
  }
  std::vector<ast::Type> elements;
  elements.push_back(std::move(first));
  KEZ_PARSE_TRY(auto&& rest, type_list(p, TokenKind::RParen));
  for (auto& ty : rest) elements.push_back(std::move(ty));
  KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
  return ast::Type(ast::Type::Tuple{std::move(elements)});
}

// The path and generic arguments of a named type, read into the node that
// keeps them: a name built beside it would be moved in, a library call per
// type.
ParseResult<void> named_parts(Parser& p, ast::Type::Named& named) {
  KEZ_PARSE_CHECK(p.expect_ident_into(named.name));
  for (;;) {
    KEZ_PARSE_TRY(bool more, p.accept(TokenKind::ColonColon));
    if (!more) break;
    KEZ_PARSE_TRY(std::string_view segment, p.expect_ident_text());
    named.name += "::";
    named.name += segment;
  }
  KEZ_PARSE_TRY(bool generic, p.accept(TokenKind::Lt));
  if (generic) {
    auto list = p.start_list<ast::Type>();
    KEZ_PARSE_CHECK(type_list(p, TokenKind::Gt, list));
    named.args = list.take_list();
    KEZ_PARSE_CHECK(p.expect(TokenKind::Gt));
  }
  // Drawn after the arguments so that type ids come in post-order.
  named.id = p.next_type_id();
  return {};
}

// One named result on every path, so that it is built in the caller's slot.
ParseResult<ast::Type> named_type(Parser& p) {
  ParseResult<ast::Type> type(std::in_place, std::in_place_type<ast::Type::Named>);
  if (auto parsed = named_parts(p, *std::get_if<ast::Type::Named>(&*type)); !parsed) {
    type = std::unexpected(std::move(parsed.error()));
  }
  return type;
}

}  // namespace

ParseResult<ast::Type> Parser::parse_type() {
  return with_nesting([&]() -> ParseResult<ast::Type> {
    switch (current_kind()) {
      case TokenKind::Bang: KEZ_PARSE_CHECK(bump()); return ast::Type(ast::Type::Never{});
      case TokenKind::KwFn: return fn_type(*this);
      case TokenKind::Amp: return ref_type(*this);
      case TokenKind::LParen: return paren_type(*this);
      default: return named_type(*this);
    }
  });
}

}  // namespace kez::parser
