// Lowering of the editor's syntax tree into a `Body`. Each form lowers its
// parts first, left to right, and allocates itself last with its node's
// range, so ids grow in source order and a parent's id is above its parts'.
// Nothing here fails: an absent part becomes a placeholder at the zero-width
// range where it would be typed (token_slots.hpp).
//
// The walk recurses with the nesting of the source, which the editor's
// parser does not bound (a long `a + a + ...` chain nests once per operator).
// Expressions, blocks and patterns count their depth; past the shared
// analysis limit a subtree becomes one Missing over its range, which later
// analyses treat as unknown and silent. Each form has its own small function,
// kept out of line: inlined into the dispatch, all forms' locals would share
// one frame that every level of nesting pays for (twice the stack per level).
#include <array>

#include "server/analysis/body.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/signature.hpp"
#include "server/analysis/token_slots.hpp"
#include "server/syntax/ast.hpp"

namespace kez::analysis {

namespace ast = syntax::ast;
using syntax::SyntaxElement;
using syntax::SyntaxKind;
using syntax::SyntaxNode;
using syntax::SyntaxToken;
using K = SyntaxKind;

namespace {

// A placeholder has to mark a place without covering any source text, so start and end are the
// same offset. Byte 7 gives the range 7..7.
core::TextRange empty_at(std::uint32_t offset) { return core::TextRange(offset, offset); }
core::TextRange start_of(const SyntaxToken& t) { return empty_at(t.text_range().start); }
core::TextRange end_of(const SyntaxToken& t) { return empty_at(t.text_range().end); }

// Index counts the expression children of the node, so tokens and other child nodes in between do
// not shift it. Past the last expression the result is nullopt, which callers turn into a
// placeholder.
std::optional<SyntaxNode> nth_expr(const SyntaxNode& node, std::size_t index) {
  if (auto e = ast::nth_child(node, index)) return e->syntax();
  return std::nullopt;
}

std::optional<SyntaxNode> type_child(const SyntaxNode& node) {
  if (auto t = ast::child<ast::Type>(node)) return t->syntax();
  return std::nullopt;
}

// The last Block child is taken, not the first, because a loop header may itself be a block
// expression: in `for x in { a } { b }` the body is `{ b }`. With a single block, that block is
// the body.
std::optional<SyntaxNode> last_block(const SyntaxNode& node) {
  std::optional<SyntaxNode> found;
  for (const SyntaxNode& c : node.children()) {
    if (c.kind() == K::Block) found = c;
  }
  return found;
}

// nullopt means that no name was typed, which keeps a nameless binding or reference apart from one
// that has text. The text is copied into a string, so the result does not depend on the token.
std::optional<std::string> text_of(const std::optional<SyntaxToken>& t) {
  if (!t) return std::nullopt;
  return std::string(t->text());
}

// Most forms fetch their parts through this function. An absent part still gets an id of its own,
// so the parent's fields hold valid ids and later analyses need no null case. It allocates at
// once, so callers must call it in source order to keep ids growing with the text.
ExprId lower_or_miss(BodyLowerer& l, const std::optional<SyntaxNode>& part, core::TextRange at) {
  if (part) return l.lower_expr(*part);
  return l.alloc_expr(Expr{Expr::Missing{}}, at);
}

// Both boolean keywords map to one kind; which of the two it was stays in the literal's text.
// nullopt means "not a literal token", and the pattern code below also uses it as that test.
std::optional<LiteralKind> literal_kind(SyntaxKind kind) {
  switch (kind) {
    case K::Int: return LiteralKind::Int;
    case K::Float: return LiteralKind::Float;
    case K::Str: return LiteralKind::String;
    case K::KwTrue:
    case K::KwFalse: return LiteralKind::Bool;
    default: return std::nullopt;
  }
}

// An absent operator and a token outside this table both become BinaryOp::Missing, so the Binary
// is still built and keeps its operands. A new operator needs a case here, or it is lowered as
// Missing without any error.
BinaryOp binary_op(const std::optional<SyntaxToken>& t) {
  if (!t) return BinaryOp::Missing;
  switch (t->kind()) {
    case K::Plus: return BinaryOp::Add;
    case K::Minus: return BinaryOp::Sub;
    case K::Star: return BinaryOp::Mul;
    case K::Slash: return BinaryOp::Div;
    case K::Percent: return BinaryOp::Rem;
    case K::EqEq: return BinaryOp::Eq;
    case K::BangEq: return BinaryOp::Ne;
    case K::Lt: return BinaryOp::Lt;
    case K::LtEq: return BinaryOp::Le;
    case K::Gt: return BinaryOp::Gt;
    case K::GtEq: return BinaryOp::Ge;
    case K::AndAnd: return BinaryOp::And;
    case K::OrOr: return BinaryOp::Or;
    case K::QuestionQuestion: return BinaryOp::Coalesce;
    case K::KwIn: return BinaryOp::In;
    default: return BinaryOp::Missing;
  }
}

// nullopt covers a plain `=` as well as an absent operator. `x += 1` is lowered to an Assign of x
// and 1 with Add; it is not rewritten into `x = x + 1`, so the target is lowered once.
std::optional<BinaryOp> compound_op(const std::optional<SyntaxToken>& t) {
  if (!t) return std::nullopt;
  switch (t->kind()) {
    case K::PlusEq: return BinaryOp::Add;
    case K::MinusEq: return BinaryOp::Sub;
    case K::StarEq: return BinaryOp::Mul;
    case K::SlashEq: return BinaryOp::Div;
    case K::PercentEq: return BinaryOp::Rem;
    default: return std::nullopt;
  }
}

// The two operands of a binary, range or assignment node: the first and
// second child expressions, missing before and after the operator, or at
// the node's default point when it has no operator.
std::pair<ExprId, ExprId> lower_operands(BodyLowerer& l, const SyntaxNode& node,
                                         const std::optional<SyntaxToken>& op) {
  // In `a +` the operator spans 2 to 3: a missing right operand is placed at 3..3, a missing left
  // one would be at 2..2. Both points are fixed before lowering, and the left operand is then
  // lowered first so that its ids come before the right one's.
  const core::TextRange before = op ? start_of(*op) : insertion_range(node);
  const core::TextRange after = op ? end_of(*op) : insertion_range(node);
  const ExprId lhs = lower_or_miss(l, nth_expr(node, 0), before);
  const ExprId rhs = lower_or_miss(l, nth_expr(node, 1), after);
  return {lhs, rhs};
}

// For `a * b + c` the expressions are allocated in the order a, b, product, c, sum. The parent
// stores its operands' ids, so it cannot be built before they exist.
[[gnu::noinline]] ExprId lower_binary(BodyLowerer& l, const SyntaxNode& node) {
  const auto op = ast::BinExpr::cast(node)->op();
  const auto [lhs, rhs] = lower_operands(l, node, op);
  return l.alloc_expr(Expr{Expr::Binary{lhs, rhs, binary_op(op)}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_unary(BodyLowerer& l, const SyntaxNode& node) {
  const auto op = ast::UnaryExpr::cast(node)->op();
  // A missing operand belongs directly after the operator, where the user would go on typing. The
  // kind below stays Missing unless the operator is `-` or `!`.
  const ExprId operand = lower_or_miss(l, nth_expr(node, 0), op ? end_of(*op) : insertion_range(node));
  UnaryOp kind = UnaryOp::Missing;
  if (op && op->kind() == K::Minus) kind = UnaryOp::Negate;
  if (op && op->kind() == K::Bang) kind = UnaryOp::Not;
  return l.alloc_expr(Expr{Expr::Unary{operand, kind}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_range(BodyLowerer& l, const SyntaxNode& node) {
  // Either spelling serves as the operator that anchors missing bounds. Whether the upper bound is
  // included is read separately below, from the presence of `..=`.
  const auto op = direct_token_any(node, K::DotDot, K::DotDotEq);
  const auto [low, high] = lower_operands(l, node, op);
  const bool inclusive = ast::token(node, K::DotDotEq).has_value();
  return l.alloc_expr(Expr{Expr::Range{low, high, inclusive}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_closure(BodyLowerer& l, const SyntaxNode& node) {
  Expr::Closure closure;
  // Parameters are allocated before the body, in the order written, so params[i] is the i-th
  // ParamDecl. Other children, such as the return type and the body, are skipped here and picked
  // up after the loop.
  for (const SyntaxNode& param : node.children()) {
    if (param.kind() != K::ParamDecl) continue;
    const auto name = ast::token(param, K::Ident);
    const auto type = type_child(param);
    Binding binding{text_of(name), std::nullopt, false, BindingKind::ClosureParam};
    // An unannotated closure parameter keeps type_ref at nullopt. This differs from
    // lower_callable, which calls TypeRef::from_type even when there is no type node.
    if (type) binding.type_ref = TypeRef::from_type(type);
    // With no name, the binding is still allocated, nameless and at the point before the `:`, so
    // that the parameters after it keep their positions.
    const core::TextRange at = name ? name->text_range() : insertion_before_token(param, K::Colon);
    closure.params.push_back(l.alloc_binding(std::move(binding), at));
  }
  // Parameter types sit inside their ParamDecl nodes, so a Type found directly under the closure
  // is its return type.
  if (auto ret = type_child(node)) closure.ret_type = TypeRef::from_type(ret);
  closure.body = lower_or_miss(l, nth_expr(node, 0), insertion_range(node));
  return l.alloc_expr(Expr{std::move(closure)}, node.text_range());
}

// The block goes straight to lower_block rather than through lower_expr, so it takes one depth
// guard instead of two. The caller picks the point for the placeholder.
ExprId lower_block_or_miss(BodyLowerer& l, const std::optional<SyntaxNode>& block, core::TextRange at) {
  if (block) return l.lower_block(*block);
  return l.alloc_expr(Expr{Expr::Missing{}}, at);
}

std::optional<SyntaxNode> block_child(const SyntaxNode& node) {
  if (auto b = ast::child<ast::Block>(node)) return b->syntax();
  return std::nullopt;
}

// This is a loop in expression position, which gets an expression of its own. A LoopExpr standing
// as a statement is handled in lower_statement and becomes Stmt::Loop, where just the body is an
// expression.
[[gnu::noinline]] ExprId lower_loop(BodyLowerer& l, const SyntaxNode& node) {
  const ExprId body = lower_block_or_miss(l, block_child(node), insertion_range(node));
  return l.alloc_expr(Expr{Expr::Loop{body}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_assign(BodyLowerer& l, const SyntaxNode& node) {
  const auto op = ast::AssignExpr::cast(node)->op();
  const auto [target, value] = lower_operands(l, node, op);
  return l.alloc_expr(Expr{Expr::Assign{target, value, compound_op(op)}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_try(BodyLowerer& l, const SyntaxNode& node) {
  // The operand of `?` comes before it, so the placeholder goes in front of the token, unlike that
  // of a prefix operator.
  const ExprId operand = lower_or_miss(l, nth_expr(node, 0), insertion_before_token(node, K::Question));
  return l.alloc_expr(Expr{Expr::Try{operand}}, node.text_range());
}

// The arguments of a call or method call: expressions lowered, an error
// node in their place kept as a Missing over it so positions still count.
std::vector<ExprId> lower_args(BodyLowerer& l, const SyntaxNode& node) {
  std::vector<ExprId> args;
  auto list = ast::child<ast::ArgList>(node);
  // A call without an ArgList node gives an empty vector, the same result as `f()`.
  if (!list) return args;
  for (const SyntaxNode& c : list->syntax().children()) {
    // Children that are neither expressions nor error nodes add no argument. In `f(a, <error>, c)`
    // the error node takes index 1, so c stays at index 2 and is matched against the third
    // parameter.
    if (ast::Expr::cast(c)) {
      args.push_back(l.lower_expr(c));
    } else if (c.kind() == K::ErrorNode) {
      args.push_back(l.alloc_expr(Expr{Expr::Missing{}}, c.text_range()));
    }
  }
  return args;
}

[[gnu::noinline]] ExprId lower_call(BodyLowerer& l, const SyntaxNode& node) {
  // The callee is lowered before the arguments, following the source. The arguments are inside the
  // ArgList child, so when the callee is absent the first argument is not taken for it.
  const ExprId callee = lower_or_miss(l, nth_expr(node, 0), insertion_before_token(node, K::LParen));
  std::vector<ExprId> args = lower_args(l, node);
  return l.alloc_expr(Expr{Expr::Call{callee, std::move(args)}}, node.text_range());
}

// The receiver and member name shared by method calls and field accesses.
std::pair<ExprId, NameRefId> lower_member(BodyLowerer& l, const SyntaxNode& node, NameRefKind kind) {
  // Both `.` and `?.` anchor the placeholders: a missing receiver is put before the dot and a
  // missing name after it. Callers find out which of the two it was by testing for `?.`
  // themselves.
  const auto dot = direct_token_any(node, K::Dot, K::QuestionDot);
  const ExprId receiver = lower_or_miss(l, nth_expr(node, 0), dot ? start_of(*dot) : insertion_range(node));
  const auto name = ast::token(node, K::Ident);
  core::TextRange at = dot ? insertion_after_syntax_token(*dot) : insertion_range(node);
  // A typed name overrides the placeholder point chosen above. The name reference is allocated in
  // either case, nameless if need be, so `x.` still yields a member reference after the dot for
  // later analyses to look at.
  if (name) at = name->text_range();
  return {receiver, l.alloc_name_ref(text_of(name), kind, at)};
}

[[gnu::noinline]] ExprId lower_method_call(BodyLowerer& l, const SyntaxNode& node) {
  Expr::MethodCall call;
  // Receiver and method name come first, then type arguments, then arguments, which is the order
  // in the source. Moving lower_args above this line would give the arguments lower ids than the
  // receiver.
  std::tie(call.receiver, call.method) = lower_member(l, node, NameRefKind::MethodName);
  if (auto args = ast::child<ast::TypeArgs>(node)) {
    for (const SyntaxNode& c : args->syntax().children()) {
      // Children of the type argument list that do not cast to a type are dropped without a
      // placeholder, so here, unlike in lower_args, positions count just the types that were
      // parsed.
      if (ast::Type::cast(c)) call.type_args.push_back(TypeRef::from_type(c));
    }
  }
  call.args = lower_args(l, node);
  call.optional = ast::token(node, K::QuestionDot).has_value();
  return l.alloc_expr(Expr{std::move(call)}, node.text_range());
}

[[gnu::noinline]] ExprId lower_field(BodyLowerer& l, const SyntaxNode& node) {
  const auto [receiver, field] = lower_member(l, node, NameRefKind::FieldName);
  const bool optional = ast::token(node, K::QuestionDot).has_value();
  return l.alloc_expr(Expr{Expr::Field{receiver, field, optional}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_index(BodyLowerer& l, const SyntaxNode& node) {
  // The base is placed before `[` and the index before `]` when absent, so `a[]` gets its Missing
  // index between the brackets.
  const ExprId base = lower_or_miss(l, nth_expr(node, 0), insertion_before_token(node, K::LBracket));
  const ExprId index = lower_or_miss(l, nth_expr(node, 1), insertion_before_token(node, K::RBracket));
  return l.alloc_expr(Expr{Expr::Index{base, index}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_path(BodyLowerer& l, const SyntaxNode& node) {
  Expr::Path path;
  for (const SyntaxElement& e : node.children_with_tokens()) {
    // This leaves out `::`, trivia and child nodes. `a::b` becomes two segments, each with its own
    // name reference and range, so that each can be resolved and located by itself.
    if (!e.is_token() || (e.kind() != K::Ident && e.kind() != K::KwSelf)) continue;
    path.segments.push_back(
        l.alloc_name_ref(std::string(e.text()), NameRefKind::PathSegment, e.text_range()));
  }
  // A Path therefore has at least one segment, and code that reads the first one depends on that.
  // The placeholder here covers the whole node rather than a zero-width point.
  if (path.segments.empty()) return l.alloc_expr(Expr{Expr::Missing{}}, node.text_range());
  return l.alloc_expr(Expr{std::move(path)}, node.text_range());
}

[[gnu::noinline]] ExprId lower_literal(BodyLowerer& l, const SyntaxNode& node) {
  const auto token = ast::LiteralExpr::cast(node)->value();
  // A node with no value token, or with a token that literal_kind does not know, has no kind and
  // becomes a Missing over the node. The literal keeps the token's source text as written; nothing
  // is converted to a number or a boolean here.
  const auto kind = token ? literal_kind(token->kind()) : std::nullopt;
  if (!kind) return l.alloc_expr(Expr{Expr::Missing{}}, node.text_range());
  return l.alloc_expr(Expr{Expr::Literal{std::string(token->text()), *kind}}, node.text_range());
}

// Error nodes between elements are dropped here, unlike in argument lists.
[[gnu::noinline]] ExprId lower_array(BodyLowerer& l, const SyntaxNode& node) {
  Expr::Array array;
  for (const SyntaxNode& c : node.children()) {
    if (ast::Expr::cast(c)) array.elements.push_back(l.lower_expr(c));
  }
  return l.alloc_expr(Expr{std::move(array)}, node.text_range());
}

[[gnu::noinline]] ExprId lower_paren(BodyLowerer& l, const SyntaxNode& node) {
  // Parentheses are kept as an expression of their own, so the inner expression and the
  // parenthesised one have separate ids and ranges. `()` gets a Missing before the `)`.
  const ExprId inner = lower_or_miss(l, nth_expr(node, 0), insertion_before_token(node, K::RParen));
  return l.alloc_expr(Expr{Expr::Paren{inner}}, node.text_range());
}

[[gnu::noinline]] ExprId lower_match(BodyLowerer& l, const SyntaxNode& node) {
  Expr::Match match;
  // The scrutinee is lowered before the arms, and a missing one is placed before the `{`. Children
  // that are not a MatchArm are ignored, so the arms vector may be empty.
  match.scrutinee = lower_or_miss(l, nth_expr(node, 0), insertion_before_token(node, K::LBrace));
  for (const SyntaxNode& c : node.children()) {
    if (c.kind() == K::MatchArm) match.arms.push_back(l.lower_match_arm(c));
  }
  return l.alloc_expr(Expr{std::move(match)}, node.text_range());
}

[[gnu::noinline]] ExprId lower_struct_lit(BodyLowerer& l, const SyntaxNode& node) {
  Expr::StructLit lit;
  for (const SyntaxToken& t : ast::StructLitExpr::cast(node)->path_segments()) {
    lit.path.push_back(l.alloc_name_ref(std::string(t.text()), NameRefKind::StructPath, t.text_range()));
  }
  // The path is never left empty: a literal without a type name gets one nameless StructPath
  // reference before its `{`. Code that uses the path can thus read a first segment without
  // checking.
  if (lit.path.empty()) {
    lit.path.push_back(
        l.alloc_name_ref(std::nullopt, NameRefKind::StructPath, insertion_before_token(node, K::LBrace)));
  }
  for (const SyntaxNode& c : node.children()) {
    if (c.kind() == K::StructLitField) lit.fields.push_back(l.lower_struct_field(c));
  }
  return l.alloc_expr(Expr{std::move(lit)}, node.text_range());
}

// An entry's key and value, split at its `:` (also when recovery wrapped the
// colon into an error node), so that `#{ : 1 }` keeps 1 as the value rather
// than taking it for the key; without a colon, the first two expressions.
std::pair<std::optional<SyntaxNode>, std::optional<SyntaxNode>> entry_parts(const SyntaxNode& entry) {
  const auto colon = slot_token(entry, K::Colon);
  if (!colon) return {nth_expr(entry, 0), nth_expr(entry, 1)};
  std::pair<std::optional<SyntaxNode>, std::optional<SyntaxNode>> out;
  for (const SyntaxNode& c : entry.children()) {
    if (!ast::Expr::cast(c)) continue;
    auto& slot = c.text_range().start < colon->text_range().start ? out.first : out.second;
    // The first expression on each side of the colon wins and later ones are dropped. For `#{ : 1
    // }` the 1 starts after the colon, so `first` stays empty and the key becomes a placeholder.
    if (!slot) slot = c;
  }
  return out;
}

[[gnu::noinline]] ExprId lower_table(BodyLowerer& l, const SyntaxNode& node) {
  Expr::Table table;
  for (const SyntaxNode& entry : node.children()) {
    if (entry.kind() != K::TableEntry) continue;
    const auto [key_node, value_node] = entry_parts(entry);
    const ExprId key = lower_or_miss(l, key_node, insertion_before_token(entry, K::Colon));
    // A missing key is placed before the colon and a missing value after it. Both ids exist in
    // either case, so an entry is a full pair even while it is being typed.
    const ExprId value = lower_or_miss(l, value_node, insertion_after_token(entry, K::Colon));
    table.entries.emplace_back(key, value);
  }
  return l.alloc_expr(Expr{std::move(table)}, node.text_range());
}

PatId missing_pat(BodyLowerer& l, core::TextRange at) { return l.alloc_pat(Pat{Pat::Missing{}}, at); }

// `if let` and `while let`: the pattern (missing before `=`), then the value.
Condition lower_condition(BodyLowerer& l, const SyntaxNode& node, const std::optional<SyntaxNode>& value,
                          core::TextRange value_at) {
  // The `let` token alone decides the form. `if let = x` is therefore still a Let, with a Missing
  // pattern, and not a plain condition on x.
  if (!ast::token(node, K::KwLet)) return Condition{Condition::Expr{lower_or_miss(l, value, value_at)}};
  PatId pat;
  if (auto p = ast::child<ast::Pattern>(node)) {
    pat = l.lower_pattern(p->syntax());
  } else {
    pat = missing_pat(l, insertion_before_token(node, K::Eq));
  }
  return Condition{Condition::Let{pat, lower_or_miss(l, value, value_at)}};
}

[[gnu::noinline]] ExprId lower_if(BodyLowerer& l, const SyntaxNode& node) {
  const auto if_expr = *ast::IfExpr::cast(node);
  std::optional<SyntaxNode> then;
  if (auto b = if_expr.then_block()) then = b->syntax();
  std::optional<SyntaxNode> condition;
  if (auto c = if_expr.condition()) condition = c->syntax();
  // A Block node includes the trivia before its `{`, so its start lies right behind the header. In
  // `if {}` the block node starts at 2 and the brace at 3, and the missing condition is put at
  // 2..2. Without a then block, the point before `else` is used.
  const core::TextRange condition_at =
      then ? empty_at(then->text_range().start) : insertion_before_token(node, K::KwElse);
  // The condition is lowered while `out` is initialised, so it comes before the branches as in the
  // source. The default ExprId is only there to fill the field until the next line replaces it.
  Expr::If out{lower_condition(l, node, condition, condition_at), ExprId(), std::nullopt};
  out.then_branch = lower_block_or_miss(l, then, insertion_before_token(node, K::KwElse));
  // An `else if` is lowered as a nested If in the else branch. It goes through lower_expr, so a
  // long `else if` chain counts towards the depth limit, one level per link.
  if (auto nested = if_expr.else_if()) {
    out.else_branch = l.lower_expr(nested->syntax());
  } else if (auto block = if_expr.else_block()) {
    // With no `else` at all, else_branch stays nullopt. An `else` with nothing usable behind it is
    // a different case: it gets a Missing right after the keyword, so an unfinished branch is not
    // mistaken for an absent one.
    out.else_branch = l.lower_block(block->syntax());
  } else if (auto else_token = ast::token(node, K::KwElse)) {
    out.else_branch = l.alloc_expr(Expr{Expr::Missing{}}, end_of(*else_token));
  }
  return l.alloc_expr(Expr{std::move(out)}, node.text_range());
}

// Dispatch has no depth check of its own, so parts must be lowered through BodyLowerer::lower_expr
// and not by calling this directly. A new expression kind needs a case here; otherwise it falls to
// the default and becomes Missing.
ExprId lower_form(BodyLowerer& l, const SyntaxNode& node) {
  switch (node.kind()) {
    case K::BinExpr: return lower_binary(l, node);
    case K::UnaryExpr: return lower_unary(l, node);
    case K::RangeExpr: return lower_range(l, node);
    case K::ClosureExpr: return lower_closure(l, node);
    case K::LoopExpr: return lower_loop(l, node);
    case K::AssignExpr: return lower_assign(l, node);
    case K::TryExpr: return lower_try(l, node);
    case K::CallExpr: return lower_call(l, node);
    case K::MethodCallExpr: return lower_method_call(l, node);
    case K::FieldExpr: return lower_field(l, node);
    case K::IndexExpr: return lower_index(l, node);
    case K::PathExpr: return lower_path(l, node);
    case K::LiteralExpr: return lower_literal(l, node);
    case K::ArrayExpr: return lower_array(l, node);
    case K::ParenExpr: return lower_paren(l, node);
    case K::IfExpr: return lower_if(l, node);
    case K::MatchExpr: return lower_match(l, node);
    case K::StructLitExpr: return lower_struct_lit(l, node);
    case K::TableExpr: return lower_table(l, node);
    // A block reached this way passes two depth guards, one in lower_expr and one in lower_block.
    case K::Block: return l.lower_block(node);
    default:
      // Not an expression node; callers only pass what casts to one.
      return l.alloc_expr(Expr{Expr::Missing{}}, node.text_range());
  }
}

// ---- statements

// A `let` binding's initializer is missing before the `;` that follows its
// `=`, even when recovery wrapped that `;` into an error node.
core::TextRange missing_init_at(const SyntaxNode& stmt) {
  const auto eq = slot_token(stmt, K::Eq);
  if (!eq) return insertion_range(stmt);
  const std::uint32_t after = eq->text_range().end;
  // For `let x = ;` the `=` ends at 7 and the `;` starts at 8, giving 8..8. The comparison with
  // `after` skips a `;` that stands before the `=`. If there is none behind it, the point is the
  // end of the `=`, here 7..7.
  for (const SyntaxToken& t : stmt.tokens()) {
    if (t.kind() == K::Semi && t.text_range().start >= after) return start_of(t);
  }
  return empty_at(after);
}

Stmt lower_let(BodyLowerer& l, const SyntaxNode& stmt) {
  const auto name = ast::token(stmt, K::Ident);
  const auto type = type_child(stmt);
  // The `mut` keyword sets the third field. A Let is the one kind of binding here whose mutability
  // is read from a keyword; the others pass false, apart from `self`, which takes it from its
  // receiver kind.
  Binding binding{text_of(name), std::nullopt, ast::token(stmt, K::KwMut).has_value(), BindingKind::Let};
  if (type) binding.type_ref = TypeRef::from_type(type);
  // A missing name goes before whichever of `:`, `=` and `;` applies, since any part after the
  // name may be absent too. In `let = 1;` that is the point before the `=`.
  const core::TextRange at =
      name ? name->text_range() : insertion_before_first_token(stmt, {K::Colon, K::Eq, K::Semi});
  const BindingId id = l.alloc_binding(std::move(binding), at);
  const auto init = nth_expr(stmt, 0);
  // The placeholder is made for any `let` without an initializer, including `let x: T;`, so
  // Stmt::Let has a value id in every case.
  const ExprId value = init ? l.lower_expr(*init) : l.alloc_expr(Expr{Expr::Missing{}}, missing_init_at(stmt));
  return Stmt{Stmt::Let{id, value}};
}

Stmt lower_while(BodyLowerer& l, const SyntaxNode& stmt) {
  const auto block = last_block(stmt);
  std::optional<SyntaxNode> condition;
  if (auto c = ast::WhileStmt::cast(stmt)->condition()) condition = c->syntax();
  // As in lower_if, the block node's start lies before the blanks in front of the `{`, so a
  // missing condition ends up next to the `while` header rather than inside the body.
  const core::TextRange at = block ? empty_at(block->text_range().start) : insertion_range(stmt);
  Condition cond = lower_condition(l, stmt, condition, at);
  const ExprId body = lower_block_or_miss(l, block, insertion_range(stmt));
  return Stmt{Stmt::While{std::move(cond), body}};
}

Stmt lower_for(BodyLowerer& l, const SyntaxNode& stmt) {
  const auto name = ast::token(stmt, K::Ident);
  const core::TextRange name_at = name ? name->text_range() : insertion_before_token(stmt, K::KwIn);
  // The loop variable is allocated before the iterable and the body, as it is written first. It
  // has no type annotation to record and is not mutable.
  const BindingId binding = l.alloc_binding(Binding{text_of(name), std::nullopt, false, BindingKind::For}, name_at);
  const auto block = last_block(stmt);
  std::optional<SyntaxNode> iter;
  if (auto c = ast::ForStmt::cast(stmt)->iter()) iter = c->syntax();
  const core::TextRange at = block ? empty_at(block->text_range().start) : insertion_range(stmt);
  const ExprId iterable = lower_or_miss(l, iter, at);
  const ExprId body = lower_block_or_miss(l, block, insertion_range(stmt));
  return Stmt{Stmt::For{binding, iterable, body}};
}

Stmt lower_return(BodyLowerer& l, const SyntaxNode& stmt) {
  // Three outcomes are kept apart: `return x` holds the value, `return;` holds nullopt as a
  // deliberate empty return, and `return` without value or `;` is unfinished and gets a Missing,
  // which later analyses leave alone.
  if (auto value = nth_expr(stmt, 0)) return Stmt{Stmt::Return{l.lower_expr(*value)}};
  if (ast::token(stmt, K::Semi)) return Stmt{Stmt::Return{std::nullopt}};
  return Stmt{Stmt::Return{l.alloc_expr(Expr{Expr::Missing{}}, insertion_range(stmt))}};
}

// ---- patterns

bool is_pattern_literal_token(SyntaxKind kind) { return literal_kind(kind).has_value() || kind == K::Minus; }

// The literal made of a run of significant tokens: its kind from the first
// literal token, its text all literal tokens and minus signs joined, so a
// negative literal keeps its sign even with blanks between.
std::optional<PatLiteral> pattern_literal_of(const std::vector<SyntaxToken>& tokens) {
  std::optional<LiteralKind> kind;
  std::string text;
  for (const SyntaxToken& t : tokens) {
    // A minus has no literal kind, so it does not settle the kind. For `- 5` the minus adds "-" to
    // the text, then 5 sets Int and adds "5", giving the Int literal "-5". A lone `-` leaves kind
    // unset and yields nullopt.
    if (!kind) kind = literal_kind(t.kind());
    if (is_pattern_literal_token(t.kind())) text += t.text();
  }
  if (!kind) return std::nullopt;
  return PatLiteral{std::move(text), *kind};
}

Pat literal_pattern(const SyntaxNode& node) {
  auto literal = pattern_literal_of(significant_tokens_of(node));
  if (!literal) return Pat{Pat::Missing{}};
  return Pat{Pat::Literal{std::move(literal->text), literal->kind}};
}

Pat range_pattern(const SyntaxNode& node) {
  const std::vector<SyntaxToken> tokens = significant_tokens_of(node);
  // The first range operator splits the tokens. `-5..=10` has the tokens `-`, `5`, `..=`, `10`:
  // the split is at index 2, the low end is "-5", the high end "10", and the range is inclusive.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const SyntaxKind k = tokens[i].kind();
    if (k != K::DotDot && k != K::DotDotEq) continue;
    const auto split = tokens.begin() + static_cast<std::ptrdiff_t>(i);
    auto low = pattern_literal_of(std::vector<SyntaxToken>(tokens.begin(), split));
    auto high = pattern_literal_of(std::vector<SyntaxToken>(split + 1, tokens.end()));
    // Both ends are required. A pattern such as `1..` has no tokens after the operator, so `high`
    // is nullopt and the pattern is lowered as Missing.
    if (!low || !high) return Pat{Pat::Missing{}};
    return Pat{Pat::Range{std::move(*low), std::move(*high), k == K::DotDotEq}};
  }
  return Pat{Pat::Missing{}};
}

// A pattern's path: its leading identifier and `self` tokens, `::` between.
std::vector<NameRefId> pattern_path(BodyLowerer& l, const SyntaxNode& node) {
  std::vector<NameRefId> path;
  for (const SyntaxElement& e : node.children_with_tokens()) {
    if (e.is_node() || syntax::is_trivia(e.kind()) || e.kind() == K::ColonColon) continue;
    // The first other token ends the path. In `Shape::Circle(r)` that is the `(`, which leaves the
    // segments Shape and Circle; going on would risk taking later identifiers for segments.
    if (e.kind() != K::Ident && e.kind() != K::KwSelf) break;
    path.push_back(l.alloc_name_ref(std::string(e.text()), NameRefKind::PatternPath, e.text_range()));
  }
  return path;
}

PatField lower_pattern_field(BodyLowerer& l, const ast::PatternField& field) {
  const SyntaxToken& name = field.name;
  PatField out;
  out.name = l.alloc_name_ref(std::string(name.text()), NameRefKind::PatternField, name.text_range());
  if (field.colon) {
    // A colon without a pattern, as in `P { x: }`, gets a Missing pattern right after the colon.
    // It is not read as the shorthand, so no variable x is bound.
    out.pat = field.pattern ? l.lower_pattern(field.pattern->syntax()) : missing_pat(l, end_of(*field.colon));
    return out;
  }
  // The shorthand `P { x }` both names the field and binds a variable. The one token therefore
  // yields a field reference, a binding and a pattern, all with the same range, and the flag lets
  // later analyses tell it from `x: x`.
  const BindingId binding = l.alloc_binding(
      Binding{std::string(name.text()), std::nullopt, false, BindingKind::Pattern}, name.text_range());
  out.pat = l.alloc_pat(Pat{Pat::Binding{binding}}, name.text_range());
  out.shorthand = true;
  return out;
}

// Returns the pattern without allocating it: lower_pattern does that afterwards, so nested
// patterns get their ids before the one that holds them.
Pat lower_pattern_form(BodyLowerer& l, const SyntaxNode& node) {
  const auto pattern = *ast::Pattern::cast(node);
  switch (pattern.kind()) {
    case ast::PatternKind::Unknown: return Pat{Pat::Missing{}};
    case ast::PatternKind::Wildcard: return Pat{Pat::Wildcard{}};
    case ast::PatternKind::Binding: {
      const auto name = pattern.binding_name();
      const core::TextRange at = name ? name->text_range() : insertion_range(node);
      return Pat{Pat::Binding{
          l.alloc_binding(Binding{text_of(name), std::nullopt, false, BindingKind::Pattern}, at)}};
    }
    case ast::PatternKind::Literal: return literal_pattern(node);
    case ast::PatternKind::Range: return range_pattern(node);
    case ast::PatternKind::Path: {
      std::vector<NameRefId> path = pattern_path(l, node);
      if (path.empty()) return Pat{Pat::Missing{}};
      return Pat{Pat::Path{std::move(path)}};
    }
    case ast::PatternKind::TupleStruct: {
      Pat::TupleStruct out{pattern_path(l, node), {}};
      // Path segments are allocated before the arguments. Only direct Pattern children count as
      // arguments; each goes through lower_pattern and so through the depth guard.
      for (const SyntaxNode& c : node.children()) {
        if (c.kind() == K::Pattern) out.args.push_back(l.lower_pattern(c));
      }
      return Pat{std::move(out)};
    }
    case ast::PatternKind::Struct: {
      // The last field records whether the pattern has a `..`, that is, whether it leaves out some
      // of the fields on purpose.
      Pat::Record out{pattern_path(l, node), {}, ast::token(node, K::DotDot).has_value()};
      auto fields = pattern.fields();
      while (auto field = fields.next()) out.fields.push_back(lower_pattern_field(l, *field));
      return Pat{std::move(out)};
    }
  }
  return Pat{Pat::Missing{}};
}

struct ArmParts {
  std::optional<SyntaxNode> guard;
  std::optional<SyntaxNode> body;
};

// An arm's guard and body, split at its `=>` as the arm accessors split
// them, except that the `=>` is also looked for in the arm's error nodes:
// after `if =>` recovery wraps the arrow into one, and splitting at the
// direct token alone would take the body for the guard.
ArmParts arm_parts(const SyntaxNode& arm) {
  const bool has_if = ast::token(arm, K::KwIf).has_value();
  const auto arrow = slot_token(arm, K::FatArrow);
  ArmParts out;
  if (!arrow) {
    // Without an arrow there is nothing to split at, so the order decides: after an `if` the first
    // expression is the guard and the second the body; without `if` the first is the body.
    if (has_if) out.guard = nth_expr(arm, 0);
    out.body = nth_expr(arm, has_if ? 1 : 0);
    return out;
  }
  const std::uint32_t split = arrow->text_range().start;
  for (const SyntaxNode& c : arm.children()) {
    if (!ast::Expr::cast(c)) continue;
    const std::uint32_t start = c.text_range().start;
    // An expression in front of the arrow counts as a guard only if the arm has an `if`; otherwise
    // it is dropped. Behind the arrow, the first expression becomes the body and later ones are
    // ignored.
    if (start < split) {
      if (has_if) out.guard = c;
    } else if (!out.body && start >= arrow->text_range().end) {
      out.body = c;
    }
  }
  return out;
}

}  // namespace

ExprId BodyLowerer::lower_expr(const SyntaxNode& node) {
  // The same depth_ counter serves expressions, blocks and patterns, so nesting that alternates
  // between them is limited as a whole. The guard must be in place before lower_form, which is
  // where the recursion happens.
  DepthGuard guard(depth_);
  if (guard.too_deep()) return alloc_expr(Expr{Expr::Missing{}}, node.text_range());
  return lower_form(*this, node);
}

// A block's range runs from its `{` to its `}`: the trivia before the `{`
// belong to the node, but a range that starts there puts unreachable code,
// branch mismatches and what lies under the cursor on the header's line.
ExprId BodyLowerer::lower_block(const SyntaxNode& block) {
  const auto typed = ast::Block::cast(block);
  // The range is worked out before the depth check so that a block cut off by the limit covers the
  // same text, brace to brace, as one that is lowered in full.
  const core::TextRange braces = typed ? typed->braces_range() : block.text_range();
  DepthGuard guard(depth_);
  if (guard.too_deep()) return alloc_expr(Expr{Expr::Missing{}}, braces);
  std::vector<SyntaxNode> stmts;
  for (const SyntaxNode& c : block.children()) {
    if (ast::Stmt::cast(c)) stmts.push_back(c);
  }
  // A block with neither a statement nor a `{` was not really typed and becomes Missing. `{}` has
  // its brace, so it is lowered as a Block with no statements and no tail.
  if (stmts.empty() && !ast::token(block, K::LBrace)) return alloc_expr(Expr{Expr::Missing{}}, block.text_range());
  return lower_statement_block(stmts, braces);
}

MatchArm BodyLowerer::lower_match_arm(const SyntaxNode& arm) {
  MatchArm out;
  for (const SyntaxNode& c : arm.children()) {
    if (c.kind() == K::Pattern) out.pats.push_back(lower_pattern(c));
  }
  // An arm thus has at least one pattern. The placeholder goes before the guard, the arrow or the
  // comma, since any of these may be what follows the missing pattern.
  if (out.pats.empty()) {
    out.pats.push_back(missing_pat(*this, insertion_before_first_token(arm, {K::KwIf, K::FatArrow, K::Comma})));
  }
  const ArmParts parts = arm_parts(arm);
  if (parts.guard) {
    out.guard = lower_expr(*parts.guard);
  } else if (auto if_token = ast::token(arm, K::KwIf)) {
    out.guard = alloc_expr(Expr{Expr::Missing{}}, end_of(*if_token));
  }
  out.body = lower_or_miss(*this, parts.body, insertion_after_token(arm, K::FatArrow));
  return out;
}

FieldInit BodyLowerer::lower_struct_field(const SyntaxNode& field) {
  const auto name = ast::token(field, K::Ident);
  const core::TextRange at = name ? name->text_range() : insertion_before_token(field, K::Colon);
  FieldInit out;
  out.name = alloc_name_ref(text_of(name), NameRefKind::StructField, at);
  // The colon tells an explicit value from the shorthand. `x:` has a colon, so its value is
  // Missing after it and is not filled in from a variable x.
  if (ast::token(field, K::Colon)) {
    out.value = lower_or_miss(*this, nth_expr(field, 0), insertion_after_token(field, K::Colon));
    return out;
  }
  // In the shorthand `P { x }` the one identifier is both the field and a variable in scope. It
  // gets a second name reference, of kind PathSegment, because the two uses resolve to different
  // things although they share a range.
  const NameRefId segment = alloc_name_ref(text_of(name), NameRefKind::PathSegment, at);
  out.value = alloc_expr(Expr{Expr::Path{{segment}}}, at);
  out.shorthand = true;
  return out;
}

void BodyLowerer::lower_callable(const std::optional<SyntaxToken>& self_token, std::optional<ReceiverKind> receiver,
                                 const SyntaxNode& fn, const std::optional<SyntaxNode>& body_block) {
  // `self` comes first, so when there is a receiver it is params[0] and the declared parameters
  // start at index 1. Its binding is mutable for a RefMut receiver alone.
  if (self_token) {
    const bool is_mutable = receiver == ReceiverKind::RefMut;
    body_.params.push_back(alloc_binding(
        Binding{std::string(self_token->text()), std::nullopt, is_mutable, BindingKind::SelfParam},
        self_token->text_range()));
  }
  for (const SyntaxNode& param : fn.children()) {
    if (param.kind() != K::ParamDecl) continue;
    const auto name = ast::token(param, K::Ident);
    const core::TextRange at = name ? name->text_range() : insertion_before_token(param, K::Colon);
    body_.params.push_back(alloc_binding(
        Binding{text_of(name), TypeRef::from_type(type_child(param)), false, BindingKind::Param}, at));
  }
  // The root is lowered after the parameters. A function without a body block gets a Missing root
  // at its end, so the body has a root expression either way.
  body_.root = body_block ? lower_block(*body_block)
                          : alloc_expr(Expr{Expr::Missing{}}, empty_at(fn.text_range().end));
}

ExprId BodyLowerer::lower_statement_block(const std::vector<SyntaxNode>& stmts, core::TextRange range) {
  Expr::Block block;
  std::optional<SyntaxNode> tail;
  std::size_t count = stmts.size();
  // A last expression statement without `;` is the block's value: `{ a; b }` has one statement and
  // the tail b, while `{ a; b; }` has two statements and no tail. An expression without `;`
  // earlier in the block stays a statement.
  if (count > 0 && stmts.back().kind() == K::ExprStmt && !ast::token(stmts.back(), K::Semi)) {
    tail = stmts.back();
    --count;
  }
  for (std::size_t i = 0; i < count; ++i) block.stmts.push_back(lower_statement(stmts[i]));
  // The tail is lowered after the statements to keep the ids in source order. Its ExprStmt wrapper
  // is removed, so the block refers to the expression itself.
  if (tail) block.tail = lower_or_miss(*this, nth_expr(*tail, 0), insertion_range(*tail));
  return alloc_expr(Expr{std::move(block)}, range);
}

Stmt BodyLowerer::lower_statement(const SyntaxNode& stmt) {
  switch (stmt.kind()) {
    case K::LetStmt: return lower_let(*this, stmt);
    case K::ExprStmt: {
      // The flag stored next to the expression records whether a `;` was typed. It can be false
      // here for an expression statement that is not the last one, as that one is taken as the
      // tail before this function is called.
      const ExprId expr = lower_or_miss(*this, nth_expr(stmt, 0), insertion_range(stmt));
      return Stmt{Stmt::Expr{expr, ast::token(stmt, K::Semi).has_value()}};
    }
    // The Lua text itself is not analysed.
    case K::LuaStmt: return Stmt{Stmt::Expr{alloc_expr(Expr{Expr::Missing{}}, stmt.text_range()), true}};
    case K::ReturnStmt: return lower_return(*this, stmt);
    case K::WhileStmt: return lower_while(*this, stmt);
    case K::LoopExpr:
      return Stmt{Stmt::Loop{lower_block_or_miss(*this, block_child(stmt), insertion_range(stmt))}};
    case K::ForStmt: return lower_for(*this, stmt);
    case K::BreakStmt: {
      std::optional<ExprId> value;
      // The value of a `break` is optional and gets no placeholder, since a plain `break` is
      // complete. It is lowered before the exit is allocated, in keeping with parts before the
      // whole.
      if (auto e = nth_expr(stmt, 0)) value = lower_expr(*e);
      return Stmt{Stmt::Break{value, alloc_exit(stmt.text_range())}};
    }
    case K::ContinueStmt: return Stmt{Stmt::Continue{alloc_exit(stmt.text_range())}};
    default:
      // Not a statement node; callers only pass what casts to one.
      return Stmt{Stmt::Expr{alloc_expr(Expr{Expr::Missing{}}, stmt.text_range()), true}};
  }
}

PatId BodyLowerer::lower_pattern(const SyntaxNode& pattern) {
  DepthGuard guard(depth_);
  // A node of another kind is refused here because lower_pattern_form dereferences the result of
  // the Pattern cast without checking it.
  if (guard.too_deep() || pattern.kind() != K::Pattern) return missing_pat(*this, pattern.text_range());
  Pat pat = lower_pattern_form(*this, pattern);
  return alloc_pat(std::move(pat), pattern.text_range());
}

LoweredBody lower_fn_body(DefId owner, FileId file, const SyntaxNode& fn, const Body* earlier) {
  BodyLowerer lowerer(owner, file, fn);
  // Reserving from an earlier body comes before the first allocation, where it can spare regrowth.
  // With a null `earlier` the step is skipped; no contents are taken over from it in this
  // function.
  if (earlier) lowerer.reserve_like(*earlier);
  lowerer.lower_callable(ast::self_receiver_token(fn), ast::receiver_kind(fn), fn, block_child(fn));
  return std::move(lowerer).finish();
}

LoweredBody lower_chunk_body(DefId owner, FileId file, const SyntaxNode& source_file, const Body* earlier) {
  BodyLowerer lowerer(owner, file, source_file);
  if (earlier) lowerer.reserve_like(*earlier);
  std::vector<SyntaxNode> stmts;
  for (const SyntaxNode& c : source_file.children()) {
    // Children that do not cast to a statement are left out of the chunk's body.
    if (ast::Stmt::cast(c)) stmts.push_back(c);
  }
  // A source file has no braces, so its statements skip lower_block and form a block over the
  // whole file. The tail rule still applies: a last expression without `;` becomes the chunk's
  // value. An empty file gives an empty Block, not a Missing.
  lowerer.set_root(lowerer.lower_statement_block(stmts, source_file.text_range()));
  return std::move(lowerer).finish();
}

}  // namespace kez::analysis
