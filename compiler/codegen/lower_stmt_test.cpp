#include <gtest/gtest.h>

#include "compiler/codegen/lower_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

struct RunCase {
  const char* name;
  const char* source;
  const char* expected;  // what `print(main())` shows
};

// Whole function bodies, lowered and run: each case checks a value that a
// wrong lowering (a missing label, a lost break value, an aliased mutable
// local) would change or turn into a Lua load error.
TEST(LowerStatements, BodiesRunToTheirValue) {
  const RunCase cases[] = {
      {"if value into a let", "let c = true; let x = if c { 1 } else { 2 }; return x;", "1"},
      {"if without else assigns nil", "let c = false; let x = if c { 1 }; return x;", "nil"},
      {"loop break value", "let mut i = 0; let v = loop { i += 1; if i == 5 { break i * 10; } }; return v;",
       "50"},
      {"break without value assigns nil", "let v = loop { break; }; return v;", "nil"},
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
      {"compound assignment evaluates the index once",
       "let v = [1, 2]; let mut k = 0; let next = || { k += 1; k }; v[next()] += 10; return v[1] + k * 100;",
       "111"},
      {"guard falls through to the next arm",
       "let n = 4; let x = match n { m if m > 5 => 1, 4 => 2, _ => 3 }; return x;", "2"},
      {"return-position match on a mutable local keeps the matched value",
       "let mut x = 1; return match x { y => { x = 5; y } };", "1"},
      {"return-position match on a mutable option",
       "let mut cur = Some(4); return match cur { Some(v) => { cur = None; v }, None => 0 };", "4"},
      {"exhaustive return match takes the else branch", "let o = None; return match o { Some(v) => v, None => 7 };",
       "7"},
      {"boolean return match", "let b = false; return match b { true => 1, false => 0 };", "0"},
      {"closure bound to a let returns from itself",
       "let f = |n| { if n > 2 { return n * 2; } n }; return f(1) + f(3);", "7"},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::string body = testing::lower_main(f, c.source);
    auto ran = testing::run_lua(f, body + "print(main())\n");
    if (!ran) GTEST_SKIP() << "lua5.4 is not installed";
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, std::string(c.expected) + "\n") << c.name << "\n" << body;
  }
}

TEST(LowerStatements, TryPropagatesErrorsAndNone) {
  struct Case {
    const char* name;
    const char* source;
    bool option;
    const char* expected;
  };
  const Case cases[] = {
      {"result error returns the error", "let r = Err(\"boom\"); let v = r?; return Ok(v);", false, "false\tboom\n"},
      {"result ok unwraps", "let r = Ok(4); let v = r?; return Ok(v + 1);", false, "true\t5\n"},
      {"none returns nil", "let o = None; let v = o?; return Some(v + 1);", true, "nil\n"},
      {"some unwraps", "let o = Some(3); let v = o?; return Some(v + 1);", true, "4\n"},
  };
  for (const auto& c : cases) {
    Fixture f;
    if (c.option) f.option_locals.insert("o");
    const std::string body = testing::lower_main(f, c.source);
    const std::string show = c.option ? "print(main())\n" : "local r = main()\nprint(r[1], r[2])\n";
    auto ran = testing::run_lua(f, body + show);
    if (!ran) GTEST_SKIP() << "lua5.4 is not installed";
    EXPECT_TRUE(ran->ok) << c.name << "\n" << ran->output << "\n" << body;
    EXPECT_EQ(ran->output, c.expected) << c.name << "\n" << body;
  }
}

TEST(LowerStatements, DUMP) {
  Fixture f;
  f.option_locals.insert("o");
  std::cout << testing::lower_main(f, "let r = Ok(1); let v = r?; let o = Some(1); let w = o?; for i in 0..3 { f(i) } let x = 1 + 2; let t: i64 = 5; return t;");
}

}  // namespace
}  // namespace kez::codegen
