// Which integer-typed expressions the checker records as landing in f64
// places. Each case names the recorded expressions by their source text.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "compiler/ast/dump.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/tc.hpp"

// Its own namespace: the module's tests compile in batches, and its helpers
// take names that other test files here give theirs.
namespace kez::typeck::floats_tests {
namespace {

// The source text of every expression recorded in `int_to_float_exprs`,
// sorted; a failure to compile is a test failure.
std::vector<std::string> widened(const std::string& text) {
  auto front = hir::testing::front_end(text);
  if (!front) {
    ADD_FAILURE() << front.error();
    return {};
  }
  const ast::Program& program = front->program;
  const hir::ResolvedHir& hir = front->hir;
  for (const auto& d : hir.diagnostics) ADD_FAILURE() << "resolver: " << d.message();
  auto info = check_resolved_diagnostics(program, hir);
  if (!info) {
    for (const auto& d : info.error()) ADD_FAILURE() << d.line << ": " << d.message;
    return {};
  }
  // Expression ids to source ranges, read off the tree's dump.
  const std::string dumped = ast::dump(program, ast::DumpOptions{true, true});
  std::map<std::uint32_t, std::string> texts;
  const std::regex node(R"(#(\d+)@(\d+)\+(\d+):)");
  for (auto it = std::sregex_iterator(dumped.begin(), dumped.end(), node); it != std::sregex_iterator(); ++it) {
    texts[std::stoul((*it)[1])] = text.substr(std::stoul((*it)[2]), std::stoul((*it)[3]));
  }
  std::vector<std::string> out;
  for (const auto& id : info->int_to_float_exprs) {
    auto found = texts.find(id.local);
    out.push_back(found == texts.end() ? "<no expression " + std::to_string(id.local) + ">" : found->second);
  }
  std::ranges::sort(out);
  return out;
}

struct Case {
  std::string name;
  std::string source;
  std::vector<std::string> expected;  // sorted
};

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "\n" + c.source);
    EXPECT_EQ(widened(c.source), c.expected);
  }
}

TEST(IntegersInFloatPlaces, CheckedAgainstAnF64) {
  run({
      {"typed let", "let x: f64 = 1;\nlet y = 2;\nlet z: i64 = 3;", {"1"}},
      {"function tail and return",
       "fn f(c: bool) -> f64 {\n  if c { return 2; }\n  3\n}\nfn g() -> i64 { 4 }", {"2", "3"}},
      {"function arguments", "fn h(x: f64, n: i64) -> f64 { x }\nlet y = h(3, 4);", {"3"}},
      {"method arguments",
       "struct P {}\nimpl P { fn s(&self, k: f64) -> f64 { k } }\nlet p = P {};\nlet r = p.s(5);", {"5"}},
      {"standard method arguments", "let mut v: Vec<f64> = [];\nv.push(6);\nlet mut w: Vec<i64> = [];\nw.push(7);",
       {"6"}},
      {"assignment and compound assignment",
       "let mut t: f64 = 0.5;\nt = 1;\nt += 2;\nlet mut i = 0;\ni += 1;", {"1", "2"}},
      {"struct and variant fields",
       "struct S { w: f64, n: i64 }\nenum E { V { r: f64 } }\nlet s = S { w: 4, n: 5 };\nlet e = E::V { r: 6 };",
       {"4", "6"}},
      {"an integer expression, not only literals", "fn n() -> i64 { 1 }\nlet x: f64 = n() + 1;", {"n() + 1"}},
      {"closure parameters and written result",
       "let f = |x: f64| x;\nlet a = f(2);\nlet g = |y: i64| -> f64 { y };\nlet b = g(3);", {"2", "y"}},
      {"generic parameter bound to f64",
       "fn pick<T>(a: T, b: T) -> T { b }\nlet r = pick(1, 2.5);\nlet s = pick(3, 4);", {"1"}},
      // A generic struct or enum binds its parameters from all of its
      // values first; a literal or variant of another parameter, or one
      // bound to i64 only, keeps its integers.
      {"generic struct and variant values bound to f64",
       "struct P<T> { a: T, b: T, n: i64 }\nenum E<T> { Two(T, T), R { x: T, y: T } }\n"
       "let p = P { a: 1, b: 2.5, n: 3 };\nlet q = P { a: 4, b: 5, n: 6 };\n"
       "let e = E::Two(7, 0.5);\nlet f = E::R { x: 8, y: 1.5 };\nlet g = E::Two(9, 10);",
       {"1", "7", "8"}},
      {"inside Some and list literals",
       "fn f(v: Vec<f64>) {}\nlet o: Option<f64> = Some(1);\nf([2, 3]);", {"1", "2", "3"}},
  });
}

TEST(IntegersInFloatPlaces, BranchesAndElementsJoinedToF64) {
  run({
      {"list literal", "let a = [1, 2.5];\nlet b = [3, 4];\nlet c: Vec<f64> = [5, 6.5];", {"1", "5"}},
      {"map literal", "let m = #{\"a\": 1, \"b\": 2.5};\nlet n: HashMap<String, f64> = #{\"c\": 3};", {"1", "3"}},
      {"if and else-if",
       "let c = true;\nlet a = if c { 1 } else { 2.5 };\nlet b: f64 = if c { 3 } else if c { 4 } else { 5 };\n"
       "let d = if c { 6 } else { 7 };",
       {"1", "3", "4", "5"}},
      {"match arms", "let m = match 3 { 1 => 1, _ => 2.5 };", {"1"}},
      {"block tail", "let k: f64 = {\n  let z = 4;\n  z\n};", {"z"}},
      // Only the breaks of the loop itself; an inner loop's break is not its
      // value.
      {"loop breaks", "let l: f64 = loop {\n  loop { break 1; }\n  break 2;\n};\nlet m = loop { break 3; };", {"2"}},
      // A loop whose breaks give both numbers is an f64 loop: its integer
      // breaks, also those inside a break's branches, are stored as floats.
      {"loop breaks of both numbers",
       "let c = true;\nlet n = loop {\n  if c { break 1; }\n  if c { break if c { 2 } else { 3 }; }\n  break 0.5;\n};",
       {"1", "2", "3"}},
      // A branch that is not an integer is left alone.
      {"an open branch", "let c = true;\nlet a: f64 = if c { 1 } else { loop {} };", {"1"}},
      // `??` may answer either side: the whole value is converted.
      {"default of an option",
       "let o: Option<i64> = None;\nlet a = o ?? 0.5;\nlet p: Option<f64> = None;\nlet b = p ?? 0;\nlet c = o ?? 1;",
       {"o ?? 0.5", "p ?? 0"}},
  });
}

}  // namespace
}  // namespace kez::typeck::floats_tests
