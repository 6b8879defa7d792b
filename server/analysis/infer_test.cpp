#include "server/analysis/infer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/body_test_support.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/infer_test_support.hpp"

namespace kez::analysis {
namespace {

using testing::InferredBody;
using testing::InferredFile;
using testing::on_ordinary_stack;

std::string source_of(const InferredFile& file, SourceRange range) {
  std::string text = file.text().substr(range.start, range.end - range.start);
  const auto first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return text;
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

std::string at_expr(const InferredFile& file, const InferredBody& b, ExprId id) {
  return " @" + source_of(file, b.lowered.source_map.expr_range(id));
}

// One line per finding: its kind, its types and the source it is shown at.
std::string render(const InferredFile& file, const InferredBody& b, const InferenceDiagnostic& d) {
  using D = InferenceDiagnostic;
  if (const auto* x = d.get<D::ExprMismatch>()) {
    return "mismatch" + x->context.suffix() + ": " + x->expected.to_string() + " / " + x->found.to_string() +
           at_expr(file, b, x->expr);
  }
  if (const auto* x = d.get<D::ExpectedBool>()) return "expected bool: " + x->found.to_string() + at_expr(file, b, x->expr);
  if (const auto* x = d.get<D::ArgumentCount>()) {
    return "argument count " + std::to_string(x->expected) + "/" + std::to_string(x->found) + at_expr(file, b, x->call);
  }
  if (const auto* x = d.get<D::InvalidUnary>()) {
    return "invalid unary " + std::string(unary_op_text(x->op)) + ": " + x->operand_ty.to_string() +
           at_expr(file, b, x->expr);
  }
  if (const auto* x = d.get<D::InvalidBinary>()) {
    return "invalid binary " + std::string(binary_op_text(x->op)) + ": " + x->lhs_ty.to_string() + ", " +
           x->rhs_ty.to_string() + at_expr(file, b, x->expr);
  }
  if (const auto* x = d.get<D::InvalidTry>()) return "invalid try: " + x->operand_ty.to_string() + at_expr(file, b, x->operand);
  if (const auto* x = d.get<D::BreakWithValue>()) return "break with value" + at_expr(file, b, x->value);
  if (const auto* x = d.get<D::InvalidOptionalChain>()) {
    return "invalid optional chain: " + x->receiver_ty.to_string() + at_expr(file, b, x->receiver);
  }
  if (const auto* x = d.get<D::ImmutableAssignment>()) return "immutable " + x->name + at_expr(file, b, x->target);
  return "diagnostic " + std::to_string(d.tag());
}

// Every named binding with its type in arena order, then `=>` and the type
// of the body's root.
std::string types_of(const InferredBody& b) {
  std::string out;
  const Body& body = b.lowered.body;
  for (std::uint32_t i = 0; i < body.bindings.size(); ++i) {
    const Binding& binding = body.binding(BindingId(i));
    if (!binding.name) continue;
    out += *binding.name + ": " + b.result.binding_type(BindingId(i)).to_string() + ", ";
  }
  return out + "=> " + b.result.expr_type(body.root).to_string();
}

std::vector<std::string> diagnostics_of(const InferredFile& file, const InferredBody& b) {
  std::vector<std::string> out;
  for (const InferenceDiagnostic& d : b.result.diagnostics) out.push_back(render(file, b, d));
  return out;
}

struct Case {
  const char* name;
  const char* source;
  const char* types;  // of the body of `f`
  std::vector<std::string> diagnostics;
};

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const InferredFile file(c.source);
    const InferredBody* b = file.body("f");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(types_of(*b), c.types);
    EXPECT_EQ(diagnostics_of(file, *b), c.diagnostics);
  }
}

// ---- the driver

TEST(InferDriver, ReturnPositionAndParameters) {
  check_cases({
      {"string body against i64", R"(fn f() -> i64 { "s" })", "=> String",
       {R"(mismatch in return position: i64 / String @{ "s" })"}},
      {"float body against i64 is compatible", "fn f() -> i64 { 1.5 }", "=> f64", {}},
      {"diverging tail", "fn f() -> i64 { return 1; }", "=> !", {}},
      {"a return value is checked at the value", R"(fn f() -> String { return 1; })", "=> !",
       {"mismatch in return position: String / i64 @1"}},
      {"a bare return reports unit at the root", "fn f() -> String { return; }", "=> !",
       {"mismatch in return position: String / () @{ return; }"}},
      {"parameters take their written types", "fn f(a: i64, b: Vec<String>) -> Vec<String> { b }",
       "a: i64, b: Vec<String>, => Vec<String>", {}},
      {"no written return type is unit", "fn f() { 1 }", "=> i64", {"mismatch in return position: () / i64 @{ 1 }"}},
      {"an unparsable parameter type is unknown and silent", "fn f(a: Vec<) -> i64 { a + 1 }", "a: ?, => ?", {}},
      {"a generic parameter never mismatches", "fn f<T>(x: T) -> T { 1 }", "x: T, => i64", {}},
      {"returning a parameter where i64 is declared", "fn f<T>(x: T) -> i64 { x }", "x: T, => T", {}},
  });
}

TEST(InferDriver, ChunkHasNoReturnCheck) {
  const InferredFile file(R"(let x = 1; "s")");
  const InferredBody* chunk = file.body("<chunk>");
  ASSERT_NE(chunk, nullptr);
  EXPECT_EQ(types_of(*chunk), "x: i64, => String");
  EXPECT_TRUE(chunk->result.diagnostics.empty());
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
  EXPECT_EQ(types_of(*get), "self: P, => i64");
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
  check_cases({
      {"integer condition", "fn f() { if 1 { } }", "=> ()", {"expected bool: i64 @1"}},
      {"unknown condition", "fn f() { if nothing { } }", "=> ()", {}},
      {"generic condition", "fn f<T>(x: T) { if x { } }", "x: T, => ()", {}},
      {"diverging condition", "fn f() { if { return; } { } }", "=> !", {}},
  });
}

TEST(InferDriver, IncompatibleArithmetic) {
  const InferredFile file("struct S { x: i64 }");
  const Ty named = file.index().type_template(file.map().definitions()[1].id).value_or(Ty::unknown());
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

}  // namespace
}  // namespace kez::analysis
