/*
 * Runs small Kez programs through the shared front end and compares what the type checker reports
 * or records with exact expected values. Tests of messages go through errors_of, which resolves a
 * source, runs check_resolved_diagnostics and renders the errors as strings. Tests of tables and
 * helpers build a Tc directly over the resolved items and HIR, then read its members. Where a test
 * needs particular ids or binding sites, it edits the HIR before building the Tc. The standard
 * module takes index 0 of the root's items, so a test's own items start at index 1.
 */
#include "compiler/typeck/tc.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "compiler/hir/front_end_test_support.hpp"

namespace kez::typeck {
namespace {

// ---------------------------------------------------------------- fixture
// Kez text as the root file (and module texts as module files) through the
// shared front end: discovery, the standard declarations, collection and
// body resolution, so the checker sees what the resolution phase gives it.
// The standard library's module is the root's first item; the text's own
// items follow it.

struct Module {
  std::string name;
  std::string text;
};

// The tree and the HIR that describes it, kept as a pair because the checker takes both. Tests
// hold the pair in a local declared before the Tc, so it outlives the checker built from it.
struct Resolved {
  ast::Program program;
  hir::ResolvedHir hir;
};

// Never returns null: when the front end refuses the text, the failure is recorded and an empty
// Resolved comes back, so callers dereference the result without a check. A test with a broken
// source therefore goes on and may report further mismatches after the fixture failure, which is
// the one to read first.
std::unique_ptr<Resolved> resolve(const std::string& root, const std::vector<Module>& modules = {}) {
  auto out = std::make_unique<Resolved>();
  std::vector<hir::testing::ModuleSource> sources;
  for (const Module& m : modules) sources.push_back({m.name, m.text});
  auto front = hir::testing::front_end(root, sources);
  if (!front) {
    // ADD_FAILURE rather than an ASSERT macro, since those return void from the enclosing function
    // and this one has a value to return.
    ADD_FAILURE() << "fixture fails: " << front.error() << "\n" << root;
    return out;
  }
  out->program = std::move(front->program);
  out->hir = std::move(front->hir);
  return out;
}

// Scans the definitions in order and takes the first whose name and kind both match, so a test
// should use a name only once per kind. The kind matters when one name has several roles: `show`
// as a TraitMethod is the trait's declaration, while the impl's `show` is another definition. With
// no match the test is marked failed and a default id is returned, which callers must not rely on.
hir::DefId def_named(const hir::ResolvedHir& h, std::string_view name, hir::DefKind::Tag tag) {
  for (const auto& d : h.defs) {
    if (d.name == name && d.kind.tag == tag) return d.id;
  }
  ADD_FAILURE() << "no definition " << name;
  return {};
}

// "line:start: message [code]" per diagnostic.
std::vector<std::string> render(const std::vector<hir::Diag>& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    // The range is optional in a diagnostic; a dash keeps the shape of the string when there is
    // none.
    std::string where = d.structured.range ? std::to_string(d.structured.range->start) : "-";
    out.push_back(std::to_string(d.line) + ":" + where + ": " + d.message + " [" +
                  std::to_string(static_cast<int>(d.structured.code)) + "]");
  }
  return out;
}

// An empty result means the check succeeded. Lints that came with a success are dropped here, so a
// case expecting {} says nothing about lints.
std::vector<std::string> errors_of(const std::string& root, const std::vector<Module>& modules = {}) {
  auto r = resolve(root, modules);
  auto result = check_resolved_diagnostics(r->program, r->hir);
  if (result) return {};
  return render(result.error());
}

// ---------------------------------------------------------------- bodies

TEST(CheckFn, ReturnTypeOfTheTail) {
  // Each case is a complete program with the exact list of errors it must give, in order; an empty
  // list means it is accepted.
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  // The reported place is the tail expression itself. For `{ { 2.5 } }` after `-> Vec<i64>` the
  // tail is the inner block, so the error stands at its brace, offset 21, and not at the number at
  // offset 23.
  const std::vector<Case> cases = {
      {"fn f() -> i64 { \"s\" }", {"1:16: expected return type `i64`, found `String` [200]"}},
      {"fn f() -> bool {\n  let x = 1;\n  x\n}", {"3:32: expected return type `bool`, found `i64` [200]"}},
      {"fn f() -> Vec<i64> { { 2.5 } }", {"1:21: expected return type `Vec<i64>`, found `f64` [200]"}},
      {"fn f(x: String) -> (i64, bool) { x }", {"1:33: expected return type `(i64, bool)`, found `String` [200]"}},
      // Accepted: numbers mix, unit functions end in anything, bodies
      // without a tail that never reach their end are left to their return
      // statements.
      {"fn f() -> f64 { 1 }", {}},
      {"fn f() { 1 }", {}},
      {"fn f() -> () { 1 }", {}},
      {"fn f() -> i64 { return 1; }", {}},
      {"fn f(c: bool) -> i64 { if c { return 1; } else { return 2; } }", {}},
      {"fn f(n: i64) -> i64 {\n  while true { if n > 0 { return n; } }\n}", {}},
      {"fn f(n: i64) -> String {\n  match n { 0 => { return \"a\"; } _ => { panic(\"b\"); } }\n}", {}},
      // One that can reach its end gives unit there, shown at its name.
      {"fn f() -> i64 { let s = \"s\"; }", {"1:3: expected return type `i64`, found `()` [200]"}},
      {"fn f(c: bool) -> i64 {\n  if c { return 1; };\n}", {"1:3: expected return type `i64`, found `()` [200]"}},
      {"struct P {}\nimpl P { fn g(&self, v: Vec<i64>) -> i64 { for x in v { return x; } } }",
       {"2:24: expected return type `i64`, found `()` [200]"}},
      {"trait T { fn g(&self) -> bool { let x = 1; } }", {"1:13: expected return type `bool`, found `()` [200]"}},
      // A function's own type parameter stands for one type its body does
      // not know: only a `T` fits it, and it fits nothing else.
      {"fn f<T>() -> T { 1 }", {"1:17: expected return type `T`, found `i64` [200]"}},
      {"fn f<T>(x: T) -> i64 { x }", {"1:23: expected return type `i64`, found `T` [200]"}},
      {"fn f<T>(x: T) -> T { x }", {}},
      {"fn f<T>(x: T) -> Vec<T> { [x] }", {}},
      {"fn f<T>(x: T) -> Vec<T> { let v: Vec<i64> = [1]; v }",
       {"1:49: expected return type `Vec<T>`, found `Vec<i64>` [200]"}},
      // Other open types on either side are never reported.
      // Except a trait object, which only types with an impl of the trait
      // may stand for; a number has none.
      {"trait Show {}\nfn f() -> Show { 1 }", {"2:31: type `i64` does not implement trait `Show` [200]"}},
      {"fn f() -> Missing { 1 }", {}},
      {"fn f(x: Missing) -> i64 { x }", {}},
      {"fn f() -> i64 { g }", {}},
      // A function repeated under one name: each body is typed by its own
      // parameters and return type, not by the other's.
      {"fn f(x: i64) -> i64 { x }\nfn f(x: bool) -> String { x }",
       {"2:52: expected return type `String`, found `bool` [200]"}},
      {"fn f(x: bool) -> String { x }\nfn f(x: i64) -> i64 { x }",
       {"1:26: expected return type `String`, found `bool` [200]"}},
  };
  // EXPECT keeps the loop going after a mismatch, and the source is printed because the cases have
  // no names.
  for (const auto& c : cases) EXPECT_EQ(errors_of(c.source), c.errors) << c.source;
}

// Covers how an annotation and its initialiser are compared, and which of the two types the
// binding has afterwards.
TEST(CheckFn, LetAnnotationAgainstInitialiser) {
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  // How deep the annotation reaches depends on the initialiser. For `[1, 2.5]` against `Vec<i64>`
  // the elements are checked one by one, so the error is at 2.5, offset 22. `Some(1.5)` is typed
  // first and compared as a whole, so the error is at `Some`, offset 21, and names both complete
  // Option types.
  const std::vector<Case> cases = {
      {"let x: i64 = \"s\";", {"1:13: `x` annotated as `i64` but initialized with `String` [200]"}},
      {"let x: f64 = 1;", {}},
      {"let x: Vec<i64> = { true };", {"1:18: `x` annotated as `Vec<i64>` but initialized with `bool` [200]"}},
      // A float never narrows into an integer place; the binding takes the
      // annotation all the same, so the later use sees i64.
      {"fn f() -> String {\n  let x: i64 = 1.5;\n  x\n}",
       {"2:34: `x` annotated as `i64` but initialized with `f64` [200]",
        "3:41: expected return type `String`, found `i64` [200]"}},
      {"let x: Option<i64> = Some(1.5);", {"1:21: `x` annotated as `Option<i64>` but initialized with `Option<f64>` [200]"}},
      {"let x: Vec<i64> = [1, 2.5];", {"1:22: Vec element expects `i64`, found `f64` [200]"}},
      {"let x: Vec<f64> = [1, 2.5];", {}},
      // The initialiser does not see the name it initialises.
      {"fn f(x: bool) -> bool {\n  let x = x;\n  x\n}", {}},
      // A function named as a value has its signature's type.
      {"fn add(a: i64, b: i64) -> i64 { a }\nlet f: fn(i64) -> i64 = add;",
       {"2:60: `f` annotated as `fn(i64) -> i64` but initialized with `fn(i64, i64) -> i64` [200]"}},
      {"fn label(n: i64) -> String { \"n\" }\nlet f: fn(String) -> String = label;",
       {"2:65: `f` annotated as `fn(String) -> String` but initialized with `fn(i64) -> String` [200]"}},
      {"fn add(a: i64, b: i64) -> i64 { a }\nlet f: fn(i64, i64) -> i64 = add;", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(errors_of(c.source), c.errors) << c.source;
}

// A generic struct or enum keeps the arguments it is written or built
// with, and a value of it is checked against them wherever it flows, with
// the messages the same mismatch gets between plain types.
TEST(CheckFn, GenericTypesKeepTheirArguments) {
  const std::string declarations =
      "struct P<T> { a: T }\n"
      "struct KV<K, V> { k: K, v: V }\n"
      "struct Two<T> { a: T, b: T }\n"
      "enum E<T> { A(T), B { v: T }, C }\n";
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  // A literal's arguments come from its field or payload values: `P { a: "s" }` is a `P<String>`
  // before it meets the written type. In `Two { a: 1, b: "q" }` the first field binds T to i64, so
  // the second is the one refused, at its value. A bare `P` leaves the argument unknown and
  // accepts a `P` of anything, as `E::C` and `None` fit any argument because they carry no value
  // to infer one from.
  const std::vector<Case> cases = {
      // Refused: the arguments a literal gives against those written.
      {"fn get_a(p: P<i64>) -> i64 { p.a }\nlet n = get_a(P { a: \"x\" }) + 1;",
       {"6:164: argument 1 of `get_a` expects `P<i64>`, found `P<String>` [200]"}},
      {"fn mk() -> P<i64> { P { a: \"s\" } }", {"5:135: expected return type `P<i64>`, found `P<String>` [200]"}},
      {"let p: P<bool> = P { a: 1 };", {"5:132: `p` annotated as `P<bool>` but initialized with `P<i64>` [200]"}},
      {"let v: Vec<P<i64>> = [P { a: \"y\" }];", {"5:137: Vec element expects `P<i64>`, found `P<String>` [200]"}},
      {"let p: P<Vec<i64>> = P { a: [\"x\"] };",
       {"5:136: `p` annotated as `P<Vec<i64>>` but initialized with `P<Vec<String>>` [200]"}},
      {"fn f(x: KV<String, i64>) {}\nf(KV { k: 1, v: 2 });",
       {"6:145: argument 1 of `f` expects `KV<String, i64>`, found `KV<i64, i64>` [200]"}},
      {"let e: E<i64> = E::A(\"z\");", {"5:131: `e` annotated as `E<i64>` but initialized with `E<String>` [200]"}},
      {"let e: E<i64> = E::B { v: \"w\" };",
       {"5:131: `e` annotated as `E<i64>` but initialized with `E<String>` [200]"}},
      // Refused: what is read out of a value of a written type.
      {"fn f(p: P<i64>) -> String { p.a }", {"5:143: expected return type `String`, found `i64` [200]"}},
      {"fn f(p: KV<String, bool>) -> i64 { p.v }", {"5:150: expected return type `i64`, found `bool` [200]"}},
      {"fn f(e: E<i64>) {\n"
       "  match e { E::A(x) => { let s: String = x; }, E::B { v } => { let t: bool = v; }, _ => {} }\n}",
       {"6:174: `s` annotated as `String` but initialized with `i64` [200]",
        "6:210: `t` annotated as `bool` but initialized with `i64` [200]"}},
      {"fn f(p: P<i64>) -> String {\n  match p { P { a } => a }\n}",
       {"6:145: expected return type `String`, found `i64` [200]"}},
      {"fn first<T>(p: P<T>) -> T { p.a }\nlet s: String = first(P { a: 1 });",
       {"6:165: `s` annotated as `String` but initialized with `i64` [200]"}},
      // Refused: one parameter bound two ways in one literal.
      {"let t = Two { a: 1, b: \"q\" };", {"5:138: field `b` is declared `i64` but given `String` [200]"}},
      {"let e = E::A(1);\nlet t: E<String> = e;",
       {"6:151: `t` annotated as `E<String>` but initialized with `E<i64>` [200]"}},
      // Accepted: the arguments agree, numbers mix, or one side does not
      // know them.
      {"let p: P<i64> = P { a: 3 };\nlet n: i64 = p.a + 1;", {}},
      {"let p: P<f64> = P { a: 1 };", {}},
      {"let v: Vec<P<i64>> = [P { a: 1 }, P { a: 2 }];", {}},
      {"fn f(p: P) -> i64 { 1 }\nlet n = f(P { a: \"x\" });", {}},
      {"let c: E<i64> = E::C;", {}},
      {"let p: P<Option<i64>> = P { a: None };", {}},
      {"fn wrap<T>(x: T) -> P<T> { P { a: x } }\nlet p: P<String> = wrap(\"w\");", {}},
      {"fn f(e: E<String>) -> String {\n  match e { E::A(x) => x, E::B { v } => v + \"!\", E::C => \"c\" }\n}", {}},
      {"impl<T> P<T> {\n  fn get(self) -> T { self.a }\n  fn make(a: T) -> P<T> { P { a: a } }\n}\n"
       "let p: P<i64> = P::make(1);",
       {}},
  };
  for (const auto& c : cases) {
    // The shared declarations are left out of the failure message, so the positions printed in a
    // mismatch count them although the shown source does not.
    EXPECT_EQ(errors_of(declarations + c.source), c.errors) << c.source;
  }
}

// Calls on a generic receiver must replace the impl's parameters with the receiver's arguments,
// both in what the method expects and in what it returns.
TEST(CheckFn, GenericImplMethodsSeeTheReceiversArguments) {
  const std::string declarations =
      "struct P<T> { a: T }\n"
      "impl<T> P<T> {\n  fn get(self) -> T { self.a }\n  fn set(self, a: T) {}\n}\n"
      "struct KV<K, V> { k: K, v: V }\n"
      "impl<A, B> KV<B, A> {\n  fn key(self) -> B { self.k }\n  fn put(self, k: B, v: A) {}\n}\n";
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  // For a receiver `KV<String, i64>`, B is String and A is i64, so `key` returns String and `put`
  // expects String, then i64. Binding A and B by their place in `impl<A, B>` would swap them and
  // accept `m.put(1, "k")`, which must give two errors. A parameter of the method itself, such as
  // U in `pair<U>`, is not known from the receiver and is bound by the call: `p.pair(1)` gives
  // `Option<i64>`.
  const std::vector<Case> cases = {
      // Refused: arguments and results against the receiver's arguments.
      {"fn f(p: P<i64>) { p.set(\"x\"); }", {"11:233: argument 1 of `P::set` expects `i64`, found `String` [200]"}},
      {"fn f(p: P<i64>) -> String { p.get() }", {"11:237: expected return type `String`, found `i64` [200]"}},
      // The impl's parameters are matched by name, not by position.
      {"fn f(m: KV<String, i64>) -> i64 { m.key() }", {"11:243: expected return type `i64`, found `String` [200]"}},
      {"fn f(m: KV<String, i64>) { m.put(1, \"k\"); }",
       {"11:242: argument 1 of `KV::put` expects `String`, found `i64` [200]",
        "11:245: argument 2 of `KV::put` expects `i64`, found `String` [200]"}},
      // An impl written before its type.
      {"impl<T> Late<T> {\n  fn get(self) -> T { self.a }\n}\nstruct Late<T> { a: T }\n"
       "fn f(l: Late<bool>) -> i64 { l.get() }",
       {"15:313: expected return type `i64`, found `bool` [200]"}},
      // Accepted: the arguments agree, numbers mix, or the receiver's
      // arguments are not known.
      {"fn f(p: P<i64>) -> i64 { p.set(2); p.get() + 1 }", {}},
      {"fn f(p: P<f64>) { p.set(1); }", {}},
      {"fn f(m: KV<String, i64>) -> String { m.put(\"k\", 1); m.key() }", {}},
      {"fn f(p: P) -> i64 { p.set(\"x\"); 1 }", {}},
      {"fn f<U>(p: P<U>, u: U) -> U { p.set(u); p.get() }", {}},
      {"impl<T> P<T> {\n  fn again(self) -> P<T> { self }\n}", {}},
      // A method's own parameter is still bound by its argument.
      {"impl<T> P<T> {\n  fn pair<U>(self, u: U) -> Option<U> { None }\n}\n"
       "fn f(p: P<i64>) -> Option<String> { p.pair(\"s\") }",
       {}},
      {"impl<T> P<T> {\n  fn pair<U>(self, u: U) -> Option<U> { None }\n}\n"
       "fn f(p: P<i64>) -> Option<String> { p.pair(1) }",
       {"14:309: expected return type `Option<String>`, found `Option<i64>` [200]"}},
  };
  // As above, the position in a mismatch includes the declarations that the printed source leaves
  // out.
  for (const auto& c : cases) {
    EXPECT_EQ(errors_of(declarations + c.source), c.errors) << c.source;
  }
}

// Wrong bodies are placed in a method with a receiver, one without, and a trait method's default.
// `plain` and the extern `print` have a return type but no body, so they must not be reported as
// bodies that end in unit.
TEST(CheckItems, EveryKindOfBodyIsChecked) {
  const std::string source =
      "struct P { x: i64 }\n"
      "impl P {\n"
      "  fn get(self) -> bool { 1 }\n"
      "  fn make() -> P { 2 }\n"
      "}\n"
      "trait T {\n"
      "  fn plain() -> String;\n"
      "  fn d(self) -> String { 3 }\n"
      "}\n"
      "extern \"lua\" { fn print(s: String) -> i64; }\n";
  // The parentheses around the vector are needed: the preprocessor does not group by braces and
  // would otherwise split the list at its commas into extra macro arguments.
  EXPECT_EQ(errors_of(source), (std::vector<std::string>{
                                   "3:54: expected return type `bool`, found `i64` [200]",
                                   "4:77: expected return type `P`, found `i64` [200]",
                                   "8:142: expected return type `String`, found `i64` [200]",
                               }));
}

// Fixes the order in which errors come out, which is the order of the walk and not sorted by file
// or line.
TEST(CheckItems, ErrorsFollowTheWalkOrder) {
  // A child module's bodies, then its top-level block, stand at the place
  // of its module item; the root's top-level block comes last.
  const std::string root =
      "fn a() -> i64 { true }\n"
      "let top: bool = 1;\n";
  // Stops after parsing so that another item can be added to the tree. The later stages, which
  // resolve normally gets from the front end, are then run by hand below.
  auto front = hir::testing::front_end(root, {{"m", "fn b() -> i64 { \"b\" }\nlet inner: String = 2;\n"}},
                                       hir::testing::Until::Parsed);
  ASSERT_TRUE(front) << front.error();
  // Put a function after the module item, as a later root item.
  auto later = hir::testing::parse_source("fn c() -> bool { 3 }", 7, {});
  ASSERT_TRUE(later) << later.error();
  ast::Program& program = front->program;
  // Must come before the declarations are collected and the bodies resolved; otherwise `c` would
  // have no definition in the HIR the checker reads.
  program.items.push_back(std::move(later->items.front()));
  ASSERT_TRUE(builtins::load_builtins(program, std::nullopt));
  // Collection comes first because body resolution works on the HIR it returns, starting at that
  // HIR's root module.
  hir::ResolvedHir h = hir::collect_declarations(program);
  hir::resolve_module_bodies(h, h.root_module, program.items, program.body);

  auto result = check_resolved_diagnostics(program, h);
  // ASSERT, since result.error() is read right after and exists only on failure.
  ASSERT_FALSE(result);
  std::vector<std::uint32_t> files;
  for (const auto& d : result.error()) files.push_back(*d.structured.file);
  EXPECT_EQ(render(result.error()), (std::vector<std::string>{
                                        "1:16: expected return type `i64`, found `bool` [200]",
                                        "1:16: expected return type `i64`, found `String` [200]",
                                        "2:42: `inner` annotated as `String` but initialized with `i64` [200]",
                                        "1:17: expected return type `bool`, found `i64` [200]",
                                        "2:39: `top` annotated as `bool` but initialized with `i64` [200]",
                                    }));
  // The rendered strings carry no file, and the first two both begin with "1:16". The file numbers
  // separate them: 0 for the root's `a`, 1 and 1 for the module's body and its top-level block, 7
  // for `c`, then 0 again for the root's own block.
  EXPECT_EQ(files, (std::vector<std::uint32_t>{0, 1, 1, 7, 0}));
}

// The program is not quite empty, as the standard declarations are still in it. The test therefore
// also says that checking them leaves no lints and no entries in these tables.
TEST(CheckResolvedDiagnostics, EmptyProgramGivesEmptyTables) {
  auto r = resolve("");
  auto result = check_resolved_diagnostics(r->program, r->hir);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->lints.empty());
  EXPECT_TRUE(result->int_div_exprs.empty());
  EXPECT_TRUE(result->iter_plans.empty());
  EXPECT_TRUE(result->method_targets.empty());
}

// Sets the diagnostics directly and calls finish, so the split between lints and errors is tested
// without sources that provoke each code.
TEST(CheckResolvedDiagnostics, LintsTravelOnlyWithoutErrors) {
  auto r = resolve("");
  // The start offset doubles as the diagnostic's number: start 4 renders as "1:4: d4", which shows
  // at a glance which entries were kept and in what order.
  auto diag = [](core::DiagnosticCode code, std::uint32_t start) {
    return hir::Diag::make(code, 0, start, 1, 1, "d" + std::to_string(start));
  };
  using core::DiagnosticCode;
  struct Case {
    std::vector<hir::Diag> reported;
    bool ok;
    std::vector<std::string> kept;  // the lints on success, the errors on failure
  };
  // In these cases the 3xx codes are lints and the 2xx codes errors. Lints alone still count as
  // success and keep their order, 305 before 300. In the last case diagnostics 1 and 3 are lints
  // and 2, 4 and 5 errors, so the result fails with 2, 4, 5 and the lints are gone.
  const std::vector<Case> cases = {
      {{}, true, {}},
      {{diag(DiagnosticCode::LintUnsafeTableMutation, 1), diag(DiagnosticCode::LintUnusedVariable, 2)},
       true,
       {"1:1: d1 [305]", "1:2: d2 [300]"}},
      {{diag(DiagnosticCode::LintUnsafeTableMutation, 1), diag(DiagnosticCode::TypeMismatch, 2),
        diag(DiagnosticCode::LintInfiniteLoop, 3), diag(DiagnosticCode::TypeInvalidBinary, 4),
        diag(DiagnosticCode::TypeMissingMatchArm, 5)},
       false,
       {"1:2: d2 [200]", "1:4: d4 [206]", "1:5: d5 [211]"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A new Tc for each case, because finish is called on an rvalue and uses the checker up.
    Tc tc(r->program.items, r->hir);
    tc.diagnostics = cases[i].reported;
    auto result = std::move(tc).finish();
    // Stops the test here if the outcome is the wrong kind, since the next line picks the lints or
    // the errors by it.
    ASSERT_EQ(result.has_value(), cases[i].ok) << "case " << i;
    EXPECT_EQ(result ? render(result->lints) : render(result.error()), cases[i].kept) << "case " << i;
  }
}

// The three reporting helpers differ in the code they attach: err gives 200, err_with_code 211 and
// invalid_binary 206. They share the placement taken from the range.
TEST(Diagnostics, CodesAndPlacement) {
  auto r = resolve("");
  Tc tc(r->program.items, r->hir);
  ast::SourceRange at{12, 3, 4, 2};
  tc.err(at, "a");
  tc.err_with_code(at, "b");
  tc.invalid_binary(at, "c");
  ASSERT_EQ(tc.diagnostics.size(), 3u);
  EXPECT_EQ(render(tc.diagnostics), (std::vector<std::string>{"4:12: a [200]", "4:12: b [211]", "4:12: c [206]"}));
  const auto& s = tc.diagnostics[0].structured;
  EXPECT_EQ(s.file, 2u);
  EXPECT_EQ(s.range->end, 15u);
  // A diagnostic also carries its parts as text arguments: the message first, then the line
  // number.
  ASSERT_EQ(s.arguments.size(), 2u);
  EXPECT_EQ(s.arguments[0].value, "a");
  EXPECT_EQ(s.arguments[1].value, "4");
}

// ---------------------------------------------------------------- declarations

TEST(CollectDeclarations, SignaturesOfEveryCallableKind) {
  // One source with a free function, trait methods, inherent and trait impl methods, and extern
  // functions, so that the signature table can be compared across kinds.
  auto r = resolve(
      "trait Show { fn show(&self) -> String; fn twice(&mut self, n: i64) { } }\n"
      "struct Wrap<T> { inner: T }\n"
      "fn pick<T: Show, U>(a: i64, b: &Vec<T>) -> Option<U> { None }\n"
      "impl<T: Show> Wrap<T> { fn put<V: Show>(&mut self, v: V) -> T { v } fn get(&self) {} }\n"
      "extern \"lua\" { fn print(fmt: String, ...); fn time() -> f64; }\n"
      "impl Show for Wrap { fn show(&self) -> String { \"w\" } }\n");
  Tc tc(r->program.items, r->hir);
  const auto& h = r->hir;
  auto show_trait = def_named(h, "Show", hir::DefKind::Tag::Trait);

  // Returns a reference, so a failed lookup needs an object that outlives the call; the static
  // empty signature serves for that. The failure is already recorded by then, and comparisons
  // against it may fail as well.
  auto sig = [&](std::string_view name, hir::DefKind::Tag tag) -> const FnSig& {
    auto it = tc.fn_sigs.find(def_named(h, name, tag));
    EXPECT_NE(it, tc.fn_sigs.end()) << name;
    static const FnSig none;
    return it == tc.fn_sigs.end() ? none : *it->second;
  };
  // Puts a comma after each parameter, so two parameters read "i64,Vec<T>, -> Option<U>" and none
  // reads " -> String" with its leading space.
  auto names = [](const FnSig& s) {
    std::string out;
    for (const auto& p : *s.params) out += p.name() + ",";
    return out + " -> " + s.ret.name();
  };

  const FnSig& pick = sig("pick", hir::DefKind::Tag::Function);
  // The reference in `&Vec<T>` leaves no trace in the parameter's type.
  EXPECT_EQ(names(pick), "i64,Vec<T>, -> Option<U>");
  ASSERT_EQ(pick.generics->size(), 2u);
  const auto t_id = (*pick.generics)[0].id;
  const auto u_id = (*pick.generics)[1].id;
  EXPECT_EQ(pick.bounds.at(t_id), (std::vector<hir::TraitTarget>{hir::TraitTarget::of_def(show_trait)}));
  // A parameter without bounds still has an entry, with an empty list. A lookup by a parameter's
  // id therefore finds one for U as well as for T.
  EXPECT_TRUE(pick.bounds.at(u_id).empty());
  EXPECT_FALSE(pick.variadic);

  const FnSig& put = sig("put", hir::DefKind::Tag::Method);
  // The receiver is not among the parameters: `put(&mut self, v: V)` lists V alone, and
  // mut_receiver records the `&mut self`.
  EXPECT_EQ(names(put), "V, -> T");
  ASSERT_EQ(put.generics->size(), 2u);
  EXPECT_EQ((*put.generics)[0].name, "T");  // the impl's first
  EXPECT_EQ((*put.generics)[1].name, "V");
  // One entry for the impl's T and one for the method's own V, so a body can look up both in the
  // same map.
  EXPECT_EQ(put.bounds.size(), 2u);
  EXPECT_TRUE(put.mut_receiver);
  EXPECT_FALSE(sig("get", hir::DefKind::Tag::Method).mut_receiver);

  EXPECT_TRUE(sig("twice", hir::DefKind::Tag::TraitMethod).mut_receiver);
  // Asking for the TraitMethod kind selects the declaration in the trait, not the `show` of the
  // impl for Wrap.
  EXPECT_EQ(names(sig("show", hir::DefKind::Tag::TraitMethod)), " -> String");

  const FnSig& print = sig("print", hir::DefKind::Tag::ExternFunction);
  EXPECT_TRUE(print.variadic);
  // The `...` sets the variadic flag and adds no parameter; a missing return type becomes unit.
  EXPECT_EQ(names(print), "String, -> ()");
  EXPECT_EQ(names(sig("time", hir::DefKind::Tag::ExternFunction)), " -> f64");

  // Method signatures are one record shared by both tables.
  for (const auto& [def, shared] : tc.method_sigs) {
    // Compares the pointers, not the contents: two equal but separate records would fail here.
    EXPECT_EQ(tc.fn_sigs.at(def).get(), shared.get()) << h.defs[def.value].name;
  }
  // Free functions are in fn_sigs only, so the method table cannot be used to look up every
  // callable.
  EXPECT_FALSE(tc.method_sigs.contains(def_named(h, "pick", hir::DefKind::Tag::Function)));
}

// An impl that leaves out a method with a default gets a definition of its own for it, but no
// signature of its own.
TEST(CollectDeclarations, InheritedDefaultSharesTheTraitMethodsRecord) {
  auto r = resolve(
      "trait Greet { fn hello(&self) -> String { \"hi\" } fn name(&self) -> String; }\n"
      "struct A {}\n"
      "struct B {}\n"
      "impl Greet for A { fn name(&self) -> String { \"a\" } }\n"
      "impl Greet for B { fn name(&self) -> String { \"b\" } }\n");
  Tc tc(r->program.items, r->hir);
  auto trait_hello = def_named(r->hir, "hello", hir::DefKind::Tag::TraitMethod);
  // One for A and one for B, both for `hello`. `name` has no default and is written in each impl,
  // so it is not inherited.
  ASSERT_EQ(r->hir.inherited_methods.size(), 2u);
  for (const auto& [inherited, trait_method] : r->hir.inherited_methods) {
    EXPECT_EQ(trait_method, trait_hello);
    ASSERT_TRUE(tc.fn_sigs.contains(inherited));
    // Pointer equality again: both tables must lead from the inherited method to the very record
    // of the trait's method.
    EXPECT_EQ(tc.fn_sigs.at(inherited).get(), tc.method_sigs.at(trait_hello).get());
    EXPECT_EQ(tc.method_sigs.at(inherited).get(), tc.method_sigs.at(trait_hello).get());
  }
}

// Covers the tables that field access, literals and patterns depend on: a struct's fields in
// written order, and what each enum variant carries.
TEST(CollectDeclarations, FieldsAndVariantPayloads) {
  auto r = resolve(
      "struct P { x: i64, label: Option<String> }\n"
      "enum Shape { Dot, Circle(f64), Rect { w: f64, h: bool }, Pair(P, Vec<P>) }\n");
  Tc tc(r->program.items, r->hir);
  const auto& h = r->hir;
  const auto& fields = tc.struct_fields.at(def_named(h, "P", hir::DefKind::Tag::Struct));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "x");
  EXPECT_EQ(fields[0].ty, Ty::i64());
  // The range covers the field's name; in `struct P { x` the x is at offset 11.
  EXPECT_EQ(fields[0].range.start, 11u);
  EXPECT_EQ(fields[1].ty.name(), "Option<String>");

  // A variant without a payload has no entry at all, so code that looks one up has to handle
  // absence and not an empty payload.
  EXPECT_FALSE(tc.variant_payloads.contains(def_named(h, "Dot", hir::DefKind::Tag::Variant)));
  const auto& circle = tc.variant_payloads.at(def_named(h, "Circle", hir::DefKind::Tag::Variant));
  EXPECT_EQ(circle.kind, VariantPayload::Kind::Tuple);
  EXPECT_EQ(*circle.tuple, (std::vector<Ty>{Ty::f64()}));
  const auto& rect = tc.variant_payloads.at(def_named(h, "Rect", hir::DefKind::Tag::Variant));
  // The kind tells which member is filled, `tuple` or `fields`, so it is asserted before `fields`
  // is dereferenced.
  ASSERT_EQ(rect.kind, VariantPayload::Kind::Struct);
  ASSERT_EQ(rect.fields->size(), 2u);
  EXPECT_EQ((*rect.fields)[1].first, "h");
  EXPECT_EQ((*rect.fields)[1].second, Ty::boolean());
  const auto& pair = tc.variant_payloads.at(def_named(h, "Pair", hir::DefKind::Tag::Variant));
  ASSERT_EQ(pair.tuple->size(), 2u);
  EXPECT_EQ((*pair.tuple)[1].name(), "Vec<P>");
  // Named types compare by definition as well as by name, so the payload must refer to the same P
  // that the struct declares.
  EXPECT_EQ((*pair.tuple)[0], Ty::named(def_named(h, "P", hir::DefKind::Tag::Struct), "P"));
}

// Declarations inside a module must land in the same tables as those of the root, found by
// definition id with no mention of the module.
TEST(CollectDeclarations, ChildModulesAreCollected) {
  auto r = resolve("fn top() {}", {{"util", "pub fn helper(x: i64) -> bool { true }\npub struct Cell { v: f64 }"}});
  Tc tc(r->program.items, r->hir);
  auto helper = def_named(r->hir, "helper", hir::DefKind::Tag::Function);
  ASSERT_TRUE(tc.fn_sigs.contains(helper));
  EXPECT_EQ(tc.fn_sigs.at(helper)->ret, Ty::boolean());
  EXPECT_EQ(tc.struct_fields.at(def_named(r->hir, "Cell", hir::DefKind::Tag::Struct))[0].ty, Ty::f64());
}

TEST(CollectDeclarations, GenericBoundsKeepResolvedTraitsInWrittenOrder) {
  // An empty program is enough here: the trait references are given ids and targets by hand,
  // before the checker is built on the HIR.
  auto r = resolve("");
  const hir::TraitTarget show = hir::TraitTarget::of_def(hir::DefId{1});
  const hir::TraitTarget eq = hir::TraitTarget::builtin(core::BuiltinTrait::Eq);
  r->hir.trait_ref_targets[ast::TraitRefId{0, 1}] = show;
  r->hir.trait_ref_targets[ast::TraitRefId{0, 3}] = eq;
  Tc tc(r->program.items, r->hir);
  // Reference 2 did not resolve; T and the later U share one id.
  std::vector<ast::GenericParam> generics = {
      {"T", {{"Show", {0, 1}, {}}, {"Nope", {0, 2}, {}}, {"Eq", {0, 3}, {}}}, {0, 10}},
      {"V", {{"Nope", {0, 2}, {}}}, {0, 11}},
      {"U", {{"Eq", {0, 3}, {}}}, {0, 10}},
  };
  tc.set_gen_bounds(generics);
  EXPECT_EQ(tc.gen_bounds.size(), 2u);
  // Each parameter in turn sets the list for its id, so U's `[eq]` replaces T's `[show, eq]` under
  // id {0, 10}. That leaves two entries for three parameters.
  EXPECT_EQ(tc.gen_bounds.at(ast::GenericParamId{0, 10}), (std::vector<hir::TraitTarget>{eq}));
  EXPECT_TRUE(tc.gen_bounds.at(ast::GenericParamId{0, 11}).empty());
  generics.pop_back();
  // With U removed, T's list shows through: Show and Eq in written order, and the unresolved
  // `Nope` between them skipped. V, whose only bound did not resolve, keeps an empty list.
  tc.set_gen_bounds(generics);
  EXPECT_EQ(tc.gen_bounds.at(ast::GenericParamId{0, 10}), (std::vector<hir::TraitTarget>{show, eq}));
  // Each call replaces the whole map, so an empty list of parameters clears the bounds of the
  // previous item.
  tc.set_gen_bounds({});
  EXPECT_TRUE(tc.gen_bounds.empty());
}

// ---------------------------------------------------------------- written types

TEST(TyOf, WrittenTypes) {
  struct Case {
    std::string written;
    std::string name;
  };
  // Number types collapse to i64 or f64, and references and Box are dropped in favour of what they
  // hold. Absent arguments become `?` and surplus ones are cut: `Result<i64>` gives `Result<i64,
  // ?>` and `Option<i64, bool>` gives `Option<i64>`. A trait's name becomes a `dyn` type. Names
  // that denote no type here, such as the function `helper`, the undeclared `Nowhere` or `Self`
  // outside an impl, give the unknown type instead of an error.
  const std::vector<Case> cases = {
      {"i64", "i64"},
      {"u8", "i64"},
      {"usize", "i64"},
      {"f32", "f64"},
      {"bool", "bool"},
      {"String", "String"},
      {"& &Vec<i64>", "Vec<i64>"},
      {"&mut Vec<i64>", "Vec<i64>"},
      {"Box<Vec<i64>>", "Vec<i64>"},
      {"Box", "?"},
      {"Vec", "Vec<?>"},
      {"Iter<i64>", "Iterator<i64>"},
      {"Iter", "Iterator<?>"},
      {"Result<i64>", "Result<i64, ?>"},
      {"Option<i64, bool>", "Option<i64>"},
      {"HashMap<String, Vec<(i64, bool)>>", "HashMap<String, Vec<(i64, bool)>>"},
      {"(i64, String)", "(i64, String)"},
      {"fn(i64, bool) -> String", "fn(i64, bool) -> String"},
      {"fn()", "fn() -> ()"},
      {"()", "()"},
      {"!", "!"},
      {"Point", "Point"},
      {"Shape", "dyn Shape"},
      {"Kind", "Kind"},
      {"T", "T"},
      {"_", "?"},
      {"Self", "?"},
      {"Nowhere", "?"},
      {"helper", "?"},
  };
  for (const auto& c : cases) {
    auto r = resolve("struct Point {}\nenum Kind { A }\ntrait Shape {}\nfn helper() {}\nfn f<T>(x: " + c.written +
                     ") {}\n");
    Tc tc(r->program.items, r->hir);
    // Index 5 is `f`: the standard module is 0, and Point, Kind, Shape and helper take 1 to 4. A
    // declaration added to the source above shifts it.
    const auto* fn = std::get_if<ast::Item::Fn>(&r->program.items[5]);
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(tc.ty_of(fn->params[0].ty).name(), c.name) << c.written;
  }
}

// A name alone is not enough to tell types apart, so this checks the ids behind them: the
// definition for a struct or trait and the parameter id for `T`.
TEST(TyOf, NamesCarryTheirIdentity) {
  auto r = resolve("struct Point {}\ntrait Shape {}\nfn f<T>(a: Point, b: Shape, c: T) {}\n");
  Tc tc(r->program.items, r->hir);
  const auto& fn = std::get<ast::Item::Fn>(r->program.items[3]);
  EXPECT_EQ(tc.ty_of(fn.params[0].ty), tc.named_type(def_named(r->hir, "Point", hir::DefKind::Tag::Struct)));
  Ty dyn = tc.ty_of(fn.params[1].ty);
  EXPECT_EQ(dyn.def(), def_named(r->hir, "Shape", hir::DefKind::Tag::Trait));
  EXPECT_EQ(tc.ty_of(fn.params[2].ty).param_id(), fn.generics[0].id);
  // No written return type is passed as nullopt and means unit.
  EXPECT_EQ(tc.sig_of(fn.params, std::nullopt).ret, Ty::unit());
}

// The per-pair answers agree with the methods table for every method,
// asked twice, and for names and owners that have none; two types with a
// method of the same name keep their own.
TEST(MethodLookup, AgreesWithTheMethodsTable) {
  auto r = resolve(
      "struct A {}\nstruct B {}\nimpl A { fn go(&self) {} fn stop(&self) {} }\nimpl B { fn go(&self) {} }\n");
  Tc tc(r->program.items, r->hir);
  const auto& h = r->hir;
  const std::vector<std::string> names = {"go", "stop", "len", "missing"};
  // The expected answer, read straight from the HIR's table. The key holds a string_view, so no
  // owned string is made for the search.
  auto in_table = [&](hir::DefId owner, const std::string& name) -> std::optional<hir::DefId> {
    auto it = h.methods.find(std::pair<hir::DefId, std::string_view>{owner, name});
    return it == h.methods.end() ? std::nullopt : std::optional(it->second);
  };
  std::size_t found = 0;
  // The second round repeats each question, so an answer that changes after it was first given is
  // caught.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [key, method] : h.methods) {
      EXPECT_EQ(tc.method_of(key.first, key.second), method) << key.second;
      for (const std::string& name : names) EXPECT_EQ(tc.method_of(key.first, name), in_table(key.first, name)) << name;
      ++found;
    }
  }
  // Guards against loops that ran over nothing. The source has three methods, A's `go` and `stop`
  // and B's `go`, which makes 3 × 2 rounds = 6; the bound is a minimum because the table may hold
  // standard methods too.
  EXPECT_GE(found, 6u);
  const auto a = def_named(h, "A", hir::DefKind::Tag::Struct);
  const auto b = def_named(h, "B", hir::DefKind::Tag::Struct);
  ASSERT_TRUE(tc.method_of(a, "go") && tc.method_of(b, "go"));
  // The same name on two owners must give two definitions, so the name alone cannot identify a
  // method.
  EXPECT_NE(*tc.method_of(a, "go"), *tc.method_of(b, "go"));
  EXPECT_TRUE(tc.method_of(a, "stop"));
  EXPECT_FALSE(tc.method_of(b, "stop"));
}

TEST(TyOfDeathTest, NamedTypeOutsideTheProgramStops) {
  auto r = resolve("struct Point {}");
  Tc tc(r->program.items, r->hir);
  // The threadsafe style starts the test binary anew for the child process instead of continuing
  // from a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Ids index the definitions from 0, so the count itself is the first id out of range. The
  // checker must stop with this message rather than read past the end.
  EXPECT_DEATH(tc.named_type(hir::DefId{static_cast<std::uint32_t>(r->hir.defs.size())}), "outside the program");
}

// ---------------------------------------------------------------- scopes

TEST(Scopes, InnermostBindingWins) {
  // Scopes are independent of any source, so an empty program is enough to build the checker.
  auto r = resolve("");
  Tc tc(r->program.items, r->hir);
  tc.bind("lost", Ty::i64());  // no scope open: nothing happens
  EXPECT_FALSE(tc.lookup("lost"));

  tc.push();
  tc.bind("x", Ty::i64());
  tc.bind("v", Ty::string());
  // Mutability belongs to an existing binding, so the name is bound first and marked afterwards.
  tc.mark_mutable("v");
  tc.push();
  tc.bind("x", Ty::boolean());
  tc.bind("x", Ty::f64());  // replaces within the same scope

  // The inner scope now holds x once, as f64, since the second bind replaced the bool. The outer
  // x, i64, is hidden but not changed.
  EXPECT_EQ(tc.lookup("x"), Ty::f64());
  EXPECT_EQ(tc.lookup("v"), Ty::string());
  EXPECT_FALSE(tc.lookup("y"));
  auto x = tc.binding_scope("x");
  ASSERT_TRUE(x);
  // Indexes count from the outermost scope, so x is found in scope 1 and v, bound only outside, in
  // scope 0 together with its mutable mark.
  EXPECT_EQ(x->index, 1u);
  EXPECT_FALSE(x->is_mutable);
  auto v = tc.binding_scope("v");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->index, 0u);
  EXPECT_TRUE(v->is_mutable);
  EXPECT_FALSE(tc.binding_scope("y"));

  tc.pop();
  // Closing the inner scope brings the outer x back with its old type.
  EXPECT_EQ(tc.lookup("x"), Ty::i64());
  tc.pop();
  EXPECT_EQ(tc.scopes.depth(), 0u);
}

// Checking a body sets up a return type, a scope and generic bounds; this makes sure they are put
// back afterwards while the record of parameter locals stays.
TEST(CheckFn, ParametersAndStateAreRestored) {
  auto r = resolve("struct S {}\nimpl S { fn m(&self, a: i64, b: String) -> i64 { a } }\n");
  // Give the parameters binding sites of their own numbering.
  const auto& impl = std::get<ast::Item::Impl>(r->program.items[2]);  // after __kez_builtin and S
  const auto& params = impl.methods[0].params;
  // The large numbers keep these ids apart from those the resolver gave out: a gets 100000 and b
  // gets 100001. The key is the file, start and length of the parameter's name alone.
  for (std::uint32_t i = 0; i < params.size(); ++i) {
    const auto& at = params[i].name_range;
    r->hir.binding_sites[hir::BindingKey{at.file, at.start, at.len}] = hir::LocalId{100000 + i};
  }
  Tc tc(r->program.items, r->hir);
  // Differs from the method's i64 on purpose. If the body were checked against this type, its tail
  // `a` would give an error; if it were not restored, the comparison below would fail.
  tc.return_type = Ty::boolean();  // as if an outer body were being checked
  tc.check_items(r->program.items, r->hir.root_module);
  EXPECT_TRUE(tc.diagnostics.empty());
  // The standard library's methods have parameters of their own.
  EXPECT_TRUE(tc.param_locals.contains(hir::LocalId{100000}) && tc.param_locals.contains(hir::LocalId{100001}));
  // `&self` is not one of the parameters, so the numbering above stopped after two.
  EXPECT_FALSE(tc.param_locals.contains(hir::LocalId{100002}));
  EXPECT_EQ(tc.return_type, Ty::boolean());
  EXPECT_EQ(tc.scopes.depth(), 0u);
  EXPECT_TRUE(tc.gen_bounds.empty());
}

// Parameters' binding sites are usually adjacent entries, but not always:
// one may be missing and an unrelated site may lie between two of them.
TEST(CheckFn, ParameterSitesAreFoundWhereverTheyLie) {
  auto r = resolve("fn f(a: i64, b: i64, c: i64, d: i64) -> i64 { a }\n");
  const auto& fn = std::get<ast::Item::Fn>(r->program.items[1]);  // after __kez_builtin
  auto key = [](const ast::Param& p) {
    return hir::BindingKey{p.name_range.file, p.name_range.start, p.name_range.len};
  };
  // Read before the entry is erased, because the last check needs b's old id to show that it was
  // not recorded.
  const hir::LocalId b_local = r->hir.binding_sites.at(key(fn.params[1]));
  r->hir.binding_sites.erase(key(fn.params[1]));
  r->hir.binding_sites[key(fn.params[0])] = hir::LocalId{200000};
  r->hir.binding_sites[key(fn.params[2])] = hir::LocalId{200002};
  r->hir.binding_sites[key(fn.params[3])] = hir::LocalId{200003};
  // Right after c's site, before d's.
  const auto& c = fn.params[2].name_range;
  // The names a, b, c and d start at offsets 5, 13, 21 and 29, each of length 1. The added key has
  // c's start, 21, but length 2, so it sorts between c's key and d's. A search that simply took
  // the next entry for the next parameter would give d the id 300000.
  r->hir.binding_sites[hir::BindingKey{c.file, c.start, c.len + 1}] = hir::LocalId{300000};
  Tc tc(r->program.items, r->hir);
  tc.check_items(r->program.items, r->hir.root_module);
  // A parameter without a binding site is passed over quietly; it is no error in the program being
  // checked.
  EXPECT_TRUE(tc.diagnostics.empty());
  for (std::uint32_t found : {200000u, 200002u, 200003u}) EXPECT_TRUE(tc.param_locals.contains(hir::LocalId{found})) << found;
  // Neither the unrelated site nor b's erased one may be recorded, so a site counts only when its
  // complete key matches a parameter's name.
  EXPECT_FALSE(tc.param_locals.contains(hir::LocalId{300000}));
  EXPECT_FALSE(tc.param_locals.contains(b_local));
}

}  // namespace
}  // namespace kez::typeck
