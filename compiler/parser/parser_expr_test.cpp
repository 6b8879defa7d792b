// Expressions: precedence and associativity, prefix and postfix operators,
// primaries, ids, ranges, nesting costs and the struct-literal restriction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/parser/grammar_test_support.hpp"

namespace kez::parser {
namespace {

using testing::sketch;
using testing::error_text;
using testing::nesting_budget_message;
using testing::expr_entry;
using testing::min_budget;
using testing::parse_text;

// A source text with the text it must produce. The second member holds a sketched tree in most
// tables, but the error table reuses it for an expected message with its line number in front.
struct TreeCase {
  std::string text;
  std::string tree;
};

// Turns a failed parse into a string starting with "error ", so a row that does not parse shows up
// as an ordinary mismatch carrying its message, and the empty result is not dereferenced.
std::string parse_dump(const std::string& text) {
  auto result = parse_text(text, expr_entry);
  return result ? sketch(*result) : "error " + error_text(result);
}

TEST(ExprGrammar, PrecedenceAndAssociativity) {
  const std::vector<TreeCase> cases = {
      {"1 + 2 * 3", "Add(1, Mul(2, 3))"},
      {"1 * 2 + 3", "Add(Mul(1, 2), 3)"},
      {"1 - 2 - 3", "Sub(Sub(1, 2), 3)"},
      {"a / b % c", "Rem(Div(a, b), c)"},
      {"a < b < c", "Lt(Lt(a, b), c)"},
      {"a == b == c", "Eq(Eq(a, b), c)"},
      {"a != b <= c >= d > e", "Gt(Ge(Le(Ne(a, b), c), d), e)"},
      {"a ?? b || c", "Coalesce(a, Or(b, c))"},
      {"a ?? b ?? c", "Coalesce(Coalesce(a, b), c)"},
      {"x ?? y || z && w", "Coalesce(x, Or(y, And(z, w)))"},
      {"a || b && c", "Or(a, And(b, c))"},
      {"a && b || c", "Or(And(a, b), c)"},
      {"x in xs && y", "And(In(x, xs), y)"},
      {"x in xs == flag", "Eq(In(x, xs), flag)"},
      {"0..n + 1", "Range(0, Add(n, 1))"},
      {"0..=n", "RangeIncl(0, n)"},
      {"a..b..c", "Range(Range(a, b), c)"},
      {"a + b..c * d", "Range(Add(a, b), Mul(c, d))"},
      {"a..b == c", "Eq(Range(a, b), c)"},
      {"c == a..b", "Eq(c, Range(a, b))"},
      {"a == b..c == d", "Eq(Eq(a, Range(b, c)), d)"},
      {"a = b = c", "Assign(a, Assign(b, c))"},
      {"a += b = c", "Assign[Add](a, Assign(b, c))"},
      {"a += 1", "Assign[Add](a, 1)"},
      {"a -= 1", "Assign[Sub](a, 1)"},
      {"a *= 1", "Assign[Mul](a, 1)"},
      {"a /= 1", "Assign[Div](a, 1)"},
      {"a %= 1", "Assign[Rem](a, 1)"},
      {"a = 1", "Assign(a, 1)"},
      {"a + b = c", "Assign(Add(a, b), c)"},
      {"f() = 1", "Assign(Call(f, []), 1)"},
      {"x = a ?? b", "Assign(x, Coalesce(a, b))"},
      {"-x.y()", "Neg(MethodCall(x, y, []))"},
      {"-x * y", "Mul(Neg(x), y)"},
      {"!a == b", "Eq(Not(a), b)"},
      {"!x?", "Not(Try(x))"},
      {"!!b", "Not(Not(b))"},
      {"- - x", "Neg(Neg(x))"},
      {"-1", "Neg(1)"},
      {"(a + b) * c", "Mul(Add(a, b), c)"},
      {"((x))", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text), c.tree) << c.text;
}

// Several rows come in pairs that differ by little. `x?.y` is one optional access, but the blank
// in `x? .y` makes it a try followed by a plain field. `|x| { x }(5)` calls the closure because a
// braced body ends it, while in `|x| x(5)` the call belongs to the body. `s.f(1)` is a method call
// and `(s.f)(1)` calls a field's value. An empty turbofish leaves no trace, so `v.len::<>` may
// stand without a call. Trailing commas vanish from the tree.
TEST(ExprGrammar, PrimariesAndPostfix) {
  const std::vector<TreeCase> cases = {
      {R"("a\n")", R"("a\n")"},
      {"1.5", "1.5"},
      {"0x1F_u", "0x1F_u"},
      {"1_000", "1_000"},
      {"true", "true"},
      {"false", "false"},
      {"self.x", "Field(self, x)"},
      {"a::b::c", "a::b::c"},
      {"Point { x, y: 2 }", "StructLit(Point {x: x, y: 2})"},
      {"P {}", "StructLit(P {})"},
      {"a::P { x: 1, }", "StructLit(a::P {x: 1})"},
      {"P { x: Q { y: 1 } }", "StructLit(P {x: StructLit(Q {y: 1})})"},
      {"[1, 2, 3,]", "[1, 2, 3]"},
      {"[]", "[]"},
      {"[P { a: 1 }]", "[StructLit(P {a: 1})]"},
      {R"(#{ "a": 1, k: v })", R"(Map{"a": 1, k: v})"},
      {"#{}", "Map{}"},
      {"# { a + 1: b, }", "Map{Add(a, 1): b}"},
      {"|x| x + 1", "Closure(|x| Add(x, 1))"},
      {"|a: i64, b,| -> i64 { a }", "Closure(|a: i64, b| -> i64 {tail a})"},
      {"|| 0", "Closure(|| 0)"},
      {"|| -> i64 42", "Closure(|| -> i64 42)"},
      {"|x| { x }(5)", "Call(Closure(|x| {tail x}), [5])"},
      {"|x| x(5)", "Closure(|x| Call(x, [5]))"},
      {"|p| P { a: p }", "Closure(|p| StructLit(P {a: p}))"},
      // Closures inside a closure, before and after parameters of their own.
      {"|a, b| |c| a(|d, e| c)", "Closure(|a, b| Closure(|c| Call(a, [Closure(|d, e| c)])))"},
      {"f(|x| x, |y, z| { |w| w })", "Call(f, [Closure(|x| x), Closure(|y, z| {tail Closure(|w| w)})])"},
      {"a.b.c()", "MethodCall(Field(a, b), c, [])"},
      {"a?.b?.c()", "MethodCall?(Field?(a, b), c, [])"},
      {"v.map::<i64>(f)", "MethodCall(v, map::<i64>, [f])"},
      {"v.m::<A, B,>()", "MethodCall(v, m::<A, B>, [])"},
      {"v.len::<>", "Field(v, len)"},
      {"v.len::<>()", "MethodCall(v, len, [])"},
      {"f(a)(b)[0]?", "Try(Index(Call(Call(f, [a]), [b]), 0))"},
      {"x? .y", "Field(Try(x), y)"},
      {"x?.y", "Field?(x, y)"},
      {"x? ?", "Try(Try(x))"},
      {"s.f(1)", "MethodCall(s, f, [1])"},
      {"(s.f)(1)", "Call(Field(s, f), [1])"},
      {"a[1..3]", "Index(a, Range(1, 3))"},
      {R"("abc".len())", R"(MethodCall("abc", len, []))"},
      {"f(a, b,)", "Call(f, [a, b])"},
      // Argument lists of every length, a lone argument among them, nested
      // inside each other.
      {"f(a,)", "Call(f, [a])"},
      {"f(a, b, c)", "Call(f, [a, b, c])"},
      {"f(g(a), h(b, c), k())", "Call(f, [Call(g, [a]), Call(h, [b, c]), Call(k, [])])"},
      {"f(g(h(a, b)))", "Call(f, [Call(g, [Call(h, [a, b])])])"},
      {"x.m(y.n(a), b)", "MethodCall(x, m, [MethodCall(y, n, [a]), b])"},
      {"f()", "Call(f, [])"},
      {"f(x = 1)", "Call(f, [Assign(x, 1)])"},
      {"loop { break; }", "Loop{break;}"},
      {"{ 1 }.x", "Field(Block{tail 1}, x)"},
      {"match x { _ => 0 }(y)", "Call(Match(x, [_ => 0]), [y])"},
      {"if a { b } else { c } + 1", "Add(If(a, {tail b} else {tail c}), 1)"},
      {"a??b", "Coalesce(a, b)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text), c.tree) << c.text;
}

TEST(ExprGrammar, Errors) {
  const std::vector<TreeCase> cases = {
      {"..5", "1: expected expression, found `..`"},
      {"(x..)", "1: expected expression, found `)`"},
      {"x..", "1: expected expression, found `<eof>`"},
      {"&x", "1: expected expression, found `&`"},
      {"()", "1: expected expression, found `)`"},
      {"(a, b)", "1: expected `)`, found `,`"},
      {"return", "1: expected expression, found `return`"},
      {"a + lua! { x }", "1: expected expression, found `lua! { ... }`"},
      {"a +", "1: expected expression, found `<eof>`"},
      {"a = ", "1: expected expression, found `<eof>`"},
      {"-", "1: expected expression, found `<eof>`"},
      {"a::<T>", "1: expected identifier, found `<`"},
      {"a.", "1: expected identifier, found `<eof>`"},
      {"v.len::<i64>", "1: method turbofish must be followed by `(...)`"},
      {"v.len::<i64>.x", "1: method turbofish must be followed by `(...)`"},
      {"v.m::i64()", "1: expected `<`, found `<ident>`"},
      {"v.m::<i64()", "1: expected `>`, found `(`"},
      {"f(a b)", "1: expected `)`, found `<ident>`"},
      {"f(a, b c)", "1: expected `)`, found `<ident>`"},
      {"f(a,", "1: expected expression, found `<eof>`"},
      {"f(a", "1: expected `)`, found `<eof>`"},
      {"f(,)", "1: expected expression, found `,`"},
      {"[a b]", "1: expected `]`, found `<ident>`"},
      {"a[1", "1: expected `]`, found `<eof>`"},
      {"#{ a }", "1: expected `:`, found `}`"},
      {"#[x]", "1: expected `{`, found `[`"},
      {"|x x", "1: expected `|`, found `<ident>`"},
      {"|(a)| a", "1: expected identifier, found `(`"},
      {"P { 1 }", "1: expected identifier, found `<int>`"},
      {"P { a: 1 b }", "1: expected `}`, found `<ident>`"},
      {"fn", "1: expected expression, found `fn`"},
      {"\n\n`", "3: expected expression, found `<unknown>`"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    EXPECT_EQ(error_text(result), c.tree) << c.text;
    // error() may only be read when the result holds no value, so the checks on the diagnostic are
    // skipped for a row that parsed.
    if (!result) {
      // The turbofish rows carry a message of their own form but share this code with the plain
      // "expected ..., found ..." rows.
      EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseUnexpectedToken);
      EXPECT_EQ(result.error().diagnostic.file, testing::kFile);
    }
  }
}

TEST(ExprGrammar, ErrorStandsAtTheOffendingToken) {
  auto result = parse_text("foo(1, 2 3)", expr_entry);
  ASSERT_FALSE(result);
  // The diagnostic's range is optional and is dereferenced below, so its absence has to end the
  // test here.
  ASSERT_TRUE(result.error().diagnostic.range);
  // In `foo(1, 2 3)` the `2` is at offset 7 and the stray `3` at offset 9. The range covers just
  // that token, from 9 up to but not including 10.
  EXPECT_EQ(result.error().diagnostic.range->start, 9u);
  EXPECT_EQ(result.error().diagnostic.range->end, 10u);
  EXPECT_EQ(result.error().diagnostic.message(), "expected `)`, found `<int>`");
}

// The parser is driven directly because the test looks at the token it stops on, not just at the
// tree. `as` is no operator of an expression: parse_expr returns `x` and leaves the keyword
// unconsumed for its caller.
TEST(ExprGrammar, AsEndsTheExpression) {
  auto parser = Parser::over_text("x as i64", testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  auto result = parser->parse_expr();
  ASSERT_TRUE(result);
  EXPECT_EQ(sketch(*result), "x");
  EXPECT_EQ(parser->current_kind(), lex::TokenKind::KwAs);
}

// A node draws its id once its operands have theirs, so children are numbered before their parent
// and the root comes last. For `a + b * c` that gives a 0, b 1, c 2, the product 3 and the sum 4.
TEST(ExprGrammar, IdsComeInPostOrder) {
  auto result = parse_text("a + b * c", expr_entry);
  ASSERT_TRUE(result);
  auto& add = std::get<ast::ExprKind::Binary>(result->kind);
  auto& mul = std::get<ast::ExprKind::Binary>(add.rhs->kind);
  // Listed in the order the ids are expected to be drawn, so the comparison below is simply with 0
  // to 4.
  std::vector<std::uint32_t> ids = {add.lhs->id.local, mul.lhs->id.local, mul.rhs->id.local,
                                    add.rhs->id.local, result->id.local};
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(result->id.file, testing::kFile);
  EXPECT_EQ(result->range.file, testing::kFile);

  // The shorthand field's path draws its id when it is read, before the
  // value of the next field.
  auto lit = parse_text("Point { x, y: 2 }", expr_entry);
  ASSERT_TRUE(lit);
  auto& fields = std::get<ast::ExprKind::StructLit>(lit->kind).fields;
  ASSERT_EQ(fields.size(), 2u);
  // The path made for the shorthand `x` gets 0, the literal `2` gets 1, and the struct literal,
  // finished last, gets 2.
  EXPECT_EQ(fields[0].second.id.local, 0u);
  EXPECT_EQ(fields[1].second.id.local, 1u);
  EXPECT_EQ(lit->id.local, 2u);
  // A shorthand field has no value in the source, so its path takes the place of the name itself:
  // offset 8, one byte long.
  EXPECT_EQ(fields[0].second.range, (token::SourceRange{8, 1, 1, testing::kFile}));
}

// Position is given as an offset and a length, not as an offset and an end.
struct RangeCase {
  std::string text;
  std::size_t start;
  std::size_t len;
};

// Blanks around an expression are not covered. In the row with two leading blanks the range starts
// at 2 and spans `f(a)` 4, `(b)` 3, `[0]` 3 and `?` 1, which makes 11. A parenthesis counts only
// when an enclosing node starts or ends with it: `(a) + b` starts at 0, but `(a + b)` starts at 1.
TEST(ExprGrammar, RangesRunFromTheFirstTokenToTheLastConsumed) {
  const std::vector<RangeCase> cases = {
      {"a + b + c", 0, 9},
      {"(a) + b", 0, 7},
      {"(a + b)", 1, 5},  // the parentheses leave no node and are not covered
      {"  f(a)(b)[0]?  ", 2, 11},
      {"-x", 0, 2},
      {"#{ k: v }", 0, 9},
      {"|x| x + 1", 0, 9},
      {"x = y", 0, 5},
      {"loop { }", 0, 8},
      {"Point { x }", 0, 11},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(result->range.start, c.start) << c.text;
    EXPECT_EQ(result->range.len, c.len) << c.text;
  }

  // In `(a) + b` the operand keeps its own range inside the parentheses.
  auto paren = parse_text("(a) + b", expr_entry);
  ASSERT_TRUE(paren);
  auto& add = std::get<ast::ExprKind::Binary>(paren->kind);
  EXPECT_EQ(add.lhs->range, (token::SourceRange{1, 1, 1, testing::kFile}));

  // Every postfix node of a chain starts at the chain's first token.
  auto chain = parse_text("a.b(c)\n  .d", expr_entry);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->range, (token::SourceRange{0, 11, 1, testing::kFile}));
  auto& field = std::get<ast::ExprKind::Field>(chain->kind);
  // The name's range has its own line, 2, and not that of the node. `d` is at offset 10, after the
  // line feed, two blanks and the dot.
  EXPECT_EQ(field.name_range(chain->range.file), (token::SourceRange{10, 1, 2, testing::kFile}));
  EXPECT_EQ(field.base->range, (token::SourceRange{0, 6, 1, testing::kFile}));
  EXPECT_EQ(std::get<ast::ExprKind::MethodCall>(field.base->kind).method_range(chain->range.file),
            (token::SourceRange{2, 1, 1, testing::kFile}));
}

// A text and the nesting budget that min_budget must report for it.
struct BudgetCase {
  std::string text;
  std::size_t levels;
};

// A lone operand costs 3 levels and each prefix operator one more, so `- -x` needs 5. Brackets
// start a full expression inside and add 3: `(x)` needs 6 and `((x))` 9. A block adds one more,
// hence 7 for `{ x }`. The deepest path counts, not the sum of siblings, so a left-grouped chain
// stays at 4 whatever its length, and `else if` arms do not pile up. `P { a }` stays at 3 because
// its shorthand field parses no inner expression.
TEST(ExprGrammar, NestingCosts) {
  const std::vector<BudgetCase> cases = {
      {"x", 3},
      {"- -x", 5},
      {"((x))", 9},
      {"(x)", 6},
      {"[x]", 6},
      {"f(x)", 6},
      {"a[i]", 6},
      {"#{k: v}", 6},
      {"P { a: x }", 6},
      {"P { a }", 3},
      {"|x| x", 6},
      {"|x| { x }", 7},
      {"|x: T| 1", 6},  // a type costs one level below the unary
      {"a + b + c + d + e", 4},
      {"a * b + c", 4},
      {"a + b * c", 5},
      {"a..b", 4},
      {"a = b", 4},
      {"a = b = c", 5},
      {"{ x }", 7},
      {"loop { x }", 7},
      {"if c { x }", 7},
      {"if c { } else { x }", 7},
      {"if a { } else if b { } else if c { x }", 7},
      {"if let P(v) = o { }", 6},       // the value costs 3 + 3; the pattern 3 + 2
      {"match x { P(Q(1)) => y }", 7},  // 3 + P, Q, the pattern 1, its literal
      {"match x { _ => y }", 6},
      {"v.m::<Vec<T>>()", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(min_budget(c.text, expr_entry), c.levels) << c.text;
}

TEST(ExprGrammar, NestingBudgetMessageAndPlace) {
  // Two hundred prefix operators stay far inside the budget.
  std::string text(200, '-');
  text += "x";
  EXPECT_TRUE(parse_text(text, expr_entry));

  // Six hundred do not: the unary that would take level 513 is the one for
  // the 511th `-` (three levels go to the expression, the binary level and
  // the first unary).
  text = std::string(600, '-') + "x";
  auto result = parse_text(text, expr_entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(result.error().message, nesting_budget_message());
  // The nth `-` stands at offset n - 1 and its unary takes level n + 2. The first one past the
  // budget is therefore at offset budget - 2: for 512 levels, the 511th sign at offset 510.
  EXPECT_EQ(result.error().diagnostic.range->start, kFileNestingBudget - 2);
  EXPECT_EQ(result.error().line, 1u);
}

// A condition is followed by a block, so a `{` after a bare path has to be left for that block and
// not read as a struct literal. Inside parentheses, lists, indexes, maps, closure bodies and match
// arms there is no such doubt, and literals are allowed again.
TEST(ExprGrammar, StructLiteralRestrictionFollowsBrackets) {
  auto cond = [](Parser& p) { return p.parse_cond(); };
  const std::vector<TreeCase> cases = {
      {"f(P { a: 1 })", "Call(f, [StructLit(P {a: 1})])"},
      {"(P { a: 1 }) == p", "Eq(StructLit(P {a: 1}), p)"},
      {"[P { a: 1 }]", "[StructLit(P {a: 1})]"},
      {"a[P { a: 1 }]", "Index(a, StructLit(P {a: 1}))"},
      {"#{ k: P { a: 1 } }", "Map{k: StructLit(P {a: 1})}"},
      {"|x| P { a: x }", "Closure(|x| StructLit(P {a: x}))"},
      {"match x { _ => P { a: 1 } }", "Match(x, [_ => StructLit(P {a: 1})])"},
      // Outside brackets a path stays a path and leaves its `{` alone.
      {"Q { b: 1 }", "Q"},
      {"a == Q { b: 1 }", "Eq(a, Q)"},
  };
  for (const auto& c : cases) {
    // The added braces play the part of the body that follows a condition.
    std::string text = c.text + " { }";
    auto parser = Parser::over_text(text, testing::kFile, kFileNestingBudget);
    ASSERT_TRUE(parser);
    auto result = cond(*parser);
    ASSERT_TRUE(result) << c.text << ": " << error_text(result);
    EXPECT_EQ(sketch(*result), c.tree) << c.text;
    // For the last two rows this is the brace right after `Q`, not the added one, since the path
    // stops in front of it.
    EXPECT_EQ(parser->current_kind(), lex::TokenKind::LBrace) << c.text;
    // parse_cond must put the flag back, or struct literals would stay refused in whatever is
    // parsed after the condition.
    EXPECT_TRUE(parser->no_struct_literal == false) << c.text;
  }
}

TEST(ExprGrammar, StructLiteralFlagIsRestoredOnEveryExit) {
  // The four rows pair both starting values of the flag with both success and failure, and each
  // row runs through both entry points, making eight parses.
  struct FlagCase {
    std::string text;
    bool initial;
    bool succeeds;
  };
  const std::vector<FlagCase> cases = {
      {"(x", true, false}, {"(x)", true, true}, {"x", false, true}, {"(", false, false}};
  for (const auto& c : cases) {
    for (int entry = 0; entry < 2; ++entry) {
      auto parser = Parser::over_text(c.text, testing::kFile, kFileNestingBudget);
      ASSERT_TRUE(parser);
      parser->no_struct_literal = c.initial;
      // Entry 0 lifts the restriction and entry 1 imposes it. Running both from either starting
      // value catches an exit that leaves behind the value the method set for itself.
      auto result = entry == 0 ? parser->parse_expr_allow_struct() : parser->parse_cond();
      EXPECT_EQ(result.has_value(), c.succeeds) << c.text;
      EXPECT_EQ(parser->no_struct_literal, c.initial) << c.text << " entry " << entry;
      // The nesting count has to unwind on failure too, otherwise each failed parse would leave
      // the parser with fewer levels to spend.
      EXPECT_EQ(parser->depth(), 0u);
    }
  }
  // parse_expr_allow_struct lifts the restriction for what it parses.
  auto parser = Parser::over_text("P { a: 1 }", testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  parser->no_struct_literal = true;
  auto lit = parser->parse_expr_allow_struct();
  ASSERT_TRUE(lit);
  EXPECT_EQ(sketch(*lit), "StructLit(P {a: 1})");
  // The earlier value comes back, which is true here. Simply clearing the flag would lift a
  // restriction that the caller had set.
  EXPECT_TRUE(parser->no_struct_literal);
}

TEST(ExprGrammar, LongOperatorChainParsesAndIsFreed) {
  // 300,000 operands: the binary loop does not recurse per operator, and the
  // tree's release does not recurse along the left spine.
  std::string text = "a";
  text.reserve(600000);
  // The text ends up 1 + 2 * 299,999 = 599,999 bytes long, just within the reserved space.
  for (int i = 1; i < 300000; ++i) text += "+a";
  auto parser = Parser::over_text(text, testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  {
    // The result lives in a scope of its own so that the tree is released before the test goes on.
    // Recursion along a spine of this depth, in parsing or in release, could exhaust the stack.
    auto result = parser->parse_expr();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->range.len, text.size());
    // There are 300,000 operands and 299,999 operators, 599,999 nodes in all. Ids start at 0 and
    // the root draws the last one, 599,998.
    EXPECT_EQ(result->id.local, 2u * 300000 - 2);
  }
  EXPECT_EQ(parser->current_kind(), lex::TokenKind::Eof);

  // A long postfix chain the same way.
  std::string calls = "f";
  // `f` takes id 0 and each empty call adds exactly one node, so the outermost call has id
  // 200,000.
  for (int i = 0; i < 200000; ++i) calls += "()";
  auto chain = parse_text(calls, expr_entry);
  ASSERT_TRUE(chain);
  EXPECT_EQ(chain->id.local, 200000u);
}

// Argument lists, block statements and match arms are collected on stacks
// shared by every nesting level; each list must get exactly its own elements, in
// order, and keep no spare capacity.
TEST(ExprGrammar, NestedListsKeepTheirOwnElements) {
  // The rows open inner lists while outer ones are half read. In `f(a, g(b, h(c), d), e)`, `a` and
  // `b` are still waiting when the list of `h` closes, and it must take `c` alone. Blocks and
  // match arms are mixed in so that the different kinds of list interrupt each other.
  const std::vector<TreeCase> cases = {
      {"f(a, g(b, h(c), d), e)", "Call(f, [a, Call(g, [b, Call(h, [c]), d]), e])"},
      {"f(|x| { g(x); h(1, 2); x }, 3)", "Call(f, [Closure(|x| {Call(g, [x]); Call(h, [1, 2]); tail x}), 3])"},
      {"f(a, { g(b); { h(c, d); } e }, k(l))",
       "Call(f, [a, Block{Call(g, [b]); Block{Call(h, [c, d]);}; tail e}, Call(k, [l])])"},
      {"f(g(), h(i(), j(k())))", "Call(f, [Call(g, []), Call(h, [Call(i, []), Call(j, [Call(k, [])])])])"},
      {"f(match a { x => match x { 1 => g(1, 2), _ => 3 }, _ => { h(4); 5 } }, 6)",
       "Call(f, [Match(a, [bind x => Match(x, [lit 1 => Call(g, [1, 2]), _ => 3]), _ => Block{Call(h, [4]); tail "
       "5}]), 6])"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    ASSERT_TRUE(result) << c.text;
    EXPECT_EQ(sketch(*result), c.tree);
    // The outermost node of each row is a call to `f`, which gives the capacity check an argument
    // list to look at. Only that list is measured; the inner ones are checked through the sketch.
    const auto* call = std::get_if<ast::ExprKind::Call>(&result->kind);
    ASSERT_NE(call, nullptr) << c.text;
    EXPECT_EQ(call->args.capacity(), call->args.size()) << c.text;
  }
}

}  // namespace
}  // namespace kez::parser
