// Blocks, statements, conditions, `if` / `if let` chains and `match`.
#include "common/core/stop.hpp"
#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {

using grammar::box;
using lex::TokenKind;

namespace {

// One link of an `if` / `else if` chain, held until the chain's end is known.
struct IfLink {
  token::SourceRange start;
  std::optional<ast::Pattern> pattern;  // present for `if let`
  // The condition, or the `if let` value: boxed as soon as it is read, so
  // that the link carries a pointer rather than the whole node.
  ast::Box<ast::Expr> cond;
  ast::Block then_block;
};

// Reads a `let` statement and hands its parts to `emit`, which builds the
// statement where it is kept: a statement on a block's pending list would
// otherwise be moved there whole, the initialiser's tree with it.
template <class Emit>
ParseResult<void> let_parts(Parser& p, Emit&& emit) {
  KEZ_PARSE_CHECK(p.expect(TokenKind::KwLet));
  KEZ_PARSE_TRY(bool is_mut, p.accept(TokenKind::KwMut));
  token::SourceRange name_range = p.current_location();
  KEZ_PARSE_TRY(std::string_view name, p.expect_ident_text());
  KEZ_PARSE_TRY(std::optional<ast::Type> ty, grammar::optional_annotation(p));
  KEZ_PARSE_CHECK(p.expect(TokenKind::Eq));
  KEZ_PARSE_TRY(auto&& init, p.parse_expr());
  KEZ_PARSE_CHECK(p.expect(TokenKind::Semi));
  emit(grammar::InPlace{[name] { return std::string(name); }}, name_range, is_mut, std::move(ty), std::move(init));
  return {};
}

}  // namespace

ParseResult<ast::Block> Parser::parse_block() {
  return with_nesting([&] { return parse_block_inner(); });
}

ParseResult<ast::Block> Parser::parse_block_inner() {
  KEZ_PARSE_CHECK(expect(TokenKind::LBrace));
  grammar::StructLiteralGuard guard(*this, false);
  ast::Block block;
  auto stmts = start_list<ast::Stmt>();
  while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
    bool blank = blank_line_before_current();
    // Each statement goes straight onto the pending list: a statement holds
    // whole expressions, and every move of one walks them.
    switch (current_kind()) {
      case TokenKind::KwLet: {
        KEZ_PARSE_CHECK(let_parts(*this, [&](auto&&... parts) {
          stmts.emplace_back(std::in_place_type<ast::Stmt::Let>, std::forward<decltype(parts)>(parts)...);
        }));
        break;
      }
      case TokenKind::KwWhile: {
        KEZ_PARSE_TRY(auto&& s, parse_while());
        stmts.push_back(std::move(s));
        break;
      }
      case TokenKind::KwFor: {
        KEZ_PARSE_TRY(auto&& s, parse_for());
        stmts.push_back(std::move(s));
        break;
      }
      case TokenKind::KwReturn: {
        KEZ_PARSE_TRY(auto&& s, parse_return());
        stmts.push_back(std::move(s));
        break;
      }
      case TokenKind::KwBreak: {
        const ast::SourceRange keyword = current_location();
        KEZ_PARSE_CHECK(bump());
        KEZ_PARSE_TRY(bool bare, accept(TokenKind::Semi));
        if (bare) {
          stmts.emplace_back(std::in_place_type<ast::Stmt::Break>, std::nullopt, keyword);
          break;
        }
        KEZ_PARSE_TRY(auto&& value, parse_expr());
        KEZ_PARSE_CHECK(expect(TokenKind::Semi));
        stmts.emplace_back(std::in_place_type<ast::Stmt::Break>, std::move(value), keyword);
        break;
      }
      case TokenKind::KwContinue: {
        const ast::SourceRange keyword = current_location();
        KEZ_PARSE_CHECK(bump());
        KEZ_PARSE_CHECK(expect(TokenKind::Semi));
        stmts.emplace_back(std::in_place_type<ast::Stmt::Continue>, keyword);
        break;
      }
      default: {
        KEZ_PARSE_TRY(auto&& e, parse_expr());
        if (at(TokenKind::RBrace)) {
          // The tail ends the block.
          block.tail = box(std::move(e));
          block.tail_blank_before = blank;
          KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
          block.stmts = stmts.take();
          return block;
        }
        if (at(TokenKind::Semi)) {
          KEZ_PARSE_CHECK(bump());
        } else if (!ast::is_block_like(e.kind)) {
          return std::unexpected(grammar::unexpected(*this, "expected `;` or `}`, found `{}`"));
        }
        stmts.emplace_back(std::in_place_type<ast::Stmt::Expr>, std::move(e));
        break;
      }
    }
    block.blank_before.push_back(blank);
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
  block.stmts = stmts.take();
  return block;
}

ParseResult<ast::Stmt> Parser::parse_let() {
  ParseResult<ast::Stmt> stmt(std::in_place);
  auto parsed = let_parts(*this, [&](auto&&... parts) {
    stmt->emplace<ast::Stmt::Let>(std::forward<decltype(parts)>(parts)...);
  });
  if (!parsed) stmt = std::unexpected(std::move(parsed.error()));
  return stmt;
}

ParseResult<ast::Stmt> Parser::parse_while() {
  KEZ_PARSE_CHECK(expect(TokenKind::KwWhile));
  if (at(TokenKind::KwLet)) {
    KEZ_PARSE_CHECK(bump());
    KEZ_PARSE_TRY(auto&& pattern, parse_pattern());
    KEZ_PARSE_CHECK(expect(TokenKind::Eq));
    KEZ_PARSE_TRY(auto&& value, parse_cond());
    KEZ_PARSE_TRY(auto&& body, parse_block());
    return ParseResult<ast::Stmt>(std::in_place, std::in_place_type<ast::Stmt::WhileLet>,
                                  ast::Box<ast::Pattern>(std::move(pattern)), std::move(value), std::move(body));
  }
  KEZ_PARSE_TRY(auto&& cond, parse_cond());
  KEZ_PARSE_TRY(auto&& body, parse_block());
  return ParseResult<ast::Stmt>(std::in_place, std::in_place_type<ast::Stmt::While>, std::move(cond),
                                std::move(body));
}

ParseResult<ast::Stmt> Parser::parse_for() {
  KEZ_PARSE_CHECK(expect(TokenKind::KwFor));
  token::SourceRange name_range = current_location();
  KEZ_PARSE_TRY(std::string name, expect_ident());
  KEZ_PARSE_CHECK(expect(TokenKind::KwIn));
  KEZ_PARSE_TRY(auto&& iterable, parse_cond());
  KEZ_PARSE_TRY(auto&& body, parse_block());
  return ParseResult<ast::Stmt>(std::in_place, std::in_place_type<ast::Stmt::For>, std::move(name), name_range,
                                box(std::move(iterable)), std::move(body));
}

ParseResult<ast::Stmt> Parser::parse_return() {
  KEZ_PARSE_CHECK(expect(TokenKind::KwReturn));
  KEZ_PARSE_TRY(bool bare, accept(TokenKind::Semi));
  if (bare) return ast::Stmt(ast::Stmt::Return{});
  KEZ_PARSE_TRY(auto&& value, parse_expr());
  KEZ_PARSE_CHECK(expect(TokenKind::Semi));
  return ParseResult<ast::Stmt>(std::in_place, std::in_place_type<ast::Stmt::Return>, std::move(value));
}

ParseResult<ast::Expr> Parser::parse_cond() {
  grammar::StructLiteralGuard guard(*this, true);
  return parse_expr();
}

// An `else if` chain takes no nesting level per link and may be as long as
// the token budget allows, so its links are read in a loop and the nested
// nodes are assembled afterwards, innermost first. That keeps the ids in
// post-order (every link's parts before any If node, inner If before outer)
// and the ranges as a recursive reading would give them: each If runs from
// its own `if` to the last `}` of the chain.
ParseResult<ast::Expr> Parser::parse_if() {
  // Most chains are a lone `if`: its link is held here, and only the links
  // of `else if` take a list.
  IfLink first{current().range, std::nullopt, {}, ast::Block{}};
  std::vector<IfLink> more;
  std::size_t count = 0;
  ast::Box<ast::ElseBranch> tail_else;
  for (;;) {
    IfLink& link =
        count == 0 ? first : more.emplace_back(IfLink{current().range, std::nullopt, {}, ast::Block{}});
    ++count;
    KEZ_PARSE_CHECK(expect(TokenKind::KwIf));
    if (at(TokenKind::KwLet)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(auto&& pattern, parse_pattern());
      link.pattern = std::move(pattern);
      KEZ_PARSE_CHECK(expect(TokenKind::Eq));
    }
    KEZ_PARSE_TRY(auto&& cond, parse_cond());
    link.cond = box(std::move(cond));
    KEZ_PARSE_TRY(auto&& then_block, parse_block());
    link.then_block = std::move(then_block);
    if (!at(TokenKind::KwElse)) break;
    KEZ_PARSE_CHECK(bump());
    if (at(TokenKind::KwIf)) continue;
    KEZ_PARSE_TRY(auto&& else_block, parse_block());
    tail_else = ast::Box<ast::ElseBranch>(ast::ElseBranch::Block{std::move(else_block)});
    break;
  }
  ast::Box<ast::ElseBranch> else_branch = std::move(tail_else);
  for (std::size_t i = count; i-- > 0;) {
    IfLink& link = i == 0 ? first : more[i - 1];
    ast::Expr node;
    if (link.pattern) {
      remake<ast::ExprKind::IfLet>(node, link.start.start, link.start.line,
                                   ast::Box<ast::Pattern>(std::move(*link.pattern)), std::move(link.cond),
                                   std::move(link.then_block), std::move(else_branch));
    } else {
      remake<ast::ExprKind::If>(node, link.start.start, link.start.line, std::move(link.cond),
                                std::move(link.then_block), std::move(else_branch));
    }
    if (i == 0) return node;
    more.pop_back();
    else_branch.emplace(std::in_place_type<ast::ElseBranch::If>, std::move(node));
  }
  core::internal_stop("if chain without links");
}

ParseResult<ast::Box<ast::ElseBranch>> Parser::parse_else() {
  if (!at(TokenKind::KwElse)) return ast::Box<ast::ElseBranch>{};
  KEZ_PARSE_CHECK(bump());
  if (at(TokenKind::KwIf)) {
    KEZ_PARSE_TRY(auto&& chain, parse_if());
    return ast::Box<ast::ElseBranch>(ast::ElseBranch::If{std::move(chain)});
  }
  KEZ_PARSE_TRY(auto&& block, parse_block());
  return ast::Box<ast::ElseBranch>(ast::ElseBranch::Block{std::move(block)});
}

ParseResult<ast::Expr> Parser::parse_match() {
  token::SourceRange start = current().range;
  KEZ_PARSE_CHECK(expect(TokenKind::KwMatch));
  KEZ_PARSE_TRY(auto&& scrutinee, parse_cond());
  KEZ_PARSE_CHECK(expect(TokenKind::LBrace));
  auto arms = start_list<ast::MatchArm>();
  while (!at(TokenKind::RBrace) && !at(TokenKind::Eof)) {
    std::vector<ast::Pattern> patterns;
    KEZ_PARSE_TRY(auto&& first, parse_pattern());
    patterns.push_back(std::move(first));
    while (at(TokenKind::Pipe)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(auto&& alt, parse_pattern());
      patterns.push_back(std::move(alt));
    }
    ast::Box<ast::Expr> guard;
    if (at(TokenKind::KwIf)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(auto&& condition, parse_cond());
      guard = box(std::move(condition));
    }
    KEZ_PARSE_CHECK(expect(TokenKind::FatArrow));
    // An arm body may hold a struct literal even inside a condition.
    grammar::StructLiteralGuard struct_literals(*this, false);
    KEZ_PARSE_TRY(auto&& body, parse_expr());
    // The arm is put together on the pending list itself, once its body
    // (which may hold arms of its own) is read: built aside and then
    // pushed, its body would be moved twice, whole tree node and all.
    arms.emplace_back(std::move(patterns), std::move(body), std::move(guard));
    KEZ_PARSE_CHECK(accept(TokenKind::Comma));
  }
  KEZ_PARSE_CHECK(expect(TokenKind::RBrace));
  return make<ast::ExprKind::Match>(start.start, start.line, box(std::move(scrutinee)), arms.take());
}

}  // namespace kez::parser
