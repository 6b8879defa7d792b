#pragma once
// Iterator chains written as one Lua loop. A chain the type checker planned
// (`v.iter().filter(p).map(f).collect()`, `for x in s.chars().rev()`) is
// walked by index, by number or step by step, each adapter becomes a few
// statements on the current element with closure literals inlined, and the
// consumer updates one accumulator local or runs the `for` body. Chains
// whose written shape does not match their plan are left to the runtime's
// iterator objects.
#include <cstdint>
#include <optional>
#include <string>

#include "compiler/codegen/codegen.hpp"

namespace kez::codegen {

// The `for` statement a fused loop runs: the Lua name of its variable and
// its body.
struct IterForContext {
  std::string variable;
  const ast::Block* body = nullptr;
};

// The accumulator of a fused consumer and whether the result already sits
// where its target wants it.
struct IterResult {
  Expr accumulator;
  bool delivered = false;
};

// The parts of `expr` under its plan when the chain can be fused: the shape
// matches the plan, no `?.` call sits in the chain, and a range source is
// written as a range expression right there.
std::optional<IterChain> fusible_chain(const ast::Expr& expr, const IterPlanShape& plan, bool with_consumer);

// Emits the loop of one chain. `for_context` is given for `for` statements
// (consumer 0); `declared` names a new local that receives the result.
void gen_iter_loop(Codegen& cg, const IterChain& chain, std::uint8_t source, std::uint32_t consumer,
                   const IterForContext* for_context, const ValueTarget& target,
                   const std::optional<std::string>& declared);

// Declares or assigns the accumulator with its initial value.
IterResult init_iter_result(Codegen& cg, const ValueTarget& target, const std::optional<std::string>& declared,
                            Expr initial);

// Entry points for the expression and statement lowering. Each answers
// nothing (or false) when `expr` is no fusible consuming chain, and the
// caller then lowers it as usual.
std::optional<Expr> fuse_inline(Codegen& cg, const ast::Expr& expr);
bool fuse_to(Codegen& cg, const ast::Expr& expr, const ValueTarget& target);
bool fuse_let(Codegen& cg, const ast::Expr& init, const std::string& lua_name);
// A `for` loop over a planned chain, or over the value a consuming chain
// builds (`for w in s.split(",").collect()`).
bool fuse_for(Codegen& cg, const ast::Stmt::For& loop);

}  // namespace kez::codegen
