// Document outlines and the workspace symbol search over real project maps.
#include "server/ide/symbols.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::DefinitionKind;
using analysis::FileId;
using test::kProject;

// "name@start..end(kind)" with children in braces, one outline per line.
std::string outline(const std::vector<DocumentSymbol>& symbols) {
  std::string out;
  for (const DocumentSymbol& symbol : symbols) {
    if (!out.empty()) out += ' ';
    // The kind is printed as its enum number, so the expected strings depend on the order of
    // `DefinitionKind`. Ranges are left out, and the tests compare those separately.
    out += symbol.name + "(" + std::to_string(static_cast<int>(symbol.kind)) + ")";
    if (!symbol.children.empty()) out += "{" + outline(symbol.children) + "}";
  }
  return out;
}

std::vector<std::string> names(const std::vector<WorkspaceSymbol>& symbols) {
  std::vector<std::string> out;
  for (const WorkspaceSymbol& symbol : symbols) out.push_back(symbol.name);
  return out;
}

TEST(DocumentSymbols, ListsOnlyDeclarationsThatStandOnTheirOwn) {
  // The members `x`, `m`, `A`, `B` and `t` must all be missing from the outline, while `print`
  // must appear at the top level although it is written inside an `extern` block.
  const std::string main_text = R"(let top = 1;
struct P { x: i64 }
impl P { fn m(&self) {} }
enum E { A, B(i64) }
trait T { fn t(&self); }
fn after_chunk() {}
extern { fn print(s: String); }
annotation Marker {}
)";
  const AnalysisHost host = test::host_with({{1, "/w/main.kez", main_text}, {2, "/w/util.kez", "pub fn helper() {}"}});
  const Analysis analysis = host.snapshot();
  const std::vector<DocumentSymbol> symbols = analysis.document_symbols_in_project(kProject, FileId(1));
  // The directory module `util` is written in util.kez, so it is no symbol
  // of main.kez.
  EXPECT_EQ(outline(symbols), "P(3) E(5) T(7) after_chunk(2) print(10) Marker(1)");
  // Stops the test here when the outline is empty, as `symbols[0]` is read next.
  ASSERT_FALSE(symbols.empty());
  const std::size_t struct_at = main_text.find("struct P");
  // The declaration's range ends at the newline, which is not part of it.
  EXPECT_EQ(symbols[0].range, core::TextRange(static_cast<std::uint32_t>(struct_at),
                                              static_cast<std::uint32_t>(main_text.find('\n', struct_at))));
  // "struct " is seven characters long, so the one-letter name spans offsets 7 to 8 from the start
  // of the declaration.
  EXPECT_EQ(symbols[0].selection_range, core::TextRange(static_cast<std::uint32_t>(struct_at + 7),
                                                        static_cast<std::uint32_t>(struct_at + 8)));

  // The outline of util.kez starts inside its module, so `helper` is not wrapped in a `util`
  // symbol.
  EXPECT_EQ(outline(analysis.document_symbols_in_project(kProject, FileId(2))), "helper(2)");
  // A file outside the project, and a project that does not exist.
  EXPECT_TRUE(analysis.document_symbols_in_project(kProject, FileId(9)).empty());
  EXPECT_TRUE(analysis.document_symbols_in_project(analysis::ProjectId(5), FileId(1)).empty());
}

TEST(WorkspaceSymbols, MatchesALowerCasedSubstring) {
  // Only util/strings.kez is given, yet the empty query below also expects `util`: the directory
  // counts as a module with a definition of its own.
  const AnalysisHost host = test::host_with({
      {1, "/w/main.kez", "fn make_vector() {}\nstruct Vec2 { x: f64 }\nimpl Vec2 { fn length(&self) -> f64 { 0.0 } }"},
      {2, "/w/util/strings.kez", "pub fn trim_vec() {}"},
  });
  const Analysis analysis = host.snapshot();
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"VEC", {"make_vector", "Vec2", "trim_vec"}},
      // A plain substring, not a subsequence.
      {"mv", {}},
      {"", {"make_vector", "Vec2", "util", "strings", "trim_vec"}},
      // Members never match, even by name.
      {"length", {}},
      // The query is lower-cased in full: KELVIN SIGN becomes k.
      {"MA\u212AE", {"make_vector"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(names(analysis.workspace_symbols_in_project(kProject, c.query)), c.names) << c.query;
  }

  const std::vector<WorkspaceSymbol> trim = analysis.workspace_symbols_in_project(kProject, "trim");
  ASSERT_EQ(trim.size(), 1u);
  EXPECT_EQ(trim[0].container, "util::strings");
  EXPECT_EQ(trim[0].file, FileId(2));
  EXPECT_EQ(trim[0].kind, DefinitionKind::Function);
  // "pub fn " takes offsets 0 to 6 and `trim_vec` is eight characters long, which gives 7 to 15.
  EXPECT_EQ(trim[0].selection_range, core::TextRange(7, 15));
  const std::vector<WorkspaceSymbol> vector = analysis.workspace_symbols_in_project(kProject, "make");
  ASSERT_EQ(vector.size(), 1u);
  // `make_vector` sits in the root module, which has no path to show.
  EXPECT_EQ(vector[0].container, std::nullopt);

  // An empty query would list everything in a real project, so the empty result can only come from
  // the unknown project id.
  EXPECT_TRUE(analysis.workspace_symbols_in_project(analysis::ProjectId(5), "").empty());
}

}  // namespace
}  // namespace kez::ide
