/*
 * Decides the order in which root functions are generated, so that a function comes after those it
 * refers to, and groups functions that refer to each other in a cycle. root_function_schedule
 * numbers the functions by position, walks each body for references and hands the resulting graph
 * to function_components. The components come back with dependencies first, and their positions
 * are turned back into functions. The collectors can also be used alone on a block, an expression
 * or a pattern.
 */
#include "compiler/codegen/root_order.hpp"

#include <algorithm>
#include <optional>

#include "common/core/stop.hpp"
#include "compiler/ast/walk.hpp"

namespace kez::codegen {
namespace {

// Holds references to the caller's facts, positions and result set, so it must not outlive them.
// References are recorded in expr only; the other overrides just keep the walk going down to
// nested expressions.
struct Dependencies : ast::Visitor {
  const ProgramFacts& facts;
  const PositionIndex& positions;
  std::set<std::uint32_t>& out;

  Dependencies(const ProgramFacts& f, const PositionIndex& p, std::set<std::uint32_t>& o)
      : facts(f), positions(p), out(o) {}

  bool expr(const ast::Expr& e) override {
    // A reference counts only if it resolves to a definition listed in `positions`; others are
    // passed over. The children are walked either way, so arguments and nested closures are
    // searched as well.
    if (auto target = facts.expr_targets.find(e.id);
        target != facts.expr_targets.end() && target->second.tag == TargetRef::Tag::Def) {
      if (auto position = positions.find(target->second.id); position != positions.end())
        out.insert(position->second);
    }
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
  bool pattern(const ast::Pattern& p) override { return ast::pattern_children(p, *this); }
};

}  // namespace

// Adds to `out` without clearing it, so results from several calls can be gathered in one set. The
// set drops repeats and keeps positions ascending.
void collect_block_function_dependencies(const ast::Block& block, const ProgramFacts& facts,
                                         const PositionIndex& positions, std::set<std::uint32_t>& out) {
  Dependencies visitor(facts, positions, out);
  visitor.block(block);
}

void collect_expr_function_dependencies(const ast::Expr& expr, const ProgramFacts& facts,
                                        const PositionIndex& positions, std::set<std::uint32_t>& out) {
  Dependencies visitor(facts, positions, out);
  visitor.expr(expr);
}

void collect_pattern_function_dependencies(const ast::Pattern& pattern, const ProgramFacts& facts,
                                           const PositionIndex& positions, std::set<std::uint32_t>& out) {
  Dependencies visitor(facts, positions, out);
  visitor.pattern(pattern);
}

// Tarjan's strongly connected components, with explicit frames instead of recursion so that a long
// chain of functions cannot exhaust the native stack. A component is finished only after all it
// refers to. For edges 0 to 1, 1 to 2 and 2 to 1, node 2 lowers its lowlink to 1, so {1, 2} is
// emitted first and {0} second.
std::vector<std::vector<std::uint32_t>> function_components(const std::vector<std::vector<std::uint32_t>>& graph) {
  const std::size_t n = graph.size();
  std::vector<std::optional<std::uint32_t>> index(n);
  std::vector<std::uint32_t> lowlink(n, 0);
  std::vector<char> on_stack(n, 0);
  std::vector<std::uint32_t> stack;
  std::vector<std::vector<std::uint32_t>> components;
  std::uint32_t next_index = 0;

  // One frame per node being visited: the node and the next successor to try.
  struct Frame {
    std::uint32_t node;
    std::size_t next;
  };
  std::vector<Frame> frames;

  auto enter = [&](std::uint32_t v) {
    index[v] = next_index;
    lowlink[v] = next_index;
    ++next_index;
    stack.push_back(v);
    on_stack[v] = 1;
    frames.push_back({v, 0});
  };

  for (std::uint32_t start = 0; start < n; ++start) {
    if (index[start]) continue;
    enter(start);
    while (!frames.empty()) {
      // enter() may reallocate `frames` and leave this reference dangling. That is why v is
      // copied, `next` is advanced before the call, and the loop restarts right after it.
      Frame& frame = frames.back();
      const std::uint32_t v = frame.node;
      if (frame.next < graph[v].size()) {
        const std::uint32_t w = graph[v][frame.next++];
        if (w >= n) core::internal_stop("function reference outside the graph");
        if (!index[w]) {
          enter(w);
        } else if (on_stack[w]) {
          // A successor that is indexed but off the stack belongs to a finished component, and
          // must not lower this lowlink or separate components would merge.
          lowlink[v] = std::min(lowlink[v], *index[w]);
        }
        continue;
      }
      // No node reachable from v leads back above it, so v and everything over it on the stack
      // form one component.
      if (lowlink[v] == *index[v]) {
        std::vector<std::uint32_t> component;
        while (true) {
          if (stack.empty()) core::internal_stop("active function is on SCC stack");
          const std::uint32_t w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          component.push_back(w);
          if (w == v) break;
        }
        // Nodes leave the stack in reverse order of visiting; sorting restores the order of the
        // function list within a group.
        std::ranges::sort(component);
        components.push_back(std::move(component));
      }
      frames.pop_back();
      // Does what the return from a recursive call would do: the parent learns how far back its
      // child could reach.
      if (!frames.empty()) {
        const std::uint32_t parent = frames.back().node;
        lowlink[parent] = std::min(lowlink[parent], lowlink[v]);
      }
    }
  }
  return components;
}

std::vector<std::vector<RootFunction>> root_function_schedule(const std::vector<RootFunction>& functions,
                                                              const ProgramFacts& facts) {
  PositionIndex positions;
  // All positions must be known before any body is walked, since a function may refer to one
  // listed after it.
  for (std::uint32_t p = 0; p < functions.size(); ++p) positions.emplace(functions[p].def, p);
  std::vector<std::vector<std::uint32_t>> graph(functions.size());
  for (std::uint32_t p = 0; p < functions.size(); ++p) {
    if (functions[p].decl == nullptr) core::internal_stop("root function schedule only contains functions");
    std::set<std::uint32_t> referred;
    collect_block_function_dependencies(functions[p].decl->body, facts, positions, referred);
    graph[p].assign(referred.begin(), referred.end());
  }
  std::vector<std::vector<RootFunction>> schedule;
  // A function that only calls itself still forms a group of one, so group size alone does not
  // tell whether a function is recursive.
  for (const auto& component : function_components(graph)) {
    auto& group = schedule.emplace_back();
    for (std::uint32_t p : component) group.push_back(functions[p]);
  }
  return schedule;
}

}  // namespace kez::codegen
