// Blocks, statements, `if` / `if let` chains and `match`: tails and
// block-like statements, the exact failure texts, blank-line flags, ids,
// ranges, nesting costs and very long `else if` chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/parser/grammar_test_support.hpp"

namespace kez::parser {
namespace {

using testing::block_entry;
using testing::sketch;
using testing::error_text;
using testing::nesting_budget_message;
using testing::expr_entry;
using testing::min_budget;
using testing::parse_text;

// One row of the text-against-text tables. Trees and failures share the `expected` column, so a
// row that was meant to parse but fails shows the parser's message in the mismatch, and a row that
// was meant to fail shows the difference just as plainly.
struct BlockCase {
  std::string text;
  std::string expected;  // a tree, or "line: message" of the failure
};

// Chooses between dump and error before the result is dereferenced, so a rejected text becomes an
// ordinary string mismatch and the table loop goes on to the next row.
std::string block_dump(const std::string& text) {
  auto result = parse_text(text, block_entry);
  return result ? sketch(*result) : error_text(result);
}

// An expression right before `}` becomes the tail, and `;` turns it into a statement. A block-like
// expression may also stand as a statement without `;` when more follows: `{ { a } { b } }` gives
// one statement and one tail. `while` and `for` are statements even in last place, so `{ while c {
// } }` has no tail.
TEST(BlockGrammar, StatementsAndTails) {
  // `{ if c { } x; }` and `{ if c { }; x; }` must dump alike, since the optional `;` after a
  // block-like statement leaves no trace in the tree. In `{ while x == P { } }` the brace after
  // `P` has to open the loop body; reading it as a struct literal would leave the loop without
  // one.
  const std::vector<BlockCase> cases = {
      {"{}", "{}"},
      {"{ x }", "{tail x}"},
      {"{ x; }", "{x;}"},
      {"{ a; b }", "{a; tail b}"},
      {"{ x = 1 }", "{tail Assign(x, 1)}"},
      {"{ if c { 1 } else { 2 } }", "{tail If(c, {tail 1} else {tail 2})}"},
      {"{ if c { 1 } x }", "{If(c, {tail 1}); tail x}"},
      {"{ loop { break; } }", "{tail Loop{break;}}"},
      {"{ loop { } x; }", "{Loop{}; x;}"},
      {"{ if c { } x; }", "{If(c, {}); x;}"},
      {"{ if c { }; x; }", "{If(c, {}); x;}"},
      {"{ { a } { b } }", "{Block{tail a}; tail Block{tail b}}"},
      {"{ match x { _ => 0 } y }", "{Match(x, [_ => 0]); tail y}"},
      {"{ if a { b } else { c } + 1 }", "{tail Add(If(a, {tail b} else {tail c}), 1)}"},
      // A statement after a block-like expression that starts with `(` or an
      // operator continues that expression.
      {"{ match x { _ => 0 }\n(y); }", "{Call(Match(x, [_ => 0]), [y]);}"},
      {"{ loop { }\n-1 }", "{tail Sub(Loop{}, 1)}"},
      {"{ let mut x: i32 = 5; }", "{let mut x: i32 = 5;}"},
      {"{ let self = 1; }", "{let self = 1;}"},
      {"{ let x = P { a: 1 }; }", "{let x = StructLit(P {a: 1});}"},
      {"{ while c { } }", "{while c {}}"},
      {"{ while let Some(v) = it.next() { } }",
       "{while let Some(bind v) = MethodCall(it, next, []) {}}"},
      {"{ for x in xs { } }", "{for x in xs {}}"},
      {"{ for x in 0..n { f(x); } }", "{for x in Range(0, n) {Call(f, [x]);}}"},
      {"{ return; }", "{return;}"},
      {"{ return a + 1; }", "{return Add(a, 1);}"},
      {"{ break; }", "{break;}"},
      {"{ break x; }", "{break x;}"},
      {"{ continue; }", "{continue;}"},
      {"{ while x == P { } }", "{while Eq(x, P) {}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(block_dump(c.text), c.expected) << c.text;
}

// `{ while c { }; }` fails although `{ if c { }; x; }` parses: a `while` is complete at its `}`,
// so the `;` is met as the start of the next statement, and no expression begins with it.
TEST(BlockGrammar, Failures) {
  // The expected token is the one where the parser gives up, which may lie well past the odd part
  // of the text. In `{ if x == P { a: 1 } { } }` the condition ends at `P`, the brace opens the
  // then-block, `a` parses as an expression and the `:` is what gets rejected. In `{ loop { break
  // } }` the missing `;` shows up as a missing value, because whatever follows `break` other than
  // `;` is read as its operand.
  const std::vector<BlockCase> cases = {
      {"{ f() g() }", "1: expected `;` or `}`, found `<ident>`"},
      {"{ if a { b } else { c } + 1 x }", "1: expected `;` or `}`, found `<ident>`"},
      {"{ ; }", "1: expected expression, found `;`"},
      {"{ while c { }; }", "1: expected expression, found `;`"},
      {"{ let x = 1 }", "1: expected `;`, found `}`"},
      {"{ let x; }", "1: expected `=`, found `;`"},
      {"{ let (a, b) = t; }", "1: expected identifier, found `(`"},
      {"{ let mut = 1; }", "1: expected identifier, found `=`"},
      {"{ loop { break } }", "1: expected expression, found `}`"},
      {"{ return 1 }", "1: expected `;`, found `}`"},
      {"{ continue x; }", "1: expected `;`, found `<ident>`"},
      {"{ let x = return; }", "1: expected expression, found `return`"},
      {"{ fn f() {} }", "1: expected expression, found `fn`"},
      {"{ struct S; }", "1: expected expression, found `struct`"},
      {"{ lua! { x } }", "1: expected expression, found `lua! { ... }`"},
      {"{ else { } }", "1: expected expression, found `else`"},
      {"{ #[a] x }", "1: expected `{`, found `[`"},
      {"{ if x == P { a: 1 } { } }", "1: expected `;` or `}`, found `:`"},
      {"{ for (k, v) in m { } }", "1: expected identifier, found `(`"},
      {"{ for x xs { } }", "1: expected `in`, found `<ident>`"},
      {"{ x", "1: expected `;` or `}`, found `<eof>`"},
      {"{ x;", "1: expected `}`, found `<eof>`"},
      {"{\n  a;\n  b c\n}", "3: expected `;` or `}`, found `<ident>`"},
      {"x", "1: expected `{`, found `<ident>`"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, block_entry);
    EXPECT_EQ(error_text(result), c.expected) << c.text;
    // Only a failure has a code to read. A row that parses by mistake has already been reported by
    // the comparison above.
    if (!result) {
      EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseUnexpectedToken);
    }
  }
}

// In a condition or scrutinee, a name followed by `{` ends the expression, and the brace opens the
// body. Call arguments, parentheses and the arms of a nested `match` lift that restriction,
// because their own closing token shows where a literal ends. `if x == P { }` is therefore a
// comparison with an empty then-block.
TEST(BlockGrammar, StructLiteralsInConditions) {
  const std::vector<BlockCase> cases = {
      {"if f(P { a: 1 }) { }", "If(Call(f, [StructLit(P {a: 1})]), {})"},
      {"if (P { a: 1 }) == p { }", "If(Eq(StructLit(P {a: 1}), p), {})"},
      {"if p == (Point { x: 1 }) { }", "If(Eq(p, StructLit(Point {x: 1})), {})"},
      // The then-block clears the restriction for its own contents.
      {"if c { P { a: 1 } }", "If(c, {tail StructLit(P {a: 1})})"},
      {"if match x { _ => P { a: 1 } } { }", "If(Match(x, [_ => StructLit(P {a: 1})]), {})"},
      {"if x == P { }", "If(Eq(x, P), {})"},
      {"match p { } ", "Match(p, [])"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    EXPECT_EQ(result ? sketch(*result) : error_text(result), c.expected) << c.text;
  }
}

// The comma between arms is optional: in `1 => a 2 => b` the `2` cannot continue the expression
// `a`, so it starts the next pattern. An assignment is accepted as a condition by the grammar, and
// parentheses around a scrutinee leave no node behind.
TEST(ControlFlowGrammar, IfAndMatchForms) {
  const std::vector<BlockCase> cases = {
      {"if let Some(v) = o { } else if c { } else { }",
       "IfLet(Some(bind v) = o, {} else If(c, {} else {}))"},
      {"if a { 1 } else if let X = y { 2 }", "If(a, {tail 1} else IfLet(path X = y, {tail 2}))"},
      {"if a = b { }", "If(Assign(a, b), {})"},
      {"match x { 1 | 2 => a, _ if a == b => c, _ => { d } }",
       "Match(x, [lit 1 | lit 2 => a, _ if Eq(a, b) => c, _ => Block{tail d}])"},
      {"match x { 1 => a 2 => b }", "Match(x, [lit 1 => a, lit 2 => b])"},
      {"match x { 1 => a, }", "Match(x, [lit 1 => a])"},
      {"match x { }", "Match(x, [])"},
      {"match x { -5..=-1 => a, 0..10 => b }", "Match(x, [Neg(5)..=Neg(1) => a, 0..10 => b])"},
      {"match x { _ => match y { _ => 1 } }", "Match(x, [_ => Match(y, [_ => 1])])"},
      // Arms of inner matches, in bodies and guards, between outer arms:
      // each list keeps its own arms, in order.
      {"match x { 1 => match y { _ => a, _ => b }, _ if match z { _ => c } => d, 2 | 3 => e }",
       "Match(x, [lit 1 => Match(y, [_ => a, _ => b]), _ if Match(z, [_ => c]) => d, lit 2 | lit 3 => e])"},
      {"match (x) { _ => 1 }", "Match(x, [_ => 1])"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    EXPECT_EQ(result ? sketch(*result) : error_text(result), c.expected) << c.text;
  }
}

// An arm body is a full expression, so a block body can be continued by an operator. In `{ a } -1
// => b` the body becomes a subtraction that swallows the `-1`, and the next pattern is then looked
// for at `=>`. Alternatives joined by `|` belong to `match` arms and are refused in `if let`, as
// is a leading `|` in an arm.
TEST(ControlFlowGrammar, Failures) {
  const std::vector<BlockCase> cases = {
      {"if let A | B = x { }", "1: expected `=`, found `|`"},
      {"if c { } else match x { }", "1: expected `{`, found `match`"},
      {"if c { } else", "1: expected `{`, found `<eof>`"},
      {"if c x", "1: expected `{`, found `<ident>`"},
      {"match x { | 1 => a }", "1: expected pattern, found `|`"},
      {"match x { 1 => { a } -1 => b }", "1: expected pattern, found `=>`"},
      {"match x { x => return 1, }", "1: expected expression, found `return`"},
      {"match x { 1 => a", "1: expected `}`, found `<eof>`"},
      {"match x { 1 a }", "1: expected `=>`, found `<ident>`"},
      {"match x 1", "1: expected `{`, found `<int>`"},
      // A guard is a condition: a struct literal there would swallow the arm.
      {"match x { y if y > P { a: 1 } => y }", "1: expected `=>`, found `{`"},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, expr_entry);
    EXPECT_EQ(error_text(result), c.expected) << c.text;
  }
}

// Expression ids are handed out when a node is finished, so children come before their parent:
// `a`, `b` and `c` take 0 to 2 and the `if` around them takes 3. Ranges are written as start,
// length, line and file.
TEST(ControlFlowGrammar, IdsAndRanges) {
  auto result = parse_text("if a { b } else { c }", expr_entry);
  ASSERT_TRUE(result);
  auto& node = std::get<ast::ExprKind::If>(result->kind);
  EXPECT_EQ(node.cond->id.local, 0u);
  EXPECT_EQ(node.then_block->tail->id.local, 1u);
  auto& else_block = std::get<ast::ElseBranch::Block>(*node.else_branch).block;
  EXPECT_EQ(else_block.tail->id.local, 2u);
  EXPECT_EQ(result->id.local, 3u);
  // The range runs from `if` through the last `}`, which here is the whole text of 21 bytes.
  EXPECT_EQ(result->range, (token::SourceRange{0, 21, 1, testing::kFile}));

  // In an `else if` chain every part is numbered before any If node, the
  // inner If before the outer, and the inner node starts at its own `if`.
  auto chain = parse_text("if a { }\nelse if b { } else { c }", expr_entry);
  ASSERT_TRUE(chain);
  auto& outer = std::get<ast::ExprKind::If>(chain->kind);
  auto& inner_expr = std::get<ast::ElseBranch::If>(*outer.else_branch).expr;
  auto& inner = std::get<ast::ExprKind::If>(inner_expr.kind);
  EXPECT_EQ(outer.cond->id.local, 0u);
  EXPECT_EQ(inner.cond->id.local, 1u);
  EXPECT_EQ(std::get<ast::ElseBranch::Block>(*inner.else_branch).block.tail->id.local, 2u);
  EXPECT_EQ(inner_expr.id.local, 3u);
  EXPECT_EQ(chain->id.local, 4u);
  EXPECT_EQ(chain->range, (token::SourceRange{0, 33, 1, testing::kFile}));
  EXPECT_EQ(inner_expr.range, (token::SourceRange{14, 19, 2, testing::kFile}));

  auto m = parse_text("match x {\n  _ => y,\n}", expr_entry);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->range, (token::SourceRange{0, 21, 1, testing::kFile}));
  // `x` and `y` take 0 and 1. The `_` pattern draws from a counter of its own and leaves no gap in
  // the expression ids.
  EXPECT_EQ(m->id.local, 2u);

  // Statement name ranges.
  auto block = parse_text("{ let  mut abc = 1; for i in x { } }", block_entry);
  ASSERT_TRUE(block);
  // The range covers the bare name, not `let` or `mut`. The doubled space after `let` puts `abc`
  // at 11, so an offset computed from keyword lengths alone would miss it.
  EXPECT_EQ(std::get<ast::Stmt::Let>(block->stmts[0]).name_range,
            (token::SourceRange{11, 3, 1, testing::kFile}));
  EXPECT_EQ(std::get<ast::Stmt::For>(block->stmts[1]).name_range,
            (token::SourceRange{24, 1, 1, testing::kFile}));
}

// There is one flag per statement, and the tail has a separate one. A comment line does not count
// as blank: between `b;` and `c;` there is a single break on either side of the note, so the flag
// of `c` stays false.
TEST(BlockGrammar, BlankLineFlags) {
  auto block = parse_text("{\n  a;\n\n  b;\n  // note\n  c;\n\n  d\n}", block_entry);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::vector<bool>(block->blank_before.begin(), block->blank_before.end()),
            (std::vector<bool>{false, true, false}));
  ASSERT_TRUE(block->tail);
  EXPECT_TRUE(block->tail_blank_before);

  auto tight = parse_text("{ a; b }", block_entry);
  ASSERT_TRUE(tight);
  EXPECT_EQ(std::vector<bool>(tight->blank_before.begin(), tight->blank_before.end()), (std::vector<bool>{false}));
  EXPECT_FALSE(tight->tail_blank_before);

  // A blank line before the closing brace has no statement or tail to belong to, so it must
  // neither set the tail flag nor add an entry to the list.
  auto no_tail = parse_text("{ a;\n\n}", block_entry);
  ASSERT_TRUE(no_tail);
  EXPECT_FALSE(no_tail->tail);
  EXPECT_FALSE(no_tail->tail_blank_before);
  EXPECT_EQ(no_tail->blank_before.size(), no_tail->stmts.size());
}

// A text with the smallest nesting budget under which it parses.
struct BlockBudgetCase {
  std::string text;
  std::size_t levels;
};

// The cost is the deepest path, not a sum. A block takes one level and an expression three, so `{
// x }` needs 4 and `{ { x } }` needs 8. Types and patterns take one level per nesting step:
// `Vec<Vec<T>>` goes three deep and hides behind the three of `y`, while `P(Q(R(v)))` goes four
// deep and raises the total to 5. A `while` adds nothing itself, so `{ while c { x } }` is 1 + 4.
TEST(BlockGrammar, NestingCosts) {
  const std::vector<BlockBudgetCase> cases = {
      {"{}", 1},
      {"{ x }", 4},
      {"{ { x } }", 8},
      {"{ let x: T = y; }", 4},
      {"{ let x: Vec<Vec<T>> = y; }", 4},
      {"{ while c { } }", 4},
      {"{ while c { x } }", 5},
      {"{ for i in xs { } }", 4},
      {"{ while let P(Q(v)) = o { } }", 4},
      {"{ while let P(Q(R(v))) = o { } }", 5},
      {"{ return x; }", 4},
      {"{ break x; }", 4},
      {"{ if a { } else if b { } else if c { } else { x } }", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(min_budget(c.text, block_entry), c.levels) << c.text;
}

TEST(BlockGrammar, NestingBudgetIsHitAtTheBlockBeyondIt) {
  // Each nested block costs its own level plus three for the expression
  // that holds it, so the 129th `{` would take level 513.
  const std::string text = std::string(600, '{') + std::string(600, '}');
  auto result = parse_text(text, block_entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(to_string(result.error()), "1: " + nesting_budget_message());
  // With four levels per brace the offset of the failing `{` is a quarter of the budget: 512 / 4 =
  // 128, which is the 129th brace counted from zero.
  EXPECT_EQ(result.error().diagnostic.range->start, kFileNestingBudget / 4);

  // One brace fewer than the failing one still fits: the innermost block is empty, so it needs
  // only its own level, 127 * 4 + 1 = 509.
  const std::string fits = std::string(128, '{') + std::string(128, '}');
  EXPECT_TRUE(parse_text(fits, block_entry));
}

TEST(ControlFlowGrammar, ElseIfChainsTakeNoLevels) {
  // A thousand links parse under a budget that an ordinary `if` needs.
  std::string text = "if c0 { }";
  for (int i = 1; i < 1000; ++i) text += " else if c { }";
  text += " else { x }";
  // Three levels for the `if` expression, one for the last block and three for `x` make 7, the
  // same as for `if a { x }`. If a link cost even one level, the result would grow with the length
  // of the chain.
  EXPECT_EQ(min_budget(text, expr_entry), 7u);
}

// Guards the two places where recursion per link could exhaust the stack: building the chain and
// destroying it. The first link is a plain `if` and the others are `if let`, so both node kinds
// take part.
TEST(ControlFlowGrammar, VeryLongElseIfChainParsesAndIsFreed) {
  constexpr int kLinks = 100000;
  std::string text = "if c { a }";
  text.reserve(kLinks * 20);
  for (int i = 1; i < kLinks; ++i) text += " else if let P(v) = o { }";
  text += " else { z }";
  // The parser is opened by hand because the test needs it after the parse, to see where it
  // stopped.
  auto parser = Parser::over_text(text, testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  {
    // The tree lives only in this inner scope, so the whole chain is released at the closing
    // brace, before the last check runs.
    auto result = parser->parse_expr();
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_EQ(result->range.len, text.size());
    // Walk down the chain without recursion and check every link.
    const ast::Expr* link = &*result;
    int links = 1;
    std::uint32_t previous_id = result->id.local;
    for (;;) {
      // Points at the box inside the current node without taking ownership. `If` and `IfLet` each
      // hold their own `else_branch`, so the node kind has to be settled first.
      const ast::Box<ast::ElseBranch>* next = nullptr;
      if (auto* i = std::get_if<ast::ExprKind::If>(&link->kind))
        next = &i->else_branch;
      else
        next = &std::get<ast::ExprKind::IfLet>(link->kind).else_branch;
      // The chain ends in `else { z }`, so even the last link has a branch. A null box would mean
      // that a link was dropped, and following it would be invalid.
      ASSERT_TRUE(*next);
      auto* inner = std::get_if<ast::ElseBranch::If>(&**next);
      // A plain block instead of another `if` marks the end of the chain and is the loop's only
      // normal exit.
      if (!inner) break;
      link = &inner->expr;
      ++links;
      // Inner nodes are finished first, so ids must fall on the way down. Fatal assertions stop at
      // the first bad link instead of printing up to 100000 failures.
      ASSERT_LT(link->id.local, previous_id);
      previous_id = link->id.local;
      // A link starts at its own `if`, not at the `else` before it, and reaches to the end of the
      // text because its range takes in the rest of the chain.
      ASSERT_EQ(text.compare(link->range.start, 2, "if"), 0);
      ASSERT_EQ(link->range.start + link->range.len, text.size());
    }
    EXPECT_EQ(links, kLinks);
  }
  // `parse_expr` may stop before the end of the text, so reaching `Eof` has to be checked
  // separately.
  EXPECT_EQ(parser->current_kind(), lex::TokenKind::Eof);
}

}  // namespace
}  // namespace kez::parser

namespace kez::parser {
namespace {

// The same deep shapes through the file entry under the real budgets: the
// chains must fit the token budget (trivia included), parse without
// recursion per link and be released without recursion.
TEST(GrammarThroughFileEntry, DeepButLegalFilesParse) {
  // Builds 300000 operands joined by 299999 operators, a tree that leans as deep as the sum is
  // long.
  std::string sum = "a";
  sum.reserve(600010);
  for (int i = 1; i < 300000; ++i) sum += "+a";
  sum += ";";
  {
    auto program =
        parse_with_semantic_file_and_budget(sum, 2, kFileTokenBudget, kFileNestingBudget);
    ASSERT_TRUE(program) << to_string(program.error());
    ASSERT_EQ(program->body.stmts.size(), 1u);
    // The statement's expression leaves out the closing `;`, hence one byte less than the text.
    EXPECT_EQ(std::get<ast::Stmt::Expr>(program->body.stmts[0]).expr.range.len, sum.size() - 1);
  }

  // Spaces stand only where two words would run together, which keeps down the trivia that counts
  // against the token budget.
  std::string chain = "fn f() {\nif c{}";
  chain.reserve(1200000);
  for (int i = 1; i < 100000; ++i) chain += "else if c{}";
  chain += "else{x}\n}\n";
  {
    auto program =
        parse_with_semantic_file_and_budget(chain, 2, kFileTokenBudget, kFileNestingBudget);
    ASSERT_TRUE(program) << to_string(program.error());
    auto& fn = std::get<ast::FnDecl>(program->items.at(0));
    // The chain has no `;` and is the last thing in the function body, so it must arrive as the
    // tail and not as a statement.
    ASSERT_TRUE(fn.body.tail);
    EXPECT_TRUE(std::holds_alternative<ast::ExprKind::If>(fn.body.tail->kind));
  }
}

// Runs the nested braces of the block test through the file entry. Only the code and the text with
// its line are compared here, not the offset of the failing brace.
TEST(GrammarThroughFileEntry, NestedBlocksStopAtTheBudget) {
  const std::string text = std::string(600, '{') + std::string(600, '}');
  auto program = parse_with_semantic_file_and_budget(text, 2, kFileTokenBudget, kFileNestingBudget);
  ASSERT_FALSE(program);
  EXPECT_EQ(program.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(to_string(program.error()), "1: " + nesting_budget_message());
}

}  // namespace
}  // namespace kez::parser

namespace kez::parser {
namespace {

TEST(ControlFlowGrammar, ElseBranchOnItsOwn) {
  // Parses just an else branch, checks which token the parser is left at, and returns a short
  // description. A failed parse also yields "none", but by then the expectation on `branch` has
  // recorded it.
  auto else_of = [](const std::string& text, lex::TokenKind left_at) {
    auto parser = Parser::over_text(text, testing::kFile, kFileNestingBudget);
    EXPECT_TRUE(parser);
    auto branch = parser->parse_else();
    EXPECT_TRUE(branch) << text;
    EXPECT_EQ(parser->current_kind(), left_at) << text;
    std::string shape = "none";
    // Two layers are tested: the result may hold an error, and a successful result may hold an
    // empty box, which means that there was no `else`.
    if (branch && *branch) {
      if (auto* b = std::get_if<ast::ElseBranch::Block>(&**branch))
        shape = "block " + sketch(b->block);
      else
        shape = "if " + sketch(std::get<ast::ElseBranch::If>(**branch).expr);
    }
    return shape;
  };
  // Without an `else` the call succeeds and consumes nothing, so the parser still stands at `x`.
  EXPECT_EQ(else_of("x", lex::TokenKind::Ident), "none");
  EXPECT_EQ(else_of("else { y } z", lex::TokenKind::Ident), "block {tail y}");
  EXPECT_EQ(else_of("else if a { } else { b }", lex::TokenKind::Eof), "if If(a, {} else {tail b})");
}

// An unterminated string or comment surfaces while the parser is advancing in the middle of a
// rule. The rule must hand that error on as it is, not replace it with an "expected ..." message,
// and the line is the one where the token opens: 2 for the comment.
TEST(GrammarCursorErrors, PassThroughUnchanged) {
  struct ErrorCase {
    std::string text;
    std::string display;
    core::DiagnosticCode code;
  };
  const std::vector<ErrorCase> cases = {
      {"{ a + \"abc }", "1: unterminated string", core::DiagnosticCode::ParseUnterminatedString},
      {"{ a;\n x /* ", "2: unterminated block comment",
       core::DiagnosticCode::ParseUnterminatedComment},
  };
  for (const auto& c : cases) {
    auto result = parse_text(c.text, block_entry);
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(to_string(result.error()), c.display) << c.text;
    EXPECT_EQ(result.error().diagnostic.code, c.code) << c.text;
  }
}

}  // namespace
}  // namespace kez::parser
