// Splitting planned iterator chains and the removability of chains.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;
using S = typeck::IterSourceKind;
using A = typeck::IterAdapterKind;
using C = typeck::IterConsumerKind;

// These tests pair source text with hand-written plans, so a row can also give an expression a
// plan that does not fit it. The first two parse a `let`, pass its initializer to
// `extract_iter_chain`, and check the parts that come back. The last lowers a chain as a statement
// whose value is dropped and compares the printed output with that of the prelude alone; equal
// output means the chain was removed.
struct ChainCase {
  const char* expr;
  IterPlanShape plan;
  // True when the outermost call of the expression is the plan's consumer. When false, the
  // expression ends at its last adapter and the plan's consumer is not looked for in it.
  bool with_consumer;
  // When false, the fields below are not looked at.
  bool splits;
  const char* source;  // source text of the elements' producer
  std::size_t adapters;
  std::size_t source_arguments;
  std::size_t consumer_arguments;
};

// Syntax tree ranges hold a start and a length, unlike the start and end of diagnostics. The
// expression has to come from this same source.
std::string text_of(const std::string& source, const ast::Expr& e) { return source.substr(e.range.start, e.range.len); }

TEST(IterChains, SplitByPlan) {
  // `rev` splits only while no other kind of adapter precedes it: `rev().rev().take(2)` gives
  // three adapters, but `map(f).rev()` gives no chain. In the `fold(0, f)` row the two consumer
  // arguments are the start value and the function.
  const ChainCase cases[] = {
      {"v.iter().map(|x| x + 1).count()", {S::Iter, {A::Map}, C::Count}, true, true, "v", 1, 0, 0},
      {"v.iter().map(f).rev()", {S::Iter, {A::Map, A::Rev}, C::Collect}, false, false, "", 0, 0, 0},
      {"v.iter().rev().map(f)", {S::Iter, {A::Rev, A::Map}, C::Collect}, false, true, "v", 2, 0, 0},
      {"v.iter().rev().rev().take(2).fold(0, f)", {S::Iter, {A::Rev, A::Rev, A::Take}, C::Fold}, true, true, "v", 3, 0, 2},
      {"s.split(\",\").count()", {S::Split, {}, C::Count}, true, true, "s", 0, 1, 0},
      {"s.chars().enumerate().any(f)", {S::Chars, {A::Enumerate}, C::Any}, true, true, "s", 1, 0, 1},
      {"v.into_iter().filter(f).collect()", {S::IntoIter, {A::Filter}, C::Collect}, true, true, "v", 1, 0, 0},
      {"v.filter(f).count()", {S::Vec, {A::Filter}, C::Count}, true, true, "v", 1, 0, 0},
      {"v.count()", {S::Iter, {}, C::Count}, true, false, "", 0, 0, 0},   // no iter() call where the plan has one
      {"f(v)", {S::Vec, {}, C::Count}, true, false, "", 0, 0, 0},        // no consuming call
      {"v.map(f)", {S::Iter, {A::Map}, C::ForBody}, false, false, "", 0, 0, 0},   // the source call is missing
  };
  for (const ChainCase& c : cases) {
    const std::string source = std::string("let r = ") + c.expr + ";";
    auto parsed = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
    ASSERT_TRUE(parsed.has_value()) << c.expr;
    const auto& init = std::get<ast::Stmt::Let>(parsed->body.stmts.at(0)).init;
    const auto chain = extract_iter_chain(init, c.plan, c.with_consumer);
    ASSERT_EQ(chain.has_value(), c.splits) << c.expr;
    if (!chain) continue;
    EXPECT_EQ(text_of(source, *chain->source), c.source) << c.expr;
    EXPECT_EQ(chain->adapters.size(), c.adapters) << c.expr;
    // Adapters come back in the order they are written, which is the plan's order, though the
    // syntax tree nests the last call outermost.
    for (std::size_t i = 0; i < chain->adapters.size(); ++i) EXPECT_EQ(chain->adapters[i].kind, c.plan.adapters[i]);
    // A missing argument list counts as zero, the same as an empty one.
    EXPECT_EQ(chain->source_arguments ? chain->source_arguments->size() : 0, c.source_arguments) << c.expr;
    EXPECT_EQ(chain->consumer_arguments ? chain->consumer_arguments->size() : 0, c.consumer_arguments) << c.expr;
  }
}

// A range has no source call such as `iter()` to strip, so the receiver of the first adapter is
// itself the source.
TEST(IterChains, RangeSourceIsTheRangeItself) {
  const std::string source = "let r = (1..5).filter(f).count();";
  auto parsed = parser::parse_with_semantic_file_and_budget(source, 0, parser::kFileTokenBudget, parser::kFileNestingBudget);
  ASSERT_TRUE(parsed.has_value());
  const auto& init = std::get<ast::Stmt::Let>(parsed->body.stmts.at(0)).init;
  const auto chain = extract_iter_chain(init, {S::Range, {A::Filter}, C::Count}, true);
  ASSERT_TRUE(chain.has_value());
  EXPECT_TRUE(std::holds_alternative<ast::ExprKind::Range>(chain->source->kind));
}

TEST(IterChains, RemovableStatementChains) {
  struct Case {
    const char* statement;
    IterPlanShape plan;
    // True when the statement must still leave code behind. Calls to user functions keep it,
    // whether in a closure, an adapter argument or the source; closures that only compute do not.
    // A `return` inside a closure leaves just that closure, so it does not prevent removal.
    bool kept;
  } cases[] = {
      {"v.iter().map(|x| x + 1).count();", {S::Iter, {A::Map}, C::Count}, false},
      {"v.iter().map(|x| { return x; }).count();", {S::Iter, {A::Map}, C::Count}, false},
      {"v.iter().map(|x| f(x)).count();", {S::Iter, {A::Map}, C::Count}, true},
      {"v.iter().take(2).enumerate().rev().collect::<Vec<(i64, i64)>>();", {S::Iter, {A::Take, A::Enumerate, A::Rev}, C::Collect}, true},  // rev after take: not split
      {"v.iter().rev().take(2).enumerate().collect::<Vec<(i64, i64)>>();", {S::Iter, {A::Rev, A::Take, A::Enumerate}, C::Collect}, false},
      {"v.iter().take(n()).count();", {S::Iter, {A::Take}, C::Count}, true},
      {"v.iter().fold(0, |a, x| a + x);", {S::Iter, {}, C::Fold}, false},
      {"v.iter().any(|x| x > 1);", {S::Iter, {}, C::Any}, false},
      {"list().iter().count();", {S::Iter, {}, C::Count}, true},
  };
  const char* const declarations =
      "fn f(x: i64) -> i64 { x }\nfn n() -> i64 { 2 }\nfn add(a: i64, x: i64) -> i64 { a + x }\n"
      "fn keep(x: i64) -> bool { x > 1 }\nfn list() -> Vec<i64> { [1] }\n";
  for (const auto& c : cases) {
    const std::string prelude = "let v = [1, 2]; ";
    Fixture base;
    base.declarations = declarations;
    // The baseline has the same declarations and prelude, so any difference in output comes from
    // the chain statement.
    const std::string without = base.lower(prelude);
    Fixture f;
    f.declarations = declarations;
    ASSERT_TRUE(f.prepare(prelude + c.statement));
    const auto& stmt = std::get<ast::Stmt::Expr>(f.program->body.stmts.at(1));
    // The plan is stored under the expression's id, which exists only after `prepare`, and has to
    // be in place before lowering. Statement 0 is the prelude's `let`, so the chain is statement
    // 1.
    f.facts.types.iter_plans[stmt.expr.id] = c.plan;
    f.lower_statements();
    EXPECT_EQ(f.print() != without, c.kept) << c.statement;
  }
}

}  // namespace
}  // namespace kez::codegen
