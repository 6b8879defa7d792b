// Call and type hierarchies over small workspaces, with "$0" marking the
// cursor in one file.
#include "server/ide/hierarchy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/reference_index.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/ide/reference_index.hpp"

namespace kez::ide {
namespace {

using analysis::DefinitionKind;
using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;

// The single file gets id 0, so the expected strings below read "@0:" followed by a byte offset.
// Offsets count the text without the "$0" marker: in "fn he$0lp() {}" the name covers 3 to 7.
Fixture main_fixture(std::string source) { return cursor_fixture({{0, "/w/main.kez", std::move(source)}}); }

// "name@file:start" with the text under the range checked against the name.
template <class Item>
std::string describe(const Fixture& f, const Item& item) {
  // The item's file id selects the text its range is checked against, so a right range with a
  // wrong file still shows up as a mismatch.
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != item.file) continue;
    // This comes before `substr`, which throws when the start lies past the end of the text, and
    // before `length()`, which means nothing for a reversed range.
    if (item.range.end > spec.text.size() || item.range.start > item.range.end) return "bad range";
    const std::string covered = spec.text.substr(item.range.start, item.range.length());
    // A name unlike the covered text is written as "name~covered", so an expectation holding the
    // plain name checks the range as well.
    std::string out = item.name == covered ? item.name : item.name + "~" + covered;
    return out + "@" + std::to_string(spec.id) + ":" + std::to_string(item.range.start);
  }
  return "unknown file";
}

template <class Item>
std::vector<std::string> describe_all(const Fixture& f, const std::vector<Item>& items) {
  // The order of the items is kept, so comparisons against this list also check the order the
  // query returned.
  std::vector<std::string> out;
  for (const Item& item : items) out.push_back(describe(f, item));
  return out;
}

// Each source goes through both prepare queries at the same cursor. A row therefore states which
// hierarchy accepts the definition and also that the other one refuses it.
TEST(HierarchyPrepare, CallItemsForCallablesTypeItemsForTypes) {
  struct Case {
    const char* name;
    const char* source;
    const char* call;  // "" for none
    const char* type;
    // The default stands in the rows for a local and a field, where neither query gives an item
    // and the kind is never compared.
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
    const Fixture f = main_fixture(c.source);
    const auto call = call_hierarchy_prepare(f.analysis, f.position);
    const auto type = type_hierarchy_prepare(f.analysis, f.position);
    // An empty optional becomes "", the table's mark for no item, so one comparison covers both
    // presence and content.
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
  const Fixture f = main_fixture("fn main() {}");
  // Offset 3 is the start of `main` in file 0, so it is the unknown file id that must make the
  // query come back empty.
  EXPECT_FALSE(call_hierarchy_prepare(f.analysis, ProjectPosition{FileId(9), 3, kProject}));
  EXPECT_FALSE(type_hierarchy_prepare(f.analysis, ProjectPosition{FileId(9), 3, kProject}));
}

// "name@file:start" of the item, then its call sites as "@file:start-end".
std::string describe_calls(const Fixture& f, const CallHierarchyItem& item) {
  std::string out = describe(f, item);
  // Each site prints its own file id, separate from the item's: an outgoing item can be declared
  // in one file and called from another.
  for (const CallSite& site : item.call_ranges) {
    out += " @" + std::to_string(site.file.value) + ":" + std::to_string(site.range.start) + "-" +
           std::to_string(site.range.end);
  }
  return out;
}

std::vector<std::string> describe_calls(const Fixture& f, const std::vector<CallHierarchyItem>& items) {
  std::vector<std::string> out;
  for (const CallHierarchyItem& item : items) out.push_back(describe_calls(f, item));
  return out;
}

// The queries promise order by definition id. `is_sorted` with `<` also accepts equal neighbours,
// so a repeated item is caught by the exact lists and counts in the tests, not here.
bool ascending_ids(const std::vector<CallHierarchyItem>& items) {
  return std::is_sorted(items.begin(), items.end(),
                        [](const CallHierarchyItem& a, const CallHierarchyItem& b) { return a.definition < b.definition; });
}

TEST(CallHierarchy, IncomingAndOutgoingCallsOfOneFile) {
  const Fixture f = main_fixture(
      "fn he$0lp() {}\n"                                     // help@3
      "fn other() { help(); let h = help; }\n"               // call at 26
      "fn main() { help(); other(); help(); }\n");          // calls at 62, 70, 79
  const auto help = call_hierarchy_prepare(f.analysis, f.position);
  ASSERT_TRUE(help);
  // A use by name is no call.
  const auto callers = call_hierarchy_incoming(f.analysis, *help);
  // Id order is checked before the descriptions are sorted as text. The sort keeps the expected
  // list independent of how ids were handed out among the functions.
  EXPECT_TRUE(ascending_ids(callers));
  std::vector<std::string> described = describe_calls(f, callers);
  std::sort(described.begin(), described.end());
  // The `help` in `let h = help` starts at 42 and must be missing here. The two calls from `main`
  // share one item, with their sites in ascending order.
  EXPECT_EQ(described, (std::vector<std::string>{"main@0:53 @0:62-66 @0:79-83", "other@0:16 @0:26-30"}));
  for (const CallHierarchyItem& caller : callers) EXPECT_EQ(caller.kind, DefinitionKind::Function);

  // Offset 54 is one byte into the name `main`, which starts at 53.
  const auto main = call_hierarchy_prepare(f.analysis, ProjectPosition{FileId(0), 54, kProject});
  ASSERT_TRUE(main);
  const auto callees = call_hierarchy_outgoing(f.analysis, *main);
  EXPECT_TRUE(ascending_ids(callees));
  described = describe_calls(f, callees);
  std::sort(described.begin(), described.end());
  // Call sites lie in the caller's body in both directions, so `help` has the same ranges 62-66
  // and 79-83 here as it had under its caller `main`.
  EXPECT_EQ(described, (std::vector<std::string>{"help@0:3 @0:62-66 @0:79-83", "other@0:16 @0:70-75"}));
  EXPECT_TRUE(call_hierarchy_outgoing(f.analysis, *help).empty());
}

TEST(CallHierarchy, CallersInAnotherFileAndMethods) {
  // The cursor is in file 1 while two of the calls are in file 0. A site covers only the last path
  // segment: `a::help` starts at 12 and its site at 15.
  const Fixture f = cursor_fixture({{0, "/w/main.kez", "fn main() { a::help(); a::help(); }"},
                             {1, "/w/a.kez", "pub fn he$0lp() {}\nhelp();"}});
  const auto help = call_hierarchy_prepare(f.analysis, f.position);
  ASSERT_TRUE(help);
  const auto callers = call_hierarchy_incoming(f.analysis, *help);
  EXPECT_TRUE(ascending_ids(callers));
  ASSERT_EQ(callers.size(), 2u);
  std::vector<std::string> described = describe_calls(f, callers);
  std::sort(described.begin(), described.end());
  // Top-level code calls through the file's chunk, whose name range is the
  // whole file.
  EXPECT_EQ(described[1], "main@0:3 @0:15-19 @0:26-30");
  // The chunk is found by its kind, so the test does not depend on what name a chunk is given.
  const auto chunk = std::find_if(callers.begin(), callers.end(),
                                  [](const CallHierarchyItem& c) { return c.kind == DefinitionKind::Chunk; });
  ASSERT_NE(chunk, callers.end());
  EXPECT_EQ(chunk->file, FileId(1));
  // In file 1 the declaration line takes 17 bytes with its newline, so the top-level call covers
  // 17 to 21. The calls made by `main` must not appear under the chunk.
  EXPECT_EQ(chunk->call_ranges, (std::vector<CallSite>{{core::TextRange(17, 21), FileId(1)}}));

  // The cursor is on a call, not on the declaration, so preparing has to go through the receiver
  // `p` to reach the method in the impl.
  const Fixture m = main_fixture("struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn main() { let p = P {}; p.g$0et(); p.get(); }");
  const auto get = call_hierarchy_prepare(m.analysis, m.position);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->kind, DefinitionKind::Method);
  EXPECT_EQ(describe_calls(m, call_hierarchy_incoming(m.analysis, *get)),
            std::vector<std::string>{"main@0:53 @0:78-81 @0:87-90"});
}

// An index whose every occurrence is there twice, unsorted: the items must
// still list each call site once.
std::shared_ptr<const analysis::ReferenceIndex> doubled_index(std::shared_ptr<const analysis::BaseDb> db,
                                                              std::shared_ptr<const analysis::DefMap> map,
                                                              const analysis::CancelFlag& cancel) {
  // The real builder is called by name because the slot holds this very function while the test
  // runs.
  const auto real = build_reference_index_cancellable(db, map, cancel);
  auto doubled = std::make_shared<analysis::ReferenceIndex>();
  // Two rounds, each walking a target's occurrences backwards: sites held as 25, 33 are inserted
  // as 33, 25, 33, 25. A query that dropped only adjacent duplicates without sorting first would
  // still list repeats.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [target, occurrences] : real->by_target()) {
      for (auto it = occurrences.rbegin(); it != occurrences.rend(); ++it) doubled->insert(*it);
    }
  }
  return doubled;
}

TEST(CallHierarchy, EqualCallSitesCollapse) {
  const Fixture f = main_fixture("fn he$0lp() {}\nfn main() { help(); help(); }");
  const auto help = call_hierarchy_prepare(f.analysis, f.position);
  ASSERT_TRUE(help);
  const auto main = call_hierarchy_prepare(f.analysis, ProjectPosition{FileId(0), 17, kProject});
  ASSERT_TRUE(main);
  // The host installed the real builder when it was made; the index is
  // built on first use, after this.
  const auto previous = analysis::ReferenceIndex::install_builder(doubled_index);
  // Asking for the index here makes the database build it while the doubling builder is installed,
  // and keeps it at hand for the count below.
  const auto index = f.analysis.db().project_reference_index(kProject);
  const auto callers = call_hierarchy_incoming(f.analysis, *help);
  const auto callees = call_hierarchy_outgoing(f.analysis, *main);
  // The builder is restored before any further ASSERT, since a failing ASSERT returns from the
  // test at once and would leave the doubling builder in place for later tests.
  analysis::ReferenceIndex::install_builder(previous);
  ASSERT_TRUE(index);
  // Two calls times two rounds make four, which proves the queries really ran on the doubled
  // index.
  ASSERT_EQ(index->occurrences(help->definition).size(), 4u);
  EXPECT_EQ(describe_calls(f, callers), std::vector<std::string>{"main@0:16 @0:25-29 @0:33-37"});
  EXPECT_EQ(describe_calls(f, callees), std::vector<std::string>{"help@0:3 @0:25-29 @0:33-37"});
}

TEST(CallHierarchy, FollowUpsOfItemsThatNoLongerResolve) {
  const Fixture f = main_fixture("fn he$0lp() {}\nfn main() { help(); }");
  const auto help = call_hierarchy_prepare(f.analysis, f.position);
  ASSERT_TRUE(help);
  // The untouched item does have a caller, so the empty incoming results below come from the one
  // field changed each time.
  ASSERT_EQ(call_hierarchy_incoming(f.analysis, *help).size(), 1u);
  CallHierarchyItem sent = *help;
  sent.project = analysis::ProjectId(7);
  EXPECT_TRUE(call_hierarchy_incoming(f.analysis, sent).empty());
  EXPECT_TRUE(call_hierarchy_outgoing(f.analysis, sent).empty());
  // Starting again from the prepared item restores the project, leaving the definition id as the
  // only wrong field.
  sent = *help;
  sent.definition = analysis::DefId(99999);
  EXPECT_TRUE(call_hierarchy_incoming(f.analysis, sent).empty());
  EXPECT_TRUE(call_hierarchy_outgoing(f.analysis, sent).empty());
}

// The tests expect the names at 6, 23, 39 and 55, so changing the declarations means updating
// those offsets. `Display` has two named implementors, `Shape` has one beside `Vec<Point>`, and
// `impl Point` names no trait.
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
  // EXPECT is used because ASSERT cannot return from a function that yields a value. On failure
  // the default item is handed on, so the empty optional is never dereferenced.
  EXPECT_TRUE(item) << needle;
  return item.value_or(TypeHierarchyItem{});
}

TEST(TypeHierarchy, SubtypesAreNamedProjectTypes) {
  const Fixture f = main_fixture(kShapes);
  // `Vec<Point>` is no named project type.
  EXPECT_EQ(describe_all(f, type_hierarchy_subtypes(f.analysis, prepared_type(f, "Shape"))),
            std::vector<std::string>{"Point@0:39"});
  // Nothing is sorted here: `Point` precedes `Other` because the order of the implementations is
  // part of the promise.
  EXPECT_EQ(describe_all(f, type_hierarchy_subtypes(f.analysis, prepared_type(f, "Display"))),
            (std::vector<std::string>{"Point@0:39", "Other@0:55"}));
  for (const TypeHierarchyItem& sub : type_hierarchy_subtypes(f.analysis, prepared_type(f, "Display"))) {
    // A subtype carries the kind of the implementing type, not that of the impl block that links
    // it to the trait.
    EXPECT_EQ(sub.kind, DefinitionKind::Struct);
  }
  EXPECT_TRUE(type_hierarchy_subtypes(f.analysis, prepared_type(f, "Point")).empty());
}

TEST(TypeHierarchy, SupertypesOfATypeAndOfItsImpls) {
  const Fixture f = main_fixture(kShapes);
  // `Shape` is here on account of `impl Shape for Point`; the impl for `Vec<Point>` does not count
  // towards `Point`.
  const std::vector<std::string> point_traits = {"Display@0:6", "Shape@0:23"};
  EXPECT_EQ(describe_all(f, type_hierarchy_supertypes(f.analysis, prepared_type(f, "Point"))), point_traits);
  for (const TypeHierarchyItem& super : type_hierarchy_supertypes(f.analysis, prepared_type(f, "Point"))) {
    EXPECT_EQ(super.kind, DefinitionKind::Trait);
  }
  // `impl Display for Point` stands for `Point`: every trait of `Point`.
  TypeHierarchyItem display_impl = prepared_type(f, "impl Display for Point", 18);
  // "impl Display for " takes 17 bytes, so a skip of 18 lands inside `Point` in the header. The
  // item there is the impl, not the struct.
  ASSERT_EQ(display_impl.kind, DefinitionKind::Impl);
  EXPECT_EQ(describe_all(f, type_hierarchy_supertypes(f.analysis, display_impl)), point_traits);
  // An impl whose self type is no named type has none.
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, prepared_type(f, "impl Shape for Vec<Point>", 16)).empty());
  EXPECT_TRUE(type_hierarchy_supertypes(f.analysis, prepared_type(f, "Shape")).empty());
}

TEST(TypeHierarchy, FollowUpsTrustOnlyProjectAndDefinition) {
  const Fixture f = main_fixture(kShapes);
  TypeHierarchyItem shape = prepared_type(f, "Shape");
  // The name, range and file the editor sends back do not matter.
  TypeHierarchyItem sent = shape;
  sent.name = "renamed";
  sent.range = core::TextRange(0, 0);
  sent.file = FileId(42);
  // The changed item must give the very same list, compared as whole items, so none of the altered
  // fields may leak into the result.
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
