// Lowering of single expressions: the printed Lua of each form, and the
// values the Lua computes when run against the standard runtime.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// One snippet and the exact Lua text it must lower to. The comparison is plain string equality, so
// line breaks, indentation, parentheses and the numbers of temporaries all count, and a change in
// how the printer lays out code shows up here.
struct GoldenCase {
  // All rows run inside one test, so this text in the failure message is what tells them apart.
  const char* name;
  const char* source;
  const char* lua;
};

// The functions and types the snippets call and build.
const char* const kDeclarations = R"(
fn f(a: i64, b: i64) -> i64 { a + b }
fn g(x: i64) -> i64 { x }
fn twice(k: fn(i64) -> i64) -> i64 { k(k(1)) }
fn pick() -> fn(i64) -> i64 { g }
enum Shape { Circle(f64), Empty, Rect { w: i64, h: i64 } }
enum Token { Num(i64, i64), End }
impl Draw for Token { fn draw(self) -> i64 { 1 } }
struct Point { x: i64, y: i64 }
struct Pair { end: i64 }
impl Pair {
    fn area(self, k: i64) -> i64 { self.end * k }
}
trait Draw { fn draw(self) -> i64; }
impl Draw for Pair { fn draw(self) -> i64 { 0 } }
)";

// Assigns the declarations instead of appending to them. A test that needs more must add them
// after this call, as `UserMethodDispatch` does, or they are overwritten.
void setup_expr(Fixture& f) { f.declarations = kDeclarations; }

const GoldenCase kGolden[] = {
    {"integer literals keep decimal and hex text, binary becomes decimal",
     "let a = 1_000; let b = 0b1010; let c = 0x_ff; let d = 2.5_0;",
     "local a = 1000\nlocal b = 10\nlocal c = 0xff\nlocal d = 2.50\n"},
    {"literals without separators keep their text unless binary; a digit reads the same wherever it recurs",
     "let a = 42; let b = 0xFF; let c = 0B11; let d = 0b0; let e = 7; let v = [7, 0, 7];",
     "local a = 42\nlocal b = 0xFF\nlocal c = 3\nlocal d = 0\nlocal e = 7\nlocal v = vec.from_table({ 7, 0, 7, n = 3 })\n"},
    {"integer division and remainder of literals fold, a zero divisor does not",
     "let a = 7 / 2; let b = 7 % 2; let c = 7 / 0; let d = 9 / 3 % 2;",
     "local a = 3\nlocal b = 1\nlocal c = number.idiv(7, 0)\nlocal d = number.irem(3, 2)\n"},
    {"integer division and remainder of values go through the runtime helper",
     "let x = 3; let y = x % 2; let z = x / 2; let w = x % x;",
     "local x = 3\nlocal y = number.irem(x, 2)\nlocal z = number.idiv(x, 2)\nlocal w = number.irem(x, x)\n"},
    {"builtin constructors: Some is its argument, None is nil, Ok and Err build results",
     "let x = 5; let a = Some(x); let b = None; let c = Ok(1); let d = Err(\"e\"); let e = Some(None);",
     "local x = 5\nlocal a = x\nlocal b = nil\nlocal c = result.ok(1)\nlocal d = result.err(\"e\")\nlocal e = nil\n"},
    {"enum constructors of an enum without impls are plain tagged tables",
     "let a = Shape::Circle(2.0); let b = Shape::Empty; let c = Shape::Rect { w: 1, h: 2 };",
     "local a = { tag = \"Circle\", 2.0 }\nlocal b = { tag = \"Empty\" }\nlocal c = { tag = \"Rect\", w = 1, h = 2 }\n"},
    {"enum constructors of an enum with impls carry its table as metatable",
     "let a = Token::Num(1, 2); let b = Token::End;",
     "local a = setmetatable({ tag = \"Num\", 1, 2 }, Token)\nlocal b = setmetatable({ tag = \"End\" }, Token)\n"},
    {"struct literals, with a metatable only for types with impls",
     "let a = Point { x: 1, y: 2 }; let b = Pair { end: 1 };",
     "local a = { x = 1, y = 2 }\nlocal b = setmetatable({ __kez_user_656e64 = 1 }, Pair)\n"},
    {"calls of functions, callees that are calls, and standard functions by their own name",
     "let a = f(1, g(2)); let b = pick()(2); let c = format(\"x\");",
     "local a = f(1, g(2))\nlocal b = pick()(2)\nlocal c = fmt.format(\"x\")\n"},
    {"list, map and range literals go through the runtime",
     "let a = [1, 2]; let b: Vec<i64> = []; let c = #{\"k\": 1}; let d = 1..3; let e = 1..=3;",
     "local a = vec.from_table({ 1, 2, n = 2 })\n---@type integer[]\nlocal b = vec.from_table({ n = 0 })\n"
     "local c = map.from_table({ [\"k\"] = 1 })\nlocal d = iter.range(1, 3, false)\nlocal e = iter.range(1, 3, true)\n"},
    {"strings concatenate, numbers add; unary operators",
     "let s = \"a\"; let t = s + \"b\"; let n = 1 + 2; let m = -n; let q = !true;",
     "local s = \"a\"\nlocal t = (s .. \"b\")\nlocal n = 1 + 2\nlocal m = -n\nlocal q = not true\n"},
    {"membership by container kind",
     "let v = [1]; let m = #{1: 2}; let s = \"ab\"; let a = 1 in v; let b = 1 in m; let c = \"a\" in s;",
     "local v = vec.from_table({ 1, n = 1 })\nlocal m = map.from_table({ [1] = 2 })\nlocal s = \"ab\"\n"
     "local a = v:contains(1)\nlocal b = m:contains_key(1)\nlocal c = string__runtime.contains(s, \"a\")\n"},
    {"coalescing evaluates the right side only when the left is nil",
     "let o: Option<i64> = None; let a = o ?? g(1);",
     "---@type integer|nil\nlocal o = nil\nlocal __t1 = o\nif __t1 == nil then\n    __t1 = g(1)\nend\nlocal a = __t1\n"},
    {"optional field access and method call",
     "let p: Option<Point> = None; let a = p?.x; let q: Option<Pair> = None; let b = q?.area(1);",
     "---@type Point|nil\nlocal p = nil\nlocal __t1 = p\nif __t1 ~= nil then\n    __t1 = __t1.x\nend\nlocal a = __t1\n"
     "---@type Pair|nil\nlocal q = nil\nlocal __t2 = q\nif __t2 ~= nil then\n    __t2 = Pair.area(__t2, 1)\nend\n"
     "local b = __t2\n"},
    {"Option methods: unwrap, expect, unwrap_or evaluating its argument first",
     "let o = Some(1); let a = o.unwrap(); let b = o.expect(\"gone\"); let c = o.unwrap_or(g(0)); let d = o.is_some();",
     "local o = 1\nlocal __t1 = o\nif __t1 == nil then error(\"called Option::unwrap on None\", 2) end\nlocal a = __t1\n"
     "local __t2 = o\nif __t2 == nil then error(\"gone\", 2) end\nlocal b = __t2\n"
     "local __t3 = g(0)\nlocal __t4 = o\nif __t4 == nil then __t4 = __t3 end\nlocal c = __t4\nlocal d = o ~= nil\n"},
    {"String methods bound with module dispatch",
     "let s = \"a\"; let a = s.len(); let b = s.is_empty(); let c = s.clone(); let d = s.trim();",
     "local s = \"a\"\nlocal a = #s\nlocal b = #s == 0\nlocal c = s\nlocal d = string__runtime.trim(s)\n"},
    {"Vec methods bound with method dispatch, Result methods on the result table",
     "let v = [1]; let a = v.len(); let r = Ok(1); let b = r.unwrap();",
     "local v = vec.from_table({ 1, n = 1 })\nlocal a = v:len()\nlocal r = result.ok(1)\nlocal b = r:unwrap()\n"},
    {"index and field access",
     "let v = [1]; let a = v[1]; let p = Point { x: 1, y: 2 }; let b = p.x;",
     "local v = vec.from_table({ 1, n = 1 })\nlocal a = v[1]\nlocal p = { x = 1, y = 2 }\nlocal b = p.x\n"},
    {"a closure value becomes a local function",
     "let v = [1]; let h = v.iter().map(|x| x + 1);",
     "local v = vec.from_table({ 1, n = 1 })\nlocal __t2 = v:iter()\nlocal function __t1(x)\n    return x + 1\nend\n"
     "local h = __t2:map(__t1)\n"},
    {"if as a value writes a temporary",
     "let c = true; let a = g(if c { 1 } else if false { 2 } else { 3 });",
     "local c = true\nlocal __t1\nif c then\n    __t1 = 1\nelseif false then\n    __t1 = 2\nelse\n    __t1 = 3\nend\n"
     "local a = g(__t1)\n"},
};

TEST(InlineExpressions, GoldenLua) {
  for (const GoldenCase& c : kGolden) {
    // A fresh fixture for each row keeps generator state from carrying over, which is why the
    // expected texts can count their temporaries from `__t1` every time.
    Fixture f;
    setup_expr(f);
    EXPECT_EQ(f.lower(c.source), c.lua) << c.name;
  }
}

// Four uses of the runtime, two helpers of `number` and two lists through `vec`, must collapse
// into one package entry with two members.
TEST(InlineExpressions, RuntimeImportsOneRequirePerPackageAndOneLocalPerMember) {
  Fixture f;
  setup_expr(f);
  // The left operand is a variable on purpose. Literals would fold, `4 / 3` to 1, and then nothing
  // would be left that uses `number`.
  f.lower("let x = 4; let a = [x / 3, x % 3]; let b = [1];");
  // Fatal on a mismatch, because the lookup below relies on the entry being there.
  ASSERT_EQ(f.codegen->runtime_imports.size(), 1u);
  const RuntimeImport& import = f.codegen->runtime_imports.at("kez_std");
  EXPECT_EQ(import.alias, "kez_std");
  EXPECT_EQ(import.abi, 2u);
  // The key is the member's name in the package and the value is the Lua local that holds it. They
  // are equal here only because the snippet declares nothing with those names; the `vec` test
  // below shows them differ.
  const std::map<std::string, std::string> members{{"number", "number"}, {"vec", "vec"}};
  EXPECT_EQ(import.members, members);
  EXPECT_FALSE(f.codegen->uses_table_create);
}

// Integer addition and a call of a program function print as native Lua, so neither needs the
// runtime, unlike `/` and `%`. All three records must stay untouched even with the shared
// declarations in place.
TEST(InlineExpressions, NoRuntimeUseLeavesImportsEmpty) {
  Fixture f;
  setup_expr(f);
  f.lower("let a = 1 + 2; let b = g(a);");
  EXPECT_TRUE(f.codegen->runtime_imports.empty());
  EXPECT_FALSE(f.codegen->uses_table_create);
  EXPECT_TRUE(f.codegen->required_modules.empty());
}

// With one name for both, `let vec = 1` would shadow the runtime local and `vec.from_table` would
// index a number. The program's name is kept as written and the runtime's local is the one that
// gives way.
TEST(InlineExpressions, MemberLocalAvoidsAProgramLocalOfTheSameName) {
  Fixture f;
  setup_expr(f);
  const std::string lua = f.lower("let vec = 1; let a = [vec];");
  EXPECT_EQ(lua, "local vec = 1\nlocal a = vec__runtime.from_table({ vec, n = 1 })\n");
  // The recorded import has to agree with the printed text: the member is still looked up as
  // `vec`, and only the local it is bound to changes.
  EXPECT_EQ(f.codegen->runtime_imports.at("kez_std").members.at("vec"), "vec__runtime");
}

TEST(InlineExpressions, TemporariesNumberFromOneInLoweringOrder) {
  Fixture f;
  setup_expr(f);
  const std::string lua = f.lower("let o = Some(1); let a = (o ?? 2) + (o ?? 3);");
  EXPECT_EQ(lua,
            "local o = 1\nlocal __t1 = o\nif __t1 == nil then\n    __t1 = 2\nend\n"
            "local __t2 = o\nif __t2 == nil then\n    __t2 = 3\nend\nlocal a = __t1 + __t2\n");
}

// Lua's `%` rounds the quotient down, while the language's remainder truncates toward zero: for -7
// and 2 Lua gives 1 and `number.irem` gives -1. The two agree when the left side is not negative
// and the right side is positive, so the native operator may be printed only when both are known.
TEST(InlineExpressions, RemainderIsNativeOnlyForKnownNonNegativeLeftAndPositiveLiteral) {
  // A range loop's variable from a literal start is known non-negative.
  struct Case {
    // The first row meets both conditions and each later row breaks one. The divisor 0 is not
    // positive, `j` is not a literal although it holds 4, and `k` comes from a plain `let`, not
    // from a range loop. The half-open `0..5` prints as `0, 4` because a Lua `for` includes its
    // upper bound.
    const char* source;
    const char* expected;
  } cases[] = {
      {"for i in 0..5 { let a = i % 4; }", "for i = 0, 4 do\n    local a = i % 4\nend\n"},
      {"for i in 0..5 { let a = i % 0; }", "for i = 0, 4 do\n    local a = number.irem(i, 0)\nend\n"},
      {"for i in 0..5 { let j = 4; let a = i % j; }",
       "for i = 0, 4 do\n    local j = 4\n    local a = number.irem(i, j)\nend\n"},
      {"let k = 5; let a = k % 4;", "local k = 5\nlocal a = number.irem(k, 4)\n"},
  };
  for (const Case& c : cases) {
    Fixture f;
    setup_expr(f);
    EXPECT_EQ(f.lower(c.source), c.expected) << c.source;
  }
}

TEST(InlineExpressions, UserMethodDispatch) {
  // Known receivers call the impl's function; a trait object looks the
  // method up on its value's metatable, under the name the impl stored it
  // by, which for a Lua keyword is not the Kez name.
  Fixture f;
  setup_expr(f);
  // Appended after `setup_expr`, which would replace it. `Finish` names its method `end`, a Lua
  // keyword, and `Pair` already has a field of that name, so the field and the method share one
  // mangled Lua name in two different tables.
  f.declarations +=
      "fn make() -> Draw { Pair { end: 1 } }\n"
      "trait Finish { fn end(self) -> i64; }\n"
      "impl Finish for Pair { fn end(self) -> i64 { 2 } }\n"
      "fn done() -> Finish { Pair { end: 1 } }\n";
  // `make()` and `done()` are stored in a temporary because the receiver is written twice, once
  // for the lookup and once as `self`, and must be evaluated once. The lookup names the metatable
  // explicitly: indexing the value itself for `end` would find the instance's own field, which
  // holds 1, before the method.
  EXPECT_EQ(f.lower("let p = Pair { end: 1 }; let a = p.area(2); let b = p.draw(); let c = make().draw(); "
                    "let d = p.end(); let e = done().end();"),
            "local p = setmetatable({ __kez_user_656e64 = 1 }, Pair)\nlocal a = Pair.area(p, 2)\n"
            "local b = Pair.draw(p)\nlocal __t1 = make()\nlocal c = getmetatable(__t1).draw(__t1)\n"
            "local d = Pair.__kez_user_656e64(p)\nlocal __t2 = done()\n"
            "local e = getmetatable(__t2).__kez_user_656e64(__t2)\n");
}

// A snippet to execute and the exact text it must print. The snippets print from a `lua!` block,
// where Lua's `print` puts a tab between values and a newline after each call.
struct ExprRunCase {
  const char* name;
  const char* source;
  const char* output;
};

// These rows check behaviour, whatever the printed form. -7 / 2 is -3.5, which truncates to -3 and
// leaves -7 + 6 = -1, where Lua's own `//` and `%` would give -4 and 1; variables and literals
// must agree. In the `&&` and `||` rows `o` is None, so `o.unwrap()` would raise an error if its
// statements were moved ahead of the left operand. In the `Result::map` row the `return` must
// leave only the closure: 4 gives 100 and 1 falls through to 1.
const ExprRunCase kRuns[] = {
    {"integer division and remainder truncate toward zero",
     "let a = -7; let b = 2; lua! { print(number.idiv(a, b), number.irem(a, b)) } let q = a / b; let r = a % b; "
     "let s = -7 / 2; let t = -7 % 2; lua! { print(q, r, s, t) }",
     "-3\t-1\n-3\t-1\t-3\t-1\n"},
    {"results from Ok and Err read through their flag and payload",
     "let r = Ok(3); let e = Err(\"bad\"); lua! { print(r[1], r[2], e[1], e[2]) }", "true\t3\tfalse\tbad\n"},
    {"a list literal keeps its count",
     "let v = [1, 2, 3]; let n = v.len(); lua! { print(n, v[2]) }", "3\t2\n"},
    {"coalescing runs the right side only for nil",
     "let o = Some(1); let p: Option<i64> = None; let a = o ?? 5; let b = p ?? 6; lua! { print(a, b) }", "1\t6\n"},
    {"&& with statements on its right does not run them when the left is false",
     "let o: Option<i64> = None; let b = o.is_some() && o.unwrap() > 3; lua! { print(b) }", "false\n"},
    {"|| with statements on its right does not run them when the left is true",
     "let o: Option<i64> = None; let b = o.is_none() || o.unwrap() > 3; lua! { print(b) }", "true\n"},
    {"&& and || still evaluate the right side when needed",
     "let o = Some(5); let b = o.is_some() && o.unwrap() > 3; let c = o.is_none() || o.unwrap() > 9; "
     "lua! { print(b, c) }",
     "true\tfalse\n"},
    {"strings concatenate and string methods run",
     "let s = \" ab \"; let u = s.trim(); let t = u + \"!\"; let n = s.len(); lua! { print(t, n) }", "ab!\t4\n"},
    {"Option::map with an inlined closure",
     "let o = Some(4); let p: Option<i64> = None; let a = o.map(|x| x * 2); let b = p.map(|x| x * 2); lua! { print(a, b) }",
     "8\tnil\n"},
    {"Result::map with a block closure that returns early",
     "let r = Ok(4); let m = r.map(|x| { if x > 3 { return 100; } x }); let n = Ok(1).map(|x| { if x > 3 { return 100; } x }); "
     "lua! { print(m[2], n[2]) }",
     "100\t1\n"},
};

TEST(InlineExpressions, GeneratedLuaRuns) {
  for (const ExprRunCase& c : kRuns) {
    Fixture f;
    setup_expr(f);
    auto out = f.run(c.source);
    // Stops the whole test, since without an interpreter no row can pass and `*out` below needs a
    // value. A wrong output only marks its own row as failed.
    ASSERT_TRUE(out) << "could not run lua5.4";
    EXPECT_EQ(*out, c.output) << c.name;
  }
}

}  // namespace
}  // namespace kez::codegen

namespace kez::codegen {
namespace {

// A direct call `Some(x)` lowers to `x` alone, so there is no Lua function to name when `Some` is
// passed as a value. The generator writes a local identity function for it instead.
TEST(InlineExpressions, BuiltinConstructorsAsFunctionValues) {
  // Some is the one constructor the checker takes as a value.
  testing::Fixture f;
  // Replaces the shared declarations, which this test does not use, with the one function that
  // takes a constructor as its argument.
  f.declarations = "fn with_some(k: fn(i64) -> Option<i64>) -> Option<i64> { k(1) }\n";
  // Only `d` has a written type, so only `d` gets a `---@type` line.
  EXPECT_EQ(f.lower("let a = with_some(Some); let d: Option<i64> = None;"),
            "local function __t1(value)\n    return value\nend\nlocal a = with_some(__t1)\n---@type integer|nil\nlocal d = nil\n");
  // Runs the wrapper through a variable: `s(3)` calls the identity function and prints a bare 3,
  // because a present option is represented by its value.
  auto out = testing::Fixture().run("let s = Some; let o = s(3); lua! { print(o) }");
  ASSERT_TRUE(out) << "could not run lua5.4";
  EXPECT_EQ(*out, "3\n");
}

}  // namespace
}  // namespace kez::codegen
