// Impls of user traits checked against the trait's declarations, over
// programs taken through the shared front end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {
namespace {

// The checker's findings over the text, taken through the shared front end.
std::vector<std::string> impl_errors(const std::string& text) {
  auto front = hir::testing::front_end(text);
  if (!front) {
    ADD_FAILURE() << front.error() << "\n" << text;
    return {};
  }
  const ast::Program& program = front->program;
  const hir::ResolvedHir& h = front->hir;
  const hir::ModuleId m = h.root_module;
  Tc tc(program.items, h);
  tc.check_items(program.items, m);
  std::vector<std::string> out;
  for (const auto& d : tc.diagnostics) {
    std::string where = d.structured.range ? std::to_string(d.line) + ":" + std::to_string(d.structured.range->start)
                                           : std::string("-");
    out.push_back(where + ": " + d.message);
  }
  return out;
}

TEST(ImplAgainstTrait, Table) {
  const std::string shape =
      "trait Shape {\n"
      "  fn area(&self) -> f64;\n"
      "  fn name(&self) -> String { \"shape\" }\n"
      "  fn scale(&mut self, by: f64, keep: bool);\n"
      "  fn unit() -> i64;\n"
      "}\n"
      "struct Sq {}\n";  // lines 1-7; impls start on line 8 at offset 157
  struct Case {
    std::string impl;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      // Complete; the default method may be left out or overridden.
      {"impl Shape for Sq { fn area(&self) -> f64 { 1.0 } fn scale(&mut self, by: f64, keep: bool) {} "
       "fn unit() -> i64 { 1 } }",
       {}},
      {"impl Shape for Sq { fn area(&self) -> f64 { 1 } fn name(&self) -> String { \"sq\" } "
       "fn scale(&mut self, by: f64, keep: bool) {} fn unit() -> i64 { 1 } }",
       {}},
      // Required methods left out, in the trait's order, on the `impl` line.
      {"impl Shape for Sq { fn name(&self) -> String { \"sq\" } }",
       {"8:162: impl of trait `Shape` for `Sq` is missing method `area`",
        "8:162: impl of trait `Shape` for `Sq` is missing method `scale`",
        "8:162: impl of trait `Shape` for `Sq` is missing method `unit`"}},
      {"impl Shape for Sq {}",
       {"8:162: impl of trait `Shape` for `Sq` is missing method `area`",
        "8:162: impl of trait `Shape` for `Sq` is missing method `scale`",
        "8:162: impl of trait `Shape` for `Sq` is missing method `unit`"}},
      // The two number kinds are two types, either way round.
      {"impl Shape for Sq { fn area(&self) -> i64 { 1 } fn scale(&mut self, by: i64, keep: bool) {} "
       "fn unit() -> f64 { 1.0 } }",
       {"8:180: method `area` returns `i64` but trait `Shape` declares `f64`",
        "8:225: parameter 1 of method `scale` has type `i64` but trait `Shape` declares `f64`",
        "8:252: method `unit` returns `f64` but trait `Shape` declares `i64`"}},
      // A method the trait does not declare.
      {"impl Shape for Sq { fn area(&self) -> f64 { 1.0 } fn scale(&mut self, by: f64, keep: bool) {} "
       "fn unit() -> i64 { 1 } fn extra(&self) {} }",
       {"8:277: method `extra` is not a member of trait `Shape`"}},
      // Shapes that differ: receiver, arity, parameter and return types.
      {"impl Shape for Sq { fn area() -> f64 { 1.0 } fn scale(&mut self, by: f64) {} "
       "fn unit(&self) -> i64 { 1 } }",
       {"8:180: method `area` lacks a `self` receiver, unlike its declaration in trait `Shape`",
        "8:205: method `scale` takes 1 parameters but trait `Shape` declares 2",
        "8:237: method `unit` takes a `self` receiver, unlike its declaration in trait `Shape`"}},
      {"impl Shape for Sq { fn area(&self) -> String { \"a\" } fn scale(&mut self, by: String, keep: bool) {} "
       "fn unit() -> i64 { 1 } }",
       {"8:180: method `area` returns `String` but trait `Shape` declares `f64`",
        "8:230: parameter 1 of method `scale` has type `String` but trait `Shape` declares `f64`"}},
      // Builtin traits declare no methods to compare with.
      {"impl Display for Sq { fn fmt(&self) -> String { \"sq\" } }", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(impl_errors(shape + c.impl), c.errors) << c.impl;
}

TEST(ImplAgainstTrait, GenericTraitParametersAndSelfAreOpen) {
  const std::string source =
      "trait Convert<T> { fn convert(&self, from: T) -> Self; fn tag(&self) -> T; }\n"
      "struct Num {}\n"
      "impl Convert<i64> for Num { fn convert(&self, from: i64) -> Num { Num {} } fn tag(&self) -> String { \"n\" } }\n";
  EXPECT_EQ(impl_errors(source), std::vector<std::string>{});
}

TEST(ImplAgainstTrait, ReportedBeforeTheMethodBodies) {
  const std::string source =
      "trait T { fn f(&self) -> i64; fn g(&self); }\n"
      "struct S {}\n"
      "impl T for S { fn f(&self) -> i64 { true } }\n";
  EXPECT_EQ(impl_errors(source), (std::vector<std::string>{
                                     "3:62: impl of trait `T` for `S` is missing method `g`",
                                     "3:93: expected return type `i64`, found `bool`",
                                 }));
}

// Inside lists, options, tuples and function types an i64 is no f64
// either, while the trait's own parameters take whatever the impl writes.
TEST(ImplAgainstTrait, NumberKindsDifferAtEveryDepth) {
  const std::string trait =
      "trait Feed<T> { fn all(&self) -> Vec<f64>; fn step(&self, f: fn(f64) -> f64); "
      "fn pair(&self, p: (i64, Option<f64>)) -> i64; fn own(&self, x: T) -> Vec<T>; }\n"
      "struct S {}\n";  // the impl starts on line 3
  struct Case {
    std::string impl;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"impl Feed<i64> for S { fn all(&self) -> Vec<f64> { [] } fn step(&self, f: fn(f64) -> f64) {} "
       "fn pair(&self, p: (i64, Option<f64>)) -> i64 { 1 } fn own(&self, x: i64) -> Vec<i64> { [x] } }",
       {}},
      {"impl Feed<f64> for S { fn all(&self) -> Vec<i64> { [] } fn step(&self, f: fn(i64) -> i64) {} "
       "fn pair(&self, p: (f64, Option<f64>)) -> i64 { 1 } fn own(&self, x: i64) -> Vec<i64> { [x] } }",
       {"3:195: method `all` returns `Vec<i64>` but trait `Feed` declares `Vec<f64>`",
        "3:240: parameter 1 of method `step` has type `fn(i64) -> i64` but trait `Feed` declares `fn(f64) -> f64`",
        "3:277: parameter 1 of method `pair` has type `(f64, Option<f64>)` but trait `Feed` declares `(i64, Option<f64>)`"}},
  };
  for (const auto& c : cases) EXPECT_EQ(impl_errors(trait + c.impl), c.errors) << c.impl;
}

// The standard types' methods live in the runtime, not in a table of the
// program's, so an impl for one is refused before its methods are compared.
TEST(ImplAgainstTrait, StandardTypesTakeNoImpls) {
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::string trait = "trait Size { fn size(&self) -> i64; }\n";
  const std::vector<Case> cases = {
      {trait + "impl Size for String { fn size(&self) -> i64 { 1 } }",
       {"2:64: cannot implement methods for the standard type `String`"}},
      {trait + "impl<T> Size for Vec<T> { fn size(&self) -> String { \"v\" } }",
       {"2:67: cannot implement methods for the standard type `Vec`"}},
      {"impl String { fn shout(&self) -> i64 { 1 } }",
       {"1:17: cannot implement methods for the standard type `String`"}},
      {trait + "impl Size for Option {}", {"2:52: cannot implement methods for the standard type `Option`"}},
      {trait + "struct Mine {}\nimpl Size for Mine { fn size(&self) -> i64 { 1 } }", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(impl_errors(c.source), c.errors) << c.source;
}

}  // namespace
}  // namespace kez::typeck
