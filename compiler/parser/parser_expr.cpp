// Expressions: assignment, binary operators by precedence, prefix operators,
// primaries and postfix chains.
#include "common/lex/grammar.hpp"
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {

using grammar::box;
using lex::TokenKind;

namespace {

struct BinaryOperator {
  ast::BinOp op;
  std::uint8_t level;  // higher binds tighter
};

constexpr std::uint8_t kRangeLevel = lex::RANGE_LEVEL;

ast::BinOp binary_op(TokenKind kind) {
  switch (kind) {
    case TokenKind::QuestionQuestion: return ast::BinOp::Coalesce;
    case TokenKind::OrOr: return ast::BinOp::Or;
    case TokenKind::AndAnd: return ast::BinOp::And;
    case TokenKind::EqEq: return ast::BinOp::Eq;
    case TokenKind::BangEq: return ast::BinOp::Ne;
    case TokenKind::Lt: return ast::BinOp::Lt;
    case TokenKind::LtEq: return ast::BinOp::Le;
    case TokenKind::Gt: return ast::BinOp::Gt;
    case TokenKind::GtEq: return ast::BinOp::Ge;
    case TokenKind::KwIn: return ast::BinOp::In;
    case TokenKind::Plus: return ast::BinOp::Add;
    case TokenKind::Minus: return ast::BinOp::Sub;
    case TokenKind::Star: return ast::BinOp::Mul;
    case TokenKind::Slash: return ast::BinOp::Div;
    default: return ast::BinOp::Rem;
  }
}

// Levels are the shared table's, so both parsers group operators alike.
// Asked once after every operand, so forced inline.
[[gnu::always_inline]] inline std::optional<BinaryOperator> binary_operator(TokenKind kind) {
  const auto level = lex::binary_level(kind);
  if (!level) return std::nullopt;
  return BinaryOperator{binary_op(kind), *level};
}

// The outer optional says whether the token assigns at all; the inner one is
// the compound operator, absent for plain `=`.
std::optional<std::optional<ast::BinOp>> assignment_operator(TokenKind kind) {
  switch (kind) {
    case TokenKind::Eq: return std::optional<ast::BinOp>{};
    case TokenKind::PlusEq: return ast::BinOp::Add;
    case TokenKind::MinusEq: return ast::BinOp::Sub;
    case TokenKind::StarEq: return ast::BinOp::Mul;
    case TokenKind::SlashEq: return ast::BinOp::Div;
    case TokenKind::PercentEq: return ast::BinOp::Rem;
    default: return std::nullopt;
  }
}

ParseResult<ast::Expr> postfix_chain(Parser& p);

// Sub-expressions with brackets of their own lift the struct-literal
// restriction of a surrounding condition.
ParseResult<ast::Expr> delimited_expr(Parser& p) {
  grammar::StructLiteralGuard guard(p, false);
  return p.parse_expr();
}

}  // namespace

// The expression rules keep their result in one named ParseResult that
// every path returns, errors included, so it is built in the caller's slot
// and never moved on the way out.
//
// Each of the three rules below is a nesting level: the expression, the
// binary level (one more per right operand) and the unary level (one more
// per prefix operator). A level's budget check stands at its entry, and no
// token passes between the entries of an expression, its binary level and
// its first unary level, so the three checks come down to one of the
// deepest, made by whoever enters them; the `_level` bodies then only count.
ParseResult<ast::Expr> Parser::parse_expr() {
  if (depth_ + 2 >= nesting_budget_) [[unlikely]] return std::unexpected(nesting_exceeded());
  return expr_level();
}

ParseResult<ast::Expr> Parser::expr_level() {
  NestingLevel level(depth_);
  token::SourceRange start = current().range;
  ParseResult<ast::Expr> target = bin_level(0);
  if (!target) return target;
  auto op = assignment_operator(current_kind());
  if (!op) return target;
  if (auto moved = bump(); !moved) {
    target = std::unexpected(std::move(moved.error()));
    return target;
  }
  ParseResult<ast::Expr> value = parse_expr();
  if (!value) {
    target = std::unexpected(std::move(value.error()));
    return target;
  }
  ast::Box<ast::Expr> assigned = box(std::move(*target));
  remake<ast::ExprKind::Assign>(*target, start.start, start.line, std::move(assigned), box(std::move(*value)), *op);
  return target;
}

// Costs exactly what parse_expr costs (three levels down to a primary): the
// flag is switched around parse_expr rather than a level of its own added,
// so that each pair of brackets deepens an expression by three levels.
ParseResult<ast::Expr> Parser::parse_expr_allow_struct() { return delimited_expr(*this); }

ParseResult<ast::Expr> Parser::parse_bin(std::uint8_t min_level) {
  if (depth_ + 1 >= nesting_budget_) [[unlikely]] return std::unexpected(nesting_exceeded());
  return bin_level(min_level);
}

ParseResult<ast::Expr> Parser::bin_level(std::uint8_t min_level) {
  NestingLevel level(depth_);
  token::SourceRange start = current().range;
  ParseResult<ast::Expr> lhs = unary_level();
  while (lhs) {
    TokenKind kind = current_kind();
    const bool range = kind == TokenKind::DotDot || kind == TokenKind::DotDotEq;
    auto op = binary_operator(kind);
    if (range ? min_level > kRangeLevel : !op || op->level < min_level) break;
    if (auto moved = bump(); !moved) {
      lhs = std::unexpected(std::move(moved.error()));
      break;
    }
    ParseResult<ast::Expr> rhs = parse_bin(range ? kRangeLevel + 1 : static_cast<std::uint8_t>(op->level + 1));
    if (!rhs) {
      lhs = std::unexpected(std::move(rhs.error()));
      break;
    }
    ast::Box<ast::Expr> left = box(std::move(*lhs));
    if (range) {
      remake<ast::ExprKind::Range>(*lhs, start.start, start.line, std::move(left), box(std::move(*rhs)),
                                   kind == TokenKind::DotDotEq);
    } else {
      remake<ast::ExprKind::Binary>(*lhs, start.start, start.line, op->op, std::move(left), box(std::move(*rhs)));
    }
  }
  return lhs;
}

ParseResult<ast::Expr> Parser::parse_unary() {
  if (depth_ >= nesting_budget_) [[unlikely]] return std::unexpected(nesting_exceeded());
  return unary_level();
}

ParseResult<ast::Expr> Parser::unary_level() {
  NestingLevel level(depth_);
  TokenKind kind = current_kind();
  if (kind != TokenKind::Minus && kind != TokenKind::Bang) [[likely]] return postfix_chain(*this);
  token::SourceRange start = current().range;
  KEZ_PARSE_CHECK(bump());
  KEZ_PARSE_TRY(auto&& operand, parse_unary());
  ast::UnaryOp op = kind == TokenKind::Minus ? ast::UnaryOp::Neg : ast::UnaryOp::Not;
  return make<ast::ExprKind::Unary>(start.start, start.line, op, box(std::move(operand)));
}

// ---------------------------------------------------------------- primaries

namespace {

ParseResult<ast::Expr> primary(Parser& p, token::SourceRange start);
ParseResult<ast::Expr> path_or_struct_lit(Parser& p, token::SourceRange start);
ParseResult<ast::Expr> closure(Parser& p, token::SourceRange start);

// One postfix operator applied to `expr`; false when the current token is
// none.
ParseResult<bool> postfix_step(Parser& p, token::SourceRange start, ast::Expr& expr) {
  switch (p.current_kind()) {
    case TokenKind::Question: {
      KEZ_PARSE_CHECK(p.bump());
      ast::Box<ast::Expr> inner = box(std::move(expr));
      p.remake<ast::ExprKind::Try>(expr, start.start, start.line, std::move(inner));
      return true;
    }
    case TokenKind::Dot:
    case TokenKind::QuestionDot: {
      bool optional = p.current_kind() == TokenKind::QuestionDot;
      KEZ_PARSE_CHECK(p.bump());
      token::SourceRange name_range = p.current().range;
      KEZ_PARSE_TRY(std::string_view name, p.expect_ident_text());
      auto turbofish = p.start_list<ast::Type>();
      if (p.at(TokenKind::ColonColon)) {
        KEZ_PARSE_CHECK(p.bump());
        KEZ_PARSE_CHECK(p.expect(TokenKind::Lt));
        while (!p.at(TokenKind::Gt)) {
          KEZ_PARSE_TRY(auto&& ty, p.parse_type());
          turbofish.push_back(std::move(ty));
          if (!p.at(TokenKind::Comma)) break;
          KEZ_PARSE_CHECK(p.bump());
        }
        KEZ_PARSE_CHECK(p.expect(TokenKind::Gt));
      }
      if (p.at(TokenKind::LParen)) {
        KEZ_PARSE_TRY(auto&& args, p.parse_call_args());
        ast::Box<ast::Expr> receiver = box(std::move(expr));
        ast::Box<ast::expr_kind::MethodCallExtra> extra;
        extra.emplace(grammar::InPlace{[name] { return std::string(name); }}, turbofish.take(), name_range.start,
                      name_range.line, optional);
        p.remake<ast::ExprKind::MethodCall>(expr, start.start, start.line, std::move(receiver), std::move(args),
                                            std::move(extra));
        return true;
      }
      if (!turbofish.empty()) {
        return std::unexpected(p.error_here("method turbofish must be followed by `(...)`"));
      }
      ast::Box<ast::Expr> base = box(std::move(expr));
      ast::Box<ast::expr_kind::FieldExtra> extra;
      extra.emplace(grammar::InPlace{[name] { return std::string(name); }}, name_range.start, name_range.line,
                    optional);
      p.remake<ast::ExprKind::Field>(expr, start.start, start.line, std::move(base), std::move(extra));
      return true;
    }
    case TokenKind::LParen: {
      KEZ_PARSE_TRY(auto&& args, p.parse_call_args());
      ast::Box<ast::Expr> callee = box(std::move(expr));
      p.remake<ast::ExprKind::Call>(expr, start.start, start.line, std::move(callee), std::move(args));
      return true;
    }
    case TokenKind::LBracket: {
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(auto&& index, delimited_expr(p));
      KEZ_PARSE_CHECK(p.expect(TokenKind::RBracket));
      ast::Box<ast::Expr> base = box(std::move(expr));
      p.remake<ast::ExprKind::Index>(expr, start.start, start.line, std::move(base), box(std::move(index)));
      return true;
    }
    default: return false;
  }
}

// The tokens postfix_step acts on. Most primaries stand alone: this test
// keeps them from a call that would only report that nothing follows.
bool starts_postfix(TokenKind kind) {
  switch (kind) {
    case TokenKind::Question:
    case TokenKind::Dot:
    case TokenKind::QuestionDot:
    case TokenKind::LParen:
    case TokenKind::LBracket: return true;
    default: return false;
  }
}

ParseResult<ast::Expr> postfix_chain(Parser& p) {
  token::SourceRange start = p.current().range;
  ParseResult<ast::Expr> expr = primary(p, start);
  while (expr && starts_postfix(p.current_kind())) {
    ParseResult<bool> applied = postfix_step(p, start, *expr);
    if (!applied) {
      expr = std::unexpected(std::move(applied.error()));
    } else if (!*applied) {
      break;
    }
  }
  return expr;
}

// An Int, Float or Str token, its text kept as written.
template <class K>
ParseResult<ast::Expr> literal(Parser& p, token::SourceRange start) {
  std::string_view text = p.current_text();
  KEZ_PARSE_CHECK(p.bump());
  return p.make<K>(start.start, start.line, grammar::InPlace{[text] { return std::string(text); }});
}

ParseResult<ast::Expr> primary(Parser& p, token::SourceRange start) {
  switch (p.current_kind()) {
    case TokenKind::KwIf: return p.parse_if();
    case TokenKind::KwMatch: return p.parse_match();
    case TokenKind::KwLoop: {
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(auto&& body, p.parse_block());
      return p.make<ast::ExprKind::Loop>(start.start, start.line, std::move(body));
    }
    case TokenKind::LBrace: {
      KEZ_PARSE_TRY(auto&& block, p.parse_block());
      return p.make<ast::ExprKind::Block>(start.start, start.line, std::move(block));
    }
    case TokenKind::KwTrue:
    case TokenKind::KwFalse: {
      bool value = p.current_kind() == TokenKind::KwTrue;
      KEZ_PARSE_CHECK(p.bump());
      return p.make<ast::ExprKind::Bool>(start.start, start.line, value);
    }
    case TokenKind::Int: return literal<ast::ExprKind::Int>(p, start);
    case TokenKind::Float: return literal<ast::ExprKind::Float>(p, start);
    case TokenKind::Str: return literal<ast::ExprKind::Str>(p, start);
    case TokenKind::Ident:
    case TokenKind::KwSelf: return path_or_struct_lit(p, start);
    case TokenKind::Pipe:
    case TokenKind::OrOr: return closure(p, start);
    case TokenKind::Hash: return p.parse_map_literal(start.start, start.line);
    case TokenKind::LParen: {
      KEZ_PARSE_CHECK(p.bump());
      KEZ_PARSE_TRY(auto&& inner, p.parse_expr_allow_struct());
      KEZ_PARSE_CHECK(p.expect(TokenKind::RParen));
      return inner;
    }
    case TokenKind::LBracket: {
      KEZ_PARSE_CHECK(p.bump());
      auto elements = p.start_list<ast::Expr>();
      while (!p.at(TokenKind::RBracket) && !p.at(TokenKind::Eof)) {
        KEZ_PARSE_TRY(auto&& element, p.parse_expr_allow_struct());
        elements.push_back(std::move(element));
        if (!p.at(TokenKind::Comma)) break;
        KEZ_PARSE_CHECK(p.bump());
      }
      KEZ_PARSE_CHECK(p.expect(TokenKind::RBracket));
      return p.make<ast::ExprKind::VecLit>(start.start, start.line, elements.take());
    }
    default: return std::unexpected(grammar::unexpected(p, "expected expression, found `{}`"));
  }
}

ParseResult<ast::Expr> path_or_struct_lit(Parser& p, token::SourceRange start) {
  KEZ_PARSE_TRY(std::string_view first, p.expect_ident_text());
  const bool struct_lit_follows = p.at(TokenKind::LBrace) && !p.no_struct_literal;
  if (!p.at(TokenKind::ColonColon) && !struct_lit_follows) {
    // The common case, a local or an item of this module: no list at all.
    return p.make<ast::ExprKind::Path>(start.start, start.line,
                                       grammar::InPlace{[first] { return ast::Segments(std::in_place, first); }});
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
  if (p.at(TokenKind::LBrace) && !p.no_struct_literal) {
    KEZ_PARSE_TRY(auto&& fields, p.parse_struct_lit_fields());
    return p.make<ast::ExprKind::StructLit>(start.start, start.line, std::move(segments), std::move(fields));
  }
  return p.make<ast::ExprKind::Path>(start.start, start.line, std::move(segments));
}

ParseResult<ast::Expr> closure(Parser& p, token::SourceRange start) {
  // Gathered on the pending stack: the closure keeps them in a list of its
  // own, which a vector would reach only by a second allocation.
  auto params = p.start_list<ast::ClosureParam>();
  if (p.at(TokenKind::OrOr)) {
    KEZ_PARSE_CHECK(p.bump());
  } else {
    KEZ_PARSE_CHECK(p.bump());  // |
    while (!p.at(TokenKind::Pipe) && !p.at(TokenKind::Eof)) {
      token::SourceRange name_range = p.current_location();
      KEZ_PARSE_TRY(std::string name, p.expect_ident());
      KEZ_PARSE_TRY(std::optional<ast::Type> ty, grammar::optional_annotation(p));
      params.push_back(ast::ClosureParam{std::move(name), name_range, std::move(ty)});
      if (!p.at(TokenKind::Comma)) break;
      KEZ_PARSE_CHECK(p.bump());
    }
    KEZ_PARSE_CHECK(p.expect(TokenKind::Pipe));
  }
  std::optional<ast::Type> return_type;
  if (p.at(TokenKind::Arrow)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(auto&& t, p.parse_type());
    return_type = std::move(t);
  }
  ast::ClosureBody body;
  if (p.at(TokenKind::LBrace)) {
    KEZ_PARSE_TRY(auto&& block, p.parse_block());
    body = ast::ClosureBody::Block{ast::Box<ast::Block>(std::move(block))};
  } else {
    KEZ_PARSE_TRY(auto&& e, delimited_expr(p));
    body = ast::ClosureBody::Expr{box(std::move(e))};
  }
  return p.make<ast::ExprKind::Closure>(start.start, start.line, params.take_list(), std::move(return_type),
                                        std::move(body));
}

}  // namespace

ParseResult<std::vector<std::pair<std::string, ast::Expr>>> Parser::parse_struct_lit_fields() {
  KEZ_PARSE_CHECK(expect(TokenKind::LBrace));
  auto fields = start_list<std::pair<std::string, ast::Expr>>();
  while (!at(TokenKind::RBrace)) {
    token::SourceRange name_start = current().range;
    KEZ_PARSE_TRY(std::string name, expect_ident());
    if (at(TokenKind::Colon)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(auto&& value, delimited_expr(*this));
      fields.emplace_back(std::move(name), std::move(value));
    } else {
      // Shorthand `{ x }`: the value is the path `x`, ranged over the name.
      ast::Expr value = mk(ast::ExprKind::Path{ast::Segments(name)}, name_start.start, name_start.line);
      fields.emplace_back(std::move(name), std::move(value));
    }
    if (!at(TokenKind::Comma)) break;
    KEZ_PARSE_CHECK(bump());
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
  return fields.take();
}

ParseResult<ast::Expr> Parser::parse_map_literal(std::size_t start, std::size_t line) {
  KEZ_PARSE_CHECK(expect(TokenKind::Hash));
  KEZ_PARSE_CHECK(expect(TokenKind::LBrace));
  std::vector<std::pair<ast::Expr, ast::Expr>> entries;
  while (!at(TokenKind::RBrace)) {
    KEZ_PARSE_TRY(auto&& key, delimited_expr(*this));
    KEZ_PARSE_CHECK(expect(TokenKind::Colon));
    KEZ_PARSE_TRY(auto&& value, delimited_expr(*this));
    entries.emplace_back(std::move(key), std::move(value));
    if (!at(TokenKind::Comma)) break;
    KEZ_PARSE_CHECK(bump());
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
  return make<ast::ExprKind::MapLit>(start, line, std::move(entries));
}

ParseResult<std::vector<ast::Expr>> Parser::parse_call_args() {
  KEZ_PARSE_CHECK(expect(TokenKind::LParen));
  if (at(TokenKind::RParen)) {
    KEZ_PARSE_CHECK(bump());
    return std::vector<ast::Expr>{};
  }
  // A lone argument, the most common list, goes straight into a list of
  // one: on the pending list it would be moved twice, whole tree node and
  // all, on its way to the same place.
  KEZ_PARSE_TRY(auto&& first, delimited_expr(*this));
  bool more = at(TokenKind::Comma);
  if (more) {
    KEZ_PARSE_CHECK(bump());
    more = !at(TokenKind::RParen);
  }
  if (!more) {
    KEZ_PARSE_CHECK(expect(TokenKind::RParen));
    ParseResult<std::vector<ast::Expr>> one(std::in_place);
    one->reserve(1);
    one->push_back(std::move(first));
    return one;
  }
  auto args = start_list<ast::Expr>();
  args.push_back(std::move(first));
  while (!at(TokenKind::RParen)) {
    KEZ_PARSE_TRY(auto&& arg, delimited_expr(*this));
    args.push_back(std::move(arg));
    if (!at(TokenKind::Comma)) break;
    KEZ_PARSE_CHECK(bump());
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RParen));
  return args.take();
}

}  // namespace kez::parser
