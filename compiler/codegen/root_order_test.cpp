#include "compiler/codegen/root_order.hpp"

#include <gtest/gtest.h>

#include "compiler/ast/walk.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::codegen {
namespace {

using Graph = std::vector<std::vector<std::uint32_t>>;
using Components = std::vector<std::vector<std::uint32_t>>;

TEST(FunctionComponents, CalleesFirstAndCyclesGrouped) {
  struct Case {
    const char* name;
    Graph graph;
    Components expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"no references keep source order", {{}, {}, {}}, {{0}, {1}, {2}}},
      {"main before util, util emitted first", {{1}, {}}, {{1}, {0}}},
      {"self recursion is a single member", {{0}}, {{0}}},
      {"mutual recursion", {{1}, {0}}, {{0, 1}}},
      {"cycle a-b-c plus d calling a", {{1}, {2}, {0}, {0}}, {{0, 1, 2}, {3}}},
      {"d first calling a cycle after it", {{1}, {2}, {3}, {1}}, {{1, 2, 3}, {0}}},
      {"diamond", {{1, 2}, {3}, {3}, {}}, {{3}, {1}, {2}, {0}}},
      {"two separate cycles", {{1}, {0}, {3}, {2, 0}}, {{0, 1}, {2, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(function_components(c.graph), c.expected) << c.name;
}

TEST(FunctionComponents, LongChainsNeedNoDeepStack) {
  // Each function calls the next; the last calls the first, so the whole
  // chain is one component found at the bottom of a very deep search.
  const std::uint32_t n = 200000;
  Graph chain(n);
  for (std::uint32_t i = 0; i + 1 < n; ++i) chain[i] = {i + 1};
  Components open = function_components(chain);
  ASSERT_EQ(open.size(), n);
  EXPECT_EQ(open.front(), std::vector<std::uint32_t>{n - 1});
  EXPECT_EQ(open.back(), std::vector<std::uint32_t>{0});
  chain[n - 1] = {0};
  Components closed = function_components(chain);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].size(), n);
}

// Parses root functions and gives every one-segment path naming one of
// them that function's definition as its target.
struct Program {
  ast::Program program;
  ProgramFacts facts;
  std::vector<RootFunction> functions;
  std::map<std::string, std::uint32_t> defs;

  struct Targets : ast::Visitor {
    Program& p;
    explicit Targets(Program& program) : p(program) {}
    bool expr(const ast::Expr& e) override {
      if (auto* path = std::get_if<ast::ExprKind::Path>(&e.kind); path && path->segments.size() == 1) {
        if (auto it = p.defs.find(path->segments[0]); it != p.defs.end())
          p.facts.expr_targets[e.id] = TargetRef::def(hir::DefId{it->second});
        else
          p.facts.expr_targets[e.id] = TargetRef::local(hir::LocalId{0});
      }
      return ast::expr_children(e, *this);
    }
    bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
    bool pattern(const ast::Pattern& pat) override { return ast::pattern_children(pat, *this); }
  };

  explicit Program(const std::string& source) {
    auto parsed = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
    if (!parsed) {
      ADD_FAILURE() << parser::to_string(parsed.error());
      return;
    }
    program = std::move(*parsed);
    for (std::size_t i = 0; i < program.items.size(); ++i) {
      if (auto* fn = std::get_if<ast::FnDecl>(&program.items[i])) {
        const auto def = static_cast<std::uint32_t>(100 + i);
        defs[fn->name] = def;
        functions.push_back({i, def, fn});
      }
    }
    Targets targets(*this);
    for (const auto& f : functions) targets.block(f.decl->body);
  }

  // The schedule as names, one group per component.
  std::vector<std::vector<std::string>> schedule() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& component : root_function_schedule(functions, facts)) {
      auto& names = out.emplace_back();
      for (const auto& f : component) names.push_back(f.decl->name);
    }
    return out;
  }
};

TEST(RootFunctionSchedule, ReferencesInBodies) {
  struct Case {
    const char* source;
    std::vector<std::vector<std::string>> expected;
  };
  const Case cases[] = {
      {"fn main() { util(); }\nfn util() {}\n", {{"util"}, {"main"}}},
      {"fn is_even(n: i64) -> bool { if n == 0 { true } else { is_odd(n - 1) } }\n"
       "fn is_odd(n: i64) -> bool { if n == 0 { false } else { is_even(n - 1) } }\n",
       {{"is_even", "is_odd"}}},
      {"fn fact(n: i64) -> i64 { if n < 2 { 1 } else { n * fact(n - 1) } }\n", {{"fact"}}},
      // A use as a value inside a closure counts as much as a call.
      {"fn apply() -> i64 { let f = |x: i64| twice(x); f(2) }\nfn twice(x: i64) -> i64 { x * 2 }\n",
       {{"twice"}, {"apply"}}},
      {"fn a() { let g = helper; g(); }\nfn helper() {}\n", {{"helper"}, {"a"}}},
      {"fn first() {}\nfn second() {}\nfn third() {}\n", {{"first"}, {"second"}, {"third"}}},
      // References in a match arm body, in a loop and in a return value;
      // callees come in the order of their positions, not of their uses.
      {"fn pick(n: i64) -> i64 { match n { 0 => zero(), _ => { while false { ping(); } return one(); } } }\n"
       "fn zero() -> i64 { 0 }\nfn one() -> i64 { 1 }\nfn ping() {}\n",
       {{"zero"}, {"one"}, {"ping"}, {"pick"}}},
  };
  for (const auto& c : cases) {
    Program p(c.source);
    EXPECT_EQ(p.schedule(), c.expected) << c.source;
  }
}

TEST(RootFunctionSchedule, OnlyRootFunctionDefinitionsCount) {
  Program p("fn a() { b(); }\nfn b() {}\n");
  ASSERT_EQ(p.functions.size(), 2u);
  PositionIndex positions{{p.functions[1].def, 1}};
  std::set<std::uint32_t> referred;
  collect_block_function_dependencies(p.functions[0].decl->body, p.facts, positions, referred);
  EXPECT_EQ(referred, std::set<std::uint32_t>{1});
  // The same call resolved to something that is not a root function adds nothing.
  for (auto&& [id, target] : p.facts.expr_targets) target = TargetRef::extern_fn(hir::ExternId{target.id});
  referred.clear();
  collect_block_function_dependencies(p.functions[0].decl->body, p.facts, positions, referred);
  EXPECT_TRUE(referred.empty());
}

}  // namespace
}  // namespace kez::codegen
