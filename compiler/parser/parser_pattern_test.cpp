// Patterns and type syntax: every form, the failure texts, ids in
// post-order, ranges and nesting costs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/parser/grammar_test_support.hpp"

namespace kez::parser {
namespace {

using testing::sketch;
using testing::error_text;
using testing::nesting_budget_message;
using testing::min_budget;
using testing::parse_text;
using testing::pattern_entry;
using testing::type_entry;

// Checks the pattern and type grammars by parsing short sources and comparing what comes back.
// Tables of PatternCase rows pair a source with a printed tree or an error text, with parse_dump
// producing whichever applies. Other tests look into the nodes directly for ids and source ranges,
// which the printed trees in these tables do not show. Nesting is checked from two sides: the
// budget that small inputs need, and the place where a very deep input is refused.
struct PatternCase {
  std::string text;
  std::string expected;  // a tree, or "line: message" of the failure
};

// Takes the entry point as a parameter so that pattern and type tables share it. A source that
// unexpectedly fails yields its message, which then shows up in the mismatch.
template <class Entry>
std::string parse_dump(const std::string& text, Entry entry) {
  auto result = parse_text(text, entry);
  return result ? sketch(*result) : error_text(result);
}

// Rows worth keeping when the grammar changes: `_x` binds although `_` is a wildcard, a lone
// capital `X` is a path but binds as a shorthand field, and trailing commas leave no trace in the
// tree.
TEST(PatternGrammar, Forms) {
  const std::vector<PatternCase> cases = {
      {"_", "_"},
      {"_x", "bind _x"},
      {"x", "bind x"},
      {"value", "bind value"},
      {"self", "bind self"},
      {"None", "path None"},
      {"X", "path X"},
      {"Color::Red", "path Color::Red"},
      {"a::b", "path a::b"},
      {"Some(x)", "Some(bind x)"},
      {"Some(_)", "Some(_)"},
      {"Pair(a, b,)", "Pair(bind a, bind b)"},
      {"Unit()", "Unit()"},
      {"some(x)", "some(bind x)"},
      {"p { .. }", "p {..}"},
      {"Point { x, y: 0, .. }", "Point {x: bind x, y: lit 0, ..}"},
      {"Point { .. }", "Point {..}"},
      {"Point {}", "Point {}"},
      {"Point { X }", "Point {X: bind X}"},
      {"Point { x, }", "Point {x: bind x}"},
      {"a::P { v: Some(Q { w }) }", "a::P {v: Some(Q {w: bind w})}"},
      {"1", "lit 1"},
      {"-1", "lit Neg(1)"},
      {"--1", "lit Neg(Neg(1))"},
      {"-true", "lit Neg(true)"},
      {R"("a\"b")", R"(lit "a\"b")"},
      {"1.5", "lit 1.5"},
      {"true", "lit true"},
      {"false", "lit false"},
      {"0x_ff", "lit 0x_ff"},
      {"1..5", "1..5"},
      {"0..=9", "0..=9"},
      {"-5..=-1", "Neg(5)..=Neg(1)"},
      {R"("a".."z")", R"("a".."z")"},
      {"5..1", "5..1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text, pattern_entry), c.expected) << c.text;
}

// The expected text names the token where reading stopped. In `P { x .. }` the missing comma ends
// the field list, so a `}` is wanted; in `P(a, ..)` the `..` is read as an element and rejected as
// a pattern.
TEST(PatternGrammar, Failures) {
  const std::vector<PatternCase> cases = {
      {"P { .., x }", "1: expected `}`, found `,`"},
      {"P { x .. }", "1: expected `}`, found `..`"},
      {"1..", "1: expected literal in pattern, found `<eof>`"},
      {"1.. =>", "1: expected literal in pattern, found `=>`"},
      {"1..=x", "1: expected literal in pattern, found `<ident>`"},
      {"-x", "1: expected literal in pattern, found `<ident>`"},
      {"..5", "1: expected pattern, found `..`"},
      {"(a, b)", "1: expected pattern, found `(`"},
      {"&x", "1: expected pattern, found `&`"},
      {"P(a, ..)", "1: expected pattern, found `..`"},
      {"|", "1: expected pattern, found `|`"},
      {"a::", "1: expected identifier, found `<eof>`"},
      {"a::1", "1: expected identifier, found `<int>`"},
      {"P { 1 }", "1: expected identifier, found `<int>`"},
      {"P(a b)", "1: expected `)`, found `<ident>`"},
      {"P { a: }", "1: expected pattern, found `}`"},
      {"mut x", "1: expected pattern, found `mut`"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, pattern_entry);
    EXPECT_EQ(error_text(result), c.expected) << c.text;
  }
}

// Drives the parser directly, since the check needs its current token after the pattern has been
// read.
TEST(PatternGrammar, WhatABindingLeavesBehind) {
  // In `x..5` the binding is the whole pattern; the range is the caller's.
  auto parser = Parser::over_text("x..5", testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  auto result = parser->parse_pattern();
  ASSERT_TRUE(result);
  EXPECT_EQ(sketch(*result), "bind x");
  EXPECT_EQ(parser->current_kind(), lex::TokenKind::DotDot);
}

TEST(PatternGrammar, IdsAndRanges) {
  // Only paths, tuple-structs and structs draw pattern ids, children first.
  auto nested = parse_text("Some(Ok(v))", pattern_entry);
  ASSERT_TRUE(nested);
  auto& some = std::get<ast::Pattern::TupleStruct>(*nested);
  auto& ok = std::get<ast::Pattern::TupleStruct>(some.elements[0]);
  EXPECT_EQ(ok.id, (ast::PatternId{testing::kFile, 0}));
  EXPECT_EQ(some.id, (ast::PatternId{testing::kFile, 1}));

  // Patterns and expressions count separately. `None` is pattern 0, `T(..)` is 1 and `S` is 2,
  // while the literals `1`, `2` and `3` take expression ids 0, 1 and 2. `_` and `x` take nothing.
  auto mixed = parse_text("S { a: 1, b: None, c: _, d: x, e: T(2..3) }", pattern_entry);
  ASSERT_TRUE(mixed);
  auto& s = std::get<ast::Pattern::Struct>(*mixed);
  EXPECT_EQ(std::get<ast::Pattern::Path>(s.fields[1].second).id.local, 0u);
  EXPECT_EQ(std::get<ast::Pattern::TupleStruct>(s.fields[4].second).id.local, 1u);
  EXPECT_EQ(s.id.local, 2u);
  // Literals draw expression ids instead, in the order they finish.
  auto& lit = std::get<ast::Pattern::Literal>(s.fields[0].second);
  EXPECT_EQ(lit.expr->id, (ast::ExprId{testing::kFile, 0}));
  auto& range = std::get<ast::Pattern::Range>(
      std::get<ast::Pattern::TupleStruct>(s.fields[4].second).elements[0]);
  EXPECT_EQ(range.lo->id.local, 1u);
  EXPECT_EQ(range.hi->id.local, 2u);

  // A negated literal starts at the `-`; its operand is numbered first.
  auto neg = parse_text("  -  42", pattern_entry);
  ASSERT_TRUE(neg);
  auto& neg_expr = *std::get<ast::Pattern::Literal>(*neg).expr;
  // The range holds start offset, length, line and file. The `-` is at offset 2 and `42` ends at
  // offset 7, so the length is 5, inner spaces included.
  EXPECT_EQ(neg_expr.range, (token::SourceRange{2, 5, 1, testing::kFile}));
  EXPECT_EQ(neg_expr.id.local, 1u);
  auto& operand = *std::get<ast::ExprKind::Unary>(neg_expr.kind).operand;
  EXPECT_EQ(operand.range, (token::SourceRange{5, 2, 1, testing::kFile}));
  EXPECT_EQ(operand.id.local, 0u);

  auto binding = parse_text("\n  name", pattern_entry);
  ASSERT_TRUE(binding);
  EXPECT_EQ(std::get<ast::Pattern::Binding>(*binding).name_range, (token::SourceRange{3, 4, 2, testing::kFile}));
  auto shorthand = parse_text("P { ab }", pattern_entry);
  ASSERT_TRUE(shorthand);
  auto& field = std::get<ast::Pattern::Struct>(*shorthand).fields[0];
  // A shorthand binding carries the range of the field name: `ab` is at offset 4 with length 2.
  EXPECT_EQ(std::get<ast::Pattern::Binding>(field.second).name_range,
            (token::SourceRange{4, 2, 1, testing::kFile}));
}

// Pairs a source with the figure min_budget must report for it; the pattern and type cost tables
// both use it.
struct PatternBudgetCase {
  std::string text;
  std::size_t levels;
};

// A level is taken by each nested parse_pattern or parse_pattern_literal call. `P(Q(1))` needs
// four: `P`, `Q`, the pattern `1` and its literal. A shorthand field calls neither, so `Q { b }`
// is one level cheaper than `Q { b: c }`. Range bounds are read side by side, so only the deeper
// one counts.
TEST(PatternGrammar, NestingCosts) {
  const std::vector<PatternBudgetCase> cases = {
      {"x", 1},
      {"_", 1},
      {"1", 2},
      {"-1", 3},
      {"1..=-2", 3},
      {"P(Q(1))", 4},
      {"P { a: Q { b } }", 2},
      {"P { a: Q { b: c } }", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(min_budget(c.text, pattern_entry), c.levels) << c.text;
}

// Needs a kFileNestingBudget of at most 600, as the source nests 601 patterns counting the `x`.
TEST(PatternGrammar, NestingBudgetIsHitAtThePathBeyondIt) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "P(";
  text += "x";
  text += std::string(600, ')');
  auto result = parse_text(text, pattern_entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(result.error().message, nesting_budget_message());
  // Each `P(` is two characters, so the pattern at depth n, counted from zero, starts at offset
  // 2n. The first one refused is at depth kFileNestingBudget.
  EXPECT_EQ(result.error().diagnostic.range->start, kFileNestingBudget * 2);
}

// Several spellings share one printed form: `Vec<>` prints as `Vec`, plain parentheses vanish, and
// `dyn` is dropped after a reference. The comma in `(i32,)` is what makes a tuple of one. The last
// row expects an error, which parse_dump allows.
TEST(TypeGrammar, Forms) {
  const std::vector<PatternCase> cases = {
      {"i32", "i32"},
      {"std::Vec<T>", "std::Vec<T>"},
      {"self::Foo", "self::Foo"},
      {"Map<K, V,>", "Map<K, V>"},
      {"Vec<>", "Vec"},
      {"&T", "&T"},
      {"&mut T", "&mut T"},
      {"&dyn Display", "&Display"},
      {"&mut dyn Display", "&mut Display"},
      {"& &T", "&&T"},
      {"&(&T)", "&&T"},
      {"fn()", "fn() -> ()"},
      {"fn(i32, i32,) -> bool", "fn(i32, i32) -> bool"},
      {"fn() -> ()", "fn() -> ()"},
      {"fn() -> !", "fn() -> !"},
      {"fn(fn(A) -> B) -> fn() -> C", "fn(fn(A) -> B) -> fn() -> C"},
      {"()", "()"},
      {"(i32)", "i32"},
      {"((i32))", "i32"},
      {"(i32,)", "(i32,)"},
      {"(i32, bool)", "(i32, bool)"},
      {"(A, B,)", "(A, B)"},
      {"!", "!"},
      {"Vec<Vec<i32>>", "Vec<Vec<i32>>"},
      {"Result<(), &mut [T]>", "1: expected identifier, found `[`"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dump(c.text, type_entry), c.expected) << c.text;

  // `fn() -> ()` and `fn()` build the same node.
  auto a = parse_text("fn()", type_entry);
  auto b = parse_text("fn() -> ()", type_entry);
  // Both results must hold a type before the lines below dereference them.
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::holds_alternative<ast::Type::Unit>(*std::get<ast::Type::Fn>(*a).ret));
  EXPECT_TRUE(std::holds_alternative<ast::Type::Unit>(*std::get<ast::Type::Fn>(*b).ret));
}

// `&&T` fails because `&&` arrives as one token, whereas `& &T` is accepted in the table above.
// Likewise `Vec<i32>=` finds `>=` where a `>` is wanted.
TEST(TypeGrammar, Failures) {
  const std::vector<PatternCase> cases = {
      {"dyn Display", "1: expected identifier, found `dyn`"},
      {"&&T", "1: expected identifier, found `&&`"},
      {"[i32]", "1: expected identifier, found `[`"},
      {"*T", "1: expected identifier, found `*`"},
      {"impl T", "1: expected identifier, found `impl`"},
      {"&dyn mut T", "1: expected identifier, found `mut`"},
      {"fn(x: i32)", "1: expected `)`, found `:`"},
      {"fn i32", "1: expected `(`, found `<ident>`"},
      {"Vec<i32", "1: expected `>`, found `<eof>`"},
      {"Vec<i32>=", "1: expected `>`, found `>=`"},
      {"(i32, bool", "1: expected `)`, found `<eof>`"},
      {"(i32 bool)", "1: expected `)`, found `<ident>`"},
      {"a::", "1: expected identifier, found `<eof>`"},
      {"", "1: expected identifier, found `<eof>`"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_text(parse_text(c.text, type_entry)), c.expected) << c.text;
}

// Ids follow the order in which named types finish: `K` 0, `V` 1, `Map` 2, `Vec` 3.
TEST(TypeGrammar, IdsComeInPostOrder) {
  auto result = parse_text("Vec<Map<K, V>>", type_entry);
  ASSERT_TRUE(result);
  auto& vec = std::get<ast::Type::Named>(*result);
  auto& map = std::get<ast::Type::Named>(vec.args[0]);
  EXPECT_EQ(std::get<ast::Type::Named>(map.args[0]).id, (ast::TypeId{testing::kFile, 0}));
  EXPECT_EQ(std::get<ast::Type::Named>(map.args[1]).id.local, 1u);
  EXPECT_EQ(map.id.local, 2u);
  EXPECT_EQ(vec.id.local, 3u);

  // References, function types and tuples draw none.
  auto fn = parse_text("fn(&A, (B, C)) -> D", type_entry);
  ASSERT_TRUE(fn);
  // `A`, `B` and `C` take 0 to 2, so `D` gets 3 only if the reference and the tuple before it take
  // no id.
  EXPECT_EQ(std::get<ast::Type::Named>(*std::get<ast::Type::Fn>(*fn).ret).id.local, 3u);
}

// Parentheses, references, type arguments, and function parameters each put the inner type one
// level deeper. An empty list has no inner type, so `Vec<>` and `()` cost one level.
TEST(TypeGrammar, NestingCosts) {
  const std::vector<PatternBudgetCase> cases = {
      {"i32", 1},           {"!", 1},          {"()", 1},
      {"(i32)", 2},         {"&mut T", 2},     {"&dyn T", 2},
      {"Vec<Vec<i32>>", 3}, {"fn(A) -> B", 2}, {"(A, (B,))", 3},
      {"Vec<>", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(min_budget(c.text, type_entry), c.levels) << c.text;
}

// The type counterpart of the deep pattern test, again relying on 600 levels being enough to pass
// the budget.
TEST(TypeGrammar, NestingBudgetIsHitAtTheTypeBeyondIt) {
  std::string text;
  for (int i = 0; i < 600; ++i) text += "Vec<";
  text += "i32";
  for (int i = 0; i < 600; ++i) text += " >";
  auto result = parse_text(text, type_entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(to_string(result.error()), "1: " + nesting_budget_message());
  // Each `Vec<` is four characters, so the first type beyond the budget starts at four times
  // kFileNestingBudget.
  EXPECT_EQ(result.error().diagnostic.range->start, kFileNestingBudget * 4);
}

}  // namespace
}  // namespace kez::parser
