// Integers written where an f64 is expected, compiled in-process and run
// under Lua: each must be a Lua float at run time, which Lua 5.4 shows by
// printing a fractional part, whichever lowering path carries the value.
#include <gtest/gtest.h>

#include "compiler/codegen/fusion_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"

namespace kez::codegen {
namespace {

// Unlike the snippets of the expression tests, `source` is a complete program with its own
// functions and types. `output` must match in full, and the `.0` is often the only sign that a
// conversion took place.
struct Case {
  std::string name;
  std::string source;
  std::string output;
};

// Compiles and runs each case in turn. A program that does not compile is recorded as a failure
// and the loop moves on, while a missing interpreter ends the loop, since no later case could run
// either.
void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lua = testing::compile_program(c.source);
    if (!lua) {
      ADD_FAILURE() << lua.error() << "\n" << c.source;
      continue;
    }
    auto run = lua_ir::testing::lua_run(*lua);
    ASSERT_TRUE(run) << "could not run lua5.4";
    // The status is checked apart from the text so that a Lua error is reported as one, together
    // with its message and the generated program.
    EXPECT_EQ(run->status, 0) << run->output << "\n" << *lua;
    EXPECT_EQ(run->output, c.output) << *lua;
  }
}

TEST(IntegersAsFloats, LiteralsKeepTheirValue) {
  // 9223372036854775807 + 1 as Lua integers wraps to a negative number, so the comparison with 0
  // would print false. 9007199254740993 is 2^53 + 1, which no double can hold, and it rounds to
  // 9007199254740992. Lua compares an integer with a float exactly, so a literal left as an
  // integer would make that case false as well.
  run_cases({
      {"small", "let x: f64 = 1;\nprint(\"{}\", x);", "1.0\n"},
      {"negated", "let x: f64 = -4;\nprint(\"{}\", x);", "-4.0\n"},
      {"hexadecimal and binary", "let a: f64 = 0xff;\nlet b: f64 = 0b101;\nprint(\"{} {}\", a, b);", "255.0 5.0\n"},
      {"separators", "let x: f64 = 1_000;\nprint(\"{}\", x);", "1000.0\n"},
      // The largest integer is a float beyond it, not a value that wraps.
      {"largest integer",
       "let huge: f64 = 9223372036854775807;\nprint(\"{}\", huge + 1 > 0);\nprint(\"{}\", huge);",
       "true\n9.2233720368548e+18\n"},
      {"above 2^53 the nearest float", "let x: f64 = 9007199254740993;\nprint(\"{}\", x == 9007199254740992.0);",
       "true\n"},
  });
}

TEST(IntegersAsFloats, EveryLoweringPathConverts) {
  // The conversion applies to the finished value, not to its operands: `n() / 3` is still an
  // integer division, 20 / 3 = 6, and prints 6.0 instead of 6.67. Where branches or type arguments
  // join to f64, the integer side must convert too, so `if c { 1 } else { 2.5 }` gives 1.0 and
  // `pick(1, 2.5)` returns 1.0.
  run_cases({
      {"function result and argument",
       "fn two() -> f64 { 2 }\nfn half(x: f64) -> f64 { x / 2.0 }\nprint(\"{} {}\", two(), half(3));",
       "2.0 1.5\n"},
      {"early return and tail",
       "fn f(c: bool) -> f64 {\n  if c { return 7; }\n  let n = 3;\n  n\n}\nprint(\"{} {}\", f(true), f(false));",
       "7.0 3.0\n"},
      {"computed integer", "fn n() -> i64 { 20 }\nlet x: f64 = n() / 3;\nprint(\"{}\", x);", "6.0\n"},
      {"fused count", "let v = [1, 2, 3];\nlet n: f64 = v.iter().count();\nprint(\"{}\", n);", "3.0\n"},
      {"through ?",
       "fn get() -> Option<i64> { Some(4) }\nfn f() -> Option<f64> {\n  let q: f64 = get()?;\n  Some(q)\n}\n"
       "print(\"{}\", f() ?? 0.0);",
       "4.0\n"},
      {"assignment and compound assignment",
       "let mut y: f64 = 1.5;\ny = 2;\nprint(\"{}\", y);\nlet mut t: f64 = 0;\nt += 1;\nprint(\"{}\", t);",
       "2.0\n1.0\n"},
      {"list, map and struct literals",
       "struct S { w: f64 }\nlet v: Vec<f64> = [1, 2.5];\nlet s = S { w: 4 };\nlet m = #{\"a\": 1, \"b\": 0.5};\n"
       "print(\"{} {} {}\", v.get(1) ?? 0.0, s.w, m.get(\"a\") ?? 0.0);",
       "1.0 4.0 1.0\n"},
      {"pushed onto a list of floats", "let mut w: Vec<f64> = [];\nw.push(3);\nprint(\"{}\", w.get(1) ?? 0.0);",
       "3.0\n"},
      {"branches joined to f64",
       "let c = true;\nlet a = if c { 1 } else { 2.5 };\nlet b: f64 = if c { 1 } else if c { 2 } else { 3 };\n"
       "let m = match 3 { 1 => 1.5, _ => 2 };\nlet l: f64 = loop { break 5; };\n"
       "print(\"{} {} {} {}\", a, b, m, l);",
       "1.0 1.0 2.0 5.0\n"},
      {"match returned by a function",
       "fn f(n: i64) -> f64 {\n  match n {\n    1 => 10,\n    _ => n,\n  }\n}\nprint(\"{} {}\", f(1), f(2));",
       "10.0 2.0\n"},
      {"defaults and options",
       "let o: Option<i64> = Some(2);\nlet p: Option<f64> = Some(1);\nprint(\"{} {}\", o ?? 0.5, p ?? 0.0);",
       "2.0 1.0\n"},
      {"closures and generics",
       "fn pick<T>(a: T, b: T) -> T { a }\nlet g = |x: i64| -> f64 { x };\nprint(\"{} {}\", g(2), pick(1, 2.5));",
       "2.0 1.0\n"},
  });
}

// The counterpart of the tests above, which a generator that wrote every integer as a float could
// also pass. Here nothing expects an f64, so no fractional part may appear, and `7 / 2` stays 3.
TEST(IntegersAsFloats, IntegerPlacesStayIntegers) {
  run_cases({
      {"untyped let and i64 parameter", "fn id(n: i64) -> i64 { n }\nlet x = 1;\nprint(\"{} {}\", x, id(2));",
       "1 2\n"},
      {"integer branches", "let c = false;\nlet a = if c { 1 } else { 2 };\nprint(\"{} {}\", a, 7 / 2);", "2 3\n"},
  });
}

}  // namespace
}  // namespace kez::codegen
