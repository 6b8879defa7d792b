// The unused-function lint as a file's diagnostics show it: fed by the
// parts of the project's reference index, or by an index built for a
// file's own map.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/ide/lints.hpp"
#include "server/ide/reference_index.hpp"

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

// Lua inside `lua!` calls the file's functions by name; only a whole word
// counts, and a name elsewhere in the file's Kez text does not.
TEST(UnusedFunctionLint, AFunctionALuaBlockNamesIsUsed) {
  const std::string text =
      "fn from_lua() {}\n"
      "fn partly() {}\n"
      "fn idle() {}\n"
      "let partly_named = \"partly\";\n"
      "lua! {\n    from_lua()\n    print(partly_named, partly_x)\n}\n";
  const std::vector<std::string> expected{
      expect("W0303", "partly", test::at(text, "partly"), "unused function `partly`"),
      expect("W0303", "idle", test::at(text, "idle"), "unused function `idle`"),
  };
  AnalysisHost project = test::host_with({{1, "/w/main.kez", text}});
  EXPECT_EQ(unused_functions(diagnostics_in_project(project.snapshot(), test::kProject, FileId(1)), text), expected);
  AnalysisHost loose = test::host_with({{1, "/w/loose.kez", text}}, false);
  const Analysis analysis = loose.snapshot();
  auto map = analysis.db().def_map(FileId(1));
  ASSERT_TRUE(map);
  EXPECT_EQ(unused_functions(fast_diagnostics(analysis, map, FileId(1)), text), expected);
}

// The lint as the whole index of the project tells it, for comparison.
std::vector<std::string> unused_by_whole_index(const Analysis& analysis, FileId file, std::string_view text) {
  const auto map = analysis.db().project_def_map(test::kProject);
  const auto index = analysis.db().project_reference_index(test::kProject);
  if (!map || !index) return {"no map or index"};
  const OccurrenceContainers containers = [&index](analysis::DefId target) {
    std::vector<analysis::DefId> out;
    for (const analysis::ReferenceOccurrence& occurrence : index->occurrences(target)) out.push_back(occurrence.container);
    return out;
  };
  return unused_functions(unused_function_lints(*map, file, containers), text);
}

void set_text(AnalysisHost& host, FileId file, const std::string& text) {
  analysis::Change change;
  change.set_file_text(file, text);
  host.apply_change(std::move(change));
}

// The lint reads the parts of the project's index, one per file, kept
// across edits of other files, and only of the files whose text can name
// one of the file's private functions: an edit in a body elsewhere, which
// moves the items after it and so rebuilds the map, makes that file's part
// alone again when it names one, none when it names none, and leaves the
// lint's answer as the whole index gives it, also when the edit is what
// makes a function used. An edit that changes what the map declares makes
// every part it reads again.
TEST(UnusedFunctionLint, AnEditElsewhereRebuildsOnlyThatFilesPart) {
  const std::string main =
      "fn helper() {}\n"
      "fn used() {}\n"
      "fn caller() { used(); }\n"
      "pub fn entry() { caller(); other::shared(); }\n";
  const std::string other = "pub fn shared() { let x = 1; }\npub fn after() {}\n";
  const std::string third = "pub fn more() { other::shared(); }\n";
  AnalysisHost host =
      test::host_with({{1, "/w/main.kez", main}, {2, "/w/other.kez", other}, {3, "/w/third.kez", third}});
  const std::vector<std::string> helper_unused{expect("W0303", "helper", 3, "unused function `helper`")};
  const auto lint = [&] {
    return unused_functions(diagnostics_in_project(host.snapshot(), test::kProject, FileId(1)), main);
  };
  const auto parts_made = [&] { return host.snapshot().db().stats_for_test().reference_parts; };

  EXPECT_EQ(lint(), helper_unused);
  EXPECT_EQ(parts_made(), 1u) << "only main.kez names its functions";
  EXPECT_EQ(lint(), helper_unused);
  EXPECT_EQ(parts_made(), 1u) << "nothing changed, nothing made again";

  struct Edit {
    FileId file;
    std::string text;
    std::vector<std::string> unused;
    std::uint64_t parts_made;
  };
  const std::vector<Edit> edits = {
      {FileId(2), "pub fn shared() { let x = 2; }\npub fn after() {}\n", helper_unused, 0},
      {FileId(3), "pub fn more() { let y = 3; other::shared(); }\n", helper_unused, 0},
      // The root's functions are in scope below it: the call makes helper used.
      {FileId(2), "pub fn shared() { helper(); }\npub fn after() {}\n", {}, 1},
      {FileId(2), "pub fn shared() { let y = 0; helper(); }\npub fn after() {}\n", {}, 1},
      {FileId(2), "pub fn shared() {}\npub fn after() {}\n", helper_unused, 0},
      // A new function changes the map's shape: main.kez's part is made again.
      {FileId(3), "pub fn more() { other::shared(); }\npub fn added() {}\n", helper_unused, 1},
      {FileId(2), "pub fn shared() { let z = 0; }\npub fn after() {}\n", helper_unused, 0},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.text);
    const std::uint64_t before = parts_made();
    set_text(host, edit.file, edit.text);
    EXPECT_EQ(lint(), edit.unused);
    EXPECT_EQ(parts_made(), before + edit.parts_made);
    EXPECT_EQ(unused_by_whole_index(host.snapshot(), FileId(1), main), edit.unused);
  }
}

// The parts hold exactly what the whole index holds, whatever the file.
TEST(UnusedFunctionLint, PartsAndTheWholeIndexAgree) {
  const std::string main =
      "fn helper() {}\n"
      "fn recursive(n: i64) { recursive(n); }\n"
      "fn used() {}\n"
      "fn caller() { used(); other::lonely(); }\n"
      "struct S { v: i64 }\n"
      "impl S { fn method(&mut self) { self.v = 1; } }\n"
      "pub fn entry() { caller(); let s = S { v: 0 }; s.method(); }\n";
  const std::string other = "fn lonely() {}\nfn named() {}\nlet f = named;\npub fn shared() { helper(); }\n";
  AnalysisHost host = test::host_with({{1, "/w/main.kez", main}, {2, "/w/other.kez", other}});
  const Analysis analysis = host.snapshot();
  for (const auto& [file, text] : {std::pair{FileId(1), main}, std::pair{FileId(2), other}}) {
    EXPECT_EQ(unused_functions(diagnostics_in_project(analysis, test::kProject, file), text),
              unused_by_whole_index(analysis, file, text));
  }
  const auto map = analysis.db().project_def_map(test::kProject);
  const auto index = analysis.db().project_reference_index(test::kProject);
  ASSERT_TRUE(map && index);
  std::vector<analysis::ReferenceOccurrence> from_parts;
  for (const auto& part : project_reference_parts(analysis.db(), test::kProject, map)) {
    from_parts.insert(from_parts.end(), part->occurrences.begin(), part->occurrences.end());
  }
  std::vector<analysis::ReferenceOccurrence> whole;
  for (const auto& [target, list] : index->by_target()) whole.insert(whole.end(), list.begin(), list.end());
  analysis::normalize_occurrences(from_parts);
  EXPECT_FALSE(whole.empty());
  EXPECT_EQ(from_parts, whole);
}

// A file is asked only when its text can name one of the functions, under
// its own name or an import's that leads to it, through other imports too:
// the lint still says what the whole index says when the only call is
// under a name two imports away.
TEST(UnusedFunctionLint, FunctionsReachedThroughImportsAgreeWithTheWholeIndex) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"use helper as h;\n", "use a::h as g;\npub fn go() { g(); }\n"},
      {"use helper as h;\npub fn call() { h(); }\n", "pub fn go() {}\n"},
      {"pub fn call() {}\n", "pub fn go() { helper(); }\n"},
      {"pub fn call() {}\n", "// helper\npub fn go() {}\n"},
  };
  const std::string main = "fn helper() {}\npub fn entry() {}\n";
  for (const auto& [a, b] : cases) {
    SCOPED_TRACE(a + b);
    AnalysisHost host =
        test::host_with({{1, "/w/main.kez", main}, {2, "/w/a.kez", a}, {3, "/w/b.kez", b}});
    const Analysis analysis = host.snapshot();
    EXPECT_EQ(unused_functions(diagnostics_in_project(analysis, test::kProject, FileId(1)), main),
              unused_by_whole_index(analysis, FileId(1), main));
  }
}

}  // namespace
}  // namespace kez::ide
