#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/analysis/infer_case_support.hpp"

namespace kez::analysis {
namespace {

using testing::BodyCase;
using testing::call_at;
using testing::call_info_text;
using testing::check_body_cases;
using testing::InferredBody;
using testing::InferredFile;

TEST(InferMethod, OptionalChains) {
  check_body_cases({
      {"a member through ?. is wrapped", "fn f(opt: Option<String>) { let n = opt?.len(); }",
       "opt: Option<String>, n: Option<i64>, => ()", {}},
      {"an option result is not wrapped twice", "fn f(opt: Option<Vec<i64>>) { let x = opt?.first(); }",
       "opt: Option<Vec<i64>>, x: Option<i64>, => ()", {}},
      {"?. on an i64", "fn f(x: i64) { let y = x?.foo(); }", "x: i64, y: Option<?>, => ()",
       {"invalid optional chain: i64 @x"}},
      {"?. on an unknown", "fn f(x: Nope) { let y = x?.foo(); }", "x: ?, y: Option<?>, => ()", {}},
      {"a diverging receiver", "fn f() { let y = { return; }.foo(); }", "y: !, => !", {}},
  });
}

TEST(InferMethod, StandardMapsAndAdapters) {
  check_body_cases({
      {"Option map types the closure", "fn f(maybe: Option<i64>) { let m = maybe.map(|v| v + 1); }",
       "maybe: Option<i64>, m: Option<i64>, v: i64, => ()", {}},
      {"Option map of an unknown function", "fn f(maybe: Option<i64>, g: Nope) { let m = maybe.map(g); }",
       "maybe: Option<i64>, g: ?, m: Option<?>, => ()", {}},
      {"Result map keeps the error", "fn f(r: Result<i64, String>) { let m = r.map(|v| v > 1); }",
       "r: Result<i64, String>, m: Result<bool, String>, v: i64, => ()", {}},
      {"enumerate", "fn f(items: Vec<String>) { let e = items.iter().enumerate(); }",
       "items: Vec<String>, e: Iterator<(i64, String)>, => ()", {}},
      // The standard `enumerate` takes no argument; kezc refuses the step
      // with words of its own, and the element is unknown after it.
      {"enumerate with an argument", "fn f(items: Vec<String>) { let e = items.iter().enumerate(1); }",
       "items: Vec<String>, e: Iterator<?>, => ()", {"adapter enumerate arguments @items.iter().enumerate(1)"}},
      {"fold with a closure", "fn f(it: Iter<i64>) { let s = it.fold(0, |acc, v| acc + v); }",
       "it: Iterator<i64>, s: i64, acc: i64, v: i64, => ()", {}},
      {"fold without one", "fn f(it: Iter<i64>) { let s = it.fold(0); }", "it: Iterator<i64>, s: ?, => ()",
       {"consumer fold arguments @it.fold(0)"}},
      {"map, filter and collect", "fn f(v: Vec<i64>) { let w = v.iter().map(|x| x > 1).filter(|b| b).collect(); }",
       "v: Vec<i64>, w: Vec<bool>, x: i64, b: bool, => ()", {}},
      {"filter_map unwraps the option", "fn f(v: Vec<i64>) { let w = v.iter().filter_map(|x| Some(x)).next(); }",
       "v: Vec<i64>, w: Option<i64>, x: i64, => ()", {}},
      {"take accepts a number", "fn f(v: Vec<i64>) { let n = v.iter().take(2).count(); let a = v.iter().any(|x| x > 0); }",
       "v: Vec<i64>, n: i64, a: bool, x: i64, => ()", {}},
  });
}

// Each step of a chain takes kezc's number of arguments; a call with
// another number is refused, its arguments still typed.
TEST(InferMethod, IteratorStepArguments) {
  check_body_cases({
      {"adapters",
       "fn f(v: Vec<i64>) { let a = v.iter().map(); let b = v.iter().filter(); let c = v.iter().rev(1); "
       "let d = v.iter().take(1, 2).count(); let e = v.iter().skip(1).filter_map(); }",
       "v: Vec<i64>, a: Iterator<?>, b: Iterator<?>, c: Iterator<?>, d: i64, e: Iterator<?>, => ()",
       {"adapter map arguments @v.iter().map()", "adapter filter arguments @v.iter().filter()",
        "adapter rev arguments @v.iter().rev(1)", "adapter take arguments @v.iter().take(1, 2)",
        "adapter filter_map arguments @v.iter().skip(1).filter_map()"}},
      {"consumers",
       "fn f(v: Vec<i64>) { let a = v.iter().find(); let b = v.iter().any(|x| x > 1, 2); let c = v.iter().count(1); "
       "let d = v.iter().next(0); let e: Vec<i64> = v.iter().collect(\"s\"); }",
       "v: Vec<i64>, a: ?, b: ?, x: ?, c: ?, d: ?, e: Vec<i64>, => ()",
       {"consumer find arguments @v.iter().find()", "consumer any arguments @v.iter().any(|x| x > 1, 2)",
        "consumer count arguments @v.iter().count(1)", "consumer next arguments @v.iter().next(0)",
        "consumer collect arguments @v.iter().collect(\"s\")"}},
      {"the counts each step takes",
       "fn f(v: Vec<i64>) { let w: Vec<i64> = v.iter().map(|x| x).filter(|y| y > 0).take(2).skip(1).rev().collect(); "
       "let s = v.iter().enumerate().fold(0, |acc, p| acc + 1); let n = v.iter().next(); }",
       "v: Vec<i64>, w: Vec<i64>, x: i64, y: i64, s: i64, acc: i64, p: (i64, i64), n: Option<i64>, => ()", {}},
  });
}

// What each step is given: a whole count for `take` and `skip`, a
// function of one element for the steps that call theirs.
TEST(InferMethod, IteratorStepArgumentKinds) {
  check_body_cases({
      {"counts that are no whole number, or negated",
       "fn f(v: Vec<i64>, k: i64) { let a = v.iter().take(\"s\").count(); let b = v.iter().skip(1.5).count(); "
       "let c = v.iter().take(-1).count(); let d = v.iter().skip(k).take(k + 1).count(); }",
       "v: Vec<i64>, k: i64, a: i64, b: i64, c: i64, d: i64, => ()",
       {"refused: iterator take count must be `i64`, found `String` @\"s\"",
        "refused: iterator skip count must be `i64`, found `f64` @1.5",
        "refused: iterator take count must be non-negative @-1"}},
      {"functions of one element, or none",
       "fn one(x: i64) -> i64 { x }\nfn f(v: Vec<i64>, g: Nope) { let a = v.iter().map(5); "
       "let b = v.iter().map(|x, y| x); let c = v.iter().filter(3).count(); let d = v.iter().filter_map(7); "
       "let e = v.iter().map(one); let h = v.iter().map(g); }",
       "v: Vec<i64>, g: ?, a: Iterator<?>, b: Iterator<i64>, x: i64, y: ?, c: i64, d: Iterator<?>, e: Iterator<i64>, "
       "h: Iterator<?>, => ()",
       {"refused: iterator map argument must be a closure @5",
        "refused: iterator map closure expects 1 parameter, found 2 @|x, y| x",
        "refused: iterator filter argument must be a closure @3",
        "refused: iterator filter_map argument must be a closure @7"}},
      {"filter_map's function gives an option",
       "fn f(v: Vec<i64>) { let a = v.iter().filter_map(|x| x + 1); let b = v.iter().filter_map(|x| Some(x > 1)); }",
       "v: Vec<i64>, a: Iterator<?>, x: i64, b: Iterator<bool>, x: i64, => ()",
       {"refused: iterator filter_map closure must return `Option<_>`, found `i64` @|x| x + 1"}},
  });
}

// A closure is kept only by the standard steps that call it with their
// values; given to any other method kezc finds, it is typed alone and
// refused. A method kezc cannot find is reported instead.
TEST(InferMethod, ClosuresOnlyTheStandardStepsTake) {
  const std::string escapes =
      "refused: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
      "`let` and called; pass a named `fn` instead @";
  const std::string untyped = "refused: cannot infer type of closure parameter `";
  const std::string untyped_end = "`; add a type annotation or use it in a supported call context @";
  check_body_cases({
      {"a program's method, by name", "struct P { n: i64 }\nimpl P { fn apply(self, g: fn(i64) -> i64) -> i64 { g(self.n) } }\n"
       "fn f(p: P) { let a = p.apply(|x| x + 1); p.nothing(|y: i64| y); }",
       "p: P, a: i64, x: ?, y: i64, => ()",
       {untyped + "x" + untyped_end + "x", escapes + "|x| x + 1", "unknown method nothing on P @p.nothing(|y: i64| y)"}},
      {"a bound's method and a String's", "trait Act { fn act(&self, g: fn(i64) -> i64) -> i64; }\nfn f<T: Act>(t: T, s: String) { t.act((|x: i64| x)); s.gsub(\"a\", |m: String| m); }",
       "t: T, s: String, x: i64, m: String, => ()",
       {escapes + "|x: i64| x", escapes + "|m: String| m"}},
      {"standard methods that take no function",
       "fn f(v: Vec<i64>, o: Option<i64>) { v.contains(|x: i64| x); o.unwrap_or(|y: i64| y); v.map(|z: i64| z); }",
       "v: Vec<i64>, o: Option<i64>, x: i64, y: i64, z: i64, => ()",
       {escapes + "|x: i64| x", "mismatch in argument 1: i64 / fn(i64) -> i64 @|x: i64| x", escapes + "|y: i64| y",
        "mismatch in argument 1: i64 / fn(i64) -> i64 @|y: i64| y", "unknown method map on Vec<i64> @v.map(|z: i64| z)"}},
      {"iterator steps, by the place of the closure",
       "fn f(v: Vec<i64>) { let a = v.iter().fold(0, |acc, x| acc + x); let b = v.iter().take(|k: i64| k).count(); "
       "let c = v.iter().map(|y| y, |w: i64| w); let d = v.iter().contains(|u: i64| u); }",
       "v: Vec<i64>, a: i64, acc: i64, x: i64, b: i64, k: i64, c: Iterator<?>, y: ?, w: i64, d: bool, u: i64, => ()",
       {escapes + "|k: i64| k", "refused: iterator take count must be `i64`, found `fn(i64) -> i64` @|k: i64| k",
        "adapter map arguments @v.iter().map(|y| y, |w: i64| w)", escapes + "|w: i64| w", escapes + "|u: i64| u",
        "mismatch in argument 1: i64 / fn(i64) -> i64 @|u: i64| u"}},
      {"the standard steps that call theirs",
       "fn f(v: Vec<i64>, o: Option<i64>) { let a = o.map(|x| x + 1); let b = v.iter().filter(|y| y > 1).count(); }",
       "v: Vec<i64>, o: Option<i64>, a: Option<i64>, x: i64, b: i64, y: i64, => ()", {}},
      // Which method a value of no known type means cannot be told: kezc
      // asks for its type, and for the closure's parameters' types.
      {"a receiver kezc knows no type of",
       "fn f() { let r = Ok(1); if let Err(e) = r { e.foo(|x| x); e.foo(|y: i64| y); } }",
       "r: Result<i64, ?>, e: ?, x: ?, y: i64, => ()",
       {"refused: cannot infer the type of this expression; add a type annotation @e", untyped + "x" + untyped_end + "x",
        "refused: cannot infer the type of this expression; add a type annotation @e"}},
  });
}

// A local whose type kezc never fixes (the error of a result only `Ok`
// made): a method call on it, or an operator its type would decide, is
// refused until its type is written. Uses that need no type pass.
TEST(InferMethod, LocalsKezcKnowsNoTypeOf) {
  const std::string asked = "refused: cannot infer the type of this expression; add a type annotation @";
  check_body_cases({
      {"method calls", "fn f() { let r = Ok(1); if let Err(e) = r { "
       "let a = e.len(); let b = e?.len(); let t = e; t.len(); } }",
       "r: Result<i64, ?>, e: ?, a: ?, b: Option<?>, t: ?, => ()", {asked + "e", asked + "e", asked + "t"}},
      {"operators the operand's type decides",
       "fn f() { let r = Ok(1); if let Err(e) = r { "
       "let a = e / 2; let b = \"s\" + e; let c = e % e; let mut d = \"s\"; d += e; } }",
       "r: Result<i64, ?>, e: ?, a: ?, b: ?, c: ?, d: String, => ()",
       {asked + "e", asked + "e", asked + "e", asked + "e"}},
      {"uses that need no type",
       "fn f() { let r = Ok(1); if let Err(e) = r { "
       "let a = e + 1; let b = 2.5 / e; let c = e * 2; let d = e == 1; let mut k = e; k += 1; print(\"{}\", e); } }",
       "r: Result<i64, ?>, e: ?, a: ?, b: ?, c: ?, d: bool, k: ?, => ()", {}},
      {"the payload of a None nothing fixes",
       "fn f() { let o = None; let a = o?.len(); let v = [\"a\"]; let p = v.first(); let b = p?.len(); }",
       "o: Option<?>, a: Option<?>, v: Vec<String>, p: Option<String>, b: Option<i64>, => ()", {asked + "o"}},
      {"a loop's value",
       "fn f(v: Vec<i64>) { let rs = v.iter().map(|x| Ok(x)).collect(); "
       "let es = rs.iter().filter_map(|r| if let Err(e) = r { Some(e) } else { None }).collect(); "
       "for e in es { e.len(); } }",
       "v: Vec<i64>, rs: Vec<Result<i64, ?>>, x: i64, es: Vec<?>, r: Result<i64, ?>, e: ?, e: ?, => ()",
       {asked + "e"}},
      // Nothing is asked of a value whose type the editor does not know
      // but kezc may: a parameter's written type it cannot read. A struct
      // literal of a standard type is refused itself, and its uses ask
      // nothing more.
      {"a parameter", "fn f(x: Nope) { let a = x.len(); let b = x / 2; }", "x: ?, a: ?, b: ?, => ()", {}},
      {"a standard type's struct literal", "fn f() { let empty = Vec {}; let t = empty; let n = empty.len() + t.len(); }",
       "empty: ?, t: ?, n: ?, => ()",
       {"refused: struct literal `Vec` does not name a struct or an enum variant @Vec {}"}},
  });
}

// A value made of others that nothing fixes (`None`, a generic function's
// unbound result) has open types inside that kezc leaves open too: what a
// standard member hands out of them, or a field or element read from them,
// is of no type kezc knows, and a method called on it is refused as on
// such a local. Values the editor merely knows less of than kezc are not.
TEST(InferMethod, ReceiversKezcKnowsNoTypeOf) {
  const std::string asked = "refused: cannot infer the type of this expression; add a type annotation @";
  check_body_cases({
      {"read out of a None",
       "fn f() { let o = None; let a = o.unwrap().len(); let b = None.unwrap().len(); "
       "let c = o.unwrap_or(\"a\").len(); let d = o.expect(\"x\").len(); let e = Some(o).unwrap().unwrap().len(); }",
       "o: Option<?>, a: ?, b: ?, c: ?, d: ?, e: ?, => ()", {asked + "o.unwrap()", asked + "None.unwrap()", asked + "o.unwrap_or(\"a\")", asked + "o.expect(\"x\")",
            asked + "Some(o).unwrap().unwrap()"}},
      {"assigning a value fixes nothing",
       "fn f() { let mut o = None; o = Some(\"x\"); let a = o.unwrap().len(); let r = Err(\"e\"); let b = r.unwrap().len(); }",
       "o: Option<?>, a: ?, r: Result<?, String>, b: ?, => ()", {asked + "o.unwrap()", asked + "r.unwrap()"}},
      {"empty collections",
       "fn f() { let v = Vec::new(); let a = v.first().unwrap().len(); let b = v[1].len(); "
       "let c = v.iter().next().unwrap().len(); let m = HashMap::new(); let d = m.get(\"a\").unwrap().len(); }",
       "v: Vec<?>, a: ?, b: ?, c: ?, m: HashMap<?, ?>, d: ?, => ()", {asked + "v.first().unwrap()", asked + "v[1]", asked + "v.iter().next().unwrap()", asked + "m.get(\"a\").unwrap()"}},
      {"generic functions and methods whose parameter nothing binds",
       "fn pick<T>(o: Option<T>) -> T { o.unwrap() }\nfn id<T>(x: T) -> T { x }\nfn make<T>() -> Option<T> { None }\n"
       "fn list<T>(n: i64) -> Vec<T> { Vec::new() }\nstruct S {}\nimpl S { fn get<T>(self) -> Option<T> { None } }\n"
       "fn f(s: S) { let a = pick(None).len(); let b = id(None).unwrap().len(); let c = make().unwrap().len(); "
       "let d = list(1).first().unwrap().len(); let e = s.get().unwrap().len(); }",
       "s: S, a: ?, b: ?, c: ?, d: ?, e: ?, => ()", {asked + "pick(None)", asked + "id(None).unwrap()", asked + "make().unwrap()", asked + "list(1).first().unwrap()",
            asked + "s.get().unwrap()"}},
      {"a field of a struct built of one", "struct B<T> { v: T }\nfn f() { let b = B { v: None }; let a = b.v.unwrap().len(); }",
       "b: B<Option<?>>, a: ?, => ()", {asked + "b.v.unwrap()"}},
      {"a field of a value kezc knows no type of",
       "struct P { name: String }\nfn f() { let mut v = Vec::new(); for p in v { let a = p.name.len(); } "
       "v.push(P { name: \"a\" }); let r = Ok(1); if let Err(e) = r { let b = e.msg.len(); } }",
       "v: Vec<?>, p: ?, a: ?, r: Result<i64, ?>, e: ?, b: ?, => ()", {asked + "p.name", asked + "e.msg"}},
      // A method the receiver's type has none of gives no type, and nor
      // does any method of such a value. The missing method is the one
      // finding: neither a local bound to its value nor the closures given
      // to a method of it are asked about again.
      {"a missing method's value",
       "fn f() { let v = [1]; let x = v.nope(); x.len(); let y = v.nope(); y / 2; v.nope().map(|q| q + 1); "
       "let w = v.nope(); w.iter().map(|k| k * 2); }",
       "v: Vec<i64>, x: ?, y: ?, q: ?, w: ?, k: ?, => ()",
       {"unknown method nope on Vec<i64> @v.nope()", "unknown method nope on Vec<i64> @v.nope()",
        "unknown method nope on Vec<i64> @v.nope()", "unknown method nope on Vec<i64> @v.nope()"}},
      {"a Lua string function's result", "fn f(s: String) { let a = s.find(\" \").foo(); let b = s.find(\" \")?.len(); }",
       "s: String, a: ?, b: Option<?>, => ()", {asked + "s.find(\" \")", asked + "s.find(\" \")"}},
      {"asked once, where the chain first has no type", "fn f() { let o = None; let a = o.unwrap().len().foo(); }", "o: Option<?>, a: ?, => ()",
       {asked + "o.unwrap()"}},
      {"operators, loops and calls the value's type would decide",
       "fn f() { let o = None; let a = o.unwrap() / 2; let b = \"s\" + o.unwrap(); for x in o.unwrap() { } "
       "let c = o.unwrap()(1); o.unwrap().each(|y| y); }",
       "o: Option<?>, a: ?, b: ?, x: ?, c: ?, y: ?, => ()", {asked + "o.unwrap()", asked + "o.unwrap()", asked + "o.unwrap()", asked + "o.unwrap()", asked + "o.unwrap()",
            "refused: cannot infer type of closure parameter `y`; add a type annotation or use it in a supported call "
            "context @y"}},
      // kezc builds each of these.
      {"values something fixes",
       "fn id<T>(x: T) -> T { x }\nfn pick<T>(a: Option<T>, b: T) -> T { b }\nfn first<T>(a: T, b: Option<T>) -> T { a }\n"
       "fn list<T>(n: i64) -> Vec<T> { Vec::new() }\nstruct B<T> { v: T }\nstruct S {}\n"
       "impl S { fn wrap<T>(self, x: T) -> Option<T> { Some(x) } }\n"
       "fn f(p: Option<String>, s: S) { let o = Some(\"a\"); let a = o.unwrap().len(); let b = id(\"a\").len(); "
       "let c = p.unwrap().len(); let d = list(1).len(); let e = pick(None, \"a\").len(); let g = first(\"a\", None).len(); "
       "let mut v = Vec::new(); v.push(\"a\"); let h = v.first().unwrap().len(); let i = s.wrap(\"a\").unwrap().len(); "
       "let k = B { v: Some(\"a\") }; let l = k.v.unwrap().len(); let t = \"a b\"; let u = t.upper().len(); }",
       "p: Option<String>, s: S, o: Option<String>, a: i64, b: i64, c: i64, d: i64, e: i64, g: i64, v: Vec<String>, h: i64, i: i64, "
       "k: B<Option<String>>, l: i64, t: String, u: i64, => ()", {}},
      {"uses that need no type of it",
       "fn f() { let n = None; let a = n.is_some(); let b = n.unwrap() + 1; let c = n.unwrap() == 1; "
       "let mut m = HashMap::new(); m.insert(\"a\", \"b\"); let d = m.get(\"a\").unwrap().len(); }",
       "n: Option<?>, a: bool, b: ?, c: bool, m: HashMap<String, String>, d: i64, => ()", {}},
      // kezc refuses a standard type's struct literal before it types
      // anything, so what holds it is never asked about.
      {"a standard type's struct literal inside", "fn f() { let o = Some(Vec {}); let a = o.unwrap().len(); }",
       "o: Option<?>, a: ?, => ()", {"refused: struct literal `Vec` does not name a struct or an enum variant @Vec {}"}},
  });
}

// Option's methods and Result::map are lowered at their calls and have no
// function to be as values; the members the runtime serves do.
TEST(InferMethod, StandardMethodsNamedAsValues) {
  check_body_cases({
      {"option methods", "fn f() { let u = Option::unwrap; let s = Option::is_some; let m = Option::map; }",
       "u: ?, s: ?, m: ?, => ()",
       {"method as value Option::unwrap @Option::unwrap", "method as value Option::is_some @Option::is_some",
        "method as value Option::map @Option::map"}},
      {"result map, not result unwrap", "fn f() { let k = Result::unwrap; let m = Result::map; }",
       "k: fn(Result<T, E>) -> T, m: ?, => ()",
       {"method as value Result::map @Result::map"}},
      {"members the runtime serves", "fn f() { let l = Vec::len; let n = Vec::new; let g = HashMap::get; }",
       "l: fn(Vec<T>) -> i64, n: fn() -> Vec<?>, g: fn(HashMap<K, V>, K) -> Option<V>, => ()", {}},
      {"inside another expression", "fn f() { let v = vec![Option::unwrap_or]; let p = (Option::expect); }",
       "v: ?, p: ?, => ()",
       {"method as value Option::unwrap_or @Option::unwrap_or", "invalid unary Not: Vec<?> @![Option::unwrap_or]",
        "method as value Option::expect @Option::expect"}},
      {"calls and closures", "fn f(o: Option<i64>) { let a = o.unwrap(); let b = o.map(|x| x + 1); let c = |p: Option<i64>| p.is_none(); c(o); }",
       "o: Option<i64>, a: i64, b: Option<i64>, x: i64, c: fn(Option<i64>) -> bool, p: Option<i64>, => ()", {}},
      {"a type of the program's own named Option", "enum Option { A }\nimpl Option { fn unwrap(self) -> i64 { 1 } }\nfn f() { let u = Option::unwrap; }",
       "u: fn(Option) -> i64, => ()", {}},
  });
}

// A struct or enum named where a value goes stands for its class table,
// no instance: kezc refuses it. A call, a variant, an associated function
// and a local of the same name are values.
TEST(InferMethod, TypesNamedAsValues) {
  check_body_cases({
      {"the program's and the standard types",
       "struct P { x: i64 }\nenum Sh { Dot }\nfn f() { let a = P; let s = Sh; let t = String; let o = Option; "
       "let x = P.x; }",
       "a: P, s: Sh, t: ?, o: ?, x: i64, => ()",
       {"struct P as value @P", "enum Sh as value @Sh", "struct String as value @String", "enum Option as value @Option",
        "struct P as value @P"}},
      {"values of the same names",
       "struct P { x: i64 }\nenum Sh { Dot }\nimpl P { fn new() -> P { P { x: 1 } } }\n"
       "fn f() { let d = Sh::Dot; let n = P::new; let p = P { x: 1 }; let v = Vec::new; }\n"
       "fn g(P: i64) -> i64 { P }",
       "d: Sh, n: fn() -> P, p: P, v: fn() -> Vec<?>, => ()", {}},
  });
}

// kezc refuses a call of an inherent method without `pub` outside the
// impl's module and the modules nested in it, with `.` and by path. A
// trait impl's method and a `pub` one may be called from anywhere.
TEST(InferMethod, PrivateMethodsOutsideTheirModule) {
  const std::string methods =
      "pub struct S { x: i64 }\npub trait Show { fn show(&self) -> i64; }\n"
      "impl S {\n  fn hidden(&self) -> i64 { self.x }\n  pub fn shown(&self) -> i64 { self.hidden() }\n"
      "  fn made() -> S { S { x: 1 } }\n  pub fn make() -> S { S::made() }\n}\n"
      "impl Show for S { fn show(&self) -> i64 { 1 } }\npub fn mk() -> S { S { x: 1 } }\n";
  const std::string calls = "let s = a::b::mk(); s.hidden(); s.shown(); s.show(); a::b::S::made(); a::b::S::make();";
  const InferredFile file("fn main() { " + calls + " }",
                          {{"a/b.kez", methods}, {"a/b/c.kez", "fn nested() { " + calls + " }"}});
  std::map<std::string, std::vector<std::string>> found;
  for (const auto& [id, b] : file.bodies()) {
    const Definition* def = file.map().definition(id);
    if (def != nullptr && def->kind != DefinitionKind::Chunk) found[def->name] = testing::findings_of(file, b);
  }
  EXPECT_EQ(found["main"], (std::vector<std::string>{"private method hidden of module `a::b` @s.hidden()",
                                                     "private method made of module `a::b` @a::b::S::made"}));
  EXPECT_EQ(found["nested"], std::vector<std::string>{});
  EXPECT_EQ(found["shown"], std::vector<std::string>{});
  EXPECT_EQ(found["make"], std::vector<std::string>{});
}

// The standard library's own structs are types like a program's: their
// fields are typed, chains through them go on, and a program's struct of
// the same name hides them.
TEST(InferMethod, StandardStructFields) {
  check_body_cases({
      {"a field and the chain after it",
       "fn f(entry: AnnotationEntry) { let a = entry.args; let p = entry.args.get(\"path\"); "
       "let n = entry.annotation.len(); }",
       "entry: AnnotationEntry, a: HashMap<String, ?>, p: Option<?>, n: i64, => ()", {}},
      {"a standard struct inside another",
       "fn f(entry: AnnotationEntry) { let t = entry.target; let k = t.kind; let first = entry.target.path.first(); }",
       "entry: AnnotationEntry, t: AnnotationTarget, k: String, first: Option<String>, => ()", {}},
      {"what a standard function hands out",
       "fn f() { for entry in Annotations::find(\"Route\") { let m = entry.target.module; } }",
       "entry: AnnotationEntry, m: String, => ()", {}},
      {"a field of the wrong type", "fn f(entry: AnnotationEntry) { let n: i64 = entry.annotation; }",
       "entry: AnnotationEntry, n: i64, => ()", {"mismatch in let annotation: i64 / String @entry.annotation"}},
      {"a name the standard struct lacks", "fn f(entry: AnnotationEntry) { let x = entry.nope; }",
       "entry: AnnotationEntry, x: ?, => ()", {"unknown field nope on AnnotationEntry @entry.nope"}},
      {"the program's own struct of that name",
       "struct AnnotationEntry { x: i64 }\nfn f(entry: AnnotationEntry) { let a = entry.x; let b = entry.args; }",
       "entry: AnnotationEntry, a: i64, b: ?, => ()", {"unknown field args on AnnotationEntry @entry.args"}},
      {"a literal of a standard struct",
       "fn f(t: AnnotationTarget) { let e = AnnotationEntry { annotation: \"R\", target: t, args: HashMap::new() }; "
       "let k = e.target.kind; let none = Annotations {}; }",
       "t: AnnotationTarget, e: AnnotationEntry, k: String, none: Annotations, => ()", {}},
      {"a literal field of the wrong type",
       "fn f() { let t = AnnotationTarget { module: 1, kind: \"fn\", path: [] }; }", "t: AnnotationTarget, => ()",
       {"mismatch in field: String / i64 @1"}},
      {"a literal of the program's struct of that name",
       "struct AnnotationTarget { x: i64 }\nfn f() { let t = AnnotationTarget { x: 1 }; let k = t.kind; }",
       "t: AnnotationTarget, k: ?, => ()", {"unknown field kind on AnnotationTarget @t.kind"}},
  });
}

TEST(InferMethod, Lookup) {
  check_body_cases({
      // kezc types the rendering of the three scalars, and nothing else.
      {"to_string on the scalars",
       "fn f(x: i64, y: f64, b: bool) { let s = x.to_string(); let t = y.to_string(); let u = b.to_string(); "
       "let n = 5.to_string().len(); }",
       "x: i64, y: f64, b: bool, s: String, t: String, u: String, n: i64, => ()", {}},
      {"to_string through an optional chain", "fn f(o: Option<f64>) { let s = o?.to_string(); }",
       "o: Option<f64>, s: Option<String>, => ()", {}},
      // A number is rendered by `to_string()` alone: with a value it is a
      // method no number has.
      {"to_string with arguments or on unit stays unknown",
       "fn f(x: i64) { let s = x.to_string(2); let u = ().to_string(); }", "x: i64, s: ?, u: ?, => ()",
       {"unknown method to_string on i64 @x.to_string(2)"}},
      {"another method on an integer", "fn f(x: i64) { x.foo(); }", "x: i64, => ()",
       {"unknown method foo on i64 @x.foo()"}},
      // Lua's string library answers for a string; any other name is nil.
      {"a string's methods", "fn f(s: String) { s.foo(); let n = s.len(); let u = s.upper(); }",
       "s: String, n: i64, u: String, => ()", {"unknown method foo on String @s.foo()"}},
      // Lua's string library answers a String; kezc types the calls with
      // one certain result, and a chain goes on from them.
      {"Lua's string functions on a string",
       "fn f(s: String) { let u = s.upper(); let r = s.sub(2, 3).rep(2); let t = \"x\".reverse().trim(); "
       "let p = s.find(\"a\"); let b = s.byte(); }",
       "s: String, u: String, r: String, t: String, p: ?, b: ?, => ()", {}},
      {"Lua's string functions on an integer", "fn f(x: i64) { let u = x.upper(); }", "x: i64, u: ?, => ()",
       {"unknown method upper on i64 @x.upper()"}},
      {"unknown method on a map", "fn f(m: HashMap<String, i64>) { m.foo(); }", "m: HashMap<String, i64>, => ()",
       {"unknown method foo on HashMap<String, i64> @m.foo()"}},
      {"a user method with a wrong argument",
       "struct P { x: i64 }\nimpl P { fn add(self, n: i64) -> i64 { n } }\nfn f(p: P) { let r = p.add(\"s\"); }",
       "p: P, r: i64, => ()", {"mismatch in argument 1: i64 / String @\"s\""}},
      {"a turbofish binds in order and ignores extras",
       "struct P { x: i64 }\nimpl P { fn conv<U>(self) -> Vec<U> { [] } }\n"
       "fn f(p: P) { let v = p.conv::<String, i64>(); }",
       "p: P, v: Vec<String>, => ()", {}},
      {"a shared name resolves to nothing",
       "trait T { fn m(self) -> i64; }\nstruct S { x: i64 }\nimpl S { fn m(self) -> i64 { 1 } }\n"
       "impl T for S { fn m(self) -> i64 { 2 } }\nfn f(s: S) { let r = s.m(); }",
       "s: S, r: ?, => ()", {"unknown method m on S @s.m()"}},
      {"a closure field is no method", "struct S { g: fn(i64) -> i64 }\nfn f(s: S) { let r = s.g(1); }",
       "s: S, r: ?, => ()", {"unknown method g on S @s.g(1)"}},
      {"a method of a generic parameter's bound",
       "trait Show { fn show(self) -> String; }\nfn f<T: Show>(x: T) { let s = x.show(); }", "x: T, s: String, => ()",
       {}},
      {"a bound's method on a closure parameter",
       "trait Show { fn show(self) -> String; }\n"
       "fn f<T: Show>(v: Vec<T>) { let s = v.iter().fold(\"\", |acc, x| acc + x.show()); "
       "let m = v.iter().map(|y| y.show()).collect(); }",
       "v: Vec<T>, s: String, acc: String, x: T, m: Vec<String>, y: T, => ()", {}},
      // A standard member written with the caller's own parameter keeps it.
      {"standard members of containers of a generic parameter",
       "fn f<T>(v: Vec<T>, o: Option<T>, x: T) { let i = v.iter(); let u = o.unwrap(); v.push(x); let n = v.len(); }",
       "v: Vec<T>, o: Option<T>, x: T, i: Iterator<T>, u: T, n: i64, => ()", {}},
      {"standard members giving the container's parameter",
       "fn f<T>(xs: Vec<T>, m: HashMap<String, T>) { let v = xs.get(0); let l = xs.pop(); let g = m.get(\"k\"); }",
       "xs: Vec<T>, m: HashMap<String, T>, v: Option<T>, l: Option<T>, g: Option<T>, => ()", {}},
      // The program's own generic type: the caller's parameter comes back,
      // the method's own parameter that nothing binds does not leak out.
      {"methods of a generic type of the program on the caller's parameter",
       "struct W<T> { x: T }\nimpl<T> W<T> { fn take(self) -> T { self.x } fn peek(&self) -> Option<T> { None } "
       "fn conv<V>(&self) -> Option<V> { None } }\nfn f<U>(w: W<U>) { let a = w.take(); let c = w.peek(); "
       "let d = w.conv(); }",
       "w: W<U>, a: U, c: Option<U>, d: Option<?>, => ()", {}},
  });
}

TEST(InferMethod, CallInfosAndMembers) {
  const InferredFile file(R"(
struct P { x: i64 }
impl P { fn get(self) -> i64 { self.x } }
fn f(p: P, maybe: Option<i64>, v: Vec<i64>, it: Iter<i64>) {
  p.get();
  maybe.map(|a| a);
  v.iter();
  it.fold(0);
  p.nope();
  p.x.to_string();
}
)");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  expect_call_infos(file, *b, {
      {"p.get()", "() -> i64 [definition]"},
      {"maybe.map(|a| a)", "(fn(i64) -> ?) -> Option<i64> [standard]"},
      {"v.iter()", "() -> Iterator<i64> [standard]"},
      {"it.fold(0)", "none"},
      {"p.nope()", "() -> ? [unknown]"},
      {"p.x.to_string()", "() -> String [standard]"},
  });
  // The resolved method is recorded for its name.
  const auto get = call_at(file, *b, "p.get()");
  ASSERT_TRUE(get);
  const NameRefId name = b->lowered.body.exprs[get->value].get<Expr::MethodCall>()->method;
  const MemberResolution* member = b->result.member_resolution(name);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->kind, MemberKind::Method);
  ASSERT_NE(member->origin.def(), nullptr);
  EXPECT_EQ(file.map().definition(*member->origin.def())->name, "get");
}

}  // namespace
}  // namespace kez::analysis
