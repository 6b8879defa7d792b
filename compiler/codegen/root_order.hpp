#pragma once
// The order in which the bundle defines the root file's functions as Lua
// locals: every function after the functions it refers to, and each group
// of mutually referring functions under one shared forward declaration.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/codegen/facts.hpp"

namespace kez::codegen {

// Root function definitions by position (their order in the root file).
using PositionIndex = std::map<std::uint32_t, std::uint32_t>;  // DefId -> position

// Adds the position of every root function the syntax refers to: calls,
// plain uses as values and uses inside nested closures all count.
void collect_block_function_dependencies(const ast::Block& block, const ProgramFacts& facts,
                                         const PositionIndex& positions, std::set<std::uint32_t>& out);
void collect_expr_function_dependencies(const ast::Expr& expr, const ProgramFacts& facts,
                                        const PositionIndex& positions, std::set<std::uint32_t>& out);
void collect_pattern_function_dependencies(const ast::Pattern& pattern, const ProgramFacts& facts,
                                           const PositionIndex& positions, std::set<std::uint32_t>& out);

// Strongly connected components of `graph` (node -> ascending successor
// list), each sorted ascending, in completion order: a component comes
// after every component it reaches. Searches start at 0, 1, 2 ... and
// successors are taken in list order, so the order is fixed by the graph
// alone. Iterative, so a long chain of calls cannot exhaust the stack.
std::vector<std::vector<std::uint32_t>> function_components(const std::vector<std::vector<std::uint32_t>>& graph);

struct RootFunction {
  std::size_t item_index = 0;  // in the root file's item list
  std::uint32_t def = 0;
  const ast::FnDecl* decl = nullptr;
};

// `functions` in source order; the answer groups them into components in
// emission order, members in source order.
std::vector<std::vector<RootFunction>> root_function_schedule(const std::vector<RootFunction>& functions,
                                                              const ProgramFacts& facts);

}  // namespace kez::codegen
