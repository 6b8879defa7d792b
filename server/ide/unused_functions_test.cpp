// The unused-function lint as a file's diagnostics show it: fed by the
// project's reference index, or by an index built for a file's own map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::expect;

std::vector<std::string> unused_functions(const std::vector<Diagnostic>& all, std::string_view text) {
  std::vector<Diagnostic> lints;
  for (const Diagnostic& d : all) {
    if (d.code == core::DiagnosticCode::LintUnusedFunction) lints.push_back(d);
  }
  return test::render(lints, text, DiagnosticClass::Lint);
}

TEST(UnusedFunctionLint, ThroughTheProjectsIndex) {
  const std::string main =
      "fn helper() {}\n"
      "fn recursive(n: i64) { recursive(n); }\n"
      "pub fn exported() {}\n"
      "fn used() {}\n"
      "fn caller() { used(); other::shared(); }\n"
      "struct S {}\n"
      "impl S { fn method(&self) {} }\n"
      "extern \"lua\" {\n    fn ext();\n}\n";
  const std::string other = "pub fn shared() {}\nfn lonely() {}\nfn named() {}\nlet f = named;\n";
  AnalysisHost host = test::host_with({{1, "/w/main.kez", main}, {2, "/w/other.kez", other}});
  const Analysis analysis = host.snapshot();
  const char* const message = "unused function `";
  EXPECT_EQ(unused_functions(diagnostics_in_project(analysis, test::kProject, FileId(1)), main),
            (std::vector<std::string>{
                expect("W0303", "helper", 3, std::string(message) + "helper`"),
                expect("W0303", "recursive", test::at(main, "recursive"), std::string(message) + "recursive`"),
                expect("W0303", "caller", test::at(main, "caller"), std::string(message) + "caller`"),
            }));
  // Another file's functions are reported there; a use from top-level
  // code counts.
  EXPECT_EQ(unused_functions(diagnostics_in_project(analysis, test::kProject, FileId(2)), other),
            (std::vector<std::string>{expect("W0303", "lonely", test::at(other, "lonely"),
                                             std::string(message) + "lonely`")}));
}

TEST(UnusedFunctionLint, AFileOutsideEveryProjectBuildsItsOwnIndex) {
  const std::string text = "fn unused() {}\nfn used() {}\nused();\n";
  AnalysisHost host = test::host_with({{1, "/w/loose.kez", text}}, false);
  const Analysis analysis = host.snapshot();
  auto map = analysis.db().def_map(FileId(1));
  ASSERT_TRUE(map);
  EXPECT_EQ(unused_functions(fast_diagnostics(analysis, map, FileId(1)), text),
            (std::vector<std::string>{expect("W0303", "unused", 3, "unused function `unused`")}));
}

}  // namespace
}  // namespace kez::ide
