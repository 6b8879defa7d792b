/*
 * Checks the printer in three ways: against expected text, by having Lua 5.4 parse or run the
 * output, and by comparing source mappings with known offsets. Statements are assembled with a
 * Builder, finished into a block and printed; expressions go straight to the printer. One table of
 * expression samples feeds the layout, nesting and parse tests, so a new sample must satisfy all
 * three. Tests that call Lua fail, rather than skip, when it can't be run.
 */
#include "compiler/lua_ir/printer.hpp"

#include <gtest/gtest.h>

#include "compiler/lua_ir/builder.hpp"
#include "compiler/lua_ir/lua_check.hpp"

namespace kez::lua_ir {
namespace {

Expr n(std::string_view name) { return Expr::name(name); }
Expr i(std::string_view text) { return Expr::integer(text); }
Expr bin(Expr a, BinaryOp op, Expr b) { return Expr::binary(std::move(a), op, std::move(b)); }
Expr neg(Expr e) { return Expr::unary(UnaryOp::Neg, std::move(e)); }
Expr call(Expr f, ExprList args) { return Expr::call(std::move(f), std::move(args)); }

// Precedence 0 is the top-level position, so the sample as a whole gets no parentheses around it.
std::string print(const Expr& e) { return Printer::expression_at(e, 0, false); }

struct ExprCase {
  const char* label;
  Expr expr;
  std::string expected;
};

// The trees carry no parentheses except where a node asks for them, so the expected text shows
// which ones the printer must add by itself.
std::vector<ExprCase> expression_cases() {
  using B = BinaryOp;
  std::vector<ExprCase> cases;
  auto add = [&](const char* label, Expr e, std::string expected) {
    cases.push_back({label, std::move(e), std::move(expected)});
  };
  // Subtraction groups to the left in Lua, so an equal-precedence operand on the right needs
  // parentheses and one on the left does not.
  add("right sub keeps parens", bin(n("a"), B::Sub, bin(n("b"), B::Sub, n("c"))), "a - (b - c)");
  add("left sub loses parens", bin(bin(n("a"), B::Sub, n("b")), B::Sub, n("c")), "a - b - c");
  // Concatenation groups to the right, which reverses the rule for subtraction: here the left
  // operand is the one that needs parentheses.
  add("right concat loses parens", bin(n("a"), B::Concat, bin(n("b"), B::Concat, n("c"))), "a .. b .. c");
  add("left concat keeps parens", bin(bin(n("a"), B::Concat, n("b")), B::Concat, n("c")), "(a .. b) .. c");
  add("and under or", bin(n("a"), B::Or, bin(n("b"), B::And, n("c"))), "a or b and c");
  add("or under and", bin(bin(n("a"), B::Or, n("b")), B::And, n("c")), "(a or b) and c");
  add("mul over add", bin(n("a"), B::Add, bin(n("b"), B::Mul, n("c"))), "a + b * c");
  add("add under mul", bin(bin(n("a"), B::Add, n("b")), B::Mul, n("c")), "(a + b) * c");
  // `/` and `%` share a precedence level, so the rule for right operands applies between different
  // operators too.
  add("right div keeps parens", bin(n("a"), B::Div, bin(n("b"), B::Mod, n("c"))), "a / (b % c)");
  add("comparison of sums", bin(bin(n("a"), B::Add, i("1")), B::Le, n("b")), "a + 1 <= b");
  add("equality under not", Expr::unary(UnaryOp::Not, bin(n("a"), B::Eq, n("b"))), "not (a == b)");
  add("sum under minus", neg(bin(n("a"), B::Add, n("b"))), "-(a + b)");
  add("negated right operand", bin(n("a"), B::Add, neg(n("b"))), "a + -b");
  // The space is needed because `--` starts a Lua comment. The next two samples meet the same
  // problem with a minus that belongs to the literal's own text rather than to an operator node.
  add("double minus", neg(neg(n("x"))), "- -x");
  add("minus of negative literal", neg(i("-1")), "- -1");
  add("subtract negative literal", bin(n("a"), B::Sub, i("-1")), "a - -1");
  add("length of call", Expr::unary(UnaryOp::Len, call(n("f"), {})), "#f()");
  add("not not", Expr::unary(UnaryOp::Not, Expr::unary(UnaryOp::Not, n("x"))), "not not x");
  add("ne token", bin(n("a"), B::Ne, Expr::nil()), "a ~= nil");
  add("table of values", Expr::table({TableField::positional(i("1")), TableField::positional(i("2"))}), "{ 1, 2 }");
  add("empty table", Expr::table({}), "{}");
  // `end` is a reserved word and can't stand as a bare field name, so it is written as a bracketed
  // string key.
  add("keyword field name", Expr::table({TableField::named("end", n("v"))}), "{ [\"end\"] = v }");
  add("keyed field", Expr::table({TableField::keyed(i("1"), Expr::boolean(true))}), "{ [1] = true }");
  // Without the space the key would begin with `[[[`, and Lua would read the first two brackets as
  // the start of a long string.
  add("long-bracket-looking table key", Expr::table({TableField::keyed(Expr::string("[[k]]"), i("1"))}),
      "{ [ [[k]]] = 1 }");
  // Lua's grammar doesn't let a string literal, a table constructor or an operator expression be
  // indexed or called directly, so this sample and the next two need parentheses around the base.
  add("string literal receiver", Expr::method_call(Expr::string("\"x\""), "upper", {}), "(\"x\"):upper()");
  add("binary as field base", Expr::field(bin(n("a"), B::Or, n("b")), "c"), "(a or b).c");
  add("table as index base", Expr::index(Expr::table({}), i("1")), "({})[1]");
  add("call chain", Expr::method_call(call(Expr::field(n("m"), "f"), {i("1"), n("y")}), "g", {}), "m.f(1, y):g()");
  // These parentheses carry meaning: they cut a call's results down to exactly one value, so they
  // must not be dropped as redundant.
  add("parenthesized call truncates", Expr::parenthesized(call(n("f"), {})), "(f())");
  add("index with concat key", Expr::index(n("t"), bin(n("a"), B::Concat, n("b"))), "t[a .. b]");
  add("long-bracket-looking key", Expr::index(n("t"), Expr::string("[[k]]")), "t[ [[k]]]");
  add("nil true false", call(n("f"), {Expr::nil(), Expr::boolean(true), Expr::boolean(false)}),
      "f(nil, true, false)");
  add("number text unchanged", bin(Expr::number("1.5e3"), B::Mul, Expr::number("0.5")), "1.5e3 * 0.5");
  return cases;
}

TEST(PrinterExpressions, ParenthesesAndLayout) {
  for (const ExprCase& c : expression_cases()) EXPECT_EQ(print(c.expr), c.expected) << c.label;
}

// Shallow expressions are written recursively, and past a fixed nesting
// the rest goes to a writer with a stack of its own. Buried under more and
// more parentheses, each sample crosses that point at a different node, and
// must still print exactly as it does alone.
TEST(PrinterExpressions, DeeplyNestedSamplesPrintAsTheyDoAlone) {
  for (const ExprCase& c : expression_cases()) {
    // The range has to straddle the nesting at which the writer changes. If that limit is moved,
    // move this range with it, or the test no longer crosses it.
    for (std::size_t depth = 40; depth <= 56; ++depth) {
      Expr wrapped = c.expr;
      for (std::size_t k = 0; k < depth; ++k) wrapped = Expr::parenthesized(std::move(wrapped));
      EXPECT_EQ(print(wrapped), std::string(depth, '(') + c.expected + std::string(depth, ')'))
          << c.label << " under " << depth << " parentheses";
    }
  }
}

TEST(PrinterExpressions, EveryPrintedSampleLoads) {
  std::string chunk = "local a, b, c, x, y, v, t, m, f = 1, 2, 3, 4, 5, 6, {}, {}, print\n";
  // A bare expression is not a Lua statement, so each sample becomes the value of a local. Lua
  // allows 200 locals in one function, and every sample uses up one of them.
  for (const ExprCase& c : expression_cases()) chunk += "local _ = " + print(c.expr) + "\n";
  // The chunk is only parsed, never run, so samples that would fail at run time, such as taking
  // the length of a number, are fine here.
  auto run = testing::luac_parse(chunk);
  ASSERT_TRUE(run) << "could not run luac5.4";
  EXPECT_EQ(run->status, 0) << run->output << "\n" << chunk;
}

TEST(PrinterExpressions, ParenthesesKeepEvaluationOrder) {
  // Values chosen so that every wrong grouping gives a different result.
  using B = BinaryOp;
  const Expr samples[] = {
      bin(n("a"), B::Sub, bin(n("b"), B::Sub, n("c"))),
      bin(bin(n("a"), B::Sub, n("b")), B::Sub, n("c")),
      bin(bin(n("a"), B::Div, n("b")), B::Mul, n("c")),
      bin(n("a"), B::Div, bin(n("b"), B::Mul, n("c"))),
      neg(bin(n("a"), B::Add, n("b"))),
      neg(neg(n("c"))),
  };
  // With 10, 4 and 2, `a - (b - c)` is 8 while `a - b - c` is 4, and `a / b * c` is 5.0 while `a /
  // (b * c)` is 1.25. Division always yields a float in Lua, hence the `5.0` in the expected
  // output.
  std::string chunk = "local a, b, c = 10, 4, 2\n";
  for (const Expr& e : samples) chunk += "print(" + print(e) + ")\n";
  auto run = testing::lua_run(chunk);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->output, "8\n4\n5.0\n1.25\n-14\n2\n");
}

// Prints statements built through the builder.
std::string print_block(Block block) { return print_with_source_map(block).text; }

TEST(PrinterStatements, Layout) {
  // A case holds a function that fills a builder rather than a finished block, so each one starts
  // from a fresh builder in the loop below.
  struct Case {
    const char* label;
    std::function<void(Builder&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"empty block", [](Builder&) {}, ""},
      {"one call", [](Builder& b) { b.expression(call(n("f"), {})); }, "f()\n"},
      {"local without value", [](Builder& b) { b.local({"x"}, {}); }, "local x\n"},
      {"local with values", [](Builder& b) { b.local({"x", "y"}, {i("1")}); }, "local x, y = 1\n"},
      {"multi assign",
       [](Builder& b) {
         // Built as a raw statement because the builder's assign call is used here with one target
         // and one value.
         b.statement(Statement{Statement::Assign{{n("a"), Expr::field(n("t"), "k")}, {i("1"), i("2")}}});
       },
       "a, t.k = 1, 2\n"},
      {"return nothing", [](Builder& b) { b.statement(Statement{Statement::Return{}}); }, "return\n"},
      {"return two", [](Builder& b) { b.statement(Statement{Statement::Return{{n("a"), n("b")}}}); },
       "return a, b\n"},
      {"return empty table", [](Builder& b) { b.return_table({}); }, "return {\n}\n"},
      {"return table multi-line",
       [](Builder& b) {
         // A table that is the returned value is laid out with one field per line and a comma
         // after the last, unlike the one-line form used inside expressions. The sample has all
         // the key forms: plain name, reserved word, computed key and no key.
         b.statement(Statement{Statement::Return{{Expr::table({TableField::named("a", i("1")),
                                                                TableField::named("end", i("2")),
                                                                TableField::keyed(i("3"), i("4")),
                                                                TableField::positional(i("5"))})}}});
       },
       "return {\n    a = 1,\n    [\"end\"] = 2,\n    [3] = 4,\n    5,\n}\n"},
      {"return table with a long-bracket-looking key",
       [](Builder& b) {
         b.statement(Statement{Statement::Return{{Expr::table({TableField::keyed(Expr::string("[[k]]"), i("1"))})}}});
       },
       "return {\n    [ [[k]]] = 1,\n}\n"},
      {"break goto label",
       [](Builder& b) {
         b.statement(Statement{Statement::Break{}});
         b.statement(Statement{Statement::Goto{"continue"}});
         b.label("continue");
       },
       "break\ngoto continue\n::continue::\n"},
      {"blank lines have no indentation",
       [](Builder& b) {
         b.begin_do();
         // Two blank calls in a row come out as a single empty line, and that line holds no spaces
         // although the block is indented.
         b.blank();
         b.blank();
         b.expression(call(n("f"), {}));
         b.end_block();
       },
       "do\n\n    f()\nend\n"},
      {"numeric for without step",
       [](Builder& b) {
         b.begin_numeric_for_with_step("i", i("1"), n("n"), std::nullopt);
         b.end_block();
       },
       "for i = 1, n do\nend\n"},
      {"numeric for with step",
       [](Builder& b) {
         b.begin_numeric_for_with_step("i", n("n"), i("1"), i("-1"));
         b.expression(call(n("f"), {n("i")}));
         b.end_block();
       },
       "for i = n, 1, -1 do\n    f(i)\nend\n"},
      {"while",
       [](Builder& b) {
         b.begin_while(Expr::boolean(true));
         b.statement(Statement{Statement::Break{}});
         b.end_block();
       },
       "while true do\n    break\nend\n"},
      {"functions of each target",
       [](Builder& b) {
         b.begin_function(FunctionTarget::local("f"), {"a", "b"});
         b.end_block();
         b.begin_function(FunctionTarget::path({"M", "g"}), {});
         b.end_block();
         b.begin_function(FunctionTarget::method({"M", "T"}, "m"), {"x"});
         b.statement(Statement{Statement::Return{{n("x")}}});
         b.end_block();
       },
       "local function f(a, b)\nend\nfunction M.g()\nend\nfunction M.T:m(x)\n    return x\nend\n"},
      {"if elseif else nested",
       [](Builder& b) {
         b.begin_if(n("a"));
         b.begin_if(n("b"));
         b.expression(call(n("f"), {}));
         // This closes only the inner `if`, so the `elseif` that follows belongs to the outer one.
         // The last end_block then closes the outer `if` with all its branches, giving a single
         // `end`.
         b.end_block();
         b.begin_else_if(n("c"));
         b.begin_else();
         b.expression(call(n("g"), {}));
         b.end_block();
       },
       "if a then\n    if b then\n        f()\n    end\nelseif c then\nelse\n    g()\nend\n"},
      {"compact if",
       [](Builder& b) {
         b.compact_if(n("done"), {InlineStatement::expression(call(n("f"), {})),
                                  InlineStatement::assign(n("x"), i("1")), InlineStatement::return_nil()});
         b.compact_if(n("stop"), {InlineStatement::break_loop()});
         // An empty Return prints a bare `return`, which is distinct from the `return nil` above:
         // a caller can tell no value from one nil.
         b.compact_if(n("y"), {InlineStatement{InlineStatement::Return{}}});
       },
       "if done then f(); x = 1; return nil end\nif stop then break end\nif y then return end\n"},
      {"raw line", [](Builder& b) { b.statement(Statement{Statement::RawLine{"---@param x integer"}}); },
       "---@param x integer\n"},
      {"raw lua re-indented",
       [](Builder& b) {
         b.begin_do();
         // Line breaks at both ends are dropped. The empty line in the middle is kept and, unlike
         // a blank entry, does get the block's indentation. A line's own leading spaces come on
         // top: 4 for the block plus 2 of its own puts the inner `if` at column 6.
         b.statement(Statement{Statement::RawLua{"\n\nlocal a = 1\n\n  if a then end\n\n"}});
         b.end_block();
       },
       "do\n    local a = 1\n    \n      if a then end\nend\n"},
      {"raw lua with CR LF",
       [](Builder& b) { b.statement(Statement{Statement::RawLua{"\r\nx = 1\r\ny = 2\r\r\n\r\n"}}); },
       "x = 1\ny = 2\n"},
      {"raw lua of line breaks only", [](Builder& b) { b.statement(Statement{Statement::RawLua{"\n\n"}}); },
       ""},
  };
  for (const Case& c : cases) {
    Builder b;
    c.build(b);
    EXPECT_EQ(print_block(std::move(b).finish()), c.expected) << c.label;
  }
}

// Without a separator Lua joins a line that starts with "(" to the previous
// statement as a call: `local a = f` + `("x"):upper()` is `local a = f("x"):upper()`.
TEST(PrinterStatements, LineStartingWithParenthesisStaysSeparate) {
  Builder b;
  b.statement(Statement{Statement::RawLine{"local calls = 0"}});
  // If any later line were joined to a `... = f` before it, this function would be called. The
  // count would then rise above 0, which the prints below would show.
  b.statement(Statement{Statement::RawLine{"local function f(...) calls = calls + 1; return ... end"}});
  b.local({"a"}, {n("f")});
  b.expression(Expr::method_call(Expr::string("\"x\""), "upper", {}));
  b.assign(n("b"), n("f"));
  // Joined to the line before, this would read `b = f(t).k = 1`, which does not even parse.
  b.statement(Statement{Statement::Assign{{Expr::field(Expr::parenthesized(n("t")), "k")}, {i("1")}}});
  b.statement(Statement{Statement::RawLua{"(print)(calls, a == f)"}});
  b.local({"c"}, {n("f")});
  // Here the parenthesis is the first token but not the first character. Lua skips white space and
  // comments, so the call could still join the previous line, and the separator has to go in front
  // of the whole raw text.
  b.statement(Statement{Statement::RawLua{"  \n-- a comment\n\t(print)(calls, c == f)"}});
  b.local({"d"}, {n("f")});
  // The counterpart: text that starts with a name can't continue the previous statement, so it
  // gets no separator.
  b.statement(Statement{Statement::RawLua{"print(calls, d == f)"}});
  std::string text = print_block(std::move(b).finish());
  // Gives `(t).k = 1` a table to write to when the chunk is run.
  text = "t = {}\n" + text;
  EXPECT_NE(text.find("\n;(\"x\"):upper()\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n;(t).k = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n;(print)(calls, a == f)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n;  \n-- a comment\n\t(print)"), std::string::npos) << text;
  EXPECT_NE(text.find("\nprint(calls, d == f)\n"), std::string::npos) << text;
  auto run = testing::lua_run(text);
  ASSERT_TRUE(run) << "could not run lua5.4";
  // One line for each of the three prints: f was never called, and a, c and d still hold f itself.
  EXPECT_EQ(run->output, "0\ttrue\n0\ttrue\n0\ttrue\n") << text;
}

TEST(PrinterStatements, PrintedStatementsLoad) {
  Builder b;
  b.local({"t", "n"}, {Expr::table({}), i("3")});
  b.begin_function(FunctionTarget::path({"t", "f"}), {"x"});
  b.begin_numeric_for_with_step("i", n("n"), i("1"), i("-1"));
  b.compact_if(bin(n("i"), BinaryOp::Eq, i("2")), {InlineStatement::break_loop()});
  b.end_block();
  b.begin_while(Expr::boolean(false));
  // A goto needs its label in an enclosing block of the same function, so both stand in the loop
  // body.
  b.statement(Statement{Statement::Goto{"continue"}});
  b.label("continue");
  b.end_block();
  b.begin_if(n("x"));
  b.statement(Statement{Statement::RawLua{"  print(x)\r\n"}});
  b.begin_else();
  // Lua allows a return only as the last statement of a block, so nothing may be added between
  // this and the end of the branch.
  b.return_table({{"end", i("1")}, {"k", Expr::nil()}});
  b.end_block();
  b.end_block();
  // The method doesn't exist, but the chunk is only parsed.
  b.expression(Expr::method_call(Expr::table({}), "m", {}));
  const std::string text = print_block(std::move(b).finish());
  auto run = testing::luac_parse(text);
  ASSERT_TRUE(run) << "could not run luac5.4";
  EXPECT_EQ(run->status, 0) << run->output << "\n" << text;
}

TEST(PrinterHelpers, ListAndInlineStatements) {
  EXPECT_EQ(Printer::expression_list({n("a"), bin(n("b"), BinaryOp::Or, n("c")), Expr::table({})}), "a, b or c, {}");
  EXPECT_EQ(Printer::expression_list({}), "");
  EXPECT_EQ(Printer::inline_statement(InlineStatement::return_value(n("v"))), "return v");
  EXPECT_EQ(Printer::inline_statement(InlineStatement{InlineStatement::Return{{n("a"), n("b")}}}), "return a, b");
  // Addition has precedence 5. A parent at 6 binds tighter and forces parentheses; a parent at 5
  // forces them only when the sum is its right operand, as the next two checks show.
  EXPECT_EQ(Printer::expression_at(bin(n("a"), BinaryOp::Add, n("b")), 6, false), "(a + b)");
  EXPECT_EQ(Printer::expression_at(bin(n("a"), BinaryOp::Add, n("b")), 5, false), "a + b");
  EXPECT_EQ(Printer::expression_at(bin(n("a"), BinaryOp::Add, n("b")), 5, true), "(a + b)");
}

// Gives each number a range of its own, so a mapping can be recognised by the number it was made
// from.
SourceRange at(std::uint32_t start) { return SourceRange{start, 1, start, 0}; }

TEST(SourceMappings, EnclosingStatementComesFirstAndCoversItsEnd) {
  Builder b;
  b.push_anchor(at(1));
  b.local({"x"}, {});
  b.pop_anchor();
  // Comes after the pop, so the empty line belongs to no mapping and the function's range starts
  // behind it.
  b.blank();
  b.push_anchor(at(2));
  b.begin_function(FunctionTarget::local("f"), {});
  b.push_anchor(at(3));
  b.expression(call(n("g"), {}));
  b.pop_anchor();
  b.statement(Statement{Statement::Return{}});  // still under the function's anchor
  b.end_block();
  b.pop_anchor();
  b.expression(call(n("h"), {}));  // no anchor, no mapping
  const PrintedLua out = print_with_source_map(std::move(b).finish());
  ASSERT_EQ(out.text, "local x\n\nlocal function f()\n    g()\n    return\nend\nh()\n");
  const std::size_t fn = out.text.find("local function");
  const std::size_t g = out.text.find("    g()");
  const std::size_t ret = out.text.find("    return");
  const std::size_t end = out.text.find("end\n");
  // In numbers: the local covers 0 to 8, the function 9 to 51, the call 28 to 36 and the return 36
  // to 47. The function is recorded with its full range yet comes before its body, and the return
  // repeats the function's source because no anchor of its own was pushed.
  const std::vector<SourceMapping> expected = {
      {at(1), 0, 8},
      {at(2), fn, end + 4},  // header, body and end line
      {at(3), g, ret},
      {at(2), ret, end},  // the return was appended under the function's anchor
  };
  EXPECT_EQ(out.mappings, expected);
}

TEST(SourceMappings, CompoundStatementTakesTheAnchorOnTopWhenItCloses) {
  Builder b;
  b.push_anchor(at(1));
  b.begin_do();
  b.pop_anchor();
  // The block was opened under the first anchor, but the one on top at end_block is what counts.
  // The range still covers the whole statement, from `do` to the line break after `end`.
  b.push_anchor(at(9));
  b.end_block();
  const PrintedLua out = print_with_source_map(std::move(b).finish());
  ASSERT_EQ(out.mappings.size(), 1u);
  EXPECT_EQ(out.mappings[0], (SourceMapping{at(9), 0, out.text.size()}));
}

TEST(SourceMappings, EmptyRawBlockMapsToAnEmptyRangeInPrintingOrder) {
  Builder b;
  b.expression(call(n("f"), {}));
  b.push_anchor(at(5));
  b.statement(Statement{Statement::RawLua{"\n\n"}});
  b.pop_anchor();
  // The source numbers run 5, 4, 6 on purpose: ordering by source instead of by output would swap
  // the first two mappings.
  b.push_anchor(at(4));
  b.statement(Statement{Statement::RawLua{"\r\n"}});
  b.pop_anchor();
  b.push_anchor(at(6));
  b.statement(Statement{Statement::RawLua{"a = 1\r\nb = 2"}});
  const PrintedLua out = print_with_source_map(std::move(b).finish());
  EXPECT_EQ(out.text, "f()\na = 1\nb = 2\n");
  ASSERT_EQ(out.mappings.size(), 3u);
  // Equal pairs keep the order in which they were printed.
  EXPECT_EQ(out.mappings[0], (SourceMapping{at(5), 4, 4}));
  EXPECT_EQ(out.mappings[1], (SourceMapping{at(4), 4, 4}));
  // Starts at 4 like the two empty ranges but ends at 16, so the longer range sorts behind them.
  EXPECT_EQ(out.mappings[2], (SourceMapping{at(6), 4, out.text.size()}));
}

// A chunk printed a root block at a time into one printer reads as the
// whole printed at once. The text and the mappings run over several of the
// printer's pieces, and names and literals longer than the room left in a
// piece, or than a whole piece, are split across them.
TEST(SourceMappings, PiecesPrintLikeTheWhole) {
  Builder b;
  std::string expected;
  constexpr int kFunctions = 1500;
  for (int k = 0; k < kFunctions; ++k) {
    const std::string name = "f" + std::to_string(k) + std::string(k % 7 == 0 ? 300 : 1, 'x');
    // Literals of one and a half pieces occur at k = 250, 750 and 1250. Other multiples of 5 get
    // 1000 characters and the rest k % 300, so k = 3 gives 3. The mix makes text cross piece
    // boundaries at many different offsets.
    const std::size_t length = k % 500 == 250 ? 3 * core::kPieceBytes / 2 : k % 5 == 0 ? 1000 : k % 300;
    const std::string literal = "\"" + std::string(length, 'y') + "\"";
    b.push_anchor(at(static_cast<std::uint32_t>(k)));
    b.begin_function(FunctionTarget::local(name), {"a"});
    b.statement(Statement{Statement::Return{{Expr::string(literal)}}});
    b.end_block();
    b.pop_anchor();
    expected += "local function " + name + "(a)\n    return " + literal + "\nend\n";
  }
  // Guards the test itself: with less text or fewer mappings than one piece holds, nothing would
  // be split and the comparison would show little. The three longest literals alone fill four and
  // a half pieces.
  ASSERT_GT(expected.size(), 4 * core::kPieceBytes);
  const Block whole = std::move(b).finish();
  const PrintedLua at_once = print_with_source_map(whole);
  EXPECT_EQ(at_once.text, expected);
  ASSERT_EQ(at_once.mappings.size(), 2u * kFunctions);  // each function and its return
  ASSERT_GT(at_once.mappings.size(), core::PieceList<SourceMapping>::kPerPiece);
  // Index 2998 is the last function, whose range reaches the end of the text. Its nested return
  // follows it at 2999.
  EXPECT_EQ(at_once.mappings[2 * kFunctions - 2].generated_end, expected.size());
  for (std::size_t i = 1; i < at_once.mappings.size(); ++i) {
    ASSERT_LE(at_once.mappings[i - 1].generated_start, at_once.mappings[i].generated_start) << i;
  }

  Printer printer;
  // Each root entry is wrapped in a block of its own at level 0, so the mappings must continue
  // from the output length already reached rather than restart at zero.
  for (const Entry& entry : whole.entries) printer.block(Block{{entry}}, 0);
  const PrintedInPieces in_pieces = finish_printing(std::move(printer));
  EXPECT_EQ(in_pieces.text, at_once.text);
  EXPECT_EQ(in_pieces.mappings.to_vector(), at_once.mappings);
  // A literal's text is written as given, with no quotes added, so 5000 characters in give the
  // same 5000 out.
  EXPECT_EQ(print(Expr::string(std::string(5000, 'z'))), std::string(5000, 'z'));
}

TEST(SourceMappings, EmptyBlockGivesNothing) {
  const PrintedLua out = print_with_source_map(Block{});
  EXPECT_EQ(out.text, "");
  EXPECT_TRUE(out.mappings.empty());
}

}  // namespace
}  // namespace kez::lua_ir

namespace kez::lua_ir {
namespace {

// Random operator trees, evaluated here with Lua's semantics (integers wrap
// modulo 2^64) and by lua5.4 on the printed text: any missing or misplaced
// parenthesis changes some value.
class RandomExprs {
 public:
  // The seed fixes the whole sequence, so a failing tree comes up again on every run.
  explicit RandomExprs(std::uint32_t seed) : state_(seed) {}

  // An integer-valued tree over a = 7, b = -3, c = 12.
  std::pair<Expr, std::uint64_t> number(int depth) {
    // At depth 0 only the two leaf kinds can be picked, which ends the recursion. Above that, 0
    // and 1 are leaves, 2 is a negation and 3 to 5 are binary operators, so half of the picks
    // branch in two.
    const std::uint32_t pick = depth == 0 ? next() % 2 : next() % 6;
    if (pick == 0) {
      static const char* names[] = {"a", "b", "c"};
      static const std::int64_t values[] = {7, -3, 12};
      const std::uint32_t k = next() % 3;
      return {Expr::name(names[k]), static_cast<std::uint64_t>(values[k])};
    }
    if (pick == 1) {
      const std::uint32_t v = next() % 10;
      return {Expr::integer(std::to_string(v)), v};
    }
    if (pick == 2) {
      auto [e, v] = number(depth - 1);
      // Values are kept unsigned because signed overflow is undefined in C++, while unsigned
      // arithmetic wraps modulo 2^64 just as Lua integers do. Deep products can reach that: 32
      // factors of 12 exceed 2^64 by far.
      return {Expr::unary(UnaryOp::Neg, std::move(e)), 0 - v};
    }
    static const BinaryOp ops[] = {BinaryOp::Add, BinaryOp::Sub, BinaryOp::Mul};
    const BinaryOp op = ops[next() % 3];
    // Left and right are drawn in separate statements, which fixes the order in which they use the
    // generator.
    auto [l, lv] = number(depth - 1);
    auto [r, rv] = number(depth - 1);
    const std::uint64_t v = op == BinaryOp::Add ? lv + rv : op == BinaryOp::Sub ? lv - rv : lv * rv;
    return {Expr::binary(std::move(l), op, std::move(r)), v};
  }

  // A boolean-valued tree of comparisons joined by and, or, not.
  std::pair<Expr, bool> boolean(int depth) {
    const std::uint32_t pick = depth == 0 ? 0 : next() % 4;
    if (pick == 0) {
      static const BinaryOp ops[] = {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt,
                                     BinaryOp::Le, BinaryOp::Gt, BinaryOp::Ge};
      const BinaryOp op = ops[next() % 6];
      auto [l, lv] = number(2);
      auto [r, rv] = number(2);
      // Lua compares integers as signed. Left unsigned, -3 would be 2^64 - 3 and count as greater
      // than 7.
      const auto a = static_cast<std::int64_t>(lv);
      const auto b = static_cast<std::int64_t>(rv);
      const bool v = op == BinaryOp::Eq   ? a == b
                     : op == BinaryOp::Ne ? a != b
                     : op == BinaryOp::Lt ? a < b
                     : op == BinaryOp::Le ? a <= b
                     : op == BinaryOp::Gt ? a > b
                                          : a >= b;
      return {Expr::binary(std::move(l), op, std::move(r)), v};
    }
    if (pick == 1) {
      auto [e, v] = boolean(depth - 1);
      return {Expr::unary(UnaryOp::Not, std::move(e)), !v};
    }
    const BinaryOp op = pick == 2 ? BinaryOp::And : BinaryOp::Or;
    auto [l, lv] = boolean(depth - 1);
    auto [r, rv] = boolean(depth - 1);
    // Both sides are already plain booleans, so Lua's `and` and `or`, which return one of their
    // operands, agree with `&&` and `||` here.
    return {Expr::binary(std::move(l), op, std::move(r)), op == BinaryOp::And ? (lv && rv) : (lv || rv)};
  }

 private:
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    // The low bits of such a generator repeat quickly; the lowest one simply alternates. Dropping
    // 8 bits keeps the small remainders taken by the callers from following that pattern.
    return state_ >> 8;
  }
  std::uint32_t state_;
};

TEST(PrinterExpressions, RandomTreesEvaluateLikeTheirStructure) {
  RandomExprs gen(20261212);
  // These must match the values that the generator assumes for the three names.
  std::string chunk = "local a, b, c = 7, -3, 12\n";
  std::string expected;
  for (int k = 0; k < 200; ++k) {
    auto [e, v] = gen.number(5);
    chunk += "print(" + print(e) + ")\n";
    // Back to signed, since Lua prints its integers that way.
    expected += std::to_string(static_cast<std::int64_t>(v)) + "\n";
    auto [be, bv] = gen.boolean(4);
    chunk += "print(" + print(be) + ")\n";
    expected += bv ? "true\n" : "false\n";
  }
  auto run = testing::lua_run(chunk);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->output, expected);
}

}  // namespace
}  // namespace kez::lua_ir

#include "common/core/large_stack.hpp"

namespace kez::lua_ir {
namespace {

// `if a {} else if let Some(x) = f() {} else if let ...` nests one Lua
// block per link, and the token budget admits links by the hundred
// thousand. The compiler walks on its large stack; there, printing and
// freeing such a chain must work, with output that grows linearly rather
// than with the square of the depth.
TEST(PrinterStatements, DeepElseChainsPrintInLinearSpace) {
  constexpr std::size_t kLinks = 20000;
  // Building, printing and freeing all happen inside this call: the block is destroyed when the
  // lambda returns, and only the size leaves the large stack.
  const std::size_t size = core::run_with_large_stack([] {
    Builder b;
    for (std::size_t k = 0; k < kLinks; ++k) {
      b.begin_if(Expr::name("c"));
      b.expression(Expr::call(Expr::name("f"), {}));
      // The next `if` opens inside this `else`, so each turn goes one block deeper and nothing is
      // closed until the loop below.
      b.begin_else();
    }
    for (std::size_t k = 0; k < kLinks; ++k) b.end_block();
    const Block block = std::move(b).finish();
    return print_with_source_map(block).text.size();
  });
  // Per link at most: "if c then", "f()", "else", "end" with capped indentation.
  EXPECT_LT(size, kLinks * (4 * (100 * 4 + 11)));
  // Without indentation a link takes 10 + 4 + 5 + 4 = 23 bytes, so falling under 20 would mean
  // lost lines. The upper bound allows 1644 bytes a link; uncapped, a line at the deepest level
  // alone would start with about 80000 spaces.
  EXPECT_GT(size, kLinks * 20);
}

TEST(PrinterStatements, IndentationIsCappedDeepDown) {
  Builder b;
  // Three times the cap of 100 steps, so the call inside would stand behind 1200 spaces if
  // indentation went on growing.
  for (int k = 0; k < 300; ++k) b.begin_do();
  b.expression(Expr::call(Expr::name("f"), {}));
  for (int k = 0; k < 300; ++k) b.end_block();
  const std::string text = print_with_source_map(std::move(b).finish()).text;
  EXPECT_NE(text.find("\n" + std::string(100 * 4, ' ') + "f()\n"), std::string::npos);
  // One space more than the cap must not occur anywhere, which covers the `do` and `end` lines as
  // well as the call.
  EXPECT_EQ(text.find(std::string(100 * 4 + 1, ' ')), std::string::npos);
  // Shallow blocks keep their exact indentation.
  EXPECT_EQ(text.substr(0, 16), "do\n    do\n      ");
}

}  // namespace
}  // namespace kez::lua_ir
