#include "compiler/ast/walk.hpp"

#include <variant>

#include "compiler/ast/deep.hpp"

namespace kez::ast {

DeepCallState& deep_call_state() {
  static DeepCallState state;
  return state;
}

namespace {

bool else_children(const ElseBranch& branch, Visitor& v) {
  if (auto* block = std::get_if<ElseBranch::Block>(&branch)) return v.block(block->block);
  return v.expr(std::get<ElseBranch::If>(branch).expr);
}

}  // namespace

bool expr_children_here(const Expr& e, Visitor& v);

bool expr_children(const Expr& e, Visitor& v) {
  return deep_call([&] { return expr_children_here(e, v); });
}

bool expr_children_here(const Expr& e, Visitor& v) {
  using K = ExprKind;
  return std::visit(
      [&](const auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::VecLit>) {
          for (const auto& x : k.elements)
            if (v.expr(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::Closure>) {
          if (!v.enter_closures()) return false;
          if (auto* b = std::get_if<ClosureBody::Block>(&k.body)) return v.block(b->block);
          return v.expr(*std::get<ClosureBody::Expr>(k.body).expr);
        } else if constexpr (std::is_same_v<T, K::Unary>) {
          return v.expr(*k.operand);
        } else if constexpr (std::is_same_v<T, K::Try>) {
          return v.expr(*k.inner);
        } else if constexpr (std::is_same_v<T, K::Field>) {
          return v.expr(*k.base);
        } else if constexpr (std::is_same_v<T, K::Binary>) {
          return v.expr(*k.lhs) || v.expr(*k.rhs);
        } else if constexpr (std::is_same_v<T, K::Range>) {
          return v.expr(*k.lo) || v.expr(*k.hi);
        } else if constexpr (std::is_same_v<T, K::Index>) {
          return v.expr(*k.base) || v.expr(*k.index);
        } else if constexpr (std::is_same_v<T, K::Assign>) {
          return v.expr(*k.target) || v.expr(*k.value);
        } else if constexpr (std::is_same_v<T, K::Loop>) {
          return v.block(k.body);
        } else if constexpr (std::is_same_v<T, K::Block>) {
          return v.block(k.block);
        } else if constexpr (std::is_same_v<T, K::Call>) {
          if (v.expr(*k.callee)) return true;
          for (const auto& x : k.args)
            if (v.expr(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::MethodCall>) {
          if (v.expr(*k.receiver)) return true;
          for (const auto& x : k.args)
            if (v.expr(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::StructLit>) {
          for (const auto& [name, x] : k.fields)
            if (v.expr(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::MapLit>) {
          for (const auto& [key, value] : k.entries)
            if (v.expr(key) || v.expr(value)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::Match>) {
          if (v.expr(*k.scrutinee)) return true;
          for (const auto& arm : k.arms) {
            for (const auto& p : arm.patterns)
              if (v.pattern(p)) return true;
            if (arm.guard && v.expr(*arm.guard)) return true;
            if (v.expr(arm.body)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, K::If>) {
          if (v.expr(*k.cond) || v.block(k.then_block)) return true;
          return k.else_branch && else_children(*k.else_branch, v);
        } else if constexpr (std::is_same_v<T, K::IfLet>) {
          if (v.pattern(*k.pattern) || v.expr(*k.value) || v.block(k.then_block)) return true;
          return k.else_branch && else_children(*k.else_branch, v);
        } else {
          return false;  // literals and paths
        }
      },
      static_cast<const K::variant&>(e.kind));
}

bool stmt_children(const Stmt& s, Visitor& v) {
  using S = Stmt;
  if (auto* let = std::get_if<S::Let>(&s)) return v.expr(let->init);
  if (auto* ex = std::get_if<S::Expr>(&s)) return v.expr(ex->expr);
  if (auto* ret = std::get_if<S::Return>(&s)) return ret->value && v.expr(*ret->value);
  if (auto* brk = std::get_if<S::Break>(&s)) return brk->value && v.expr(*brk->value);
  if (auto* wh = std::get_if<S::While>(&s)) return v.expr(wh->cond) || v.block(wh->body);
  if (auto* lp = std::get_if<S::Loop>(&s)) return v.block(lp->body);
  if (auto* fr = std::get_if<S::For>(&s)) return v.expr(*fr->iterable) || v.block(fr->body);
  if (auto* wl = std::get_if<S::WhileLet>(&s)) return v.pattern(*wl->pattern) || v.expr(wl->value) || v.block(wl->body);
  return false;
}

bool block_children(const Block& b, Visitor& v) {
  for (const auto& s : b.stmts)
    if (stmt_children(s, v)) return true;
  return b.tail && v.expr(*b.tail);
}

bool pattern_children(const Pattern& p, Visitor& v) {
  using P = Pattern;
  if (auto* lit = std::get_if<P::Literal>(&p)) return v.expr(*lit->expr);
  if (auto* range = std::get_if<P::Range>(&p)) return v.expr(*range->lo) || v.expr(*range->hi);
  if (auto* ts = std::get_if<P::TupleStruct>(&p)) {
    for (const auto& e : ts->elements)
      if (v.pattern(e)) return true;
    return false;
  }
  if (auto* st = std::get_if<P::Struct>(&p)) {
    for (const auto& [name, e] : st->fields)
      if (v.pattern(e)) return true;
  }
  return false;
}

}  // namespace kez::ast
