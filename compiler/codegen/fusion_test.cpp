// Iterator chains fused into single loops. The main check is differential:
// each chain is compiled twice in-process, once where it is written in
// place (fused) and once through a local holding the iterator (which the
// code generator leaves to the runtime's iterator objects), and both
// programs must print the same thing under Lua. Shape checks then pin the
// loop forms that matter for speed and for Lua's rules on labels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/codegen/fusion_support.hpp"
#include "compiler/lua_ir/lua_check.hpp"

namespace kez::codegen {
namespace {

using testing::compile_program;

// Data and helpers every program starts with. `show` prints any result the
// chains give: numbers, booleans, strings, None, and (nested) vectors. The
// chain runs inside `case`, whose parameters are function values that are
// no closure literals.
// Put before each generated bundle, which binds it as an extern.
const char* const kShow = R"(function show(value, seen)
  local function text(v)
    if v == nil then return "None" end
    if type(v) == "table" then
      local out = "["
      for i = 1, v.n do
        if i > 1 then out = out .. "," end
        out = out .. text(v[i])
      end
      return out .. "]"
    end
    if type(v) == "string" then return ("%q"):format(v) end
    return tostring(v)
  end
  print(text(value), seen)
end
)";

const char* const kPrelude = R"(extern "lua" {
    fn show<T>(value: T, seen: i64);
}
fn double(x: i64) -> i64 { x * 2 }
fn is_odd(x: i64) -> bool { x % 2 == 1 }
fn add(a: i64, b: i64) -> i64 { a + b }
fn big(x: i64) -> bool { x > 4 }
fn case(twice: fn(i64) -> i64, odd: fn(i64) -> bool, plus: fn(i64, i64) -> i64, large: fn(i64) -> bool) {
let v = [3, 1, 4, 1, 5, 9, 2, 6];
let none: Vec<i64> = [];
let word = "héllo";
let csv = "a,bb,,ccc";
let mut seen = 0;
)";

struct FusionCase {
  const char* chain;     // the iterator, without its consumer
  const char* consumer;  // "" for a `for` loop
  const char* body;      // the `for` body, pushing into `got`
  const char* element;   // the element type of `got` for a `for` loop
  bool fuses = true;
};

std::string program(const FusionCase& c, bool fused) {
  std::string text = kPrelude;
  const std::string iterator = fused ? c.chain : "it";
  if (!fused) text += std::string("let it = ") + c.chain + ";\n";
  if (*c.consumer != '\0') {
    text += "let got = " + iterator + "." + c.consumer + ";\n";
  } else {
    text += std::string("let mut got: Vec<") + c.element + "> = [];\n";
    text += "for x in " + iterator + " {\n" + c.body + "\n}\n";
  }
  text += "show(got, seen);\n}\ncase(double, is_odd, add, big);\n";
  return text;
}

const FusionCase kCases[] = {
    // Vectors, every adapter, every consumer.
    {"v.iter()", "collect()", "", ""},
    {"v.into_iter().map(|x| x * 2)", "collect()", "", ""},
    {"v.iter().filter(|x| x % 2 == 1)", "collect()", "", ""},
    {"v.iter().filter_map(|x| if x > 2 { Some(x * 10) } else { None })", "collect()", "", ""},
    {"v.iter().enumerate()", "collect()", "", ""},
    {"v.iter().take(3)", "collect()", "", ""},
    {"v.iter().skip(5)", "collect()", "", ""},
    {"v.iter().rev()", "collect()", "", ""},
    {"v.iter().rev().rev().take(2)", "collect()", "", ""},
    {"v.iter().rev().skip(1).take(3).map(|x| x + 1)", "collect()", "", ""},
    {"v.iter().skip(2).filter(|x| x > 1).take(2).enumerate()", "collect()", "", ""},
    {"v.iter().filter(|x| x > 1).take(2)", "count()", "", ""},
    {"v.iter().take(100)", "count()", "", ""},
    {"v.iter().skip(100)", "count()", "", ""},
    {"v.iter().skip(0 - 3)", "count()", "", ""},
    {"none.iter().map(|x| x + 1)", "collect()", "", ""},
    {"none.iter()", "next()", "", ""},
    {"v.iter()", "fold(0, |a, x| a + x)", "", ""},
    {"v.iter().map(|x| x * x)", "fold(1, |a, x| a + x * 2)", "", ""},
    {"v.iter().filter(|x| x > 3)", "next()", "", ""},
    {"v.iter()", "any(|x| x > 8)", "", ""},
    {"v.iter()", "any(|x| x > 9)", "", ""},
    {"v.iter()", "all(|x| x > 0)", "", ""},
    {"v.iter()", "all(|x| x < 9)", "", ""},
    {"v.iter()", "find(|x| x > 4)", "", ""},
    {"v.iter()", "find(|x| x > 40)", "", ""},
    // A chain inside a closure of another chain.
    {"v.iter().map(|x| v.iter().filter(|y| y < x).count())", "collect()", "", ""},
    // Block-bodied closures, with an early return.
    {"v.iter().map(|x| { let y = x + 1; return y * 2; })", "collect()", "", ""},
    {"v.iter().filter(|x| { if x > 4 { return true; } x == 1 })", "collect()", "", ""},
    // Function values that are no closure literal are called, not dropped.
    {"v.iter().map(twice)", "collect()", "", ""},
    {"v.iter().filter(odd).map(twice)", "collect()", "", ""},
    {"v.iter().filter_map(|x| if x > 2 { Some(x) } else { None }).map(twice)", "collect()", "", ""},
    {"v.iter()", "fold(0, plus)", "", ""},
    {"v.iter()", "any(large)", "", ""},
    {"v.iter()", "all(odd)", "", ""},
    {"v.iter()", "find(large)", "", ""},
    // Functions with effects run as often, and in the same order, as the
    // runtime runs them: `take(0)` reads nothing, `any` stops at its hit.
    {"v.iter().map(|x| { seen = seen + 1; x }).take(0)", "count()", "", ""},
    {"v.iter().map(|x| { seen = seen + 1; x }).take(2)", "count()", "", ""},
    {"v.iter().filter(|x| { seen = seen + x; x > 3 }).take(2)", "collect()", "", ""},
    {"v.iter().map(|x| { seen = seen * 10 + x; x })", "any(|x| x == 4)", "", ""},
    // Ranges.
    {"(0..10).filter(|x| x % 3 == 0)", "collect()", "", ""},
    {"(1..=5).rev()", "collect()", "", ""},
    {"(0..0)", "count()", "", ""},
    {"(3..=3).map(|x| x * 7)", "collect()", "", ""},
    {"(5..2)", "count()", "", ""},
    {"(0..1000).skip(990).take(5)", "fold(0, |a, x| a + x)", "", ""},
    // Characters and pieces of strings.
    {"word.chars()", "collect()", "", ""},
    {"word.chars().rev()", "collect()", "", ""},
    {"word.chars().enumerate().skip(1)", "collect()", "", ""},
    {"csv.split(\",\")", "collect()", "", ""},
    {"csv.split(\",\").filter(|p| p.len() > 0)", "count()", "", ""},
    {"csv.split(\"\")", "collect()", "", ""},
    {"csv.split(\",\").rev().take(2)", "collect()", "", ""},
    {"\"\".chars()", "next()", "", ""},
    // `for` loops, with `continue` and `break` in their bodies.
    {"v.iter().filter(|x| x > 1).take(4)", "", "if x == 4 { continue; }\nlet y = x * 2;\ngot.push(y);", "i64"},
    {"v.iter().take(5)", "", "let y = x + 1;\nif y == 2 { continue; }\ngot.push(y);", "i64"},
    {"v.iter().take(6)", "", "if x == 4 { continue; }\nlet y = x + 1;\ngot.push(y);", "i64"},
    {"v.iter().skip(1)", "", "if x == 9 { break; }\ngot.push(x);", "i64"},
    {"(0..6).rev()", "", "got.push(x);", "i64"},
    {"(1..=4).map(|i| i * i)", "", "if i_is_odd(x) { continue; }\ngot.push(x);", "i64"},
    {"v.iter().enumerate().filter(|p| p[1] > 3)", "", "got.push(p_index(x));", "i64"},
    {"word.chars()", "", "got.push(x);", "String"},
    {"csv.split(\",\").skip(1)", "", "if x.len() == 0 { continue; }\ngot.push(x);", "String"},
    {"csv.split(\",\").collect()", "", "got.push(x);", "String"},
    {"v.iter().map(twice)", "", "for y in (0..x).take(1) { got.push(y + x); }", "i64"},
    // Chains the generator must leave to the runtime: `rev` after another
    // adapter, and a range held in a local.
    {"v.iter().map(|x| x + 1).rev()", "collect()", "", "", false},
};

std::string fill(std::string text) {
  // Two helpers the `for` bodies above use; kept out of the prelude so the
  // other programs stay small.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"i_is_odd(x)", "x % 2 == 1"},
                                 std::pair<std::string, std::string>{"p_index(x)", "x[1] * 100 + x[2]"}}) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from)) text.replace(at, from.size(), to);
  }
  return text;
}

// What a chain left to the runtime calls; a fused chain calls none of it.
const char* const kRuntimeCalls[] = {":iter(",  ":into_iter(", ":map(", ":filter(", ":filter_map(", ":enumerate(",
                                     ":take(",  ":skip(",      ":rev(", ":fold(",   ":count(",       ":any(",
                                     ":all(",   ":find(",      ".range("};

bool calls_runtime_iterators(const std::string& lua) {
  for (const char* call : kRuntimeCalls)
    if (lua.find(call) != std::string::npos) return true;
  return false;
}

TEST(Fusion, FusedChainsPrintWhatTheRuntimeIteratorsPrint) {
  ASSERT_TRUE(lua_ir::testing::have_tool("lua5.4")) << "lua5.4 is not installed";
  for (const FusionCase& c : kCases) {
    SCOPED_TRACE(std::string(c.chain) + "." + c.consumer);
    auto fused = compile_program(fill(program(c, true)));
    auto unfused = compile_program(fill(program(c, false)));
    ASSERT_TRUE(fused.has_value()) << fused.error();
    ASSERT_TRUE(unfused.has_value()) << unfused.error();
    EXPECT_EQ(calls_runtime_iterators(*fused), !c.fuses) << *fused;
    auto want = lua_ir::testing::lua_run(kShow + *unfused);
    auto got = lua_ir::testing::lua_run(kShow + *fused);
    ASSERT_TRUE(want && got);
    ASSERT_EQ(want->status, 0) << want->output << "\n" << *unfused;
    EXPECT_EQ(got->status, 0) << got->output << "\n" << *fused;
    EXPECT_EQ(got->output, want->output) << *fused;
  }
}

}  // namespace
}  // namespace kez::codegen

namespace kez::codegen {
namespace {

// The loop forms themselves: pre-sized collects, accumulators declared by
// `let`, reversed numeric loops, step-by-step string sources, and the
// continue label closing its own block.
TEST(Fusion, LoopShapes) {
  struct Shape {
    const char* program;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const Shape shapes[] = {
      {"let xs = [1, 2];\nlet v = xs.iter().map(|x| x * 2).collect();\nprint(\"{}\", v.len());",
       {"local v = vec.from_table(tbcreate(xs.n, 2))\nv.n = 0\nfor ", " = 1, xs.n do", "v[v.n + 1] = "},
       {":map(", ":collect("}},
      {"let xs = [1, 2];\nlet v = xs.iter().filter(|x| x > 1).collect();\nprint(\"{}\", v.len());",
       {"local v = vec.from_table({ n = 0 })"},
       {"tbcreate"}},
      {"let xs = [1, 2];\nlet total = xs.iter().count();\nprint(\"{}\", total);", {"local total = 0\n", "total = total + 1"},
       {":count("}},
      {"let n = 4;\nfor i in (0..n).rev() {\n    print(\"{}\", i);\n}", {"for __t4 = __t2 ~= -9223372036854775807 - 1 and __t2 - 1 or -1 / 0, __t1, -1 do"}, {".range("}},
      {"let s = \"ab\";\nfor c in s.chars() {\n    print(\"{}\", c);\n}", {"local __t1 = string__runtime.chars(s)\n    local __t3 = __t1.next_value\n    while true do\n",
        "local __t2 = __t3()\n"},
       {".n do", ":next()", ".next_value()"}},
      {"let xs = [1, 2];\nfor x in xs.iter().take(1) {\n    if x == 2 {\n        continue;\n    }\n    let y = x;\n    "
       "print(\"{}\", y);\n}",
       {"local y = x\n", "::continue::\n        end\n        if __t2 >= __t1 then break end\n    end\nend"},
       {}},
      {"let r = 0..3;\nlet v = r.map(|x| x + 1).collect();\nprint(\"{}\", v.len());", {":map(", ".range("}, {"tbcreate"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.program);
    auto lua = compile_program(shape.program);
    ASSERT_TRUE(lua.has_value()) << lua.error();
    for (const char* text : shape.present) EXPECT_NE(lua->find(text), std::string::npos) << text << "\n" << *lua;
    for (const char* text : shape.absent) EXPECT_EQ(lua->find(text), std::string::npos) << text << "\n" << *lua;
    auto run = lua_ir::testing::lua_run(*lua);
    ASSERT_TRUE(run) << "could not run lua5.4";
    EXPECT_EQ(run->status, 0) << run->output << "\n" << *lua;
  }
}

}  // namespace
}  // namespace kez::codegen

namespace kez::codegen {
namespace {

// The locals a loop sets up for itself end with it: a chunk of many chains
// stays under Lua's 200 locals.
TEST(Fusion, ManyChainsInOneChunk) {
  std::string text = "let xs = [1, 2, 3];\nlet mut sum = 0;\n";
  for (int i = 0; i < 120; ++i) {
    const std::string n = std::to_string(i);
    text += "let c" + n + " = xs.iter().skip(1).take(" + n + ").count();\nsum = sum + c" + n + ";\n";
  }
  text += "print(\"{}\", sum);\n";
  auto lua = compile_program(text);
  ASSERT_TRUE(lua.has_value()) << lua.error();
  auto run = lua_ir::testing::lua_run(*lua);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->status, 0) << run->output;
  EXPECT_EQ(run->output, "237\n");  // 0 + 1 + 2 * 118
}

// Lua refuses functions with more than 200 locals or deeply nested blocks;
// a long chain must still give a program that loads and counts right.
TEST(Fusion, LongChainsStillLoad) {
  for (const int length : {30, 40, 120}) {
    SCOPED_TRACE(length);
    std::string chain = "let xs = [1, 2, 3];\nlet c = xs.iter()";
    for (int i = 0; i < length; ++i) chain += i % 2 == 0 ? ".skip(0)" : ".filter(|x| x > 1)";
    chain += ".count();\nprint(\"{}\", c);\n";
    auto lua = compile_program(chain);
    ASSERT_TRUE(lua.has_value()) << lua.error();
    EXPECT_EQ(lua->find(":skip(") == std::string::npos, length <= 32);
    auto run = lua_ir::testing::lua_run(*lua);
    ASSERT_TRUE(run) << "could not run lua5.4";
    EXPECT_EQ(run->status, 0) << run->output;
    EXPECT_EQ(run->output, "2\n");
  }
}

}  // namespace
}  // namespace kez::codegen
