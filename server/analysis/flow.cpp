/*
 * Builds the graph by recursive descent over a lowered body and searches finished graphs for what
 * a node can reach. `expr` dispatches on the kind of expression and, through `block` and
 * `statement`, comes back to itself; the node each call returns serves as the successor of the
 * part built next. All calls share `graph_`, which grows as nodes are made, and `depth_`, which
 * bounds the recursion. Targets for `break` and `continue` travel down as an argument, so nothing
 * has to be restored when a loop is left.
 */
#include "server/analysis/flow.hpp"

#include <algorithm>

#include "server/analysis/depth.hpp"

namespace kez::analysis::flow {

ControlFlowGraph ControlFlowGraph::build(const Body& body) { return Builder(body).build(); }

std::set<NodeId> ControlFlowGraph::reachable_from(const std::vector<Node>& nodes, NodeId start) {
  std::set<NodeId> out;
  std::vector<bool> seen(nodes.size(), false);
  std::vector<NodeId> stack{start};
  while (!stack.empty()) {
    const NodeId node = stack.back();
    stack.pop_back();
    // Tested when popped, not when pushed: a node may wait on the stack several times, which also
    // ends cycles, and an id outside the list is dropped before it is used as an index.
    if (node.value >= nodes.size() || seen[node.value]) continue;
    seen[node.value] = true;
    out.insert(node);
    for (NodeId next : nodes[node.value].successors) stack.push_back(next);
  }
  return out;
}

std::optional<NodeId> ControlFlowGraph::statement_node(ExprId block, std::uint32_t index) const {
  const auto it = statement_nodes.find(StatementKey{block, index});
  if (it == statement_nodes.end()) return std::nullopt;
  return it->second;
}

Builder::Builder(const Body& body) : body_(body) {}

ControlFlowGraph Builder::build() && {
  // Entry and exit are made first so that they are nodes 0 and 1, and so that the exit exists
  // before anything is built towards it.
  graph_.entry = new_node();
  graph_.exit = new_node();
  edge(graph_.entry, expr(body_.root, graph_.exit, std::nullopt));
  // A closure adds nothing where it stands; its body hangs off the entry, as
  // it may run whenever the closure is called, or never.
  for (std::uint32_t i = 0; i < body_.exprs.size(); ++i) {
    if (const auto* closure = body_.exprs[i].get<Expr::Closure>()) {
      // No loop context is passed, so a `break` in the closure goes to the exit even when the
      // closure stands in a loop. Scanning the flat list also finds closures within closures.
      edge(graph_.entry, expr(closure->body, graph_.exit, std::nullopt));
    }
  }
  return std::move(graph_);
}

NodeId Builder::new_node() {
  graph_.nodes.emplace_back();
  return NodeId(static_cast<std::uint32_t>(graph_.nodes.size() - 1));
}

void Builder::edge(NodeId from, NodeId to) {
  // Making a node may move the whole list, so this reference must not outlive a call that makes
  // one; both ids are already computed here.
  auto& successors = graph_.nodes[from.value].successors;
  if (std::find(successors.begin(), successors.end(), to) == successors.end()) successors.push_back(to);
}

NodeId Builder::sequence(const std::vector<ExprId>& parts, NodeId successor, std::optional<LoopContext> loop) {
  NodeId next = successor;
  // For parts a and b, b is built towards `successor` and then a towards the entry of b. An empty
  // list gives `successor` back.
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) next = expr(*it, next, loop);
  return next;
}

NodeId Builder::condition(const Condition& c, NodeId successor, std::optional<LoopContext> loop) {
  if (const auto* let = std::get_if<Condition::Let>(&c.value)) return expr(let->value, successor, loop);
  return expr(std::get<Condition::Expr>(c.value).expr, successor, loop);
}

NodeId Builder::if_expr(const Expr::If& e, NodeId successor, std::optional<LoopContext> loop) {
  const NodeId branch = new_node();
  edge(branch, expr(e.then_branch, successor, loop));
  edge(branch, e.else_branch ? expr(*e.else_branch, successor, loop) : successor);
  // The condition is built last because it runs first and needs `branch` as its successor. If the
  // condition has no node of its own, `branch` itself is the entry.
  return condition(e.condition, branch, loop);
}

bool Builder::is_catch_all(const MatchArm& arm) const {
  // A guard can refuse the value, so a guarded `_` still leaves a way past the match.
  if (arm.guard) return false;
  return std::any_of(arm.pats.begin(), arm.pats.end(), [&](PatId p) {
    if (p.value >= body_.pats.size()) return false;
    const Pat& pat = body_.pat(p);
    return pat.get<Pat::Wildcard>() || pat.get<Pat::Binding>();
  });
}

NodeId Builder::match_expr(const Expr::Match& e, NodeId successor, std::optional<LoopContext> loop) {
  const NodeId dispatch = new_node();
  bool catch_all = false;
  for (const MatchArm& arm : e.arms) {
    NodeId entry = expr(arm.body, successor, loop);
    if (arm.guard) entry = expr(*arm.guard, entry, loop);
    edge(dispatch, entry);
    catch_all = catch_all || is_catch_all(arm);
  }
  // Without a catch-all arm the value may match none, and control passes
  // the match by.
  if (!catch_all) edge(dispatch, successor);
  return expr(e.scrutinee, dispatch, loop);
}

NodeId Builder::loop_body(NodeId head, ExprId body, NodeId following) {
  // An empty body returns `head` itself, which gives the head an edge to itself. The head gets no
  // edge of its own to `following`, which is what lets a loop without a `break` be recognised as
  // endless.
  const NodeId body_entry = expr(body, head, LoopContext{following, head});
  edge(head, body_entry);
  graph_.loops.push_back(LoopRecord{body_entry, following, body});
  return head;
}

// The expression has no node of its own to come back to, so it gets a fresh head; a `loop`
// statement uses its statement node.
NodeId Builder::loop_expr(ExprId body, NodeId successor) { return loop_body(new_node(), body, successor); }

NodeId Builder::block(ExprId id, const Expr::Block& e, NodeId successor, std::optional<LoopContext> loop) {
  NodeId next = e.tail ? expr(*e.tail, successor, loop) : successor;
  for (std::size_t i = e.stmts.size(); i-- > 0;) {
    // Made before the statement is built, because a loop needs the id to come back to. A statement
    // after a `return` still gets its node, only no edge from the `return`.
    const NodeId node = new_node();
    graph_.statement_nodes[StatementKey{id, static_cast<std::uint32_t>(i)}] = node;
    statement(node, e.stmts[i], next, loop);
    next = node;
  }
  return next;
}

void Builder::statement(NodeId node, const Stmt& stmt, NodeId following, std::optional<LoopContext> loop) {
  const NodeId exit = graph_.exit;
  if (const auto* let = std::get_if<Stmt::Let>(&stmt.kind)) {
    edge(node, expr(let->init, following, loop));
  } else if (const auto* e = std::get_if<Stmt::Expr>(&stmt.kind)) {
    edge(node, expr(e->expr, following, loop));
  } else if (const auto* ret = std::get_if<Stmt::Return>(&stmt.kind)) {
    // `following` goes unused here and for `break` and `continue`, which is what cuts off the
    // statements after them.
    edge(node, ret->value ? expr(*ret->value, exit, loop) : exit);
  } else if (const auto* brk = std::get_if<Stmt::Break>(&stmt.kind)) {
    const NodeId target = loop ? loop->break_to : exit;
    edge(node, brk->value ? expr(*brk->value, target, loop) : target);
  } else if (std::get_if<Stmt::Continue>(&stmt.kind)) {
    edge(node, loop ? loop->continue_to : exit);
  } else if (const auto* l = std::get_if<Stmt::Loop>(&stmt.kind)) {
    loop_body(node, l->body, following);
  } else if (const auto* w = std::get_if<Stmt::While>(&stmt.kind)) {
    // Each round comes back to the statement and so tests the condition again.
    const NodeId branch = new_node();
    edge(branch, expr(w->body, node, LoopContext{following, node}));
    edge(branch, following);
    // The condition stands outside the body, so it takes the surrounding loop's context, not this
    // one's.
    edge(node, condition(w->condition, branch, loop));
  } else if (const auto* f = std::get_if<Stmt::For>(&stmt.kind)) {
    // The iterable is evaluated once; each round comes back to the
    // iteration node, which takes the next item or leaves.
    const NodeId iteration = new_node();
    edge(iteration, expr(f->body, iteration, LoopContext{following, iteration}));
    edge(iteration, following);
    edge(node, expr(f->iterable, iteration, loop));
  } else {
    edge(node, following);
  }
}

NodeId Builder::expr(ExprId id, NodeId successor, std::optional<LoopContext> loop) {
  if (id.value >= body_.exprs.size()) return successor;
  DepthGuard guard(depth_);
  // Levels 1 to 1024 are built and level 1025 returns `successor`, so control passes around the
  // part left out.
  if (guard.too_deep()) return successor;
  const Expr& e = body_.expr(id);
  if (const auto* unary = e.get<Expr::Unary>()) return expr(unary->operand, successor, loop);
  // `?` may leave the body, but the graph keeps no edge for it.
  if (const auto* t = e.get<Expr::Try>()) return expr(t->operand, successor, loop);
  if (const auto* field = e.get<Expr::Field>()) return expr(field->receiver, successor, loop);
  if (const auto* paren = e.get<Expr::Paren>()) return expr(paren->inner, successor, loop);
  // No short-circuit edges for `&&`, `||` or `??`: the right side counts as
  // evaluated after the left one.
  if (const auto* bin = e.get<Expr::Binary>()) return sequence({bin->lhs, bin->rhs}, successor, loop);
  if (const auto* range = e.get<Expr::Range>()) return sequence({range->low, range->high}, successor, loop);
  if (const auto* assign = e.get<Expr::Assign>()) return sequence({assign->target, assign->value}, successor, loop);
  if (const auto* index = e.get<Expr::Index>()) return sequence({index->base, index->index}, successor, loop);
  if (const auto* call = e.get<Expr::Call>()) {
    const NodeId args = sequence(call->args, successor, loop);
    return expr(call->callee, args, loop);
  }
  if (const auto* method = e.get<Expr::MethodCall>()) {
    const NodeId args = sequence(method->args, successor, loop);
    return expr(method->receiver, args, loop);
  }
  if (const auto* lit = e.get<Expr::StructLit>()) {
    NodeId next = successor;
    for (auto it = lit->fields.rbegin(); it != lit->fields.rend(); ++it) next = expr(it->value, next, loop);
    return next;
  }
  if (const auto* table = e.get<Expr::Table>()) {
    NodeId next = successor;
    for (auto it = table->entries.rbegin(); it != table->entries.rend(); ++it) {
      // The inner call builds the value, whose entry the key then leads to: key, value, next
      // entry.
      next = expr(it->first, expr(it->second, next, loop), loop);
    }
    return next;
  }
  if (const auto* array = e.get<Expr::Array>()) return sequence(array->elements, successor, loop);
  if (const auto* if_e = e.get<Expr::If>()) return if_expr(*if_e, successor, loop);
  if (const auto* match = e.get<Expr::Match>()) return match_expr(*match, successor, loop);
  if (const auto* l = e.get<Expr::Loop>()) return loop_expr(l->body, successor);
  if (const auto* b = e.get<Expr::Block>()) return block(id, *b, successor, loop);
  // Missing, Literal, Path, and Closure (whose body hangs off the entry).
  return successor;
}

}  // namespace kez::analysis::flow
