// Closures inlined at their use, removable expression statements and the
// search for `continue`.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// The closure passed to the `index`-th top-level let's method call: the
// checker takes closures where they are called with what they get.
const ast::Expr& closure_of(const Fixture& f, std::size_t index, std::size_t argument = 0) {
  // The index counts top-level lets from 0, so closure_of(f, 2, 1) takes the second argument of
  // the call in the third let. std::get throws if that initialiser is not a method call, and at()
  // throws if it has too few arguments.
  return std::get<ast::ExprKind::MethodCall>(f.let_init(index).kind).args.at(argument);
}

// These declarations are what the test sources refer to, so each test calls this before it
// prepares, lowers or runs its program.
void setup(Fixture& f) {
  f.declarations = R"(
fn f() -> i64 { 1 }
fn g(x: i64) -> i64 { x }
enum Shape { Circle(f64), Empty }
struct Point { x: i64, y: i64 }
)";
}

// The first temporary names the result and the second the label, hence __t1 and __t2_done. The
// result is declared before the do block so that it outlives it, while the parameter and y stay
// local to the block. The return turns into an assignment and a goto, not a Lua return, which
// would leave the enclosing code.
TEST(ClosureInlining, BlockBodyWritesResultLocalInsideDoAndExitsThroughItsLabel) {
  Fixture f;
  setup(f);
  ASSERT_TRUE(f.prepare("let o = Some(1); let c = o.map(|x| { let y = x + 1; return y * 2; });"));
  const auto result = f.codegen->gen_inlined_closure(closure_of(f, 1), {Expr::name("e")});
  ASSERT_TRUE(result.has_value());
  // The returned expression is just the name of the result local; the statements that fill it are
  // already in the builder.
  EXPECT_EQ(result->as<Expr::Name>()->text, "__t1");
  EXPECT_EQ(f.print(),
            "local __t1\ndo\n    local x = e\n    local y = x + 1\n    __t1 = y * 2\n    goto __t2_done\nend\n"
            "::__t2_done::\n");
  // The entry pushed for this closure must be gone again, or it would still be in place for the
  // code lowered after it.
  EXPECT_TRUE(f.codegen->inline_returns.empty());
}

// The argument takes the place of the parameter at each use, so item appears twice in the result.
// No local holds it, and the scope pushed for the substitution is popped before returning.
TEST(ClosureInlining, ExpressionBodySubstitutesParametersAndEmitsNothing) {
  Fixture f;
  setup(f);
  ASSERT_TRUE(f.prepare("let o = Some(1); let c = o.map(|x| x * 2 + x);"));
  const auto result = f.codegen->gen_inlined_closure(closure_of(f, 1), {Expr::name("item")});
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(lua_ir::Printer::expression_at(*result, 0, false), "item * 2 + item");
  EXPECT_EQ(f.print(), "");
  EXPECT_TRUE(f.codegen->substitutions.empty());
}

// Both ways of inlining stop at the shorter of the two lists. With one argument for |a, b|, the
// expression body becomes e itself and the block body declares a but no b. The first call emits
// nothing and takes no temporary, so the second starts at __t1.
TEST(ClosureInlining, OnlyParametersWithAnArgumentAreBound) {
  Fixture f;
  setup(f);
  ASSERT_TRUE(f.prepare("let v = [1]; let c = v.iter().fold(0, |a, b| a); let d = v.iter().fold(0, |a, b| { a });"));
  const auto first = f.codegen->gen_inlined_closure(closure_of(f, 1, 1), {Expr::name("e")});
  EXPECT_EQ(first->as<Expr::Name>()->text, "e");
  f.codegen->gen_inlined_closure(closure_of(f, 2, 1), {Expr::name("e")});
  EXPECT_EQ(f.print(), "local __t1\ndo\n    local a = e\n    __t1 = a\nend\n::__t2_done::\n");
}

TEST(ClosureInlining, NonClosureGivesNothing) {
  Fixture f;
  setup(f);
  ASSERT_TRUE(f.prepare("let c = f;"));
  EXPECT_FALSE(f.codegen->gen_inlined_closure(f.let_init(0), {Expr::name("e")}).has_value());
  EXPECT_EQ(f.print(), "");
}

// A `?` sends an expression body down the same path as a block. The tried value is held in __t3;
// when its flag is false the whole error result becomes the closure's value and the goto skips the
// rest of the body.
TEST(ClosureInlining, TryInAnExpressionBodyLeavesOnlyTheClosure) {
  Fixture f;
  setup(f);
  ASSERT_TRUE(f.prepare("let o = Some(2); let r: Result<i64, i64> = Err(1); let c = o.map(|x| Ok(r? + x));"));
  const auto result = f.codegen->gen_inlined_closure(closure_of(f, 2), {Expr::name("e")});
  EXPECT_EQ(f.print(),
            "local __t1\ndo\n    local x = e\n    local __t3 = r\n    if not __t3[1] then\n        __t1 = __t3\n"
            "        goto __t2_done\n    end\n    __t1 = result.ok(__t3[2] + x)\nend\n::__t2_done::\n");
  EXPECT_EQ(result->as<Expr::Name>()->text, "__t1");
}

// The first program prints "after" only if the `?` leaves the closure alone. The two match
// programs share one closure: 0 takes the arm that returns 5, and 3 falls through to the arm that
// gives x back.
TEST(ClosureInlining, EarlyExitsInInlinedClosuresKeepTheEnclosingCodeRunning) {
  struct Case {
    const char* source;
    const char* output;
  } cases[] = {
      // `?` in an expression body yields the error as the closure's value.
      {"let o = Some(2); let r = Err(\"no\"); let m = o.map(|x| r? + x); lua! { print(m[1], m[2]) } "
       "lua! { print(\"after\") }",
       "false\tno\nafter\n"},
      // `return` inside an arm of a match that is the expression body.
      {"let o = Some(0); let m = o.map(|x| match x { 0 => { return 5; } _ => x }); lua! { print(m) }", "5\n"},
      {"let o = Some(3); let m = o.map(|x| match x { 0 => { return 5; } _ => x }); lua! { print(m) }", "3\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    setup(f);
    auto out = f.run(c.source);
    ASSERT_TRUE(out) << "could not run lua5.4";
    EXPECT_EQ(*out, c.output) << c.source;
  }
}

// A statement counts as kept when adding it changes the lowered text. Calls are judged by what
// they contain: o.map(|a| a + 1) vanishes, but o.map(|a| g(a)) and o.map(g) stay. Dividing by the
// literal 2 is removable, by the variable y it is not, and one call inside a literal, as in [f()],
// keeps the whole statement.
TEST(Removability, ExpressionStatements) {
  struct Case {
    const char* statement;
    bool kept;
  } cases[] = {
      {"1 + 2;", false},
      {"f();", true},
      {"v[1];", true},
      {"p.x;", true},
      {"x / y;", true},
      {"x / 2;", false},
      {"x % 0;", true},
      {"-x;", false},
      {"s.len();", false},
      {"s.clone();", false},
      {"s.trim();", true},
      {"Some(1);", false},
      {"Ok(f());", true},
      {"g(1);", true},
      {"Shape::Circle(1.0);", false},
      {"Shape::Empty;", false},
      {"[1, x];", false},
      {"[f()];", true},
      {"#{1: x};", false},
      {"Point { x: 1, y: g(2) };", true},
      {"1..x;", false},
      {"(|a| a + 1)(2);", false},
      {"(|a| { f(); a })(2);", true},
      {"o.map(|a| a + 1);", false},
      {"o.map(|a| { return a; });", false},
      {"o.map(|a| g(a));", true},
      {"o.map(g);", true},
      {"if x > 1 { 1 } else if x > 2 { 2 } else { 3 };", false},
      {"if x > 1 { f() } else { 2 };", true},
      {"{ let z = 1; z };", false},
      {"{ return; };", true},
      {"x = 2;", true},
  };
  for (const Case& c : cases) {
    Fixture f;
    setup(f);
    const std::string prelude = "let mut x = 1; let y = 2; let v = [1]; let s = \"a\"; let p = Point { x: 1, y: 2 }; "
                                "let o = Some(1); ";
    const std::string without = f.lower(prelude);
    // A second fixture starts from a fresh generator, so the two texts can differ only through the
    // added statement.
    Fixture g;
    setup(g);
    const std::string with = g.lower(prelude + c.statement);
    EXPECT_EQ(with != without, c.kept) << c.statement << "\n" << with;
  }
}

// The `continue` sits in a match arm inside an initialiser, so a search that looked only at the
// loop's direct statements would miss it. The even values 2 and 4 are skipped and 1 + 3 + 5 gives
// 9; i grows before the match, so a skipped round still moves the loop on.
TEST(ContinueSearch, LoopBodyWithContinueInALetInitialiserGetsItsLabel) {
  Fixture f;
  setup(f);
  auto out = f.run(
      "let mut i = 0; let mut n = 0; while i < 5 { i = i + 1; let k = match i % 2 { 0 => { continue; } _ => i }; "
      "n = n + k; } lua! { print(n) }");
  ASSERT_TRUE(out) << "could not run lua5.4";
  EXPECT_EQ(*out, "9\n");
}

}  // namespace
}  // namespace kez::codegen
