// The database core: creation, copies, invalidation by `apply_change` and
// the standard-library swap, and the parse and item-tree queries with the
// per-thread parse cache.
#include "server/analysis/db.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/core/stop.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis {

// Failures name each cache.
void PrintTo(const CacheSizes& s, std::ostream* out) {
  *out << "{item_trees " << s.item_trees << ", project_item_trees " << s.project_item_trees << ", def_maps "
       << s.def_maps << ", member_indexes " << s.member_indexes << ", reference_indexes " << s.reference_indexes
       << ", bodies " << s.bodies << ", local_resolutions " << s.local_resolutions << ", inferences "
       << s.inferences << "}";
}

namespace {

const SourceRootId kRoot{0};
const ProjectId kProject{0};
const FileId kA{1};
const FileId kB{2};
constexpr const char* kTextA = "fn a() {}";
constexpr const char* kTextB = "fn b() {}";

// Each name is followed by a space, so a tree holding gated and plain gives "gated plain ", and an
// empty tree gives an empty string. The expected strings below therefore end in a space.
std::string item_names(const ItemTree& tree) {
  std::string out;
  for (const ItemTreeItem& item : tree.items()) out += item.name() + " ";
  return out;
}

core::CfgOptions with_flag(const char* flag) {
  core::CfgOptions cfg;
  cfg.flags.insert(flag);
  return cfg;
}

// Root file, root and dependencies are the same on each call and only the configuration varies.
// The "equal project" case relies on this: a second call gives equal data, so setting it again
// must clear nothing.
ProjectData project_data(core::CfgOptions cfg = {}) {
  return ProjectData::with_cfg(ProjectData::make(kA, {ProjectRoot{"/w", kRoot}}, {}), std::move(cfg));
}

// Makes a new string object on each call, so two results with the same bytes are still different
// pointers.
FileText text(std::string_view bytes) { return std::make_shared<const std::string>(bytes); }

// Two files in one root and one project, with every cache holding entries:
// both item trees, both project item trees, and placeholders in the map and
// semantic caches for a definition of each file (one from a file map, one
// from the project map).
struct Warm {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  DefId in_a;
  DefId in_b;

  // Everything goes in as one change, and the queries come after it, because applying a change may
  // drop entries that are already cached. The constructor's queries also leave both parses in the
  // parse cache of the constructing thread, which the parse tests below count on.
  Warm() {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kRoot, kWorkspaceRoot});
    change.set_file_with_path(kA, kRoot, kSourceFile, "/w/a.kez", kTextA);
    change.set_file_with_path(kB, kRoot, kSourceFile, "/w/b.kez", kTextB);
    change.projects.emplace_back(ProjectChange::Set{project_data(), kProject});
    db->apply_change(std::move(change));
    // Two files through two queries give the first two counts of kAllWarm. Both queries on a file
    // share one parse.
    for (FileId file : {kA, kB}) {
      db->item_tree(file);
      db->project_item_tree(kProject, file);
    }
    // The owner of a definition decides when its entries go. in_a belongs to the file map of A,
    // in_b to the project map although it stands in file B, so removing the project takes in_b and
    // leaves in_a.
    in_a = db->interner()->intern_definition(kFileMap, kA.value, kA.value, "fn:a#0");
    in_b = db->interner()->intern_definition(kProjectMap, kProject.value, kB.value, "fn:b#0");
    // Each call puts one placeholder in each map and semantic cache, so the two calls bring those
    // six counts to 2 without running the real queries.
    db->seed_caches_for_test({kFileMap, kA.value}, in_a);
    db->seed_caches_for_test({kProjectMap, kProject.value}, in_b);
  }
};

// The counts stand in the order PrintTo prints them: item trees, project item trees, def maps,
// member indexes, reference indexes, bodies, local resolutions, inferences.
constexpr CacheSizes kAllWarm{2, 2, 2, 2, 2, 2, 2, 2};
// For changes to projects or roots. Plain item trees depend on the text alone and stay, while
// project trees and whatever is built from a map go. The last three caches keep their entries,
// since no definition's owner was removed.
constexpr CacheSizes kMapsEmptied{2, 0, 0, 0, 0, 2, 2, 2};
// A new text costs A its two trees, 2 to 1 in each cache, and empties the reference indexes. Def
// maps and member indexes keep their entries, unlike after a change of place.
constexpr CacheSizes kTextOfAChanged{1, 1, 2, 2, 0, 2, 2, 2};
// A new path or kind costs what a new text does and also empties the def maps and member indexes,
// because where a file stands decides its place in a map.
constexpr CacheSizes kFileOfAPlacedAnew{1, 1, 0, 0, 0, 2, 2, 2};

TEST(BaseDbApplyChange, RemovesWhatTheChangeCanHaveMadeWrong) {
  struct Case {
    const char* name;
    std::function<void(Change&)> build;
    CacheSizes expected;
  };
  // Cases that expect kAllWarm set something equal to what is stored, or remove something unknown.
  // In the removal cases the last three counts tell whose definitions went: removing A leaves 1,
  // that of in_b, and removing the root takes both files and leaves 0 everywhere.
  const Case cases[] = {
      {"same text", [](Change& c) { c.set_file_text(kA, kTextA); }, kAllWarm},
      {"new text", [](Change& c) { c.set_file_text(kA, "fn a2() {}"); }, kTextOfAChanged},
      {"text set and set back", [](Change& c) {
         // Each set is compared with the text current at that moment, not with the text before the
         // whole change. Both sets here differ from what they replace, so A's trees go although
         // the final text is the first one.
         c.set_file_text(kA, "fn other() {}");
         c.set_file_text(kA, kTextA);
       }, kTextOfAChanged},
      {"stored root, kind, path and text",
       [](Change& c) { c.set_file_with_path(kA, kRoot, kSourceFile, "/w/a.kez", kTextA); }, kAllWarm},
      {"path spelled otherwise, same components",
       [](Change& c) { c.set_file_with_path(kA, kRoot, kSourceFile, "/w/./x/../a.kez", kTextA); }, kAllWarm},
      {"kind with the same low bit",
       [](Change& c) { c.set_file_with_path(kA, kRoot, 2, "/w/a.kez", kTextA); }, kAllWarm},
      {"with path, only a new text",
       [](Change& c) { c.set_file_with_path(kA, kRoot, kSourceFile, "/w/a.kez", "fn z() {}"); }, kTextOfAChanged},
      // A file placed anew empties the maps; the other file keeps its
      // trees, which depend on its text and the project alone.
      {"another path", [](Change& c) { c.set_file_with_path(kA, kRoot, kSourceFile, "/w/c.kez", kTextA); },
       kFileOfAPlacedAnew},
      {"another kind", [](Change& c) { c.set_file_with_path(kA, kRoot, kDeclarationFile, "/w/a.kez", kTextA); },
       kFileOfAPlacedAnew},
      {"no path any more",
       [](Change& c) { c.files.emplace_back(FileChange::SetFileWithPath{std::nullopt, text(kTextA), kA, kRoot, 0}); },
       kFileOfAPlacedAnew},
      {"new file", [](Change& c) { c.set_file_with_path(FileId{3}, kRoot, kSourceFile, "/w/c.kez", "fn c() {}"); },
       CacheSizes{2, 2, 0, 0, 0, 2, 2, 2}},
      {"equal project", [](Change& c) { c.projects.emplace_back(ProjectChange::Set{project_data(), kProject}); },
       kAllWarm},
      {"project with another cfg",
       [](Change& c) { c.projects.emplace_back(ProjectChange::Set{project_data(with_flag("x")), kProject}); },
       kMapsEmptied},
      {"new project", [](Change& c) { c.projects.emplace_back(ProjectChange::Set{project_data(), ProjectId{5}}); },
       kMapsEmptied},
      {"unknown project removed", [](Change& c) { c.projects.emplace_back(ProjectChange::Remove{ProjectId{5}}); },
       kAllWarm},
      {"unknown root removed", [](Change& c) { c.roots.push_back(SourceRootChange::Remove{SourceRootId{7}}); },
       kAllWarm},
      {"root set with its kind", [](Change& c) { c.roots.push_back(SourceRootChange::Set{kRoot, kWorkspaceRoot}); },
       kAllWarm},
      {"root changes kind", [](Change& c) { c.roots.push_back(SourceRootChange::Set{kRoot, kLibraryRoot}); },
       kMapsEmptied},
      {"new root", [](Change& c) { c.roots.push_back(SourceRootChange::Set{SourceRootId{7}, kWorkspaceRoot}); },
       kMapsEmptied},
      // The project map's definitions go, the file map's stay.
      {"project removed", [](Change& c) { c.projects.emplace_back(ProjectChange::Remove{kProject}); },
       CacheSizes{2, 0, 0, 0, 0, 1, 1, 1}},
      {"file removed", [](Change& c) { c.remove_file(kA); }, CacheSizes{1, 1, 0, 0, 0, 1, 1, 1}},
      {"root removed", [](Change& c) { c.roots.push_back(SourceRootChange::Remove{kRoot}); },
       CacheSizes{0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A change alters the database, so each case starts from a new one. The assertion on the
    // starting counts keeps a failed warm-up from looking like a wrong invalidation.
    Warm warm;
    ASSERT_EQ(warm.db->cache_sizes_for_test(), kAllWarm);
    Change change;
    c.build(change);
    warm.db->apply_change(std::move(change));
    EXPECT_EQ(warm.db->cache_sizes_for_test(), c.expected);
  }
}

TEST(BaseDbApplyChange, UnchangedInputsKeepTheirTreesAndParses) {
  Warm warm;
  const auto tree = warm.db->item_tree(kA);
  const auto parse = warm.db->parse(kA);
  // Taken after the tree and parse were asked for, so that any later growth comes from work done
  // again because of the change.
  const QueryStats before = warm.db->stats_for_test();
  Change change;
  change.set_file_text(kA, kTextA);
  change.set_file_with_path(kB, kRoot, kSourceFile, "/w/b.kez", kTextB);
  warm.db->apply_change(std::move(change));
  // Shared pointers compare by address, so these checks demand the very same objects, not equal
  // rebuilt ones. The unchanged counters then show that nothing was recomputed.
  EXPECT_EQ(warm.db->item_tree(kA), tree);
  EXPECT_EQ(warm.db->parse(kA), parse);
  EXPECT_EQ(warm.db->stats_for_test(), before);

  Change edit;
  edit.set_file_text(kA, "fn renamed() {}");
  warm.db->apply_change(std::move(edit));
  EXPECT_EQ(item_names(*warm.db->item_tree(kA)), "renamed ");
  EXPECT_EQ(item_names(*warm.db->project_item_tree(kProject, kA)), "renamed ");
  // One parse of the new text serves both trees, while the item_trees counter counts plain and
  // project lowerings alike: hence one more parse and two more trees.
  EXPECT_EQ(warm.db->stats_for_test().parses, before.parses + 1);
  EXPECT_EQ(warm.db->stats_for_test().item_trees, before.item_trees + 2);
}

TEST(BaseDbStandardLibrary, OnlyAnotherIndexClearsWhatDependsOnIt) {
  Warm warm;
  // Setting the index that is already in place must be a no-op, or each redundant call would throw
  // away inference results.
  warm.db->set_standard_library(warm.db->standard_library());
  EXPECT_EQ(warm.db->cache_sizes_for_test(), kAllWarm);

  auto other = std::make_shared<const StdLibraryIndex>();
  warm.db->set_standard_library(other);
  EXPECT_EQ(warm.db->standard_library(), other);
  // Reference indexes are built from inference results, so they go too.
  EXPECT_EQ(warm.db->cache_sizes_for_test(), (CacheSizes{2, 2, 2, 0, 0, 2, 2, 0}));
}

TEST(BaseDbCreate, BrokenEmbeddedLibraryStops) {
  // The prefix is set inside the statement, so it changes the death-test child and not this
  // process. The anchors in the pattern demand that the message is all the child writes to stderr.
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        BaseDb::create_from(std::unexpected(std::string("line 3: expected `;`")));
      },
      "^kez-lsp: embedded standard library must be valid: line 3: expected `;`\n$");
}

// Runs in a process of its own (the death-test child re-runs only this
// test), so these are the first databases of the process.
TEST(BaseDbCreate, SessionIdsNumberDatabasesAndCopiesKeepTheirs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Assertions that fail in the child would not reach the parent, so the child folds its checks
  // into the exit code. Ids 1 and 2 hold only while no other database was created before these;
  // both generations of copies must report 1.
  EXPECT_EXIT(
      {
        auto first = BaseDb::create();
        auto second = BaseDb::create();
        auto copy = first->clone();
        auto copy_of_copy = copy->clone();
        const bool ok = first->session_id() == 1 && second->session_id() == 2 && copy->session_id() == 1 &&
                        copy_of_copy->session_id() == 1 && copy->interner() == first->interner() &&
                        copy->standard_library() == first->standard_library();
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(BaseDbClone, CopiesEveryCacheAndSharesValues) {
  Warm warm;
  auto copy = warm.db->clone();
  EXPECT_EQ(copy->cache_sizes_for_test(), kAllWarm);
  EXPECT_EQ(copy->stats_for_test(), warm.db->stats_for_test());
  // Equal pointers show that a copy takes over the cached values themselves rather than building
  // them again.
  EXPECT_EQ(copy->item_tree(kA), warm.db->item_tree(kA));
  EXPECT_EQ(copy->file_text(kA), warm.db->file_text(kA));

  // The copy is written on its own; the source keeps its state.
  Change change;
  change.set_file_text(kA, "fn changed() {}");
  copy->apply_change(std::move(change));
  EXPECT_EQ(item_names(*copy->item_tree(kA)), "changed ");
  EXPECT_EQ(item_names(*warm.db->item_tree(kA)), "a ");
  EXPECT_EQ(warm.db->cache_sizes_for_test(), kAllWarm);
}

TEST(BaseDbParse, OneParsePerThreadAndText) {
  Warm warm;
  BaseDb& db = *warm.db;
  const std::uint64_t start = db.stats_for_test().parses;
  auto first = db.parse(kA);
  EXPECT_EQ(db.parse(kA), first);
  EXPECT_EQ(db.stats_for_test().parses, start);  // warmed by the item trees

  std::shared_ptr<const syntax::Parse> on_other_thread;
  // A new thread starts with an empty parse cache, so its first call parses and its second is a
  // hit: one more parse in all. The two results can be compared by address because both are still
  // held.
  std::thread([&] {
    on_other_thread = db.parse(kA);
    db.parse(kA);
  }).join();
  EXPECT_NE(on_other_thread, first);
  EXPECT_EQ(db.stats_for_test().parses, start + 1);

  // An undo brings back an earlier text under a new revision.
  for (const char* bytes : {"fn b() {}", kTextA}) {
    Change change;
    change.set_file_text(kA, bytes);
    db.apply_change(std::move(change));
    db.parse(kA);
  }
  // One parse from the other thread and one for each of the two edits make three. Parses are found
  // by revision, not by text, so going back to kTextA parses again and gives a new object.
  EXPECT_EQ(db.stats_for_test().parses, start + 3);
  EXPECT_NE(db.parse(kA), first);
}

TEST(BaseDbParse, CopiesShareEntriesOtherDatabasesDoNot) {
  Warm warm;
  auto parse = warm.db->parse(kA);
  auto copy = warm.db->clone();
  // A copy keeps the session id and the file revisions of its source, so on the same thread it
  // finds the source's entry without parsing.
  EXPECT_EQ(copy->parse(kA), parse);
  EXPECT_EQ(copy->stats_for_test().parses, warm.db->stats_for_test().parses);

  Warm other;  // same files, same texts, same revisions
  // With file and revision equal in both databases, only the session can tell their entries apart.
  // Without it, one database could be handed the parse of another's text.
  ASSERT_EQ(other.db->vfs().file_revision(kA), warm.db->vfs().file_revision(kA));
  const std::uint64_t before = other.db->stats_for_test().parses;
  other.db->parse(kA);
  EXPECT_EQ(other.db->stats_for_test().parses, before);  // its own warm-up parsed it
  EXPECT_NE(other.db->parse(kA), parse);
}

TEST(BaseDbParse, TheCacheForgetsByFirstInsertion) {
  // The cache belongs to the thread, so a thread of its own gives this test an empty one, whatever
  // earlier tests parsed.
  std::thread([] {
    auto db = BaseDb::create();
    const std::uint32_t files = ThreadParseCache::kCapacity + 1;
    Change change;
    for (std::uint32_t i = 1; i <= files; ++i) change.set_file_text(FileId{i}, "fn f" + std::to_string(i) + "() {}");
    db->apply_change(std::move(change));
    // Stops one file short, which fills the cache to exactly its capacity with nothing dropped
    // yet.
    for (std::uint32_t i = 1; i < files; ++i) db->parse(FileId{i});
    EXPECT_EQ(ThreadParseCache::current().size(), ThreadParseCache::kCapacity);
    EXPECT_EQ(db->stats_for_test().parses, files - 1);
    db->parse(FileId{1});  // a read does not keep the first entry longer
    EXPECT_EQ(db->stats_for_test().parses, files - 1);
    // The one entry too many pushes out file 1, the first inserted, although it was read just
    // before. File 3 is then still a hit, while file 1 must be parsed again. Were reads to renew
    // an entry, file 2 would have gone and the last parse of file 1 would be a hit.
    db->parse(FileId{files});
    EXPECT_EQ(ThreadParseCache::current().size(), ThreadParseCache::kCapacity);
    db->parse(FileId{3});
    EXPECT_EQ(db->stats_for_test().parses, files);
    db->parse(FileId{1});
    EXPECT_EQ(db->stats_for_test().parses, files + 1);
  }).join();
}

TEST(ThreadParseCache, ReinsertingAKeyKeepsItsPlace) {
  ThreadParseCache cache;
  auto parse = std::make_shared<const syntax::Parse>(syntax::parse_source_file("fn f() {}"));
  for (std::uint32_t i = 0; i < ThreadParseCache::kCapacity; ++i) cache.insert({7, 1, FileId{i}}, parse);
  auto replacement = std::make_shared<const syntax::Parse>(syntax::parse_source_file("fn g() {}"));
  // The value is replaced under the same key, so the size stays at capacity and nothing is pushed
  // out.
  cache.insert({7, 1, FileId{0}}, replacement);
  EXPECT_EQ(cache.get({7, 1, FileId{0}}), replacement);
  EXPECT_EQ(cache.size(), ThreadParseCache::kCapacity);
  // Being new, this key needs room, and the entry that leaves is file 0 at revision 1. Had the
  // reinsertion moved it to the back of the order, file 1 would have left instead.
  cache.insert({7, 2, FileId{0}}, parse);  // another revision: a new key
  EXPECT_EQ(cache.get({7, 1, FileId{0}}), nullptr);
  EXPECT_NE(cache.get({7, 1, FileId{1}}), nullptr);
  EXPECT_EQ(cache.get({8, 2, FileId{0}}), nullptr);
}

// Large trees leave by first insertion once their bytes pass the budget,
// long before the count does; the newest stays even alone over it.
TEST(ThreadParseCache, LargeTreesLeaveByBytes) {
  auto parse_of_lines = [](std::size_t lines) {
    std::string text = "fn f() {\n";
    for (std::size_t i = 0; i < lines; ++i) text += "    let value = call(i, 1 + 2);\n";
    text += "}\n";
    return std::make_shared<const syntax::Parse>(syntax::parse_source_file(text));
  };
  ThreadParseCache cache;
  const auto third = parse_of_lines(2500);
  cache.insert({7, 1, FileId{0}}, third);
  const std::size_t one = cache.bytes();
  // These bounds fit the loop below: two or three such trees fit in the budget, so at least one
  // insert follows the first before the budget is passed. If the size of a tree or the budget
  // changes, the line count may need adjusting.
  ASSERT_GT(one, ThreadParseCache::kByteBudget / 4);
  ASSERT_LT(one, ThreadParseCache::kByteBudget / 2);
  std::uint32_t inserted = 1;
  // The same tree under another key counts its bytes again. With a tree of 0.3 budgets, the loop
  // inserts until four entries would take 1.2 budgets; dropping the first leaves three at 0.9,
  // which is inserted - 1.
  while (inserted * one <= ThreadParseCache::kByteBudget) {
    cache.insert({7, 1, FileId{inserted++}}, third);
  }
  // The last insert passed the budget: the first entry went, the rest stayed.
  EXPECT_EQ(cache.get({7, 1, FileId{0}}), nullptr);
  EXPECT_EQ(cache.size(), inserted - 1);
  EXPECT_LE(cache.bytes(), ThreadParseCache::kByteBudget);
  for (std::uint32_t i = 1; i < inserted; ++i) EXPECT_NE(cache.get({7, 1, FileId{i}}), nullptr);

  const auto huge = parse_of_lines(8000);
  // This tree alone is over the budget, so all older entries leave and it stays as the sole one.
  cache.insert({7, 2, FileId{0}}, huge);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get({7, 2, FileId{0}}), huge);
  EXPECT_GT(cache.bytes(), ThreadParseCache::kByteBudget);
  // The huge tree is now the oldest and leaves. That the byte count returns to exactly one small
  // tree shows that the bytes of dropped entries are subtracted in full.
  cache.insert({7, 3, FileId{0}}, third);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.bytes(), one);
}

TEST(BaseDbItemTree, ProjectConfigurationFiltersItems) {
  auto db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{kRoot, kWorkspaceRoot});
  change.set_file_with_path(kA, kRoot, kSourceFile, "/w/a.kez", "#[cfg(x)] fn gated() {} fn plain() {}");
  change.projects.emplace_back(ProjectChange::Set{project_data(with_flag("x")), kProject});
  db->apply_change(std::move(change));

  EXPECT_EQ(item_names(*db->item_tree(kA)), "plain ");
  EXPECT_EQ(item_names(*db->project_item_tree(kProject, kA)), "gated plain ");
  // A project the database does not know counts as one with no flags, so the gated item is left
  // out. Parsing an unknown file, in contrast, stops the program.
  EXPECT_EQ(item_names(*db->project_item_tree(ProjectId{9}, kA)), "plain ");
  const QueryStats stats = db->stats_for_test();
  // Three lowerings, one for each distinct query, come from a single parse. The tree for the
  // unknown project is cached like the others, so asking twice more changes no counter.
  EXPECT_EQ(stats.item_trees, 3u);
  EXPECT_EQ(stats.parses, 1u);
  EXPECT_EQ(db->project_item_tree(ProjectId{9}, kA), db->project_item_tree(ProjectId{9}, kA));
  EXPECT_EQ(db->stats_for_test(), stats);
}

TEST(BaseDbParse, UnknownFileHasNoTextAndCannotBeParsed) {
  auto db = BaseDb::create();
  EXPECT_EQ(db->file_text(FileId{9}), nullptr);
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        db->parse(FileId{9});
      },
      "^kez-lsp: cannot parse unknown file FileId\\(9\\)\n$");
}

TEST(MakeMut, WritesInPlaceOnlyWithoutSnapshots) {
  auto db = BaseDb::create();
  BaseDb* original = db.get();
  EXPECT_EQ(&make_mut(db), original);
  std::shared_ptr<const BaseDb> snapshot = db;
  // The snapshot is a second owner, so make_mut puts a copy into db and returns that. References
  // to the database taken from db earlier still mean the original, which the snapshot keeps alive
  // unchanged.
  BaseDb& written = make_mut(db);
  EXPECT_NE(&written, original);
  EXPECT_EQ(db.get(), &written);
  EXPECT_EQ(snapshot.get(), original);
}

}  // namespace
}  // namespace kez::analysis
