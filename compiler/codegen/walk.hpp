#pragma once
// One place that knows the children of every syntax node, for the
// syntactic searches of the code generator (mentions, `continue`, raw Lua
// names, literals, redeclared names). Each callback answers true to stop.
#include "compiler/ast/ast.hpp"

namespace kez::codegen::walk {

struct Visitor {
  virtual ~Visitor() = default;
  virtual bool expr(const ast::Expr& e) = 0;
  virtual bool block(const ast::Block& b) = 0;
  virtual bool pattern(const ast::Pattern&) { return false; }
  // Closures are entered unless this answers false.
  virtual bool enter_closures() const { return true; }
};

// Visits the direct children of `e` in source order; true when stopped.
bool expr_children(const ast::Expr& e, Visitor& v);
// The statements' expressions, nested blocks and patterns, then the tail.
bool block_children(const ast::Block& b, Visitor& v);
bool stmt_children(const ast::Stmt& s, Visitor& v);
bool pattern_children(const ast::Pattern& p, Visitor& v);

}  // namespace kez::codegen::walk
