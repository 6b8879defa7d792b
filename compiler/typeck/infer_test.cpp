// Small programs through the real front half (parser, standard
// declarations, declaration collection, body resolution), then checked
// through the checker's entry steps. Each case lists the diagnostics
// expected in walk order as "code@line: message"; lints appear only when
// there is no error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/core/large_stack.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/stmt.hpp"
#include "compiler/typeck/tc.hpp"

// Its own namespace: the module's tests compile in batches, and its helpers
// take names that other test files here give theirs.
namespace kez::typeck::infer_tests {
namespace {

struct Checked {
  ast::Program program;
  hir::ResolvedHir hir;
};

std::optional<Checked> front_half(const std::string& text) {
  auto front = hir::testing::front_end(text);
  if (!front) {
    ADD_FAILURE() << front.error() << "\n" << text;
    return std::nullopt;
  }
  Checked out{std::move(front->program), std::move(front->hir)};
  for (const auto& d : out.hir.diagnostics) {
    ADD_FAILURE() << "resolver diagnostic " << static_cast<int>(d.code) << " " << d.message() << " in\n" << text;
  }
  return out;
}

std::expected<TypeInfo, std::vector<hir::Diag>> check_program(const std::string& text) {
  auto front = front_half(text);
  if (!front) return std::unexpected(std::vector<hir::Diag>{});
  // The checker's own entry steps, with the state kept to see that every
  // scope, loop and closure frame opened was closed again.
  Tc tc(front->program.items, front->hir);
  tc.check_items(front->program.items, front->hir.root_module);
  tc.block(front->program.body);
  EXPECT_TRUE(tc.scopes.depth() == 0 && tc.loop_breaks.empty() && tc.closure_returns.empty() && tc.table_loops.empty())
      << "stacks left open by\n" << text;
  return std::move(tc).finish();
}

std::vector<std::string> check(const std::string& text) {
  auto result = check_program(text);
  std::vector<std::string> out;
  for (const auto& d : result ? result->lints : result.error()) {
    out.push_back(std::to_string(static_cast<int>(d.structured.code)) + "@" + std::to_string(d.line) + ": " +
                  d.message);
  }
  return out;
}

struct Case {
  std::string name;
  std::string source;
  std::vector<std::string> expected;
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.source), c.expected) << c.name << "\n" << c.source;
  }
}

// A binding annotated `()` shows the type of its initialiser in the
// mismatch message; this is how the cases below observe inferred types.
std::string shows(const std::string& type, int line = 1) {
  return "200@" + std::to_string(line) + ": `t` annotated as `()` but initialized with `" + type + "`";
}

TEST(Operators, ArithmeticComparisonLogicAndCoalesce) {
  run({
      {"int plus float is f64", "let t: () = 1 + 2.5;", {shows("f64")}},
      {"int plus int is i64", "let t: () = 1 + 2;", {shows("i64")}},
      {"string concatenation", "let t: () = \"a\" + \"b\";", {shows("String")}},
      {"string plus int", "let t = \"a\" + 1;", {"206@1: cannot apply binary `+` to `String` and `i64`"}},
      {"bool times int", "let t = true * 2;", {"206@1: cannot apply binary `*` to `bool` and `i64`"}},
      {"mixed numeric equality and ordering", "let a = 1 == 1.0;\nlet b = 1 < 2.5;", {}},
      {"string against int ordering", "let t = \"a\" < 1;", {"206@1: cannot apply binary `<` to `String` and `i64`"}},
      {"booleans are not ordered", "let t = true < false;", {"206@1: cannot apply binary `<` to `bool` and `bool`"}},
      {"list equals int", "fn f(v: Vec<i64>) { let t = v == 1; }",
       {"206@1: cannot apply binary `==` to `Vec<i64>` and `i64`"}},
      {"logic reports the left operand only", "let t: () = 1 && true;",
       {"200@1: operand of `&&`/`||` must be `bool`, found `i64`", shows("bool")}},
      {"coalesce takes the inner type", "fn f(o: Option<i64>) { let t: () = o ?? 0; }", {shows("i64")}},
      {"coalesce joins numerics", "fn f(o: Option<i64>) { let t: () = o ?? 0.5; }", {shows("f64")}},
      {"coalesce with a wrong default", "fn f(o: Option<i64>) { let t = o ?? \"s\"; }",
       {"200@1: right operand of `??` must be `i64`, found `String`"}},
      {"coalesce on a non-option", "let t = 5 ?? 1;", {"206@1: left operand of `??` must be `Option`, found `i64`"}},
      {"membership in list and map keys", "fn f(v: Vec<i64>, m: HashMap<String, i64>) { let a = 1 in v; let b = \"k\" in m; }",
       {}},
      {"membership tests map keys", "fn f(m: HashMap<String, i64>) { let t = 1 in m; }",
       {"200@1: `in` expects `String`, found `i64`"}},
      {"membership in an int", "let t = 1 in 5;", {"206@1: right operand of `in` is not searchable: `i64`"}},
      {"negating a bool keeps its type", "let t: () = -true;", {"200@1: cannot negate `bool`", shows("bool")}},
      {"not on an int", "let t: () = !1;", {"200@1: operand of `!` must be `bool`, found `i64`", shows("bool")}},
      // A function whose value has no type of its own is still no operand;
      // `==` only compares it.
      {"functions without a value type as operands",
       "let a = 1 * print;\nlet b = format < 3;\nlet c = Vec::len + print;\nlet d = print == print;\nlet mut t = 0;\n"
       "t += print;",
       {"200@1: `print` is a function and cannot be an operand", "200@2: `format` is a function and cannot be an operand",
        "200@3: `print` is a function and cannot be an operand",
        "200@6: `print` is a function and cannot be an operand"}},
  });
}

TEST(Operators, OperatorTraitsOnUserTypes) {
  const std::string prelude =
      "struct V { x: i64 }\n"
      "impl Add for V { fn add(self, o: V) -> V { o } }\n";
  run({
      {"implemented operator yields the method's return type", prelude + "fn f(v: V) { let t: () = v + v; }",
       {shows("V", 3)}},
      {"wrong right operand", prelude + "fn f(v: V) { let t = v + 1; }",
       {"206@3: right operand of `+` must be `V`, found `i64`"}},
      {"operator without its trait", prelude + "fn f(v: V) { let t = v - v; }",
       {"206@3: type `V` does not implement operator trait `Sub`"}},
      {"bounded generic", "fn f<T: Add>(t: T) { let u: T = t + t; }", {}},
      {"unbounded generic", "fn f<T>(t: T) { let u = t + t; }",
       {"206@1: type `T` does not implement operator trait `Add`"}},
  });
}

TEST(Expressions, LoopsRangesFieldsTryAndIndex) {
  run({
      {"loop joins break values", "let t: () = loop { break 1; break 2.5; };", {shows("f64")}},
      {"incompatible break restarts the result", "let t: () = loop { break 1; break \"s\"; break true; };",
       {"200@1: incompatible `break` value: expected `i64`, found `String`", shows("bool")}},
      {"bare break after a value is reported at the loop", "let t = loop { break 1; break; };",
       {"200@1: incompatible `break` value: expected `i64`, found `()`"}},
      {"loop with bare breaks is unit", "let t: bool = loop { break; };",
       {"200@1: `t` annotated as `bool` but initialized with `()`"}},
      {"range bounds", "let t: () = 0.5..2;",
       {"200@1: range bound must be integer-compatible, found `f64`", shows("Iterator<i64>")}},
      {"missing field", "struct P { x: i64 }\nfn f(p: P) { let t = p.z; }", {"200@2: struct `P` has no field `z`"}},
      {"field type", "struct P { x: i64 }\nfn f(p: P) { let t: () = p.x; }", {shows("i64", 2)}},
      // The error already says what to mend: no question follows about
      // the value it left unknown, a copy of it, what is read out of it,
      // what `?` makes of it, or what a closure given to a method of it
      // writes.
      {"a value an error left unknown is asked about no more",
       "fn f(o: Option<i64>) {\nlet b = 1 + o;\nlet c = b;\nlet n = c.len();\nlet k = b / 2;\nlet mut v = [];\n"
       "let e = v[1] / 2;\nlet mut t = 0;\nc.each(|| t += 1);\nlet w = c?;\n}\nlet none = None;\nlet u = none.unwrap().len();",
       {"206@2: cannot apply binary `+` to `i64` and `Option<i64>`",
        "200@6: cannot infer the element type of an empty Vec literal",
        "200@13: cannot infer the type of this expression; add a type annotation"}},
      // Values of many types, whose fields no declaration promises, with
      // or without a bound; `self` in a default body is a trait object.
      {"no fields on a type parameter or a trait object",
       "trait S { fn a(&self) -> i64; fn b(&self) -> i64 { self.x } }\n"
       "fn f<T: S>(t: T, d: &dyn S, o: Option<T>) { let a = t.x; let b = d.x; let c = o?.x; }",
       {"200@1: type `dyn S` has no field `x`: a trait object has no fields",
        "200@2: type `T` has no field `x`: a type parameter has no fields",
        "200@2: type `dyn S` has no field `x`: a trait object has no fields",
        "200@2: type `T` has no field `x`: a type parameter has no fields"}},
      {"optional chaining on a non-option", "fn f(x: i64) { let t: () = x?.f; }",
       {"200@1: optional chaining requires `Option`, found `i64`", shows("Option<?>")}},
      {"optional field access wraps once",
       "struct P { x: i64, o: Option<i64> }\nfn f(p: Option<P>) { let a: () = p?.x; let b: () = p?.o; }",
       {"200@2: `a` annotated as `()` but initialized with `Option<i64>`",
        "200@2: `b` annotated as `()` but initialized with `Option<i64>`"}},
      {"optional method calls never nest options",
       "struct S { n: i64 }\nimpl S { fn f(&self) -> Option<i64> { None } fn g(&self) -> i64 { 1 } }\n"
       "fn h(o: Option<S>) { let a: () = o?.f(); let b: () = o?.g(); }",
       {"200@3: `a` annotated as `()` but initialized with `Option<i64>`",
        "200@3: `b` annotated as `()` but initialized with `Option<i64>`"}},
      {"struct variant literal has the enum's type", "enum E { C { x: f64 } }\nlet t: () = E::C { x: 1.0 };",
       {shows("E", 2)}},
      {"try on result and option",
       "fn f(r: Result<i64, String>) -> Result<(), String> { let a: () = r?; Ok(a) }\n"
       "fn g(o: Option<bool>) -> Option<()> { let b: () = o?; Some(b) }",
       {"200@1: `a` annotated as `()` but initialized with `i64`",
        "200@2: `b` annotated as `()` but initialized with `bool`"}},
      // `?` leaves the function with the operand's kind of value.
      {"try needs the same kind of return type",
       "fn f(r: Result<i64, String>) -> Option<i64> { let a = r?; None }\n"
       "fn g(o: Option<i64>) -> i64 { o? }\nfn h(o: Option<i64>) { let b = o?; }\n"
       "fn k<T>(o: Option<i64>) -> T { let c = o?; k(o) }\nlet top = Some(1)?;",
       {"200@1: `?` on `Result` requires the enclosing function to return `Result`, found `Option<i64>`",
        "200@2: `?` on `Option` requires the enclosing function to return `Option`, found `i64`",
        "200@3: `?` on `Option` requires the enclosing function to return `Option`, found `()`",
        "200@5: `?` cannot be used at the top level of a module"}},
      // The error leaves as it is: the function's error type must take it.
      {"try needs an error type the function returns",
       "fn f(r: Result<i64, String>) -> Result<i64, i64> { let a = r?; Ok(a) }\n"
       "fn g(r: Result<i64, String>) -> Result<bool, String> { let b = r?; Ok(true) }\n"
       "fn h(r: Result<i64, i64>) -> Result<i64, f64> { let c = r?; Ok(c) }\n"
       "fn k(r: Result<i64, bool>) { let m = |x: i64| -> Result<i64, String> { let d = r?; Ok(d + x) }; m(1); }",
       {"200@1: `?` passes on an error of type `String`, but the enclosing function returns `Result<i64, i64>`",
        "200@4: `?` passes on an error of type `bool`, but the enclosing function returns `Result<i64, String>`"}},
      // Without a written return type, the closure returns what its body
      // gives, which must be of the kind the `?` leaves with.
      {"try in closures follows the written or the given return type",
       "fn f(o: Option<i64>) -> i64 { let g = |x: i64| -> i64 { o? + x }; let h = |x: i64| { o? + x }; g(1) + h(1) }\n"
       "fn k(o: Option<i64>, r: Result<i64, String>) -> i64 {\n"
       "  let some = |x: i64| Some(o? + x); let ok = |x: i64| { if x > 0 { return Ok(r? + x); } Err(\"no\") };\n"
       "  let wrong = |x: i64| Ok(o? + x);\n"
       "  some(1).unwrap() + ok(1).unwrap() + wrong(1).unwrap() }",
       {"200@1: `?` on `Option` requires the enclosing function to return `Option`, found `i64`",
        "200@1: `?` on `Option` requires the closure to return `Option`, found `i64`",
        "200@4: `?` on `Option` requires the closure to return `Option`, found `Result<i64, ?>`"}},
      {"try on an int", "let t = 1?;", {"200@1: `?` operator requires `Result` or `Option`, found `i64`"}},
      {"indexing a list", "fn f(v: Vec<String>) { let t: () = v[1]; }", {shows("String")}},
      // Elements are numbered from 1, as in a tuple: a literal below 1
      // names no element, read or written.
      {"indexing a list below its first element",
       "fn f(v: Vec<i64>, i: i64) { let mut w = v; let a = w[0]; let b = w[-1]; let c = w[0x0]; w[0] = 1; "
       "let d = w[i - 1]; let e = w[10]; }",
       {"200@1: `Vec` elements are numbered from 1: index 0 is never one of them",
        "200@1: `Vec` elements are numbered from 1: index -1 is never one of them",
        "200@1: `Vec` elements are numbered from 1: index 0x0 is never one of them",
        "200@1: `Vec` elements are numbered from 1: index 0 is never one of them"}},
      {"indexing a map is rejected", "fn f(m: HashMap<String, i64>) { let t = m[\"k\"]; }",
       {"200@1: cannot index `HashMap<String, i64>`; use `get` or `insert`"}},
      // Indexing reads a Lua array slot: never a range, a float, a String
      // or a plain value.
      {"indexing what Lua cannot index",
       "fn f(v: Vec<i64>, s: String, n: bool) { let a = v[1..2]; let b = v[1.5]; let c = s[1]; let d = n[1]; }",
       {"200@1: index of `Vec<i64>` must be `i64`, found `Iterator<i64>`",
        "200@1: index of `Vec<i64>` must be `i64`, found `f64`", "200@1: cannot index `String`; use `sub` or `chars`",
        "200@1: cannot index `bool`"}},
      {"tuple elements by position", "fn f(v: Vec<String>) { for p in v.iter().enumerate() { let a: () = p[1]; "
       "let b: () = p[2]; let c = p[3]; let d = p[0]; } }",
       {"200@1: `a` annotated as `()` but initialized with `i64`",
        "200@1: `b` annotated as `()` but initialized with `String`",
        "200@1: tuple index 3 is out of range for `(i64, String)`",
        "200@1: tuple index 0 is out of range for `(i64, String)`"}},
      // `-3` is the negation of a literal; it read nil from the pair.
      {"negative tuple index", "fn f(v: Vec<i64>) { for p in v.iter().enumerate() { let c = p[-3]; } }",
       {"200@1: tuple index -3 is out of range for `(i64, i64)`"}},
      {"struct literal and unit variant", "struct P { x: i64 }\nenum E { A, B }\nlet p: () = P { x: 1 };\nlet e: () = E::A;",
       {"200@3: `p` annotated as `()` but initialized with `P`", "200@4: `e` annotated as `()` but initialized with `E`"}},
      {"list literals", "let a: () = [1, 2.5];\nlet b: () = [1, \"a\"];",
       {"200@1: `a` annotated as `()` but initialized with `Vec<f64>`",
        "200@2: Vec literal mixes incompatible element types `i64` and `String`",
        "200@2: `b` annotated as `()` but initialized with `Vec<i64>`"}},
      {"annotated list element", "let v: Vec<String> = [1];", {"200@1: Vec element expects `String`, found `i64`"}},
      // A body's own parameter is one type it does not know: only its own
      // values are of it, while an open element still agrees with anything.
      {"list elements of the body's own type",
       "fn f<T>(x: T) -> Vec<T> {\n    [x, Some(x)]\n}\nfn g<T>(x: T, y: T) -> Vec<T> { [x, y, x] }\n"
       "fn h<T>(x: T) -> Vec<Option<T>> { [Some(x), None] }",
       {"200@2: Vec literal mixes incompatible element types `T` and `Option<T>`"}},
      {"map literals", "let a: () = #{\"a\": 1, \"b\": 2.5};\nlet b = #{\"a\": 1, 2: 3};",
       {"200@1: `a` annotated as `()` but initialized with `HashMap<String, f64>`",
        "200@2: map key must be `String`, found `i64`"}},
  });
}

// Lua stores a table constructor's fields in no fixed order, so a key a
// map literal writes twice could keep either value. Keys are compared as
// Lua compares table keys: by the bytes a string's escapes stand for, and
// a float of an integer's value as that integer.
TEST(Expressions, MapLiteralKeysWrittenTwice) {
  const auto repeated = [](const std::string& key, int first_line = 1) {
    return "200@1: map literal repeats the key `" + key + "` (first at line " + std::to_string(first_line) +
           "); a map keeps one value per key";
  };
  run({
      {"distinct keys", "let m = #{\"a\": 1, \"b\": 2, \"ab\": 3};", {}},
      {"a repeated string", "let m = #{\"a\": 1, \"b\": 2, \"a\": 3};", {repeated("\"a\"")}},
      {"each repeat once", "let m = #{\"a\": 1, \"a\": 2, \"a\": 3};", {repeated("\"a\""), repeated("\"a\"")}},
      {"an escape of the same bytes", "let m = #{\"A\\n\": 1, \"\\x41\\10\": 2};", {repeated("\"\\x41\\10\"")}},
      {"unicode and line-continuation escapes",
       "let m = #{\"\\u{e9}\": 1, \"\\xC3\\xA9\": 2, \"a\\z  b\": 3, \"ab\": 4};",
       {repeated("\"\\xC3\\xA9\""), repeated("\"ab\"")}},
      {"integers in other bases", "let m = #{16: 1, 0x10: 2, 0b1_0000: 3};", {repeated("0x10"), repeated("0b1_0000")}},
      {"negative integers", "let m = #{-1: 0, 1: 0, -1: 1, -0: 2, 0: 3};", {repeated("-1"), repeated("0")}},
      {"a float of an integer's value", "let m = #{1: \"a\", 1.0: \"b\", 1.5: \"c\", 15e-1: \"d\"};",
       {repeated("1.0"), repeated("15e-1")}},
      {"booleans", "let m = #{true: 1, false: 2, true: 3};", {repeated("true")}},
      {"across lines", "let m = #{\n\"a\": 1,\n\"a\": 2};", {"200@3: map literal repeats the key `\"a\"` (first at "
                                                               "line 2); a map keeps one value per key"}},
      {"a string and a number are other keys", "let m = #{1: 1, \"1\": 2};",
       {"200@1: map key must be `i64`, found `String`"}},
      {"names are not compared", "fn f(k: String) { let m = #{k: 1, \"a\": 2, k: 3}; }", {}},
      {"in a declared place", "let m: HashMap<String, f64> = #{\"a\": 1, \"a\": 2};", {repeated("\"a\"")}},
  });
}

TEST(Expressions, StructLiteralFieldValues) {
  const std::string decls =
      "struct P { w: f64, name: String }\n"
      "struct Pair<T> { a: T, b: Vec<T> }\n"
      "enum Shape { Rect { w: i64, h: i64 } }\n";
  run({
      {"declared types", decls + "let t = P { w: 2.5, name: \"n\" };", {}},
      {"an integer for a float", decls + "let t = P { w: 2, name: \"n\" };", {}},
      {"generic fields take any type", decls + "let t = Pair { a: \"s\", b: [\"s\"] };", {}},
      {"a string for a float", decls + "let t = P { w: \"x\", name: \"n\" };",
       {"200@4: field `w` is declared `f64` but given `String`"}},
      {"each wrong field", decls + "let t = P { w: true, name: 3 };",
       {"200@4: field `w` is declared `f64` but given `bool`", "200@4: field `name` is declared `String` but given `i64`"}},
      {"a struct variant's field", decls + "let t = Shape::Rect { w: 1, h: \"tall\" };",
       {"200@4: field `h` is declared `i64` but given `String`"}},
  });
}

// A literal of a very wide struct: every field is found by its name
// whatever the literal's order, and the faults come in the literal's order.
TEST(Expressions, StructLiteralOfVeryManyFields) {
  const int fields = 30000;
  std::string decl = "struct W {";
  for (int i = 0; i < fields; ++i) decl += " f" + std::to_string(i) + (i % 2 == 0 ? ": f64," : ": i64,");
  decl += " }\n";
  // Reversed so that each name sits far from its declared position.
  auto literal = [&](const std::string& last, const std::string& first) {
    std::string text = "let t = W {";
    for (int i = fields - 1; i >= 0; --i) {
      const std::string value = i == fields - 1 ? last : i == 0 ? first : std::to_string(i);
      text += " f" + std::to_string(i) + ": " + value + ",";
    }
    return text + " };";
  };
  const std::string last = "f" + std::to_string(fields - 1);
  run({
      {"integers for floats and integers", decl + literal("1", "2"), {}},
      {"two wrong fields", decl + literal("\"s\"", "true"),
       {"200@2: field `" + last + "` is declared `i64` but given `String`",
        "200@2: field `f0` is declared `f64` but given `bool`"}},
  });
}

TEST(Expressions, IfAndMatchResults) {
  run({
      // An unknown type passes every annotation, so two unrelated ones
      // both accepting the value show it is unknown.
      // An `if` without `else` has no value when the condition fails; as
      // a statement, or with a unit block, it needs none.
      {"if without else", "fn f(c: bool) { let t = if c { 1 };\n let a: bool = t;\n let b: String = t; }",
       {"200@1: `if` without `else` has no value when its condition fails; add an `else` branch"}},
      {"if without else as a statement or of unit",
       "fn f(c: bool) -> i64 { if c { 1 } if c { print(\"x\") } let u = if c { print(\"y\") }; 2 }\n"
       "fn g(c: bool) -> i64 { if c { 3 } }\nfn h(c: bool) -> i64 { g(if c { 4 }) }",
       {"200@2: `if` without `else` has no value when its condition fails; add an `else` branch",
        "200@3: `if` without `else` has no value when its condition fails; add an `else` branch"}},
      {"if with else", "fn f(c: bool) { let t: () = if c { 1 } else { 2 }; }", {shows("i64")}},
      {"numeric branches join", "fn f(c: bool) { let t: () = if c { 1 } else { 2.5 }; }", {shows("f64")}},
      // Refused where bound, and unknown after: its later uses pass.
      {"disagreeing branches are unknown", "fn f(c: bool) { let t = if c { 1 } else { \"s\" }; let a: bool = t; let b: () = t; }",
       {"200@1: `if` and `else` have incompatible types `i64` and `String`"}},
      {"if condition", "let t = if 1 { 2 } else { 3 };", {"200@1: `if` condition must be `bool`, found `i64`"}},
      {"match arms join numerics", "fn f(n: i64) { let t: () = match n { 0 => 1, _ => 2.5 }; }", {shows("f64")}},
      {"match arms that disagree", "fn f(n: i64) { let t: () = match n { 0 => 1, 1 => \"s\", _ => 2 }; }",
       {shows("i64")}},
      // A branch that never ends gives the value no type of its own.
      {"a first branch that never ends", "fn f(c: bool) { let t: () = if c { todo() } else { 2 }; }", {shows("i64")}},
      {"a first arm that never ends",
       "fn f(n: i64) -> bool { let t: () = match n { 0 => todo(), _ => true }; match n { 0 => todo(), _ => true } }",
       {shows("bool")}},
      {"every arm never ends", "fn f(n: i64) { let t: String = match n { 0 => todo(), _ => panic(\"x\") }; }", {}},
      {"match guard", "fn f(n: i64) { let t = match n { x if x => 1, _ => 2 }; }",
       {"200@1: match guard must be `bool`, found `i64`"}},
      {"if let pattern is checked at the value", "fn f(n: i64) {\n  if let Some(x) =\n    n { }\n}",
       {"200@3: pattern `Some` cannot match `i64`"}},
      {"if let binds the payload", "fn f(o: Option<String>) { if let Some(s) = o { let t: () = s; } }",
       {shows("String")}},
  });
}

// Where the value of an `if` or `match` meets a declared type, each branch
// is held to it: disagreeing branches make the whole value unknown, which
// alone would pass every place.
TEST(Expressions, BranchesAgainstDeclaredTypes) {
  const std::string decls = "fn twice(n: i64) -> i64 { n * 2 }\nfn pick<T>(a: T, b: T) -> T { b }\n";
  run({
      {"annotated let", decls + "fn f(c: bool) { let t: i64 = if c { 1 } else { \"s\" }; }",
       {"200@3: `t` annotated as `i64` but initialized with `String`"}},
      {"a later arm agreeing again",
       decls + "fn f(n: i64) -> i64 {\n  match n {\n    0 => 3,\n    1 => \"s\",\n    _ => 4,\n  }\n}",
       {"200@6: expected return type `i64`, found `String`"}},
      {"nested branches in source order",
       decls + "fn f(c: bool, n: i64) {\n  let t: i64 = if c {\n    match n { 0 => true, _ => n }\n"
               "  } else if n > 1 {\n    0\n  } else {\n    { \"s\" }\n  };\n}",
       {"200@5: `t` annotated as `i64` but initialized with `bool`",
        "200@9: `t` annotated as `i64` but initialized with `String`"}},
      {"returned value", decls + "fn f(c: bool) -> i64 {\n  if c { return if c { 1 } else { \"s\" }; }\n  2\n}",
       {"200@4: expected return type `i64`, found `String`"}},
      {"argument", decls + "fn f(c: bool) -> i64 { twice(if c { 1 } else { \"s\" }) }",
       {"200@3: argument 1 of `twice` expects `i64`, found `String`"}},
      {"option payloads", decls + "fn f(c: bool) { let t: Option<i64> = if c { Some(1) } else { Some(\"s\") }; }",
       {"200@3: `t` annotated as `Option<i64>` but initialized with `Option<String>`"}},
      {"a float branch in an integer place",
       decls + "fn f(n: i64) { let t: i64 = match n { 0 => 2.5, 1 => \"s\", _ => 1 }; }",
       {"200@3: `t` annotated as `i64` but initialized with `f64`",
        "200@3: `t` annotated as `i64` but initialized with `String`"}},
      // Branches that never end or have no known type, integers in float
      // places and open places take any branch.
      // An open place holds no branch: their disagreement is what is shown.
      {"never, unknown, widening and open places",
       decls + "fn f(c: bool, n: i64) -> f64 {\n  let u = if c { 1 } else { \"s\" };\n"
               "  let t: i64 = match n { 0 => todo(), 1 => u, _ => 2 };\n"
               "  let p = pick(if c { 1 } else { \"s\" }, 2);\n"
               "  if c { 1 } else { 2.5 }\n}",
       {"200@4: `if` and `else` have incompatible types `i64` and `String`",
        "200@6: `if` and `else` have incompatible types `i64` and `String`"}},
      // Values that go nowhere keep the branches' disagreement; one bound
      // to an untyped local is refused.
      {"statements and untyped values",
       decls + "fn f(n: i64) {\n  match n { 0 => 1, _ => \"s\" };\n  let t = if n > 0 { 1 } else { \"s\" };\n"
               "  match n { 0 => 1, _ => \"s\" }\n}",
       {"200@5: `if` and `else` have incompatible types `i64` and `String`"}},
      {"if without else is reported as such only", decls + "fn f(c: bool) { let t: i64 = if c { \"s\" }; }",
       {"200@3: `if` without `else` has no value when its condition fails; add an `else` branch"}},
  });
}

// A value whose branches disagree is typed unknown, which passes every
// check: where the value is used and no declared type holds its branches
// one by one, the disagreement itself is refused, at the branch that
// disagrees. Where it is not used it stays fine.
TEST(Expressions, DisagreeingBranchesWhereUsed) {
  const std::string decls = "fn echo<T>(x: T) -> T { x }\nstruct Box<T> { v: T }\nfn one() -> i64 { 1 }\n"
                            "fn word() -> String { \"w\" }\n";
  const std::string if_message = "`if` and `else` have incompatible types `i64` and `String`";
  const std::string match_message = "`match` arms have incompatible types `i64` and `String`";
  run({
      {"generic argument, print argument, field and element",
       decls + "fn f(c: bool) {\n  let a = echo(if c { 1 } else { \"s\" });\n  print(\"{}\", if c { 1 } else { \"s\" });\n"
               "  let b = Box { v: if c { 1 } else { \"s\" } };\n  let v = [0, if c { 1 } else { \"s\" }];\n}",
       {"200@6: " + if_message, "200@7: " + if_message, "200@8: " + if_message, "200@9: " + if_message}},
      // `==` holds neither side to a type, and each side is shown.
      {"operands no operator holds", decls + "fn f(c: bool) -> bool {\n  (if c { 1 } else { \"s\" }) == if c { 2 } else { \"t\" }\n}",
       {"200@6: " + if_message, "200@6: " + if_message}},
      {"returned where the type is open", decls + "fn f<T>(c: bool, x: T) -> T {\n  let v = echo(x);\n  return echo(match c { true => 1, false => \"s\" });\n}",
       {"200@7: " + match_message}},
      {"the first arm that disagrees, also when a later one agrees",
       decls + "fn f(n: i64) {\n  let t = match n {\n    0 => 1,\n    1 => \"s\",\n    _ => 2,\n  };\n}",
       {"200@8: " + match_message}},
      {"nested and chained branches",
       decls + "fn f(c: bool, n: i64) {\n  let t = if c {\n    if n > 0 { 1 } else { \"s\" }\n  } else {\n    2\n  };\n"
               "  let u = if n == 0 { 0 } else if n == 1 { 1 } else { \"s\" };\n}",
       {"200@7: " + if_message, "200@11: " + if_message}},
      {"a branch of unit", decls + "fn f(c: bool) {\n  let t = if c { one() } else { word(); };\n}",
       {"200@6: `if` and `else` have incompatible types `i64` and `()`"}},
      // A declared type holds each branch instead: one message, not two.
      {"held by a declared place",
       decls + "fn f(c: bool) -> String {\n  let t: i64 = if c { 1 } else { \"s\" };\n"
               "  let o: Option<i64> = Some(if c { 1 } else { \"s\" });\n  if c { 1 } else { \"s\" }\n}",
       {"200@6: `t` annotated as `i64` but initialized with `String`",
        "200@7: `o` annotated as `Option<i64>` but initialized with `Option<String>`",
        "200@8: expected return type `String`, found `i64`"}},
      {"statements, unit tails, leaving branches, numbers and open types",
       decls + "fn f<T>(c: bool, n: i64, x: T) {\n  if c { one() } else { word() };\n  match n { 0 => one(), _ => word() };\n"
               "  let a = if c { 1 } else { 2.5 };\n  let b = match n { 0 => todo(), 1 => { return; }, _ => \"s\" };\n"
               "  let d = if c { x } else { echo(x) };\n  let e = if c { one() } else { panic(\"no\") };\n"
               "  if c { one() } else { word() }\n}",
       {}},
  });
}

// A branch block without a tail gives unit, unless every way through it
// leaves first; a unit branch in a typed place is held to the place like
// any other, at its `if` or block since a block has no range of its own.
TEST(Expressions, BranchesWithoutATail) {
  const std::string decls = "fn noop() {}\nfn twice(n: i64) -> i64 { n * 2 }\n";
  run({
      {"else block of a let", decls + "fn f(c: bool) { let t: i64 = if c { 1 } else { noop(); }; }",
       {"200@3: `t` annotated as `i64` but initialized with `()`"}},
      {"then block of a function's tail", decls + "fn f(c: bool) -> i64 {\n  if c {\n    noop();\n  } else {\n    2\n  }\n}",
       {"200@4: expected return type `i64`, found `()`"}},
      {"match arm block", decls + "fn f(n: i64) -> i64 {\n  match n {\n    0 => 1,\n    _ => { noop(); }\n  }\n}",
       {"200@6: expected return type `i64`, found `()`"}},
      {"empty blocks", decls + "fn f(n: i64) { let t: String = match n { 0 => \"a\", 1 => {}, _ => if n > 2 { \"b\" } else {} }; }",
       {"200@3: `t` annotated as `String` but initialized with `()`",
        "200@3: `t` annotated as `String` but initialized with `()`"}},
      {"argument and nested if let", decls + "fn f(o: Option<i64>, c: bool) -> i64 {\n  twice(if c { 1 } else if let Some(n) = o { n } else { noop(); })\n}",
       {"200@4: argument 1 of `twice` expects `i64`, found `()`"}},
      {"returned value", decls + "fn f(c: bool) -> i64 {\n  return match c { true => 1, false => { noop(); } };\n}",
       {"200@4: expected return type `i64`, found `()`"}},
      // A block left only through a `return`, `break` or `continue`, a call
      // that never returns, a loop without `break`, `while true` without
      // one, or branches that all do so, gives no value.
      {"branches that never finish",
       decls + "fn f(n: i64, c: bool) -> i64 {\n"
               "  let a: i64 = if c { 1 } else { return 0; };\n"
               "  let b: i64 = match n { 0 => 1, 1 => { panic(\"one\"); }, 2 => { todo(); }, _ => { loop { noop(); } } };\n"
               "  let d: i64 = if c { 1 } else { while true { if n > 3 { return n; } } };\n"
               "  let e: i64 = if c { 1 } else { if n > 0 { return 1; } else { return 2; } };\n"
               "  let g: i64 = if c { 1 } else { match n { 0 => { return 0; }, _ => panic(\"no\") } };\n"
               "  let h: i64 = if c { 1 } else { let z = todo(); };\n"
               "  for i in 0..n {\n"
               "    let x: i64 = if c { i } else { continue; };\n"
               "    let y: i64 = match i { 0 => 1, _ => { break; } };\n"
               "  }\n"
               "  a + b + d + e + g + h\n}",
       {}},
      // A `break` inside the `while true` lets it end; one in a nested
      // loop or a closure does not.
      {"while true left by break", decls + "fn f(c: bool) { let t: i64 = if c { 1 } else { while true { break; } }; }",
       {"200@3: `t` annotated as `i64` but initialized with `()`"}},
      {"while true with breaks of its inner loops",
       decls + "fn f(c: bool, v: Vec<i64>) -> i64 {\n"
               "  let t: i64 = if c { 1 } else { while true { for x in v { break; } loop { break; } return 2; } };\n  t\n}",
       {}},
      {"a branch that may fall through", decls + "fn f(c: bool) -> i64 {\n  if c { 1 } else { if c { return 2; } }\n}",
       {"200@4: expected return type `i64`, found `()`"}},
      // An `if` without `else` among the branches has no value when its
      // condition fails, as one given whole has not.
      {"if without else among the branches",
       decls + "fn f(c: bool, d: bool) {\n  let t: i64 = if c { 1 } else if d { 2 };\n"
               "  let u: i64 = match c { true => 1, false => if d { 2 } };\n}",
       {"200@4: `if` without `else` has no value when its condition fails; add an `else` branch",
        "200@5: `if` without `else` has no value when its condition fails; add an `else` branch"}},
      // A function's tail that never finishes is no value of the wrong type.
      {"tails that never finish",
       decls + "fn f(c: bool) -> i64 {\n  if c { return 1; } else { return 2; }\n}\n"
               "fn g(n: i64) -> String {\n  match n { 0 => { return \"a\"; }, _ => { panic(\"b\"); } }\n}",
       {}},
      // Unit places take unit branches.
      {"unit places", decls + "fn f(c: bool) { let t: () = if c { noop(); } else { noop() }; }", {}},
  });
}

// The branches of a value given to a closure's written return type, a
// method's or a closure's parameter, a struct field or a variant's value
// are held to that type, with the message a single such value gets.
TEST(Expressions, BranchesInEveryDeclaredPlace) {
  const std::string decls =
      "struct P { x: i64 }\nenum E { A(i64), B { v: i64 } }\nstruct C { n: i64 }\n"
      "impl C { fn add(self, k: i64) -> i64 { self.n + k } }\n";
  run({
      {"closure tail", decls + "fn f() { let g = |x: i64| -> i64 { if x > 0 { 1 } else { \"s\" } }; g(1); }",
       {"200@5: closure expects return type `i64`, found `String`"}},
      {"closure return statement",
       decls + "fn f(c: bool) { let g = |x: i64| -> i64 {\n  if c { return match x { 0 => true, _ => 1 }; }\n  x\n}; g(1); }",
       {"200@6: closure expects return type `i64`, found `bool`"}},
      {"closure block without a tail",
       decls + "fn f(c: bool) { let g = |x: i64| -> i64 {\n  if c { return 1; }\n}; g(1); }",
       {"200@5: closure expects return type `i64`, found `()`"}},
      {"closure left only through return and panic",
       decls + "fn f(c: bool) { let g = |x: i64| -> i64 { if c { return 1; } panic(\"no\"); }; g(1); }", {}},
      {"standard method argument", decls + "fn f(c: bool, v: Vec<i64>) { v.push(if c { 1 } else { \"s\" }); }",
       {"200@5: argument 1 of `Vec::push` expects `i64`, found `String`"}},
      {"own method argument", decls + "fn f(c: bool, k: C) -> i64 { k.add(match c { true => 1, false => \"two\" }) }",
       {"200@5: argument 1 of `C::add` expects `i64`, found `String`"}},
      {"closure call argument", decls + "fn f(c: bool) { let g = |x: i64| x + 1; g(if c { 1 } else { \"s\" }); }",
       {"200@5: argument 1 of closure `g` expects `i64`, found `String`"}},
      {"struct field", decls + "fn f(c: bool) { let p = P { x: if c { 1 } else { \"s\" } }; }",
       {"200@5: field `x` is declared `i64` but given `String`"}},
      {"variant values", decls + "fn f(c: bool) {\n  let a = E::A(if c { 1 } else { \"s\" });\n"
                                 "  let b = E::B { v: if c { 1 } else { noop() } };\n}\nfn noop() {}",
       {"200@6: argument 1 of `E::A` expects `i64`, found `String`",
        "200@7: field `v` is declared `i64` but given `()`"}},
      {"assignment and list element",
       decls + "fn f(c: bool) {\n  let mut n = 1;\n  n = if c { 2 } else { \"s\" };\n"
               "  let v: Vec<i64> = [1, match c { true => 2, false => {} }];\n}",
       {"200@7: cannot assign `String` to `i64`", "200@8: Vec element expects `i64`, found `()`"}},
      // A constructor's payload is held to the place's payload, given
      // directly or as a branch.
      {"constructor payloads",
       decls + "fn f(c: bool) -> Result<i64, String> {\n"
               "  let o: Option<i64> = Some(if c { 1 } else { \"s\" });\n"
               "  let p: Option<i64> = if c { None } else { Some(match c { true => 2, false => {} }) };\n"
               "  if c { Ok(if c { 1 } else { true }) } else { Err(match c { true => \"e\", false => 3 }) }\n}",
       {"200@6: `o` annotated as `Option<i64>` but initialized with `Option<String>`",
        "200@7: `p` annotated as `Option<i64>` but initialized with `Option<()>`",
        "200@8: expected return type `Result<i64, String>`, found `Result<bool, ?>`",
        "200@8: expected return type `Result<i64, String>`, found `Result<?, i64>`"}},
      // A list literal given whole: its elements' branches join to an
      // unknown element type, so each element is held to the place's.
      {"list literals given whole",
       "struct L { xs: Vec<i64> }\nfn total(v: Vec<i64>) -> i64 { v.len() }\n"
       "fn g(c: bool) -> Vec<i64> { [if c { 1 } else { \"s\" }] }\n"
       "fn h(c: bool) -> Option<Vec<i64>> { Some([2, match c { true => 3, false => \"t\" }]) }\n"
       "fn f(c: bool) {\n"
       "  let l = L { xs: [if c { 1 } else { true }] };\n"
       "  let n = total([if c { 1 } else { \"s\" }]);\n"
       "  let mut w: Vec<i64> = [];\n"
       "  w = [if c { 1 } else { 2.5 }];\n"
       "  let m: Vec<Vec<i64>> = [[if c { 1 } else { \"s\" }]];\n"
       "  let k: Vec<i64> = if c { [1] } else { [if c { 2 } else { \"u\" }] };\n"
       "}",
       {"200@3: expected return type `Vec<i64>`, found `Vec<String>`",
        "200@4: expected return type `Option<Vec<i64>>`, found `Option<Vec<String>>`",
        "200@6: field `xs` is declared `Vec<i64>` but given `Vec<bool>`",
        "200@7: argument 1 of `total` expects `Vec<i64>`, found `Vec<String>`",
        "200@9: cannot assign `Vec<f64>` to `Vec<i64>`",
        "200@10: Vec element expects `Vec<i64>`, found `Vec<String>`",
        "200@11: `k` annotated as `Vec<i64>` but initialized with `Vec<String>`"}},
      {"map literals given whole",
       "fn count(m: HashMap<String, i64>) -> i64 { m.len() }\nfn f(c: bool) {\n"
       "  let a: HashMap<String, i64> = #{\"x\": if c { 1 } else { \"s\" }};\n"
       "  let b = count(#{\"y\": 1, if c { \"z\" } else { 2 }: 3});\n"
       "  let d: Vec<HashMap<String, i64>> = [#{\"w\": match c { true => 1, false => {} }}];\n}",
       {"200@3: `a` annotated as `HashMap<String, i64>` but initialized with `HashMap<String, String>`",
        "200@4: argument 1 of `count` expects `HashMap<String, i64>`, found `HashMap<i64, i64>`",
        "200@5: Vec element expects `HashMap<String, i64>`, found `HashMap<String, ()>`"}},
      // A generic struct's field whose type the other fields fix is held to
      // it like a plain field.
      {"generic struct fields fixed by the others",
       "struct Pair<T> { left: Vec<T>, right: T }\nstruct Tagged<T> { items: Vec<i64>, tag: T }\n"
       "fn f(c: bool) {\n"
       "  let p = Pair { left: [if c { 1 } else { \"s\" }], right: 2 };\n"
       "  let t = Tagged { items: [if c { 1 } else { \"s\" }], tag: true };\n"
       "  let q = Pair { left: [1], right: if c { 2 } else { \"s\" } };\n"
       "  let u = Tagged { items: if c { [1] } else { [\"s\"] }, tag: 1 };\n"
       "  let r = Pair { left: [], right: if c { 2 } else { \"s\" } };\n"
       "  let s = Pair { left: [if c { 1 } else { 2.5 }], right: 2.5 };\n"
       "}",
       {"200@4: field `left` is declared `Vec<i64>` but given `Vec<String>`",
        "200@5: field `items` is declared `Vec<i64>` but given `Vec<String>`",
        "200@6: field `right` is declared `i64` but given `String`",
        "200@7: field `items` is declared `Vec<i64>` but given `Vec<String>`",
        "200@8: `if` and `else` have incompatible types `i64` and `String`"}},
      // A place its parameter leaves open holds no branch: the branches'
      // disagreement is refused instead. Branches that agree stay quiet.
      {"generic and agreeing places",
       "struct W<T> { v: T }\nenum G<T> { A(T) }\nfn f(c: bool, v: Vec<f64>) {\n"
       "  let w = W { v: if c { 1 } else { \"s\" } };\n  let g = G::A(if c { 1 } else { \"s\" });\n"
       "  v.push(if c { 1 } else { 2.5 });\n  let mut x = 1.5;\n  x = if c { 1 } else { 2.5 };\n}",
       {"200@4: `if` and `else` have incompatible types `i64` and `String`",
        "200@5: `if` and `else` have incompatible types `i64` and `String`"}},
  });
}

// `Self` written in an impl stands for the impl's type, in its signatures
// and its bodies; in a trait's default body, for the implementing type as
// `self` has it. Left unknown, every call through such a value was refused.
TEST(Expressions, SelfInImplsAndDefaultBodies) {
  const std::string job =
      "struct Job { id: i64 }\nimpl Job {\n  fn make(id: i64) -> Self { Job { id: id } }\n"
      "  fn earlier(&self, o: Self) -> bool { self.id < o.id }\n  fn later(&self, o: &Self) -> bool { o.earlier(self) }\n}\n";
  const std::string keyed =
      "trait Keyed {\n  fn key(&self) -> i64;\n  fn before(&self, other: Self) -> bool { self.key() < other.key() }\n";
  run({
      {"impl signatures and bodies", job + "let j = Job::make(3);\nlet b: bool = j.later(Job::make(4)) && j.earlier(j);", {}},
      {"a generic impl", "struct W<T> { v: T }\nimpl<T> W<T> {\n  fn same(&self, o: Self) -> T { o.v }\n}\n"
                         "let n: i64 = W { v: 1 }.same(W { v: 2 }) + 1;",
       {}},
      // An impl of one instance of a generic type sees its fields as that
      // instance has them, not as the type's own parameter.
      {"an impl of one instance",
       "struct W<T> { v: T }\nstruct M { n: i64 }\nimpl W<i64> {\n  fn half(&self) -> i64 { self.v / 2 }\n"
       "  fn make() -> Self { W { v: 1 } }\n}\nimpl W<String> {\n  fn shout(&self) -> String { self.v + \"!\" }\n}\n"
       "impl W<M> {\n  fn inner(&self) -> i64 { self.v.n }\n}\nlet t: () = W::make();",
       {shows("W<i64>", 13)}},
      {"an impl of one instance keeps the instance's types",
       "struct W<T> { v: T }\nimpl W<f64> {\n  fn bad(&self) -> String { self.v }\n}",
       {"200@3: expected return type `String`, found `f64`"}},
      {"a method of one instance called on another",
       "struct W<T> { v: T }\nimpl W<i64> {\n  fn get(&self) -> i64 { self.v }\n}\n"
       "fn f(a: W<f64>, b: W<String>, c: W<i64>, d: W<Vec<i64>>) { a.get(); b.get(); c.get(); d.get(); }",
       {"200@5: `W::get` is a method of `W<i64>`, not of `W<f64>`",
        "200@5: `W::get` is a method of `W<i64>`, not of `W<String>`",
        "200@5: `W::get` is a method of `W<i64>`, not of `W<Vec<i64>>`"}},
      // The impl's arguments are read as the types they are written as: a
      // W<G> holds a G, a W<Vec<i64>> a list.
      {"arguments are the types written",
       "struct W<T> { v: T }\nstruct G<T> { g: T }\nimpl W<G> {\n  fn a(&self) -> i64 { self.v }\n}\n"
       "impl W<Vec<i64>> {\n  fn b(&self) -> bool { self.v }\n  fn c(&self) -> i64 { self.v.len() }\n}",
       {"200@4: expected return type `i64`, found `G`", "200@7: expected return type `bool`, found `Vec<i64>`"}},
      {"the impl's type is checked like any other",
       job + "impl Job {\n  fn bad(&self) -> Self { 1 }\n}\nlet s: String = Job::make(1);\nlet t = Job::make(\"x\");",
       {"200@8: expected return type `Job`, found `i64`",
        "200@10: `s` annotated as `String` but initialized with `Job`",
        "200@11: argument 1 of `Job::make` expects `i64`, found `String`"}},
      {"a trait's default body", keyed + "}\nstruct S { n: i64 }\nimpl Keyed for S {\n  fn key(&self) -> i64 { self.n }\n}\n"
                                 "let b: bool = S { n: 1 }.before(S { n: 2 });",
       {}},
      {"a default body's use of another value of the type",
       keyed + "  fn text(&self, other: Self) -> String { other.key() }\n}",
       {"200@4: expected return type `String`, found `i64`"}},
      // A trait's signature written with `Self`, called through a value:
      // `Self` is the receiver's type, whether it inherits the default, is
      // a bounded parameter or a trait object.
      {"a trait's signature through each kind of receiver",
       keyed + "  fn smaller(&self, other: Self) -> Self { if other.key() < self.key() { other } else { self } }\n}\n"
               "struct S { n: i64 }\nimpl Keyed for S {\n  fn key(&self) -> i64 { self.n }\n}\n"
               "fn pick<T: Keyed>(a: T, b: T) -> T { a.smaller(b) }\n"
               "fn low(a: &dyn Keyed, b: &dyn Keyed) -> i64 { a.smaller(b).key() }\n"
               "let n: i64 = S { n: 1 }.smaller(S { n: 2 }).n + pick(S { n: 3 }, S { n: 4 }).key();\n"
               "let s: String = S { n: 1 }.smaller(S { n: 2 });\nlet t = S { n: 1 }.smaller(5);",
       {"200@13: `s` annotated as `String` but initialized with `S`",
        "200@14: argument 1 of `S::smaller` expects `S`, found `i64`"}},
  });
}

TEST(Patterns, CheckingAndBinding) {
  run({
      {"string literal against int", "fn f(n: i64) { match n { \"a\" => 1, _ => 2 }; }",
       {"200@1: pattern value has type `String`, cannot match `i64`"}},
      {"float literal against int", "fn f(n: i64) { match n { 1.5 => 1, _ => 2 }; }", {}},
      {"range against string", "fn f(s: String) { match s { 1..=5 => 1, _ => 2 }; }",
       {"200@1: range bound has type `i64`, cannot match `String`",
        "200@1: range bound has type `i64`, cannot match `String`"}},
      {"some against result", "fn f(r: Result<i64, String>) { match r { Some(x) => 1, _ => 2 }; }",
       {"200@1: pattern `Some` cannot match `Result<i64, String>`"}},
      {"ok and err payloads",
       "fn f(r: Result<i64, String>) { match r { Ok(v) => { let a: () = v; }, Err(e) => { let b: () = e; } } }",
       {"200@1: `a` annotated as `()` but initialized with `i64`",
        "200@1: `b` annotated as `()` but initialized with `String`"}},
      {"variant of another enum", "enum Color { Red }\nenum Shape { Dot }\nfn f(s: Shape) { match s { Color::Red => 1, _ => 2 }; }",
       {"200@3: pattern `Color::Red` cannot match `Shape`"}},
      {"variant against a generic", "enum Color { Red }\nfn f<T>(t: T) { match t { Color::Red => 1, _ => 2 }; }", {}},
      {"struct variant fields", "enum Shape { Circle { radius: f64 } }\nfn f(s: Shape) { match s { Shape::Circle { radius } => { let t: () = radius; } } }",
       {shows("f64", 2)}},
      {"extra tuple elements bind unknown", "enum E { A(i64) }\nfn f(e: E) { match e { E::A(x, y) => { let t: () = x; let a: bool = y; let b: () = y; } } }",
       {"200@2: `t` annotated as `()` but initialized with `i64`"}},
      {"struct pattern on its own struct", "struct Point { x: i64, y: f64 }\nfn f(p: Point) { match p { Point { x, y } => { let t: () = y; } } }",
       {shows("f64", 2)}},
      {"struct pattern on another type", "struct Point { x: i64 }\nfn f(n: i64) { match n { Point { x } => 1, _ => 2 }; }",
       {"200@2: pattern `Point` cannot match `i64`"}},
      {"nested constructors", "fn f(o: Option<Result<i64, String>>) { if let Some(Ok(v)) = o { let t: () = v; } }",
       {shows("i64")}},
  });
}

TEST(Patterns, MatchExhaustiveness) {
  const std::string e = "enum E { A(i64), B }\n";
  run({
      {"bool both literals", "fn f(b: bool) { match b { true => 1, false => 2 }; }", {}},
      {"bool one literal", "fn f(b: bool) { match b { true => 1 }; }", {"211@1: non-exhaustive match"}},
      {"option covered", "fn f(o: Option<i64>) { match o { Some(x) => 1, None => 2 }; }", {}},
      {"refutable payload leaves the constructor open", "fn f(o: Option<i64>) { match o { Some(1) => 1, None => 2 }; }",
       {"211@1: non-exhaustive match"}},
      {"guarded arm does not count", "fn f(o: Option<i64>) { match o { Some(x) if x > 0 => 1, None => 2 }; }",
       {"211@1: non-exhaustive match"}},
      {"ints need a catch-all", "fn f(n: i64) { match n { 1 => 1 }; }", {"211@1: non-exhaustive match"}},
      {"wildcard covers ints", "fn f(n: i64) { match n { 1 => 1, _ => 2 }; }", {}},
      {"every variant", e + "fn f(x: E) { match x { E::A(n) => 1, E::B => 2 }; }", {}},
      {"missing variant", e + "fn f(x: E) { match x { E::B => 2 }; }", {"211@2: non-exhaustive match"}},
      {"refutable variant payload", e + "fn f(x: E) { match x { E::A(0) => 1, E::B => 2 }; }",
       {"211@2: non-exhaustive match"}},
      {"struct destructuring covers its struct", "struct P { x: i64 }\nfn f(p: P) { match p { P { x } => x }; }", {}},
      {"result covered", "fn f(r: Result<i64, String>) { match r { Ok(_) => 1, Err(_) => 2 }; }", {}},
      {"open scrutinee", "fn f<T>(t: T) { match t { 1 => 1 }; }", {}},
      {"nested options covered arm by arm",
       "fn f(o: Option<Option<i64>>) { match o { Some(Some(x)) => 1, Some(None) => 2, None => 3 }; }", {}},
      {"nested option missing its inner None",
       "fn f(o: Option<Option<i64>>) { match o { Some(Some(x)) => 1, None => 3 }; }", {"211@1: non-exhaustive match"}},
      {"guarded nested arm needs an unguarded sibling",
       "fn f(o: Option<Option<i64>>) { match o { Some(Some(x)) if x > 0 => 1, Some(None) => 2, None => 3 }; }",
       {"211@1: non-exhaustive match"}},
      {"inner wildcard after a guarded arm",
       "fn f(o: Option<Option<i64>>) { match o { Some(Some(x)) if x > 0 => 1, Some(_) => 2, None => 3 }; }", {}},
      {"variant payloads covered by variant and result arms",
       e + "fn f(x: Result<E, i64>) { match x { Ok(E::A(_)) => 1, Ok(E::B) => 2, Err(_) => 3 }; }", {}},
      {"variant payload leaves one inner variant open",
       e + "fn f(x: Result<E, i64>) { match x { Ok(E::A(_)) => 1, Err(_) => 3 }; }", {"211@2: non-exhaustive match"}},
      {"struct variant fields by name, in any order",
       "enum S { P { a: bool, b: bool } }\nfn f(s: S) { match s { S::P { b: true, a } => 1, S::P { b: false, .. } => 2 }; }",
       {}},
      {"struct variant with one field combination left",
       "enum S { P { a: bool, b: bool } }\nfn f(s: S) { match s { S::P { a: true, b: true } => 1, S::P { a: false, .. } => 2 }; }",
       {"211@2: non-exhaustive match"}},
      {"two payloads cross-covered",
       "enum T { Two(bool, bool) }\nfn f(t: T) { match t { T::Two(true, _) => 1, T::Two(_, true) => 2, T::Two(false, false) => 3 }; }",
       {}},
      {"two payloads with a gap",
       "enum T { Two(bool, bool) }\nfn f(t: T) { match t { T::Two(true, _) => 1, T::Two(_, true) => 2 }; }",
       {"211@2: non-exhaustive match"}},
      {"struct fields that are enums", e + "struct W { e: E }\nfn f(w: W) { match w { W { e: E::A(_) } => 1, W { e: E::B } => 2 }; }",
       {}},
      {"alternatives in one arm", e + "fn f(o: Option<E>) { match o { Some(E::A(_)) | Some(E::B) => 1, None => 2 }; }", {}},
  });
}

// A variant with thousands of fields: the check walks its columns without
// recursing once per field, and a catch-all arm ends it at once.
TEST(Patterns, ExhaustivenessOverVeryWideVariants) {
  const int fields = 3000;
  std::string decl = "enum T { V(";
  for (int i = 0; i < fields; ++i) decl += i == 0 ? "bool" : ", bool";
  decl += ") }\n";
  auto arm = [&](const std::string& last, const std::string& body) {
    std::string text = " T::V(";
    for (int i = 0; i + 1 < fields; ++i) text += "_, ";
    return text + last + ") => " + body + ",";
  };
  run({
      {"both values of the last field", decl + "fn f(t: T) { match t {" + arm("true", "1") + arm("false", "2") + " }; }",
       {}},
      {"one value of the last field", decl + "fn f(t: T) { match t {" + arm("true", "1") + " }; }",
       {"211@2: non-exhaustive match"}},
      {"one value and a catch-all", decl + "fn f(t: T) { match t {" + arm("true", "1") + " _ => 2 }; }", {}},
  });
}

// An enum of very many variants matched one arm per variant: whether one
// is missing, guarded or reached through `Some` is still decided.
TEST(Patterns, ExhaustivenessOverVeryManyVariants) {
  const int variants = 16000;
  std::string decl = "enum E {";
  for (int i = 0; i < variants; ++i) decl += " V" + std::to_string(i) + ",";
  decl += " }\n";
  // Arms in reverse declaration order; `skip` leaves a variant out and
  // `guarded` puts a guard on one.
  auto arms = [&](const std::string& wrap, int skip, int guarded) {
    std::string text;
    for (int i = variants - 1; i >= 0; --i) {
      if (i == skip) continue;
      const std::string path = "E::V" + std::to_string(i);
      text += " " + (wrap.empty() ? path : wrap + "(" + path + ")") + (i == guarded ? " if true" : "") + " => 1,";
    }
    return text;
  };
  auto match = [&](const std::string& type, const std::string& body) {
    return decl + "fn f(x: " + type + ") { match x {" + body + " }; }";
  };
  run({
      {"every variant", match("E", arms("", -1, -1)), {}},
      {"one variant missing", match("E", arms("", variants / 2, -1)), {"211@2: non-exhaustive match"}},
      {"one variant guarded", match("E", arms("", -1, 7)), {"211@2: non-exhaustive match"}},
      {"one variant missing and a catch-all", match("E", arms("", 3, -1) + " _ => 2,"), {}},
      {"every variant inside Some", match("Option<E>", arms("Some", -1, -1) + " None => 2,"), {}},
      {"one variant missing inside Some", match("Option<E>", arms("Some", 0, -1) + " None => 2,"),
       {"211@2: non-exhaustive match"}},
  });
}

// Methods lowered only inline have no function to be as a value; the
// ones the runtime serves, and calls of all of them, stay accepted.
TEST(Expressions, StandardMethodsNamedAsValues) {
  run({
      {"option methods", "let u = Option::unwrap;\nlet s = Option::is_some;\nlet m = Option::map;",
       {"200@1: `Option::unwrap` cannot be used as a value; call it as a method, or wrap it in a closure",
        "200@2: `Option::is_some` cannot be used as a value; call it as a method, or wrap it in a closure",
        "200@3: `Option::map` cannot be used as a value; call it as a method, or wrap it in a closure"}},
      {"result map", "let k = Result::unwrap;\nlet m = Result::map;",
       {"200@2: `Result::map` cannot be used as a value; call it as a method, or wrap it in a closure"}},
      {"methods the runtime serves", "let l = Vec::len;\nlet n = Vec::new;\nlet g = HashMap::get;\nlet c = Iter::count;", {}},
      {"calls and closures", "let o = Some(1);\nlet a = o.unwrap();\nlet b = o.map(|x| x + 1);\nlet c = o.is_some();",
       {}},
  });
}

TEST(Statements, LetReturnBreakAndLoops) {
  run({
      {"annotation mismatch keeps the annotation", "let x: i64 = \"s\";\nlet t: () = x;",
       {"200@1: `x` annotated as `i64` but initialized with `String`", shows("i64", 2)}},
      {"block without tail is unit", "fn f() -> i64 { let t: bool = { return 1; }; 2 }",
       {"200@1: `t` annotated as `bool` but initialized with `()`"}},
      {"return value mismatch", "fn f() -> i64 {\n  return \"s\";\n}",
       {"200@2: expected return type `i64`, found `String`"}},
      {"bare return in a non-unit function", "fn f() -> i64 {\n  return;\n}",
       {"200@0: expected return type `i64`, found `()`"}},
      {"break value in while", "fn f(c: bool) { while c { break 1; } }",
       {"200@1: `break` with a value is only allowed in `loop`"}},
      {"break outside any loop", "fn f() { break 1; }", {}},
      {"while condition", "fn f() { while 1 { } }", {"200@1: `while` condition must be `bool`, found `i64`"}},
      {"while let binds", "fn f(o: Option<String>) { while let Some(s) = o { let t: () = s; } }",
       {shows("String")}},
      {"for over an int", "for x in 5 { let a: () = x; let b: bool = x; }", {"200@1: type `i64` is not iterable"}},
      {"for over a list", "fn f(v: Vec<bool>) { for x in v { let t: () = x; } }", {shows("bool")}},
      {"for over a range", "for i in 0..3 { let t: () = i; }", {shows("i64")}},
      {"for over a written iterator", "fn f(u: Iter<bool>) { for x in u { let t: () = x; } }", {shows("bool")}},
      {"for over a map", "fn f(m: HashMap<String, i64>) { for x in m { } }",
       {"200@1: type `HashMap<String, i64>` is not iterable"}},
  });
}

TEST(Statements, LetRefinedFromLaterUse) {
  run({
      {"empty list from push", "fn f() { let mut v = [];\n v.push(1);\n let t: () = v; }", {shows("Vec<i64>", 3)}},
      {"empty list without push", "let v = [];", {"200@1: cannot infer the element type of an empty Vec literal"}},
      {"push only in the tail is not seen", "fn f() { let mut v = []; v.push(1) }",
       {"200@1: cannot infer the element type of an empty Vec literal"}},
      {"annotated empty list", "let v: Vec<String> = [];", {}},
      {"closure parameter from calls", "fn f() { let g = |x| x;\n g(1);\n g(2.5);\n let t: () = g(3); }",
       {"200@4: `t` annotated as `()` but initialized with `f64`"}},
      {"naming the closure elsewhere escapes", "fn f() { let g = |x| x;\n g(1);\n let t = g; }",
       {"200@1: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and called; pass a named `fn` instead"}},
      {"conflicting calls leave the parameter unknown", "fn f() { let g = |x| x;\n g(1);\n g(\"s\");\n g(2); }",
       {"200@1: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call context"}},
      {"a call in the tail types the closure", "fn f() -> i64 { let g = |x| x; g(1) }", {}},
      {"uses before the binding do not count", "fn f() { let g = 1; let h = |x| x; g; h(2); let k = |y| y; }",
       {"200@1: cannot infer type of closure parameter `y`; add a type annotation or use it in a supported call context"}},
      {"annotated closure never called", "fn f() { let g = |x: i64| x; }", {"200@1: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and called; pass a named `fn` instead"}},
      {"closure passed on", "fn h<T>(x: T) {}\nfn f() { let g = |x: i64| x; g(1); h(g); }",
       {"200@2: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and called; pass a named `fn` instead"}},
      {"unused closure with an unknown parameter", "fn f() { let g = |x| x; }",
       {"200@1: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call context"}},
      // The block's use index is built for the first let that needs it;
      // the lets after it must still find their own later uses.
      {"a second closure is typed from the calls after it",
       "fn f() { let g = |x| x;\n g(1);\n let h = |y| y;\n h(2.5);\n let t: () = h(1.5); }", {shows("f64", 5)}},
      {"a list after a closure is typed from its push",
       "fn f() { let g = |x| x;\n g(1);\n let mut v = [];\n v.push(\"s\");\n let t: () = v; }",
       {shows("Vec<String>", 5)}},
      // A name passed later may be a local bound after the `let`, which
      // says nothing of the type of the one in scope at the `let`.
      {"a push of a shadowing local is not read as the outer one",
       "fn f() { let x = 1; let mut v = [];\n for i in 0..3 { let x = 1.5; v.push(x); }\n let t: () = v; }",
       {"200@1: cannot infer the element type of an empty Vec literal", shows("Vec<?>", 3)}},
      {"a push of a local bound before the list is read",
       "fn f() { let x = \"s\"; let mut v = [];\n { v.push(x); }\n let t: () = v; }", {shows("Vec<String>", 3)}},
      {"a map insert of shadowing locals is not read as the outer ones",
       "fn f() { let k = 1; let mut m = HashMap::new();\n { let k = \"a\"; m.insert(k, k.len()); }\n let t: () = m; }",
       {shows("HashMap<?, ?>", 3)}},
      {"a closure called with a shadowing local",
       "fn f() { let n = 3; let g = |a| a / 2;\n { let n = 3.5; g(n); } }",
       {"200@1: cannot infer type of closure parameter `a`; add a type annotation or use it in a supported call "
        "context"}},
      {"a closure called with a local bound before it",
       "fn f() { let n = 3.5; let g = |a| a / 2;\n { let t: () = g(n); } }", {shows("f64", 2)}},
      {"a closure after a list is typed from the calls after it",
       "fn f() { let mut v = [];\n v.push(1);\n let h = |y| y;\n h(true);\n let t: () = h(false); }",
       {shows("bool", 5)}},
  });
}

TEST(Closures, FramesReturnsAndCaptures) {
  run({
      {"closure reaching inference", "let t = [|x| x + 1];",
       {"200@1: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call context",
        "200@1: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and called; pass a named `fn` instead"}},
      {"declared return compatible", "fn f() { let g = |x: i64| -> f64 { x };\n let t: () = g(1); }",
       {"200@2: `t` annotated as `()` but initialized with `f64`"}},
      {"declared return incompatible", "fn f() { let g = |x: i64| -> String { x }; g(1); }",
       {"200@1: closure expects return type `String`, found `i64`"}},
      // Values that disagree join to an unknown type; each is held against
      // the declared one.
      {"declared return against a disagreeing return",
       "fn f(c: bool) { let g = |x: i64| -> i64 { if c { return \"a\"; } x }; g(1); }",
       {"200@1: closure expects return type `i64`, found `String`"}},
      {"declared return against a disagreeing tail",
       "fn f(c: bool) { let g = |x: i64| -> i64 { if c { return x; } \"b\" }; g(1); }",
       {"200@1: closure expects return type `i64`, found `String`"}},
      {"declared return against returns alone",
       "fn f(c: bool) { let g = |x: i64| -> bool { if c { return true; } return 2; }; g(1); }",
       {"200@1: closure expects return type `bool`, found `i64`"}},
      {"undeclared returns that disagree",
       "fn f(c: bool) { let g = |x: i64| { if c { return 1; } return \"s\"; }; g(1); }",
       {"200@1: closure returns both `i64` and `String`; its values must have one type"}},
      {"undeclared returns against a disagreeing tail",
       "fn f(c: bool) { let g = |x: i64| { if c { return \"s\"; } x }; g(1); }",
       {"200@1: closure returns both `String` and `i64`; its values must have one type"}},
      {"an undeclared closure's if without else gives ()",
       "fn f(c: bool) { let g = |x: i64| { if c { return x; } }; g(1); }",
       {"200@1: closure returns both `i64` and `()`; its values must have one type"}},
      {"declared return met by every value",
       "fn f(c: bool) { let g = |x: i64| -> f64 { if c { return 1; } 2.5 };\n let t: () = g(1); }",
       {"200@2: `t` annotated as `()` but initialized with `f64`"}},
      {"returns join with the tail", "fn f(c: bool) { let g = |x: i64| { if c { return 1; } 2.5 };\n let t: () = g(1); }",
       {"200@2: `t` annotated as `()` but initialized with `f64`"}},
      // The `return` inside the closure is not the function's own.
      {"returns alone without a tail", "fn f() -> String { let g = |x: i64| { return 1; };\n let t: () = g(1); \"s\" }",
       {"200@2: `t` annotated as `()` but initialized with `i64`"}},
      {"mutable capture in a bound closure", "fn f() { let mut total = 0; let g = |x: i64| { total += x; }; g(1); }",
       {"200@1: mutable capture of `total` is only supported in a fused iterator consumer"}},
      {"a return goes to the innermost closure",
       "fn f() -> bool { let g = |x: i64| { let h = |y: i64| { return \"s\"; }; h(1); return 2; };\n let t: () = g(1); true }",
       {"200@2: `t` annotated as `()` but initialized with `i64`"}},
      {"an immutable outer local is not this check's concern", "fn f() { let total = 0; let g = |x: i64| { total; }; g(1); }",
       {}},
      {"own locals may be assigned", "fn f() { let g = |x: i64| { let mut y = 0; y += x; }; g(1); }", {}},
      {"fused consumers may assign", "fn f(v: Vec<i64>) { let mut total = 0; let n = v.iter().map(|x| { total += x; x }).count(); }",
       {}},
      {"closure argument of a free function", "fn takes<F>(f: F) {}\nfn f() { takes(|x: i64| x); }",
       {"200@2: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and called; pass a named `fn` instead"}},
      // Whether a method of an unknown receiver takes a closure cannot be
      // told; the closure is not blamed for escaping. A receiver an error
      // left unknown asks nothing more, of itself or of the closure.
      {"closure argument of an unknown receiver",
       "fn f(c: bool) {\n  let u = if c { [1] } else { \"s\" };\n  u.find(|x| x > 1);\n  u.find(|y: i64| y > 1);\n}",
       {"200@2: `if` and `else` have incompatible types `Vec<i64>` and `String`"}},
  });
}

TEST(Assignments, PlainAndCompound) {
  run({
      {"wrong value", "fn f() { let mut x = 1; x = \"s\"; }", {"200@1: cannot assign `String` to `i64`"}},
      // Integers widen into float places; a float never narrows into an
      // integer place, whole or inside a list or option.
      {"float compound on an integer", "fn f() { let mut x = 1; x += 1.5; }",
       {"200@1: compound assignment produces `f64` for target `i64`"}},
      {"integer compound on a float", "fn f() { let mut x = 1.0; x += 1; x *= 2; }", {}},
      {"float into an integer", "fn f() { let mut x = 1; x = 2.5; }", {"200@1: cannot assign `f64` to `i64`"}},
      {"integer into a float", "fn f() { let mut x = 1.5; x = 2; }", {}},
      {"float into an integer element", "fn f() { let mut v = [1, 2]; v[1] = 0.5; }",
       {"200@1: cannot assign `f64` to `i64`"}},
      {"float list into an integer list", "fn f() { let mut v = [1, 2]; v = [0.5]; }",
       {"200@1: cannot assign `Vec<f64>` to `Vec<i64>`"}},
      {"float inside an option", "fn f() { let mut o = Some(1); o = Some(0.5); }",
       {"200@1: cannot assign `Option<f64>` to `Option<i64>`"}},
      {"compound on a string", "fn f() { let mut s = \"a\"; s += 1; }",
       {"206@1: cannot apply binary `+` to `String` and `i64`"}},
      {"compound result mismatch", "fn f() { let mut b = true; b += true; }",
       {"206@1: cannot apply binary `+` to `bool` and `bool`"}},
      // A name is a place only when it names a local: a function, `print` or
      // a constructor assigned to was replaced for the rest of the run.
      {"functions and constructors are no places",
       "fn g() {}\nfn f() {\n  g = g;\n  print = 1;\n  Some += 1;\n  None = None;\n}",
       {"200@3: cannot assign to this expression: only a variable, a field or an index can be assigned",
        "200@4: cannot assign to this expression: only a variable, a field or an index can be assigned",
        "200@5: cannot assign to this expression: only a variable, a field or an index can be assigned",
        "200@6: cannot assign to this expression: only a variable, a field or an index can be assigned"}},
  });
}

// Arguments, results and fields are integer places too; generic parameters
// still join an integer and a float to f64.
TEST(Assignments, FloatsIntoIntegerArgumentsResultsAndFields) {
  const std::string decls =
      "struct P { n: i64 }\nimpl P { fn set(&mut self, n: i64) { self.n = n; } }\nenum E { V(i64) }\n"
      "fn twice(n: i64) -> i64 { n * 2 }\nfn pick<T>(a: T, b: T) -> T { b }\nstruct G<T> { a: T, b: T }\n";
  run({
      {"function argument", decls + "let a = twice(1.5);", {"200@7: argument 1 of `twice` expects `i64`, found `f64`"}},
      {"method argument", decls + "let mut p = P { n: 1 };\np.set(0.5);",
       {"200@8: argument 1 of `P::set` expects `i64`, found `f64`"}},
      {"standard method argument", decls + "let mut v = [1];\nv.push(0.5);",
       {"200@8: argument 1 of `Vec::push` expects `i64`, found `f64`"}},
      {"closure argument", decls + "let h = |n: i64| n;\nlet a = h(0.5);",
       {"200@8: argument 1 of closure `h` expects `i64`, found `f64`"}},
      {"tuple variant", decls + "let e = E::V(0.5);", {"200@7: argument 1 of `E::V` expects `i64`, found `f64`"}},
      {"struct field", decls + "let p = P { n: 0.5 };", {"200@7: field `n` is declared `i64` but given `f64`"}},
      {"returned and tail values", decls + "fn f(c: bool) -> i64 { if c { return 0.5; } 1.5 }",
       {"200@7: expected return type `i64`, found `f64`", "200@7: expected return type `i64`, found `f64`"}},
      {"integers widen", decls + "fn g(x: f64) -> f64 { if x > 1.0 { return 1; } 2 }\nlet a = g(3);", {}},
      {"generic parameters join", decls + "let a = pick(1, 2.5);\nlet b = G { a: 1, b: 2.5 };", {}},
  });
}

TEST(Lints, TableMutationInsideLoops) {
  const std::string ext =
      "extern \"lua\" { fn pairs<T>(t: T) -> Iter<i64>; fn ipairs<T>(t: T) -> Iter<i64>; fn table() -> Iter<i64>; }\n";
  run({
      {"push while iterating the list", "fn f() { let mut v = [1]; for x in v { v.push(1); } }",
       {"305@1: changing an array's length while iterating may skip elements or visit newly added values"}},
      {"push through an adapter chain", "fn f() { let mut v = [1]; for x in v.iter().enumerate() { v.push(1); } }",
       {"305@1: changing an array's length while iterating may skip elements or visit newly added values"}},
      {"reversed chains are not tracked", "fn f() { let mut v = [1]; for x in v.iter().rev() { v.push(1); } }", {}},
      {"another list is unaffected", "fn f() { let mut v = [1]; let w = [2]; for x in w { v.push(1); v.pop(); } }", {}},
      {"insert while iterating pairs", ext + "fn f() { let mut m = #{\"a\": 1}; for k in pairs(m) { m.insert(\"b\", 2); } }",
       {"305@2: inserting a key while iterating a hash table may trigger rehashing and invalidate the iterator"}},
      {"assigning into a hash loop", ext + "fn f() { let mut t = table(); for k in pairs(t) { t[k] = 1; t[k] = None; } }",
       {"305@2: assigning a value while iterating a hash table may add a new key and trigger rehashing"}},
      {"deleting the current element",
       ext + "fn f() { let mut v: Vec<Option<i64>> = [Some(1)]; for i in ipairs(v) { v[i] = None; } }",
       {"305@2: deleting the current array element while iterating may corrupt the iterator and skip elements"}},
      {"deleting another element",
       ext + "fn f() { let mut v: Vec<Option<i64>> = [Some(1)]; for i in ipairs(v) { v[1] = None; v[i] = Some(2); } }",
       {"305@2: deleting an array element while iterating may shift elements and skip values"}},
      {"inner loop kind decides", ext + "fn f() { let mut v = [1]; for i in ipairs(v) { for j in pairs(v) { v.push(1); } } }",
       {}},
      {"lints wait for errors to clear", "fn f() { let mut v = [1]; for x in v { v.push(1); let t: bool = 1; } }",
       {"200@1: `t` annotated as `bool` but initialized with `i64`"}},
  });
}

TEST(Facts, RecordedForCodeGeneration) {
  struct FactCase {
    std::string source;
    std::size_t int_div, int_rem, str_concat, primitive_ops, result_tries, for_plans;
    std::vector<ContainsKind> contains;
  };
  const std::vector<FactCase> cases = {
      {"let a = 1 / 2;", 1, 0, 0, 1, 0, 0, {}},
      {"let a = 1.0 / 2;", 0, 0, 0, 1, 0, 0, {}},
      {"let a = 7 % 2;", 0, 1, 0, 1, 0, 0, {}},
      {"let mut x = 1;\nx /= 2;\nx %= 2;", 1, 1, 0, 0, 0, 0, {}},
      {"let a = \"a\" + \"b\";", 0, 0, 1, 1, 0, 0, {}},
      {"let mut s = \"a\";\ns += \"b\";", 0, 0, 1, 0, 0, 0, {}},
      {"let a = !true;\nlet b = -1;\nlet c = -1.5;", 0, 0, 0, 3, 0, 0, {}},
      // A branch that may be a float keeps `/` a float division.
      {"fn f(c: bool) { let a = if c { 1 } else { 2.5 }; let b = a / 2; }", 0, 0, 0, 1, 0, 0, {}},
      {"fn f(c: bool) { let a = if c { 1 } else { 2 }; let b = a / 2; }", 1, 0, 0, 1, 0, 0, {}},
      {"fn f(r: Result<i64, String>) -> Result<i64, String> { let a = r?; r }\n"
       "fn g(o: Option<i64>) -> Option<i64> { let b = o?; o }",
       0, 0, 0, 0, 1, 0, {}},
      {"fn f(v: Vec<i64>, m: HashMap<String, i64>) { let a = \"x\" in m; let b = 1 in v; let c = \"x\" in \"xy\"; "
       "let d = 1 in 0..3; }",
       0, 0, 0, 1, 0, 0, {ContainsKind::HashMap, ContainsKind::Vec, ContainsKind::String, ContainsKind::Iterator}},
      {"fn f(v: Vec<i64>, u: Iter<i64>) { for x in v { } for i in 0..3 { } for j in u { } }", 0, 0, 0, 0, 0, 2, {}},
      // The trait's methods called on `self` in a default body have their
      // declared types, so the facts follow them.
      {"trait T { fn s(&self) -> String; fn n(&self) -> i64; fn d(&self) -> String { let a = self.n() / 2; "
       "self.s() + \"!\" } }",
       1, 0, 1, 2, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto info = check_program(c.source);
    ASSERT_TRUE(info.has_value()) << c.source;
    EXPECT_EQ(info->int_div_exprs.size(), c.int_div) << c.source;
    EXPECT_EQ(info->int_rem_exprs.size(), c.int_rem) << c.source;
    EXPECT_EQ(info->str_concat_exprs.size(), c.str_concat) << c.source;
    EXPECT_EQ(info->primitive_op_exprs.size(), c.primitive_ops) << c.source;
    EXPECT_EQ(info->result_try_exprs.size(), c.result_tries) << c.source;
    EXPECT_EQ(info->iter_plans.size(), c.for_plans) << c.source;
    std::vector<ContainsKind> contains;
    for (const auto& [id, kind] : info->contains_kinds) contains.push_back(kind);
    EXPECT_EQ(contains, c.contains) << c.source;
  }
}

// `/`, `%` and `+` on a type parameter's values are lowered by the
// operands' run-time types; an unknown operand that leaves the operation
// open is refused instead.
// A field that may hold nil is read past the value's metatable; a field
// assigned with `=` is a place and is not read.
TEST(Facts, NilableFieldReadsAreReadsOnly) {
  const std::string decls = "struct M { best: Option<i64>, n: i64 }\n";
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {decls + "fn f(m: M) -> i64 { m.best ?? m.n }", 1},
      {decls + "fn f() { let mut m = M { best: None, n: 0 }; m.best = Some(1); m.n = 2; }", 0},
      {decls + "fn f(c: bool) { let mut m = M { best: None, n: 0 };\n"
               "  m.best = match m.best { None => Some(1), Some(b) => if c { Some(b) } else { None } }; }",
       1},
  };
  for (const auto& [source, reads] : cases) {
    auto info = check_program(source);
    ASSERT_TRUE(info.has_value()) << source;
    EXPECT_EQ(info->nilable_field_reads.size(), reads) << source;
  }
}

TEST(Facts, OperatorsOnParametersAndUnknownOperands) {
  struct Case {
    std::string source;
    std::size_t dynamic;
    std::vector<std::string> errors;
  };
  const std::string w =
      "struct W<T> { v: T }\nimpl<T> W<T> { fn get(&self) -> T { self.v } }\nfn bare(w: W) -> W { w }\n";
  const std::string ask = "cannot infer the type of this expression; add a type annotation";
  const std::vector<Case> cases = {
      {"fn h<T: Div>(x: T, d: T) -> T { x / d / d }", 2, {}},
      {"fn h<T: Rem>(x: T, d: T) -> T { x % d }", 1, {}},
      {"fn h<T: Add>(x: T, y: T) -> T { let mut v = x; v += y; v }", 1, {}},
      // The bound speaks of two values of the parameter: a struct's `rem`
      // or `add` takes its own type, so a number on either side would fail
      // once a caller picks one.
      {"fn h<T: Rem>(x: T) -> T { x % 2 }", 0, {"206@1: right operand of `%` must be `T`, found `i64`"}},
      {"fn h<T: Div>(x: T) -> T { (1 + x) / x }", 0, {"206@1: cannot apply binary `+` to `i64` and `T`"}},
      {"fn h<T: Neg>(x: T) -> T { -x }\nfn g<T>(x: T) -> T { -x }", 0,
       {"206@2: type `T` does not implement operator trait `Neg`"}},
      // Lua orders numbers and strings: a parameter only with its bound.
      {"fn h<T: PartialOrd>(x: T, y: T) -> bool { x < y }\nfn g<T>(x: T, y: T) -> bool { x < y }", 0,
       {"206@2: cannot apply binary `<` to `T` and `T`"}},
      {"fn h<T: Mul>(x: T) -> T { x * x }", 0, {}},
      {"fn h<T>(x: T) -> T { x / x }", 0, {"206@1: type `T` does not implement operator trait `Div`"}},
      // A W whose argument is not known gives back an unknown value.
      {w + "let a = bare(W { v: 7 }).get() / 2;", 0, {"200@4: " + ask}},
      {w + "let a = 7 % bare(W { v: 7 }).get();", 0, {"200@4: " + ask}},
      {w + "let a = bare(W { v: \"a\" }).get() + \"b\";", 0, {"200@4: " + ask}},
      {w + "let mut n = 4;\nn /= bare(W { v: 2 }).get();", 0, {"200@5: " + ask}},
      {w + "let a = bare(W { v: 7 }).get().unwrap();", 0, {"200@4: " + ask}},
      // A W<i64> gives back an i64.
      {w + "let a = W { v: 7 }.get() / 2;\nlet b = 7 % W { v: 7 }.get();", 0, {}},
      {w + "let a = W { v: 7 }.get().unwrap();", 0, {"200@4: type `i64` has no method `unwrap`"}},
      // A float or a number on the other side decides the operation.
      {w + "let a = W { v: 7.0 }.get() / 2.0;\nlet b = W { v: 7 }.get() + 1;\nlet c = W { v: 7 }.get() * 2;", 0, {}},
      {w + "let n: i64 = W { v: 7 }.get();\nlet a = n / 2;", 0, {}},
      // An operand left unknown by its own error is not asked about.
      {"let a = true.x / 2;", 0, {"200@1: type `bool` has no field `x`"}},
      {"fn f() { let g = |x| x.len() / 2; }", 0,
       {"200@1: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
        "context"}},
  };
  for (const auto& c : cases) {
    auto info = check_program(c.source);
    if (c.errors.empty()) {
      ASSERT_TRUE(info.has_value()) << c.source << "\n" << check(c.source).front();
      EXPECT_EQ(info->dynamic_arith_exprs.size(), c.dynamic) << c.source;
    } else {
      EXPECT_EQ(check(c.source), c.errors) << c.source;
    }
  }
}

TEST(Expressions, FieldsCallsAndNegationNeedTheirTypes) {
  run({
      {"field of a plain value", "struct S { a: i64 }\nfn f(s: S, t: String) { let x = s.a.a; let y = t.len; }",
       {"200@2: type `i64` has no field `a`", "200@2: type `String` has no field `len`"}},
      {"field of an enum or an option", "enum E { A }\nfn f(e: E, o: Option<i64>) { let x = e.x; let y = o.x; }",
       {"200@2: type `E` has no field `x`", "200@2: type `Option<i64>` has no field `x`"}},
      {"negation without Neg", "struct V { x: i64 }\nfn f(v: V) { let w = -v; }",
       {"206@2: type `V` does not implement operator trait `Neg`"}},
      {"negation through Neg",
       "struct V { x: i64 }\nimpl Neg for V { fn neg(self) -> V { V { x: 0 - self.x } } }\n"
       "fn f(v: V) { let t: () = -v; }",
       {"200@3: `t` annotated as `()` but initialized with `V`"}},
  });
}

TEST(Facts, ForLoopPlans) {
  auto info = check_program("fn f(v: Vec<String>) { for s in v { } for i in 1..=4 { } }");
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->iter_plans.size(), 2u);
  const IterPlan& list = info->iter_plans.begin()->second;
  EXPECT_EQ(list.source.kind, IterSourceKind::Vec);
  EXPECT_EQ(list.item, "String");
  EXPECT_EQ(list.result, "()");
  EXPECT_EQ(list.consumer, IterConsumerKind::ForBody);
  const IterPlan& range = std::next(info->iter_plans.begin())->second;
  EXPECT_EQ(range.source.kind, IterSourceKind::RangeInclusive);
  EXPECT_EQ(range.item, "i64");
  EXPECT_TRUE(range.adapters.empty());
}

TEST(DeepInput, LongChainsOnTheCompilersStack) {
  // Expression typing recurses with the tree; the compiler runs every
  // phase on its large stack, where chains as long as the token budget
  // allows are typed in full.
  std::string text = "fn f(c: bool) { let t: () = 1";
  for (int i = 0; i < 100000; ++i) text += " + 1";
  text += " + 2.5;\n let u: () = if c { 1 }";
  for (int i = 0; i < 20000; ++i) text += " else if c { 2 }";
  text += " else { 3.5 }; }";
  auto messages = core::run_with_large_stack([&] { return check(text); });
  EXPECT_EQ(messages, (std::vector<std::string>{shows("f64"), "200@2: `u` annotated as `()` but initialized with `f64`"}));
}

TEST(Scans, UsageOfAName) {
  // Calls are found in source order at any depth, the callee position is
  // not an escape, and a method call on the name is recorded once.
  auto front = front_half(
      "fn g(a: i64) {}\nfn h<T>(t: T) {}\n"
      "fn f(x: Vec<i64>, c: bool) { g(1); if c { g(g(2)); } x.push(3); x.len(); y(x); }\n"
      "fn y(v: Vec<i64>) {}");
  ASSERT_TRUE(front);
  const auto& body = std::get<ast::Item::Fn>(front->program.items[front->program.items.size() - 2]).body;
  ClosureUsage g_usage;
  ClosureUsage x_usage;
  std::vector<MethodCallSite> sites;
  for (const auto& stmt : body.stmts) {
    collect_closure_usage_stmt("g", stmt, g_usage);
    collect_closure_usage_stmt("x", stmt, x_usage);
    collect_calls_on_stmt("x", stmt, sites);
  }
  ASSERT_EQ(g_usage.calls.size(), 3u);
  EXPECT_EQ(std::get<ast::ExprKind::Int>((*g_usage.calls[0])[0].kind).text, "1");
  EXPECT_TRUE(std::holds_alternative<ast::ExprKind::Call>((*g_usage.calls[1])[0].kind));
  EXPECT_EQ(std::get<ast::ExprKind::Int>((*g_usage.calls[2])[0].kind).text, "2");
  EXPECT_FALSE(g_usage.escapes);
  EXPECT_TRUE(x_usage.calls.empty());
  EXPECT_TRUE(x_usage.escapes);
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].method, "push");
  EXPECT_EQ(sites[1].method, "len");
}

}  // namespace
}  // namespace kez::typeck::infer_tests
