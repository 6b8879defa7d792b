// Operands evaluated left to right. Lua evaluates the operands of one
// expression in order, but the statements a later operand needs (a `match`,
// `if`, `??`, `?` or block inside it) are emitted before the whole
// expression, so they would run before an earlier operand is read. An
// earlier operand whose value those statements could change is therefore
// first copied into a temporary at the point where it was read.
#include <algorithm>

#include "compiler/codegen/codegen.hpp"

namespace kez::codegen {

namespace {

// How deep Lua's parser recurses for an expression as the printer writes
// it, counted up to `cap`; `budget` bounds the nodes visited, and running
// out of it counts as deep. A right operand, an argument, a key or a
// parenthesised or negated operand is one level below its parent; the left
// operand of an operator and the base of a call, field or index are read in
// a loop at the same level.
std::size_t compound_lua_depth(const Expr& expr, std::size_t cap, std::size_t& budget);

// Names and literals are most of the nodes visited: they are counted here,
// inlined, and never enter the compound case's frame.
inline std::size_t lua_depth(const Expr& expr, std::size_t cap, std::size_t& budget) {
  if (budget == 0) return cap;
  --budget;
  if (expr.is_leaf()) return 1;
  return compound_lua_depth(expr, cap, budget);
}

[[gnu::noinline]] std::size_t compound_lua_depth(const Expr& expr, std::size_t cap, std::size_t& budget) {
  const auto below = [&](const Expr& child, std::size_t extra) {
    return std::min(cap, extra + lua_depth(child, cap, budget));
  };
  const auto& node = expr.node();
  if (auto* binary = std::get_if<Expr::Binary>(&node)) {
    // The printer may add parentheses around a compound operand.
    const std::size_t left = below(*binary->left, binary->left->as<Expr::Binary>() ? 1 : 0);
    if (left >= cap) return cap;
    return std::max(left, below(*binary->right, binary->right->as<Expr::Binary>() ? 2 : 1));
  }
  if (auto* unary = std::get_if<Expr::Unary>(&node)) return below(*unary->operand, 2);
  if (auto* paren = std::get_if<Expr::Parenthesized>(&node)) return below(*paren->inner, 1);
  if (auto* field = std::get_if<Expr::Field>(&node)) return below(*field->base, 0);
  if (auto* index = std::get_if<Expr::Index>(&node)) {
    return std::max(below(*index->base, 0), below(*index->key, 1));
  }
  if (auto* call = std::get_if<Expr::Call>(&node)) {
    std::size_t depth = below(*call->callee, 0);
    for (const auto& a : call->arguments) {
      if (depth >= cap) break;
      depth = std::max(depth, below(a, 1));
    }
    return depth;
  }
  if (auto* call = std::get_if<Expr::MethodCall>(&node)) {
    std::size_t depth = below(*call->receiver, 0);
    for (const auto& a : call->rest->arguments) {
      if (depth >= cap) break;
      depth = std::max(depth, below(a, 1));
    }
    return depth;
  }
  if (auto* table = std::get_if<Expr::Table>(&node)) {
    std::size_t depth = 1;
    for (const auto& f : table->fields) {
      if (depth >= cap) break;
      if (f.kind == lua_ir::TableField::Kind::Keyed) depth = std::max(depth, below(f.key, 1));
      depth = std::max(depth, below(f.value, 1));
    }
    return depth;
  }
  return 1;
}

// Lua's parser gives up at 200 levels of its recursion, shared with the
// statements around the expression; an operand nested deeper than this is
// computed into a temporary of its own.
constexpr std::size_t kOperandDepthLimit = 40;
constexpr std::size_t kOperandDepthBudget = 512;

}  // namespace

bool Codegen::operand_is_stable(const Expr& value, const ast::Expr* source) {
  if (value.as<Expr::Nil>() || value.as<Expr::Boolean>() || value.as<Expr::Integer>() ||
      value.as<Expr::Number>() || value.as<Expr::String>()) {
    return true;
  }
  // A temporary is written once, before its name is handed out.
  if (auto* name = value.as<Expr::Name>(); name && name->text.starts_with("__t")) return true;
  if (source == nullptr || !std::holds_alternative<ast::ExprKind::Path>(source->kind)) return false;
  const TargetRef target = expression_target(*source);
  if (target.tag == TargetRef::Tag::Local) {
    return value.as<Expr::Name>() != nullptr && !facts.mutable_locals.contains(target.id);
  }
  // Functions, constructors and modules never change.
  return target.tag != TargetRef::Tag::Error;
}

Expr Codegen::shallow_operand(Expr value) {
  std::size_t budget = kOperandDepthBudget;
  if (lua_depth(value, kOperandDepthLimit + 1, budget) <= kOperandDepthLimit) return value;
  const std::string t = temporary();
  local(t, std::move(value));
  return Expr::name(t);
}

void Codegen::add_operand(OperandRun& run, const ast::Expr& expr, bool nested) {
  const lua_ir::Builder::Mark start = builder.mark();
  Expr value = gen_inline(expr);
  if (nested) value = shallow_operand(std::move(value));
  add_lowered_operand(run, std::move(value), &expr, start);
}

void Codegen::add_lowered_operand(OperandRun& run, Expr value, const ast::Expr* source,
                                  const lua_ir::Builder::Mark& start) {
  if (builder.appended_since(start)) {
    // Latest first, so that each insertion leaves the earlier marks valid;
    // afterwards every earlier operand is stable and none of its marks is
    // used again.
    for (std::size_t i = run.values.size(); i-- > 0;) {
      if (run.operands[i].stable) continue;
      const std::string t = temporary();
      builder.insert_local(run.operands[i].end, t, std::move(run.values[i]));
      run.values[i] = Expr::name(t);
      run.operands[i].stable = true;
    }
  }
  // Most runs are the two operands of an operator or a callee and its
  // arguments (reserved up front); growing from one slot would allocate
  // for each of the first few.
  if (run.values.size() == run.values.capacity()) run.reserve(std::max<std::size_t>(2, run.values.size()));
  const bool stable = operand_is_stable(value, source);
  run.values.push_back(std::move(value));
  run.operands.push_back({builder.mark(), stable});
}

}  // namespace kez::codegen
