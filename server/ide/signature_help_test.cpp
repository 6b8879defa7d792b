// Signature help at a "$0" cursor: which call is chosen, the labels its
// parameters get, and which parameter is active.
#include "server/ide/signature_help.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

// "label @active", or "none".
std::string help_at(std::string_view fixture) {
  const test::Marked cursor = test::marked(fixture);
  AnalysisHost host = test::host_with({{0, "/w/main.kez", cursor.text}});
  const auto help = signature_help(host.snapshot(), ProjectPosition{FileId(0), cursor.offset, test::kProject});
  if (!help) return "none";
  return help->label + " @" + std::to_string(help->active_parameter);
}

struct SignatureCase {
  const char* name;
  const char* fixture;
  const char* expected;
};

TEST(SignatureHelp, ChoosesTheInnermostCallAndItsActiveParameter) {
  const std::string two = "fn f(a: i64, b: bool) -> i64 { a }\n";
  const std::string three = "fn h(a: i64, b: i64, c: i64) {}\n";
  const SignatureCase cases[] = {
      {"second argument", "fn main() { f(1, true$0); }", "fn(a: i64, b: bool) -> i64 @1"},
      // The first argument ends at the cursor, so it counts as written.
      {"end of the first argument", "fn main() { f(1$0, true); }", "fn(a: i64, b: bool) -> i64 @1"},
      {"start of the first argument", "fn main() { f($01, true); }", "fn(a: i64, b: bool) -> i64 @0"},
      {"inside the parentheses", "fn main() { f( $0 ); }", "fn(a: i64, b: bool) -> i64 @0"},
      {"after the comma", "fn main() { f(1, $0); }", "fn(a: i64, b: bool) -> i64 @1"},
      // Extra arguments never move past the last parameter.
      {"a third argument", "fn main() { f(1, true, 3$0); }", "fn(a: i64, b: bool) -> i64 @1"},
      {"nested call", "fn g(x: i64) -> i64 { x }\nfn main() { f(g(1$0), true); }", "fn(x: i64) -> i64 @0"},
      {"outer call after the nested one", "fn g(x: i64) -> i64 { x }\nfn main() { f(g(1), $0true); }",
       "fn(a: i64, b: bool) -> i64 @1"},
      {"outside every call", "fn main() { let x = 1;$0 f(1, true); }", "none"},
      {"on the closing parenthesis end", "fn main() { f(1, true)$0; }", "none"},
      {"at top level", "f(1, $0true);", "fn(a: i64, b: bool) -> i64 @1"},
      {"not callable", "fn main() { let x = 1; x($0); }", "none"},
      // Typing at the end of the file: neither the call nor the function
      // around it is closed yet.
      {"open call at the end of the file", "fn main() {\n    f($0", "fn(a: i64, b: bool) -> i64 @0"},
      {"open call after a comma at the end", "fn main() {\n    f(1, $0", "fn(a: i64, b: bool) -> i64 @1"},
      {"open call, cursor on the next line", "fn main() {\n    f(1,\n    $0\n", "fn(a: i64, b: bool) -> i64 @1"},
      {"open call before a statement", "fn main() {\n    f(1, $0\n    let y = 2;\n}", "fn(a: i64, b: bool) -> i64 @1"},
      {"past a closed call at the end", "fn main() {\n    f(1, true) $0", "none"},
  };
  for (const SignatureCase& c : cases) {
    EXPECT_EQ(help_at(two + c.fixture), c.expected) << c.name;
  }
  EXPECT_EQ(help_at(three + "fn main() { h(1, 2$0); }"), "fn(a: i64, b: i64, c: i64) -> () @2");
  EXPECT_EQ(help_at("fn z() {}\nfn main() { z($0); }"), "fn() -> () @0");
}

TEST(SignatureHelp, ParameterNamesComeOnlyFromProjectDefinitions) {
  const SignatureCase cases[] = {
      {"project method: names, receiver left out",
       "struct P { x: i64 }\nimpl P { fn add(&self, dx: i64, label: String) -> i64 { self.x + dx } }\n"
       "fn main() { let p = P { x: 1 }; p.add(1, $0); }",
       "fn(dx: i64, label: String) -> i64 @1"},
      {"standard-library method: types only", "fn main() { let v: Vec<i64> = Vec::new(); v.push($0); }",
       "fn(i64) -> () @0"},
      {"method along a standard struct's field",
       "fn f(entry: AnnotationEntry) { entry.args.get($0); }", "fn(String) -> Option<?> @0"},
      {"unknown method", "struct P {}\nfn main() { let p = P {}; p.nothing($0); }", "none"},
      // A generic method shows what the call gave its generics.
      {"iterator adapter filled in by its closure",
       "fn main() { let v: Vec<i64> = []; v.iter().map(|x| x > 1$0); }", "fn(fn(i64) -> bool) -> Iterator<bool> @0"},
      {"iterator adapter before its argument", "fn main() { let v: Vec<i64> = []; v.iter().map($0); }",
       "fn(fn(i64) -> ?) -> Iterator<?> @0"},
      {"generic project method filled in by its argument",
       "struct P {}\nimpl P { fn wrap<U>(&self, u: U) -> Vec<U> { [u] } }\n"
       "fn main() { let p = P {}; p.wrap(\"s\"$0); }",
       "fn(u: String) -> Vec<String> @0"},
      {"local closure: types only", "fn main() { let add = |a: i64, b: i64| a + b; add(1, $0); }",
       "fn(i64, i64) -> i64 @1"},
      // The names are those of what the call reaches: a local that hides a
      // function of the same name lends it none.
      {"closure named like a root function",
       "fn add(x: i64, y: i64) -> i64 { x + y }\nfn main() { let add = |a: i64, b: i64| a * b; add(1, $0); }",
       "fn(i64, i64) -> i64 @1"},
      {"closure with fewer parameters than the function it hides",
       "fn add(x: i64, y: i64) -> i64 { x + y }\nfn main() { let add = |a: i64| a; add($0); }", "fn(i64) -> i64 @0"},
      {"associated function through its type's path",
       "struct P { x: i64 }\nimpl P { fn at(x: i64, label: String) -> P { P { x: x } } }\nfn main() { P::at(1, $0); }",
       "fn(x: i64, label: String) -> P @1"},
      // Every argument past the fixed parameters is on the last "...".
      {"variadic standard function past its parameters", "fn main() { print(\"{} {}\", 1, 2$0); }",
       "fn(String, ...) -> () @1"},
      {"variadic standard function on its first parameter", "fn main() { print($0\"x\"); }",
       "fn(String, ...) -> () @0"},
      {"variadic extern function",
       "extern \"lua\" { fn select(n: String, ...) -> i64; }\nfn main() { select(\"#\", 1, $0); }",
       "fn(n: String, ...) -> i64 @1"},
      {"a local named like a variadic standard function",
       "fn main() { let print = |s: String| s; print($0\"x\"); }", "fn(String) -> String @0"},
      {"root name that is no callable",
       "struct add {}\nfn main() { let add = |a: i64| a; add($0); }", "fn(i64) -> i64 @0"},
  };
  for (const SignatureCase& c : cases) {
    EXPECT_EQ(help_at(c.fixture), c.expected) << c.name;
  }
}

TEST(SignatureHelp, FilesWithoutTextOrBodyAnswerNothing) {
  AnalysisHost host = test::host_with({{0, "/w/main.kez", "fn f(a: i64) {}\nfn main() { f(1); }"}});
  const Analysis analysis = host.snapshot();
  EXPECT_FALSE(signature_help(analysis, ProjectPosition{FileId(7), 0, test::kProject}));
  // Past the end of the text the offset is clamped to the end, which lies in no call.
  EXPECT_FALSE(signature_help(analysis, ProjectPosition{FileId(0), 10'000, test::kProject}));
  EXPECT_TRUE(signature_help(analysis, ProjectPosition{FileId(0), 28, test::kProject}));
}

}  // namespace
}  // namespace kez::ide
