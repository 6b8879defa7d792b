#pragma once
// Helpers shared by the expression, statement, pattern and type grammar
// files of the parser. Internal to compiler/parser.
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "compiler/parser/parser.hpp"

// Runs a fallible step and leaves the enclosing function with its error:
//   KEZ_PARSE_TRY(auto expr, p.parse_expr());
//   KEZ_PARSE_CHECK(p.expect(lex::TokenKind::Semi));
#define KEZ_PARSE_CAT2(a, b) a##b
#define KEZ_PARSE_CAT(a, b) KEZ_PARSE_CAT2(a, b)
#define KEZ_PARSE_TRY_IMPL(tmp, decl, expr)                 \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  decl = std::move(*tmp)
#define KEZ_PARSE_TRY(decl, expr) \
  KEZ_PARSE_TRY_IMPL(KEZ_PARSE_CAT(kez_parse_try_, __LINE__), decl, expr)
#define KEZ_PARSE_CHECK(expr)                                                           \
  do {                                                                                  \
    auto kez_parse_check_ = (expr);                                                     \
    if (!kez_parse_check_) return std::unexpected(std::move(kez_parse_check_.error())); \
  } while (0)

namespace kez::parser::grammar {

// Sets the no-struct-literal flag for one sub-parse and puts back the value
// it had on entry, whichever way the sub-parse ends.
class StructLiteralGuard {
 public:
  StructLiteralGuard(Parser& p, bool value) : p_(p), saved_(p.no_struct_literal) {
    p_.no_struct_literal = value;
  }
  ~StructLiteralGuard() { p_.no_struct_literal = saved_; }
  StructLiteralGuard(const StructLiteralGuard&) = delete;
  StructLiteralGuard& operator=(const StructLiteralGuard&) = delete;

 private:
  Parser& p_;
  bool saved_;
};

// A syntax error at the current token whose message names that token's
// kind: `message` holds one "{}" for it.
inline ParseError unexpected(const Parser& p, std::string_view message) {
  std::string text(message);
  if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, p.found());
  return p.error_here(std::move(text));
}

// A value built in the slot that finally holds it: handed to make, remake
// or emplace_back in place of the value, it converts where the node's member
// is initialised, so a name or literal text taken from the source is copied
// once and never moved on the way in.
template <class Build>
struct InPlace {
  Build build;
  operator std::invoke_result_t<Build&>() { return build(); }
};
template <class Build>
InPlace(Build) -> InPlace<Build>;

// `: Type` where a colon follows (a `let`'s or a closure parameter's
// annotation), else nothing.
inline ParseResult<std::optional<ast::Type>> optional_annotation(Parser& p) {
  std::optional<ast::Type> ty;
  if (p.at(lex::TokenKind::Colon)) {
    KEZ_PARSE_CHECK(p.bump());
    KEZ_PARSE_TRY(ty, p.parse_type());
  }
  return ty;
}

// Moves the node once, straight into its heap cell.
inline ast::Box<ast::Expr> box(ast::Expr&& e) {
  ast::Box<ast::Expr> boxed;
  boxed.emplace(std::move(e));
  return boxed;
}

}  // namespace kez::parser::grammar
