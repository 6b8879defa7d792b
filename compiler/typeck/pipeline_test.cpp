// The checker behind the real front half: parsed text, the embedded
// standard declarations as `__kez_builtin`, declaration collection and
// body resolution, as the compile pipeline runs them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/tc.hpp"

// Its own namespace: the module's tests compile in batches, and its helpers
// take names that other test files here give theirs.
namespace kez::typeck::pipeline_tests {
namespace {

struct Outcome {
  bool ok = false;
  std::vector<std::string> messages;  // errors, or the lints on success
};

Outcome check(const std::string& text) {
  auto front = hir::testing::front_end(text);
  if (!front) {
    ADD_FAILURE() << front.error() << "\n" << text;
    return {};
  }
  const ast::Program& program = front->program;
  const hir::ResolvedHir& h = front->hir;
  for (const auto& d : h.diagnostics) {
    ADD_FAILURE() << "resolver diagnostic " << static_cast<int>(d.code) << " in\n" << text;
  }
  auto result = check_resolved_diagnostics(program, h);
  Outcome out;
  out.ok = result.has_value();
  for (const auto& d : result ? result->lints : result.error()) {
    out.messages.push_back(std::to_string(d.line) + ": " + d.message);
  }
  return out;
}

TEST(Pipeline, StandardDeclarationsCheckClean) {
  auto out = check("");
  EXPECT_TRUE(out.ok);
  EXPECT_TRUE(out.messages.empty());
}

TEST(Pipeline, ResolvedPathsAndLocals) {
  struct Case {
    std::string source;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"fn f() -> Option<i64> { None }", {}},
      {"fn f() -> i64 { None }", {"1: expected return type `i64`, found `Option<?>`"}},
      // `Ok` and `Err` named without a call are the constructors, functions
      // of one value, and no result: returned as one it failed in Lua.
      {"fn f() -> Result<i64, String> { Ok }",
       {"1: expected return type `Result<i64, String>`, found `fn(?) -> Result<?, ?>`"}},
      {"fn f() -> bool { Err }", {"1: expected return type `bool`, found `fn(?) -> Result<?, ?>`"}},
      {"fn f() -> fn(i64) -> Result<i64, String> { Ok }", {}},
      {"fn f(x: String) -> i64 {\n  x\n}", {"2: expected return type `i64`, found `String`"}},
      {"fn f(x: String) -> i64 {\n  let x = 1;\n  x\n}", {}},
      {"enum E { A, B }\nfn f() -> E { E::A }\nfn g() -> i64 { E::B }",
       {"3: expected return type `i64`, found `E`"}},
      {"struct S {}\nimpl S {\n  fn me(&self) -> S { self }\n  fn bad(&self) -> i64 { self }\n}",
       {"4: expected return type `i64`, found `S`"}},
      // A trait's default body does not know the type of `self`.
      {"trait T { fn d(&self) -> i64 { self } }", {}},
      // Top-level statements are checked after every item.
      {"fn f() -> bool { 1 }\nlet x: String = true;",
       {"1: expected return type `bool`, found `i64`", "2: `x` annotated as `String` but initialized with `bool`"}},
      // A function named as a value has its function type; so has `Some`.
      {"fn g() {}\nfn f() -> i64 { g }", {"2: expected return type `i64`, found `fn() -> ()`"}},
      {"fn f() -> i64 { Some }", {"1: expected return type `i64`, found `fn(?) -> Option<?>`"}},
      {"fn f() -> fn(String) -> Option<String> { Some }", {}},
  };
  for (const auto& c : cases) {
    auto out = check(c.source);
    EXPECT_EQ(out.ok, c.errors.empty()) << c.source;
    EXPECT_EQ(out.messages, c.errors) << c.source;
  }
}

TEST(Pipeline, DeeplyNestedBlocksWithinTheParserBudget) {
  // Nested block expressions as deep as the parser accepts; the tail's type
  // comes up through every level.
  auto nested = [](int depth) {
    std::string body = "1";
    for (int i = 0; i < depth; ++i) body = "{ " + body + " }";
    return "fn f() -> bool {\n" + body + "\n}";
  };
  int depth = static_cast<int>(parser::kFileNestingBudget);
  while (depth > 0 && !parser::parse_with_semantic_file_and_budget(nested(depth), 0, parser::kFileTokenBudget,
                                                                   parser::kFileNestingBudget)) {
    depth -= 8;
  }
  ASSERT_GT(depth, 64);
  auto out = check(nested(depth));
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.messages, std::vector<std::string>{"2: expected return type `bool`, found `i64`"});
}

}  // namespace
}  // namespace kez::typeck::pipeline_tests
