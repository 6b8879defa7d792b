#pragma once
// One place that knows the children of every syntax node, for the
// syntactic searches of later phases (the code generator's mentions,
// `continue`, raw Lua names, literals, redeclared names). Each callback
// answers true to stop. `expr_children` counts its nesting with
// `deep_call` (deep.hpp), so a visitor that recurses through it moves to a
// large stack on deep chains instead of overflowing.
#include "compiler/ast/ast.hpp"

namespace kez::ast {

struct Visitor {
  virtual ~Visitor() = default;
  virtual bool expr(const Expr& e) = 0;
  virtual bool block(const Block& b) = 0;
  virtual bool pattern(const Pattern&) { return false; }
  // Closures are entered unless this answers false.
  virtual bool enter_closures() const { return true; }
};

// Visits the direct children of `e` in source order; true when stopped.
bool expr_children(const Expr& e, Visitor& v);
// The statements' expressions, nested blocks and patterns, then the tail.
bool block_children(const Block& b, Visitor& v);
bool stmt_children(const Stmt& s, Visitor& v);
bool pattern_children(const Pattern& p, Visitor& v);

}  // namespace kez::ast
