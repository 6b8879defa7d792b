/*
 * Checks the control-flow graph on small source texts, taken through parsing and lowering, and on
 * graphs and bodies made by hand. Statements carry one-letter labels such as `a;`, which `node_of`
 * looks up in the lowered body and turns into graph nodes. Reachability and loop verdicts are
 * rendered as short texts and compared with tables, while the shape tests follow successor lists
 * node by node. Those lists are compared in order, so they also pin the order in which edges are
 * added.
 */
#include "server/analysis/flow.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "server/analysis/body_test_support.hpp"
#include "server/analysis/depth.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis::flow {
namespace {

using testing::lower_first_fn;
using testing::on_ordinary_stack;

struct Graph {
  LoweredBody lowered;
  ControlFlowGraph cfg;
};

Graph graph_of(const std::string& text) {
  Graph g{lower_first_fn(syntax::parse_source_file(text)), {}};
  g.cfg = ControlFlowGraph::build(g.lowered.body);
  return g;
}

// The name a statement is labelled with in the fixtures: `a;` or `let a = ...;`.
std::optional<std::string> label(const Body& body, const Stmt& stmt) {
  if (const auto* let = std::get_if<Stmt::Let>(&stmt.kind)) return body.binding(let->binding).name;
  if (const auto* e = std::get_if<Stmt::Expr>(&stmt.kind)) {
    // A statement counts as labelled only when its expression is a path of one segment: `a;` gives
    // "a", while `a + 1;` or a block gives nothing.
    const auto* path = body.expr(e->expr).get<Expr::Path>();
    if (path && path->segments.size() == 1) return body.name_ref(path->segments[0]).name;
  }
  return std::nullopt;
}

// The node of the one statement labelled `name`.
NodeId node_of(const Graph& g, const std::string& name) {
  std::optional<NodeId> found;
  const Body& body = g.lowered.body;
  // Walks the whole expression list and not the tree, so labels in nested blocks, loops and
  // closures are found as well.
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const auto* block = body.exprs[i].get<Expr::Block>();
    if (!block) continue;
    for (std::uint32_t s = 0; s < block->stmts.size(); ++s) {
      if (label(body, block->stmts[s]) != name) continue;
      EXPECT_FALSE(found) << "two statements labelled " << name;
      found = g.cfg.statement_node(ExprId(i), s);
      EXPECT_TRUE(found) << "no node for " << name;
    }
  }
  EXPECT_TRUE(found) << "no statement labelled " << name;
  // The failure is already recorded above; falling back to node 0, the entry, lets the test run
  // on.
  return found.value_or(NodeId(0));
}

const std::vector<NodeId>& successors(const Graph& g, NodeId n) { return g.cfg.nodes.at(n.value).successors; }

// The labels of `names` split by whether the entry reaches them.
std::string reach_text(const Graph& g, const std::vector<std::string>& names) {
  const std::set<NodeId> reached = ControlFlowGraph::reachable_from(g.cfg.nodes, g.cfg.entry);
  std::string yes;
  std::string no;
  // Appends each name to one of the two strings. With names v, a and b, of which only b is out of
  // reach, the result is "va|b".
  for (const std::string& n : names) (reached.count(node_of(g, n)) ? yes : no) += n;
  return yes + "|" + no;
}

struct ReachCase {
  const char* name;
  const char* source;
  // The labelled statements the entry reaches, then `|`, then those it does not.
  const char* reach;
};

// The expected texts follow from which edges exist. In "guarded catch-all keeps the way past" both
// arms return, yet the guard stops `_` from counting as a catch-all, so the match keeps its edge
// to `b`. In "loop expression without break" the node of the `let` comes before its initialiser,
// so `v` counts as reached though the loop never yields a value.
const ReachCase kReachCases[] = {
    {"statement after return", "fn f() { a; return; b; }", "a|b"},
    {"statement after return with a value", "fn f() { return a + 1; b; }", "|b"},
    {"both branches return", "fn f(c: bool) { if c { a; return; } else { return; } b; }", "a|b"},
    {"then-branch returns, no else", "fn f(c: bool) { if c { return; } b; }", "b|"},
    {"every branch of an else-if chain returns",
     "fn f(c: bool) { if c { return; } else if d { return; } else { return; } b; }", "|b"},
    {"else-if chain without final else", "fn f(c: bool) { if c { return; } else if d { return; } b; }", "b|"},
    {"return in a nested block", "fn f() { { a; return; } b; }", "a|b"},
    {"match ending in a wildcard arm", "fn f() { match x { A => { return; } _ => { return; } } b; }", "|b"},
    {"match ending in a binding arm", "fn f() { match x { A => { return; } v => { return; } } b; }", "|b"},
    {"wildcard among alternatives", "fn f() { match x { A | _ => { return; } } b; }", "|b"},
    {"guarded catch-all keeps the way past",
     "fn f(c: bool) { match x { A => { return; } _ if c => { return; } } b; }", "b|"},
    {"match without catch-all", "fn f() { match x { A => { return; } B => { return; } } b; }", "b|"},
    {"match without arms", "fn f() { match x { } b; }", "b|"},
    {"match arms run", "fn f() { match x { A => { a; } _ => { return; } } b; }", "ab|"},
    {"empty loop never ends", "fn f() { loop { } b; }", "|b"},
    {"loop body runs, no break", "fn f() { loop { a; } b; }", "a|b"},
    {"loop with break", "fn f() { loop { a; break; c; } b; }", "ab|c"},
    {"continue skips the rest", "fn f() { loop { continue; a; } b; }", "|ab"},
    {"inner break leaves the inner loop only", "fn f() { loop { loop { break; } a; } b; }", "a|b"},
    {"loop expression without break", "fn f() { let v = loop { a; }; b; }", "va|b"},
    {"loop expression with break value", "fn f() { let v = loop { break 1; }; b; }", "vb|"},
    {"break outside any loop leads to the exit", "fn f() { a; break; b; }", "a|b"},
    {"continue outside any loop leads to the exit", "fn f() { continue; b; }", "|b"},
    {"while may not run and may stop", "fn f(c: bool) { while c { a; break; b; } d; }", "ad|b"},
    {"while true is not folded", "fn f() { while true { a; } d; }", "ad|"},
    {"while let", "fn f() { while let Some(v) = it { continue; a; } d; }", "d|a"},
    {"for loop", "fn f() { for x in xs { a; continue; b; } d; }", "ad|b"},
    {"return inside a loop leaves the body", "fn f() { loop { return; } b; }", "|b"},
    // A closure body hangs off the entry: it may run whenever the closure is
    // called, wherever the closure stands.
    {"closure body after return", "fn f() { return; let c = || { a; }; }", "a|c"},
    {"return inside a closure", "fn f() { let c = || { return; b; }; d; }", "cd|b"},
    {"break inside a closure inside a loop", "fn f() { loop { let c = || { break; b; }; } d; }", "c|bd"},
    {"file chunk", "a; return; b;", "a|b"},
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class FlowReach : public ::testing::TestWithParam<ReachCase> {};

TEST_P(FlowReach, StatementsReachedFromTheEntry) {
  const ReachCase& c = GetParam();
  const Graph g = graph_of(c.source);
  std::vector<std::string> names;
  // The expected text doubles as the list of labels: "a|b" yields a and b, and the result matches
  // only when each falls on its own side of the bar in the same order. This works because labels
  // are single letters.
  for (const char* p = c.reach; *p; ++p) {
    if (*p != '|') names.emplace_back(1, *p);
  }
  EXPECT_EQ(reach_text(g, names), c.reach) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Cases, FlowReach, ::testing::ValuesIn(kReachCases),
                         [](const ::testing::TestParamInfo<ReachCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs each name to be unique, so "then-branch returns, no else"
                           // becomes "then_branch_returns__no_else". Case names that differ only
                           // in punctuation would clash.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
                           }
                           return name;
                         });

// Each loop record in order: `ends` when its body reaches the loop's exit or
// the body's, else `endless`.
std::string loops_text(const Graph& g) {
  std::string out;
  for (const LoopRecord& l : g.cfg.loops) {
    const std::set<NodeId> reached = ControlFlowGraph::reachable_from(g.cfg.nodes, l.body_entry);
    // A `return` reaches the body's exit without touching the loop's, so both are tested.
    const bool ends = reached.count(l.exit) || reached.count(g.cfg.exit);
    out += out.empty() ? "" : " ";
    out += ends ? "ends" : "endless";
  }
  return out;
}

// In `loop { loop { } break; }` the inner loop never lets control past, so the `break` after it is
// out of reach and the outer loop is endless too. In `loop { while c { break; } }` the `break`
// leaves the `while` only, and control comes back to the outer head.
TEST(FlowLoops, RecordsTellWhichLoopsNeverEnd) {
  const struct {
    const char* source;
    const char* loops;
  } cases[] = {
      {"fn f() { loop { } }", "endless"},
      {"fn f() { loop { break; } }", "ends"},
      {"fn f() { loop { return; } }", "ends"},
      {"fn f(c: bool) { loop { if c { break; } } }", "ends"},
      {"fn f() { let v = loop { break 1; }; }", "ends"},
      {"fn f() { let v = loop { }; }", "endless"},
      // Inner loops are finished, and recorded, first.
      {"fn f() { loop { loop { } break; } }", "endless endless"},
      {"fn f() { loop { loop { break; } } }", "ends endless"},
      {"fn f() { loop { while c { break; } } }", "endless"},
      {"fn f() { loop { continue; break; } }", "endless"},
      // A `break` in a closure leaves the closure's body, not the loop.
      {"fn f() { loop { let c = || { break; }; } }", "endless"},
      // `while` and `for` make no records.
      {"fn f() { while c { } for x in xs { } }", ""},
  };
  for (const auto& c : cases) {
    const Graph g = graph_of(c.source);
    EXPECT_EQ(loops_text(g), c.loops) << c.source;
  }
}

TEST(FlowLoops, RecordNamesTheLoopBodyAndWhatFollows) {
  const Graph g = graph_of("fn f(c: bool) { loop { a; if c { break; } } b; }");
  ASSERT_EQ(g.cfg.loops.size(), 1u);
  const LoopRecord& l = g.cfg.loops[0];
  EXPECT_EQ(l.body_entry, node_of(g, "a"));
  EXPECT_EQ(l.exit, node_of(g, "b"));
  EXPECT_TRUE(g.lowered.body.expr(l.body).get<Expr::Block>());
  // The loop's head leads into the body, and the body's end comes back to it.
  const NodeId stmt = g.cfg.statement_node(g.lowered.body.root, 0).value();
  ASSERT_EQ(successors(g, stmt).size(), 1u);
  // The loop is expected as an expression statement, so its statement node and its head are two
  // nodes: statement, head, then `a`.
  const NodeId head = successors(g, stmt)[0];
  EXPECT_EQ(successors(g, head), std::vector<NodeId>{l.body_entry});
  // The way back runs from `a` through the `if`, whose absent else leads on to the head.
  EXPECT_TRUE(ControlFlowGraph::reachable_from(g.cfg.nodes, l.body_entry).count(head));
}

TEST(FlowShape, ForComesBackToItsIterationNodeNotTheIterable) {
  // The iterable is an `if`, so it has a node of its own to come back to.
  const Graph g = graph_of("fn f() { for x in if c { xs } else { ys } { b; } }");
  const NodeId stmt = g.cfg.statement_node(g.lowered.body.root, 0).value();
  const NodeId b = node_of(g, "b");
  ASSERT_EQ(successors(g, stmt).size(), 1u);
  const NodeId iterable = successors(g, stmt)[0];
  ASSERT_EQ(successors(g, b).size(), 1u);
  const NodeId iteration = successors(g, b)[0];
  EXPECT_NE(iteration, iterable);
  EXPECT_NE(iteration, stmt);
  // The edge into the body is added before the one that leaves, and the latter goes to the exit
  // because nothing follows the `for`.
  EXPECT_EQ(successors(g, iteration), (std::vector<NodeId>{b, g.cfg.exit}));
  // Both branches of the iterable go on to the iteration node: one edge.
  EXPECT_EQ(successors(g, iterable), std::vector<NodeId>{iteration});
  EXPECT_EQ(ControlFlowGraph::reachable_from(g.cfg.nodes, b).count(iterable), 0u);
}

TEST(FlowShape, WhileComesBackToItsStatementAndTestsTheConditionAgain) {
  // The condition is an `if` so that it has a node to observe. The round is `b`, the statement,
  // the condition's branch, then the branch of the `while`.
  const Graph g = graph_of("fn f() { while if c { true } else { false } { b; } }");
  const NodeId stmt = g.cfg.statement_node(g.lowered.body.root, 0).value();
  const NodeId b = node_of(g, "b");
  EXPECT_EQ(successors(g, b), std::vector<NodeId>{stmt});
  ASSERT_EQ(successors(g, stmt).size(), 1u);
  const NodeId condition = successors(g, stmt)[0];
  // `true` and `false` get no nodes, so both sides lead straight to the branch of the `while`, and
  // the repeated edge is kept once.
  ASSERT_EQ(successors(g, condition).size(), 1u);
  const NodeId branch = successors(g, condition)[0];
  EXPECT_EQ(successors(g, branch), (std::vector<NodeId>{b, g.cfg.exit}));
}

TEST(FlowShape, BreakAndContinueOutsideLoopsGoToTheExit) {
  // The `break` has no edge to the `continue`, which is out of reach yet still has its node and
  // its successor.
  const Graph g = graph_of("fn f() { break; continue; }");
  const NodeId brk = g.cfg.statement_node(g.lowered.body.root, 0).value();
  const NodeId cont = g.cfg.statement_node(g.lowered.body.root, 1).value();
  EXPECT_EQ(successors(g, brk), std::vector<NodeId>{g.cfg.exit});
  EXPECT_EQ(successors(g, cont), std::vector<NodeId>{g.cfg.exit});
}

TEST(FlowShape, EntryAndExitComeFirstAndEveryStatementHasANode) {
  const Graph g = graph_of("fn f() { let a = 1; if a { b; } else { c; } for x in xs { d; } }");
  EXPECT_EQ(g.cfg.entry, NodeId(0));
  EXPECT_EQ(g.cfg.exit, NodeId(1));
  EXPECT_TRUE(successors(g, g.cfg.exit).empty());
  std::size_t statements = 0;
  for (const Expr& e : g.lowered.body.exprs) {
    if (const auto* b = e.get<Expr::Block>()) statements += b->stmts.size();
  }
  EXPECT_EQ(g.cfg.statement_nodes.size(), statements);
  // Statements, the branch of the `if` and the iteration node of the `for`.
  EXPECT_EQ(g.cfg.nodes.size(), 2 + statements + 2);
  for (const Node& n : g.cfg.nodes) {
    for (NodeId s : n.successors) EXPECT_LT(s.value, g.cfg.nodes.size());
    EXPECT_EQ(std::set<NodeId>(n.successors.begin(), n.successors.end()).size(), n.successors.size());
  }
  // Every statement, the exit included, is reached on this body.
  EXPECT_EQ(ControlFlowGraph::reachable_from(g.cfg.nodes, g.cfg.entry).size(), g.cfg.nodes.size());
}

TEST(FlowReachable, FollowsEdgesFromTheStartOnly) {
  // Nodes 0 and 1 form a cycle, which must not trap the search. Node 3 leads to 0 but is missing
  // from the first result, because edges are followed forwards only. Id 9 lies outside the list
  // and gives an empty set.
  const std::vector<Node> nodes = {
      Node{{NodeId(1)}},
      Node{{NodeId(2), NodeId(0)}},
      Node{{}},
      Node{{NodeId(0)}},
  };
  EXPECT_EQ(ControlFlowGraph::reachable_from(nodes, NodeId(0)), (std::set<NodeId>{NodeId(0), NodeId(1), NodeId(2)}));
  EXPECT_EQ(ControlFlowGraph::reachable_from(nodes, NodeId(2)), std::set<NodeId>{NodeId(2)});
  EXPECT_EQ(ControlFlowGraph::reachable_from(nodes, NodeId(3)).size(), 4u);
  EXPECT_TRUE(ControlFlowGraph::reachable_from(nodes, NodeId(9)).empty());
}

TEST(FlowReachable, LongChainsNeedNoDeepStack) {
  std::vector<Node> nodes(200000);
  // The bound stops before the last node, which has no next one and stays without successors.
  for (std::uint32_t i = 0; i + 1 < nodes.size(); ++i) nodes[i].successors.push_back(NodeId(i + 1));
  on_ordinary_stack([&] { EXPECT_EQ(ControlFlowGraph::reachable_from(nodes, NodeId(0)).size(), nodes.size()); });
}

// ---- deep bodies

// Blocks nested far past the depth limit, built by hand as lowering never
// would: each block's one statement is the next block.
Body nested_blocks(std::uint32_t depth) {
  Body body;
  body.owner = DefId(3);
  // Expression 0 is the innermost, empty block, and expression i + 1 wraps expression i, so the
  // last one is the root. A depth of 2 gives three blocks, with 2 holding 1 and 1 holding 0.
  body.exprs.push_back(Expr{Expr::Block{}});
  for (std::uint32_t i = 0; i < depth; ++i) {
    body.exprs.push_back(Expr{Expr::Block{{Stmt{Stmt::Expr{ExprId(i), true}}}, std::nullopt}});
  }
  body.root = ExprId(depth);
  return body;
}

TEST(FlowDepth, BuildStopsAtTheDepthLimit) {
  on_ordinary_stack([] {
    // The root is level 1 and each inner block is one level more, so blocks 200000 down to 198977
    // get their statement nodes and the walk stops at level 1025.
    const Body body = nested_blocks(200000);
    const ControlFlowGraph cfg = ControlFlowGraph::build(body);
    // One statement node per block the walk reached; the rest add nothing.
    EXPECT_EQ(cfg.statement_nodes.size(), kAnalysisDepthLimit);
    EXPECT_TRUE(cfg.statement_node(body.root, 0));
    const auto reached = ControlFlowGraph::reachable_from(cfg.nodes, cfg.entry);
    // The innermost statement built leads on to the exit, so cutting the walk short leaves no node
    // stranded.
    EXPECT_EQ(reached.size(), cfg.nodes.size());
  });
}

TEST(FlowDepth, DeepLoweredBodiesBuild) {
  // Each link takes the whole expression before it as its left operand, receiver or base, so
  // repeating one makes the source nest ever deeper to the left.
  const char* const links[] = {" + a", ".f", ".m(a)", "[a]"};
  for (const char* link : links) {
    std::string text = "fn f(a: i64) { let x = a";
    for (int i = 1; i < 100000; ++i) text += link;
    text += "; return; b; }";
    on_ordinary_stack([&] {
      const Graph g = graph_of(text);
      EXPECT_EQ(reach_text(g, {"x", "b"}), "x|b") << link;
    });
  }
  // An else-if chain nests one `if` per link, each with its branch node.
  std::string text = "fn f(x: i64) { if x == 0 { return; }";
  for (int i = 1; i < 498; ++i) text += " else if x == " + std::to_string(i) + " { return; }";
  text += " else { return; } b; }";
  on_ordinary_stack([&] {
    const Graph g = graph_of(text);
    // Were the chain cut at the depth limit, the part left out would pass control on to `b`, and
    // this would fail.
    EXPECT_EQ(reach_text(g, {"b"}), "|b");
    // Entry and exit; per `if` its branch and its `return`; the final
    // `else`'s `return`, the whole `if` statement and `b`.
    EXPECT_EQ(g.cfg.nodes.size(), 2u + 498 * 2 + 3);
  });
}

}  // namespace
}  // namespace kez::analysis::flow
