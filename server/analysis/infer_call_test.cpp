#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/infer_case_support.hpp"
#include "server/analysis/infer_context.hpp"

namespace kez::analysis {
namespace {

using testing::BodyCase;
using testing::call_at;
using testing::call_info_text;
using testing::check_body_cases;
using testing::InferredBody;
using testing::InferredFile;

TEST(InferCall, Cases) {
  check_body_cases({
      {"Some(1) against Option<f64> keeps i64", "fn f() { let a: Option<f64> = Some(1); }", "a: Option<f64>, => ()",
       {}},
      {"Some of an unknown takes the expected payload", "fn f(x: Nope) { let a: Option<String> = Some(x); }",
       "x: ?, a: Option<String>, => ()", {}},
      {"Some() counts its arguments", "fn f() { let a = Some(); }", "a: ?, => ()", {"argument count 1/0 @Some()"}},
      {"Some(1, 2) counts and still infers", "fn f() { let a = Some(1, \"s\" + 1); }", "a: ?, => ()",
       {"invalid binary +: String, i64 @\"s\" + 1", "argument count 1/2 @Some(1, \"s\" + 1)"}},
      // The call keeps the callee's declared result, as kezc types it.
      {"too few arguments", "fn g(a: i64, b: i64) -> i64 { a }\nfn f() { let r = g(1); }", "r: i64, => ()",
       {"argument count 2/1 @g(1)"}},
      // kezc checks the arguments of a call with the wrong count all the same.
      {"too many arguments, still inferred", "fn g(a: i64) -> i64 { a }\nfn f() { let r = g(1, \"s\" + 1); }",
       "r: i64, => ()", {"argument count 1/2 @g(1, \"s\" + 1)", "invalid binary +: String, i64 @\"s\" + 1"}},
      {"an argument of the wrong type", "fn g(a: i64) -> i64 { a }\nfn f() { let r = g(\"s\"); }", "r: i64, => ()",
       {"mismatch in argument 1: i64 / String @\"s\""}},
      {"variadic format", "fn f() { let s = format(\"{} {}\", 1, true); }", "s: String, => ()", {}},
      {"format needs its template", "fn f() { let s = format(); }", "s: String, => ()", {"argument count 1/0 @format()"}},
      // A value of the body's own parameter may be a number as well.
      {"calling a generic parameter", "fn f<T>(x: T) { let r = x(1); }", "x: T, r: ?, => ()",
       {"refused: cannot call a value of type `T` @x(1)"}},
      // A local nothing types may be no function; a closure's parameter is
      // reported at its closure, not where it is called. A local holding a
      // value whose written type names nothing is not asked about: the
      // type is refused where it is written.
      {"calling a local of unknown type",
       "fn f(x: Nope) { let g = x; g(1); let h = |k| k(2); let o = Ok(1); if let Err(e) = o { e(3); } }",
       "x: ?, g: ?, h: fn(?) -> ?, k: ?, o: Result<i64, ?>, e: ?, => ()",
       {"refused: cannot infer type of closure parameter `k`; add a type annotation or use it in a supported call "
        "context @k",
        "refused: cannot infer the type of this expression; add a type annotation @e"}},
      {"calling an unknown", "fn f(x: Nope) { let r = x(1); }", "x: ?, r: ?, => ()", {}},
      {"calling an i64", "fn f(x: i64) { let r = x(1); }", "x: i64, r: ?, => ()", {"not callable: i64 @x"}},
      {"calling a struct", "struct P { x: i64 }\nfn f() { let r = P(1); }", "r: ?, => ()", {"not callable: P @P"}},
      // kezc refuses a built-in type's name called as a function; a local
      // or an item of that name is called as itself.
      {"calling a built-in type's name", "fn f() { let v = Vec(1); let s = String(\"x\"); }", "v: ?, s: ?, => ()",
       {"not callable: Vec<?> @Vec", "not callable: String @String"}},
      {"a local named like a built-in type", "fn f() { let Vec = |x: i64| x; let v = Vec(1); }",
       "Vec: fn(i64) -> i64, x: i64, v: i64, => ()", {}},
      {"an item named like a built-in type", "fn String(x: i64) -> i64 { x }\nfn f() { let v = String(1); }",
       "v: i64, => ()", {}},
      {"calling through a diverging callee", "fn f() { let r = ({ return; })(1); }", "r: !, => !", {}},
      {"identity", "fn id<T>(x: T) -> T { x }\nfn f() { let a = id(1); let b = id(\"s\"); }",
       "a: i64, b: String, => ()", {}},
      {"identity of return never returns", "fn id<T>(x: T) -> T { x }\nfn f() { let a = id({ return; }); }",
       "a: !, => !", {}},
      {"make with an expected type", "fn make<T>() -> Vec<T> { [] }\nfn f() { let v: Vec<String> = make(); }",
       "v: Vec<String>, => ()", {}},
      {"make without one", "fn make<T>() -> Vec<T> { [] }\nfn f() { let v = make(); }", "v: Vec<?>, => ()", {}},
      {"pick widens to f64", "fn pick<T>(a: T, b: T) -> T { a }\nfn f() { let v = pick(1, 2.0); }",
       "v: f64, => ()", {}},
      // A call on the caller's own parameter or on a trait object gives it
      // back, with the methods its bounds or trait give.
      {"a bounded call on the caller's parameter",
       "trait Shape { fn area(&self) -> i64; }\nfn id<S: Shape>(s: S) -> S { s }\n"
       "fn f<T: Shape>(t: T, d: &dyn Shape) { let a = id(t); let n = a.area(); let b = id(d); let m = b.area(); }",
       "t: T, d: dyn Shape, a: T, n: i64, b: dyn Shape, m: i64, => ()", {}},
      {"the caller's parameter through a generic method and a pair",
       "trait Shape { fn area(&self) -> i64; }\nstruct B<V> { v: V }\nimpl<V> B<V> { fn get(&self) -> V { self.v } }\n"
       "fn both<X, Y>(x: X, y: Y) -> (X, Y) { (x, y) }\n"
       "fn f<T: Shape>(b: B<T>, t: T) { let a = b.get(); let n = a.area(); let p = both(t, 1); }",
       "b: B<T>, t: T, a: T, n: i64, p: (T, i64), => ()", {}},
      // kezc refuses a closure handed to a function; bound by `let` and
      // called, or called where it is written, it is kept.
      {"a closure handed to a function",
       "fn apply(f: fn(i64) -> i64, v: i64) -> i64 { f(v) }\n"
       "fn f() { let a = apply(|x: i64| x + 1, 2); let g = |x: i64| x * 2; let b = g(3); let c = (|x: i64| x)(4); }",
       "a: i64, x: i64, g: fn(i64) -> i64, x: i64, b: i64, c: i64, x: i64, => ()",
       {"refused: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
        "`let` and called; pass a named `fn` instead @|x: i64| x + 1"}},
      {"trait objects through a generic call",
       "trait Shape { fn area(&self) -> i64; }\nfn pick<T>(a: T, b: T, left: bool) -> T { a }\n"
       "fn first<T>(items: Vec<T>) -> Option<T> { None }\n"
       "fn f(shapes: Vec<&dyn Shape>) { let c = pick(shapes[1], shapes[2], false); let n = c.area(); "
       "let m = match first(shapes) { Some(s) => s.area(), None => 0 }; }",
       "shapes: Vec<dyn Shape>, c: dyn Shape, n: i64, m: i64, s: dyn Shape, => ()", {}},
      {"a callee's parameter of the caller's name",
       "trait Shape { fn area(&self) -> i64; }\nfn pick<T>(a: T, b: T, left: bool) -> T { a }\n"
       "fn first<T>(items: Vec<T>) -> Option<T> { None }\n"
       "fn f<T: Shape>(a: T, b: T, items: Vec<T>) { let p = pick(a, b, false); let n = p.area(); let q = first(items); }",
       "a: T, b: T, items: Vec<T>, p: T, n: i64, q: Option<T>, => ()", {}},
      // The caller's own parameter in an argument binds the callee's.
      {"generic functions called with the caller's parameter",
       "fn id<T>(x: T) -> T { x }\nfn first<T>(v: Vec<T>) -> Option<T> { None }\n"
       "fn f<U>(u: U, xs: Vec<U>) { let a = id(u); let b = first(xs); let c = id(xs); }",
       "u: U, xs: Vec<U>, a: U, b: Option<U>, c: Vec<U>, => ()", {}},
      // kezc refuses it: once `T` is the caller's `U`, `U` fits only `U`.
      {"the caller's parameter and a concrete argument for one parameter",
       "fn pick<T>(a: T, b: T) -> T { a }\nfn f<U>(u: U) { let a = pick(u, 1); }", "u: U, a: ?, => ()",
       {"mismatch in argument 2: U / i64 @1"}},
      // kezc refuses it: "argument 1 of `first` expects `Vec<T>`, found `i64`".
      {"a mismatching argument is reported and leaves the parameter unknown",
       "fn first<T>(v: Vec<T>) -> T { v[0] }\nfn f() { let x = first(1); }", "x: ?, => ()",
       {"mismatch in argument 1: Vec<T> / i64 @1"}},
      {"standard associated function", "fn f() { let v: Vec<i64> = Vec::new(); let n = String::new(); }",
       "v: Vec<i64>, n: String, => ()", {}},
      {"a closure in a local", "fn f() { let add = |a: i64| a + 1; let r = add(2); }",
       "add: fn(i64) -> i64, a: i64, r: i64, => ()", {}},
      {"a closure called with too many arguments", "fn f() { let add = |a: i64| a + 1; let r = add(2, 3); }",
       "add: fn(i64) -> i64, a: i64, r: i64, => ()", {"argument count 1/2 @add(2, 3)"}},
      // A method's result is bound by its receiver and the arguments given,
      // pair by pair; a function's own type parameters are left open.
      {"the results of calls with the wrong count",
       "struct B<T> { v: T }\nimpl<T> B<T> { fn get(self) -> T { self.v } fn put<U>(self, u: U) -> Option<U> { Some(u) } }\n"
       "fn id<T>(x: T) -> T { x }\n"
       "fn f(b: B<i64>) { let mut v = [1]; let r = v.push(); let g = b.get(5); let p = b.put(); let q = b.put(\"a\", 2); "
       "let t = id(); let n = v.get(); }",
       "b: B<i64>, v: Vec<i64>, r: (), g: i64, p: Option<?>, q: Option<String>, t: ?, n: Option<i64>, => ()",
       {"argument count 1/0 @v.push()", "argument count 0/1 @b.get(5)", "argument count 1/0 @b.put()",
        "argument count 1/2 @b.put(\"a\", 2)", "argument count 1/0 @id()", "argument count 1/0 @v.get()"}},
      // Its value stays of no known type, on which kezc refuses `?`.
      {"try on a call is not guided by the success type", "fn id<T>() -> T { id() }\nfn f() { let v: i64 = id()?; }",
       "v: i64, => ()", {"invalid try: ? @id()"}},
      {"try on a loop is not guided by the success type", "fn f() { let v: i64 = loop { break Some(5); }?; }",
       "v: i64, => ()", {"try return mismatch: Option<i64> / () @loop { break Some(5); }?"}},
  });
}

// A list literal given where its elements' places hold an f64 below their
// top is built for that place as deep as it goes: each integer in it is
// stored as a float. A list already built keeps its integers.
TEST(InferCall, IntegersUnderFloatPlaces) {
  check_body_cases({
      {"an option of an integer first", "fn opts(v: Vec<Option<f64>>) { }\nfn f() { opts([Some(1), None]); }", "=> ()",
       {}},
      {"a float first makes the list's options floats", "fn opts(v: Vec<Option<f64>>) { }\nfn f() { opts([Some(1.5), Some(2)]); }", "=> ()",
       {}},
      {"an option of nothing first", "fn opts(v: Vec<Option<f64>>) { }\nfn f() { opts([None, Some(2)]); }", "=> ()",
       {}},
      // A variant is named through its enum, not found as a name of its own.
      {"a list of a program's generic enum", "enum Slot<T> { Has(T), Empty }\nfn slots(v: Vec<Slot<f64>>) { }\nfn f() { slots([Slot::Has(1), Slot::Empty]); slots([Slot::Empty, Slot::Has(2)]); }", "=> ()",
       {}},
      {"a generic enum's variants alone and nested",
       "enum Slot<T> { Has(T), Rec { v: T }, Empty }\nfn one(s: Slot<f64>) { }\nfn opt(s: Option<Slot<f64>>) { }\n"
       "fn f() { one(Slot::Has(1)); one(Slot::Rec { v: 2 }); opt(Some(Slot::Has(3))); }", "=> ()", {}},
      {"a generic enum's variant already built keeps its integers",
       "enum Slot<T> { Has(T), Empty }\nfn one(s: Slot<f64>) { }\nfn slots(v: Vec<Slot<f64>>) { }\n"
       "fn f() { let s = Slot::Has(1); one(s); slots([s]); }", "s: Slot<i64>, => ()",
       {"mismatch in argument 1: Slot<f64> / Slot<i64> @s", "mismatch in element: Slot<f64> / Slot<i64> @s",
        "mismatch in argument 1: Vec<Slot<f64>> / Vec<Slot<i64>> @[s]"}},
      {"a list of lists", "fn grid(v: Vec<Vec<f64>>) { }\nfn f() { grid([[1, 2]]); }", "=> ()", {}},
      {"a list of lists already built", "fn grid(v: Vec<Vec<f64>>) { }\nfn f(row: Vec<i64>) { grid([row]); }", "row: Vec<i64>, => ()",
       {"mismatch in element: Vec<f64> / Vec<i64> @row", "mismatch in argument 1: Vec<Vec<f64>> / Vec<Vec<i64>> @[row]"}},
      {"a list of numbers is stored as floats", "fn flat(v: Vec<f64>) { }\nfn f() { flat([1, 2]); }", "=> ()", {}},
      {"a list in a local keeps its integers", "fn flat(v: Vec<f64>) { }\nfn f() { let v = [1, 2]; flat(v); }", "v: Vec<i64>, => ()",
       {"mismatch in argument 1: Vec<f64> / Vec<i64> @v"}},
      {"under a let's annotation", "fn f() { let a: Vec<Option<f64>> = [Some(1)]; let b: Vec<Vec<f64>> = [[1]]; }",
       "a: Vec<Option<f64>>, b: Vec<Vec<f64>>, => ()", {}},
      {"returned", "fn f() -> Vec<Option<f64>> { [Some(1)] }", "=> Vec<Option<i64>>", {}},
  });
}

// `fold` gives what its closure gives, held against its start value.
TEST(InferCall, FoldGivesWhatItsClosureGives) {
  check_body_cases({
      {"an integer start summing floats gives a float",
       "fn f(v: Vec<f64>) { let s = v.iter().fold(0, |a, b| a + b); }", "v: Vec<f64>, s: f64, a: i64, b: f64, => ()",
       {}},
      {"a float start stays a float", "fn f(v: Vec<i64>) { let s = v.iter().fold(0.5, |a, b| a + b); }",
       "v: Vec<i64>, s: f64, a: f64, b: i64, => ()", {}},
      {"an integer sum stays an integer", "fn f(v: Vec<i64>) { let s = v.iter().fold(0, |a, b| a + b); }",
       "v: Vec<i64>, s: i64, a: i64, b: i64, => ()", {}},
      {"a closure giving another type", "fn f(v: Vec<i64>) { let s = v.iter().fold(0, |a, b| \"many\"); }",
       "v: Vec<i64>, s: i64, a: i64, b: i64, => ()",
       {"refused: iterator fold closure must return accumulator type `i64`, found `String` @|a, b| \"many\""}},
  });
}

// A literal template of the standard functions that format is read as the
// runtime reads it; kezc refuses what would print otherwise than written.
TEST(InferCall, FormatTemplates) {
  const std::string named =
      "template: placeholder `{name}` names a value, but placeholders take the arguments in order: write `{}` and "
      "pass the value";
  check_body_cases({
      {"placeholders that match", "fn f() { print(\"{} and {:?} {{}}\", 1, 2); }", "=> ()", {}},
      {"a named placeholder is shown where it stands", "fn f(name: String) { print(\"hello {name}\"); }",
       "name: String, => ()", {named + " @\"hello {name}\" [7+6]"}},
      {"each faulty group is reported, the count is not",
       "fn f() { let s = format(\"{0} {:.2}\", 1); }", "s: String, => ()",
       {"template: placeholder `{0}` gives a position, but placeholders take the arguments in order: write `{}` "
        "@\"{0} {:.2}\" [1+3]",
        "template: placeholder `{:.2}` has a width, precision or other format spec, which is not applied: only "
        "`{}` and `{:?}` are read @\"{0} {:.2}\" [5+5]"}},
      {"too few arguments", "fn f() { panic(\"{} {}\", 1); }", "=> !",
       {"template: template of `panic` has 2 placeholders but 1 argument is given @\"{} {}\""}},
      {"too many arguments", "fn f() { let s = format(\"{}\", 1, 2); }", "s: String, => ()",
       {"template: template of `format` has 1 placeholder but 2 arguments are given @\"{}\""}},
      {"assert's template is its second argument", "fn f() { assert(true, \"{}\"); assert(false); }", "=> ()",
       {"template: template of `assert` has 1 placeholder but 0 arguments are given @\"{}\""}},
      // Escapes move the bytes against the source text: the whole literal
      // is shown.
      {"a template with escapes", "fn f(x: i64) { print(\"\\t{x}\", x); }", "x: i64, => ()",
       {"template: placeholder `{x}` names a value, but placeholders take the arguments in order: write `{}` and "
        "pass the value @\"\\t{x}\""}},
      {"a template that is no literal is not read", "fn f(t: String) { print(t, 1); }", "t: String, => ()", {}},
      {"a program's own function of the name is not read",
       "fn print(s: String, n: i64) {}\nfn f() { print(\"{x}\", 1); }", "=> ()", {}},
      // What the callee resolves to decides, not how it is spelled.
      {"a standard function an import renames", "use print as say;\nfn f() { say(\"{}\"); }", "=> ()",
       {"template: template of `print` has 1 placeholder but 0 arguments are given @\"{}\""}},
      {"a renamed format keeps its result type", "use format as text;\nfn f() { let s = text(\"{} {}\", 1); }",
       "s: String, => ()", {"template: template of `format` has 2 placeholders but 1 argument is given @\"{} {}\""}},
      {"a local bound to the renamed function", "use assert as check;\nfn f() { let c = check; c(true, \"{}\"); }",
       "c: ?, => ()", {"template: template of `assert` has 1 placeholder but 0 arguments are given @\"{}\""}},
      {"an import of the name that reaches no standard function", "use nothing as print;\nfn f() { print(\"{}\"); }",
       "=> ()", {}},
      // An import comes before the module's own function of its name.
      {"a renamed function over one of the program", "use print as say;\nfn say(n: i64) {}\nfn f() { say(\"{}\"); }",
       "=> ()", {"template: template of `print` has 1 placeholder but 0 arguments are given @\"{}\""}},
  });
}

TEST(InferCall, TraitBounds) {
  check_body_cases({
      {"a struct without the impl", "trait Show { fn show(self) -> String; }\nstruct P { x: i64 }\n"
       "fn show<T: Show>(x: T) -> String { \"\" }\nfn f(p: P) { show(p); }",
       "p: P, => ()", {"unsatisfied bound P: Show @show(p)"}},
      {"a where clause", "trait Show { fn show(self) -> String; }\nstruct P { x: i64 }\n"
       "fn show<T>(x: T) -> String where T: Show { \"\" }\nfn f(p: P) { show(p); }",
       "p: P, => ()", {"unsatisfied bound P: Show @show(p)"}},
      // Only structs and enums carry impls of a program's traits.
      {"an i64 and a list carry no impls", "trait Show { fn show(self) -> String; }\n"
       "fn show<T: Show>(x: T) -> String { \"\" }\nfn f() { show(1); show([1]); }", "=> ()",
       {"refused: type `i64` does not implement trait `Show` (required by bound `T: Show` of `show`) @show(1)",
        "refused: type `Vec<i64>` does not implement trait `Show` (required by bound `T: Show` of `show`) @show([1])"}},
      {"with the impl", "trait Show { fn show(self) -> String; }\nstruct P { x: i64 }\n"
       "impl Show for P { fn show(self) -> String { \"p\" } }\n"
       "fn show<T: Show>(x: T) -> String { \"\" }\nfn f(p: P) { show(p); }", "p: P, => ()", {}},
      // The body applies the operator: numbers have them all, strings `+`
      // and the orders, a struct the arithmetic its impl gives a method for.
      {"operator and order bounds",
       "struct M { c: i64 }\nimpl Add for M { fn add(self, o: M) -> M { self } }\nimpl Neg for M {}\n"
       "fn sum<T: Add>(a: T, b: T) -> T { a + b }\nfn least<T: PartialOrd>(a: T, b: T) -> T { a }\n"
       "fn flip<T: Neg>(x: T) -> T { x }\n"
       "fn f(m: M) { sum(m, m); sum(\"a\", \"b\"); least(1, 2.5); least(m, m); flip(m); flip(true); least([1], [2]); }",
       "m: M, => ()",
       {"refused: type `M` does not implement trait `PartialOrd` (required by bound `T: PartialOrd` of `least`) "
        "@least(m, m)",
        "refused: type `M` does not implement trait `Neg` (required by bound `T: Neg` of `flip`) @flip(m)",
        "refused: type `bool` does not implement trait `Neg` (required by bound `T: Neg` of `flip`) @flip(true)",
        "refused: type `Vec<i64>` does not implement trait `PartialOrd` (required by bound `T: PartialOrd` of "
        "`least`) @least([1], [2])"}},
      // The caller's own parameter holds what its own bounds give.
      {"a bound held through the caller's parameter",
       "fn least<T: PartialOrd>(a: T, b: T) -> T { a }\n"
       "fn f<A: Ord, B>(a: A, b: B) { least(a, a); least(b, b); }", "a: A, b: B, => ()",
       {"refused: type `B` does not implement trait `PartialOrd` (required by bound `T: PartialOrd` of `least`) "
        "@least(b, b)"}},
  });
}

// A bound that writes arguments on its trait holds only for a type whose
// impl gives the trait those arguments, in the call's terms.
TEST(InferCall, BoundTraitArguments) {
  const std::string decls =
      "trait Box<T> { fn put(&mut self, item: T); }\nstruct Bag<T> { items: Vec<T> }\nstruct Tray<T> { items: Vec<T> }\n"
      "impl Box<String> for Bag<String> { fn put(&mut self, item: String) {} }\n"
      "impl<T> Box<T> for Tray<T> { fn put(&mut self, item: T) {} }\n"
      "struct Crate<T> { items: Vec<T> }\nimpl<T> Box<String> for Crate<T> { fn put(&mut self, item: String) {} }\n"
      "fn fill<C: Box<i64>>(c: C) {}\nfn fill_with<T, C: Box<T>>(c: C, item: T) {}\n"
      "fn fill_floats<C: Box<f64>>(c: C) {}\nfn apply(f: fn(Bag<String>) -> (), b: Bag<String>) {}\n";
  auto refused = [](const std::string& ty, const std::string& asked, const std::string& bound,
                    const std::string& callee, const std::string& at) {
    return "refused: type `" + ty + "` does not implement trait `" + asked + "` (required by bound `" + bound +
           "` of `" + callee + "`) @" + at;
  };
  check_body_cases({
      {"an impl with other arguments", (decls + "fn f(b: Bag<String>, t: Tray<String>) { fill(b); fill(t); }").c_str(),
       "b: Bag<String>, t: Tray<String>, => ()",
       {refused("Bag<String>", "Box<i64>", "C: Box<i64>", "fill", "fill(b)"),
        refused("Tray<String>", "Box<i64>", "C: Box<i64>", "fill", "fill(t)")}},
      {"the bound's parameter in the call's terms",
       (decls + "fn f(b: Bag<String>) { fill_with(b, 7); fill_with(b, \"s\"); }").c_str(), "b: Bag<String>, => ()",
       {refused("Bag<String>", "Box<i64>", "C: Box<T>", "fill_with", "fill_with(b, 7)")}},
      // Numbers do not mix in trait arguments: an i64 is no f64 there.
      {"an integer for a float", (decls + "fn f(t: Tray<i64>, u: Tray<f64>) { fill_floats(t); fill_floats(u); }").c_str(),
       "t: Tray<i64>, u: Tray<f64>, => ()",
       {refused("Tray<i64>", "Box<f64>", "C: Box<f64>", "fill_floats", "fill_floats(t)")}},
      {"the impl's parameters bound by the type's arguments",
       (decls + "fn f(t: Tray<i64>, b: Bag<String>) { fill(t); fill_with(b, \"s\"); fill_with(t, 3); }").c_str(),
       "t: Tray<i64>, b: Bag<String>, => ()", {}},
      // The caller's own parameter implements the trait as its bound says;
      // inside a generic body its own `T` is no i64.
      {"the caller's own parameters",
       (decls + "fn f<D: Box<String>, E: Box<i64>, T, G: Box<T>>(d: D, e: E, g: G) { fill(d); fill(e); fill(g); }")
           .c_str(),
       "d: D, e: E, g: G, => ()",
       {refused("D", "Box<i64>", "C: Box<i64>", "fill", "fill(d)"),
        refused("G", "Box<i64>", "C: Box<i64>", "fill", "fill(g)")}},
      // A type whose arguments nothing fixed yet is judged where its impls
      // give the trait the same arguments whatever they become; where they
      // depend on them, it is left open.
      {"a type with open arguments",
       (decls + "fn f() { fill(Crate { items: [] }); fill_with(Crate { items: [] }, \"s\"); fill(Tray { items: [] }); "
                "fill(Bag { items: [] }); }")
           .c_str(),
       "=> ()", {refused("Crate<?>", "Box<i64>", "C: Box<i64>", "fill", "fill(Crate { items: [] })")}},
      {"a function value fixed by its place",
       (decls + "fn f(b: Bag<String>) { apply(fill, b); }").c_str(), "b: Bag<String>, => ()",
       {refused("Bag<String>", "Box<i64>", "C: Box<i64>", "fill", "fill")}},
  });
}

// A generic function named as a value is fixed by the function type of the
// place it goes to, and its bounds are held there; one no place fixes, in a
// list, is refused. `print` and its kind are only called, directly or
// through the local a `let` binds them to.
TEST(InferCall, FunctionsAsValues) {
  const std::string shapes =
      "trait Shape { fn area(&self) -> i64; }\nstruct Sq { s: i64 }\n"
      "impl Shape for Sq { fn area(&self) -> i64 { self.s } }\n"
      "fn area_of<T: Shape>(s: T) -> i64 { s.area() }\nfn ident<T>(x: T) -> T { x }\n"
      "fn apply(f: fn(i64) -> i64, v: i64) -> i64 { f(v) }\nfn on_sq(f: fn(Sq) -> i64) -> i64 { f(Sq { s: 1 }) }\n"
      "fn sq_area(s: Sq) -> i64 { s.s }\n";
  const std::string any_arity = "` takes any number of values, which no function type says; call it, or bind it "
                                "with `let` and call that";
  check_body_cases({
      {"fixed by a parameter", (shapes + "fn f() { apply(area_of, 3); on_sq(area_of); apply(ident, 1); }").c_str(),
       "=> ()",
       {"refused: type `i64` does not implement trait `Shape` (required by bound `T: Shape` of `area_of`) @area_of"}},
      // What the value's own type says binds the callee's parameters, its
      // own type parameters unknown: the later arguments are held to that.
      {"binding the callee's parameters by what the value says",
       "fn ident<T>(x: bool) -> T { ident(x) }\nfn lenf<T>(v: Vec<T>) -> i64 { 0 }\n"
       "fn twice<T>(g: fn(T) -> T, v: T) -> T { g(v) }\nfn app<A, B>(g: fn(A) -> B, a: A) -> B { g(a) }\n"
       "fn f() { let a = twice(ident, 7); let b = app(lenf, 3); }",
       "a: ?, b: i64, => ()", {"mismatch in argument 2: bool / i64 @7", "mismatch in argument 2: Vec<?> / i64 @3"}},
      // A place with nothing open left cannot fix a parameter the
      // function's type never writes: kezc refuses the value there.
      {"a type parameter no place fixes",
       "fn pair<A, B>(a: String, b: B) -> String { a }\nfn show(g: fn(String, i64) -> String) -> String { g(\"n\", 1) }\n"
       "fn f() { show(pair); let k: fn(String, bool) -> String = pair; }",
       "k: fn(String, bool) -> String, => ()",
       {"refused: `pair` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @pair",
        "refused: `pair` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @pair"}},
      {"fixed by an annotated let",
       (shapes + "fn f() { let k: fn(String) -> i64 = ident; let g: fn(i64) -> i64 = ident; }").c_str(),
       "k: fn(String) -> i64, g: fn(i64) -> i64, => ()",
       {"refused: `ident` is `fn(String) -> String` here, which is no `fn(String) -> i64` @ident"}},
      {"called through its local, under the local's name",
       (shapes + "fn f() { let m = area_of; let n = m(4); let o = m(Sq { s: 2 }); }").c_str(),
       "m: fn(T) -> i64, n: i64, o: i64, => ()",
       {"refused: type `i64` does not implement trait `Shape` (required by bound `T: Shape` of `m`) @m(4)"}},
      {"fixed by no place",
       (shapes + "fn f() { let v = [ident, ident]; let w: Vec<fn(i64) -> i64> = [ident]; "
                 "print(\"{} {}\", ident, Vec::push); let o = Some(ident); ident(ident); }")
           .c_str(),
       "v: Vec<fn(T) -> T>, w: Vec<fn(i64) -> i64>, o: Option<fn(T) -> T>, => ()",
       {"refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident",
        "refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident",
        "refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident",
        "refused: `Vec::push` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @Vec::push",
        "refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident",
        "refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident"}},
      // The standard library's generic functions are values as the
      // program's are: fixed by a written function type, or by the calls
      // of the local bound to them, and refused where nothing fixes them.
      {"a standard generic function",
       "fn f() { print(\"{}\", assert_eq); let v = [assert_ne]; let k: fn(i64, i64) = assert_eq; let m = assert_eq; "
       "m(1, 2); let n = assert_ne; n(1, \"x\"); let w: fn(i64, String) = assert_eq; k(1, 2); }",
       "v: Vec<fn(T, T) -> ()>, k: fn(i64, i64) -> (), m: fn(T, T) -> (), n: fn(T, T) -> (), w: fn(i64, String) -> (), "
       "=> ()",
       {"mismatch in argument 2: i64 / String @\"x\"",
        "refused: `assert_eq` is `fn(i64, i64) -> ()` here, which is no `fn(i64, String) -> ()` @assert_eq",
        "refused: `assert_eq` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @assert_eq",
        "refused: `assert_ne` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @assert_ne"}},
      // A method of the program's own impls is generic by its impl's
      // parameters or its own; one that is neither is a plain value.
      {"a method of the program fixed by no place",
       "struct S<T> { v: Vec<T> }\nimpl<T> S<T> {\n fn new() -> S<T> { S { v: [] } }\n}\nstruct P { x: i64 }\n"
       "impl P {\n fn make() -> P { P { x: 1 } }\n fn gen<U>(u: U) -> U { u }\n}\n"
       "fn f() { print(\"{} {}\", S::new, P::make); let v = [P::gen]; let w = [P::make]; }",
       "v: Vec<fn(U) -> U>, w: Vec<fn() -> P>, => ()",
       {"refused: `S::new` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @S::new",
        "refused: `P::gen` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @P::gen"}},
      // A method's argument is no place either, where the receiver leaves
      // its type open; a written function type in it is one.
      {"given to a method where nothing fixes a function type",
       (shapes + "struct B<T> { x: Option<T> }\nimpl<T> B<T> { fn put(&mut self, v: T) { self.x = Some(v); } }\n"
                 "fn f() { let mut seen = Vec::new(); seen.push(ident); let mut b = B { x: None }; b.put(ident); "
                 "let mut fixed: Vec<fn(i64) -> i64> = []; fixed.push(ident); }")
           .c_str(),
       "seen: Vec<?>, b: B<?>, fixed: Vec<fn(i64) -> i64>, => ()",
       {"refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident",
        "refused: `ident` is generic and its type parameters are not fixed here: use it as a value only where a "
        "function type is written for it, such as an annotated `let` or a parameter @ident"}},
      // The values `map` or an iterator step calls it with fix it, as they
      // fix a closure; so does what another function given to the same
      // call gives, in whichever order they are written.
      {"fixed by the values it is called with",
       (shapes + "fn text<T>(x: T) -> String { \"\" }\n"
                 "fn after<A, B, C>(g: fn(B) -> C, f: fn(A) -> B, x: A) -> C { g(f(x)) }\n"
                 "fn f(o: Option<String>) { let m = o.map(ident); let n = [1, 2].iter().map(ident).count(); "
                 "let s = [Sq { s: 1 }].iter().map(area_of).next(); let k = [1].iter().map(area_of).next(); "
                 "let y = after(text, ident, 1); }")
           .c_str(),
       "o: Option<String>, m: Option<String>, n: i64, s: Option<i64>, k: Option<i64>, y: String, => ()",
       {"refused: type `i64` does not implement trait `Shape` (required by bound `T: Shape` of `area_of`) @area_of"}},
      {"print and format where a function type goes",
       (shapes + "fn f() { apply(print, 1); let s: fn(String) -> String = format; let say = print; apply(say, 2); "
                 "say(\"{} {}\", 1); let v = [format]; print(\"{}\", print); sq_area(print); let n = print + 1; }")
           .c_str(),
       "s: fn(String) -> String, say: ?, v: Vec<?>, n: ?, => ()",
       {"refused: `print" + any_arity + " @print", "refused: `format" + any_arity + " @format",
        "refused: `say" + any_arity + " @say",
        "template: template of `print` has 2 placeholders but 1 argument is given @\"{} {}\"",
        "refused: `print` is a function and cannot be an operand @print", "refused: `format" + any_arity + " @format",
        "refused: `print" + any_arity + " @print", "refused: `print" + any_arity + " @print"}},
  });
}

// The generated code clones or prints a value of a `Clone` or `ToString`
// parameter through its own method, else as the value itself: kezc refuses
// the types that would come out shared or as "table: 0x...".
TEST(InferCall, StandardBounds) {
  const std::string copy =
      "struct P { x: i64 }\nstruct Q { x: i64 }\nimpl Q { fn clone(self) -> Q { Q { x: self.x } } }\n"
      "fn copy<T: Clone>(x: T) -> T { x }\nfn label<T: ToString>(x: T) -> String { \"\" }\n";
  const std::string right = copy +
                            "fn f(q: Q, t: (i64, String)) { copy(1); copy(\"s\"); copy(Some(2)); copy(q); copy(t); "
                            "label(1.5); label(true); }";
  const std::string wrong = copy +
                            "fn f(p: P, v: Vec<i64>, w: (i64, Vec<i64>)) { copy(v); copy(p); copy(Ok(v)); copy(w); label(p); "
                            "label(Some(1)); label(v); }";
  const std::string own = copy + "fn f<A: Clone, B, C: Display>(a: A, b: B, c: C) { copy(a); copy(b); label(c); "
                                 "label(a); }";
  check_body_cases({
      {"values that clone and print rightly", right.c_str(), "q: Q, t: (i64, String), => ()", {}},
      {"values that would be shared or printed as a table", wrong.c_str(), "p: P, v: Vec<i64>, w: (i64, Vec<i64>), => ()",
       {"not Clone: Vec<i64> for T of copy @copy(v)", "not Clone: P for T of copy @copy(p)",
        "not Clone: Result<Vec<i64>, ?> for T of copy @copy(Ok(v))",
        "not Clone: (i64, Vec<i64>) for T of copy @copy(w)", "not ToString: P for T of label @label(p)",
        "not ToString: Option<i64> for T of label @label(Some(1))",
        "not ToString: Vec<i64> for T of label @label(v)"}},
      {"the caller's own parameter holds by its own bounds", own.c_str(), "a: A, b: B, c: C, => ()",
       {"not Clone: B for T of copy @copy(b)", "not ToString: A for T of label @label(a)"}},
      {"the methods on a parameter without the bound",
       "fn f<T, U: Clone + ToString>(t: T, u: U) { let a = t.clone(); let b = t.to_string(); let c = u.clone(); "
       "let d = u.to_string(); }",
       "t: T, u: U, a: T, b: String, c: U, d: String, => ()",
       {"not Clone: T @t.clone()", "not ToString: T @t.to_string()"}},
      // The text is a String as kezc types it, so nothing about it is
      // asked (`s + "x"` concatenates).
      {"the text of a parameter's value",
       "fn f<T: ToString + Clone>(v: T) -> String { let s = v.to_string(); let c = v.clone(); "
       "let n = v.to_string().len(); s + \"x\" }",
       "v: T, s: String, c: T, n: i64, => String", {}},
  });
}

// A list literal given where the callee's own parameter is its element
// type binds nothing when its elements disagree, so they are held to each
// other as kezc holds a list it types alone; what agreed still binds the
// parameter and meets its bounds.
TEST(InferCall, ListsBindingAParameter) {
  const std::string joined = "fn joined<T: ToString>(values: Vec<T>) -> String { \"\" }\n";
  check_body_cases({
      {"elements that disagree", (joined + "fn f() { joined([Some(1), 2, 3]); let w = [Some(1), 2]; }").c_str(),
       "w: Vec<Option<i64>>, => ()",
       {"refused: Vec literal mixes incompatible element types `Option<i64>` and `i64` @2",
        "refused: Vec literal mixes incompatible element types `Option<i64>` and `i64` @3",
        "not ToString: Option<i64> for T of joined @joined([Some(1), 2, 3])",
        "refused: Vec literal mixes incompatible element types `Option<i64>` and `i64` @2"}},
      {"elements that agree, numbers widened and options of nothing filled from the others",
       (joined + "fn f() { joined([1, 2.5]); joined([\"a\", \"b\"]); let o = [None, Some(1)]; }").c_str(),
       "o: Vec<Option<i64>>, => ()", {}},
      {"kinds that differ whatever is open inside them",
       "fn f() { let v = [Some(1), None, Some]; }", "v: Vec<Option<i64>>, => ()",
       {"refused: Vec literal mixes incompatible element types `Option<i64>` and `fn(?) -> Option<?>` @Some"}},
      {"a declared element type holds each element on its own",
       "fn f() { let v: Vec<i64> = [1, \"s\", true]; }", "v: Vec<i64>, => ()",
       {R"(mismatch in element: i64 / String @"s")", "mismatch in element: i64 / bool @true"}},
  });
}

// A parameter met by two arguments takes the type both make, in either
// order and at every depth: a part the first leaves open is the second's.
TEST(InferCall, ParameterMetTwiceWithAnOpenSide) {
  const std::string pick = "fn pick<T>(c: bool, a: T, b: T) -> T { a }\nstruct Cell<T> { v: T }\n";
  check_body_cases({
      {"an open payload filled from the later argument",
       (pick + "fn f() { let a = pick(true, None, Some([7])); let b = pick(true, Some([7]), None); "
               "let c = pick(true, Err(\"x\"), Ok(Some(\"y\"))); let d = pick(true, [], [[2.5]]); }")
           .c_str(),
       "a: Option<Vec<i64>>, b: Option<Vec<i64>>, c: Result<Option<String>, String>, d: Vec<Vec<f64>>, => ()", {}},
      {"a generic struct's literal filled from the place it goes to and its value",
       (pick + "fn f() { let a = pick(true, Cell { v: None }, Cell { v: Some(1) }); "
               "let b: Cell<Option<f64>> = Cell { v: Some(1) }; }")
           .c_str(),
       "a: Cell<Option<i64>>, b: Cell<Option<f64>>, => ()", {}},
      {"what an open side leaves cannot take another type",
       "fn pick3<T>(a: T, b: T, c: T) -> T { a }\nfn texts() -> Option<String> { None }\n"
       "fn f() { let a = pick3(None, Some(1), texts()); let b = pick3([], [[1]], [[\"s\"]]); }",
       "a: ?, b: ?, => ()",
       {"mismatch in argument 3: Option<i64> / Option<String> @texts()",
        "mismatch in argument 3: Vec<Vec<i64>> / Vec<Vec<String>> @[[\"s\"]]"}},
      // kezc refuses the argument, once; not its payload as well.
      {"a constructor's payload that cannot take the earlier binding",
       "fn pick3<T>(a: T, b: T, c: T) -> T { a }\n"
       "fn f(k: i64) { let a = pick3(Err(\"x\"), Ok(2), Err(k)); let b = pick3(Some(\"s\"), None, Some(k)); }",
       "k: i64, a: ?, b: ?, => ()",
       {"mismatch in argument 3: Result<i64, String> / Result<?, i64> @Err(k)",
        "mismatch in argument 3: Option<String> / Option<i64> @Some(k)"}},
  });
}

// A generic body's operator on two values of its own bounded parameter
// gives that parameter's type, which a declared result then holds.
TEST(InferCall, OperatorsOnTheBodysOwnParameters) {
  check_body_cases({
      {"negation and arithmetic keep the parameter",
       "fn f<T: Neg + Add>(x: T, y: T) -> f64 { let a = -x; let b = x + y; let c = b + x; a }",
       "x: T, y: T, a: T, b: T, c: T, => T", {"mismatch in return position: f64 / T @{ let a = -x; let b = x + y; let c = b + x; a }"}},
      {"without the bound there is no value",
       "fn f<T: Add>(x: T) -> T { let a = -x; x + x }", "x: T, a: ?, => T",
       {"refused: type `T` does not implement operator trait `Neg` @-x"}},
  });
}

// A path names the method without a value to run it on; the call is
// refused whatever its arguments, and they are still typed.
TEST(InferCall, MethodsTakingSelfCalledThroughTheirPath) {
  const std::string p =
      "struct P { v: i64 }\nimpl P { fn get(&self) -> i64 { self.v } fn make(v: i64) -> P { P { v: v } } }\n"
      "trait Show { fn show(&self) -> String; fn label() -> String; }\n"
      "impl Show for P { fn show(&self) -> String { \"p\" } fn label() -> String { \"P\" } }\n";
  check_body_cases({
      {"without the receiver", (p + "fn f() { let a = P::get(); }").c_str(), "a: i64, => ()",
       {"method path call P::get @P::get()"}},
      {"with the receiver", (p + "fn f(q: P) { let a = P::get(q); let b = P::get(1 + true); }").c_str(),
       "q: P, a: i64, b: i64, => ()",
       {"method path call P::get @P::get(q)", "invalid binary +: i64, bool @1 + true",
        "method path call P::get @P::get(1 + true)"}},
      {"a trait's method, through the trait and the type",
       (p + "fn f(q: P) { let a = Show::show(q); let b = P::show(q); }").c_str(), "q: P, a: String, b: String, => ()",
       {"method path call Show::show @Show::show(q)", "method path call P::show @P::show(q)"}},
      {"standard methods", "fn f(o: Option<i64>) { let a = Option::unwrap(o); let n = Vec::len([1]); "
       "let s = String::len(\"ab\"); let c = Iter::count([1].iter()); }",
       "o: Option<i64>, a: ?, n: i64, s: i64, c: i64, => ()",
       {"method path call Option::unwrap @Option::unwrap(o)", "method path call Vec::len @Vec::len([1])",
        "method path call String::len @String::len(\"ab\")", "method path call Iter::count @Iter::count([1].iter())"}},
      {"a generic type's method gives no type of its parameter",
       "struct W<T> { x: T }\nimpl<T> W<T> { fn take(self) -> T { self.x } }\nfn f(w: W<i64>) { let a = W::take(w); }",
       "w: W<i64>, a: ?, => ()", {"method path call W::take @W::take(w)"}},
      // Functions without a receiver are called through their paths.
      {"associated functions and trait functions",
       (p + "fn f() { let q = P::make(1); P::label(); let v: Vec<i64> = Vec::new(); let s = q.get(); }").c_str(),
       "q: P, v: Vec<i64>, s: i64, => ()", {}},
      {"a program's own type named like a standard one",
       "struct Vec { n: i64 }\nimpl Vec { fn len(v: Vec) -> i64 { v.n } }\nfn f(v: Vec) { let n = Vec::len(v); }",
       "v: Vec, n: i64, => ()", {}},
      // A local names no type: the path still names the standard one.
      {"a local named like the type", "fn f() { let Vec = 1; let n = Vec::len([1]); }", "Vec: i64, n: i64, => ()",
       {"method path call Vec::len @Vec::len([1])"}},
      // Named without a call the path is the function its calls run, with
      // the value it is called on first.
      {"as a value", (p + "fn f() { let g = P::get; let n = g(2); }").c_str(), "g: fn(P) -> i64, n: i64, => ()",
       {"mismatch in argument 1: P / i64 @2"}},
  });
}

// A function without `self` called on a value would get the value as its
// first argument; the call is refused, and a name that is neither method
// nor function is still unknown.
TEST(InferCall, FunctionsWithoutSelfCalledOnAValue) {
  const std::string p =
      "struct P { v: i64 }\nimpl P { fn get(&self) -> i64 { self.v } fn make(v: i64) -> P { P { v: v } } }\n"
      "trait Show { fn label() -> String { \"P\" } }\nimpl Show for P {}\n";
  check_body_cases({
      {"an associated function", (p + "fn f(q: P) { let a = q.make(1); let b = P { v: 1 }.make(2); }").c_str(),
       "q: P, a: ?, b: ?, => ()",
       {"associated call P::make @q.make(1)", "associated call P::make @P { v: 1 }.make(2)"}},
      {"a trait's function", (p + "fn f(q: P) { let a = q.label(); }").c_str(), "q: P, a: ?, => ()",
       {"associated call P::label @q.label()"}},
      {"methods and unknown names", (p + "fn f(q: P) { let a = q.get(); let b = q.nothing(); }").c_str(),
       "q: P, a: i64, b: ?, => ()", {"unknown method nothing on P @q.nothing()"}},
      {"a trait's members through the trait",
       (p + "fn f() { let a = Show::label(); let g = Show::label; let h = P::label(); }").c_str(), "a: ?, g: ?, h: String, => ()",
       {"trait member path Show::label @Show::label()", "trait member path Show::label @Show::label"}},
      {"the standard constructors", "fn f(v: Vec<i64>, s: String) { let w = v.new(); let t = s.new(); }",
       "v: Vec<i64>, s: String, w: ?, t: ?, => ()",
       {"associated call Vec::new @v.new()", "associated call String::new @s.new()"}},
  });
}

TEST(InferCall, CallInfos) {
  const InferredFile file(R"(
fn id<T>(x: T) -> T { x }
fn two(a: i64, b: i64) -> i64 { a }
fn f() {
  let a = id(1);
  let b = two(1);
  let add = |v: i64| v;
  let c = add(1);
  let d = Some();
  let e = format("x", 1);
  let g = (1)(2);
}
)");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  expect_call_infos(file, *b, {
      {"id(1)", "(i64) -> i64 [definition]"},
      {"two(1)", "none"},
      {"add(1)", "(i64) -> i64 [closure]"},
      {"Some()", "() -> ? [standard]"},
      {"format(\"x\", 1)", "(String) -> String [standard]"},
      {"(1)(2)", "() -> ? [unknown]"},
  });
  // The argument of a call with the wrong count is still typed, as kezc
  // types it, so what is wrong inside it is found too.
  const auto two = call_at(file, *b, "two(1)");
  ASSERT_TRUE(two);
  const auto& args = b->lowered.body.exprs[two->value].get<Expr::Call>()->args;
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(b->result.expr_type(args[0]), Ty::i64());
  // The closure target names the closure expression.
  const CallInfo* info = b->result.call_info(*call_at(file, *b, "add(1)"));
  ASSERT_NE(info, nullptr);
  EXPECT_NE(b->lowered.body.exprs[info->target.id].get<Expr::Closure>(), nullptr);
}

TEST(InferCall, GenericHelpers) {
  const GenericParamId t{7, 0};
  const GenericParamId u{7, 1};
  Substitution s;
  s.bind(t, Ty::i64());
  refine_generic_bindings(Ty::vec(Ty::param(t, "T")), Ty::vec(Ty::f64()), s);
  ASSERT_NE(s.get(t), nullptr);
  EXPECT_EQ(*s.get(t), Ty::f64());
  // An unbound parameter stays unbound; unknown and never widen nothing.
  refine_generic_bindings(Ty::param(u, "U"), Ty::string(), s);
  EXPECT_EQ(s.get(u), nullptr);
  refine_generic_bindings(Ty::param(t, "T"), Ty::unknown(), s);
  EXPECT_EQ(*s.get(t), Ty::f64());

  invalidate_generics(Ty::hash_map(Ty::param(t, "T"), Ty::option(Ty::param(u, "U"))), s);
  ASSERT_NE(s.get(u), nullptr);
  EXPECT_TRUE(s.get(t)->is(TyKind::Unknown));
  EXPECT_TRUE(s.get(u)->is(TyKind::Unknown));
}

}  // namespace
}  // namespace kez::analysis
