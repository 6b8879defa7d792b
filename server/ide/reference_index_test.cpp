// The project-wide reference index: which names of which bodies it records,
// with what access, and how a build stops when asked to.
#include "server/ide/reference_index.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/reference_index.hpp"
#include "server/analysis/work_count.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using analysis::OccurrenceKind;
using analysis::ReferenceIndex;
using analysis::ReferenceOccurrence;
using test::kProject;

struct Indexed {
  AnalysisHost host;
  Analysis analysis;
  std::shared_ptr<const analysis::DefMap> map;
  std::shared_ptr<const ReferenceIndex> index;
  std::vector<test::FileSpec> files;
};

Indexed indexed(std::vector<test::FileSpec> files) {
  AnalysisHost host = test::host_with(files);
  Analysis analysis = host.snapshot();
  auto map = analysis.db().project_def_map(kProject);
  auto index = analysis.db().project_reference_index(kProject);
  return Indexed{std::move(host), std::move(analysis), std::move(map), std::move(index), std::move(files)};
}

std::string_view kind_name(OccurrenceKind kind) {
  switch (kind) {
    case OccurrenceKind::Read: return "Read";
    case OccurrenceKind::Write: return "Write";
    case OccurrenceKind::Call: return "Call";
  }
  return "?";
}

std::string name_of(const Indexed& x, analysis::DefId id) {
  const analysis::Definition* definition = x.map->definition(id);
  return definition ? definition->name : "?";
}

// "Call f@12 in main": kind, what the range covers in its file, where it
// starts, and the body it stands in.
std::string describe(const Indexed& x, const ReferenceOccurrence& o) {
  std::string covered = "?";
  for (const test::FileSpec& spec : x.files) {
    if (FileId(spec.id) == o.file && o.range.end <= spec.text.size()) {
      covered = spec.text.substr(o.range.start, o.range.length());
    }
  }
  return std::string(kind_name(o.kind)) + " " + covered + "@" + std::to_string(o.range.start) + " in " +
         name_of(x, o.container);
}

// Every occurrence of the definitions named `name`, in index order; "P::x"
// keeps to the member `x` of a definition named `P`.
std::vector<std::string> occurrences_of(const Indexed& x, std::string_view name) {
  std::string_view owner;
  if (const std::size_t sep = name.find("::"); sep != std::string_view::npos) {
    owner = name.substr(0, sep);
    name = name.substr(sep + 2);
  }
  std::vector<std::string> out;
  for (const auto& [target, list] : x.index->by_target()) {
    if (name_of(x, target) != name) continue;
    if (!owner.empty()) {
      const analysis::Definition* definition = x.map->definition(target);
      if (definition->owner == std::nullopt || name_of(x, *definition->owner) != owner) continue;
    }
    for (const ReferenceOccurrence& o : list) out.push_back(describe(x, o));
  }
  return out;
}

using Lines = std::vector<std::string>;

TEST(ReferenceIndex, OccurrencesByTarget) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    const char* target;
    Lines expected;
  };
  const std::string module_main = "fn main() { a::b(); }";
  const std::vector<Case> cases = {
      {"a call and a use by name",
       {{1, "/w/main.kez", "fn f() {}\nfn main() { f(); let g = f; }"}},
       "f",
       {"Call f@22 in main", "Read f@35 in main"}},
      {"an assignment to a project name writes it",
       {{1, "/w/main.kez", "fn g() {}\nfn main() { g = main; let y = g; }"}},
       "g",
       {"Write g@22 in main", "Read g@40 in main"}},
      {"a field assigned after a dot",
       {{1, "/w/main.kez", "struct P { f: i64 }\nfn main() { let obj = P { f: 0 }; obj.f = 1; let v = obj.f; }"}},
       "f",
       {"Read f@46 in main", "Write f@58 in main", "Read f@77 in main"}},
      {"a method called after a dot",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn main() { let p = P {}; p.get(); }"}},
       "get",
       {"Call get@78 in main"}},
      {"a call through a module path: the call is on the last segment", {{1, "/w/main.kez", module_main},
                                                                          {2, "/w/a.kez", "pub fn b() {}"}},
       "b",
       {"Call b@15 in main"}},
      {"the module segment of that path is read", {{1, "/w/main.kez", module_main}, {2, "/w/a.kez", "pub fn b() {}"}},
       "a",
       {"Read a@12 in main"}},
      {"a recursive call stands in its own body",
       {{1, "/w/main.kez", "fn f(n: i64) { f(n); }"}},
       "f",
       {"Call f@15 in f"}},
      {"top-level statements are the chunk's body",
       {{1, "/w/main.kez", "fn f() {}\nf();"}},
       "f",
       {"Call f@10 in <chunk>"}},
  };
  for (const Case& c : cases) {
    Indexed x = indexed(c.files);
    ASSERT_TRUE(x.index) << c.name;
    EXPECT_EQ(occurrences_of(x, c.target), c.expected) << c.name;
  }
}

// A record pattern names the fields it takes apart: written out, as a
// shorthand that also binds a local, nested, and in every place a pattern
// stands. Whose fields they are is what the pattern's path names.
TEST(ReferenceIndex, RecordPatternsNameTheirFields) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    const char* target;
    Lines expected;
  };
  const std::string types =
      "struct P { x: i64, y: i64 }\nstruct Q { x: i64 }\n"
      "enum Shape { Rect { w: i64, h: i64 }, Line { w: i64 }, Dot }\n";
  const std::vector<Case> cases = {
      {"written out, with a literal and a binding",
       {{1, "/w/main.kez", types + "fn f(p: P) -> i64 { match p { P { x: 0, y: b } => b, _ => 0 } }"}},
       "P::x",
       {"Read x@143 in f"}},
      {"a shorthand after a written-out field",
       {{1, "/w/main.kez", types + "fn f(p: P) -> i64 { match p { P { x: 0, y } => y, _ => 0 } }"}},
       "P::y",
       {"Read y@149 in f"}},
      {"a shorthand with the rest marker",
       {{1, "/w/main.kez", types + "fn f(p: P) -> i64 { match p { P { x, .. } => x } }"}},
       "P::x",
       {"Read x@143 in f"}},
      {"the same name in another struct's pattern is that struct's field",
       {{1, "/w/main.kez", types + "fn f(p: P, q: Q) -> i64 { match q { Q { x } => x } }"}},
       "P::x",
       {}},
      {"a struct variant in an if let",
       {{1, "/w/main.kez", types + "fn f(s: Shape) -> i64 { if let Shape::Rect { w, h: 2 } = s { return w; } 0 }"}},
       "Rect::h",
       {"Read h@157 in f"}},
      {"variants of one enum keep their own fields, also across an or-pattern",
       {{1, "/w/main.kez",
         types + "fn f(s: Shape) -> i64 { match s { Shape::Rect { w, .. } | Shape::Line { w } => w, _ => 0 } }"}},
       "Line::w",
       {"Read w@181 in f"}},
      {"nested patterns name the fields of each level",
       {{1, "/w/main.kez",
         "struct In { a: i64 }\nstruct Out { inner: In, b: i64 }\n"
         "fn f(o: Out) -> i64 { match o { Out { inner: In { a }, .. } => a } }"}},
       "In::a",
       {"Read a@104 in f"}},
      {"inside a standard variant's pattern in a while let",
       {{1, "/w/main.kez", types + "fn f(o: Option<P>) -> i64 { while let Some(P { y, .. }) = o { return y; } 0 }"}},
       "P::y",
       {"Read y@156 in f"}},
      {"a pattern in a top-level statement stands in the chunk",
       {{1, "/w/main.kez", types + "let p = P { x: 1, y: 2 };\nmatch p { P { y, .. } => y };"}},
       "P::y",
       {"Read y@127 in <chunk>", "Read y@149 in <chunk>"}},
      {"a struct of another module, named by its path",
       {{1, "/w/main.kez", "fn f(p: geo::P) -> i64 { match p { geo::P { x, .. } => x } }"},
        {2, "/w/geo.kez", "pub struct P { pub x: i64 }"}},
       "P::x",
       {"Read x@44 in f"}},
      {"a name that is no field names nothing",
       {{1, "/w/main.kez", types + "fn f(p: P) -> i64 { match p { P { z, .. } => 0 } }"}},
       "z",
       {}},
  };
  for (const Case& c : cases) {
    Indexed x = indexed(c.files);
    ASSERT_TRUE(x.index) << c.name;
    EXPECT_EQ(occurrences_of(x, c.target), c.expected) << c.name;
  }
}

TEST(ReferenceIndex, LocalsAndParametersAreNeverIndexed) {
  Indexed x = indexed({{1, "/w/main.kez",
                        "fn f(count: i64) -> i64 { let x = count; let c = |y: i64| y + x; x = 2; c(x) }\n"
                        "let top = 1;\ntop;"}});
  ASSERT_TRUE(x.index);
  EXPECT_TRUE(x.index->by_target().empty());
  EXPECT_TRUE(x.index->by_container().empty());
}

TEST(ReferenceIndex, ContainersListWhatTheirBodiesName) {
  Indexed x = indexed({{1, "/w/main.kez", "fn f() {}\nfn g() { f(); }\nfn main() { g(); f(); }"}});
  ASSERT_TRUE(x.index);
  Lines by_container;
  for (const auto& [container, list] : x.index->by_container()) {
    for (const ReferenceOccurrence& o : list) {
      by_container.push_back(name_of(x, container) + ": " + name_of(x, o.target) + " " + describe(x, o));
    }
  }
  EXPECT_EQ(by_container, (Lines{"g: f Call f@19 in g", "main: f Call f@43 in main", "main: g Call g@38 in main"}));
  EXPECT_TRUE(x.index->occurrences(x.map->definitions().front().id).empty()) << "the chunk is named nowhere";
}

// Every occurrence in the index, by container.
Lines all_occurrences(const Indexed& x) {
  Lines out;
  for (const auto& [container, list] : x.index->by_container()) {
    for (const ReferenceOccurrence& o : list) out.push_back(name_of(x, o.target) + " " + describe(x, o));
  }
  return out;
}

// Twice the input takes about twice the steps: a linear walk, or one with a
// logarithmic lookup per name, stays well under two and a half times; one
// that grows with the square of its input takes four.
void expect_steps_in_proportion(std::uint64_t steps, std::uint64_t doubled, const std::string& what) {
  EXPECT_GT(doubled, steps) << what;
  EXPECT_LE(doubled, steps * 2 + steps / 2) << what << ": " << steps << " steps grew to " << doubled;
}

// Each segment of a path is resolved from the one before it, once: a path
// of thousands of segments, in an expression, a type or a pattern, is
// indexed in steps in proportion to its length (resolving every segment
// from the path's start, and searching the path's node for generic
// parameters once per segment, grew with the square of the path's length).
// A long path indexes as its four-segment prefix does, since the segments
// past the first that names nothing name nothing either.
TEST(ReferenceIndex, LongPathsResolveEachSegmentOnce) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"an expression", "fn main() { ", "(); }"},
      {"a parameter's type", "fn main(x: ", ") {}"},
      {"a let's type", "fn main() { let x: ", " = 1; }"},
      {"a pattern", "fn main() { match 1 { ", " => 1, _ => 2 }; }"},
  };
  const test::FileSpec outer{2, "/w/a.kez", ""};
  const test::FileSpec inner{3, "/w/a/c.kez", "pub struct b {}"};
  auto tail = [](int segments) {
    std::string out;
    for (int i = 0; i < segments; ++i) out += "::b";
    return out;
  };
  constexpr int kSegments = 3000;
  for (const Case& c : cases) {
    const Indexed short_path = indexed({{1, "/w/main.kez", c.before + "a::c::b::b" + c.after}, outer, inner});
    ASSERT_TRUE(short_path.index) << c.name;
    const Lines expected = all_occurrences(short_path);
    EXPECT_EQ(expected.size(), 3u) << c.name << ": the module, the inner module and the struct";

    std::uint64_t steps[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const std::string text = c.before + "a::c::b" + tail(kSegments << k) + c.after;
      steps[k] = analysis::steps_of([&] {
        const Indexed long_path = indexed({{1, "/w/main.kez", text}, outer, inner});
        ASSERT_TRUE(long_path.index) << c.name;
        EXPECT_EQ(all_occurrences(long_path), expected) << c.name;
      });
    }
    EXPECT_GE(steps[0], static_cast<std::uint64_t>(kSegments)) << c.name;
    expect_steps_in_proportion(steps[0], steps[1], c.name);
  }
}

// The generic parameters around a type are gathered once per node of the
// file: a type nested as deep as the parser keeps, in many functions, is
// indexed in steps in proportion to its depth (gathering them again for
// every name of the type, walking up through all of it, grew with the
// square of its depth). The parameters hide the struct of their name at
// every depth.
TEST(ReferenceIndex, DeeplyNestedTypesGatherGenericParametersOnce) {
  auto text_of = [](int depth) {
    std::string nested = "T";
    for (int i = 0; i < depth; ++i) nested = "Vec<" + nested + ">";
    std::string text = "struct T {}\nfn g(t: T) {}\n";
    for (int i = 0; i < 40; ++i) text += "fn f" + std::to_string(i) + "<T>(x: " + nested + ", y: T) {}\n";
    return text;
  };
  constexpr int kDepth = 240;
  std::uint64_t steps[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    steps[k] = analysis::steps_of([&] {
      const Indexed x = indexed({{1, "/w/main.kez", text_of(kDepth << k)}});
      ASSERT_TRUE(x.index);
      EXPECT_EQ(occurrences_of(x, "T"), (std::vector<std::string>{"Read T@20 in g"})) << (kDepth << k);
    });
  }
  EXPECT_GE(steps[0], 40u * kDepth);
  expect_steps_in_proportion(steps[0], steps[1], "twice as deep");
}

// Names deep inside long chains of expressions, and names in a file of
// many items, are indexed in steps in proportion to the chain or the file.
// Each type name asked for the generic parameters around it, for the names
// at its place and for the definitions holding it; walking every ancestor
// for the first two, or every item of the file for the last, grew with the
// square of the chain's length or of the file's size (a chain of 30,000
// calls kept the server from answering for over ten minutes).
TEST(ReferenceIndex, DeepChainsAndManyItemsIndexInStepsInProportion) {
  struct Case {
    const char* name;
    std::string head;
    std::string repeated;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {"calls with type arguments", "fn main() { let x = 1", ".g::<S>()", "; }"},
      {"an else-if chain of typed lets", "fn main() { ", "if true { let x: S = 1; } else ", "{} }"},
      {"additions of typed blocks", "fn main() { let x = 1", " + { let y: S = 1; y }", "; }"},
      {"a file of small functions", "", "fn f(x: S) -> S { x }\n", ""},
  };
  constexpr int kCount = 2000;
  for (const Case& c : cases) {
    auto text = [&](int count) {
      std::string out = "struct S {}\n" + c.head;
      for (int i = 0; i < count; ++i) out += c.repeated;
      return out + c.tail;
    };
    // What one repetition adds, from the two smallest.
    const Indexed one = indexed({{1, "/w/main.kez", text(1)}});
    const Indexed two = indexed({{1, "/w/main.kez", text(2)}});
    ASSERT_TRUE(one.index && two.index) << c.name;
    const std::size_t base = occurrences_of(one, "S").size();
    const std::size_t each = occurrences_of(two, "S").size() - base;
    EXPECT_GE(each, 1u) << c.name;

    std::uint64_t steps[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const int count = kCount << k;
      steps[k] = analysis::steps_of([&] {
        const Indexed many = indexed({{1, "/w/main.kez", text(count)}});
        ASSERT_TRUE(many.index) << c.name;
        EXPECT_EQ(occurrences_of(many, "S").size(), base + each * static_cast<std::size_t>(count - 1)) << c.name;
      });
    }
    EXPECT_GE(steps[0], static_cast<std::uint64_t>(kCount)) << c.name;
    expect_steps_in_proportion(steps[0], steps[1], c.name);
  }
}

// A generic parameter hides the struct of its name all along a chain, and
// only inside the item that declares it.
TEST(ReferenceIndex, GenericParametersHideTypesAlongDeepChains) {
  std::string chain;
  for (int i = 0; i < 3000; ++i) chain += ".g::<S>()";
  const Indexed x = indexed({{1, "/w/main.kez", "struct S {}\nfn f<S>() { let x = 1" + chain + "; }\n" +
                                                   "fn g() { let y = 1.g::<S>(); }\n"}});
  ASSERT_TRUE(x.index);
  const Lines found = occurrences_of(x, "S");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].ends_with(" in g")) << found[0];
}

TEST(ReferenceIndex, NormalizeSortsAndKeepsOneOfEqualOccurrences) {
  ReferenceIndex index;
  const analysis::DefId f(5), main(2);
  const ReferenceOccurrence late{f, main, core::TextRange(20, 21), FileId(1), OccurrenceKind::Read};
  const ReferenceOccurrence early{f, main, core::TextRange(10, 11), FileId(1), OccurrenceKind::Call};
  ReferenceOccurrence other_kind = early;
  other_kind.kind = OccurrenceKind::Read;
  for (const ReferenceOccurrence& o : {late, early, late, other_kind, early}) index.insert(o);
  index.normalize();
  const std::vector<ReferenceOccurrence> expected{other_kind, early, late};
  EXPECT_EQ(index.occurrences(f), expected);
  ASSERT_EQ(index.by_container().count(main), 1u);
  EXPECT_EQ(index.by_container().at(main), expected);
  EXPECT_TRUE(index.occurrences(main).empty());
}

// The build asks before every body owner and every name reference; told to
// stop at any of those points, it stops right there and answers nothing.
TEST(ReferenceIndex, StopsAtTheFirstCheckThatSaysCancelled) {
  Indexed x = indexed({{1, "/w/main.kez", "fn f() {}\nfn g(a: i64) { f(); a; }\nfn main() { g(1); f(); }\nf();"}});
  int total = 0;
  ASSERT_TRUE(build_reference_index(x.analysis.db(), x.map, [&] { ++total; return false; }));
  // Four owners (chunk, f, g, main) and their name references.
  EXPECT_GT(total, 8);
  for (int stop_at = 1; stop_at <= total; ++stop_at) {
    int asked = 0;
    auto index = build_reference_index(x.analysis.db(), x.map, [&] { return ++asked == stop_at; });
    EXPECT_EQ(index, nullptr) << stop_at;
    EXPECT_EQ(asked, stop_at) << "went on after the flag";
  }
}

TEST(ReferenceIndex, CancelledBuildCachesNothingAndTheNextBuildsAfresh) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn f() {}\nfn main() { f(); }"}});
  Analysis analysis = host.snapshot();
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  EXPECT_EQ(analysis.db().project_reference_index_cancellable(kProject, cancel), nullptr);
  EXPECT_EQ(analysis.db().cache_sizes_for_test().reference_indexes, 0u);
  cancel->store(false);
  auto index = analysis.db().project_reference_index_cancellable(kProject, cancel);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->by_target().size(), 1u);
  EXPECT_EQ(analysis.db().project_reference_index(kProject), index) << "cached for this snapshot";
}

// An edit makes a new database state; the old snapshot keeps the index it
// had, and the new one builds its own.
TEST(ReferenceIndex, EachSnapshotGenerationHasItsOwnIndex) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "fn f() {}\nfn main() { f(); }"}});
  Analysis before = host.snapshot();
  auto old_index = before.db().project_reference_index(kProject);
  ASSERT_TRUE(old_index);
  analysis::Change change;
  change.set_file_text(FileId(1), "fn f() {}\nfn main() { f(); f(); }");
  host.apply_change(std::move(change));
  Analysis after = host.snapshot();
  auto new_index = after.db().project_reference_index(kProject);
  ASSERT_TRUE(new_index);
  EXPECT_NE(new_index, old_index);
  EXPECT_EQ(before.db().project_reference_index(kProject), old_index);
  auto f_of = [](const analysis::DefMap& map) {
    for (const analysis::Definition& d : map.definitions()) {
      if (d.name == "f") return d.id;
    }
    return analysis::DefId();
  };
  EXPECT_EQ(old_index->occurrences(f_of(*before.db().project_def_map(kProject))).size(), 1u);
  EXPECT_EQ(new_index->occurrences(f_of(*after.db().project_def_map(kProject))).size(), 2u);
}

}  // namespace
}  // namespace kez::ide
