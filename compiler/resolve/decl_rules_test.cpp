// Declaration-file rules over small hand-built trees: which bodies count as
// code, where each report is placed, and how module items are marked.
#include "compiler/resolve/decl_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::resolve {
namespace {

ast::SourceRange range_at(std::size_t start, std::size_t len, std::size_t line, std::uint32_t file) {
  return ast::SourceRange::at(start, len, line, file);
}

ast::Expr int_expr(std::uint32_t file) {
  return ast::Expr(ast::ExprKind{ast::ExprKind::Int{"1"}}, ast::ExprId{file, 0},
                   range_at(0, 1, 1, file));
}

// A body holding nothing, a tail expression or one statement.
enum class Body { Empty, Tail, Statement };

ast::Block block(Body body, std::uint32_t file) {
  ast::Block b;
  if (body == Body::Tail) b.tail = int_expr(file);
  if (body == Body::Statement) {
    b.stmts.push_back(ast::Stmt{ast::Stmt::Expr{int_expr(file)}});
    // One flag goes in beside the one statement, which keeps the two lists the same length.
    b.blank_before.push_back(false);
  }
  return b;
}

// The body takes its file id from the name range, so a function lies wholly in one file.
ast::FnDecl function(std::string name, Body body, ast::SourceRange at) {
  ast::FnDecl fn;
  fn.name = std::move(name);
  fn.name_range = at;
  fn.body = block(body, at.file);
  return fn;
}

// Module bodies are always built in file 7. The tests run the check with file 2, so a report that
// took its file from the body would be noticed.
ast::Item::Module module(std::string name, Body body, std::vector<ast::Item> items = {}) {
  ast::Item::Module m;
  m.name = std::move(name);
  m.body = block(body, 7);
  m.items = std::move(items);
  m.is_pub = true;
  return m;
}

TEST(ValidateDeclarationItems, BodiesThatCountAsCode) {
  struct Case {
    const char* name;
    Body body;
    bool violates;
  };
  const Case cases[] = {
      {"empty body", Body::Empty, false},
      {"tail expression", Body::Tail, true},
      {"statement", Body::Statement, true},
  };
  for (const Case& c : cases) {
    std::vector<ast::Item> items;
    items.emplace_back(function("f", c.body, range_at(40, 1, 3, 2)));
    auto diag = validate_declaration_items(items, 2);
    EXPECT_EQ(diag.has_value(), c.violates) << c.name;
    // The empty body yields no report, so there is nothing further to compare.
    if (!diag) continue;
    EXPECT_EQ(diag->message, "function `f` in a declaration file must have an empty body");
    EXPECT_EQ(diag->structured.code, core::DiagnosticCode::NameInvalidDeclaration);
    EXPECT_EQ(diag->structured.file, 2u);
    EXPECT_EQ(diag->structured.range, core::TextRange::at(40, 1));
    EXPECT_EQ(diag->line, 3u);
    // The line is carried twice, as the number 3 and as the text argument "3".
    EXPECT_EQ(*diag->structured.argument("line"), "3");
  }
}

TEST(ValidateDeclarationItems, MethodsAndTraitMethods) {
  ast::Item::Impl impl;
  impl.self_type = "S";
  // The empty method comes first, so the check has to go past it to reach `m`.
  impl.methods.push_back(function("ok", Body::Empty, range_at(10, 2, 2, 1)));
  impl.methods.push_back(function("m", Body::Tail, range_at(30, 1, 4, 1)));

  ast::TraitDecl bodiless;
  bodiless.name = "T";
  ast::TraitMethod signature;
  signature.name = "sig";  // `fn sig(&self);`: no body at all
  ast::TraitMethod empty_default;
  empty_default.name = "empty";
  empty_default.body = ast::Block{};
  // Neither a missing body nor an empty default is a violation, so trait `T` passes and the check
  // moves on to `U`.
  bodiless.methods = {signature, empty_default};

  ast::TraitDecl with_code;
  with_code.name = "U";
  ast::TraitMethod default_body;
  default_body.name = "d";
  default_body.name_range = range_at(60, 1, 7, 1);
  default_body.body = block(Body::Statement, 1);
  with_code.methods = {default_body};

  std::vector<ast::Item> items;
  items.emplace_back(bodiless);
  items.emplace_back(with_code);
  auto trait_diag = validate_declaration_items(items, 1);
  ASSERT_TRUE(trait_diag.has_value());
  EXPECT_EQ(trait_diag->message, "trait method `d` in a declaration file must have an empty body");
  EXPECT_EQ(trait_diag->line, 7u);

  // Items are checked in order: the impl before it reports first.
  items.insert(items.begin(), ast::Item{impl});
  auto first = validate_declaration_items(items, 1);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->message, "method `m` in a declaration file must have an empty body");
  // Offset 30 belongs to `m`; the passing method `ok` sits at offset 10.
  EXPECT_EQ(first->structured.range, core::TextRange::at(30, 1));
}

TEST(ValidateDeclarationItems, ModulesReportAtTheGivenFile) {
  // The statement sits in file 7; the report names the declaration file 2.
  std::vector<ast::Item> items;
  // The module holds one statement and no items, so only the statement rule can fire.
  items.emplace_back(module("b", Body::Statement));
  auto diag = validate_declaration_items(items, 2);
  ASSERT_TRUE(diag.has_value());
  EXPECT_EQ(diag->message, "module `b` in a declaration file cannot contain executable statements");
  EXPECT_EQ(diag->structured.file, 2u);
  EXPECT_EQ(diag->structured.range, core::TextRange::at(0, 0));
  EXPECT_EQ(diag->line, 1u);

  // A module without statements has its items checked, a function keeping
  // its own position.
  std::vector<ast::Item> inner;
  // The function is placed in file 9 while the check is called with file 2, which tells the two
  // possible sources of the reported file apart.
  inner.emplace_back(function("g", Body::Tail, range_at(5, 1, 2, 9)));
  std::vector<ast::Item> nested;
  nested.emplace_back(module("c", Body::Empty, std::move(inner)));
  auto deep = validate_declaration_items(nested, 2);
  ASSERT_TRUE(deep.has_value());
  EXPECT_EQ(deep->message, "function `g` in a declaration file must have an empty body");
  // File 9 comes from the function's name range; the file argument matters only for module
  // statements.
  EXPECT_EQ(deep->structured.file, 9u);

  std::vector<ast::Item> clean;
  // A module with neither statements nor items gives no report.
  clean.emplace_back(module("d", Body::Empty));
  EXPECT_FALSE(validate_declaration_items(clean, 2).has_value());
}

// Nests one module in another to show that the flag reaches the inner one. Function `h` has a tail
// expression, yet marking does not look at bodies, so it stays a plain function item.
TEST(MarkDecl, MarksModulesRecursivelyAndNothingElse) {
  std::vector<ast::Item> inner;
  inner.emplace_back(module("inner", Body::Empty));
  std::vector<ast::Item> items;
  items.emplace_back(module("outer", Body::Empty, std::move(inner)));
  items.emplace_back(function("h", Body::Tail, range_at(0, 1, 1, 0)));
  mark_decl(items);
  auto& outer = std::get<ast::Item::Module>(items[0]);
  EXPECT_TRUE(outer.declaration);
  EXPECT_TRUE(std::get<ast::Item::Module>(outer.items[0]).declaration);
  EXPECT_TRUE(std::holds_alternative<ast::Item::Fn>(items[1]));

  // A list without modules goes through unchanged.
  std::vector<ast::Item> no_modules;
  no_modules.emplace_back(function("f", Body::Empty, range_at(0, 1, 1, 0)));
  mark_decl(no_modules);
  EXPECT_TRUE(std::holds_alternative<ast::Item::Fn>(no_modules[0]));
}

}  // namespace
}  // namespace kez::resolve
