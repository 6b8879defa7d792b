#include "server/analysis/lua_shape.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace kez::analysis {
namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;

// The first token of `node` itself (not of a child node) of one of the
// given kinds.
std::optional<SyntaxKind> own_token(const SyntaxNode& node, std::initializer_list<SyntaxKind> kinds) {
  for (const auto& element : node.children_with_tokens()) {
    if (!element.is_token()) continue;
    const SyntaxKind kind = element.kind();
    if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return kind;
  }
  return std::nullopt;
}

bool holds_node(const SyntaxNode& node) { return node.first_child().has_value(); }

// Operators kezc writes as one Lua operator over its operands, with no
// statement of their own.
bool plain_operator(const SyntaxNode& node) {
  using K = SyntaxKind;
  switch (node.kind()) {
    case K::BinExpr:
      return own_token(node, {K::Plus, K::Minus, K::Star, K::Lt, K::LtEq, K::Gt, K::GtEq, K::EqEq, K::BangEq,
                              K::AndAnd, K::OrOr})
          .has_value();
    case K::UnaryExpr:
      return own_token(node, {K::Minus, K::Bang}).has_value();
    case K::AssignExpr: {
      // Only a local is assigned: a field or an index may need its base
      // kept aside first.
      const auto target = node.first_child();
      return target && target->kind() == K::PathExpr && !own_token(*target, {K::ColonColon}) &&
             own_token(node, {K::Eq, K::PlusEq, K::MinusEq, K::StarEq}).has_value();
    }
    case K::LiteralExpr:
      return own_token(node, {K::Int, K::Float, K::KwTrue, K::KwFalse}).has_value();
    default:
      return false;
  }
}

// A jump ends its block: kezc may leave out what follows it.
bool followed(const SyntaxNode& statement) { return statement.next_sibling().has_value(); }

// kezc checks a function's locals before its nesting: past this many it
// refuses the function for those instead.
constexpr std::uint32_t kLuaLocalLimit = 200;

// The deepest Lua block of `body`, a top-level function's body, counted
// from the chunk; none when something in it is lowered in a way the tree
// does not settle, or when its `parameters` and `let`s could pass Lua's
// limit of locals. The walk is the tree's own preorder, so that a body
// nested as deep as the parser allows costs no stack.
std::optional<std::uint32_t> body_depth(const SyntaxNode& body, std::uint32_t parameters) {
  using K = SyntaxKind;
  constexpr std::uint32_t kBodyDepth = 2;
  std::vector<std::uint32_t> depths;  // the depth inside each node entered
  std::uint32_t deepest = kBodyDepth;
  // Each `let` here is at most one Lua local (kezc drops one nothing
  // reads), live to the end of its block.
  std::vector<std::uint32_t> block_lets;
  std::uint32_t live = parameters;
  for (const auto& event : body.preorder()) {
    if (event.kind == syntax::WalkEventKind::Leave) {
      depths.pop_back();
      if (event.element.kind() == K::Block) {
        live -= block_lets.back();
        block_lets.pop_back();
      }
      continue;
    }
    const SyntaxNode& node = event.element;
    const std::uint32_t outer = depths.empty() ? kBodyDepth - 1 : depths.back();
    std::uint32_t inner = outer;
    switch (node.kind()) {
      case K::Block: {
        // The body itself, or a `while` loop's: one Lua block each. Any
        // other block (a `{ ... }` of its own, a branch) is another
        // construct's.
        const auto parent = node.parent();
        if (!depths.empty() && (!parent || parent->kind() != K::WhileStmt)) return std::nullopt;
        inner = outer + 1;
        block_lets.push_back(0);
        break;
      }
      case K::WhileStmt:
        // `while let` matches a pattern at every pass.
        if (own_token(node, {K::KwLet})) return std::nullopt;
        break;
      case K::LetStmt:
        ++block_lets.back();
        if (++live > kLuaLocalLimit) return std::nullopt;
        break;
      case K::ExprStmt:
      case K::ContinueStmt:
      case K::PathType:
      case K::TypeArgs:
      case K::PathExpr:
      case K::ParenExpr:
        break;
      case K::ReturnStmt:
        // Written as `do return ... end`, a block one deeper.
        if (followed(node)) return std::nullopt;
        deepest = std::max(deepest, outer + 1);
        break;
      case K::BreakStmt:
        if (followed(node) || holds_node(node)) return std::nullopt;
        break;
      case K::BinExpr:
      case K::UnaryExpr:
      case K::AssignExpr:
      case K::LiteralExpr:
        if (!plain_operator(node)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
    if (node.kind() == K::ContinueStmt && followed(node)) return std::nullopt;
    deepest = std::max(deepest, inner);
    depths.push_back(inner);
  }
  return deepest;
}

}  // namespace

LuaShape lua_shape(const SyntaxNode& source_file, std::uint32_t deeper_than) {
  using K = SyntaxKind;
  LuaShape shape;
  const std::string_view text = source_file.text();
  std::uint32_t line = 1;
  std::uint32_t counted_to = 0;
  for (const SyntaxNode& item : source_file.children()) {
    if (item.kind() != K::FnDecl) continue;
    std::optional<syntax::SyntaxToken> name;
    bool attributed = false;
    std::optional<SyntaxNode> body;
    std::uint32_t parameters = 0;
    for (const auto& element : item.children_with_tokens()) {
      if (element.kind() == K::Ident && !name) name = element.as_token();
      if (element.kind() == K::Attribute) attributed = true;
      if (element.kind() == K::ParamDecl) ++parameters;
      if (element.kind() == K::Block) body = element.as_node();
    }
    // An attribute may leave the function out of the program.
    if (!name || attributed || !body) continue;
    const std::optional<std::uint32_t> depth = body_depth(*body, parameters);
    if (!depth || *depth <= deeper_than) continue;
    const core::TextRange range = name->text_range();
    const std::uint32_t start = std::min<std::uint32_t>(range.start, static_cast<std::uint32_t>(text.size()));
    line += static_cast<std::uint32_t>(std::count(text.begin() + counted_to, text.begin() + start, '\n'));
    counted_to = start;
    shape.functions.push_back(FunctionNesting{std::string(name->text()), range, line, *depth});
  }
  return shape;
}

}  // namespace kez::analysis
