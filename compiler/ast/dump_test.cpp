/*
 * Pins the dump's text form by building small trees by hand and comparing the printed string with
 * the expected one. No parser runs, so a failure here points at the printer or at the tree types.
 * A builder hands out node ids in creation order; the tests cover expressions, the optional id and
 * range suffixes, types and patterns, and last a program whose chunks mix items with statements.
 */
#include "compiler/ast/dump.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::ast {
namespace {

// Builders: ids count up as nodes are made, children first, like the
// parser's.
struct Build {
  // An argument is built before the call that wraps it, so a child made inside its parent's call
  // takes the lower id.
  std::uint32_t next = 0;
  Expr e(ExprKind kind, SourceRange range = {}) { return Expr(std::move(kind), ExprId{0, next++}, range); }
  Expr path(std::string name) { return e(ExprKind::Path{{std::move(name)}}); }
  Expr num(std::string text) { return e(ExprKind::Int{std::move(text)}); }
  Type named(std::string name, std::vector<Type> args = {}) { return Type::Named{std::move(name), std::move(args), {}}; }
};

TEST(Dump, ExpressionsAsSExpressions) {
  Build b;
  struct Case {
    std::string expected;
    Expr expr;
  };
  std::vector<Case> cases;
  {
    Expr x = b.path("x");
    Expr call = b.e(ExprKind::Call{b.path("f"), {}});
    // Moved in after the node is built, since a braced list of elements would copy the expression
    // into the vector.
    std::get<ExprKind::Call>(call.kind).args.push_back(std::move(x));
    Expr sum = b.e(ExprKind::Binary{BinOp::Add, b.num("1"), b.e(ExprKind::Try{std::move(call)})});
    cases.push_back({"(Add 1 (Try (Call f x)))", std::move(sum)});
  }
  {
    Expr field = b.e(ExprKind::Field{b.path("a"), expr_kind::FieldExtra{"b", 0, 0, false}});
    Expr m = b.e(ExprKind::MethodCall{std::move(field), {}, expr_kind::MethodCallExtra{"c", std::vector<Type>{b.named("T")}, 0, 0, true}});
    std::get<ExprKind::MethodCall>(m.kind).args.push_back(b.num("1"));
    cases.push_back({"(MethodCall? (Field a b) c::<T> 1)", std::move(m)});
  }
  // The operator picks the printed name: BinOp::Add gives AddAssign, while nullopt, a plain =,
  // gives Assign.
  cases.push_back({"(AddAssign x 1)", b.e(ExprKind::Assign{b.path("x"), b.num("1"), BinOp::Add})});
  cases.push_back({"(Assign x \"s\")", b.e(ExprKind::Assign{b.path("x"), b.e(ExprKind::Str{"\"s\""}), std::nullopt})});
  cases.push_back({"(RangeInclusive 1 (Neg 2))",
                   b.e(ExprKind::Range{b.num("1"), b.e(ExprKind::Unary{UnaryOp::Neg, b.num("2")}), true})});
  {
    // The chained if becomes the else branch of the outer one and prints without braces around it;
    // its own else is empty and prints nothing.
    Expr inner_if = b.e(ExprKind::If{b.path("c"), Block{}, {}});
    Pattern some{Pattern::TupleStruct{{"Some"}, {Pattern::Binding{"v", {}}}, {}}};
    Expr if_let = b.e(ExprKind::IfLet{std::move(some), b.path("o"), Block{}, ElseBranch{ElseBranch::If{std::move(inner_if)}}});
    cases.push_back({"(IfLet (TupleStruct Some v) o {} (If c {}))", std::move(if_let)});
  }
  {
    std::vector<MatchArm> arms;
    // The arm's fields hold the body before the guard, while the text prints the guard first: 0 is
    // the body and g the guard.
    arms.push_back(MatchArm{{Pattern::Path{{"A"}, {}}, Pattern::Path{{"B"}, {}}}, b.num("0"), b.path("g")});
    arms.push_back(MatchArm{{Pattern::Wildcard{}}, b.num("1"), std::nullopt});
    cases.push_back({"(Match x (arm (Path A) | (Path B) if g => 0) (arm _ => 1))",
                     b.e(ExprKind::Match{b.path("x"), std::move(arms)})});
  }
  {
    Block body;
    body.stmts.push_back(Stmt::Let{"y", {}, true, b.named("i64"), b.num("1")});
    // One flag goes in for each statement, at the same index; the second is true, which puts ^
    // before (MulAssign y 2).
    body.blank_before.push_back(false);
    body.stmts.push_back(Stmt::Expr{b.e(ExprKind::Assign{b.path("y"), b.num("2"), BinOp::Mul})});
    body.blank_before.push_back(true);
    body.tail = b.path("y");
    cases.push_back({"{ (Let mut y: i64 = 1); ^(MulAssign y 2); y }", b.e(ExprKind::Block{std::move(body)})});
  }
  {
    std::vector<ClosureParam> params{{"a", {}, std::nullopt}, {"b", {}, b.named("i64")}};
    cases.push_back({"(Closure |a, b: i64| -> bool (Coalesce a b))",
                     b.e(ExprKind::Closure{std::move(params), b.named("bool"),
                                           ClosureBody::Expr{b.e(ExprKind::Binary{BinOp::Coalesce, b.path("a"), b.path("b")})}})});
  }
  {
    std::vector<std::pair<std::string, Expr>> fields;
    fields.emplace_back("x", b.path("x"));
    std::vector<std::pair<Expr, Expr>> entries;
    entries.emplace_back(b.e(ExprKind::Str{"\"k\""}), b.e(ExprKind::StructLit{{"P", "Q"}, std::move(fields)}));
    cases.push_back({"(Map (\"k\" (StructLit P::Q (x x))))", b.e(ExprKind::MapLit{std::move(entries)})});
  }
  for (const Case& c : cases) EXPECT_EQ(dump(c.expr), c.expected);
}

TEST(Dump, IdsAndRangesOnRequest) {
  Build b;
  Expr a = b.e(ExprKind::Path{{"a"}}, {0, 1, 1, 0});
  Expr c = b.e(ExprKind::Path{{"c"}}, {4, 1, 1, 0});
  Expr sum = b.e(ExprKind::Binary{BinOp::Add, std::move(a), std::move(c)}, {0, 5, 1, 0});
  EXPECT_EQ(dump(sum, {.ids = true}), "(Add a#0 c#1)#2");
  EXPECT_EQ(dump(sum, {.ids = false, .ranges = true}), "(Add a@0+1:1 c@4+1:1)@0+5:1");
}

TEST(Dump, TypesAndPatternsInSourceShape) {
  Build b;
  // A one-element tuple keeps its trailing comma, (i32,), which tells it from a type in
  // parentheses.
  const std::vector<std::pair<Type, std::string>> types = {
      {Type::Named{"a::B", {b.named("T"), Type::Unit{}}, {}}, "a::B<T, ()>"},
      {Type::Ref{b.named("T"), true}, "&mut T"},
      {Type::Fn{{b.named("A"), Type::Never{}}, Type{Type::Unit{}}}, "fn(A, !) -> ()"},
      {Type::Tuple{{b.named("i32")}}, "(i32,)"},
      {Type::Tuple{{b.named("i32"), b.named("bool")}}, "(i32, bool)"},
  };
  for (const auto& [t, text] : types) EXPECT_EQ(dump(t), text);
  // The third field, true, is what prints as the closing .. after the listed fields.
  Pattern s{Pattern::Struct{{"Point"}, {}, true, {}}};
  std::get<Pattern::Struct>(s).fields.emplace_back("x", Pattern::Binding{"x", {}});
  std::get<Pattern::Struct>(s).fields.emplace_back("y", Pattern::Literal{b.num("0")});
  EXPECT_EQ(dump(s), "(Struct Point (x x) (y 0) ..)");
  // False leaves the upper bound out, hence PatRange and not PatRangeInclusive.
  EXPECT_EQ(dump(Pattern{Pattern::Range{b.num("1"), b.num("5"), false}}), "(PatRange 1 5)");
}

TEST(Dump, ProgramInFileOrder) {
  Build b;
  Program p;
  FnDecl f;
  f.name = "f";
  f.is_pub = true;
  f.has_self = true;
  f.self_mut = true;
  f.generics.push_back(GenericParam{"T", {TraitRef{"A", {}, {}}, TraitRef{"B", {}, {}}}, {}});
  f.params.push_back(Param{"a", b.named("T"), {}});
  f.return_type = b.named("T");
  f.body.tail = b.path("a");
  f.doc = "Doc.";
  p.items.push_back(std::move(f));
  p.items.back().set_attributes({{"inline", {}}});
  Item::Enum e;
  e.name = "E";
  e.variants.push_back(Variant{"A", {}, {}, VariantKind::Unit{}, {}});
  e.variants.push_back(Variant{"B", {}, {}, VariantKind::Tuple{{b.named("i64")}}, {}});
  p.items.push_back(std::move(e));
  p.items.push_back(Item::Use{{}, {UseImport{{"std", "fmt"}, "f"}}});
  p.body.stmts.push_back(Stmt::Expr{b.path("x")});
  p.body.blank_before.push_back(false);
  p.body.stmts.push_back(Stmt::Lua{{}, " print(1) "});
  p.body.blank_before.push_back(true);
  // Each entry indexes its own list, items or top-level statements, and this sequence alone sets
  // the printed order: the statement x comes between f and E though the two items lie side by side
  // in p.items.
  p.chunks = {ChunkEntry::Item{0}, ChunkEntry::Stmt{0}, ChunkEntry::Item{1}, ChunkEntry::Stmt{1}, ChunkEntry::Item{2}};
  EXPECT_EQ(dump(p),
            "/** Doc. */ #[inline] pub fn f<T: A + B>(&mut self, a: T) -> T { a }\n"
            "x;\n"
            "enum E { A, B(i64) }\n"
            "^(Lua \" print(1) \");\n"
            "use std::fmt as f;\n");
}

}  // namespace
}  // namespace kez::ast
