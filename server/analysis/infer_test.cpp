#include "server/analysis/infer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/body_test_support.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/infer_case_support.hpp"
#include "server/analysis/infer_context.hpp"
#include "server/analysis/work_count.hpp"

namespace kez::analysis {
namespace {

using testing::binding_types_of;
using testing::check_body_cases;
using testing::InferredBody;
using testing::InferredFile;
using testing::on_ordinary_stack;
using testing::source_at;

// ---- the driver

TEST(InferDriver, ReturnPositionAndParameters) {
  check_body_cases({
      {"string body against i64", R"(fn f() -> i64 { "s" })", "=> String",
       {R"(mismatch in return position: i64 / String @{ "s" })"}},
      // A float result narrows to the declared integer; an integer result
      // widens into a float one.
      {"float body against i64 is refused", "fn f() -> i64 { 1.5 }", "=> f64",
       {"mismatch in return position: i64 / f64 @{ 1.5 }"}},
      {"integer body against f64 widens", "fn f() -> f64 { 1 }", "=> i64", {}},
      {"diverging tail", "fn f() -> i64 { return 1; }", "=> !", {}},
      {"a return value is checked at the value", R"(fn f() -> String { return 1; })", "=> !",
       {"mismatch in return position: String / i64 @1"}},
      {"a bare return reports unit at the root", "fn f() -> String { return; }", "=> !",
       {"mismatch in return position: String / () @{ return; }"}},
      {"parameters take their written types", "fn f(a: i64, b: Vec<String>) -> Vec<String> { b }",
       "a: i64, b: Vec<String>, => Vec<String>", {}},
      // A unit function discards its tail's value, as kezc builds it.
      {"no written return type discards the tail", "fn f() { 1 }", "=> i64", {}},
      {"a written unit return type discards the tail", R"(fn f() -> () { "s" })", "=> String", {}},
      {"a unit tail whose branches differ", R"(fn f() { if true { 1 } else { "s" } })", "=> ?", {}},
      {"an unparsable parameter type is unknown and silent", "fn f(a: Vec<) -> i64 { a + 1 }", "a: ?, => ?", {}},
      // A body's own parameter is one type it does not know: it fits only
      // itself, as kezc holds it.
      {"a value for the body's own parameter", "fn f<T>(x: T) -> T { 1 }", "x: T, => i64",
       {"mismatch in return position: T / i64 @{ 1 }"}},
      {"returning a parameter where i64 is declared", "fn f<T>(x: T) -> i64 { x }", "x: T, => T",
       {"mismatch in return position: i64 / T @{ x }"}},
      {"the parameter given back, and a callee's bound to it", "fn id<U>(u: U) -> U { u }\nfn f<T>(x: T) -> T { id(x) }",
       "x: T, => T", {}},
      {"another parameter of the body", "fn f<T, U>(x: T, u: U) -> T { let v: Vec<T> = [u]; x }",
       "x: T, u: U, v: Vec<T>, => T",
       {"mismatch in element: T / U @u", "mismatch in let annotation: Vec<T> / Vec<U> @[u]"}},
  });
}

// A trait written as a type holds any value whose type implements it; a
// type that does not implement it, and a struct where another struct is
// expected, are still reported.
TEST(InferDriver, TraitObjectsHoldImplementingValues) {
  const std::string decls =
      "trait Speak { fn speak(&self) -> String; }\n"
      "struct Cat { lives: i64 }\nimpl Speak for Cat { fn speak(&self) -> String { \"meow\" } }\n"
      "struct Rock { mass: i64 }\n";
  check_body_cases({
      {"array elements under a trait-object annotation",
       (decls + "fn f(c: Cat, r: Rock) { let v: Vec<&dyn Speak> = [c, r]; }").c_str(),
       "c: Cat, r: Rock, v: Vec<dyn Speak>, => ()", {"refused: type `Rock` does not implement trait `Speak` @r"}},
      {"arguments and returns",
       (decls + "fn take(s: &dyn Speak) {}\nfn f(c: Cat, r: Rock) -> Speak { take(c); take(r); c }").c_str(),
       "c: Cat, r: Rock, => Cat", {"refused: type `Rock` does not implement trait `Speak` @r"}},
      {"a struct is no other struct", (decls + "fn f(r: Rock) -> Cat { r }").c_str(), "r: Rock, => Rock",
       {"mismatch in return position: Cat / Rock @{ r }"}},
      // Lists, options and map values of one type holding trait objects.
      {"containers of an implementing type",
       (decls + "fn take(v: Vec<&dyn Speak>) {}\n"
                "fn f(c: Cat, m: HashMap<String, Cat>) { take([c]); let o: Option<&dyn Speak> = Some(c); "
                "let n: HashMap<String, &dyn Speak> = m; }")
           .c_str(),
       "c: Cat, m: HashMap<String, Cat>, o: Option<dyn Speak>, n: HashMap<String, dyn Speak>, => ()", {}},
      // A result holds one on either side, the other fitting as it is,
      // whether the value is one constructor or branches of them.
      {"results of an implementing type",
       (decls + "fn f(c: Cat, n: i64) -> Result<&dyn Speak, String> { let r: Result<i64, &dyn Speak> = Err(c); "
                "match n { 0 => Ok(c), _ => Ok(c) } }")
           .c_str(),
       "c: Cat, n: i64, r: Result<i64, dyn Speak>, => Result<Cat, String>", {}},
      {"containers of a type without the impl",
       (decls + "fn take(v: Vec<&dyn Speak>) {}\n"
                "fn f(r: Rock, m: HashMap<String, Rock>, k: HashMap<i64, Cat>) { take([r]); "
                "let n: HashMap<String, &dyn Speak> = m; let j: HashMap<String, &dyn Speak> = k; }")
           .c_str(),
       "r: Rock, m: HashMap<String, Rock>, k: HashMap<i64, Cat>, n: HashMap<String, dyn Speak>, "
       "j: HashMap<String, dyn Speak>, => ()",
       {"refused: type `Rock` does not implement trait `Speak` @r",
        "refused: type `Rock` does not implement trait `Speak` @[r]",
        "refused: type `Rock` does not implement trait `Speak` @m",
        "mismatch in let annotation: HashMap<String, dyn Speak> / HashMap<i64, Cat> @k"}},
  });
}

TEST(InferDriver, ChunkHasNoReturnCheck) {
  const InferredFile file(R"(let x = 1; "s")");
  const InferredBody* chunk = file.body("<chunk>");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(binding_types_of(*chunk), "x: i64, => String");
  EXPECT_TRUE(chunk->result.diagnostics.empty());
}

// `Self` is the impl's type in its signatures and bodies, and the
// implementing type, seen through the trait, in a trait's default body.
TEST(InferDriver, SelfIsTheImplsOrTheTraitsType) {
  const InferredFile file(R"(
trait Ranked {
  fn rank(&self) -> i64;
  fn above(&self, other: &Self) -> bool { self.rank() > other.rank() }
}
struct Card { v: i64 }
impl Card {
  fn make(v: i64) -> Self { Card { v: v } }
  fn higher(&self, other: Self) -> Self { if other.v > self.v { other } else { Card::make(self.v) } }
}
fn f() { let c = Card::make(1).higher(Card::make(2)); let n = c.v; }
)");
  const InferredBody* above = file.body("Ranked::above");
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(binding_types_of(*above), "self: Ranked, other: Ranked, => bool");
  EXPECT_TRUE(above->result.diagnostics.empty());
  const InferredBody* higher = file.body("impl Card::higher");
  ASSERT_NE(higher, nullptr);
  EXPECT_EQ(binding_types_of(*higher), "self: Card, other: Card, => Card");
  EXPECT_TRUE(higher->result.diagnostics.empty());
  const InferredBody* f = file.body("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(binding_types_of(*f), "c: Card, n: i64, => ()");
}

// A trait's signature written with `Self` takes and gives the receiver's
// type when its method is called on a value.
TEST(InferDriver, SelfInATraitsSignatureIsTheReceiver) {
  const InferredFile file(R"(
trait Keyed {
  fn key(&self) -> i64;
  fn smaller(&self, other: Self) -> Self { if other.key() < self.key() { other } else { self } }
}
struct S { n: i64 }
impl Keyed for S {
  fn key(&self) -> i64 { self.n }
}
fn f(d: &dyn Keyed) { let s = S { n: 1 }.smaller(S { n: 2 }); let n = s.n; let e = d.smaller(d); let w = S { n: 1 }.smaller(5); }
)");
  const InferredBody* f = file.body("f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(binding_types_of(*f), "d: dyn Keyed, s: S, n: i64, e: dyn Keyed, w: ?, => ()");
  EXPECT_EQ(f->result.diagnostics.size(), 1u);
}

TEST(InferDriver, ReceiverTakesTheTemplateType) {
  const InferredFile file(R"(
struct P { x: i64 }
impl P {
  fn get(self) -> i64 { self.x }
}
)");
  const InferredBody* get = file.body("impl P::get");
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(binding_types_of(*get), "self: P, => i64");
  EXPECT_TRUE(get->result.diagnostics.empty());
}

TEST(InferDriver, ResultTablesMatchTheBody) {
  const InferredFile file("fn f(a: i64) { let b = Some(a); match b { Some(c) => c, None => 0 } }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  EXPECT_EQ(b->result.expr_types.size(), body.exprs.size());
  EXPECT_EQ(b->result.pat_types.size(), body.pats.size());
  EXPECT_EQ(b->result.binding_types.size(), body.bindings.size());
  EXPECT_EQ(b->result.call_infos.size(), body.exprs.size());
  EXPECT_EQ(b->result.member_resolutions.size(), body.name_refs.size());
  EXPECT_EQ(b->result.owner, body.owner);
  // Out-of-range reads answer unknown or nothing.
  EXPECT_TRUE(b->result.expr_type(ExprId(100000)).is(TyKind::Unknown));
  EXPECT_EQ(b->result.call_info(ExprId(100000)), nullptr);
  EXPECT_EQ(b->result.member_resolution(NameRefId(100000)), nullptr);
}

TEST(InferDriver, OwnerOutsideTheMapStops) {
  const InferredFile file("fn f() {}");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  Body stray = b->lowered.body;
  stray.owner = DefId(999999);
  EXPECT_DEATH(infer_body(stray, b->resolution, file.map(), file.index()),
               "body owner must belong to its definition map");
}

// A call through a local is attributed to the closure the local was
// initialised with, through parentheses, but not through another local.
TEST(InferDriver, ClosureTargets) {
  const InferredFile file("fn f() { let c = ((|x: i64| x)); let d = c; c(1); d(1); (|| 1)(); }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  InferenceContext context(body, b->resolution, file.map(), file.index(), *file.map().definition(body.owner));
  context.infer_expr(body.root);
  std::vector<std::string> targets;
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const auto* call = body.expr(ExprId(i)).get<Expr::Call>();
    if (call == nullptr) continue;
    const auto target = context.closure_target(call->callee);
    targets.push_back(target ? source_at(file, b->lowered.source_map.expr_range(*target)) : "none");
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"|x: i64| x", "none", "|| 1"}));
  EXPECT_TRUE(context.loop_stack.empty());
  EXPECT_TRUE(context.return_stack.empty());
}

TEST(InferDriver, MismatchSuffixes) {
  const std::pair<MismatchContext, const char*> cases[] = {
      {{MismatchContext::LetAnnotation}, " in let annotation"},
      {{MismatchContext::ReturnPosition}, " in return position"},
      {{MismatchContext::Assignment}, " in assignment"},
      {{MismatchContext::Argument, 0}, " in argument 1"},
      {{MismatchContext::Argument, 4294967295u}, " in argument 4294967296"},
      {{MismatchContext::ClosureReturn}, " in closure return"},
      {{MismatchContext::Branch}, " in branch"},
      {{MismatchContext::RangeBound}, " in range bound"},
      {{MismatchContext::Index}, " in index"},
  };
  for (const auto& [context, suffix] : cases) EXPECT_EQ(context.suffix(), suffix);
}

TEST(InferDriver, DiagnosticCodes) {
  using D = InferenceDiagnostic;
  using C = core::DiagnosticCode;
  const std::pair<D, C> cases[] = {
      {D{D::ExprMismatch{}}, C::TypeMismatch},          {D{D::BindingMismatch{}}, C::TypeMismatch},
      {D{D::PatMismatch{}}, C::TypeMismatch},           {D{D::ExpectedBool{}}, C::TypeExpectedBool},
      {D{D::ArgumentCount{}}, C::TypeArgumentCount},    {D{D::NotCallable{}}, C::TypeNotCallable},
      {D{D::NotIterable{}}, C::TypeNotIterable},        {D{D::UnknownMethod{}}, C::TypeUnknownMethod},
      {D{D::InvalidUnary{}}, C::TypeInvalidUnary},      {D{D::InvalidBinary{}}, C::TypeInvalidBinary},
      {D{D::InvalidTry{}}, C::TypeInvalidTry},          {D{D::BreakWithValue{}}, C::TypeInvalidBreak},
      {D{D::InvalidOptionalChain{}}, C::TypeInvalidOptionalChain},
      {D{D::UnsatisfiedTraitBound{}}, C::TypeUnsatisfiedTraitBound},
      {D{D::ImmutableAssignment{}}, C::TypeImmutableAssignment},
      {D{D::UnsafeTableMutation{}}, C::LintUnsafeTableMutation},
  };
  std::uint8_t tag = 0;
  for (const auto& [diagnostic, code] : cases) {
    EXPECT_EQ(diagnostic.tag(), tag++);
    EXPECT_EQ(diagnostic.code(), code);
  }
}

TEST(InferDriver, ExpectBool) {
  check_body_cases({
      {"integer condition", "fn f() { if 1 { } }", "=> ()", {"expected bool: i64 @1"}},
      {"unknown condition", "fn f() { if nothing { } }", "=> ()", {}},
      {"generic condition", "fn f<T>(x: T) { if x { } }", "x: T, => ()", {}},
      // kezc types the block as it types any block without a value.
      {"diverging condition", "fn f() { if { return; } { } }", "=> !", {"expected bool: () @{ return; }"}},
  });
}

TEST(InferDriver, IncompatibleArithmetic) {
  const InferredFile file("struct S { x: i64 }");
  Ty named;
  for (const Definition& def : file.map().definitions()) {
    if (def.name == "S") named = file.index().type_template(def.id).value_or(Ty::unknown());
  }
  ASSERT_TRUE(named.is(TyKind::Named));
  struct Row {
    Ty lhs;
    Ty rhs;
    BinaryOp op;
    bool incompatible;
  };
  const Row rows[] = {
      {Ty::string(), Ty::string(), BinaryOp::Add, false},
      {Ty::string(), Ty::i64(), BinaryOp::Add, true},
      {Ty::string(), Ty::string(), BinaryOp::Sub, true},
      {Ty::i64(), Ty::f64(), BinaryOp::Mul, false},
      {Ty::boolean(), Ty::boolean(), BinaryOp::Add, true},
      {named, Ty::i64(), BinaryOp::Add, false},
      {Ty::i64(), named, BinaryOp::Add, true},
      {Ty::vec(Ty::i64()), Ty::i64(), BinaryOp::Add, true},
      {Ty::unknown(), Ty::boolean(), BinaryOp::Add, false},
      {Ty::never(), Ty::boolean(), BinaryOp::Add, false},
      {Ty::i64(), Ty::unit(), BinaryOp::Rem, true},
      {Ty::i64(), Ty::string(), BinaryOp::Add, true},
      {Ty::vec(Ty::unknown()), Ty::i64(), BinaryOp::Add, false},
      {Ty::i64(), Ty::vec(Ty::unknown()), BinaryOp::Add, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_incompatible_arithmetic(row.lhs, row.rhs, row.op), row.incompatible)
        << row.lhs << " " << binary_op_text(row.op) << " " << row.rhs;
  }
}

TEST(InferDriver, PreferExpectedIfUnknown) {
  EXPECT_EQ(prefer_expected_if_unknown(Ty::i64(), Ty::string()), Ty::i64());
  EXPECT_EQ(prefer_expected_if_unknown(Ty::unknown(), Ty::string()), Ty::string());
  EXPECT_EQ(prefer_expected_if_unknown(Ty::unknown(), std::nullopt), Ty::unknown());
}


// ---- expressions

TEST(InferExpr, Cases) {
  check_body_cases({
      // Without one, kezc types it an option with its payload open.
      {"None takes the written Option type", "fn f() { let x: Option<i64> = None; let y = None; }",
       "x: Option<i64>, y: Option<?>, => ()", {}},
      {"None is an option wherever it goes",
       "fn g(a: i64) {}\nfn f() { let mut v = [Some(1)]; v[1] = None; let mut n = 1; n = None; g(None); "
       "let mut t: Vec<i64> = [1]; t[1] = None; let mut o = None; o = Some(2); let d = o ?? 3; }",
       "v: Vec<Option<i64>>, n: i64, t: Vec<i64>, o: Option<?>, d: i64, => ()",
       {"mismatch in assignment: i64 / Option<?> @None", "mismatch in argument 1: i64 / Option<?> @None",
        "mismatch in assignment: i64 / Option<?> @None"}},
      {"invalid unary operands",
       "struct P { x: i64 }\nfn f(p: P) { let a = -true; let b = !1; let c = -p; let d = -2.5; }",
       "p: P, a: bool, b: bool, c: ?, d: f64, => ()",
       {"invalid unary Negate: bool @-true", "invalid unary Not: i64 @!1", "invalid unary Negate: P @-p"}},
      // As in kezc, a refused negation keeps its operand's type, which later
      // uses are then held to: a `??` default of another kind, whose value
      // kezc then knows no type of, and asks no more about, as the error
      // that left it so is reported.
      {"a refused negation keeps its operand's type",
       "fn f(o: Option<i64>) { let v = o ?? -None; let w = v.len(); let d = -[1]; let e = d.len(); }",
       "o: Option<i64>, v: ?, w: ?, d: Vec<i64>, e: i64, => ()",
       {"invalid unary Negate: Option<?> @-None",
        "refused: right operand of `??` must be `i64`, found `Option<?>` @o ?? -None",
        "invalid unary Negate: Vec<i64> @-[1]"}},
      // Only a fully known type is refused: its arguments may still hold
      // what the impl asks for, so the impl is taken, as kezc takes it.
      {"negating a generic type with unknown arguments and a parameter",
       "struct W<T> { x: T }\nimpl Neg for W<i64> { fn neg(self) -> W<i64> { self } }\n"
       "fn f<T>(t: T, u: Nope) { let a = -W { x: u }; let b = -t; let c = -W { x: 1 }; let d = -W { x: true }; }",
       "t: T, u: ?, a: W<i64>, b: ?, c: W<i64>, d: ?, => ()",
       {"refused: type `T` does not implement operator trait `Neg` @-t", "invalid unary Negate: W<bool> @-W { x: true }"}},
      {"negation resolves through the operand type's neg method",
       "struct V { x: i64 }\nimpl Neg for V { fn neg(self) -> V { V { x: 0 - self.x } } }\n"
       "fn f(v: V) { let w = -v; let n = (-v).x; }",
       "v: V, w: V, n: i64, => ()", {}},
      // A loop counts in integers: a float is refused as a string is, and
      // only a value of no settled type passes besides an integer.
      {"range bounds", R"(fn f() { let r = 1.5..3; let s = "a"..=3; })", "r: Iterator<i64>, s: Iterator<i64>, => ()",
       {"refused: range bound must be integer-compatible, found `f64` @1.5",
        R"(refused: range bound must be integer-compatible, found `String` @"a")"}},
      {"range bounds of other kinds",
       "fn f<T>(x: Option<i64>, t: T, u: Nope) { for i in x..2 { } for j in 0..(if true { 1 } else { 2.5 }) { } "
       "let k = 0..true; let l = t..u; }",
       "x: Option<i64>, t: T, u: ?, i: i64, j: i64, k: Iterator<i64>, l: Iterator<i64>, => ()",
       {"refused: range bound must be integer-compatible, found `Option<i64>` @x",
        "refused: range bound must be integer-compatible, found `f64` @(if true { 1 } else { 2.5 })",
        "refused: range bound must be integer-compatible, found `bool` @true"}},
      {"loop breaks fold in source order",
       R"(fn f(c: bool) { let v = loop { if c { break 1; } else { break "s"; } }; })", "c: bool, v: ?, => ()",
       {R"(refused: incompatible `break` value: expected `i64`, found `String` @"s")"}},
      {"loop break kinds", "fn f(c: bool) { let u = loop { break; }; let w = loop { if c { break 1; } break 2.5; }; }",
       "c: bool, u: (), w: f64, => ()", {}},
      {"a loop without break never ends", "fn f() { let n = loop { }; }", "n: !, => !", {}},
      // The loop reports at its body, and the body's root at itself.
      {"a loop against an expected type", "fn f() -> String { loop { break 1; } }", "=> i64",
       {"mismatch in branch: String / i64 @{ break 1; }",
        "mismatch in return position: String / i64 @{ loop { break 1; } }"}},
      {"assignments", "struct P { x: i64 }\nfn f(p: P) { let x = 1; x = 2; p.x = 3; let mut m = 1; m = \"s\"; m += 1; }",
       "p: P, x: i64, m: i64, => ()",
       {"immutable x @x", "immutable p @p.x", R"(mismatch in assignment: i64 / String @"s")"}},
      // Parameters count as mutable; `self` only under `&mut self`.
      {"a mutable method on an immutable local",
       "struct S { items: Vec<i64> }\n"
       "impl S { fn add(&mut self, n: i64) { self.items.push(n); } fn peek(&self) { self.items.push(1); } }\n"
       "fn f(v: Vec<i64>) { let w: Vec<i64> = []; w.push(1); v.push(2); let mut m: Vec<i64> = []; m.push(3);\n"
       " let s = S { items: [] }; s.add(4); s.items.push(5); let n = w.len(); let t = S { items: [] }; t.peek(); }",
       "v: Vec<i64>, w: Vec<i64>, m: Vec<i64>, s: S, n: i64, t: S, => ()",
       {"immutable receiver w.push @w.push(1)", "immutable receiver s.add @s.add(4)",
        "immutable receiver s.push @s.items.push(5)"}},
      // kezc reads no parentheses: the place is still the local's.
      {"a change through parentheses",
       "struct P { x: i64 }\nfn f() { let p = P { x: 1 }; (p).x = 2; let v: Vec<i64> = []; (v).push(1); }",
       "p: P, v: Vec<i64>, => ()", {"immutable p @(p).x", "immutable receiver v.push @(v).push(1)"}},
      // kezc takes iterator steps as a plan of the chain, not as calls
      // through the binding: advancing an iterator needs no `mut`.
      {"an iterator advanced in a local without mut",
       "fn f(v: Vec<i64>) { let it = v.iter(); let a = it.next(); let words = \"a b\".split(\" \"); "
       "while let Some(w) = words.next() { } }",
       "v: Vec<i64>, it: Iterator<i64>, a: Option<i64>, words: Iterator<String>, w: String, => ()", {}},
      {"compound assignment with an invalid operator", "fn f() { let mut s = \"a\"; s -= 1; }", "s: String, => ()",
       {"invalid binary -: String, i64 @s -= 1"}},
      {"try on i64 and on Result", "fn f(a: i64, r: Result<i64, String>, o: Option<bool>) { let x = a?; let y = r?; let z = o?; }",
       "a: i64, r: Result<i64, String>, o: Option<bool>, x: ?, y: i64, z: bool, => ()",
       {"invalid try: i64 @a", "try return mismatch: Result<i64, String> / () @r?",
        "try return mismatch: Option<bool> / () @o?"}},
      // What `?` passes on must fit the return type of the function or of
      // the closure around it: the written one, else what its body gives.
      {"try against the enclosing return type",
       "fn f(o: Option<i64>, r: Result<i64, String>) -> Result<i64, i64> { let a = o?; let b = r?; "
       "let c = |p: Option<i64>| -> i64 { p? }; let d = |p: Option<i64>| -> Option<i64> { Some(p?) }; "
       "let e = |p: Option<i64>| p?; c(None); d(None); e(None); Ok(1) }",
       "o: Option<i64>, r: Result<i64, String>, a: i64, b: i64, c: fn(Option<i64>) -> i64, p: Option<i64>, "
       "d: fn(Option<i64>) -> Option<i64>, p: Option<i64>, e: fn(Option<i64>) -> i64, p: Option<i64>, "
       "=> Result<i64, i64>",
       {"try return mismatch: Option<i64> / Result<i64, i64> @o?",
        "try return mismatch: Result<i64, String> / Result<i64, i64> @r?",
        "try return mismatch: Option<i64> / i64 @p?", "try return mismatch (closure): Option<i64> / i64 @p?"}},
      {"try in closures without a written return type",
       "fn g(s: String) -> Result<i64, String> { Ok(1) }\n"
       "fn f(v: Vec<String>, o: Option<i64>) { let a = v.iter().map(|s| g(s)?); let b = |x: Option<i64>| x? + 1; "
       "let c = |s: String| Some(g(s)?); let d = |s: String| Ok(g(s)?); let e = || { let y = o?; Some(y) }; "
       "let h = |s: String| { let n = g(s)?; let r: Result<i64, i64> = Ok(n); r }; b(o); c(\"\"); d(\"\"); e(); h(\"\"); }",
       "v: Vec<String>, o: Option<i64>, a: Iterator<i64>, s: String, b: fn(Option<i64>) -> i64, x: Option<i64>, "
       "c: fn(String) -> Option<i64>, s: String, d: fn(String) -> Result<i64, ?>, s: String, "
       "e: fn() -> Option<i64>, y: i64, h: fn(String) -> Result<i64, i64>, s: String, n: i64, r: Result<i64, i64>, "
       "=> ()",
       {"try return mismatch (closure): Result<i64, String> / i64 @g(s)?",
        "try return mismatch (closure): Option<i64> / i64 @x?",
        "try return mismatch (closure): Result<i64, String> / Option<i64> @g(s)?",
        "try return mismatch (closure): Result<i64, String> / Result<i64, i64> @g(s)?"}},
      // Only the kind of what the closure gives is asked: a result open
      // inside is no option.
      {"try in a closure giving a value open inside",
       "fn f() { let g = |v: Vec<i64>| Err(v.first()? * 2); let h = |o: Option<i64>| Ok(o?); g([1]); h(None); }",
       "g: fn(Vec<i64>) -> Result<?, i64>, v: Vec<i64>, h: fn(Option<i64>) -> Result<i64, ?>, o: Option<i64>, => ()",
       {"try return mismatch (closure): Option<i64> / Result<?, i64> @v.first()?",
        "try return mismatch (closure): Option<i64> / Result<i64, ?> @o?"}},
      {"try where the return type carries it or is not known",
       "fn f<T>(o: Option<i64>, r: Result<i64, String>, q: Result<i64, Nope>) -> Result<i64, String> { let b = r?; "
       "let c = q?; let d = |p: Option<i64>| -> Nope { p? }; let e = || -> Option<T> { let x = o?; None }; d(o); e(); "
       "Ok(b) }",
       "o: Option<i64>, r: Result<i64, String>, q: Result<i64, ?>, b: i64, c: i64, d: fn(Option<i64>) -> i64, "
       "p: Option<i64>, e: fn() -> Option<T>, x: i64, => Result<i64, String>",
       {}},
      {"optional field access", "struct P { x: i64 }\nfn f(a: i64, o: Option<P>) { let x = a?.x; let y = o?.x; let z = o?.nope; let w = o.x; }",
       "a: i64, o: Option<P>, x: ?, y: Option<i64>, z: ?, w: ?, => ()",
       {"invalid optional chain: i64 @a", "unknown field nope on P @o?.nope", "unknown field x on Option<P> @o.x"}},
      // Vectors are Lua sequences read by integers from 1; a map keeps its
      // entries behind the runtime's own table.
      {"indexing", R"(fn f(v: Vec<String>, m: HashMap<String, i64>) { let a = v[1]; let b = m["k"]; let c = m[1]; let d = v["s"]; let e = v[0]; })",
       "v: Vec<String>, m: HashMap<String, i64>, a: String, b: ?, c: ?, d: String, e: String, => ()",
       {R"(refused: cannot index `HashMap<String, i64>`; use `get` or `insert` @m["k"])",
        "refused: cannot index `HashMap<String, i64>`; use `get` or `insert` @m[1]",
        R"(refused: index of `Vec<String>` must be `i64`, found `String` @"s")",
        "refused: `Vec` elements are numbered from 1: index 0 is never one of them @0"}},
      // Tuples are Lua arrays: `p[1]` is the first element; an index that is
      // no literal is known when every element has one type.
      {"indexing tuples",
       "fn f(p: (i64, String), q: (f64, f64), i: i64) { let a = p[1]; let b = p[2]; let c = p[3]; let d = p[0]; "
       "let e = p[i]; let g = q[i]; for x in [\"a\"].iter().enumerate() { let h = x[2]; } }",
       "p: (i64, String), q: (f64, f64), i: i64, a: i64, b: String, c: ?, d: ?, e: ?, g: f64, x: (i64, String), "
       "h: String, => ()",
       {"refused: tuple index 3 is out of range for `(i64, String)` @3",
        "refused: tuple index 0 is out of range for `(i64, String)` @0"}},
      {"if else against an expected type", R"(fn f(c: bool) -> i64 { if c { 1 } else { "s" } })", "c: bool, => ?",
       {R"(mismatch in return position: i64 / String @{ "s" })"}},
      // Branches that disagree are of no type; kezc refuses such a value
      // where it is used, at the branch that disagrees.
      {"if else without an expected type", R"(fn f(c: bool) { let x = if c { 1 } else { "s" }; let y = if c { 1 } else { 2.5 }; })",
       "c: bool, x: ?, y: f64, => ()",
       {R"(refused: `if` and `else` have incompatible types `i64` and `String` @"s")"}},
      // An open place (a type parameter, `print`'s values) holds no branch,
      // and nested or chained branches give the value too.
      {"disagreeing branches given to open places",
       "fn echo<T>(x: T) -> T { x }\nfn f(c: bool, n: i64) { let a = echo(match n { 0 => 1, _ => \"s\" }); "
       "print(\"{}\", if c { 1.5 } else { true }); let b = if c { if n > 0 { 1 } else { \"t\" } } else { 2 }; "
       "let d = if n == 0 { 0 } else if n == 1 { 1 } else { \"u\" }; }",
       "c: bool, n: i64, a: ?, b: i64, d: ?, => ()",
       {R"(refused: `match` arms have incompatible types `i64` and `String` @"s")",
        "refused: `if` and `else` have incompatible types `f64` and `bool` @true",
        R"(refused: `if` and `else` have incompatible types `i64` and `String` @"t")",
        R"(refused: `if` and `else` have incompatible types `i64` and `String` @"u")"}},
      // An else block without a value gives unit, and has no place of its
      // own to be shown at but its `if`.
      {"a branch of unit disagreeing",
       "fn one() -> i64 { 1 }\nfn f(c: bool) { let t = if c { one() } else { one(); }; }", "c: bool, t: ?, => ()",
       {"refused: `if` and `else` have incompatible types `i64` and `()` @if c { one() } else { one(); }"}},
      // Where the value is not used the branches may disagree: statements,
      // the tail of a body that returns nothing; and a branch that leaves
      // gives no value.
      {"disagreeing branches whose value is not used",
       "fn one() -> i64 { 1 }\nfn word() -> String { \"w\" }\n"
       "fn f(c: bool, n: i64) { if c { one() } else { word() }; match n { 0 => one(), _ => word() }; "
       "let e = if c { one() } else { return; }; if c { one() } else { word() } }",
       "c: bool, n: i64, e: i64, => ?", {}},
      // kezc refuses its value where one is used; a statement has none.
      {"if without else is unit", "fn f(c: bool) { let x = if c { 1 }; if c { 2 } let y = if c { print(\"\") }; }",
       "c: bool, x: (), y: (), => ()",
       {"refused: `if` without `else` has no value when its condition fails; add an `else` branch @if c { 1 }"}},
      // As kezc refuses them; a generic parameter and a trait object stand
      // for values of many types, whose fields no declaration promises.
      {"fields no type of the value has",
       "struct P { x: i64 }\nenum E { A }\ntrait T {}\n"
       "fn f<G>(p: P, e: E, v: Vec<i64>, g: G, t: &dyn T, o: Option<P>) { let a = p.y; let b = e.x; let c = v.len; "
       "let d = g.x; let h = t.x; let k = p.x; let m = o?.z; let n = f.x; }",
       "p: P, e: E, v: Vec<i64>, g: G, t: dyn T, o: Option<P>, a: ?, b: ?, c: ?, d: ?, h: ?, k: i64, m: ?, n: ?, => ()",
       {"unknown field y on P @p.y", "unknown field x on E @e.x", "unknown field len on Vec<i64> @v.len",
        "refused: type `G` has no field `x`: a type parameter has no fields @g.x",
        "refused: type `dyn T` has no field `x`: a trait object has no fields @t.x",
        "unknown field z on P @o?.z", "unknown field x on fn(P, E, Vec<i64>, G, dyn T, Option<P>) -> () @f.x"}},
      // As kezc types them: the first branch's type, shallow, unless it
      // gives no value or is unknown.
      {"branches of an if joined from both sides",
       "fn f(c: bool) { let x = if c { Some(1) } else { None }; let y = if c { None } else { Some(1) }; "
       "let z = if c { return; } else { 2 }; }",
       "c: bool, x: Option<i64>, y: Option<i64>, z: i64, => ()", {}},
      {"arms of a match joined from all sides",
       R"(fn f(a: i64) { let m = match a { 1 => Some("a"), _ => None }; let n = match a { 1 => None, _ => Some("a") }; )"
       R"(let k = match a { 1 => 1, 2 => "s", _ => true }; let d = match a { 1 => return, _ => 2 }; })",
       "a: i64, m: Option<String>, n: Option<String>, k: bool, d: i64, => ()",
       {R"(refused: `match` arms have incompatible types `i64` and `String` @"s")"}},
      {"a joined option's payload is checked where it is used",
       R"(fn f(a: i64) -> i64 { let m = match a { 1 => Some("a"), _ => None }; m.unwrap() })",
       "a: i64, m: Option<String>, => String",
       {R"(mismatch in return position: i64 / String @{ let m = match a { 1 => Some("a"), _ => None }; m.unwrap() })"}},
      {"if with a diverging condition is never", "fn f() { let x = if { return; } { 1 } else { 2 }; }", "x: !, => !",
       {"expected bool: () @{ return; }"}},
      {"matches", "fn f(a: i64) { let m = match a { }; let n = match a { _ => 1, _ => 2.5 }; }",
       "a: i64, m: ?, n: f64, => ()", {"non-exhaustive match @a"}},
      // As in kezc, the arm after two that disagree gives the match its
      // type, which the return position then refuses.
      {"match arms against an expected type", R"(fn f(a: i64) -> i64 { match a { _ => 1, _ => "s", _ => true } })",
       "a: i64, => bool",
       {"mismatch in return position: i64 / String @\"s\"", "mismatch in return position: i64 / bool @true",
        R"(mismatch in return position: i64 / bool @{ match a { _ => 1, _ => "s", _ => true } })"}},
      {"a match guard must be bool", "fn f(a: i64) { match a { _ if 1 => 0, _ => 1 }; }", "a: i64, => ()",
       {"expected bool: i64 @1"}},
      {"array literals", R"(fn f() { let a = [1, "s"]; let b: Vec<String> = []; let c = [zz, 1]; let d: Vec<i64> = [zz, 1]; let e = []; })",
       "a: Vec<i64>, b: Vec<String>, c: Vec<i64>, d: Vec<i64>, e: Vec<?>, => ()",
       {R"(refused: Vec literal mixes incompatible element types `i64` and `String` @"s")",
        "refused: cannot infer the element type of an empty Vec literal @[]"}},
      // An element of no type kezc knows either, one its own error left
      // unknown or a local nothing fixed, gives the list nothing.
      {"array literals with elements of no type",
       "fn f(c: bool, m: Option<i64>) { let x = if c { m } else { 0 }; let a = [m, x]; "
       "let b = [m, if c { m } else { 0 }]; let n = a.get(1) ?? 0; let r = Ok(1); "
       "if let Err(e) = r { let g = [e, 1]; let h = g[1] + 1; } }",
       "c: bool, m: Option<i64>, x: ?, a: Vec<Option<i64>>, b: Vec<Option<i64>>, n: ?, r: Result<i64, ?>, e: ?, "
       "g: Vec<i64>, h: i64, => ()",
       {"refused: `if` and `else` have incompatible types `Option<i64>` and `i64` @0",
        "mismatch in branch: Option<i64> / i64 @{ 0 }",
        "refused: right operand of `??` must be `Option<i64>`, found `i64` @a.get(1) ?? 0"}},
      // As kezc reads an empty list's later pushes: a literal or a local
      // bound before the `let` tells its element type; one bound after it
      // does not, and reading an element then is refused too.
      {"empty lists and their pushes",
       "fn f() { let x = 2.5; let mut a = []; a.push(1); let mut b = []; { b.push(x); } let mut c = []; "
       "{ let y = 1; c.push(y); } let n = c[1] / 2; }",
       "x: f64, a: Vec<i64>, b: Vec<f64>, c: Vec<?>, y: i64, n: ?, => ()",
       {"refused: cannot infer the element type of an empty Vec literal @[]"}},
      // The types are fixed where the `let` stands, so every later use is
      // held to them: the first call whose value is known settles each one.
      // A local with an open type of its own tells nothing; one whose
      // contents are open still tells its own kind. A call in the block's
      // tail counts for nothing, and neither does a list the editor merely
      // failed to type, which kezc may know. A local holding a name that
      // resolves to nothing is not asked about: the name is the finding.
      {"empty collections typed by their later calls",
       "fn f(p: Option<i64>) { let m = HashMap::new(); let mut a = Vec::new(); a.push(p); a.push(1); "
       "let mut h = HashMap::new(); h.insert(zz, 1); h.insert(\"k\", 2.5); let mut l = []; l.push(m); "
       "let mut u = zz; u.push(1); let mut t = []; t.push(1) }",
       "p: Option<i64>, m: HashMap<?, ?>, a: Vec<Option<i64>>, h: HashMap<String, i64>, l: Vec<HashMap<?, ?>>, "
       "u: ?, t: Vec<?>, => ()",
       {"mismatch in argument 1: Option<i64> / i64 @1", "mismatch in argument 2: i64 / f64 @2.5",
        "refused: cannot infer the element type of an empty Vec literal @[]"}},
      // The element keeps its own type, so the whole literal mismatches too.
      {"array literal against an expected element type", R"(fn f() { let a: Vec<String> = [1]; })", "a: Vec<String>, => ()",
       {"mismatch in element: String / i64 @1", "mismatch in let annotation: Vec<String> / Vec<i64> @[1]"}},
      {"table literals", R"(fn f() { let t = #{ "a": 1, "b": "s" }; let e = #{}; let h: HashMap<String, i64> = #{}; })",
       "t: HashMap<String, i64>, e: HashMap<?, ?>, h: HashMap<String, i64>, => ()",
       {R"(refused: map value must be `i64`, found `String` @"s")"}},
      // Keys compared as Lua compares them, as kezc refuses them: escapes
      // decoded, `1.0` the key `1`, a sign part of the number.
      {"map literals repeating a constant key",
       R"(fn f(k: String) { let a = #{"x": 1, "y": 2, "x": 3}; let b = #{1: "one", 1.0: "also"}; )"
       R"(let c = #{"\x41": true, "A": false}; let d = #{-2: 0, 2: 0, -2: 1, 0: 1, -0.0: 2}; )"
       R"(let e = #{true: 1, false: 2, true: 3}; let g = #{k: 1, "x": 2, "x ": 3, k: 4}; )"
       R"(let h = #{1.5: 5, 0x10: 6, 16.0: 7}; let i = #{(1): 2, 1: 3, -(2): 4, (-2): 5}; })",
       "k: String, a: HashMap<String, i64>, b: HashMap<f64, String>, c: HashMap<String, bool>, d: HashMap<f64, "
       "i64>, e: HashMap<bool, i64>, g: HashMap<String, i64>, h: HashMap<f64, i64>, i: HashMap<i64, i64>, => ()",
       {R"(repeated key "x" @"x" first @"x")", R"(repeated key 1.0 @1.0 first @1)",
        R"(repeated key "A" @"A" first @"\x41")", "repeated key -2 @-2 first @-2", "repeated key -0.0 @-0.0 first @0",
        "repeated key true @true first @true", "repeated key 16.0 @16.0 first @0x10",
        "repeated key 1 @1 first @(1)", "repeated key -2 @(-2) first @-(2)"}},
      // A field typed while its parameter was still open is held, branch
      // by branch, to the type the later fields fixed.
      {"a generic field against the type the other fields fixed",
       "struct Pair<T> { left: Vec<T>, right: T }\n"
       "fn f(c: bool) { let p = Pair { left: [if c { 1 } else { \"s\" }], right: 2 }; "
       "let q = Pair { left: [], right: if c { 1 } else { \"t\" } }; }",
       "c: bool, p: Pair<i64>, q: Pair<?>, => ()",
       {R"(mismatch in field: Vec<i64> / Vec<String> @"s")",
        R"(refused: `if` and `else` have incompatible types `i64` and `String` @"t")"}},
      {"a block starting with return is never", R"(fn f() -> i64 { return 1; "s" })", "=> !", {}},
      {"a nested block's value", "fn f() { let x = { let y = 1; y }; }", "x: i64, y: i64, => ()", {}},
  });
}

// kezc types a branch without the place its value goes to. Where the
// branches agree so, and the first misfits the written place, the value is
// refused as a whole where it starts; where the first fits, each later one
// that misfits is refused where it stands. A `Some`, `Ok` or `Err` branch
// is held to the place with its branch, never by its payload alone.
TEST(InferExpr, BranchesAgreeingWithoutTheirPlace) {
  check_body_cases({
      {"an option refused whole", "fn f(n: i64) { let k: Option<String> = if n > 1 { Some(n) } else { None }; }",
       "n: i64, k: Option<String>, => ()",
       {"mismatch in let annotation: Option<String> / Option<i64> @if n > 1 { Some(n) } else { None }"}},
      {"a result refused whole",
       "fn f(n: i64) -> Result<String, String> { match n { 0 => Ok(n), _ => Err(\"x\") } }",
       "n: i64, => Result<i64, String>",
       {"mismatch in return position: Result<String, String> / Result<i64, String> @{ match n { 0 => Ok(n), _ => "
        "Err(\"x\") } }"}},
      {"branches alike refused whole", "fn f(n: i64) -> Option<String> { if n > 1 { Some(n) } else { Some(n + 1) } }",
       "n: i64, => Option<i64>",
       {"mismatch in return position: Option<String> / Option<i64> @{ if n > 1 { Some(n) } else { Some(n + 1) } }"}},
      {"an argument refused whole",
       "fn take(o: Option<String>) { }\nfn f(n: i64) { take(if n > 1 { Some(n) } else { None }); }", "n: i64, => ()",
       {"mismatch in argument 1: Option<String> / Option<i64> @if n > 1 { Some(n) } else { None }"}},
      {"a first branch that fits", "fn f(n: i64) { let k: Option<String> = if n > 1 { None } else { Some(n) }; }",
       "n: i64, k: Option<String>, => ()", {"mismatch in let annotation: Option<String> / Option<i64> @{ Some(n) }"}},
      // Branches nested in branches count one by one, in source order.
      {"an else-if chain refused whole",
       "fn f(n: i64) -> Result<String, String> { if n > 1 { Ok(n) } else if n > 0 { Err(\"y\") } else { Ok(n + 1) } }",
       "n: i64, => Result<i64, String>",
       {"mismatch in return position: Result<String, String> / Result<i64, String> @{ if n > 1 { Ok(n) } else if n > "
        "0 { Err(\"y\") } else { Ok(n + 1) } }"}},
      {"an else-if chain whose first branch fits",
       "fn f(n: i64) { let k: Option<String> = if n > 1 { None } else if n > 0 { Some(n) } else { None }; }",
       "n: i64, k: Option<String>, => ()", {"mismatch in let annotation: Option<String> / Option<i64> @Some(n)"}},
      {"an if in an arm",
       "fn f(n: i64) { let k: Option<String> = match n { 0 => None, _ => if n > 1 { Some(n) } else { None } }; }",
       "n: i64, k: Option<String>, => ()", {"mismatch in let annotation: Option<String> / Option<i64> @Some(n)"}},
      {"branches that disagree without the place",
       "fn f(n: i64) { let k: Option<String> = if n > 1 { Some(\"a\") } else { Some(n) }; }",
       "n: i64, k: Option<String>, => ()", {"mismatch in let annotation: Option<String> / Option<i64> @{ Some(n) }"}},
      // An empty list or map is filled from the other branches, not from
      // the place: `[n]` beside `[]` is a Vec<i64>, refused whole.
      {"a list refused whole", "fn f(n: i64) -> Vec<String> { if n > 1 { [n] } else { [] } }", "n: i64, => Vec<i64>",
       {"mismatch in return position: Vec<String> / Vec<i64> @{ if n > 1 { [n] } else { [] } }"}},
      {"a list whose first branch fits", "fn f(n: i64) -> Vec<String> { if n > 1 { [] } else { [n] } }", "n: i64, => ?",
       {"mismatch in return position: Vec<String> / Vec<i64> @{ [n] }"}},
      {"a list for a let refused whole", "fn f(n: i64) { let k: Vec<String> = if n > 1 { [n] } else { [] }; }",
       "n: i64, k: Vec<String>, => ()",
       {"mismatch in let annotation: Vec<String> / Vec<i64> @if n > 1 { [n] } else { [] }"}},
      {"a list argument refused whole",
       "fn take(v: Vec<String>) { }\nfn f(n: i64) { take(match n { 0 => [n], _ => [] }); }", "n: i64, => ()",
       {"mismatch in argument 1: Vec<String> / Vec<i64> @match n { 0 => [n], _ => [] }"}},
      {"a list field refused whole",
       "struct B { items: Vec<String> }\nfn f(n: i64) -> B { B { items: if n > 1 { [n] } else { [] } } }",
       "n: i64, => B", {"mismatch in field: Vec<String> / Vec<i64> @if n > 1 { [n] } else { [] }"}},
      // A map literal is typed alone: an entry the place cannot hold makes
      // the whole literal refused where it starts.
      {"a map refused whole", "fn f(n: i64) -> HashMap<String, String> { if n > 1 { #{\"a\": n} } else { #{} } }",
       "n: i64, => HashMap<String, i64>",
       {"mismatch in return position: HashMap<String, String> / HashMap<String, i64> @{ if n > 1 { #{\"a\": n} } "
        "else { #{} } }"}},
      {"a map whose first branch fits",
       "fn f(n: i64) -> HashMap<String, String> { if n > 1 { #{} } else { #{\"a\": n} } }", "n: i64, => ?",
       {"mismatch in return position: HashMap<String, String> / HashMap<String, i64> @{ #{\"a\": n} }"}},
      {"a map alone", "fn f(n: i64) { let m: HashMap<String, String> = #{n: \"a\"}; }",
       "n: i64, m: HashMap<String, String>, => ()",
       {"mismatch in let annotation: HashMap<String, String> / HashMap<i64, String> @#{n: \"a\"}"}},
      {"a map whose branching entry misfits",
       "fn f(n: i64) { let m: HashMap<String, String> = #{\"a\": if n > 1 { \"x\" } else { n }}; }",
       "n: i64, m: HashMap<String, String>, => ()",
       {"mismatch in let annotation: HashMap<String, String> / HashMap<String, i64> @{ n }"}},
  });
}

TEST(InferExpr, NoneRecordsItsMember) {
  const InferredFile file("fn f() { let x: Option<i64> = None; }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  std::size_t resolved = 0;
  for (std::uint32_t i = 0; i < body.name_refs.size(); ++i) {
    const MemberResolution* member = b->result.member_resolution(NameRefId(i));
    if (member == nullptr) continue;
    ++resolved;
    EXPECT_EQ(body.name_ref(NameRefId(i)).name, "None");
    EXPECT_EQ(member->kind, MemberKind::Variant);
    EXPECT_EQ(member->ty.to_string(), "Option<i64>");
  }
  EXPECT_EQ(resolved, 1u);
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    if (const auto* path = body.expr(ExprId(i)).get<Expr::Path>()) {
      EXPECT_EQ(b->result.expr_type(ExprId(i)).to_string(), "Option<i64>");
      EXPECT_EQ(path->segments.size(), 1u);
    }
  }
}

TEST(InferExpr, StatementsAndBreaks) {
  check_body_cases({
      {"let annotation mismatch", R"(fn f() { let x: i64 = "s"; let y: f64 = 1; })", "x: i64, y: f64, => ()",
       {R"(mismatch in let annotation: i64 / String @"s")"}},
      {"an unparsable let type", R"(fn f() { let x: Vec< = "s"; })", "x: ?, => ()", {}},
      {"a return without value and without semicolon", "fn f() -> String { return }", "=> !", {}},
      {"break with a value inside while", "fn f(c: bool) { while c { break 1; } }", "c: bool, => ()",
       {"break with value @1"}},
      {"break with a value in a loop inside while", "fn f(c: bool) { while c { let x = loop { break 1; }; } }",
       "c: bool, x: i64, => ()", {}},
      {"a break outside any loop is refused", "fn f() { break 1; }", "=> !", {"break outside a loop @break 1;"}},
      // A loop in statement position is the loop expression: its type says
      // whether it ends.
      {"a loop whose break is inside an if ends", "fn f(c: bool) { loop { if c { break; } } let z = 1; }",
       "c: bool, z: i64, => ()", {}},
      {"a loop whose only break is in a nested while", "fn f(c: bool) { loop { while c { break; } } let z = 1; }",
       "c: bool, z: i64, => !", {}},
      // Closures push no loop of their own: their break is the loop's for
      // typing. One bound by `let` is a Lua function of its own, where the
      // break has no loop to leave.
      {"a break in a closure belongs to the enclosing loop", "fn f() { loop { let g = || { break; }; g(); } let z = 1; }",
       "g: fn() -> !, z: i64, => ()", {"break outside a loop @break;"}},
      {"a while condition must be bool", "fn f() { while 1 { } }", "=> ()", {"expected bool: i64 @1"}},
      {"continue diverges", "fn f() { loop { continue; } }", "=> !", {}},
      // `while true` is left only by a break of its own, as kezc takes it;
      // any other condition may be false on the first test.
      {"while true without break never ends", "fn f() -> i64 { while true { } }", "=> !", {}},
      {"while (true) is while true", "fn f() -> i64 { while (true) { return 1; } }", "=> !", {}},
      {"while true left by break ends", "fn f() { while true { break; } let z = 1; }", "z: i64, => ()", {}},
      {"while true whose only break is in an inner loop", "fn f() { while true { loop { break; } } let z = 1; }",
       "z: i64, => !", {}},
      {"while false may end", "fn f() { while false { } let z = 1; }", "z: i64, => ()", {}},
  });
}

// kezc refuses a float where an integer is kept and still widens an integer
// into a float place; a closure's `return` and a generic parameter let it
// through.
TEST(InferExpr, FloatsDoNotNarrowIntoIntegerPlaces) {
  check_body_cases({
      {"assignment and compound assignment",
       "fn f() { let mut n = 1; n = 2.5; n += 0.5; n *= 2; let mut r = 1.0; r = 2; r += 1; }",
       "n: i64, r: f64, => ()",
       {"mismatch in assignment: i64 / f64 @2.5", "mismatch in compound assignment: i64 / f64 @0.5"}},
      {"an index and a field of integers",
       "struct P { x: i64, y: f64 }\nfn f(a: Vec<i64>, q: P) { let mut v = a; let mut p = q; v[1] = 1.5; p.x = 0.5; p.y = 1; }",
       "a: Vec<i64>, q: P, v: Vec<i64>, p: P, => ()",
       {"mismatch in assignment: i64 / f64 @1.5", "mismatch in assignment: i64 / f64 @0.5"}},
      // A branching value's type is the join of its branches; a branch
      // that gives floats where a written place keeps integers is refused
      // on its own, as kezc refuses it. A generic field takes the join.
      {"later branches of a stored value",
       "struct W<T> { v: T }\nfn f(c: bool) { let a: W<i64> = if c { W { v: 1 } } else { W { v: 2.5 } }; "
       "let b: Option<i64> = match c { true => Some(1), false => Some(2.5) }; let d: Option<f64> = if c { Some(1) } "
       "else { Some(2.5) }; let w = W { v: if c { Some(1) } else { Some(2.5) } }; }",
       "c: bool, a: W<i64>, b: Option<i64>, d: Option<f64>, w: W<Option<f64>>, => ()",
       {"mismatch in let annotation: W<i64> / W<f64> @W { v: 2.5 }",
        "mismatch in let annotation: Option<i64> / Option<f64> @Some(2.5)"}},
      {"annotated lets", "fn f() { let a: i64 = 2.5; let b: Option<i64> = Some(0.5); let c: f64 = 3; }",
       "a: i64, b: Option<i64>, c: f64, => ()",
       {"mismatch in let annotation: i64 / f64 @2.5", "mismatch in let annotation: Option<i64> / Option<f64> @Some(0.5)"}},
      {"list elements: refused once against a declared list, joined without one",
       "fn f() { let a: Vec<i64> = [1, 2.5]; let b = [1, 2.5]; let c: Vec<f64> = [1, 2.5]; }",
       "a: Vec<i64>, b: Vec<f64>, c: Vec<f64>, => ()", {"mismatch in element: i64 / f64 @2.5"}},
      {"arguments of functions, closures, methods and variants",
       "enum Sh { Circle(i64) }\nfn twice(n: i64) -> i64 { n }\n"
       "fn f(v: Vec<i64>) { twice(2.5); let h = |n: i64| n; h(3.5); v.push(0.5); let s = Sh::Circle(2.0); }",
       "v: Vec<i64>, h: fn(i64) -> i64, n: i64, s: Sh, => ()",
       {"mismatch in argument 1: i64 / f64 @2.5", "mismatch in argument 1: i64 / f64 @3.5",
        "mismatch in argument 1: i64 / f64 @0.5", "mismatch in argument 1: i64 / f64 @2.0"}},
      {"a generic parameter widens to take a float",
       "fn both<T>(a: T, b: T) -> T { a }\nfn f() { let x = both(1, 2.5); }", "x: f64, => ()", {}},
      {"struct fields: declared integers only",
       "struct T { n: i64, mean: f64 }\nstruct W<U> { x: U, k: i64 }\n"
       "fn f() { let t = T { n: 1.5, mean: 2 }; let w: W<i64> = W { x: 0.5, k: 1.5 }; }",
       "t: T, w: W<i64>, => ()",
       {"mismatch in field: i64 / f64 @1.5", "mismatch in field: i64 / f64 @1.5",
        "mismatch in let annotation: W<i64> / W<f64> @W { x: 0.5, k: 1.5 }"}},
      {"a function's result, by return and by tail",
       "fn f(c: bool) -> i64 { if c { return 0.5; } 1.0 }", "c: bool, => f64",
       {"mismatch in return position: i64 / f64 @0.5", "mismatch in return position: i64 / f64 @{ if c { return 0.5; } 1.0 }"}},
      // kezc holds a closure's written return type to the narrowing check
      // a function's gets: `-> i64` would hand out 0.5. The first value
      // that misfits is refused, at the closure itself.
      {"a closure's written return type, by return and by its value",
       "fn f() { let g = |x: i64| -> i64 { return 0.5; }; g(1); let h = |x: i64| -> i64 { x / 2.0 }; h(1); }",
       "g: fn(i64) -> i64, x: i64, h: fn(i64) -> i64, x: i64, => ()",
       {"mismatch in closure return: i64 / f64 @|x: i64| -> i64 { return 0.5; }",
        "mismatch in closure return: i64 / f64 @|x: i64| -> i64 { x / 2.0 }"}},
      {"a closure's written return type refuses its first misfit only",
       "fn f(c: bool) { let g = |x: i64| -> i64 { if c { return 0.5; } 2.5 }; g(1); }",
       "c: bool, g: fn(i64) -> i64, x: i64, => ()",
       {"mismatch in closure return: i64 / f64 @|x: i64| -> i64 { if c { return 0.5; } 2.5 }"}},
      {"a branch is refused once, where it stands beside one that fits",
       "fn f(c: bool) { let y: i64 = if c { 1 } else { 2.5 }; }", "c: bool, y: i64, => ()",
       {"mismatch in let annotation: i64 / f64 @2.5"}},
      {"branches that all misfit are refused once, as the whole value",
       "fn f(c: bool) { let y: i64 = if c { 0.5 } else { 2.5 }; }", "c: bool, y: i64, => ()",
       {"mismatch in let annotation: i64 / f64 @if c { 0.5 } else { 2.5 }"}},
  });
}

// ---- paths, operators, closures and constructors

TEST(InferPath, Operators) {
  check_body_cases({
      {"numeric and string arithmetic",
       R"(fn f(s: String, t: String) { let a = 1 + 2.5; let b = s + t; let c = "s" + 1; let d = zz + 1; let e = 7 % 2; })",
       "s: String, t: String, a: f64, b: String, c: ?, d: ?, e: i64, => ()",
       {R"(invalid binary +: String, i64 @"s" + 1)"}},
      // A container is no operand even while what it holds is open.
      {"containers as operands", "fn f(o: Option<i64>) { let a = [] - 2; let b = 1 + o; }",
       "o: Option<i64>, a: ?, b: ?, => ()",
       {"invalid binary -: Vec<?>, i64 @[] - 2", "invalid binary +: i64, Option<i64> @1 + o"}},
      {"comparisons", "fn f(a: String, b: i64) { let x = a < b; let y = a < zz; let z = a == b; let w = b >= 1.5; }",
       "a: String, b: i64, x: bool, y: bool, z: bool, w: bool, => ()",
       {"invalid binary <: String, i64 @a < b", "invalid binary ==: String, i64 @a == b"}},
      // A side whose own kind is known is ordered by that kind alone.
      {"comparisons with sides open inside",
       "fn f(b: i64) { let x = b > None; let y = Vec::new() <= b; let o = None; let z = o >= 2; let w = b < Some(1); }",
       "b: i64, x: bool, y: bool, o: Option<?>, z: bool, w: bool, => ()",
       {"invalid binary >: i64, Option<?> @b > None", "invalid binary <=: Vec<?>, i64 @Vec::new() <= b",
        "invalid binary >=: Option<?>, i64 @o >= 2", "invalid binary <: i64, Option<i64> @b < Some(1)"}},
      {"logical operators", "fn f(a: bool) { let x = a && 1; let y = zz || a; }", "a: bool, x: bool, y: bool, => ()",
       {"expected bool: i64 @1"}},
      {"coalescing", R"(fn f(opt: Option<i64>, n: i64) { let a = opt ?? 0; let b = n ?? 0; let c = zz ?? "s"; let d = opt ?? "s"; })",
       "opt: Option<i64>, n: i64, a: i64, b: ?, c: String, d: ?, => ()",
       {"refused: left operand of `??` must be `Option`, found `i64` @n ?? 0",
        R"(refused: right operand of `??` must be `i64`, found `String` @opt ?? "s")"}},
      // A type parameter's value may be of any type when the function is
      // called, so it meets no other type: the two sides are refused as
      // one value, which is then asked nothing more.
      {"coalescing with a type parameter",
       "fn f<C>(o: Option<C>, p: Option<i64>, c: C) { let a = o ?? 0; let b = p ?? c; let t = a * 2; }",
       "o: Option<C>, p: Option<i64>, c: C, a: ?, b: ?, t: ?, => ()",
       {"refused: right operand of `??` must be `C`, found `i64` @o ?? 0",
        "refused: right operand of `??` must be `i64`, found `C` @p ?? c"}},
      {"in", R"(fn f(v: Vec<String>, m: HashMap<String, i64>, k: i64) { let a = 3 in v; let b = k in m; let c = "x" in "xy"; let d = 1 in 2; })",
       "v: Vec<String>, m: HashMap<String, i64>, k: i64, a: bool, b: bool, c: bool, d: bool, => ()",
       {"refused: `in` expects `String`, found `i64` @3", "refused: `in` expects `String`, found `i64` @k",
        "refused: right operand of `in` is not searchable: `i64` @1 in 2"}},
      // A named type on the left answers through its impl's method: no
      // impl, an impl without the method, or another right operand.
      {"operators on named types",
       "struct V { x: i64 }\nimpl Add for V { fn add(self, other: V) -> V { self } }\nstruct W { x: i64 }\n"
       "struct M { x: i64 }\nimpl Sub for M { fn minus(self, other: M) -> M { self } }\n"
       "fn f(p: V, q: V, w: W, m: M) { let a = p + q; let b = w + w; let c = p + 1; let d = 1 + w; let e = m - m; }",
       "p: V, q: V, w: W, m: M, a: V, b: ?, c: ?, d: ?, e: ?, => ()",
       {"refused: type `W` does not implement operator trait `Add` @w + w",
        "refused: right operand of `+` must be `V`, found `i64` @p + 1", "invalid binary +: i64, W @1 + w",
        "refused: type `M` does not implement operator trait `Sub`: its impl has no method `sub` @m - m"}},
      {"a right operand of another kind, open inside or not",
       "struct V { x: i64 }\nimpl Add for V { fn add(self, o: V) -> V { V { x: self.x + o.x } } }\n"
       "fn f(p: V, q: V, v: Vec<i64>) { let a = p + Some(q); let b = p + []; let c = p + v; let d = a.x; let e = p + None; }",
       "p: V, q: V, v: Vec<i64>, a: ?, b: ?, c: ?, d: ?, e: ?, => ()",
       {"refused: right operand of `+` must be `V`, found `Option<V>` @p + Some(q)",
        "refused: right operand of `+` must be `V`, found `Vec<?>` @p + []",
        "refused: right operand of `+` must be `V`, found `Vec<i64>` @p + v",
        "refused: right operand of `+` must be `V`, found `Option<?>` @p + None"}},
      {"a never operand", "fn f() { let a = 1 + { return; }; }", "a: !, => !", {"invalid binary +: i64, () @1 + { return; }"}},
      // kezc types a call of a function that gives no value, and branches
      // that all leave, as `!`, which no operator but `==` takes.
      {"operands kezc types as never",
       "fn f(n: i64) { let a = 1 + panic(\"x\"); let b = (if n > 0 { return; } else { panic(\"y\") }) * 2; "
       "let c = -panic(\"z\"); let d = panic(\"w\") ?? 1; let e = (match n { _ => { return; } }) < 1; }",
       "n: i64, a: !, b: !, c: !, d: !, e: !, => !",
       {R"(invalid binary +: i64, ! @1 + panic("x"))",
        R"(invalid binary *: !, i64 @(if n > 0 { return; } else { panic("y") }) * 2)",
        R"(invalid unary Negate: ! @-panic("z"))",
        R"(refused: left operand of `??` must be `Option`, found `!` @panic("w") ?? 1)",
        "invalid binary <: !, i64 @(match n { _ => { return; } }) < 1"}},
      {"operands that leave where kezc takes them",
       "struct V { x: i64 }\nimpl Add for V { fn add(self, o: V) -> V { V { x: self.x + o.x } } }\n"
       "fn f(p: V, v: Vec<i64>, n: i64) { let a = p + panic(\"x\"); let b = panic(\"y\") == 1; let c = v[panic(\"z\")]; "
       "let d = Some(1) ?? panic(\"w\"); let e = loop { } - 2; let g = 1 + match n { 1 => 1, _ => panic(\"q\") }; }",
       "p: V, v: Vec<i64>, n: i64, a: !, b: !, c: !, d: !, e: !, g: i64, => !", {}},
      // kezc asks a flag's operand only of its own kind, however open
      // inside: `None` or `[]` is no flag.
      {"open kinds and values that leave as flags",
       "fn f(b: bool) { let x = b && None; let y = [] || b; let z = if panic(\"x\") { 1 } else { 2 }; }",
       "b: bool, x: bool, y: bool, z: !, => !",
       {"expected bool: Option<?> @None", "expected bool: Vec<?> @[]", R"(expected bool: ! @panic("x"))"}},
      // A body's own parameter takes the operators its bounds give, between
      // two of its values only: a caller may pick a struct, whose method
      // takes its own type, or a type Lua cannot order or negate.
      {"operators on the body's own parameters",
       "fn f<T: Div + PartialOrd, U>(x: T, y: T, u: U) { let a = x / y; let b = x / 2; let c = 1 + x; "
       "let d = x < y; let e = u < u; let g = -u; let h = x < 1; }",
       "x: T, y: T, u: U, a: T, b: ?, c: ?, d: bool, e: bool, g: ?, h: bool, => ()",
       {"refused: right operand of `/` must be `T`, found `i64` @x / 2", "invalid binary +: i64, T @1 + x",
        "invalid binary <: U, U @u < u", "refused: type `U` does not implement operator trait `Neg` @-u",
        "invalid binary <: T, i64 @x < 1"}},
      // A generic function named as a value is shown with its own
      // parameters open, as kezc types such a value.
      {"functions are no operands, generic or not",
       "fn id<T>(x: T) -> T { x }\nfn f() { let a = id + 1; let b = 2 * id; let g = |x| x; let c = g - 1; }",
       "a: ?, b: ?, g: fn(?) -> ?, x: ?, c: ?, => ()",
       {"invalid binary +: fn(?) -> ?, i64 @id + 1", "invalid binary *: i64, fn(?) -> ? @2 * id",
        "refused: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
        "context @x",
        "refused: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
        "`let` and called; pass a named `fn` instead @|x| x",
        "invalid binary -: fn(?) -> ?, i64 @g - 1"}},
  });
}

// An `if` or `match` operand whose branches disagree has no one type; each
// branch is held to what its operator needs, and reported where it stands.
TEST(InferPath, BranchesOfAnotherTypeAsOperands) {
  check_body_cases({
      {"arithmetic takes the other operand's number",
       "fn f(n: i64) { let a = 3 + match n { 1 => true, _ => 2 }; let b = (if n == 1 { \"one\" } else { 2 }) * 3; }",
       "n: i64, a: ?, b: ?, => ()",
       {"refused: right operand of `+` must be `i64`, found `bool` @true",
        "refused: left operand of `*` must be `i64`, found `String` @\"one\""}},
      {"ordering takes the other operand's string",
       "fn f(n: i64) { let a = \"a\" < if n == 2 { 5 } else { \"b\" }; }", "n: i64, a: bool, => ()",
       {"refused: right operand of `<` must be `String`, found `i64` @5"}},
      {"`&&` and `||` take flags whatever the other side",
       "fn f(n: i64) { let a = n > 0 && match n { 1 => 1, _ => false }; let b = (if n == 1 { 2.5 } else { true }) || "
       "false; }",
       "n: i64, a: bool, b: bool, => ()",
       {"refused: right operand of `&&` must be `bool`, found `i64` @1",
        "refused: left operand of `||` must be `bool`, found `f64` @2.5"}},
      {"unary operators", "fn f(n: i64) { let a = -match n { 1 => true, _ => 2 }; let b = !match n { 1 => 1, _ => false }; }",
       "n: i64, a: ?, b: bool, => ()",
       {"refused: operand of `-` must be a number, found `bool` @true",
        "refused: operand of `!` must be `bool`, found `i64` @1"}},
      {"a compound assignment", "fn f(n: i64) { let mut acc = 1; acc += if n == 1 { \"s\" } else { 2 }; }",
       "n: i64, acc: i64, => ()", {"refused: right operand of `+` must be `i64`, found `String` @\"s\""}},
      // Numbers of either kind meet, a branch that leaves gives no value,
      // and a value that goes nowhere near an operator is left alone.
      {"branches that fit, and ones no operator holds",
       "fn f(n: i64) { let a = 2.5 + if n == 1 { 1 } else { 2.0 }; let b = 1 + match n { 1 => 1, _ => return }; "
       "let c = match n { 1 => true, _ => 2 }; let d = 1 == if n == 1 { 1 } else { \"s\" }; "
       "let e = -if n == 1 { 1 } else { 2.5 }; }",
       "n: i64, a: f64, b: i64, c: ?, d: bool, e: f64, => ()",
       {"refused: `match` arms have incompatible types `bool` and `i64` @2",
        R"(refused: `if` and `else` have incompatible types `i64` and `String` @"s")"}},
      // The operand's own finding is the one shown; and an open other side
      // says nothing of what the operator needs.
      {"nothing asked after an earlier finding or of an open side",
       "fn f(n: i64) { let a = 1 + match n { 1 => 2 + true, 2 => \"s\", _ => false }; let b = zz + match n { 1 => true, _ => 2 }; }",
       "n: i64, a: ?, b: ?, => ()",
       {"invalid binary +: i64, bool @2 + true", "refused: `match` arms have incompatible types `String` and `bool` @false",
        "refused: `match` arms have incompatible types `bool` and `i64` @2"}},
  });
}

TEST(InferPath, Closures) {
  check_body_cases({
      {"return inside a closure is the closure's", "fn f() { let c = || { return 1; }; c(); }", "c: fn() -> i64, => ()", {}},
      // kezc types a closure's body without the result its place wants:
      // branches that disagree are refused where they disagree, and those
      // that agree are held to the place's result.
      {"branches of a closure's body against its place's result",
       "fn f(v: Vec<i64>) { let a = v.iter().filter(|t| match t { 1 => 1, _ => false }).count(); "
       "let b = v.iter().filter(|t| if t > 1 { true } else { 2 }).count(); "
       "let c = v.iter().filter(|t| match t { 1 => 1, _ => 2 }).count(); "
       "let d = v.iter().map(|x| if x > 1 { None } else { Some(x) }).count(); }",
       "v: Vec<i64>, a: i64, t: i64, b: i64, t: i64, c: i64, t: i64, d: i64, x: i64, => ()",
       {"refused: `match` arms have incompatible types `i64` and `bool` @false",
        "refused: `if` and `else` have incompatible types `bool` and `i64` @2",
        "refused: iterator filter predicate must be `bool`, found `i64` @|t| match t { 1 => 1, _ => 2 }"}},
      // kezc types a closure bound by `let` by its later calls alone; the
      // written type is only held against what the closure turned out to be.
      {"a closure against an expected function type", "fn f() { let g: fn(i64) -> i64 = |x| x + 1; }",
       "g: fn(i64) -> i64, x: ?, => ()",
       {"refused: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
        "context @x"}},
      // kezc types a returned closure alone and refuses it: only the place's
      // type reaches it here.
      {"the closure itself takes the expected function type", "fn f() -> fn(i64) -> i64 { |x| x + 1 }",
       "x: i64, => fn(i64) -> i64",
       {"refused: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
        "context @x",
        "refused: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
        "`let` and called; pass a named `fn` instead @|x| x + 1"}},
      {"a closure without an expected type", "fn f() { let g = |x| x + 1; }", "g: fn(?) -> ?, x: ?, => ()",
       {"refused: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
        "context @x"}},
      {"closure return mismatches", R"(fn f() { let h = |x: i64| -> i64 { "s" }; let k = |x: i64| -> i64 { return 1; }; h(1); k(1); })",
       "h: fn(i64) -> i64, x: i64, k: fn(i64) -> i64, x: i64, => ()",
       {R"(mismatch in closure return: i64 / String @|x: i64| -> i64 { "s" })"}},
      {"a return in a closure checks against its own return type", R"(fn f() -> i64 { let h = |x: i64| -> String { return 1; }; h(1); 2 })",
       "h: fn(i64) -> String, x: i64, => i64",
       {"mismatch in closure return: String / i64 @|x: i64| -> String { return 1; }"}},
      {"an unannotated closure joins its returns and its body", "fn f(c: bool) { let g = || { if c { return 1; } 2.5 }; g(); }",
       "c: bool, g: fn() -> f64, => ()", {}},
      // Values that disagree would join to an unknown type that callers
      // then use as whatever they expect.
      {"an unannotated closure's returns must agree",
       R"(fn f(c: bool) { let g = || { if c { return 1; } return "s"; }; g(); })", "c: bool, g: fn() -> ?, => ()",
       {R"(mismatch in closure return: i64 / String @"s")"}},
      {"an unannotated closure's body must agree with its returns",
       R"(fn f(c: bool) { let g = || { if c { return "s"; } 2 }; g(); })", "c: bool, g: fn() -> ?, => ()",
       {R"(mismatch in closure return: String / i64 @{ if c { return "s"; } 2 })"}},
      {"an if without else as the body's value gives ()",
       "fn f(c: bool) { let g = || { if c { return 1; } }; g(); }", "c: bool, g: fn() -> ?, => ()",
       {"mismatch in closure return: i64 / () @{ if c { return 1; } }"}},
      {"a body without a tail is not held against the returns",
       "fn f(c: bool) { let g = || { if c { return 1; } let y = 2; }; g(); }", "c: bool, g: fn() -> ?, y: i64, => ()", {}},
  });
}

// A closure bound by `let` takes its parameters' types from the calls of
// its name after it, each argument read where the `let` stands: a literal,
// or a local bound before it. kezc refuses a parameter no such call fixes,
// and a closure it cannot keep as a called local function.
TEST(InferPath, LetClosuresTypedByLaterCalls) {
  const std::string unknown_x =
      "refused: cannot infer type of closure parameter `x`; add a type annotation or use it in a supported call "
      "context @x";
  const std::string escape =
      "refused: a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
      "`let` and called; pass a named `fn` instead @";
  check_body_cases({
      {"a later call with a literal", "fn f() { let g = |x| x + 1; let n = g(2); }", "g: fn(i64) -> i64, x: i64, n: i64, => ()",
       {}},
      {"a call in a nested block, a closure or the tail",
       "fn f() -> i64 { let g = |x| x * 2; let h = |y| y; if true { g(1); } let k = || h(\"s\"); k(); 3 }",
       "g: fn(i64) -> i64, x: i64, h: fn(String) -> String, y: String, k: fn() -> String, => i64", {}},
      {"a local bound before the let", "fn f() { let s = \"a\"; let g = |x| x.len(); g(s); }",
       "s: String, g: fn(String) -> i64, x: String, => ()", {}},
      {"a local bound after the let is not read", "fn f() { let g = |x| x + 1; let n = 2; g(n); }",
       "g: fn(?) -> ?, x: ?, n: i64, => ()", {unknown_x}},
      {"a negated literal or another expression is not read", "fn f() { let g = |x| x; g(-1); g(1 + 2); }",
       "g: fn(?) -> ?, x: ?, => ()", {unknown_x}},
      {"calls that disagree leave it open", "fn f() { let g = |x| x; g(1); g(\"s\"); }", "g: fn(?) -> ?, x: ?, => ()",
       {unknown_x}},
      {"numbers join to a float", "fn f() { let g = |x| x; g(1); g(2.5); }", "g: fn(f64) -> f64, x: f64, => ()", {}},
      {"a written hole stays open", "fn f() { let g = |x: _| x; g(1); }", "g: fn(?) -> ?, x: ?, => ()", {unknown_x}},
      {"only calls of its own arity type it", "fn f() { let g = |x| x; g(1, 2); }", "g: fn(?) -> ?, x: ?, => ()",
       {unknown_x, "argument count 1/2 @g(1, 2)"}},
      {"through parentheses", "fn f() { let g = (|x| x + 1); g(2); }", "g: fn(i64) -> i64, x: i64, => ()", {}},
      {"a parameter typed by a call is used as that type", "fn f() { let g = |x| x + true; g(1); }",
       "g: fn(i64) -> ?, x: i64, => ()", {"invalid binary +: i64, bool @x + true"}},
      {"named as a value", "fn f() { let g = |x: i64| x; let h = g; h(1); }",
       "g: fn(i64) -> i64, x: i64, h: fn(i64) -> i64, => ()", {escape + "|x: i64| x"}},
      {"never called, with nothing left to fix", "fn f() { let g = || 1; let h = |x: i64| x; }",
       "g: fn() -> i64, h: fn(i64) -> i64, x: i64, => ()", {escape + "|| 1", escape + "|x: i64| x"}},
      {"a closure in a place that types it alone",
       "struct S { g: fn(i64) -> i64 }\nfn f() { let a = [|x: i64| x]; let s = S { g: |y| y }; "
       "let h = |z: i64| |w: i64| z + w; h(1); let c = (|p: i64| p + 1)(2); let n = [1].iter().map(|q| q).count(); }",
       "a: Vec<fn(i64) -> i64>, x: i64, s: S, y: i64, h: fn(i64) -> fn(i64) -> i64, z: i64, w: i64, c: i64, p: i64, "
       "n: i64, q: i64, => ()",
       {escape + "|x: i64| x",
        "refused: cannot infer type of closure parameter `y`; add a type annotation or use it in a supported call "
        "context @y",
        escape + "|y| y", escape + "|w: i64| z + w"}},
      // kezc finds the uses by name, so a later local of the name is one.
      {"a later local of the same name", "fn f() { let g = |x| x; g(1); let g = 2; let n = g + 1; }",
       "g: fn(i64) -> i64, x: i64, g: i64, n: i64, => ()", {escape + "|x| x"}},
  });
}

// A literal with named fields builds only a struct or a variant declared
// with them: the standard variants and a tuple or unit variant carry none,
// and kezc names each in its own words.
TEST(InferPath, StructLiteralsOfWhatDeclaresNoFields) {
  check_body_cases({
      {"standard variants",
       "fn f() { let a = Some { v: 5 }; let b = Option::None {}; let c = Err { e: 1 }; }", "a: ?, b: ?, c: ?, => ()",
       {"refused: variant `Option::Some` is not a struct variant @Some { v: 5 }",
        "refused: variant `Option::None` is not a struct variant @Option::None {}",
        "refused: variant `Result::Err` is not a struct variant @Err { e: 1 }"}},
      {"the program's variants", "enum E { T(i64), U, R {}, S { v: i64 } }\n"
       "fn f() { let a = E::T { v: 1 }; let b = E::U {}; let c = E::R {}; let d = E::S { v: 2 }; }",
       "a: ?, b: ?, c: E, d: E, => ()",
       {"refused: variant `E::T` is not a struct variant @E::T { v: 1 }",
        "refused: variant `E::U` is not a struct variant @E::U {}"}},
      {"a program's own Some", "struct Some { v: i64 }\nfn f() { let a = Some { v: 1 }; }", "a: Some, => ()", {}},
      {"a method or function of the program's type",
       "struct P { x: i64 }\nimpl P { fn end(&self) -> i64 { 1 } fn make() -> P { P { x: 1 } } }\n"
       "fn f() { let a = P::end { x: 1 }; let b = P::make {}; }",
       "a: ?, b: ?, => ()",
       {"refused: struct literal `P::end` does not name a struct or an enum variant @P::end { x: 1 }",
        "refused: struct literal `P::make` does not name a struct or an enum variant @P::make {}"}},
      // Nor does a trait, a standard enum or member, or a standard type:
      // those the standard declarations write as structs carry methods only,
      // with fields or without.
      {"what builds nothing, standard types included",
       "trait T { fn m(&self); }\nfn f() { let a = T {}; let b = Option::unwrap { v: 1 }; let c = Vec::new {}; "
       "let d = Result {}; let e = Vec { x: 1 }; let g = Vec {}; let h = String {}; let i = HashMap {}; }",
       "a: ?, b: ?, c: ?, d: ?, e: ?, g: ?, h: ?, i: ?, => ()",
       {"refused: struct literal `T` does not name a struct or an enum variant @T {}",
        "refused: struct literal `Option::unwrap` does not name a struct or an enum variant @Option::unwrap { v: 1 }",
        "refused: struct literal `Vec::new` does not name a struct or an enum variant @Vec::new {}",
        "refused: struct literal `Result` does not name a struct or an enum variant @Result {}",
        "refused: struct literal `Vec` does not name a struct or an enum variant @Vec { x: 1 }",
        "refused: struct literal `Vec` does not name a struct or an enum variant @Vec {}",
        "refused: struct literal `String` does not name a struct or an enum variant @String {}",
        "refused: struct literal `HashMap` does not name a struct or an enum variant @HashMap {}"}},
      {"a program's own struct named like a standard type",
       "struct Vec { n: i64 }\nfn f() { let a = Vec { n: 1 }; }", "a: Vec, => ()", {}},
      {"a standard type renamed by an import",
       "use Vec as List;\nfn f() { let a = List {}; }", "a: ?, => ()",
       {"refused: struct literal `List` does not name a struct or an enum variant @List {}"}},
  });
}

TEST(InferPath, PathsAndLiterals) {
  check_body_cases({
      {"a generic struct literal", "struct Point<T> { x: T, y: T }\nfn f() { let p = Point { x: 1, y: 2 }; }",
       "p: Point<i64>, => ()", {}},
      // The function's own parameters fill the literal's; a callee's, in
      // the type an argument expects, are left to the call.
      {"a generic struct literal of the function's parameters",
       "struct Pair<A, B> { a: A, b: B }\nfn f<X, Y>(p: Pair<X, Y>) -> Pair<Y, X> { let q = Pair { a: p.b, b: p.a }; q }",
       "p: Pair<X, Y>, q: Pair<Y, X>, => Pair<Y, X>", {}},
      {"a generic struct literal as a generic function's argument",
       "struct Pair<A, B> { a: A, b: B }\nfn swap<X, Y>(p: Pair<X, Y>) -> Pair<Y, X> { Pair { a: p.b, b: p.a } }\n"
       "fn f() { let s = swap(Pair { a: 1, b: \"x\" }); }",
       "s: Pair<String, i64>, => ()", {}},
      // As kezc refuses them.
      {"a misspelled field and the field left out",
       "struct Point<T> { x: T, y: T }\nfn f() { let p = Point { x: 1, z: \"s\" }; }", "p: Point<i64>, => ()",
       {R"(unknown field z on Point<i64> @Point { x: 1, z: "s" })",
        R"(missing field y of Point<i64> @Point { x: 1, z: "s" })"}},
      {"fields of a record variant's literal",
       "enum S { R { w: f64, h: f64 } }\nfn f() { let a = S::R { w: 1.0 }; let b = S::R { w: 1.0, h: 2.0, d: 3.0 }; }",
       "a: S, b: S, => ()",
       {"missing field h of S @S::R { w: 1.0 }", "unknown field d on S @S::R { w: 1.0, h: 2.0, d: 3.0 }"}},
      {"a standard struct's literal",
       R"(fn f() { let a = AnnotationTarget { module: "m", kind: "fn" }; let n = Annotations {}; })",
       "a: AnnotationTarget, n: Annotations, => ()",
       {R"(missing field path of AnnotationTarget @AnnotationTarget { module: "m", kind: "fn" })"}},
      {"a struct literal field mismatch", "struct P { x: i64 }\nfn f() { let p = P { x: \"s\" }; }", "p: P, => ()",
       {R"(mismatch in field: i64 / String @"s")"}},
      {"an unresolved struct literal", "fn f() { let p = Nope { x: 1 }; }", "p: ?, => ()", {}},
      // Standard functions named as values: a variadic one bound by `let`
      // is called as the function is, its template read; the others keep
      // their checked type.
      {"standard functions as values",
       "fn f() { let show = format; let s = show(\"{} {}\", 1, 2); let say = print; say(\"{}\", s); "
       "let check = assert; check(true, \"{}\", 1); let same = assert_eq; same(1, 2); same(1); say(\"{}\"); }",
       "show: ?, s: String, say: ?, check: ?, same: fn(T, T) -> (), => ()",
       {"argument count 2/1 @same(1)", "template: template of `print` has 1 placeholder but 0 arguments are given @\"{}\""}},
      {"a record variant literal", "enum E { A { v: i64 }, B }\nfn f() { let e = E::A { v: \"s\" }; }", "e: E, => ()",
       {R"(mismatch in field: i64 / String @"s")"}},
      {"Err against an expected Result", "fn f(message: String) -> Result<i64, String> { Err(message) }",
       "message: String, => Result<i64, String>", {}},
      {"Ok without an expected type", "fn f() { let r = Ok(zz); let s = Some(1); let t = Err(1); }",
       "r: Result<?, ?>, s: Option<i64>, t: Result<?, i64>, => ()", {}},
      // The payload is what the argument is, so the whole call mismatches too.
      {"a constructor payload mismatch", R"(fn f() -> Result<i64, String> { Ok("s") })", "=> Result<String, String>",
       {R"(mismatch in argument 1: i64 / String @"s")",
        R"(mismatch in return position: Result<i64, String> / Result<String, String> @{ Ok("s") })"}},
      {"Some with an expected option of f64", "fn f() { let s: Option<f64> = Some(1); let t: Option<String> = Some(zz); }",
       "s: Option<f64>, t: Option<String>, => ()", {}},
      {"a constructor with the wrong count", "fn f() { let s = Some(1, 2); }", "s: ?, => ()", {"argument count 1/2 @Some(1, 2)"}},
      // kezc refuses `self::` at the head of a path, even for the module's own item.
      {"self paths and function paths", "fn compute() -> i64 { 1 }\nfn f() { let a = self::compute; let b = compute; }",
       "a: ?, b: fn() -> i64, => ()", {}},
      // A tuple variant is built by calling it: named alone it is no value.
      {"a struct name and a variant path",
       "enum E { A, B(i64), C() }\nstruct S { x: i64 }\nfn f() { let a = E::A; let b = E::B; let c = S; let d = E::C; }",
       "a: E, b: ?, c: S, d: ?, => ()",
       {"refused: `E::B` is a tuple variant: build it by calling it, as `E::B(...)` @E::B", "struct S as value @S",
        "refused: `E::C` is a tuple variant: build it by calling it, as `E::C(...)` @E::C"}},
      {"standard associated functions", "fn f() { let a = Vec::new; let c = String::new; let d = Nope::new; }",
       "a: fn() -> Vec<?>, c: fn() -> String, d: ?, => ()", {}},
      {"an associated function of a user type",
       "struct S { x: i64 }\nimpl S { fn make() -> S { S { x: 1 } } }\nfn f() { let m = S::make; let n = S::nope; }",
       "m: fn() -> S, n: ?, => ()", {}},
      {"a standard function by name", "fn f() { let p = print; let q = assert_ne; }",
       "p: ?, q: fn(T, T) -> (), => ()", {}},
      {"a local shadows a standard function", "fn f(print: i64) { let p = print; }", "print: i64, p: i64, => ()", {}},
      // A variant an import names is the variant its enum's path names.
      {"variants an import names",
       "enum E { A, B(i64) }\nuse E::A as Z;\nuse E::B;\nfn f() { let a = Z; let b = B(1); let c: String = B(2); }",
       "a: E, b: E, c: String, => ()", {"mismatch in let annotation: String / E @B(2)"}},
      // kezc reads the import before the module's own function of the name.
      {"an import over the module's own function",
       "enum E { B(i64) }\nuse E::B;\nfn B(s: String) -> String { s }\nfn f() { let b = B(1); }", "b: E, => ()", {}},
  });
}

// A literal of a wide struct and a record variant, variant paths and
// patterns over a wide enum: each field and variant still finds its own
// declaration, wrong values are reported in the literal's order. Each
// name used to be picked among candidates built for every member.
TEST(InferPath, WideLiteralsAndEnums) {
  const int width = 3000;
  std::string fields;
  std::string variants;
  std::string literal;
  std::string arms;
  for (int i = 0; i < width; ++i) {
    const std::string n = std::to_string(i);
    fields += "f" + n + (i % 2 == 0 ? ": i64, " : ": String, ");
    variants += "V" + n + (i % 2 == 0 ? "(i64), " : ", ");
    // Reversed, the last two given the other field's type.
    const int j = width - 1 - i;
    const bool wrong = i < 2;
    literal += "f" + std::to_string(j) + ": " + ((j % 2 == 0) != wrong ? "1" : "\"s\"") + ", ";
    arms += "E::V" + std::to_string(j) + (j == 0 ? "(x)" : j % 2 == 0 ? "(_)" : "") + " => 1, ";
  }
  const std::string last = "f" + std::to_string(width - 1);
  const std::string source = "struct W { " + fields + "}\nenum E { " + variants + "R { " + fields + "} }\n" +
                             "fn f(e: E) -> i64 {\n" +
                             "  let w = W { " + literal + "};\n" +
                             "  let r = E::R { " + literal + "};\n" +
                             "  let a = E::V" + std::to_string(width - 2) + "(2);\n" +
                             "  let b = E::V" + std::to_string(width - 1) + ";\n" +
                             "  match e { " + arms + "E::R { f0, .. } => f0 }\n}\n";
  const InferredFile file(source);
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(binding_types_of(*b), "e: E, w: W, r: E, a: E, b: E, x: i64, f0: i64, => i64");
  // The struct's two wrong fields, then the variant's, in the literal's order.
  const std::vector<std::string> wrong = {"mismatch in field: String / i64 @1",
                                          "mismatch in field: i64 / String @\"s\""};
  std::vector<std::string> expected = wrong;
  expected.insert(expected.end(), wrong.begin(), wrong.end());
  EXPECT_EQ(testing::findings_of(file, *b), expected);
}

// Every path of a body is looked up as kezc looks it up; what reaches
// nothing is a finding at the path, a pattern's at the pattern.
TEST(InferNames, PathsThatReachNothing) {
  struct Case {
    const char* name;
    std::string source;  // the body of `f` names what is declared around it
    std::vector<std::string> findings;
  };
  const std::string around =
      "enum G { Y, Z(i64) }\nstruct P { x: i64 }\nimpl P { fn new() -> P { P { x: 1 } } }\nfn g() -> i64 { 1 }\n";
  const Case cases[] = {
      {"a typo of a local", "fn f() { let total = 1; let t = totl; }", {"unresolved totl @totl"}},
      {"a typo of a function", "fn f() { let t = gg(); }", {"unresolved gg @gg"}},
      {"a function at a path's head", "fn f() { let t = g::Z(1); let u = g::new(); }",
       {"unresolved g::Z @g::Z", "unresolved g::new @g::new"}},
      // Only a unit variant has a name of its own; a standard function
      // outside the prelude is reached through its module only.
      {"a bare tuple variant and a missing standard name called",
       "fn f() { let s = Z(1); let m = max(1, 2); }", {"unresolved Z @Z", "unresolved max @max"}},
      {"a bare tuple variant in a pattern", "fn f(e: G) { match e { Y => 1, Z(k) => k }; }", {"unresolved Z @Z(k)"}},
      {"an enum's missing variant, in an expression and a pattern",
       "fn f(e: G) { let a = G::X; match e { G::W => 1, _ => 2 }; }",
       {"no member G::X @G::X", "no member G::W @G::W"}},
      {"a type's missing function", "fn f() { let p = P::make(); }", {"no member P::make @P::make"}},
      {"a path through nothing, a literal and a pattern of nothing",
       "fn f(e: G) { let a = nope::g(); let q = Q { x: 1 }; match e { Nope::A(x) => 1, _ => 2 }; }",
       {"unresolved nope::g @nope::g", "unresolved Q @Q { x: 1 }", "unresolved Nope::A @Nope::A(x)"}},
      {"what resolves",
       "fn f<T>(e: G, t: T) { let a = Y; let b = G::Z(1); let p = P::new(); let n = g() + p.x; "
       "let v: Vec<i64> = Vec::new(); let o: Option<i64> = None; let s = Some(1); print(\"{}\", n); "
       "match e { Y => 1, G::Z(k) => k }; }",
       {}},
      // kezc resolves a body's paths among definitions: a type parameter
      // and `Self` are none, bare, at a path's head, in a literal or in a
      // pattern, wherever the body stands.
      {"type parameters and `Self` as values",
       "fn f<T>(e: G, t: T) { let w = T::default; let d = T; let l = T { }; let s = Self::new(); "
       "match e { Self::Y => 1, T => 2 }; }",
       {"unresolved T::default @T::default", "unresolved T @T", "unresolved T @T { }",
        "unresolved Self::new @Self::new", "unresolved Self::Y @Self::Y", "unresolved T @T"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InferredFile file(around + c.source);
    const InferredBody* b = file.body("f");
    ASSERT_NE(b, nullptr);
    std::vector<std::string> names;
    for (const InferenceDiagnostic& d : b->result.diagnostics) {
      if (testing::is_name_finding(d)) names.push_back(testing::render_finding(file, *b, d));
    }
    EXPECT_EQ(names, c.findings);
  }
}

// kezc gives `self` no meaning in a path, so `self::` finds neither the
// module's own item nor the root's.
TEST(InferPath, SelfPathsNameNothing) {
  const InferredFile file("fn compute() -> i64 { 1 }",
                          {{"util.kez", "fn own() -> i64 { 2 }\nfn g() { let a = self::compute; let b = compute; "
                                        "let c = self::own; let d = own; }"}});
  const InferredBody* g = nullptr;
  for (const auto& [id, b] : file.bodies()) {
    const Definition* def = file.map().definition(id);
    if (def != nullptr && def->name == "g") g = &b;
  }
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(binding_types_of(*g), "a: ?, b: fn() -> i64, c: ?, d: fn() -> i64, => ()");
}

TEST(InferPath, ConstructorsRecordTheirCalls) {
  const InferredFile file("fn f() { let s = Some(1); }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  std::size_t calls = 0;
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const auto* call = body.expr(ExprId(i)).get<Expr::Call>();
    if (call == nullptr) continue;
    ++calls;
    const CallInfo* info = b->result.call_info(ExprId(i));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->target.kind, CallTarget::Standard);
    ASSERT_EQ(info->params.size(), 1u);
    EXPECT_EQ(info->params[0], Ty::i64());
    EXPECT_EQ(info->ret.to_string(), "Option<i64>");
    EXPECT_TRUE(b->result.expr_type(call->callee).is(TyKind::Unknown));
    const auto& segments = body.expr(call->callee).get<Expr::Path>()->segments;
    const MemberResolution* some = b->result.member_resolution(segments.back());
    ASSERT_NE(some, nullptr);
    EXPECT_EQ(some->kind, MemberKind::Variant);
  }
  EXPECT_EQ(calls, 1u);
}

// A constructor called with the wrong count still records what it was:
// a standard call with no parameters and an unknown result.
TEST(InferPath, ConstructorWithTheWrongCountRecordsItsCall) {
  const InferredFile file("fn f() { let s = Some(1, 2); let t = Ok(); }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  std::size_t calls = 0;
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    if (body.expr(ExprId(i)).get<Expr::Call>() == nullptr) continue;
    ++calls;
    const CallInfo* info = b->result.call_info(ExprId(i));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info, (CallInfo{{}, CallTarget{CallTarget::Standard}, Ty::unknown(), {}}));
  }
  EXPECT_EQ(calls, 2u);
  // The arguments are still inferred.
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    if (body.expr(ExprId(i)).get<Expr::Literal>()) {
      EXPECT_EQ(b->result.expr_type(ExprId(i)), Ty::i64());
    }
  }
}

TEST(InferPath, CallInfoOutsideTheTableStops) {
  const InferredFile file("fn f() { }");
  const InferredBody* b = file.body("f");
  ASSERT_NE(b, nullptr);
  const Body& body = b->lowered.body;
  InferenceContext context(body, b->resolution, file.map(), file.index(), *file.map().definition(body.owner));
  EXPECT_DEATH(context.set_call_info(ExprId(body.exprs.size()), CallInfo{}),
               "call info outside the body's call table");
}

// ---- depth

TEST(InferDepth, DeepBodiesInferWithoutCrashing) {
  on_ordinary_stack([] {
    const std::size_t n = 100000;
    const std::string shapes[] = {
        "fn f() { " + std::string(n, '(') + "1" + std::string(n, ')') + " }",
        "fn f() { let a = 1; " + [&] {
          std::string chain = "a";
          for (std::size_t i = 0; i < n; ++i) chain += " + a";
          return chain;
        }() + " }",
        "fn f() { " + std::string(n, '{') + std::string(n, '}') + " }",
        "fn f() { " + std::string(n / 4, '[') + std::string(n / 4, ']') + " }",
        "fn f() { let g = " + [&] {
          std::string closures;
          for (std::size_t i = 0; i < n / 4; ++i) closures += "|x| ";
          return closures;
        }() + "1; }",
        "fn f() { " + [&] {
          std::string ifs;
          for (std::size_t i = 0; i < n / 8; ++i) ifs += "if true { ";
          return ifs + std::string(n / 8, '}');
        }() + " }",
    };
    for (const std::string& text : shapes) {
      const InferredFile file(text);
      const InferredBody* b = file.body("f");
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->result.expr_types.size(), b->lowered.body.exprs.size());
    }
  });
}

// Each `let` below holds a branch that does not fit its annotation, so the
// body's findings grow with its lets. Wording a place's branch findings
// read every finding of the body once per place, in work growing with the
// square of the lets; twice the lets take twice the steps.
TEST(InferWork, BranchFindingsAreWordedInStepsInProportion) {
  auto text_of = [](int lets) {
    std::string text = "fn f(c: bool) {\n";
    for (int i = 0; i < lets; ++i) {
      text += "    let v" + std::to_string(i) + ": i64 = if c { " + std::to_string(i) + " } else { \"s\" };\n";
    }
    return text + "}\n";
  };
  constexpr int kLets = 3000;
  on_ordinary_stack([&] {
    auto steps = [&](int lets, std::vector<InferenceDiagnostic>& found) {
      return steps_of([&] {
        const InferredFile file(text_of(lets));
        const InferredBody* b = file.body("f");
        ASSERT_NE(b, nullptr);
        found = b->result.diagnostics;
      });
    };
    std::vector<InferenceDiagnostic> half_found;
    const std::uint64_t half_steps = steps(kLets / 2, half_found);
    std::vector<InferenceDiagnostic> found;
    const std::uint64_t all_steps = steps(kLets, found);
    // A step at least per finding; a scan per place would take about four
    // times the steps for twice the lets.
    EXPECT_GE(half_steps, static_cast<std::uint64_t>(kLets / 2));
    EXPECT_LE(all_steps, half_steps * 2 + half_steps / 4) << half_steps << " steps grew to " << all_steps;
    // Every branch is worded by its own `let`: the annotation's type and
    // the place, with the branch's own type.
    ASSERT_EQ(found.size(), static_cast<std::size_t>(kLets));
    for (const InferenceDiagnostic& d : found) {
      const auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&d.kind);
      ASSERT_NE(mismatch, nullptr);
      EXPECT_EQ(mismatch->context.kind, MismatchContext::LetAnnotation);
      EXPECT_EQ(mismatch->expected, Ty::i64());
      EXPECT_EQ(mismatch->found, Ty::string());
    }
  });
}

// Entries set out of id order, replaced, or never set read back as a dense
// list of optionals would.
TEST(SparseIdTable, ReadsLikeADenseList) {
  SparseIdTable<int> table(6);
  table.set(4, 40);
  table.set(1, 10);
  table.set(5, 50);
  table.set(1, 11);
  table.set(0, 0);
  EXPECT_EQ(table.size(), 6u);
  EXPECT_EQ(table.present(), 4u);
  const std::vector<std::optional<int>> expected{0, 11, std::nullopt, std::nullopt, 40, 50};
  for (std::uint32_t id = 0; id < expected.size(); ++id) {
    const int* entry = table.get(id);
    EXPECT_EQ(entry != nullptr, expected[id].has_value()) << id;
    if (entry != nullptr && expected[id]) {
      EXPECT_EQ(*entry, *expected[id]) << id;
    }
  }
  EXPECT_EQ(table.get(6), nullptr);

  SparseIdTable<int> same(6);
  for (std::uint32_t id : {5u, 0u, 4u, 1u}) same.set(id, *table.get(id));
  EXPECT_EQ(same, table);
  same.set(2, 20);
  EXPECT_NE(same, table);
}

}  // namespace
}  // namespace kez::analysis

