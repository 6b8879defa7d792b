/*
 * Gives typed views over a generic syntax tree: casts pick a wrapper by node kind, and accessors
 * find a construct's parts by scanning its direct children and comparing text positions. A part
 * that is absent comes back as an empty optional, so callers can query half-typed source. Node
 * accessors keep no results and scan again on each call, while the pattern-field and use-import
 * iterators copy their elements at construction and then advance a position through them.
 * Attributes take a further step: they are lowered recursively into core values, and the first
 * error ends the conversion and is passed up as a message.
 */
#include "server/syntax/ast.hpp"

#include <utility>

#include "common/core/meta_literal.hpp"

namespace kez::syntax::ast {
namespace {

using K = SyntaxKind;

// A minus sign is not part of a literal kind. Pattern::kind and pattern_literal deal with it
// themselves, so negative numbers need both this test and a check for K::Minus.
bool is_literal_kind(K k) { return k == K::KwTrue || k == K::KwFalse || k == K::Int || k == K::Float || k == K::Str; }

// Child nodes and non-trivia child tokens, in order.
std::vector<SyntaxElement> significant_children(const SyntaxNode& node) {
  std::vector<SyntaxElement> out;
  for (const SyntaxElement& e : node.children_with_tokens()) {
    if (e.is_node() || !is_trivia(e.kind())) out.push_back(e);
  }
  return out;
}

std::uint32_t start_of(const SyntaxNode& n) { return n.text_range().start; }

// The last child node casting to T that starts before `limit`.
template <class T>
std::optional<T> last_child_before(const SyntaxNode& node, std::uint32_t limit) {
  // Only the start is compared with `limit`, which is exclusive. Each match overwrites the one
  // before, so the nearest one ahead of the limit wins.
  std::optional<T> found;
  for (const SyntaxNode& c : node.children()) {
    if (start_of(c) >= limit) continue;
    if (auto cast = T::cast(c)) found = std::move(cast);
  }
  return found;
}

// The first child node casting to T that starts at or after `from`.
template <class T>
std::optional<T> first_child_from(const SyntaxNode& node, std::uint32_t from) {
  // The bound is inclusive, so passing the end offset of a token also finds a node that follows it
  // with no space between.
  for (const SyntaxNode& c : node.children()) {
    if (start_of(c) < from) continue;
    if (auto cast = T::cast(c)) return cast;
  }
  return std::nullopt;
}

template <class T>
std::optional<T> last_child(const SyntaxNode& node) {
  std::optional<T> found;
  for (const SyntaxNode& c : node.children()) {
    if (auto cast = T::cast(c)) found = std::move(cast);
  }
  return found;
}

}  // namespace

// Looks at direct children only and returns the first match. An `else` inside a nested if
// expression is therefore not mistaken for one that belongs to `node`, and many accessors below
// rely on this.
std::optional<SyntaxToken> token(const SyntaxNode& node, SyntaxKind kind) {
  for (const SyntaxElement& e : node.children_with_tokens()) {
    if (e.is_token() && e.kind() == kind) return e.as_token();
  }
  return std::nullopt;
}

// The index is zero-based and counts only children that cast to Expr; tokens and other nodes do
// not use up a position.
std::optional<Expr> nth_child(const SyntaxNode& node, std::size_t index) {
  std::size_t seen = 0;
  for (const SyntaxNode& c : node.children()) {
    auto expr = Expr::cast(c);
    if (!expr) continue;
    if (seen == index) return expr;
    ++seen;
  }
  return std::nullopt;
}

// ---- names

#define KEZ_AST_FIRST_IDENT_NAME(Name) \
  std::optional<SyntaxToken> Name::name() const { return token(node_, K::Ident); }
// These names are the first identifier token directly under the declaration. Identifiers inside
// child nodes, such as a nested parameter, are not considered.
KEZ_AST_FIRST_IDENT_NAME(FnDecl)
KEZ_AST_FIRST_IDENT_NAME(StructDecl)
KEZ_AST_FIRST_IDENT_NAME(EnumDecl)
KEZ_AST_FIRST_IDENT_NAME(TraitDecl)
KEZ_AST_FIRST_IDENT_NAME(ParamDecl)
KEZ_AST_FIRST_IDENT_NAME(GenericParam)
KEZ_AST_FIRST_IDENT_NAME(FieldDecl)
KEZ_AST_FIRST_IDENT_NAME(EnumVariant)
KEZ_AST_FIRST_IDENT_NAME(TraitMethodSig)
KEZ_AST_FIRST_IDENT_NAME(ExternFnDecl)
#undef KEZ_AST_FIRST_IDENT_NAME

// The first identifier is the contextual word `annotation` itself.
std::optional<SyntaxToken> AnnotationDecl::name() const {
  // For `annotation foo` the loop passes over `annotation` and returns `foo`. With nothing but the
  // contextual word there is no second identifier, and the result is empty.
  bool first = true;
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (!e.is_token() || e.kind() != K::Ident) continue;
    if (!first) return e.as_token();
    first = false;
  }
  return std::nullopt;
}

// ---- classifying enums

std::optional<Item> Item::cast(const SyntaxNode& node) {
  // The cast result is dereferenced without a test, so each case label must name exactly the kind
  // its wrapper accepts. A mismatched pair would dereference an empty optional. The Stmt, Expr and
  // Type casts follow the same rule.
  switch (node.kind()) {
    case K::AnnotationDecl: return Item{*AnnotationDecl::cast(node)};
    case K::FnDecl: return Item{*FnDecl::cast(node)};
    case K::StructDecl: return Item{*StructDecl::cast(node)};
    case K::EnumDecl: return Item{*EnumDecl::cast(node)};
    case K::TraitDecl: return Item{*TraitDecl::cast(node)};
    case K::ImplDecl: return Item{*ImplDecl::cast(node)};
    case K::ExternBlock: return Item{*ExternBlock::cast(node)};
    case K::UseDecl: return Item{*UseDecl::cast(node)};
    default: return std::nullopt;
  }
}

// LoopExpr is accepted here as well as in Expr::cast, so a loop placed directly in a block is a
// statement of its own. Block::tail depends on that distinction.
std::optional<Stmt> Stmt::cast(const SyntaxNode& node) {
  switch (node.kind()) {
    case K::LetStmt: return Stmt{*LetStmt::cast(node)};
    case K::ExprStmt: return Stmt{*ExprStmt::cast(node)};
    case K::LuaStmt: return Stmt{*LuaStmt::cast(node)};
    case K::ReturnStmt: return Stmt{*ReturnStmt::cast(node)};
    case K::WhileStmt: return Stmt{*WhileStmt::cast(node)};
    case K::LoopExpr: return Stmt{*LoopExpr::cast(node)};
    case K::ForStmt: return Stmt{*ForStmt::cast(node)};
    case K::BreakStmt: return Stmt{*BreakStmt::cast(node)};
    case K::ContinueStmt: return Stmt{*ContinueStmt::cast(node)};
    default: return std::nullopt;
  }
}

// Block counts as an expression. Code that looks for an Expr among the children of an `if`, loop
// or match arm must bound the search by position, or it could pick up the body instead of the
// condition.
std::optional<Expr> Expr::cast(const SyntaxNode& node) {
  switch (node.kind()) {
    case K::BinExpr: return Expr{*BinExpr::cast(node)};
    case K::UnaryExpr: return Expr{*UnaryExpr::cast(node)};
    case K::RangeExpr: return Expr{*RangeExpr::cast(node)};
    case K::ClosureExpr: return Expr{*ClosureExpr::cast(node)};
    case K::LoopExpr: return Expr{*LoopExpr::cast(node)};
    case K::AssignExpr: return Expr{*AssignExpr::cast(node)};
    case K::TryExpr: return Expr{*TryExpr::cast(node)};
    case K::CallExpr: return Expr{*CallExpr::cast(node)};
    case K::MethodCallExpr: return Expr{*MethodCallExpr::cast(node)};
    case K::FieldExpr: return Expr{*FieldExpr::cast(node)};
    case K::IndexExpr: return Expr{*IndexExpr::cast(node)};
    case K::PathExpr: return Expr{*PathExpr::cast(node)};
    case K::LiteralExpr: return Expr{*LiteralExpr::cast(node)};
    case K::ArrayExpr: return Expr{*ArrayExpr::cast(node)};
    case K::ParenExpr: return Expr{*ParenExpr::cast(node)};
    case K::IfExpr: return Expr{*IfExpr::cast(node)};
    case K::MatchExpr: return Expr{*MatchExpr::cast(node)};
    case K::StructLitExpr: return Expr{*StructLitExpr::cast(node)};
    case K::TableExpr: return Expr{*TableExpr::cast(node)};
    case K::Block: return Expr{*Block::cast(node)};
    default: return std::nullopt;
  }
}

std::optional<Type> Type::cast(const SyntaxNode& node) {
  switch (node.kind()) {
    case K::PathType: return Type{*PathType::cast(node)};
    case K::RefType: return Type{*RefType::cast(node)};
    case K::TupleType: return Type{*TupleType::cast(node)};
    case K::FnType: return Type{*FnType::cast(node)};
    case K::NeverType: return Type{*NeverType::cast(node)};
    default: return std::nullopt;
  }
}

namespace {
template <class V>
const SyntaxNode& syntax_of(const V& value) {
  // The explicit reference return type matters: without it the lambda would return a copy, and
  // this function would hand out a reference to a temporary. The reference refers into the wrapper
  // held by `value`, so it must not outlive that.
  return std::visit([](const auto& n) -> const SyntaxNode& { return n.syntax(); }, value);
}
}  // namespace

const SyntaxNode& Item::syntax() const { return syntax_of(value); }
const SyntaxNode& Stmt::syntax() const { return syntax_of(value); }
const SyntaxNode& Expr::syntax() const { return syntax_of(value); }
const SyntaxNode& Type::syntax() const { return syntax_of(value); }

// ---- node accessors

std::optional<VariantList> EnumDecl::variant_list() const { return child<VariantList>(node_); }

// Finds the implementing type in both forms: `impl Show for Point` and `impl Point` give `Point`.
// When `for` is present, identifiers up to it are skipped, so a missing name after `for` gives an
// empty result and not the trait's name.
std::optional<SyntaxToken> ImplDecl::type_name() const {
  auto for_token = token(node_, K::KwFor);
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (!e.is_token() || e.kind() != K::Ident) continue;
    if (for_token && e.text_range().start <= for_token->text_range().start) continue;
    return e.as_token();
  }
  return std::nullopt;
}

std::optional<SyntaxToken> LiteralExpr::value() const {
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (e.is_token() && !is_trivia(e.kind())) return e.as_token();
  }
  return std::nullopt;
}

// Kinds are tried in the order of the list, not in source order. Operators inside the operands sit
// in child nodes and are not seen by token().
std::optional<SyntaxToken> AssignExpr::op() const {
  for (K kind : {K::Eq, K::PlusEq, K::MinusEq, K::StarEq, K::SlashEq, K::PercentEq}) {
    if (auto t = token(node_, kind)) return t;
  }
  return std::nullopt;
}

// Returns the first direct operator token in source order. With `a * b` as a child node of `a * b
// + c`, the answer is `+`. `in` is treated as a binary operator too.
std::optional<SyntaxToken> BinExpr::op() const {
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (!e.is_token()) continue;
    switch (e.kind()) {
      case K::KwIn:
      case K::Plus:
      case K::Minus:
      case K::Star:
      case K::Slash:
      case K::Percent:
      case K::EqEq:
      case K::BangEq:
      case K::Lt:
      case K::LtEq:
      case K::Gt:
      case K::GtEq:
      case K::AndAnd:
      case K::OrOr:
      case K::QuestionQuestion: return e.as_token();
      default: break;
    }
  }
  return std::nullopt;
}

std::optional<SyntaxToken> UnaryExpr::op() const {
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (e.is_token() && (e.kind() == K::Minus || e.kind() == K::Bang || e.kind() == K::Amp)) return e.as_token();
  }
  return std::nullopt;
}

// Collects the names ahead of the brace, so `a::B { x }` gives `a` and `B`. The position test
// keeps out names that are direct tokens after the brace; if there is no brace yet, every direct
// name is taken.
std::vector<SyntaxToken> StructLitExpr::path_segments() const {
  auto brace = token(node_, K::LBrace);
  std::vector<SyntaxToken> out;
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (!e.is_token() || (e.kind() != K::Ident && e.kind() != K::KwSelf)) continue;
    if (brace && e.text_range().start >= brace->text_range().start) continue;
    out.push_back(*e.as_token());
  }
  return out;
}

// The last block is used because the condition may be a block itself: in `if { a } { b }` the body
// is `{ b }`. With an `else`, the search has to stop there, or the else block would be returned.
std::optional<Block> IfExpr::then_block() const {
  if (auto else_token = token(node_, K::KwElse)) {
    return last_child_before<Block>(node_, else_token->text_range().start);
  }
  return last_child<Block>(node_);
}

// Needs the then block as its right-hand limit, since that block is an Expr too. For `if { a }`
// the single block is taken as the body, which leaves no condition.
std::optional<Expr> IfExpr::condition() const {
  auto then = then_block();
  if (!then) return std::nullopt;
  return last_child_before<Expr>(node_, start_of(then->syntax()));
}

// In `else if c { x }` the block belongs to the nested IfExpr and is not a direct child, so this
// is empty and else_if() returns the nested node.
std::optional<Block> IfExpr::else_block() const {
  auto else_token = token(node_, K::KwElse);
  if (!else_token) return std::nullopt;
  return first_child_from<Block>(node_, else_token->text_range().end);
}

std::optional<IfExpr> IfExpr::else_if() const {
  auto else_token = token(node_, K::KwElse);
  if (!else_token) return std::nullopt;
  return first_child_from<IfExpr>(node_, else_token->text_range().end);
}

namespace {
// The last expression child before the node's last block child.
std::optional<Expr> loop_head(const SyntaxNode& node) {
  // The last block is the body, so a head that is a block itself still works: `while { a } { b }`
  // has the head `{ a }`. In a `for`, a Pattern node is passed over because Expr::cast rejects
  // that kind.
  auto block = last_child<Block>(node);
  if (!block) return std::nullopt;
  return last_child_before<Expr>(node, start_of(block->syntax()));
}
}  // namespace

std::optional<Expr> WhileStmt::condition() const { return loop_head(node_); }
std::optional<Expr> ForStmt::iter() const { return loop_head(node_); }

// The `if` token is what tells a guard from a body. Without an arrow there is no limit to search
// up to, so the first expression is taken as the guard.
std::optional<Expr> MatchArm::guard() const {
  if (!token(node_, K::KwIf)) return std::nullopt;
  auto arrow = token(node_, K::FatArrow);
  if (!arrow) return child<Expr>(node_);
  return last_child_before<Expr>(node_, arrow->text_range().start);
}

// Without an arrow, expressions are told apart by count: if there is an `if`, index 0 is the guard
// that guard() reports and index 1 is the body; otherwise index 0 is the body.
std::optional<Expr> MatchArm::body() const {
  if (auto arrow = token(node_, K::FatArrow)) return first_child_from<Expr>(node_, arrow->text_range().end);
  return nth_child(node_, token(node_, K::KwIf) ? 1 : 0);
}

// The value of a block is its last statement when that is an expression without a semicolon: `{ a;
// b }` gives `b`, `{ a; b; }` gives nothing. A final `let` or direct `loop` is not an ExprStmt and
// gives nothing either.
std::optional<Expr> Block::tail() const {
  auto last = last_child<Stmt>(node_);
  if (!last) return std::nullopt;
  const auto* stmt = std::get_if<ExprStmt>(&last->value);
  if (stmt == nullptr || token(stmt->syntax(), K::Semi)) return std::nullopt;
  return child<Expr>(stmt->syntax());
}

// Trims trivia from both ends of the node's range. A node at 10..30 with a space at 10..11 and a
// newline at 29..30 gives 11..29. The tokens kept are not checked to be braces.
core::TextRange Block::braces_range() const {
  const core::TextRange whole = node_.text_range();
  // Stepping to neighbouring tokens could leave the node, so both loops also compare against the
  // node's own range and stop at its edge.
  std::optional<SyntaxToken> first = node_.first_token();
  while (first && is_trivia(first->kind()) && first->text_range().end < whole.end) first = first->next_token();
  std::optional<SyntaxToken> last = node_.last_token();
  while (last && is_trivia(last->kind()) && last->text_range().start > whole.start) last = last->prev_token();
  // A node with nothing but trivia, or no tokens, gives an empty range at its end, so callers
  // still receive a valid position.
  if (!first || !last || is_trivia(first->kind()) || is_trivia(last->kind())) {
    return core::TextRange(whole.end, whole.end);
  }
  return core::TextRange(first->text_range().start, last->text_range().end);
}

// ---- receivers

std::optional<SyntaxToken> self_receiver_token(const SyntaxNode& fn) {
  // `self` counts as a receiver only between the parentheses. If `)` is missing, any direct `self`
  // after `(` is accepted, which keeps an unfinished signature usable.
  auto open = token(fn, K::LParen);
  if (!open) return std::nullopt;
  auto close = token(fn, K::RParen);
  for (const SyntaxElement& e : fn.children_with_tokens()) {
    if (!e.is_token() || e.kind() != K::KwSelf) continue;
    const core::TextRange r = e.text_range();
    if (r.start < open->text_range().end) continue;
    if (close && r.end > close->text_range().start) continue;
    return e.as_token();
  }
  return std::nullopt;
}

std::optional<ReceiverKind> receiver_kind(const SyntaxNode& fn) {
  auto self = self_receiver_token(fn);
  if (!self) return std::nullopt;
  // Trivia is dropped so that the tokens before `self` can be read by index, whatever the spacing:
  // `& mut self` and `&mut self` are the same.
  const std::vector<SyntaxElement> s = significant_children(fn);
  const SyntaxElement target(*self);
  std::size_t i = 0;
  while (i < s.size() && !(s[i] == target)) ++i;
  if (i == s.size()) return std::nullopt;
  // Looks backwards from `self`: `&` directly before it means Ref, and `mut` preceded by `&` means
  // RefMut. For `mut self` the token before `mut` is not `&`, so it is a plain Value.
  if (i >= 1 && s[i - 1].kind() == K::Amp && s[i - 1].is_token()) return ReceiverKind::Ref;
  if (i >= 2 && s[i - 1].is_token() && s[i - 1].kind() == K::KwMut && s[i - 2].is_token() &&
      s[i - 2].kind() == K::Amp) {
    return ReceiverKind::RefMut;
  }
  return ReceiverKind::Value;
}

std::uint8_t receiver_kind_byte(const SyntaxNode& fn) {
  auto kind = receiver_kind(fn);
  // 3 means there is no receiver, so no ReceiverKind enumerator may use that value.
  return kind ? static_cast<std::uint8_t>(*kind) : 3;
}

// ---- patterns

std::string PatternLiteral::text() const {
  // Trivia between sign and number is not kept, so `- 1` reads as `-1`.
  std::string out;
  for (const SyntaxToken& m : minus_signs) out += m.text();
  out += literal.text();
  return out;
}

PatternKind Pattern::kind() const {
  // The order of these tests decides the result. `A::B(x)` also holds `::`, so the parenthesis
  // must be checked before Path. `P { x, .. }` also holds `..`, so the brace must be checked
  // before Range.
  if (token(node_, K::LParen)) return PatternKind::TupleStruct;
  if (token(node_, K::LBrace)) return PatternKind::Struct;
  if (token(node_, K::DotDot) || token(node_, K::DotDotEq)) return PatternKind::Range;
  if (token(node_, K::ColonColon)) return PatternKind::Path;
  std::optional<SyntaxElement> first;
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (e.is_node() || !is_trivia(e.kind())) {
      first = e;
      break;
    }
  }
  if (!first || first->is_node()) return PatternKind::Unknown;
  const SyntaxToken t = *first->as_token();
  const K k = t.kind();
  // The wildcard is recognised by its text and must come before the name test, which would
  // otherwise take a leading underscore as a binding.
  if (t.text() == "_") return PatternKind::Wildcard;
  if (k == K::Ident || k == K::KwSelf) {
    const std::string_view text = t.text();
    // A bare name is classified by its first character: `x`, `_x` and `self` bind, while `None` is
    // a path. A first byte outside `a` to `z` and underscore, including a non-ASCII one, also
    // means Path.
    const char c = text.empty() ? '\0' : text.front();
    return c == '_' || (c >= 'a' && c <= 'z') ? PatternKind::Binding : PatternKind::Path;
  }
  // A leading minus is enough for Literal, even if no number follows; pattern_literal then reports
  // the missing literal as an empty result.
  if (is_literal_kind(k) || k == K::Minus) return PatternKind::Literal;
  return PatternKind::Unknown;
}

std::optional<SyntaxToken> Pattern::binding_name() const {
  if (kind() != PatternKind::Binding) return std::nullopt;
  for (const SyntaxElement& e : node_.children_with_tokens()) {
    if (e.is_token() && (e.kind() == K::KwSelf || e.kind() == K::Ident)) return e.as_token();
  }
  return std::nullopt;
}

// Gathers the minus signs ahead of the first literal and ignores other elements, trivia included.
// A run without a literal gives nothing, even if it had a sign.
std::optional<PatternLiteral> pattern_literal(const std::vector<SyntaxElement>& run) {
  std::vector<SyntaxToken> minus;
  for (const SyntaxElement& e : run) {
    if (e.is_node()) continue;
    if (e.kind() == K::Minus) {
      minus.push_back(*e.as_token());
    } else if (is_literal_kind(e.kind())) {
      return PatternLiteral{std::move(minus), *e.as_token()};
    }
  }
  return std::nullopt;
}

std::optional<PatternRange> Pattern::range() const {
  if (kind() != PatternKind::Range) return std::nullopt;
  std::vector<SyntaxElement> all;
  for (const SyntaxElement& e : node_.children_with_tokens()) all.push_back(e);
  // Splits at the first range operator: `-1..=5` gives `-1` and `5`. Either side may be empty, as
  // in `1..`, and the operator token is kept so callers can tell `..` from `..=`.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].is_token() || (all[i].kind() != K::DotDot && all[i].kind() != K::DotDotEq)) continue;
    std::vector<SyntaxElement> before(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i));
    std::vector<SyntaxElement> after(all.begin() + static_cast<std::ptrdiff_t>(i) + 1, all.end());
    return PatternRange{pattern_literal(before), pattern_literal(after), *all[i].as_token()};
  }
  return std::nullopt;
}

PatternFieldIter Pattern::fields() const { return PatternFieldIter(node_); }

PatternFieldIter::PatternFieldIter(const SyntaxNode& pattern) {
  for (const SyntaxElement& e : pattern.children_with_tokens()) children_.push_back(e);
}

std::optional<PatternField> PatternFieldIter::next() {
  const std::size_t n = children_.size();
  // Does no bounds check, so each use must test `pos_ < n` first.
  auto is_tok = [&](std::size_t i, K k) { return children_[i].is_token() && children_[i].kind() == k; };
  // pos_ is zero only before the first call, so this jump past the opening brace happens once.
  // Without a brace pos_ ends at n, and later calls also return nothing.
  if (pos_ == 0 && n > 0) {
    while (pos_ < n && !is_tok(pos_, K::LBrace)) ++pos_;
    if (pos_ == n) return std::nullopt;
    ++pos_;
  }
  for (; pos_ < n; ++pos_) {
    const SyntaxElement& e = children_[pos_];
    if (!e.is_token()) continue;
    // Moving pos_ to the end makes the finish permanent: nothing after `..` or the closing brace
    // is reported by later calls.
    if (e.kind() == K::DotDot || e.kind() == K::RBrace) {
      pos_ = n;
      return std::nullopt;
    }
    if (e.kind() != K::KwSelf && e.kind() != K::Ident) continue;
    // In the shorthand form `{ x }` the field keeps just its name, with colon and pattern left
    // empty.
    PatternField field{*e.as_token(), std::nullopt, std::nullopt};
    ++pos_;
    auto skip_trivia = [&] {
      while (pos_ < n && children_[pos_].is_token() && is_trivia(children_[pos_].kind())) ++pos_;
    };
    skip_trivia();
    if (pos_ < n && is_tok(pos_, K::Colon)) {
      field.colon = children_[pos_].as_token();
      ++pos_;
      skip_trivia();
      // Searches for the sub-pattern but stops at a comma, `..` or `}` without consuming it, so
      // the next call still sees it. `{ x: , y }` therefore gives `x` with a colon and no pattern,
      // then `y`.
      for (; pos_ < n; ++pos_) {
        const SyntaxElement& c = children_[pos_];
        if (c.is_node()) {
          if (c.kind() == K::Pattern) {
            field.pattern = Pattern::cast(*c.as_node());
            ++pos_;
            break;
          }
          continue;
        }
        if (c.kind() == K::Comma || c.kind() == K::DotDot || c.kind() == K::RBrace) break;
      }
    }
    return field;
  }
  return std::nullopt;
}

// ---- use imports

UseImportIter UseDecl::imports() const { return UseImportIter(node_); }

UseImportIter::UseImportIter(const SyntaxNode& use_decl) {
  bool started = false;
  for (const SyntaxElement& e : use_decl.children_with_tokens()) {
    // Only direct tokens are stored. Everything before the first name, such as the `use` keyword,
    // is left out; trivia after it is kept, which is why next() has to skip it.
    if (!e.is_token()) continue;
    // A leading `self` stays in the path: kezc resolves `self::x` as a path
    // whose first segment is named `self`, and refuses it, so the editor
    // must not find `x` through it either.
    if (!started && e.kind() != K::Ident && e.kind() != K::KwSelf) continue;
    started = true;
    tokens_.push_back(*e.as_token());
  }
}

void UseImportIter::skip_trivia() {
  while (pos_ < tokens_.size() && is_trivia(tokens_[pos_].kind())) ++pos_;
}

// Yields one import per call, with groups expanded. `use a::{b, c::d as e}` gives `a::b` first,
// then `a::c::d` with alias `e`: prefix_ holds `a` between the calls.
std::optional<UseImport> UseImportIter::next() {
  const std::size_t n = tokens_.size();
  auto at = [&](K kind) { return pos_ < n && tokens_[pos_].kind() == kind; };
  auto at_name = [&] { return at(K::Ident) || at(K::KwSelf); };
  while (pos_ < n && !at_name()) {
    // The closing brace ends the group, so a name after it must not inherit the prefix.
    if (at(K::RBrace)) prefix_.clear();
    ++pos_;
  }
  if (pos_ >= n) return std::nullopt;
  // Starts from the group prefix, which is empty outside a group, so the segments returned form
  // the whole path.
  UseImport import{prefix_, std::nullopt};
  while (at_name()) {
    import.segments.push_back(tokens_[pos_]);
    ++pos_;
    skip_trivia();
    // Without `::` the path is complete. A path that breaks off after `::` is still returned with
    // the segments read so far.
    if (!at(K::ColonColon)) break;
    ++pos_;
    skip_trivia();
    if (at(K::LBrace)) {
      ++pos_;
      skip_trivia();
      // Remembers the path read so far for the remaining names of the group; the current import
      // carries on with the first name inside the brace.
      prefix_ = import.segments;
    }
  }
  if (at(K::KwAs)) {
    ++pos_;
    skip_trivia();
    // An `as` with no name after it leaves the alias empty, and the import is still returned.
    if (at(K::Ident)) {
      import.alias = tokens_[pos_];
      ++pos_;
      skip_trivia();
    }
  }
  return import;
}

// ---- significant tokens

std::optional<SyntaxToken> SignificantTokens::next() {
  while (auto t = tokens_.next()) {
    if (!is_trivia(t->kind())) return t;
  }
  return std::nullopt;
}

SignificantTokens significant_tokens(const SyntaxNode& node) { return SignificantTokens(node); }

// Token texts are joined with no separator: `a :: b` becomes `a::b`, but `let x` becomes `letx`.
// The result suits comparison or display of paths, not parsing again.
std::string significant_text(const SyntaxNode& node) {
  std::string out;
  auto tokens = significant_tokens(node);
  while (auto t = tokens.next()) out += t->text();
  return out;
}

// ---- attribute lowering

std::expected<core::MetaValue, std::string> meta_literal(const SyntaxElement& element) {
  // An element that is a node has no token, and is refused with the same message as a token of a
  // non-literal kind.
  auto token = element.as_token();
  if (!token) return std::unexpected(std::string("attribute value must be a literal"));
  switch (token->kind()) {
    case K::KwTrue: return core::MetaValue{core::MetaValue::Bool{true}};
    case K::KwFalse: return core::MetaValue{core::MetaValue::Bool{false}};
    case K::Int: {
      // The core helper gets the raw token text, and its error message is passed on unchanged, as
      // for floats and strings below.
      auto value = core::attribute_int(token->text());
      if (!value) return std::unexpected(std::move(value.error()));
      return core::MetaValue{core::MetaValue::Int{*value}};
    }
    case K::Float: {
      auto text = core::attribute_float(token->text());
      if (!text) return std::unexpected(std::move(text.error()));
      return core::MetaValue{core::MetaValue::Float{std::move(*text)}};
    }
    case K::Str: {
      auto text = core::attribute_string(token->text());
      if (!text) return std::unexpected(std::move(text.error()));
      return core::MetaValue{core::MetaValue::String{std::move(*text)}};
    }
    default: return std::unexpected(std::string("attribute value must be a literal"));
  }
}

std::expected<core::MetaValue, std::string> MetaValue::to_core() const {
  const std::vector<SyntaxElement> s = significant_children(node_);
  if (s.empty()) return std::unexpected(std::string("empty attribute value"));
  // The first significant child decides the form: an identifier starts a path, `[` starts a list,
  // and anything else must be a literal. A leading `-` therefore ends in the literal error.
  if (s[0].is_token() && s[0].kind() == K::Ident) {
    std::string path;
    for (const SyntaxElement& e : s) {
      if (e.is_token()) path += e.as_token()->text();
    }
    return core::MetaValue{core::MetaValue::Path{std::move(path)}};
  }
  if (s[0].is_token() && s[0].kind() == K::LBracket) {
    core::MetaValue::List list;
    // Elements are the MetaValue child nodes, so brackets and commas need no handling. `[]` gives
    // an empty list, and one bad element fails the whole list.
    for (const SyntaxNode& c : node_.children()) {
      auto value = MetaValue::cast(c);
      if (!value) continue;
      auto converted = value->to_core();
      if (!converted) return std::unexpected(std::move(converted.error()));
      list.items.push_back(std::move(*converted));
    }
    return core::MetaValue{std::move(list)};
  }
  return meta_literal(s[0]);
}

std::expected<core::MetaItem, std::string> MetaItem::to_core() const {
  const std::vector<SyntaxElement> s = significant_children(node_);
  if (s.empty()) return std::unexpected(std::string("empty attribute meta item"));
  // Must come before the name is read, or a bare literal would be taken as the name of a word
  // item.
  if (s[0].is_token() && is_literal_kind(s[0].kind())) {
    auto value = meta_literal(s[0]);
    if (!value) return std::unexpected(std::move(value.error()));
    return core::MetaItem{core::MetaItem::Literal{std::move(*value)}};
  }
  std::string name;
  bool has_eq = false;
  bool has_paren = false;
  bool name_done = false;
  // The name is all the direct tokens ahead of the first `=` or `(`, joined: `a::b(c)` has the
  // name `a::b`. Nested items are child nodes, so their tokens do not leak into it.
  for (const SyntaxElement& e : s) {
    if (!e.is_token()) continue;
    if (e.kind() == K::Eq) has_eq = true;
    if (e.kind() == K::LParen) has_paren = true;
    if (e.kind() == K::Eq || e.kind() == K::LParen) name_done = true;
    if (!name_done) name += e.as_token()->text();
  }
  if (name.empty()) return std::unexpected(std::string("attribute meta item is missing a name"));
  // `=` is tested before the parenthesis, so an item with both is a name-value pair. The value
  // must exist: `name =` alone is an error.
  if (has_eq) {
    auto value = child<MetaValue>(node_);
    if (!value) return std::unexpected("attribute `" + name + "` is missing its value");
    auto converted = value->to_core();
    if (!converted) return std::unexpected(std::move(converted.error()));
    return core::MetaItem{core::MetaItem::NameValue{std::move(name), std::move(*converted)}};
  }
  std::vector<core::MetaItem> items;
  for (const SyntaxNode& c : node_.children()) {
    auto item = MetaItem::cast(c);
    if (!item) continue;
    auto converted = item->to_core();
    if (!converted) return std::unexpected(std::move(converted.error()));
    items.push_back(std::move(*converted));
  }
  // The parenthesis, not the number of items, separates the two forms: `a()` is a list with no
  // items, while `a` is a word.
  if (has_paren) return core::MetaItem{core::MetaItem::List{std::move(name), std::move(items)}};
  return core::MetaItem{core::MetaItem::Word{std::move(name)}};
}

std::optional<MetaItem> Attribute::meta_item() const { return child<MetaItem>(node_); }

std::expected<core::Attribute, std::string> Attribute::to_core() const {
  auto item = meta_item();
  if (!item) return std::unexpected(std::string("attribute is missing its meta item"));
  auto converted = item->to_core();
  if (!converted) return std::unexpected(std::move(converted.error()));
  return core::attribute_from_meta(std::move(*converted));
}

// Converts all attributes or none: the first failure discards those already converted. A node
// without attributes gives an empty vector, not an error.
std::expected<std::vector<core::Attribute>, std::string> attributes_to_core(const SyntaxNode& node) {
  std::vector<core::Attribute> out;
  for (const SyntaxNode& c : node.children()) {
    auto attribute = Attribute::cast(c);
    if (!attribute) continue;
    auto converted = attribute->to_core();
    if (!converted) return std::unexpected(std::move(converted.error()));
    out.push_back(std::move(*converted));
  }
  return out;
}

}  // namespace kez::syntax::ast
