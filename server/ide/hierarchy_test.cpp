// Call and type hierarchies over small workspaces, with "$0" marking the
// cursor in one file.
#include "server/ide/hierarchy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::DefinitionKind;
using analysis::FileId;
using test::kProject;

struct Fixture {
  AnalysisHost host;
  Analysis analysis;
  ProjectPosition position;
  std::vector<test::FileSpec> files;  // without the marker
};

Fixture fixture(std::vector<test::FileSpec> files) {
  ProjectPosition position{FileId(0), 0, kProject};
  for (test::FileSpec& spec : files) {
    if (spec.text.find("$0") == std::string::npos) continue;
    const test::Marked cursor = test::marked(spec.text);
    spec.text = cursor.text;
    position = ProjectPosition{FileId(spec.id), cursor.offset, kProject};
  }
  AnalysisHost host = test::host_with(files);
  Analysis analysis = host.snapshot();
  return Fixture{std::move(host), std::move(analysis), position, std::move(files)};
}

Fixture fixture(std::string source) { return fixture({{0, "/w/main.kez", std::move(source)}}); }

// "name@file:start" with the text under the range checked against the name.
template <class Item>
std::string describe(const Fixture& f, const Item& item) {
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != item.file) continue;
    if (item.range.end > spec.text.size() || item.range.start > item.range.end) return "bad range";
    const std::string covered = spec.text.substr(item.range.start, item.range.length());
    std::string out = item.name == covered ? item.name : item.name + "~" + covered;
    return out + "@" + std::to_string(spec.id) + ":" + std::to_string(item.range.start);
  }
  return "unknown file";
}

template <class Item>
std::vector<std::string> describe_all(const Fixture& f, const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(describe(f, item));
  return out;
}

TEST(HierarchyPrepare, CallItemsForCallablesTypeItemsForTypes) {
  struct Case {
    const char* name;
    const char* source;
    const char* call;  // "" for none
    const char* type;
    DefinitionKind kind = DefinitionKind::Function;
  };
  const std::vector<Case> cases = {
      {"a struct", "struct Po$0int { x: i64 }", "", "Point@0:7", DefinitionKind::Struct},
      {"a function", "fn he$0lp() {}", "help@0:3", "", DefinitionKind::Function},
      {"a call of a function", "fn help() {}\nfn main() { he$0lp(); }", "help@0:3", "", DefinitionKind::Function},
      {"a method", "struct P {}\nimpl P { fn ar$0ea(&self) -> i64 { 1 } }", "area@0:24", "",
       DefinitionKind::Method},
      {"an enum", "enum C$0 { A }", "", "C@0:5", DefinitionKind::Enum},
      {"a trait", "trait Sh$0ape {}", "", "Shape@0:6", DefinitionKind::Trait},
      {"a local", "fn main() { let x$0 = 1; }", "", ""},
      {"a field", "struct P { x$0: i64 }", "", ""},
  };
  for (const Case& c : cases) {
    const Fixture f = fixture(c.source);
    const auto call = call_hierarchy_prepare(f.analysis, f.position);
    const auto type = type_hierarchy_prepare(f.analysis, f.position);
    EXPECT_EQ(call ? describe(f, *call) : "", c.call) << c.name;
    EXPECT_EQ(type ? describe(f, *type) : "", c.type) << c.name;
    if (call) {
      EXPECT_TRUE(call->call_ranges.empty()) << c.name;
      EXPECT_EQ(call->kind, c.kind) << c.name;
      EXPECT_EQ(call->project, kProject) << c.name;
    }
    if (type) {
      EXPECT_EQ(type->kind, c.kind) << c.name;
    }
  }

  // A file without query data prepares nothing.
  const Fixture f = fixture("fn main() {}");
  EXPECT_FALSE(call_hierarchy_prepare(f.analysis, ProjectPosition{FileId(9), 3, kProject}));
  EXPECT_FALSE(type_hierarchy_prepare(f.analysis, ProjectPosition{FileId(9), 3, kProject}));
}

constexpr const char* kShapes =
    "trait Display {}\n"
    "trait Shape {}\n"
    "struct Point {}\n"
    "struct Other {}\n"
    "impl Display for Point {}\n"
    "impl Shape for Vec<Point> {}\n"
    "impl Shape for Point {}\n"
    "impl Point {}\n"
    "impl Display for Other {}\n";

// The item prepared one byte after the start of `needle`, or `skip` bytes.
TypeHierarchyItem prepared_type(const Fixture& f, std::string_view needle, std::uint32_t skip = 1) {
  const std::string& text = f.files.front().text;
  const auto item =
      type_hierarchy_prepare(f.analysis, ProjectPosition{FileId(0), test::at(text, needle, 0, skip), kProject});
  EXPECT_TRUE(item) << needle;
  return item.value_or(TypeHierarchyItem{});
}

TEST(TypeHierarchy, SubtypesAreNamedProjectTypes) {
  const Fixture f = fixture(kShapes);
  // `Vec<Point>` is no named project type.
  EXPECT_EQ(describe_all(f, type_hierarchy_subtypes(f.analysis, prepared_type(f, "Shape"))),
            std::vector<std::string>{"Point@0:39"});
  EXPECT_EQ(describe_all(f, type_hierarchy_subtypes(f.analysis, prepared_type(f, "Display"))),
            (std::vector<std::string>{"Point@0:39", "Other@0:55"}));
  for (const TypeHierarchyItem& sub : type_hierarchy_subtypes(f.analysis, prepared_type(f, "Display"))) {
    EXPECT_EQ(sub.kind, DefinitionKind::Struct);
  }
  EXPECT_TRUE(type_hierarchy_subtypes(f.analysis, prepared_type(f, "Point")).empty());
}

TEST(TypeHierarchy, SupertypesOfATypeAndOfItsImpls) {
  const Fixture f = fixture(kShapes);
  const std::vector<std::string> point_traits = {"Display@0:6", "Shape@0:23"};
  EXPECT_EQ(describe_all(f, type_hierarchy_supertypes(f.analysis, prepared_type(f, "Point"))), point_traits);
  for (const TypeHierarchyItem& super : type_hierarchy_supertypes(f.analysis, prepared_type(f, "Point"))) {
    EXPECT_EQ(super.kind, DefinitionKind::Trait);
  }
  // `impl Display for Point` stands for `Point`: every trait of `Point`.
  TypeHierarchyItem display_impl = prepared_type(f, "impl Display for Point", 18);
  ASSERT_EQ(display_impl.kind, DefinitionKind::Impl);
  EXPECT_EQ(describe_all(f, type_hierarchy_supertypes(f.analysis, display_impl)), point_traits);
  // An impl whose self type is no named type has none.
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, prepared_type(f, "impl Shape for Vec<Point>", 16)).empty());
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, prepared_type(f, "Shape")).empty());
}

TEST(TypeHierarchy, FollowUpsTrustOnlyProjectAndDefinition) {
  const Fixture f = fixture(kShapes);
  TypeHierarchyItem shape = prepared_type(f, "Shape");
  // The name, range and file the editor sends back do not matter.
  TypeHierarchyItem sent = shape;
  sent.name = "renamed";
  sent.range = core::TextRange(0, 0);
  sent.file = FileId(42);
  EXPECT_EQ(type_hierarchy_subtypes(f.analysis, sent), type_hierarchy_subtypes(f.analysis, shape));
  // Another project, or an id the map does not hold, gives nothing.
  sent = shape;
  sent.project = analysis::ProjectId(7);
  EXPECT_TRUE(type_hierarchy_subtypes(f.analysis, sent).empty());
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, sent).empty());
  sent = shape;
  sent.definition = analysis::DefId(99999);
  EXPECT_TRUE(type_hierarchy_subtypes(f.analysis, sent).empty());
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, sent).empty());
}

}  // namespace
}  // namespace kez::ide
