// Generic parameter lists with their bounds, `where` clauses, and the
// balanced `<...>` the compiler passes over without keeping.
#include <algorithm>

#include "compiler/parser/grammar_support.hpp"

namespace kez::parser {
namespace {

using lex::TokenKind;

// One bound: a `::` path and its type arguments. The path's id is drawn
// after the arguments are read.
ParseResult<ast::TraitRef> parse_bound(Parser& p) {
  KEZ_PARSE_TRY(std::string path, p.expect_ident());
  while (p.at(TokenKind::ColonColon)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(std::string segment, p.expect_ident());
    path += "::";
    path += segment;
  }
  std::vector<std::string> plain;
  std::vector<ast::Type> args;
  KEZ_PARSE_CHECK(p.parse_type_arguments(plain, args));
  return ast::TraitRef{std::move(path), p.next_trait_ref_id(), std::move(args)};
}

// One or more bounds separated by `+`; a `+` must be followed by a bound.
ParseResult<std::vector<ast::TraitRef>> parse_bounds(Parser& p) {
  std::vector<ast::TraitRef> bounds;
  while (true) {
    KEZ_PARSE_TRY(ast::TraitRef bound, parse_bound(p));
    bounds.push_back(std::move(bound));
    KEZ_PARSE_TRY(bool more, p.accept(TokenKind::Plus));
    if (!more) return bounds;
  }
}

}  // namespace

ParseResult<std::vector<ast::GenericParam>> Parser::parse_generics() {
  std::vector<ast::GenericParam> params;
  if (!at(TokenKind::Lt)) return params;
  KEZ_PARSE_CHECK(bump());
  while (!at(TokenKind::Gt)) {
    KEZ_PARSE_TRY(std::string name, expect_ident());
    std::vector<ast::TraitRef> bounds;
    if (at(TokenKind::Colon)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(bounds, parse_bounds(*this));
    }
    params.push_back(ast::GenericParam{std::move(name), std::move(bounds), next_generic_param_id()});
    KEZ_PARSE_TRY(bool comma, accept(TokenKind::Comma));
    if (!comma) break;
  }
  KEZ_PARSE_CHECK(expect(TokenKind::Gt));
  return params;
}

ParseResult<void> Parser::skip_generics(std::vector<std::string>* plain_args) {
  if (!at(TokenKind::Lt)) return {};
  // Only `<` and `>` count; `->`, `<=` and `>=` are tokens of their own.
  std::size_t depth = 0;
  // Per argument at the outer level: its text when it is one identifier.
  std::string plain;
  std::size_t tokens = 0;
  // An empty argument keeps its place, except after a trailing comma.
  auto finish_argument = [&](bool closing) {
    if (plain_args && (tokens > 0 || !closing)) plain_args->push_back(tokens == 1 ? plain : std::string{});
    plain.clear();
    tokens = 0;
  };
  while (true) {
    const bool inside = depth >= 1;
    const bool outer = depth == 1;
    switch (current_kind()) {
      case TokenKind::Lt:
        ++depth;
        break;
      case TokenKind::Gt:
        if (depth == 1) {
          finish_argument(true);
          return bump();
        }
        --depth;
        break;
      case TokenKind::Comma:
        if (outer) {
          finish_argument(false);
          KEZ_PARSE_CHECK(bump());
          continue;
        }
        break;
      case TokenKind::Eof:
        return std::unexpected(error_here("unterminated `<...>`"));
      default:
        break;
    }
    // The opening `<` belongs to no argument.
    if (inside) {
      if (tokens == 0 && at(TokenKind::Ident)) plain = std::string(current_text());
      ++tokens;
    }
    KEZ_PARSE_CHECK(bump());
  }
}

ParseResult<void> Parser::parse_type_arguments(std::vector<std::string>& plain_args, std::vector<ast::Type>& types) {
  if (!at(TokenKind::Lt)) return {};
  // Arguments that are no types (`1 + 2`, `Item = T`) are passed over as
  // before, balanced, and kept as no types: read again from the `<`.
  const lexer::KezLexer saved = lexer_;
  const std::uint32_t saved_types = next_type_;
  auto read = [&]() -> ParseResult<void> {
    KEZ_PARSE_CHECK(bump());
    while (!at(TokenKind::Gt)) {
      KEZ_PARSE_TRY(ast::Type type, parse_type());
      const auto* named = std::get_if<ast::Type::Named>(&type);
      const bool plain = named != nullptr && named->args.empty() && named->name.find(':') == std::string::npos;
      plain_args.push_back(plain ? named->name : std::string{});
      types.push_back(std::move(type));
      KEZ_PARSE_TRY(bool comma, accept(TokenKind::Comma));
      if (!comma) break;
    }
    return expect(TokenKind::Gt);
  };
  const std::size_t plain_before = plain_args.size();
  const std::size_t types_before = types.size();
  if (read()) return {};
  lexer_ = saved;
  next_type_ = saved_types;
  plain_args.resize(plain_before);
  types.erase(types.begin() + static_cast<std::ptrdiff_t>(types_before), types.end());
  return skip_generics(&plain_args);
}

ParseResult<void> Parser::parse_where(std::vector<ast::GenericParam>& generics,
                                     const std::vector<ast::GenericParam>* owner,
                                     std::vector<ast::GenericParam>* owner_bounds) {
  // `where` is not a keyword; it is recognised here and nowhere else.
  if (!at(TokenKind::Ident) || current_text() != "where") return {};
  KEZ_PARSE_CHECK(bump());
  while (!at(TokenKind::Semi) && !at(TokenKind::LBrace) && !at(TokenKind::Eof)) {
    KEZ_PARSE_TRY(std::string subject, expect_ident());
    bool simple = !at(TokenKind::ColonColon);
    while (at(TokenKind::ColonColon)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_CHECK(expect_ident());
    }
    if (at(TokenKind::Lt)) {
      KEZ_PARSE_CHECK(skip_generics());
      simple = false;
    }
    std::vector<ast::TraitRef> bounds;
    if (at(TokenKind::Colon)) {
      KEZ_PARSE_CHECK(bump());
      KEZ_PARSE_TRY(bounds, parse_bounds(*this));
    }
    // Bounds on anything but one of this construct's own parameters (an
    // associated path, a name with arguments, an unknown name) are read,
    // numbered and dropped.
    if (simple) {
      auto own = std::find_if(generics.begin(), generics.end(),
                              [&](const ast::GenericParam& param) { return param.name == subject; });
      if (own != generics.end()) {
        for (ast::TraitRef& bound : bounds) own->bounds.push_back(std::move(bound));
      } else if (owner != nullptr && owner_bounds != nullptr) {
        auto outer = std::find_if(owner->begin(), owner->end(),
                                  [&](const ast::GenericParam& param) { return param.name == subject; });
        if (outer != owner->end()) {
          auto kept = std::find_if(owner_bounds->begin(), owner_bounds->end(),
                                   [&](const ast::GenericParam& param) { return param.id == outer->id; });
          if (kept == owner_bounds->end()) kept = owner_bounds->insert(owner_bounds->end(), {outer->name, {}, outer->id});
          for (ast::TraitRef& bound : bounds) kept->bounds.push_back(std::move(bound));
        }
      }
    }
    KEZ_PARSE_TRY(bool comma, accept(TokenKind::Comma));
    if (!comma) break;
  }
  return {};
}

}  // namespace kez::parser
