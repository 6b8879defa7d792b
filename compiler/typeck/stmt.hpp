#pragma once
// Scans over the rest of a block for how a name is used, which decide the
// types of `let` bindings whose initialiser alone does not: an empty list
// given its element type by a later `push`, a closure given its parameter
// types by its later calls. Matching is by name only.
#include <string>
#include <string_view>
#include <vector>

#include "compiler/ast/ast.hpp"

namespace kez::typeck {

struct ClosureUsage {
  // Argument lists of the direct calls `name(...)`, in scan order.
  std::vector<const std::vector<ast::Expr>*> calls;
  // The name occurs somewhere other than as such a callee.
  bool escapes = false;
};

struct MethodCallSite {
  std::string method;
  const std::vector<ast::Expr>* args = nullptr;
};

void collect_closure_usage_expr(std::string_view name, const ast::Expr& expr, ClosureUsage& usage);
void collect_closure_usage_stmt(std::string_view name, const ast::Stmt& stmt, ClosureUsage& usage);
// Method calls whose receiver is exactly the path `name`.
void collect_calls_on_expr(std::string_view name, const ast::Expr& expr, std::vector<MethodCallSite>& sites);
void collect_calls_on_stmt(std::string_view name, const ast::Stmt& stmt, std::vector<MethodCallSite>& sites);

}  // namespace kez::typeck
