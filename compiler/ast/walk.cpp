/*
 * Hands the direct children of syntax nodes to reading and writing visitors alike. Templates over
 * the visitor and the node's constness hold the one body, and the overloads at the end instantiate
 * it for each kind of visitor. A callback decides whether to go deeper by calling back into these
 * functions, so the recursion runs through the visitor. True from a callback ends the walk: each
 * level returns it at once and visits nothing more.
 */
#include "compiler/ast/walk.hpp"

#include <variant>

#include "compiler/ast/deep.hpp"

namespace kez::ast {

// Defined here once, so that nested walks started from different source files count on the same
// object; it is made on the first call.
DeepCallState& deep_call_state() {
  static DeepCallState state;
  return state;
}

namespace {

// One body for both visitors: `V` is `Visitor` or `MutableVisitor`, and the
// nodes carry its constness.
template <class V, class B>
bool else_of(B& branch, V& v) {
  if (auto* block = std::get_if<ElseBranch::Block>(&branch)) return v.block(block->block);
  // std::get throws on any other alternative, so a third kind of else branch would need its own
  // test before this line.
  return v.expr(std::get<ElseBranch::If>(branch).expr);
}

template <class V, class List>
bool each_expr(List& list, V& v) {
  for (auto& x : list)
    if (v.expr(x)) return true;
  return false;
}

template <class V, class List>
bool each_type(List& list, V& v) {
  for (auto& t : list)
    if (v.type(t)) return true;
  return false;
}

template <class V, class E>
bool expr_children_here(E& e, V& v) {
  using K = ExprKind;
  using Variant = std::conditional_t<std::is_const_v<E>, const K::variant, K::variant>;
  // Visits the underlying variant, const when E is const, so k has the constness the callbacks
  // take. T drops it again, which lets one set of is_same tests serve both visitors.
  return std::visit(
      [&](auto& k) -> bool {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, K::VecLit>) {
          return each_expr(k.elements, v);
        } else if constexpr (std::is_same_v<T, K::Closure>) {
          // False means go on: only the closure's types and body are passed over, and its siblings
          // are still visited.
          if (!v.enter_closures()) return false;
          for (auto& param : k.params)
            if (param.ty && v.type(*param.ty)) return true;
          if (k.return_type && v.type(*k.return_type)) return true;
          if (auto* b = std::get_if<ClosureBody::Block>(&k.body)) return v.block(*b->block);
          return v.expr(*std::get<ClosureBody::Expr>(k.body).expr);
        } else if constexpr (std::is_same_v<T, K::Unary>) {
          return v.expr(*k.operand);
        } else if constexpr (std::is_same_v<T, K::Try>) {
          return v.expr(*k.inner);
        } else if constexpr (std::is_same_v<T, K::Field>) {
          return v.expr(*k.base);
        } else if constexpr (std::is_same_v<T, K::Binary>) {
          // The short circuit of || gives both the order and the stop: rhs is not visited once lhs
          // has answered true. The other pairs below rely on it too.
          return v.expr(*k.lhs) || v.expr(*k.rhs);
        } else if constexpr (std::is_same_v<T, K::Range>) {
          return v.expr(*k.lo) || v.expr(*k.hi);
        } else if constexpr (std::is_same_v<T, K::Index>) {
          return v.expr(*k.base) || v.expr(*k.index);
        } else if constexpr (std::is_same_v<T, K::Assign>) {
          return v.expr(*k.target) || v.expr(*k.value);
        } else if constexpr (std::is_same_v<T, K::Loop>) {
          return v.block(*k.body);
        } else if constexpr (std::is_same_v<T, K::Block>) {
          return v.block(*k.block);
        } else if constexpr (std::is_same_v<T, K::Call>) {
          return v.expr(*k.callee) || each_expr(k.args, v);
        } else if constexpr (std::is_same_v<T, K::MethodCall>) {
          // In source order: the receiver, the type arguments between the name and the
          // parenthesis, then the call's arguments.
          return v.expr(*k.receiver) || each_type(k.extra->turbofish, v) || each_expr(k.args, v);
        } else if constexpr (std::is_same_v<T, K::StructLit>) {
          for (auto& [name, x] : k.fields)
            if (v.expr(x)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::MapLit>) {
          for (auto& [key, value] : k.entries)
            if (v.expr(key) || v.expr(value)) return true;
          return false;
        } else if constexpr (std::is_same_v<T, K::Match>) {
          if (v.expr(*k.scrutinee)) return true;
          for (auto& arm : k.arms) {
            // For an arm written A | B if g => h the order is A, B, g, h.
            for (auto& p : arm.patterns)
              if (v.pattern(p)) return true;
            if (arm.guard && v.expr(*arm.guard)) return true;
            if (v.expr(arm.body)) return true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, K::If>) {
          if (v.expr(*k.cond) || v.block(*k.then_block)) return true;
          return k.else_branch && else_of(*k.else_branch, v);
        } else if constexpr (std::is_same_v<T, K::IfLet>) {
          if (v.pattern(*k.pattern) || v.expr(*k.value) || v.block(*k.then_block)) return true;
          return k.else_branch && else_of(*k.else_branch, v);
        } else {
          // A kind without a branch above also lands here, so a new kind with children needs its
          // own branch, or walks pass over what lies below it.
          return false;  // literals and paths
        }
      },
      static_cast<Variant&>(e.kind));
}

template <class V, class S>
bool stmt_children_of(S& s, V& v) {
  using St = Stmt;
  if (auto* let = std::get_if<St::Let>(&s)) return (let->ty && v.type(*let->ty)) || v.expr(let->init);
  if (auto* ex = std::get_if<St::Expr>(&s)) return v.expr(ex->expr);
  if (auto* ret = std::get_if<St::Return>(&s)) return ret->value && v.expr(*ret->value);
  if (auto* brk = std::get_if<St::Break>(&s)) return brk->value && v.expr(*brk->value);
  if (auto* wh = std::get_if<St::While>(&s)) return v.expr(wh->cond) || v.block(wh->body);
  if (auto* lp = std::get_if<St::Loop>(&s)) return v.block(lp->body);
  if (auto* fr = std::get_if<St::For>(&s)) return v.expr(*fr->iterable) || v.block(fr->body);
  if (auto* wl = std::get_if<St::WhileLet>(&s)) {
    return (wl->pattern && v.pattern(*wl->pattern)) || v.expr(wl->value) || v.block(wl->body);
  }
  return false;  // `lua!` blocks and `continue`
}

template <class V, class B>
bool block_children_of(B& b, V& v) {
  for (auto& s : b.stmts)
    if (v.stmt(s)) return true;
  // The tail goes to expr and not to stmt: { a; b } calls stmt once, for a, and then expr for b.
  return b.tail && v.expr(*b.tail);
}

template <class V, class P>
bool pattern_children_of(P& p, V& v) {
  using Pa = Pattern;
  if (auto* lit = std::get_if<Pa::Literal>(&p)) return lit->expr && v.expr(*lit->expr);
  // A bound that is absent is skipped, and the other one is still visited.
  if (auto* range = std::get_if<Pa::Range>(&p)) return (range->lo && v.expr(*range->lo)) || (range->hi && v.expr(*range->hi));
  if (auto* ts = std::get_if<Pa::TupleStruct>(&p)) {
    for (auto& e : ts->elements)
      if (v.pattern(e)) return true;
    return false;
  }
  if (auto* st = std::get_if<Pa::Struct>(&p)) {
    for (auto& [name, e] : st->fields)
      if (v.pattern(e)) return true;
  }
  // Reached by struct patterns after their fields, and by kinds that report no children, such as a
  // wildcard or a binding.
  return false;
}

template <class V, class T>
bool type_children_of(T& t, V& v) {
  if (auto* named = std::get_if<Type::Named>(&t)) return each_type(named->args, v);
  if (auto* ref = std::get_if<Type::Ref>(&t)) return ref->inner && v.type(*ref->inner);
  if (auto* fn = std::get_if<Type::Fn>(&t)) return each_type(fn->params, v) || (fn->ret && v.type(*fn->ret));
  if (auto* tuple = std::get_if<Type::Tuple>(&t)) return each_type(tuple->elements, v);
  return false;
}

}  // namespace

// Only the expression overloads count nesting: blocks, statements and else branches are counted
// once their expressions come back through here. The lambda may capture by reference because its
// result is needed before this function returns.
bool expr_children(const Expr& e, Visitor& v) {
  return deep_call([&] { return expr_children_here(e, v); });
}
bool expr_children(Expr& e, MutableVisitor& v) {
  return deep_call([&] { return expr_children_here(e, v); });
}
bool block_children(const Block& b, Visitor& v) { return block_children_of(b, v); }
bool block_children(Block& b, MutableVisitor& v) { return block_children_of(b, v); }
bool stmt_children(const Stmt& s, Visitor& v) { return stmt_children_of(s, v); }
bool stmt_children(Stmt& s, MutableVisitor& v) { return stmt_children_of(s, v); }
bool pattern_children(const Pattern& p, Visitor& v) { return pattern_children_of(p, v); }
bool pattern_children(Pattern& p, MutableVisitor& v) { return pattern_children_of(p, v); }
bool type_children(const Type& t, Visitor& v) { return type_children_of(t, v); }
bool type_children(Type& t, MutableVisitor& v) { return type_children_of(t, v); }
bool else_children(const ElseBranch& branch, Visitor& v) { return else_of(branch, v); }
bool else_children(ElseBranch& branch, MutableVisitor& v) { return else_of(branch, v); }

}  // namespace kez::ast
