#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/body_test_support.hpp"
#include "server/analysis/infer_case_support.hpp"

namespace kez::analysis {
namespace {

using testing::BodyCase;
using testing::check_body_cases;
using testing::InferredBody;
using testing::InferredFile;

TEST(InferStatement, Cases) {
  check_body_cases({
      {"let annotation mismatch", "fn f() { let a: i64 = \"s\"; }", "a: i64, => ()",
       {"mismatch in let annotation: i64 / String @\"s\""}},
      {"f64 from an integer", "fn f() { let a: f64 = 1; }", "a: f64, => ()", {}},
      {"an unparsable let type", "fn f() { let a: Vec<?> = 1; }", "a: ?, => ()", {}},
      // A list with its element left out is still a list, as kezc reads it.
      {"a list type without its element", "fn f() { let a: Vec<> = 1; }", "a: Vec<?>, => ()",
       {"mismatch in let annotation: Vec<?> / i64 @1"}},
      // A type not settled inside is still of its kind: kezc refuses a map
      // or a vector where a string or an integer is declared.
      {"a map of unknown types where a string is declared",
       "fn f() { let m = HashMap::new(); let s: String = m; }", "m: HashMap<?, ?>, s: String, => ()",
       {"mismatch in let annotation: String / HashMap<?, ?> @m"}},
      {"a vector of boxes where an integer is declared", "fn f(v: Vec<Box>) { let t: i64 = v; }",
       "v: Vec<?>, t: i64, => ()", {"mismatch in let annotation: i64 / Vec<?> @v"}},
      {"unknown parts fit any type", "fn f() { let m = HashMap::new(); let n: HashMap<String, i64> = m; }",
       "m: HashMap<?, ?>, n: HashMap<String, i64>, => ()", {}},
      {"return of an integer from a String function", "fn f() -> String { return 1; }", "=> !",
       {"mismatch in return position: String / i64 @1"}},
      {"a bare return with a semicolon", "fn f() -> String { return; }", "=> !",
       {"mismatch in return position: String / () @{ return; }"}},
      {"a bare return without one", "fn f() -> String { return }", "=> !", {}},
      {"break with a value in while", "fn f() { while true { break 1; } }", "=> ()", {"break with value @1"}},
      // The break is the inner loop's: `while true` is left by none.
      {"break with a value in a loop inside while", "fn f() { while true { let v = loop { break 1; }; } }",
       "v: i64, => !", {}},
      {"a loop with a break in an if does not diverge", "fn f() -> i64 { loop { if true { break; } } 1 }", "=> i64",
       {}},
      {"a loop whose break is in a nested while diverges", "fn f() -> i64 { loop { while true { break; } } 1 }",
       "=> !", {}},
      // A loop expression folds the breaks of closures inside it into its own
      // break values, so it does not diverge. The closure is bound by `let`,
      // so its `break` leaves no loop of its own function.
      {"a loop expression with a break in a closure", "fn f() -> i64 { loop { let g = || { break; }; g(); } 1 }",
       "g: fn() -> !, => i64", {"break outside a loop @break;"}},
  });
}

// `break` and `continue` need a loop around them in their own Lua function,
// counted as kezc counts it: a closure bound by `let` starts again with
// none, any other closure may be inlined into a loop and counts as one,
// unless kezc certainly keeps it as a function: the step of a chain that
// nothing consumes.
TEST(InferStatement, LoopExitsOutsideLoops) {
  check_body_cases({
      {"in a function body", "fn f(n: i64) -> i64 { if n > 3 { break; } n }", "n: i64, => i64",
       {"break outside a loop @break;"}},
      {"in a match arm", "fn f(n: i64) -> i64 { match n { 0 => { continue; } _ => n } }", "n: i64, => i64",
       {"continue outside a loop @continue;"}},
      {"inside every kind of loop",
       "fn f(v: Vec<i64>) { let mut i = 0; while i < 3 { i += 1; if i == 2 { continue; } break; } "
       "for x in v { if x > 1 { break; } continue; } let y = loop { break 1; }; loop { break; } "
       "let mut w = [1]; while let Some(z) = w.pop() { continue; } }",
       "v: Vec<i64>, i: i64, x: i64, y: i64, w: Vec<i64>, z: i64, => ()", {}},
      {"a closure bound by let inside a loop",
       "fn f() { for k in 0..3 { let g = |x: i64| { if x > 1 { break; } x }; g(k); } }",
       "k: i64, g: fn(i64) -> i64, x: i64, => ()", {"break outside a loop @break;"}},
      {"a closure bound by let with its own loop", "fn f() { let g = || { loop { break; } }; g(); }", "g: fn() -> (), => ()",
       {}},
      {"a step of a chain nothing consumes is a function of its own",
       "fn f(v: Vec<i64>) { let w = v.iter().map(|x| { if x > 1 { continue; } x }); }",
       "v: Vec<i64>, w: Iterator<i64>, x: i64, => ()", {"continue in a closure of its own @continue;"}},
      {"through parentheses, at any step, with its own loops",
       "fn f(v: Vec<i64>) { for k in v { let w = (v.iter().filter((|x| { if x > k { break; } true }))).map(|y| { "
       "for z in 0..y { continue; } y }); } }",
       "v: Vec<i64>, k: i64, w: Iterator<i64>, x: i64, y: i64, z: i64, => ()",
       {"break in a closure of its own @break;"}},
      // A step of a fused chain and an option's `map` are inlined into the
      // loops around them.
      {"a consumed chain, a chain a loop walks, an option's map",
       "fn f(v: Vec<i64>, o: Option<i64>) { for k in v { let n = v.iter().map(|x| { if x > 1 { break; } x }).count(); "
       "for y in v.iter().filter(|x| { if k > 1 { break; } true }) { } let p = o.map(|x| { if x > 1 { break; } x }); "
       "let q = (v.iter().map(|x| { if x > 1 { break; } x })).count(); } }",
       "v: Vec<i64>, o: Option<i64>, k: i64, n: i64, x: i64, y: i64, x: i64, p: Option<i64>, x: i64, q: i64, "
       "x: i64, => ()",
       {}},
      {"one report for each statement", "fn f() { break; continue; }", "=> !",
       {"break outside a loop @break;", "continue outside a loop @continue;"}},
  });
}

// Where kezc inlines a closure, a `break` leaves the loop its code lands
// in and a `continue` jumps to the label of a loop around whose body holds
// a `continue` of its own; the loop a fused chain becomes has no label. A
// chain kezc cannot fuse keeps its steps as functions.
TEST(InferStatement, JumpsInInlinedClosures) {
  check_body_cases({
      {"continue in a fused step with no label around",
       "fn f(v: Vec<i64>) { for k in v { let n = v.iter().filter(|x| { if x > k { continue; } true }).count(); } }",
       "v: Vec<i64>, k: i64, n: i64, x: i64, => ()", {"continue in a closure of its own @continue;"}},
      {"the loop's own continue gives it the label",
       "fn f(v: Vec<i64>) { for k in v { if k == 1 { continue; } "
       "let n = v.iter().filter(|x| { if x > k { continue; } true }).count(); } }",
       "v: Vec<i64>, k: i64, n: i64, x: i64, => ()", {}},
      {"a label further out is reached",
       "fn f(v: Vec<i64>) { for a in v { if a == 1 { continue; } for b in v { "
       "let n = v.iter().filter(|x| { if x > b { continue; } true }).count(); } } }",
       "v: Vec<i64>, a: i64, b: i64, n: i64, x: i64, => ()", {}},
      {"a continue inside a closure gives no label",
       "fn f(v: Vec<i64>) { for k in v { while true { let n = v.iter().filter(|x| { if x > k { continue; } true })"
       ".count(); break; } } }",
       "v: Vec<i64>, k: i64, n: i64, x: i64, => ()", {"continue in a closure of its own @continue;"}},
      {"a fused for loop runs its steps inside it",
       "fn f(v: Vec<i64>) { for y in v.iter().map(|x| { if x > 1 { break; } x }) { } "
       "for y in v.iter().map(|x| { if x > 1 { continue; } x }) { } "
       "for y in v.iter().map(|x| { if x > 1 { continue; } x }) { if y > 2 { continue; } } }",
       "v: Vec<i64>, y: i64, x: i64, y: i64, x: i64, y: i64, x: i64, => ()",
       {"continue in a closure of its own @continue;"}},
      {"a fused chain with no loop around leaves its own loop",
       "fn f(v: Vec<i64>) { let n = v.iter().filter(|x| { if x > 1 { break; } true }).count(); }",
       "v: Vec<i64>, n: i64, x: i64, => ()", {}},
      {"chains that do not fuse: a rev after another step, a range or an iterator held in a local",
       "fn f(v: Vec<i64>) { for k in v { let a = v.iter().filter(|x| x > 0).rev().filter(|x| { if x > k { break; } "
       "true }).count(); let r = 0..3; let b = r.filter(|x| { if x > k { break; } true }).count(); "
       "let it = v.iter(); let c = it.map(|x| { if x > k { break; } x }).count(); "
       "let d = v.iter().rev().filter(|x| { if x > k { break; } true }).count(); "
       "let e = (0..3).filter(|x| { if x > k { break; } true }).count(); } }",
       "v: Vec<i64>, k: i64, a: i64, x: i64, x: i64, r: Iterator<i64>, b: i64, x: i64, it: Iterator<i64>, c: i64, "
       "x: i64, d: i64, x: i64, e: i64, x: i64, => ()",
       {"break in a closure of its own @break;", "break in a closure of its own @break;",
        "break in a closure of its own @break;"}},
      {"an option's map with no loop around, and in a loop without a label",
       "fn f(v: Vec<i64>, o: Option<i64>) { let p = o.map(|x| { if x > 1 { break; } x }); for k in v { "
       "let q = o.map(|x| { if x > k { continue; } x }); let r = o.map(|x| { if x > k { break; } x }); } }",
       "v: Vec<i64>, o: Option<i64>, p: Option<i64>, x: i64, k: i64, q: Option<i64>, x: i64, r: Option<i64>, "
       "x: i64, => ()",
       {"continue in a closure of its own @continue;", "break in a closure of its own @break;"}},
  });
}

TEST(InferFor, ElementTypes) {
  check_body_cases({
      {"a Vec", "fn f(v: Vec<String>) { for x in v { } }", "v: Vec<String>, x: String, => ()", {}},
      {"an iterator", "fn f(v: Vec<i64>) { for x in v.iter().enumerate() { } }",
       "v: Vec<i64>, x: (i64, i64), => ()", {}},
      {"an integer", "fn f() { for x in 5 { } }", "x: ?, => ()", {"not iterable: i64 @5"}},
      {"a HashMap", "fn f(m: HashMap<String, i64>) { for x in m { } }", "m: HashMap<String, i64>, x: ?, => ()",
       {"not iterable: HashMap<String, i64> @m"}},
      {"an unknown", "fn f(u: Nope) { for x in u { } }", "u: ?, x: ?, => ()", {}},
      // A kind no loop walks, whatever of it is still open.
      {"an option of an open type", "fn f() { for x in Some([]) { } for y in None { } }", "x: ?, y: ?, => ()",
       {"not iterable: Option<Vec<?>> @Some([])", "not iterable: Option<?> @None"}},
      {"a diverging iterable", "fn f() { for x in { return; } { } }", "x: ?, => !", {}},
      // The body's own parameter and a trait object may stand for a number
      // or a table of methods, which no loop walks.
      {"open types", "trait Shape { fn area(&self) -> i64; }\nfn f<T>(t: T, d: &dyn Shape, v: Vec<T>) { for x in t { } "
       "for y in d { } for z in v { } }",
       "t: T, d: dyn Shape, v: Vec<T>, x: ?, y: ?, z: T, => ()", {"not iterable: T @t", "not iterable: dyn Shape @d"}},
      // kezc knows no type of a Lua string function's result and asks for
      // one; a known result and an unknown name are not asked about.
      {"values of a type kezc does not know",
       "fn f(s: String) { for a in s.find(\" \") { } let w = s.find(\"x\"); for b in w { } for c in s.split(\" \") { } "
       "for d in zz { } }",
       "s: String, a: ?, w: ?, b: ?, c: String, d: ?, => ()",
       {"refused: cannot infer the type of this expression; add a type annotation @s.find(\" \")",
        "refused: cannot infer the type of this expression; add a type annotation @w"}},
  });
}

TEST(InferPattern, Narrowing) {
  check_body_cases({
      {"Some narrows", "fn f(o: Option<i64>) { match o { Some(x) => x, None => 0 }; }",
       "o: Option<i64>, x: i64, => ()", {}},
      {"Ok does not resolve against an option", "fn f(o: Option<i64>) { match o { Ok(x) => 1, _ => 0 }; }",
       "o: Option<i64>, x: ?, => ()", {"refused: pattern `Ok` cannot match `Option<i64>` @Ok(x)"}},
      {"Some against a result and against a number",
       "fn f(r: Result<i64, String>, n: i64) { match r { None => 1, _ => 0 }; match n { Some(x) => 1, _ => 0 }; }",
       "r: Result<i64, String>, n: i64, x: ?, => ()",
       {"refused: pattern `None` cannot match `Result<i64, String>` @None",
        "refused: pattern `Some` cannot match `i64` @Some(x)"}},
      {"Err of a result", "fn f(r: Result<i64, String>) { if let Err(e) = r { } }",
       "r: Result<i64, String>, e: String, => ()", {}},
      {"a string pattern against i64", "fn f(n: i64) { match n { \"s\" => 1, _ => 2 }; }", "n: i64, => ()",
       {"refused: pattern value has type `String`, cannot match `i64` @\"s\""}},
      {"an integer pattern against f64", "fn f(n: f64) { match n { 1 => 1, _ => 2 }; }", "n: f64, => ()", {}},
      {"a range pattern against a string", "fn f(s: String) { match s { 1..5 => 1, _ => 2 }; }", "s: String, => ()",
       {"pattern mismatch in branch: String / i64 @1..5"}},
      {"a record variant of a generic enum",
       "enum E<T> { A { v: T, n: i64 }, B }\nfn f(e: E<String>) { match e { E::A { v, n } => 1, E::B => 2 }; }",
       "e: E<String>, v: String, n: i64, => ()", {}},
      {"a tuple variant of a generic enum",
       "enum E<T> { A(T, i64), B }\nfn f(e: E<bool>) { match e { E::A(a, b) => 1, _ => 2 }; }",
       "e: E<bool>, a: bool, b: i64, => ()", {}},
      {"a variant of another enum is not found",
       "enum E { A(i64) }\nenum G { A(String) }\nfn f(g: G) { match g { E::A(a) => 1, _ => 2 }; }",
       "g: G, a: ?, => ()", {"refused: pattern `E::A` cannot match `G` @E::A(a)"}},
      {"unit and record variants of another enum",
       "enum E { A, B { n: i64 } }\nenum G { A, C }\n"
       "fn f(g: G) { match g { E::A => 1, E::B { n } => 2, G::Z => 3, _ => 4 }; }",
       "g: G, n: ?, => ()",
       {"refused: pattern `E::A` cannot match `G` @E::A", "refused: pattern `E::B` cannot match `G` @E::B { n }"}},
      {"the scrutinee keeps its type in the arm", "fn f(o: Option<i64>) { if let Some(x) = o { let y = o; } }",
       "o: Option<i64>, x: i64, y: Option<i64>, => ()", {}},
  });
}

// A pattern naming a struct destructures a value of that struct, a
// standard one included, with the value's type arguments; against a value
// of another known type it cannot match.
// A variant pattern against a value whose type arguments are the caller's
// own parameters binds values of those parameters, with their bounds'
// methods.
TEST(InferPattern, PayloadsOfTheCallersOwnParameters) {
  check_body_cases({
      {"an option of the caller's parameter",
       "trait Shape { fn area(self) -> i64; }\n"
       "fn f<T: Shape>(items: Vec<T>) { let k = match items.iter().next() { Some(s) => s.area(), None => 0 }; }",
       "items: Vec<T>, k: i64, s: T, => ()", {}},
      {"both sides of a result",
       "fn f<T, E>(r: Result<T, E>) { match r { Ok(v) => { let a = v; } Err(e) => { let b = e; } } }",
       "r: Result<T, E>, v: T, a: T, e: E, b: E, => ()", {}},
      {"a program's generic enum",
       "enum Slot<V> { Has(V), Pair(V, i64), Empty }\n"
       "fn f<U>(s: Slot<U>) { match s { Slot::Has(x) => { } Slot::Pair(y, n) => { } Slot::Empty => { } } }",
       "s: Slot<U>, x: U, y: U, n: i64, => ()", {}},
  });
}

TEST(InferPattern, StructPatterns) {
  check_body_cases({
      {"the program's struct",
       "struct P { x: i64, s: String }\nfn f(p: P) { match p { P { x: a, s } => 1 }; if let P { x: b, .. } = p { } }",
       "p: P, a: i64, s: String, b: i64, => ()", {}},
      {"a generic struct takes the value's arguments",
       "struct W<T> { v: T }\nfn f(w: W<String>) { match w { W { v } => 1 }; }", "w: W<String>, v: String, => ()",
       {}},
      {"a standard struct",
       "fn f(e: AnnotationEntry) { match e { AnnotationEntry { annotation: n, target, .. } => 1 }; }",
       "e: AnnotationEntry, n: String, target: AnnotationTarget, => ()", {}},
      {"a field the struct lacks", "struct P { x: i64 }\nfn f(p: P) { match p { P { y } => 1 }; }", "p: P, y: ?, => ()",
       {}},
      {"a struct against another type",
       "struct P { x: i64 }\nstruct Q { x: i64 }\nfn f(q: Q, n: i64) { match q { P { x } => 1, _ => 2 }; "
       "match n { P { x: y } => 1, _ => 2 }; }",
       "q: Q, n: i64, x: ?, y: ?, => ()",
       {"refused: pattern `P` cannot match `Q` @P { x }", "refused: pattern `P` cannot match `i64` @P { x: y }"}},
      {"a value of unknown type", "struct P { x: i64 }\nfn f(u: Nope) { match u { P { x } => 1, _ => 2 }; }",
       "u: ?, x: ?, => ()", {}},
  });
}

// A tuple pattern lists as many elements as its variant's payload has;
// the elements beyond it still bind, as unknown.
TEST(InferPattern, PayloadCounts) {
  check_body_cases({
      {"variants of the program's enum",
       "enum Msg { Move(i64, i64), Quit, Write { text: String } }\n"
       "fn f(m: Msg) { match m { Msg::Move(x) => 1, Msg::Move(a, b, c) => 2, Msg::Quit(q) => 3, Msg::Quit() => 4, "
       "Msg::Move(d, e) => 5, Msg::Quit => 6, _ => 7 }; }",
       "m: Msg, x: i64, a: i64, b: i64, c: ?, q: ?, d: i64, e: i64, => ()",
       {"pattern payload Msg::Move 2/1 @Msg::Move(x)", "pattern payload Msg::Move 2/3 @Msg::Move(a, b, c)",
        "pattern payload Msg::Quit unit/1 @Msg::Quit(q)", "pattern payload Msg::Quit unit/0 @Msg::Quit()"}},
      {"the standard variants",
       "fn f(o: Option<i64>, r: Result<i64, String>) { match o { Some(a, b) => 1, None(n) => 2, Some() => 3, "
       "_ => 4 }; match r { Ok(x, y) => 1, Err() => 2, Ok(v) => 3, Err(e) => 4 }; }",
       "o: Option<i64>, r: Result<i64, String>, a: i64, b: ?, n: ?, x: i64, y: ?, v: i64, e: String, => ()",
       {"pattern payload Some 1/2 @Some(a, b)", "pattern payload Option::None unit/1 @None(n)",
        "pattern payload Some 1/0 @Some()", "pattern payload Ok 1/2 @Ok(x, y)", "pattern payload Err 1/0 @Err()"}},
      // Nested patterns are checked against their own variants; a pattern
      // naming no variant of the scrutinee is a question of its own.
      {"nested and unresolved",
       "enum Sh { Circle(i64) }\nfn f(o: Option<Sh>, n: Nope) { match o { Some(Sh::Circle(r, t)) => 1, _ => 2 }; "
       "match n { Sh::Circle(a, b) => 1, _ => 2 }; }",
       "o: Option<Sh>, n: ?, r: i64, t: ?, a: ?, b: ?, => ()",
       {"pattern payload Sh::Circle 1/2 @Sh::Circle(r, t)"}},
  });
}

// A pattern naming something with no tag to test is refused whatever the
// scrutinee's type, as kezc refuses it before typing: it would reach the
// generated code as a variant it is not.
TEST(InferPattern, PatternsThatNameNoVariant) {
  check_body_cases({
      {"structs, enums, functions and standard types",
       "struct P { x: i64 }\nenum Sh { Dot }\nfn h() -> i64 { 1 }\n"
       "fn f<T>(t: T, p: P) { match p { P => 1 }; match p { P(a) => a }; "
       "match t { Sh => 1, Vec(v) => 2, h() => 3, h { x } => 4, _ => 5 }; }",
       "t: T, p: P, a: ?, v: ?, x: ?, => ()",
       {"no variant P @P", "no variant P @P(a)", "no variant Sh @Sh", "no variant Vec @Vec(v)", "no variant h @h()",
        "no struct or variant h @h { x }"}},
      {"standard variants with named fields",
       "fn f(o: Option<i64>, r: Result<i64, String>) { match o { Some { a } => 1, None { } => 2 }; "
       "match r { Err { e } => 1, _ => 2 }; }",
       "o: Option<i64>, r: Result<i64, String>, a: ?, e: ?, => ()",
       {"no struct variant Option::Some @Some { a }", "no struct variant Option::None @None { }",
        "no struct variant Result::Err @Err { e }"}},
      {"variants and structs in their own places",
       "struct P { x: i64 }\nenum Sh { Dot, Box(i64) }\nfn f<T>(t: T, p: P, o: Option<i64>) { "
       "match t { Sh::Dot => 1, Sh::Box(n) => 2, P { x } => 3, _ => 4 }; match o { Some(v) => 1, None => 2 }; "
       "match p { P { x: y } => y }; }",
       "t: T, p: P, o: Option<i64>, n: ?, x: ?, v: i64, y: i64, => ()", {}},
  });
}

// The alternatives of an arm bind the same names with agreeing types; the
// finding stands at the first alternative's binding when a later one lacks
// the name, else at the later one's. A name bound by several alternatives
// is no one binding to local resolution, but it has the last
// alternative's type, as kezc types it.
TEST(InferPattern, AlternativesBindTheSameNames) {
  check_body_cases({
      {"a name missing or of another type",
       "enum E { A(i64), B(i64), C, D(String) }\n"
       "fn f(e: E) -> i64 { match e { E::A(x) | E::C => 1, E::B(y) | E::D(y) => 2, E::C | E::A(z) => 3, "
       "E::A(p) | E::B(p) => p, _ => 0 } }",
       "e: E, x: i64, y: i64, y: String, z: i64, p: i64, p: i64, => i64",
       {"alternatives bind x @x", "alternatives bind y i64/String @y", "alternatives bind z @z"}},
      {"three alternatives, each against the first",
       "enum E { A(i64), B(i64), C }\nfn f(e: E) -> i64 { match e { E::A(x) | E::B(x) | E::C => x } }",
       "e: E, x: i64, x: i64, => i64", {"alternatives bind x @x"}},
      {"fields of records and nested patterns",
       "enum R { P { a: i64 }, Q { a: String }, S(Option<i64>) }\n"
       "fn f(r: R) -> i64 { match r { R::P { a } | R::Q { a } => 1, R::S(Some(b)) | R::P { a: b } => b, _ => 0 } }",
       "r: R, a: i64, a: String, b: i64, b: i64, => i64", {"alternatives bind a i64/String @a"}},
      {"uses of the name, in the guard and the arm's value, of tuple and record payloads",
       "enum E { A(i64), B(i64), P { w: String }, Q { w: String } }\n"
       "fn f(e: E) -> i64 { match e { E::A(n) | E::B(n) if n.is_empty() => n.len(), "
       "E::P { w } | E::Q { w } => w + 1, _ => 0 } }",
       "e: E, n: i64, n: i64, w: String, w: String, => i64",
       {"unknown method is_empty on i64 @n.is_empty()", "unknown method len on i64 @n.len()",
        "invalid binary +: String, i64 @w + 1"}},
      // An i64 and an f64 agree, and the arm reads the last one's type.
      {"an f64 after an i64", "enum E { A(i64), B(f64) }\nfn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => x } }",
       "e: E, x: i64, x: f64, => f64", {"mismatch in return position: i64 / f64 @{ match e { E::A(x) | E::B(x) => x } }"}},
      {"an i64 after an f64",
       "enum E { A(i64), B(f64) }\nfn f(e: E) -> String { match e { E::B(y) | E::A(y) => y.len() } }",
       "e: E, y: f64, y: i64, => ?", {"unknown method len on i64 @y.len()"}},
      // What inference cannot type agrees with anything.
      {"unknown types", "fn f(n: Nope) -> i64 { match n { Nope::A(x) | Nope::B(x) => 1, _ => 0 } }",
       "n: ?, x: ?, x: ?, => i64", {}},
  });
}

// A match leaving some value out is refused by kezc, and inference
// reports it as kezc judges it: the unguarded arms are split by the
// constructors they name at each position, however deep, and a number or a
// string is only ever covered by a catch-all.
TEST(InferPattern, MatchesThatLeaveACaseOut) {
  check_body_cases({
      {"enums, options, results and bools",
       "enum L { Red, Yellow, Green(i64) }\n"
       "fn f(l: L, o: Option<i64>, r: Result<i64, String>, b: bool) { match l { L::Red => 1, L::Green(g) => g }; "
       "match o { Some(x) => x }; match r { Err(e) => 0 }; match b { true => 1 }; }",
       "l: L, o: Option<i64>, r: Result<i64, String>, b: bool, g: i64, x: i64, e: String, => ()",
       {"non-exhaustive match @l", "non-exhaustive match @o", "non-exhaustive match @r",
        "non-exhaustive match @b"}},
      {"numbers and strings need a catch-all",
       "fn f(n: i64, s: String) { match n { 0 => 1, 1..=3 => 2 }; match s { \"a\" => 1 }; match n { 0 => 1, m => m }; "
       "match s { \"a\" => 1, _ => 2 }; }",
       "n: i64, s: String, m: i64, => ()", {"non-exhaustive match @n", "non-exhaustive match @s"}},
      {"a guarded arm covers nothing",
       "fn f(o: Option<i64>) { match o { Some(x) => x, None if true => 0 }; match o { None => 0, y if true => 1 }; }",
       "o: Option<i64>, x: i64, y: Option<i64>, => ()", {"non-exhaustive match @o", "non-exhaustive match @o"}},
      {"variants named through an alias of their import",
       "enum L { Red, Green }\nuse L::Green as Go;\nfn f(l: L) { match l { L::Red => 1, Go => 2 }; }", "l: L, => ()",
       {}},
      {"every case named, also through alternatives and records",
       "enum L { Red, Yellow, Green { n: i64 } }\n"
       "fn f(l: L, o: Option<Option<i64>>, b: bool) { match l { L::Red | L::Yellow => 1, L::Green { n } => n }; "
       "match o { Some(None) => 0, Some(Some(k)) => k, None => 1 }; match b { true => 1, false => 0 }; }",
       "l: L, o: Option<Option<i64>>, b: bool, n: i64, k: i64, => ()", {}},
      {"a case named only with narrower patterns inside",
       "enum E { A(Option<i64>), B { x: bool, y: i64 } }\n"
       "fn f(o: Option<Option<i64>>, e: E, r: Result<Option<i64>, String>) { "
       "match o { Some(Some(n)) => n, None => 0 }; "
       "match e { E::A(Some(_)) => 1, E::B { x: true, .. } => 2, E::A(None) => 3 }; "
       "match r { Ok(Some(_)) | Err(_) => 1, Ok(None) if true => 2 }; }",
       "o: Option<Option<i64>>, e: E, r: Result<Option<i64>, String>, n: i64, => ()",
       {"non-exhaustive match @o", "non-exhaustive match @e", "non-exhaustive match @r"}},
      {"narrower insides that together cover",
       "struct P { a: bool, b: Option<i64> }\nenum E { A(Option<i64>), B { x: bool, y: i64 } }\n"
       "fn f(p: P, e: E, t: Result<bool, bool>) { match p { P { a: true, .. } => 1, P { a: false, b: Some(_) } => 2, "
       "P { b: None, a: false } => 3 }; match e { E::A(Some(_)) => 1, E::B { x: true, .. } => 2, E::A(None) => 3, "
       "E::B { y, x: false } => y }; match t { Ok(true) | Err(false) => 1, Ok(false) => 2, Err(true) => 3 }; }",
       "p: P, e: E, t: Result<bool, bool>, y: i64, => ()", {}},
      {"a catch-all inside covers what it stands in",
       "fn f(o: Option<Option<i64>>) { match o { Some(x) => 1, None => 0 }; match o { Some(Some(1)) => 1, "
       "Some(_) => 2, None => 3 }; match o { Some(Some(1)) => 1, None => 3 }; }",
       "o: Option<Option<i64>>, x: Option<i64>, => ()", {"non-exhaustive match @o"}},
      // Left to kezc: what inference cannot type or place.
      {"unknown types and names",
       "fn f(u: Nope, o: Option<i64>) { match u { Nope::A => 1 }; match o { Some(_) => 1, Nada => 2 }; }",
       "u: ?, o: Option<i64>, => ()", {}},
  });
}

TEST(InferPattern, VariantMembersAreRecorded) {
  const InferredFile file("fn f(o: Option<i64>) { match o { Some(x) => x, None => 0 }; }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  int variants = 0;
  for (std::uint32_t i = 0; i < body.name_refs.size(); ++i) {
    const NameRef& name = body.name_refs[NameRefId(i)];
    if (!name.name || (*name.name != "Some" && *name.name != "None")) continue;
    const MemberResolution* member = b->result.member_resolution(NameRefId(i));
    ASSERT_NE(member, nullptr) << *name.name;
    EXPECT_EQ(member->kind, MemberKind::Variant);
    ++variants;
  }
  EXPECT_EQ(variants, 2);
}

TEST(InferLint, TableMutations) {
  check_body_cases({
      {"inserting while walking pairs",
       "fn f() { let mut t: HashMap<String, i64> = HashMap::new(); for k in pairs(t) { t[k] = 1; } }",
       "t: HashMap<String, i64>, k: ?, => ()",
       {"refused: cannot index `HashMap<String, i64>`; use `get` or `insert` @t[k]", "hash insert @t[k]"}},
      {"assigning None while walking pairs",
       "fn f() { let mut t: HashMap<String, Option<i64>> = HashMap::new(); for k in pairs(t) { t[k] = None; } }",
       "t: HashMap<String, Option<i64>>, k: ?, => ()",
       {"refused: cannot index `HashMap<String, Option<i64>>`; use `get` or `insert` @t[k]"}},
      {"removing the current element while walking ipairs",
       "fn f() { let mut t: Vec<Option<i64>> = []; for i in ipairs(t) { t[i] = None; t[1] = None; t[i] = Some(5); } }",
       "t: Vec<Option<i64>>, i: ?, => ()", {"array remove current @t[i]", "array remove @t[1]"}},
      {"pushing while walking iter",
       "fn f() { let mut v: Vec<i64> = []; for x in v.iter() { v.push(1); v.len(); let y = v.pop(); } }",
       "v: Vec<i64>, x: i64, y: Option<i64>, => ()", {"array resize @v.push(1)", "array resize @v.pop()"}},
      {"rev is not followed", "fn f() { let mut v: Vec<i64> = []; for x in v.iter().rev() { v.push(1); } }",
       "v: Vec<i64>, x: i64, => ()", {}},
      {"removing while walking iter",
       "fn f() { let mut v: Vec<Option<i64>> = []; for x in v.iter() { v[2] = None; } }",
       "v: Vec<Option<i64>>, x: Option<i64>, => ()", {"array remove @v[2]"}},
      {"insert in a map loop",
       "fn f(k: String) { let mut m: HashMap<String, i64> = HashMap::new(); for x in pairs(m) { m.insert(k, 1); } }",
       "k: String, m: HashMap<String, i64>, x: ?, => ()", {"hash insert @m.insert(k, 1)"}},
      {"inside a closure in the loop",
       "fn f() { let mut v: Vec<i64> = []; for x in v.iter() { let g = || v.push(1); g(); } }",
       "v: Vec<i64>, x: i64, g: fn() -> (), => ()", {"array resize @v.push(1)"}},
      {"after the loop", "fn f() { let mut v: Vec<i64> = []; for x in v.iter() { } v.push(1); }",
       "v: Vec<i64>, x: i64, => ()", {}},
      {"another table", "fn f() { let mut v: Vec<i64> = []; let mut w: Vec<i64> = []; for x in v.iter() { w.push(1); } }",
       "v: Vec<i64>, w: Vec<i64>, x: i64, => ()", {}},
  });
}

// A cover spread over many deep rows: `W { w: None }`, `W { w: Some(W { w:
// None }) }`, ..., and at the bottom a catch-all. Each level needs every
// row above it, so the split reaches the deepest row; leaving any one row
// out leaves its value uncovered.
TEST(InferPattern, CoverAtEveryDepth) {
  testing::on_ordinary_stack([] {
    const std::size_t n = 120;
    auto row = [](std::size_t depth, const std::string& bottom) {
      std::string out;
      for (std::size_t i = 0; i < depth; ++i) out += "W { w: Some(";
      out += bottom;
      for (std::size_t i = 0; i < depth; ++i) out += ") }";
      return out;
    };
    for (const std::size_t left_out : {n + 1, std::size_t{0}, n / 2, n}) {
      std::string arms;
      for (std::size_t k = 0; k < n; ++k) {
        if (k != left_out) arms += row(k, "W { w: None }") + " => 1, ";
      }
      if (left_out != n) arms += row(n, "_") + " => 2, ";
      const InferredFile file("struct W { w: Option<W> }\nfn f(x: W) { match x { " + arms + "}; }");
      const InferredBody* b = file.body("f");
      ASSERT_NE(b, nullptr);
      std::size_t reported = 0;
      for (const InferenceDiagnostic& d : b->result.diagnostics) {
        reported += d.get<InferenceDiagnostic::NonExhaustiveMatch>() != nullptr;
      }
      EXPECT_EQ(reported, left_out > n ? 0u : 1u) << "row " << left_out << " left out";
    }
  });
}

TEST(InferDepth, DeepCallsChainsAndPatternsInferWithoutCrashing) {
  testing::on_ordinary_stack([] {
    const std::size_t n = 50000;
    auto repeat = [](std::size_t count, const std::string& piece) {
      std::string out;
      for (std::size_t i = 0; i < count; ++i) out += piece;
      return out;
    };
    const std::string shapes[] = {
        "fn g(x: i64) -> i64 { x }\nfn f() { " + repeat(n, "g(") + "1" + std::string(n, ')') + "; }",
        "fn f(v: Vec<i64>) { v" + repeat(n, ".iter()") + "; }",
        "fn f(o: Option<i64>) { match o { " + repeat(n, "Some(") + "x" + std::string(n, ')') + " => 1, _ => 2 }; }",
        "fn f(v: Vec<i64>) { for x in v" + repeat(n, ".rev()") + " { v.push(1); } }",
    };
    for (const std::string& text : shapes) {
      const InferredFile file(text);
      const InferredBody* b = file.body("f");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->result.pat_types.size(), b->lowered.body.pats.size());
    }
  });
}

}  // namespace
}  // namespace kez::analysis
