#pragma once
// The control-flow graph of one body: a node where the body starts, one
// where it ends, one for every statement of every block, and one for each
// point where control branches or loops back. Expressions that cannot change
// the flow get no node, so long expressions still give a small graph.
//
// It answers two questions of the editor's lints: which statements no path
// reaches (their node is missing from what the entry reaches), and which
// `loop`s never end (neither the loop's exit nor the body's exit is
// reachable from the loop body's entry). Built on demand and not cached.
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/ids.hpp"

namespace kez::analysis::flow {

struct NodeIdTag {
  static constexpr std::string_view name = "NodeId";
};
// A node's number in `ControlFlowGraph::nodes`, given in creation order.
using NodeId = U32Id<NodeIdTag>;

struct Node {
  std::vector<NodeId> successors;  // each at most once, in the order added

  friend bool operator==(const Node&, const Node&) = default;
};

// One `loop`, expression or statement.
struct LoopRecord {
  NodeId body_entry;  // where the loop body starts
  NodeId exit;        // what follows the loop: where a `break` goes
  ExprId body;        // the loop body

  friend bool operator==(const LoopRecord&, const LoopRecord&) = default;
};

// A statement of a block: the block expression and the statement's index.
struct StatementKey {
  ExprId block;
  std::uint32_t index = 0;

  friend bool operator==(const StatementKey&, const StatementKey&) = default;
  friend auto operator<=>(const StatementKey&, const StatementKey&) = default;
};

struct ControlFlowGraph {
  std::vector<Node> nodes;
  std::vector<LoopRecord> loops;  // in the order finished: inner loops first
  // Ordered, so that whoever lists unreachable statements sees them in a
  // fixed order without sorting first.
  std::map<StatementKey, NodeId> statement_nodes;
  NodeId entry{0};
  NodeId exit{1};

  static ControlFlowGraph build(const Body& body);
  // Every node reachable from `start`, `start` included; a node the list
  // does not hold reaches nothing.
  static std::set<NodeId> reachable_from(const std::vector<Node>& nodes, NodeId start);

  std::optional<NodeId> statement_node(ExprId block, std::uint32_t index) const;

  friend bool operator==(const ControlFlowGraph&, const ControlFlowGraph&) = default;
};

// Builds a graph backwards: each expression is handed the node that follows
// it and returns the node where control enters it, so parts evaluated later
// are built first. A body nested past the shared analysis depth limit is
// built down to the limit; what lies deeper adds no nodes.
class Builder {
 public:
  // Where `break` and `continue` go inside the innermost loop.
  struct LoopContext {
    NodeId break_to;
    NodeId continue_to;
  };

  explicit Builder(const Body& body);

  ControlFlowGraph build() &&;

  // The node where control enters `expr`: its own node, or the entry of its
  // first evaluated part, or `successor` when it has neither.
  NodeId expr(ExprId expr, NodeId successor, std::optional<LoopContext> loop);
  // Adds `to` to the successors of `from` unless it is there already.
  void edge(NodeId from, NodeId to);

 private:
  NodeId new_node();
  // Builds `parts` to run in order before `successor`; their entry.
  NodeId sequence(const std::vector<ExprId>& parts, NodeId successor, std::optional<LoopContext> loop);
  NodeId condition(const Condition& condition, NodeId successor, std::optional<LoopContext> loop);
  NodeId if_expr(const Expr::If& e, NodeId successor, std::optional<LoopContext> loop);
  NodeId match_expr(const Expr::Match& e, NodeId successor, std::optional<LoopContext> loop);
  NodeId loop_expr(ExprId body, NodeId successor);
  NodeId block(ExprId id, const Expr::Block& e, NodeId successor, std::optional<LoopContext> loop);
  void statement(NodeId node, const Stmt& stmt, NodeId following, std::optional<LoopContext> loop);
  // A loop that runs `body` from `head` on, and leaves to `following`.
  NodeId loop_body(NodeId head, ExprId body, NodeId following);
  bool is_catch_all(const MatchArm& arm) const;

  const Body& body_;
  ControlFlowGraph graph_;
  std::uint32_t depth_ = 0;
};

}  // namespace kez::analysis::flow
