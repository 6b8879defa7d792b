// The host and its snapshots over real databases: copy on write, the
// standard library swap, the choice of query data, and the cfg activity of
// attributes.
#include "server/ide/host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/analysis/std_library.hpp"
#include "server/ide/cfg_activity.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/syntax/ast.hpp"
#include "server/syntax/parser.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

std::string text_of(const Analysis& analysis, FileId file) {
  auto text = analysis.db().file_text(file);
  return text ? *text : std::string("<none>");
}

TEST(AnalysisHost, AnEditMeetingALiveSnapshotCopiesTheDatabase) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn old() {}"}});
  const analysis::BaseDb* before = host.database_for_test();
  const Analysis held = host.snapshot();
  // Fill a cache on the held version so the copy has something to carry.
  ASSERT_EQ(held.workspace_symbols_in_project(kProject, "").size(), 1u);

  analysis::Change edit;
  edit.set_file_text(FileId(1), "fn new_one() {}\nfn two() {}");
  host.apply_change(std::move(edit));

  EXPECT_NE(host.database_for_test(), before);
  EXPECT_EQ(&held.db(), before);
  EXPECT_EQ(text_of(held, FileId(1)), "fn old() {}");
  ASSERT_EQ(held.workspace_symbols_in_project(kProject, "").size(), 1u);
  EXPECT_EQ(held.workspace_symbols_in_project(kProject, "")[0].name, "old");

  const Analysis fresh = host.snapshot();
  EXPECT_EQ(text_of(fresh, FileId(1)), "fn new_one() {}\nfn two() {}");
  EXPECT_EQ(fresh.workspace_symbols_in_project(kProject, "").size(), 2u);
}

TEST(AnalysisHost, AnEditWithoutSnapshotsChangesTheDatabaseInPlace) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn a() {}"}});
  const analysis::BaseDb* before = host.database_for_test();
  { const Analysis dropped = host.snapshot(); }
  analysis::Change edit;
  edit.set_file_text(FileId(1), "fn b() {}");
  host.apply_change(std::move(edit));
  EXPECT_EQ(host.database_for_test(), before);
  EXPECT_EQ(text_of(host.snapshot(), FileId(1)), "fn b() {}");
}

TEST(AnalysisHost, ABrokenStandardLibraryIsRefusedAndTheOldOneKept) {
  const auto& embedded = resources::embedded_std();
  ASSERT_TRUE(embedded.has_value());
  AnalysisHost host;
  const auto old_library = host.snapshot().db().standard_library();

  resources::StdLibrary broken = *embedded;
  ASSERT_FALSE(broken.declarations.empty());
  broken.declarations.front().text = std::make_shared<const std::string>("fn broken(");
  const Analysis held = host.snapshot();
  auto result = host.set_standard_library(broken);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().rfind("standard declaration `" + broken.declarations.front().path + "` has syntax errors: ", 0),
            0u)
      << result.error();
  EXPECT_EQ(host.snapshot().db().standard_library(), old_library);
  // A refused library neither copies the database nor touches the held one.
  EXPECT_EQ(host.database_for_test(), &held.db());

  resources::StdLibrary other = *embedded;
  other.declarations.front().text =
      std::make_shared<const std::string>(*embedded->declarations.front().text + "\n// another copy\n");
  ASSERT_TRUE(host.set_standard_library(other).has_value());
  EXPECT_NE(host.snapshot().db().standard_library(), old_library);
  EXPECT_EQ(held.db().standard_library(), old_library);
}

// Installing the library in force, the same object or an equal copy,
// keeps its index and every cache built on it, and copies no database for
// the snapshots alive; a library that differs in one text replaces it.
TEST(AnalysisHost, AnEqualStandardLibraryChangesNothing) {
  const auto& embedded = resources::embedded_std();
  ASSERT_TRUE(embedded.has_value());
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn main() { let v: Vec<i64> = Vec::new(); }"}});
  const auto installed = host.standard_library();
  const auto members = host.snapshot().member_index_for_project(kProject);
  ASSERT_NE(members, nullptr);
  const Analysis held = host.snapshot();

  resources::StdLibrary copy = *embedded;
  for (const resources::StdLibrary* library : {&*embedded, static_cast<const resources::StdLibrary*>(&copy)}) {
    ASSERT_TRUE(host.set_standard_library(*library).has_value());
    EXPECT_EQ(host.standard_library(), installed);
    EXPECT_EQ(host.database_for_test(), &held.db());
    EXPECT_EQ(host.snapshot().member_index_for_project(kProject), members);
  }

  copy.declarations.back().text =
      std::make_shared<const std::string>(*copy.declarations.back().text + "\n// changed\n");
  ASSERT_TRUE(host.set_standard_library(copy).has_value());
  const auto changed = host.standard_library();
  EXPECT_NE(changed, installed);
  EXPECT_NE(host.snapshot().member_index_for_project(kProject), members);
  // The changed library again, as another equal copy: kept.
  const resources::StdLibrary again = copy;
  ASSERT_TRUE(host.set_standard_library(again).has_value());
  EXPECT_EQ(host.standard_library(), changed);
  // Back to the embedded one: replaced.
  ASSERT_TRUE(host.set_standard_library(*embedded).has_value());
  EXPECT_NE(host.standard_library(), changed);
}

TEST(SemanticQueryData, ProjectMapThenTheFileOwnMap) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn main() {}"}, {2, "/w/util.kez", "fn helper() {}"}});
  analysis::Change loose;
  loose.set_file_with_path(FileId(3), test::kWorkspaceRootId, analysis::kSourceFile, std::string_view("/elsewhere/x.kez"),
                           "fn alone() {}");
  host.apply_change(std::move(loose));
  const Analysis analysis = host.snapshot();

  auto in_project = semantic_query_data(analysis, {FileId(2), 0, kProject});
  ASSERT_TRUE(in_project);
  EXPECT_EQ(in_project->key, (analysis::DefMapKey{analysis::kProjectMap, kProject.value}));
  EXPECT_TRUE(in_project->def_map->module_for_file(FileId(2)));
  // The member index is the one cached for that very map, which the code
  // lens asks for by project.
  EXPECT_EQ(in_project->member_index, analysis.member_index_for_project(kProject));
  ASSERT_NE(in_project->member_index, nullptr);
  EXPECT_EQ(analysis.member_index_for_project(analysis::ProjectId(99)), nullptr);

  // Outside the project's root: the file's own map, with only its own
  // definitions.
  auto alone = semantic_query_data(analysis, {FileId(3), 0, kProject});
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->key, (analysis::DefMapKey{analysis::kFileMap, 3}));
  EXPECT_EQ(alone->member_index, analysis.db().member_index(FileId(3)));
  std::vector<std::string> names;
  for (const auto& definition : alone->def_map->definitions()) names.push_back(definition.name);
  EXPECT_EQ(names, (std::vector<std::string>{"<chunk>", "alone"}));

  // An unknown project falls back the same way; an unknown file has nothing.
  auto no_project = semantic_query_data(analysis, {FileId(2), 0, analysis::ProjectId(99)});
  ASSERT_TRUE(no_project);
  EXPECT_EQ(no_project->key, (analysis::DefMapKey{analysis::kFileMap, 2}));
  EXPECT_FALSE(semantic_query_data(analysis, {FileId(42), 0, kProject}));
}

// The first attribute node of the parse, in preorder, whose text without
// its leading trivia is `text`.
syntax::SyntaxNode attribute_node(const syntax::Parse& parse, std::string_view text) {
  for (const auto& event : parse.root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter || event.element.kind() != syntax::SyntaxKind::Attribute) continue;
    std::string_view written = event.element.text();
    written.remove_prefix(std::min(written.find_first_not_of(" \n"), written.size()));
    if (written == text) {
      return event.element;
    }
  }
  ADD_FAILURE() << "no attribute " << text;
  return parse.root;
}

TEST(CfgActivity, AttributeTargets) {
  const syntax::Parse parse = syntax::parse_source_file(R"(
#[cfg(off)]
struct Gated {
    #[doc_field]
    x: i64,
}
struct Open {
    #[cfg(on)]
    y: i64,
    #[cfg(off)]
    z: i64,
}
#[cfg(]
fn half_written() {}
#[cfg(on, off)]
fn bad_predicate() {}
)");
  core::CfgOptions cfg;
  cfg.flags.insert("on");
  struct Case {
    const char* attribute;
    bool active;
  };
  const std::vector<Case> cases = {
      // The field's own attributes are active; the struct around it is not.
      {"#[doc_field]", false},
      {"#[cfg(off)]", false},
      {"#[cfg(on)]", true},
      // A meta item that fails to lower counts active.
      {"#[cfg(]", true},
      // A condition that fails to evaluate counts active.
      {"#[cfg(on, off)]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attribute_target_is_active(attribute_node(parse, c.attribute), cfg), c.active) << c.attribute;
  }
  // The second `#[cfg(off)]` sits on field z of an active struct.
  int seen = 0;
  for (const auto& event : parse.root.preorder()) {
    if (event.kind != syntax::WalkEventKind::Enter || event.element.kind() != syntax::SyntaxKind::FieldDecl) continue;
    ++seen;
    const std::string_view field = event.element.text();
    const bool expected = field.find("z: i64") == std::string_view::npos;
    EXPECT_EQ(syntax_attributes_active(event.element, cfg), expected) << field;
  }
  EXPECT_EQ(seen, 3);
}

TEST(CfgActivity, AttributeNameTokens) {
  struct Case {
    const char* source;
    const char* attribute;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      {"#[marker]\nfn f() {}", "#[marker]", {"marker"}},
      {"#[a::b = 1]\nfn f() {}", "#[a::b = 1]", {"a", "::", "b"}},
      {"#[a::b(c = 1)]\nfn f() {}", "#[a::b(c = 1)]", {"a", "::", "b"}},
      {"#[ a :: b ]\nfn f() {}", "#[ a :: b ]", {"a", "::", "b"}},
      {"#[]\nfn f() {}", "#[]", {}},
  };
  for (const Case& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.source);
    std::vector<std::string> texts;
    for (const auto& token : attribute_name_tokens(attribute_node(parse, c.attribute))) texts.emplace_back(token.text());
    EXPECT_EQ(texts, c.tokens) << c.source;
  }
}

}  // namespace
}  // namespace kez::ide
