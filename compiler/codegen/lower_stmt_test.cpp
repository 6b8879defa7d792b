/*
 * Lowers small Kez snippets to Lua and checks the outcome in one of three ways: running the
 * generated `main` under lua5.4 and comparing what it prints, searching the generated text, or
 * putting a question to the parsed syntax tree. The tests are tables of cases, and each lowering
 * gets a fresh `Fixture`, so no declarations or generated code carry over. Where a case needs
 * declarations, they are set before `lower_main`, which checks the snippet against them and
 * returns the Lua text. `run_lua` then puts the fixture's head in front of that text, and any Lua
 * globals a snippet relies on are written into the same chunk.
 */
#include <gtest/gtest.h>

#include "compiler/codegen/lower_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// Rows are filled by position, so the order of the fields matters; a row that leaves out the last
// one gets the default.
struct RunCase {
  const char* name;
  const char* source;
  const char* expected;  // what `print(main())` shows
  // An empty string makes `lower_main` lower the source as top-level statements instead of
  // wrapping it in `fn main() -> ...`. Rows that yield nil or contain a `lua!` block use that
  // form.
  const char* result = "i64";  // what `main` returns
};

// Whole function bodies, lowered and run: each case checks a value that a
// wrong lowering (a missing label, a lost break value, an aliased mutable
// local) would change or turn into a Lua load error.
TEST(LowerStatements, BodiesRunToTheirValue) {
  // The expected numbers are chosen so that a wrong jump or alias shows. Nested loops: each `i`
  // adds 0 + 2 from `j`, and 100 more unless `i` is 1, so 102 + 2 + 102 = 206. The match that
  // binds `y` and then sets `x = 5` must still give 1; a `y` that merely stood for `x` would give
  // 5. The second `f` must call the first one, (3 + 1) * 2 = 8, where a Lua `local function f`
  // would see itself and recurse.
  const RunCase cases[] = {
      {"if value into a let", "let c = true; let x = if c { 1 } else { 2 }; return x;", "1"},
      {"if without else assigns nil", "let c = false; let x = if c { 1; }; return x;", "nil", ""},
      {"loop break value", "let mut i = 0; let v = loop { i += 1; if i == 5 { break i * 10; } }; return v;",
       "50"},
      {"break without value assigns nil", "let v = loop { break; }; return v;", "nil", ""},
      {"continue inside a let initialiser",
       "let mut i = 0; let mut s = 0; while i < 10 { i += 1; let v = if i % 2 == 0 { continue; } else { i }; "
       "s += v; } return s;",
       "25"},
      {"continue inside a match arm of a for body",
       "let mut s = 0; for i in 0..5 { let v = match i { 2 => { continue; }, n => n }; s += v; } return s;", "8"},
      {"continue in a return value position",
       "let mut s = 0; for i in 1..=4 { if i == 2 { return if i > 9 { 0 } else { continue; }; } s += i; } "
       "return s;",
       "8"},
      {"inclusive range", "let mut s = 0; for i in 1..=4 { s += i; } return s;", "10"},
      {"for over a list", "let v = [1, 2, 3]; let mut s = 0; for x in v { s += x; } return s;", "6"},
      {"while let over a mutable option",
       "let mut cur = Some(3); let mut n = 0; while let Some(x) = cur { n += x; if x == 1 { cur = None; } "
       "else { cur = Some(x - 1); } } return n;",
       "6"},
      {"while whose condition needs statements",
       "let mut i = 0; while match i { 3 => false, _ => true } { i += 1; } return i;", "3"},
      {"nested loops keep their own labels",
       "let mut s = 0; for i in 0..3 { for j in 0..3 { if j == 1 { continue; } s += j; } if i == 1 { continue; } "
       "s += 100; } return s;",
       "206"},
      {"guard falls through to the next arm",
       "let n = 4; let x = match n { m if m > 5 => 1, 4 => 2, _ => 3 }; return x;", "2"},
      {"return-position match on a mutable local keeps the matched value",
       "let mut x = 1; return match x { y => { x = 5; y } };", "1"},
      {"return-position match on a mutable option",
       "let mut cur = Some(4); return match cur { Some(v) => { cur = None; v }, None => 0 };", "4"},
      {"exhaustive return match takes the else branch", "let o: Option<i64> = None; return match o { Some(v) => v, None => 7 };",
       "7"},
      {"boolean return match", "let b = false; return match b { true => 1, false => 0 };", "0"},
      {"a let reads the outer binding of its own name",
       "let x = 5; let x = if x > 3 { x * 2 } else { 0 }; return x;", "10"},
      {"a closure calls the earlier binding of its own name",
       "let f = |n| n + 1; let f = |n| f(n) * 2; return f(3);", "8"},
      {"assignment value is nil", "let mut y = 0; let x = { y = 1; }; return y;", "1"},
      {"closure bound to a let returns from itself",
       "let f = |n| { if n > 2 { return n * 2; } n }; return f(1) + f(3);", "7"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string body = testing::lower_main(f, c.source, c.result);
    // `main` is a local function of the generated chunk, so the call that prints it has to be part
    // of the same text.
    auto ran = testing::run_lua(f, body + "print(main())\n");
    // An empty result means the interpreter could not be run. The fatal assertion leaves the test
    // here, before the lines below dereference `ran`.
    ASSERT_TRUE(ran) << "could not run lua5.4";
    // A Lua load error and a runtime error both end up here as a non-zero exit status.
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, std::string(c.expected) + "\n") << c.name << "\n" << body;
  }
}

// Closure bodies, inlined or made Lua functions, go through the same
// statement lowering as function bodies: loops inside them keep their
// `continue` labels, and a compound assignment evaluates its place once.
// `f` counts its calls and always answers the same table `t`.
TEST(LowerStatements, ClosureBodiesAndCompoundAssignmentsRun) {
  // Traces for the less obvious rows: `g(4)` adds 1, 3 and 4 but skips 2, giving 8; the `while
  // let` row visits 3, 2, 1, 0 and skips 2, giving 4. Options come back as the bare payload, so
  // `Some(5)` prints as 5. The last two rows pack the call count and the stored value into one
  // number: 211 is two calls, one per statement, and `x` = 1 + 10; 207 is two calls and 2 + 5 in
  // the first slot. Evaluating that place twice would make four calls and print 407.
  const RunCase cases[] = {
      {"inlined closure body with a for loop and continue",
       "let o = Some(4); let r = o.map(|n| { let mut s = 0; for i in 0..n { if i == 1 { continue; } s += i; } s }); "
       "return r;",
       "5", "Option<i64>"},
      {"inlined closure body with continue in a let initialiser",
       "let o = Some(5); let r = o.map(|n| { let mut s = 0; let mut i = 0; while i < n { i += 1; "
       "let k = match i % 2 { 0 => { continue; }, _ => i }; s += k; } s }); return r;",
       "9", "Option<i64>"},
      {"inlined closure body with a loop whose break carries a value",
       "let o = Some(3); let r = o.map(|n| { let mut i = 0; loop { i += 1; if i < n { continue; } break i * 2; } }); "
       "return r;",
       "6", "Option<i64>"},
      {"closure bound to a let, while loop with continue",
       "let g = |n| { let mut s = 0; let mut c = 0; while s < n { s += 1; if s == 2 { continue; } c += s; } c }; "
       "return g(4);",
       "8"},
      {"closure of an iterator adapter, while let with continue",
       "let h = [3].iter().map(|n| { let mut cur = Some(n); let mut s = 0; while let Some(k) = cur { "
       "cur = if k > 0 { Some(k - 1) } else { None }; if k == 2 { continue; } s += k; } s }).fold(0, |a, b| a + b); return h;",
       "4"},
      {"field compound assignment calls its base once",
       "f().x += 1; f().x += 10; lua! { return calls * 100 + t.x }", "211", ""},
      {"index compound assignment calls base and index once each",
       "f().items[f().k] += 5; lua! { return calls * 100 + t.items[1] }", "207", ""},
  };
  // These are globals because the generated code and the `lua!` blocks find `calls`, `t` and `f`
  // by name from outside `main`. They must be set before `main` is called.
  const std::string lua_head =
      "calls = 0\nt = { x = 0, k = 1, items = { 2, 3 } }\n"
      "function f() calls = calls + 1; return t end\n"
      "";
  for (const auto& c : cases) {
    Fixture f;
    // Gives the snippets the type of `f` only; the function that actually runs is the one in
    // `lua_head`. This has to be set before `lower_main` checks the source.
    f.declarations = R"(
struct T { x: i64, k: i64, items: Vec<i64> }
extern "lua" {
    fn f() -> T;
}
)";
    const std::string body = testing::lower_main(f, c.source, c.result);
    auto ran = testing::run_lua(f, lua_head + body + "print(main())\n");
    ASSERT_TRUE(ran) << "could not run lua5.4";
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, std::string(c.expected) + "\n") << c.name << "\n" << body;
  }
}

// Builds a chain testing `x` against 0 up to `links - 1`, each branch holding its own number
// between `prefix` and `suffix`. For example, `else_if_chain(2, "r = ", ";")` gives `if x == 0 { r
// = 0; } else if x == 1 { r = 1; } else { r = -1; }`. The first test is written before the loop,
// so zero links gives the same text as one.
std::string else_if_chain(std::size_t links, const std::string& prefix, const std::string& suffix) {
  std::string out = "if x == 0 { " + prefix + "0" + suffix + " }";
  for (std::size_t i = 1; i < links; ++i) {
    out += " else if x == " + std::to_string(i) + " { " + prefix + std::to_string(i) + suffix + " }";
  }
  // The closing `else` lets the chain serve as the value of a `let`, and -1 equals no link's
  // number, so falling through every test is visible in the result.
  return out + " else { " + prefix + "-1" + suffix + " }";
}

// Each match adds 2 to `t`, so the result is twice `count`; one wrongly taken `None` arm would add
// 1000 and stand out.
std::string many_matches(std::size_t count) {
  std::string out = "let o = Some(2); let mut t = 0; ";
  for (std::size_t i = 0; i < count; ++i) out += "match o { Some(v) => { t += v; } None => { t += 1000; } } ";
  return out + "return t;";
}

// Lua refuses source nested about two hundred blocks deep, and functions
// with more than two hundred locals alive at once: long else-if chains and
// long bodies full of statement-level matches must still load and run.
TEST(LowerStatements, LongChainsAndLongBodiesLoad) {
  // The links test 0 to 249, so 249 is matched only by the last one and the value has to come
  // through the whole chain. At 250 links, one nested Lua block per link would already be too
  // deep.
  const std::string chain_value = "let x = 249; let v = " + else_if_chain(250, "", "") + "; return v;";
  const std::string chain_statements =
      "let x = 248; let mut r = 0; " + else_if_chain(250, "r = ", ";") + " return r;";
  // The trailing `return -2;` is reached only if no branch returned, so it cannot be mistaken for
  // a branch's number or for the -1 of the `else`.
  const std::string chain_returns = "let x = 247; " + else_if_chain(250, "return ", ";") + " return -2;";
  // 150 matches make 300. Two temporaries left alive by each would also be 300 locals, past Lua's
  // limit, so the text loads only if their scopes end with each match.
  const std::string matches = many_matches(150);
  // The rows keep bare pointers into the strings above, which therefore have to outlive the table.
  const RunCase cases[] = {
      {"else-if chain as a value", chain_value.c_str(), "249"},
      {"else-if chain as statements", chain_statements.c_str(), "248"},
      {"else-if chain of returns", chain_returns.c_str(), "247"},
      {"statement matches keep their temporaries to themselves", matches.c_str(), "300"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string body = testing::lower_main(f, c.source, c.result);
    auto ran = testing::run_lua(f, body + "print(main())\n");
    ASSERT_TRUE(ran) << "could not run lua5.4";
    // The generated text is left out of these messages because it runs to hundreds of lines.
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output;
    EXPECT_EQ(ran->output, std::string(c.expected) + "\n") << c.name;
  }
}

// A link whose condition needs statements of its own runs them only when
// every earlier test failed; other links continue the chain with `elseif`.
TEST(LowerStatements, ElseIfConditionsRunOnlyWhenReached) {
  // Each result is `v * 10 + calls`, so one number shows both the branch taken and how often `h`
  // ran. In the first row `v` is 1 and `h` must not run, giving 10; evaluating its condition early
  // would give 11. In the third row `h` returns 1, not 7, so the test fails after one call and the
  // next link gives 4 * 10 + 1 = 41.
  const RunCase cases[] = {
      {"first link taken", "let x = 0; let v = if x == 0 { 1 } else if match h() { 1 => true, _ => false } { 2 } "
       "else { 3 }; lua! { return v * 10 + calls }", "10", ""},
      {"condition with statements reached", "let x = 5; let v = if x == 0 { 1 } else if match h() { 1 => true, "
       "_ => false } { 2 } else { 3 }; lua! { return v * 10 + calls }", "21", ""},
      {"later plain link after it", "let x = 5; let v = if x == 0 { 1 } else if match h() { 7 => true, "
       "_ => false } { 2 } else if x == 5 { 4 } else { 3 }; lua! { return v * 10 + calls }", "41", ""},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.declarations = "extern \"lua\" { fn h() -> i64; }\n";
    const std::string body = testing::lower_main(f, c.source, c.result);
    auto ran = testing::run_lua(f, "calls = 0\nfunction h() calls = calls + 1; return 1 end\n" + body +
                                       "print(main())\n");
    ASSERT_TRUE(ran) << "could not run lua5.4";
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, std::string(c.expected) + "\n") << c.name << "\n" << body;
  }
  // Running cannot tell an `elseif` from an `if` nested in an `else`, so this last check looks at
  // the text. Both conditions are plain expressions and need no statements before them.
  Fixture f;
  const std::string body = testing::lower_main(f, "let x = 2; let v = if x == 0 { 1 } else if x == 1 { 2 } else { 3 }; "
                                                  "return v;", "i64");
  EXPECT_NE(body.find("elseif x == 1 then"), std::string::npos) << body;
}

// Covers both forms of `?`. A Result is a Lua table with the success flag in slot 1 and the value
// or error in slot 2; an Option is the bare value or nil. The rows that declare `o` again check
// that `v` keeps the unwrapped value: 3 + 100 = 103, where a `v` that followed the new `o` would
// give 200.
TEST(LowerStatements, TryPropagatesErrorsAndNone) {
  struct Case {
    const char* name;
    const char* source;
    // Selects both the return type of `main` and the way its result is printed.
    bool option;
    // Compared with the whole output, so the newline, and the tab `print` puts between two values,
    // are part of it.
    const char* expected;
  };
  const Case cases[] = {
      {"result error returns the error", "let r: Result<i64, String> = Err(\"boom\"); let v = r?; return Ok(v);", false,
       "false\tboom\n"},
      {"result ok unwraps", "let r: Result<i64, String> = Ok(4); let v = r?; return Ok(v + 1);", false, "true\t5\n"},
      {"none returns nil", "let o: Option<i64> = None; let v = o?; return Some(v + 1);", true, "nil\n"},
      {"some unwraps", "let o = Some(3); let v = o?; return Some(v + 1);", true, "4\n"},
      {"a later let of the operand's name", "let o = Some(3); let v = o?; let o = 100; return Some(v + o);", true,
       "103\n"},
      {"the operand's name declared again in a nested block",
       "let o = Some(3); let v = o?; let w = { let o = 7; o }; return Some(v * 10 + w);", true, "37\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string body = testing::lower_main(f, c.source, c.option ? "Option<i64>" : "Result<i64, String>");
    // Printing the Result itself would show only a table address, so its two slots are printed
    // instead.
    const std::string show = c.option ? "print(main())\n" : "local r = main()\nprint(r[1], r[2])\n";
    auto ran = testing::run_lua(f, body + show);
    ASSERT_TRUE(ran) << "could not run lua5.4";
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, c.expected) << c.name << "\n" << body;
  }
}

// The scan has to look inside expressions as well as statements: let initialisers, return values,
// call arguments and match arms. It stops at closures, whose `continue` cannot belong to the loop
// around them. Only the parser runs, so the snippets may use names such as `o` and `c` that are
// not declared.
TEST(LowerStatements, ContinueScanSeesEveryPlaceButClosures) {
  struct Case {
    const char* body;
    bool expected;
  };
  // A `continue` of a nested loop counts too: `while true { continue; }` as the body answers true
  // although the jump belongs to the inner loop. True therefore means that one occurs somewhere in
  // the body, not that it targets this loop.
  const Case cases[] = {
      {"continue;", true},
      {"let v = match o { Some(v) => v, None => { continue; } };", true},
      {"return if c { 1 } else { continue; };", true},
      {"f({ continue; });", true},
      {"let g = || { loop { continue; } };", false},
      {"if c { f(1) } else { continue; }", true},
      {"f(1);", false},
      {"break;", false},
      {"while true { continue; }", true},
      {"if true { continue; }", true},
      {"f(if true { continue; } else { 1 });", true},
      {"return match 1 { _ => { continue; } };", true},
      {"let c = || { continue; };", false},
      {"let n = match 1 { 0 => 1, _ => { continue; } };", true},
  };
  for (const auto& c : cases) {
    // A question of the syntax alone.
    auto parsed = parser::parse_with_semantic_file_and_budget(std::string("while true { ") + c.body + " }", 0,
                                                              parser::kFileTokenBudget, parser::kFileNestingBudget);
    ASSERT_TRUE(parsed) << c.body;
    // The first statement is the `while` wrapped around the case above; `std::get` throws if the
    // parser produced another kind.
    const auto& loop = std::get<ast::Stmt::While>(parsed->body.stmts.at(0));
    EXPECT_EQ(Codegen::loop_body_has_continue(loop.body), c.expected) << c.body;
  }
}

// Compares exact fragments of the generated text, indentation included, so a change in the
// printer's layout shows up here even when the Lua behaves the same.
TEST(LowerStatements, StatementShapes) {
  struct Case {
    const char* name;
    const char* source;
    const char* expected;  // a run of lines inside `main`
    const char* result = "i64";
  };
  // Lua's `for` includes its end, so `0..3` becomes `0, 2`. For a computed end `n - 1` would wrap
  // round at the smallest integer, so that value is replaced by `-1 / 0`, minus infinity, and the
  // loop does not run. That form names the bound twice; a call goes through a helper instead and
  // is written once. Rows expecting `do` straight after the function's header show that a dropped
  // loop or let left nothing behind, since any remains would stand between the two.
  const Case cases[] = {
      {"result try", "let r: Result<i64, String> = Ok(1); let v = r?; return Ok(v);",
       "    local __t1 = r\n    if not __t1[1] then return __t1 end\n    local v = __t1[2]\n", "Result<i64, String>"},
      {"option try on an immutable local", "let o = Some(1); let v = o?; return Some(v);",
       "    if o == nil then return nil end\n    do\n        return o\n    end\n", "Option<i64>"},
      {"exclusive literal bound", "for i in 0..3 { f(i) }", "    for i = 0, 2 do\n        f(i)\n    end\n", ""},
      {"inclusive bound", "let n = 4; for i in 1..=n { f(i) }", "    for i = 1, n do\n", ""},
      {"computed exclusive bound", "let n = 4; for i in 0..n { f(i) }",
       "    for i = 0, n ~= -9223372036854775807 - 1 and n - 1 or -1 / 0 do\n", ""},
      {"exclusive bound from a call", "for i in 0..g() { f(i) }", "    for i = 0, number.last_before(g()) do\n", ""},
      {"empty literal loop is dropped", "for i in 0..10 {} return 1;", "local function main()\n    do\n"},
      {"unread pure let is dropped", "let x = 1 + 2; return 1;", "local function main()\n    do\n"},
      {"unread call result keeps the call", "let x = g(); return 1;", "local function main()\n    g()\n"},
      {"typed let has a doc line", "let t: i64 = 5; return t;", "    ---@type integer\n    local t = 5\n"},
      {"let if declares then assigns", "let c = true; let y = if c { 1 } else { 2 }; return y;",
       "    local y\n    if c then\n        y = 1\n    else\n        y = 2\n    end\n"},
      {"three variants read the tag once",
       "let e = E::A; return match e { E::A => 1, E::B => 2, E::C => 3 };",
       "        local __t1 = e.tag\n        if __t1 == \"A\" then\n            return 1\n        elseif __t1 == \"B\" then\n"
       "            return 2\n        else\n            return 3\n        end\n"},
      {"variants whose payloads the generator cannot prove covered keep the error branch",
       "let s = Slot::Empty; return match s { Slot::Filled(Some(n)) => n, Slot::Filled(None) => 0, Slot::Empty => 2 };",
       "        else\n            error(\"non-exhaustive match\")\n        end\n"},
      {"refutable payload keeps its test",
       "let o = Some(2); return match o { Some(1) => 10, Some(_) => 15, None => 20 };",
       "        if o ~= nil and o == 1 then\n            return 10\n        elseif o ~= nil then\n"},
      {"wildcard in the middle ends the chain",
       "let n = 2; return match n { 1 => 10, _ => 20, 3 => 30 };",
       "        if n == 1 then\n            return 10\n        else\n            return 20\n        end\n    end\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.declarations = "fn f(i: i64) {}\nfn g() -> i64 { 1 }\nenum E { A, B, C }\nenum Slot { Filled(Option<i64>), Empty }\n";
    const std::string body = testing::lower_main(f, c.source, c.result);
    EXPECT_NE(body.find(c.expected), std::string::npos) << c.name << "\n" << body;
    // The fragment says nothing about the rest of the text, so the whole of it goes through the
    // Lua parser as well. It is not executed, which is why `f` and `g` need no Lua definition
    // here.
    auto parsed = lua_ir::testing::luac_parse(f.head() + body);
    ASSERT_TRUE(parsed) << "could not run luac5.4";
    EXPECT_EQ(parsed->status, 0) << c.name << "\n" << parsed->output << body;
  }
}

// Arms the generator cannot prove cover every value keep their tests, so
// a value raw Lua put outside the type fails instead of taking the last arm.
TEST(LowerStatements, RefutableReturnMatchFailsInsteadOfTakingTheLastArm) {
  // Raw Lua gives `s` a tag that neither variant has. If the last arm were taken without a test,
  // the snippets would print 2 and 4 and succeed. In the second one, the guarded `Empty` arm
  // cannot count as covering its variant.
  const char* sources[] = {
      "let mut s = Slot::Empty; lua! { s = { tag = \"Gone\" } } "
      "let r = match s { Slot::Filled(Some(n)) => n, Slot::Filled(None) => 0, Slot::Empty => 2 }; lua! { return r }",
      "let mut s = Slot::Empty; lua! { s = { tag = \"Gone\" } } "
      "let r = match s { Slot::Filled(Some(0)) => 1, Slot::Filled(_) => 3, Slot::Empty if false => 2, Slot::Empty => 4 }; "
      "lua! { return r }",
  };
  for (const char* source : sources) {
    Fixture f;
    f.declarations = "enum Slot { Filled(Option<i64>), Empty }\n";
    const std::string body = testing::lower_main(f, source);
    auto ran = testing::run_lua(f, body + "print(main())\n");
    ASSERT_TRUE(ran) << "could not run lua5.4";
    // Failure is the expected outcome here, but a load error would also give a non-zero status.
    // The message checked next shows that the match itself raised the error.
    EXPECT_FALSE(ran->ok) << source << "\n" << body;
    EXPECT_NE(ran->output.find("non-exhaustive match"), std::string::npos) << ran->output;
  }
}

}  // namespace
}  // namespace kez::codegen
