#pragma once
// The one place that knows the children of every syntax node. Every walk
// over expressions, statements, patterns and the types written inside them
// goes through it: the code generator's syntactic searches, the stamping of
// file ids, type and body resolution, the structural checks, the type
// checker's usage scans and the dump. Each callback answers true to stop.
//
// A phase that only reads the tree implements `Visitor`; the stamping walk,
// which writes file ids into the nodes, implements `MutableVisitor`. The two
// share one implementation, so they cannot disagree about what a child is.
//
// `expr_children` counts its nesting with `deep_call` (deep.hpp), so a
// visitor that recurses through it moves to a large stack on deep chains
// instead of overflowing.
#include <type_traits>

#include "compiler/ast/ast.hpp"

namespace kez::ast {

template <bool Mutable>
struct BasicVisitor {
  template <class T>
  using Node = std::conditional_t<Mutable, T, const T>;

  virtual ~BasicVisitor() = default;
  virtual bool expr(Node<Expr>& e) = 0;
  virtual bool block(Node<Block>& b) = 0;
  // A block's statements arrive here one by one; by default their children
  // are walked, and a visitor that binds or reports per statement overrides it.
  virtual bool stmt(Node<Stmt>& s) { return stmt_children(s, *this); }
  virtual bool pattern(Node<Pattern>&) { return false; }
  // Types written inside bodies: a `let`'s annotation, a closure's
  // parameter and return types, a turbofish.
  virtual bool type(Node<Type>&) { return false; }
  // Closures are entered unless this answers false.
  virtual bool enter_closures() const { return true; }
};

using Visitor = BasicVisitor<false>;
using MutableVisitor = BasicVisitor<true>;

// Literals and paths have no children: a walk that tests this before
// calling into them saves the call, its depth count and its dispatch for
// about half of all expressions.
inline bool is_leaf(const Expr& e) {
  using K = ExprKind;
  return std::holds_alternative<K::Path>(e.kind) || std::holds_alternative<K::Int>(e.kind) ||
         std::holds_alternative<K::Float>(e.kind) || std::holds_alternative<K::Str>(e.kind) ||
         std::holds_alternative<K::Bool>(e.kind);
}

// Visits the direct children of `e` in source order; true when stopped.
bool expr_children(const Expr& e, Visitor& v);
bool expr_children(Expr& e, MutableVisitor& v);
// The statements' children in order, then the tail.
bool block_children(const Block& b, Visitor& v);
bool block_children(Block& b, MutableVisitor& v);
// A `let`'s type and value, a loop's condition or iterable and body, a
// `while let`'s pattern, value and body, a returned or break value.
bool stmt_children(const Stmt& s, Visitor& v);
bool stmt_children(Stmt& s, MutableVisitor& v);
bool pattern_children(const Pattern& p, Visitor& v);
bool pattern_children(Pattern& p, MutableVisitor& v);
// Type arguments, a reference's target, a function type's parameters and
// result, a tuple's elements.
bool type_children(const Type& t, Visitor& v);
bool type_children(Type& t, MutableVisitor& v);
// The block or the chained `if` of an `else`.
bool else_children(const ElseBranch& branch, Visitor& v);
bool else_children(ElseBranch& branch, MutableVisitor& v);

}  // namespace kez::ast
