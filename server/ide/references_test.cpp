// References at a cursor, over small workspaces with "$0" marking the
// cursor: locals, definitions through the project's index, annotations
// through their attributes, and cancellation.
#include "server/ide/references.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;

// The switch has no default, so a compiler can warn when a kind is added; the last return covers
// values outside the enumerators.
const char* kind_name(ReferenceKind kind) {
  switch (kind) {
    case ReferenceKind::Declaration: return "Decl";
    case ReferenceKind::Read: return "Read";
    case ReferenceKind::Write: return "Write";
  }
  return "?";
}

// "Decl 1:x@16": kind, file, the text the range covers, where it starts.
std::vector<std::string> describe(const Fixture& f, const std::vector<ReferenceResult>& found) {
  std::vector<std::string> out;
  for (const ReferenceResult& r : found) {
    // The placeholder stays when the file is not in the fixture or the range runs past its text,
    // so a bad range shows as a mismatched line and substr is not called with it.
    std::string covered = "?";
    for (const test::FileSpec& spec : f.files) {
      if (FileId(spec.id) == r.file && r.range.end <= spec.text.size()) {
        covered = spec.text.substr(r.range.start, r.range.length());
      }
    }
    out.push_back(std::string(kind_name(r.kind)) + " " + std::to_string(r.file.value) + ":" + covered + "@" +
                  std::to_string(r.range.start));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(References, WithAndWithoutTheDeclaration) {
  // The attribute `tag` is written three times, at 41, 103 and 122. The one at 103 stands inside
  // the impl switched off by its cfg, so the expected lists hold 41 and 122 but not 103. The
  // cursor is on the last attribute, not on the declaration, which shows that a use leads to the
  // same list.
  const std::string annotated =
      "#[targets(function)]\nannotation tag();\n"
      "#[tag]\nfn a() {}\n"
      "struct S {}\n#[cfg(feature = \"off\")]\nimpl S { #[tag] fn b() {} }\n"
      "#[ta$0g]\nfn c() {}\n";
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    Lines with_declaration;
    Lines without;
  };
  // Offsets are those of the text without the marker: in the first case 16 characters come before
  // `x`, so it is at 16. Lists run by file and then by offset, which is why the call in file 1
  // precedes the declaration in file 2. The cursor may touch either end of a name, as `$0x` and
  // `g$0` show.
  const std::vector<Case> cases = {
      {"a local used twice",
       {{1, "/w/main.kez", "fn main() { let $0x = 1; let a = x; let b = x + a; }"}},
       {"Decl 1:x@16", "Read 1:x@31", "Read 1:x@42"},
       {"Read 1:x@31", "Read 1:x@42"}},
      {"a local assigned is still a read of it",
       {{1, "/w/main.kez", "fn main() { let mut x = 1; $0x = 2; }"}},
       {"Decl 1:x@20", "Read 1:x@27"},
       {"Read 1:x@27"}},
      {"a global assigned in one place and read in another",
       {{1, "/w/main.kez", "fn g$0() {}\nfn main() { g = main; let y = g; }"}},
       {"Decl 1:g@3", "Write 1:g@22", "Read 1:g@40"},
       {"Write 1:g@22", "Read 1:g@40"}},
      {"a call reads the function, from every file of the project",
       {{1, "/w/main.kez", "fn main() { util::f$0(); }"}, {2, "/w/util.kez", "pub fn f() {}\nfn g() { f(); }"}},
       {"Read 1:f@18", "Decl 2:f@7", "Read 2:f@23"},
       {"Read 1:f@18", "Read 2:f@23"}},
      {"an annotation's uses are its active attributes",
       {{1, "/w/main.kez", annotated}},
       {"Decl 1:tag@32", "Read 1:tag@41", "Read 1:tag@122"},
       {"Read 1:tag@41", "Read 1:tag@122"}},
      {"white space", {{1, "/w/main.kez", "fn main() { $0 }"}}, {}, {}},
  };
  for (const Case& c : cases) {
    const Fixture f = cursor_fixture(c.files);
    // Both lists are written out in the cases, so a declaration left in the shorter list or a use
    // missing from it fails.
    EXPECT_EQ(describe(f, references(f.analysis, f.position, true)), c.with_declaration) << c.name;
    EXPECT_EQ(describe(f, references(f.analysis, f.position, false)), c.without) << c.name;
  }
}

// Each alternative of a match arm binds the name, and the arm's uses stand
// for all of them: from any of them the same list, every alternative's
// name a declaration. An inner arm of alternatives keeps its own uses.
TEST(References, BindingsOfAnArmsAlternatives) {
  // This line is 34 characters long with its newline, so offsets in the sources below are shifted
  // by 34: the first `x` of `one` is at 35 in its own string and at 69 in the joined text.
  // Changing the line moves every number in the cases.
  const std::string decls = "enum E { A(i64), B(i64), C(i64) }\n";
  const std::string one = "fn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => x + 1, E::C(x) => x } }";
  // The inner alternatives bind a new `x` for their own arm, at 100 and 110 with the use at 116.
  // The inner wildcard arm binds nothing, so the `x` of `x * 2` at 124 still belongs to the outer
  // alternatives at 69 and 79.
  const std::string nested =
      "fn g(e: E) -> i64 { match e { E::A(x) | E::B(x) => match e { E::A(x) | E::B(x) => x, _ => x * 2 }, _ => 0 } }";
  const Lines arm = {"Decl 1:x@69", "Decl 1:x@79", "Read 1:x@85"};
  struct Case {
    const char* name;
    std::string source;
    std::size_t cursor;  // offset into `source`
    Lines with_declaration;
  };
  const std::vector<Case> cases = {
      {"from the arm's use", decls + one, 85, arm},
      {"from the first alternative", decls + one, 69, arm},
      {"from the second alternative", decls + one, 79, arm},
      {"an arm of one pattern", decls + one, 103, {"Decl 1:x@97", "Read 1:x@103"}},
      {"the inner arm's use", decls + nested, 110, {"Decl 1:x@100", "Decl 1:x@110", "Read 1:x@116"}},
      {"the outer arm's use inside the inner match", decls + nested, 124,
       {"Decl 1:x@69", "Decl 1:x@79", "Read 1:x@124"}},
  };
  for (const Case& c : cases) {
    std::string marked = c.source;
    // The marker goes in at the cursor's offset and the fixture takes it out again, so the cursor
    // and the expected offsets both count in the unmarked source.
    marked.insert(c.cursor, "$0");
    const Fixture f = cursor_fixture({{1, "/w/main.kez", marked}});
    const std::vector<ReferenceResult> found = references(f.analysis, f.position, true);
    EXPECT_EQ(describe(f, found), c.with_declaration) << c.name;
    // The list without declarations is derived by keeping the Read lines. That is enough here
    // because the targets are all locals, which are reported as declarations or reads and never as
    // writes.
    Lines reads;
    for (const std::string& line : c.with_declaration) {
      if (line.starts_with("Read")) reads.push_back(line);
    }
    EXPECT_EQ(describe(f, references(f.analysis, f.position, false)), reads) << c.name;
  }
}

// A position whose project has no map is answered from the file's own map:
// locals still have their uses, definitions have no index to look in.
TEST(References, WithoutAProjectMapOnlyLocalsAnswer) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "fn f() {}\nfn main() { let x = 1; f$0(); x; }"}});
  // Same file and offset as the fixture's cursor, but under a project id the workspace does not
  // have. The last check repeats the query for `f` with the fixture's own project and finds the
  // call at 33, so the empty answer comes from the project alone.
  const ProjectPosition elsewhere{f.position.file, f.position.offset, analysis::ProjectId(9)};
  EXPECT_TRUE(references(f.analysis, elsewhere, true).empty());
  ProjectPosition local = elsewhere;
  // Searching for `x;` skips the declaration, where `x` is followed by a space, and lands on the
  // use at 38.
  local.offset = test::at(f.files[0].text, "x;");
  EXPECT_EQ(describe(f, references(f.analysis, local, true)), (Lines{"Decl 1:x@26", "Read 1:x@38"}));
  EXPECT_EQ(describe(f, references(f.analysis, f.position, false)), (Lines{"Read 1:f@33"}));
}

// The flag is set before the first call, so that call returns at the entry check, before an index
// build could begin. The same flag is then cleared and reused, which shows that a cancelled query
// does not spoil the next.
TEST(References, CancellableAnswersNoneOnceTheFlagIsSet) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "fn f$0() {}\nfn main() { f(); }"}});
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(references_cancellable(f.analysis, f.position, true, cancel), std::nullopt);
  EXPECT_EQ(f.analysis.db().cache_sizes_for_test().reference_indexes, 0u) << "a cancelled job leaves no index";

  cancel->store(false);
  const auto found = references_cancellable(f.analysis, f.position, true, cancel);
  ASSERT_TRUE(found);
  // With the flag clear, the cancellable form must agree with the plain one: the declaration at 3
  // and the call at 22.
  EXPECT_EQ(*found, references(f.analysis, f.position, true));
  EXPECT_EQ(found->size(), 2u);

  // Nothing to ask about is an empty answer, not a cancelled one.
  const auto unknown = references_cancellable(f.analysis, ProjectPosition{FileId(77), 0, kProject}, true, cancel);
  // The flag is still clear at this point, so a missing value could not be put down to
  // cancellation; a file the workspace does not hold must give a present, empty list.
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

}  // namespace
}  // namespace kez::ide
