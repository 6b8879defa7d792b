// Statements and value targets: loops over ranges and patterns, returns,
// operator metamethods on values with a type table, and source anchors.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using Consumer = typeck::IterConsumerKind;
using Source = typeck::IterSourceKind;

using testing::Fixture;

// The loop from 0 keeps Lua's `%`, as its variable is known not to be negative. The loop from
// `lo`, which holds -1, goes through number.irem: Lua's own `-1 % 2` gives 1, following the sign
// of the divisor.
TEST(Loops, RangeLoopsAreNumericAndKnowTheirVariableNonNegative) {
  Fixture f;
  EXPECT_EQ(f.lower("let mut s = 0; for i in 0..5 { s = s + i % 2; }"),
            "local s = 0\nfor i = 0, 4 do\n    s = s + i % 2\nend\n");
  Fixture g;
  EXPECT_EQ(g.lower("let mut s = 0; let lo = -1; for i in lo..=5 { s = s + i % 2; }"),
            "local s = 0\nlocal lo = -1\nfor i = lo, 5 do\n    s = s + number.irem(i, 2)\nend\n");
  // A loop whose lower bound is not known to be nonnegative must leave no local behind in the
  // list.
  EXPECT_TRUE(g.codegen->nonnegative_locals.empty());
}

// Checks results by running the Lua. The continue case adds 1, 3 and 5 to get 9. The `while let`
// case sees k as 3, 2 and 1, sums them to 6 and stops when `o` becomes None. The loop expression
// breaks at i = 3 and yields 30.
TEST(Loops, Run) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
  } cases[] = {
      {"continue skips to the next step of a range loop",
       "let mut s = 0; for i in 0..6 { if i % 2 == 0 { continue; } s = s + i; } lua! { print(s) }", "9\n"},
      {"inclusive ranges include their end", "let mut s = 0; for i in 1..=4 { s = s + i; } lua! { print(s) }",
       "10\n"},
      {"while let re-reads a mutable scrutinee each round",
       "let mut total = 0; let mut o = Some(3); while let Some(k) = o { total = total + k; "
       "o = if k > 1 { Some(k - 1) } else { None }; } lua! { print(total) }",
       "6\n"},
      {"while runs the statements of its condition before every test",
       "let mut i = 0; let o: Option<i64> = None; while i < (o ?? 3) { i = i + 1; } lua! { print(i) }", "3\n"},
      {"loop with break", "let mut i = 0; loop { i = i + 1; if i == 4 { break; } } lua! { print(i) }", "4\n"},
      {"a loop expression yields its break value",
       "let mut i = 0; let v = loop { i = i + 1; if i > 2 { break i * 10; } }; lua! { print(v) }", "30\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto out = f.run(c.source);
    // A missing interpreter ends the test here, since the result would be empty to read from; a
    // wrong output only fails its own case and the others still run.
    ASSERT_TRUE(out) << "could not run lua5.4";
    EXPECT_EQ(*out, c.output) << c.name;
  }
}

// The plan of every `for` of the snippet; none stands for a loop the
// checker left without one.
void plan_for_loops(Fixture& f, std::optional<IterPlanShape> plan) {
  // The callback is only stored here and runs later, so it copies the plan but refers to the
  // fixture, which must still be alive then. It looks at the top-level statements alone; a `for`
  // nested in another body keeps the plan it had.
  f.on_prepared = [&f, plan] {
    for (const auto& stmt : f.program->body.stmts) {
      auto* loop = std::get_if<ast::Stmt::For>(&stmt);
      if (loop == nullptr) continue;
      if (plan) {
        // The key is the id of the iterable expression, the same one gen_value_for looks up.
        f.facts.types.iter_plans[loop->iterable->id] = *plan;
      } else {
        // With no entry, gen_value_for treats the iterable as a list and walks it by index.
        f.facts.types.iter_plans.erase(loop->iterable->id);
      }
    }
  };
}

// The same three numbers are walked under different plans. A bare list gives an indexed loop, an
// iterator held in a local gives a `while` around `next`, and a chain written in place gives an
// indexed loop with no iterator object. Cases that skip 5 print 4 + 6 = 10, the others 15.
TEST(Loops, ValueLoopsByPlan) {
  struct Case {
    const char* name;
    // An empty plan removes the checker's entry instead of leaving it as it was.
    std::optional<IterPlanShape> plan;
    const char* source;
    const char* lua;  // nullptr: only the output is checked
    const char* output;
  } cases[] = {
      {"a list is walked by index", IterPlanShape{Source::Vec, {}, Consumer::ForBody},
       "let v = [4, 5, 6]; let mut s = 0; for x in v { s = s + x; } lua! { print(s) }",
       "local v = vec.from_table({ 4, 5, 6, n = 3 })\nlocal s = 0\ndo\n    local __t1 = v\n"
       "    for __t2 = 1, __t1.n do\n        local x = __t1[__t2]\n        s = s + x\n    end\nend\n print(s) \n",
       "15\n"},
      {"an iterator held in a local is walked through next", IterPlanShape{Source::Iter, {}, Consumer::ForBody},
       "let v = [4, 5, 6]; let it = v.iter(); let mut s = 0; for x in it { if x == 5 { continue; } s = s + x; } "
       "lua! { print(s) }",
       "local v = vec.from_table({ 4, 5, 6, n = 3 })\nlocal it = v:iter()\nlocal s = 0\ndo\n    local __t1 = it\n"
       "    while true do\n        local x = __t1:next()\n        if x == nil then break end\n        if x == 5 then\n"
       "            goto continue\n        end\n        s = s + x\n        ::continue::\n    end\nend\n print(s) \n",
       "10\n"},
      {"a chain written in place is one indexed loop", IterPlanShape{Source::Iter, {}, Consumer::ForBody},
       "let v = [4, 5, 6]; let mut s = 0; for x in v.iter() { if x == 5 { continue; } s = s + x; } lua! { print(s) }",
       "local v = vec.from_table({ 4, 5, 6, n = 3 })\nlocal s = 0\nfor __t2 = 1, v.n do\n    local __t1 = v[__t2]\n"
       "    do\n        local x = __t1\n        if x == 5 then\n            goto continue\n        end\n"
       "        s = s + x\n        ::continue::\n    end\nend\n print(s) \n",
       "10\n"},
      {"a collected chain is a list", IterPlanShape{Source::Iter, {}, Consumer::Collect},
       "let v = [4, 5, 6]; let mut s = 0; for x in v.iter().collect() { s = s + x; } lua! { print(s) }",
       nullptr, "15\n"},
      {"a list the checker left untyped", std::nullopt,
       "let v = [4, 5, 6]; let mut s = 0; for x in v { if x == 5 { continue; } s = s + x; } lua! { print(s) }",
       nullptr, "10\n"},
      {"an iterator the checker left untyped", std::nullopt,
       "let v = [4, 5, 6]; let mut s = 0; for x in v.iter() { s = s + x; } lua! { print(s) }", nullptr, "15\n"},
  };
  for (const auto& c : cases) {
    if (c.lua != nullptr) {
      Fixture printed;
      // The plan has to be in place before the snippet is lowered, because generation chooses the
      // loop's shape from it. Printing and running each use a fixture of their own.
      plan_for_loops(printed, c.plan);
      EXPECT_EQ(printed.lower(c.source), c.lua) << c.name;
    }
    Fixture ran;
    plan_for_loops(ran, c.plan);
    auto out = ran.run(c.source);
    ASSERT_TRUE(out) << "could not run lua5.4";
    EXPECT_EQ(*out, c.output) << c.name;
  }
}

// Even with an empty body the loop is kept and its variable is still bound in each round.
TEST(Loops, ValueLoopsPrint) {
  Fixture f;
  plan_for_loops(f, IterPlanShape{Source::Vec, {}, Consumer::ForBody});
  EXPECT_EQ(f.lower("let v = [4]; for x in v { }"),
            "local v = vec.from_table({ 4, n = 1 })\ndo\n    local __t1 = v\n    for __t2 = 1, __t1.n do\n"
            "        local x = __t1[__t2]\n    end\nend\n");
}

// `a` counts as read through `let b = a`, and `d` through its name in the raw Lua text. `b` and
// `c` are only declared. Comparing whole maps shows all four answers when one is wrong.
TEST(LocalReads, ByExpressionsOrByRawLua) {
  Fixture f;
  ASSERT_TRUE(f.prepare("let a = 1; let b = a; let c = 2; let d = 3; lua! { print(d) }"));
  std::map<std::string, bool> read;
  for (const char* name : {"a", "b", "c", "d"}) read[name] = f.codegen->local_is_read(f.local(name));
  const std::map<std::string, bool> expected{{"a", true}, {"b", false}, {"c", false}, {"d", true}};
  EXPECT_EQ(read, expected);
}

// The raw Lua block builds the metatable that `a + b` relies on: without `__add`, Lua raises an
// error when two tables are added. The sum is 150 + 275 = 425.
TEST(OperatorTraits, ArithmeticOnValuesWithATypeTableUsesItsMetamethod) {
  Fixture f;
  f.declarations = "struct Money { cents: i64 }\n"
                   "impl Add for Money { fn add(self, other: Money) -> Money { Money { cents: self.cents + other.cents } } }\n";
  // The type table as impl generation leaves it for `impl Add for Money`.
  auto out = f.run(
      "lua! { Money = {} Money.__index = Money Money.add = function(a, b) return setmetatable({ cents = a.cents + "
      "b.cents }, Money) end Money.__add = Money.add } "
      "let a = Money { cents: 150 }; let b = Money { cents: 275 }; let c = a + b; let d = c.cents; lua! { print(d) }");
  ASSERT_TRUE(out) << "could not run lua5.4";
  EXPECT_EQ(*out, "425\n");
}

TEST(SourceAnchors, StatementsMapToTheExpressionTheyCameFrom) {
  Fixture f;
  const std::string source = "let o: Option<i64> = None;\nlet a = o ?? 2;";
  ASSERT_TRUE(f.prepare(source));
  f.lower_statements();
  // The builder is moved out and a fresh one put in its place, so the codegen object still holds a
  // usable builder after finish.
  const auto printed = lua_ir::print_with_source_map(std::exchange(f.codegen->builder, lua_ir::Builder()).finish());
  // `local __t1 = o` and the `if` come from `o ?? 2`.
  std::vector<std::string> sources;
  for (const auto& m : printed.mappings) {
    // A mapping gives its generated range as offsets into the printed text, so the statement it
    // covers can be cut out and recognized by how it begins.
    const std::string generated = printed.text.substr(m.generated_start, m.generated_end - m.generated_start);
    if (generated.starts_with("local __t1") || generated.starts_with("if __t1")) {
      sources.push_back(source.substr(m.source.start, m.source.len));
      EXPECT_EQ(m.source.line, 2u);
    }
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"o ?? 2", "o ?? 2"}));
}

// Lua accepts `return` only as the last statement of a block, so the surrounding `do ... end`
// keeps the output valid whatever comes after it.
TEST(Returns, TopLevelReturnStandsInItsOwnBlock) {
  Fixture f;
  EXPECT_EQ(f.lower("let x = 1; return;"), "local x = 1\ndo\n    return\nend\n");
}

TEST(IntegerLiterals, AnUncheckedLiteralNeverReachesLua) {
  Fixture f;
  // The digit 2 does not exist in binary. Lowering must stop the process with this message instead
  // of printing the literal; EXPECT_DEATH runs the call in a child process, so the other tests go
  // on.
  EXPECT_DEATH(f.lower("let a = 0b102;"), "integer literal `0b102` was checked before code generation");
}

}  // namespace
}  // namespace kez::codegen
