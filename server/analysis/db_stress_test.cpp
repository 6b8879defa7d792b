// Many threads query snapshots while the host writes by copy-on-write:
// built to run under ThreadSanitizer (make tsan), and every answer is
// checked against a lowering done from scratch on the snapshot's own text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/def_map_query.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/stress_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using testing::SnapshotCheckers;
using testing::StressWorkspace;

constexpr std::uint32_t kFiles = 12;

bool same_tree(const ItemTree& a, const ItemTree& b) {
  return a.items() == b.items() && a.imports() == b.imports() && a.fingerprint() == b.fingerprint();
}

std::string file_text_for(std::uint32_t file, std::uint32_t version) {
  std::string out = "use m::item" + std::to_string(version % 3) + ";\n";
  out += "#[cfg(x)] fn gated" + std::to_string(file) + "() {}\n";
  out += "fn f" + std::to_string(file) + "_" + std::to_string(version) + "(a: i64) -> i64 { a }\n";
  if (version % 2 == 0) out += "struct S" + std::to_string(version) + " { x: i64 }\n";
  return out;
}

// Every answer of `db` for a file it holds equals a lowering of its text
// made here from scratch, with and without the project's configuration.
// Returns the number of files whose answers differed.
int check_snapshot(const BaseDb& db) {
  int wrong = 0;
  for (std::uint32_t raw = 1; raw <= kFiles; ++raw) {
    const FileId file{raw};
    const FileText text = db.file_text(file);
    if (text == nullptr) continue;
    const syntax::Parse fresh = syntax::parse_source_file(*text);
    const ProjectData* project = db.vfs().project(StressWorkspace::kProject);
    const core::CfgOptions cfg = project != nullptr ? project->cfg : core::CfgOptions{};
    if (!same_tree(*db.item_tree(file), ItemTree::lower(fresh.root))) ++wrong;
    if (!same_tree(*db.project_item_tree(StressWorkspace::kProject, file),
                   ItemTree::lower_with_cfg(fresh.root, cfg))) {
      ++wrong;
    }
    if (db.parse(file)->errors.size() != fresh.errors.size()) ++wrong;
  }
  return wrong;
}

// How far `query` raised one of `db`'s miss counters. The host asks between
// its edit and the next publish, when no worker holds `db`: the count is
// the host's own work, whatever the workers did meanwhile, where the
// database's total would also count whichever worker got there first.
template <class Query>
std::uint64_t host_count(const BaseDb& db, std::uint64_t QueryStats::*counter, Query query) {
  const std::uint64_t before = db.stats_for_test().*counter;
  query();
  return db.stats_for_test().*counter - before;
}

// Once the checkers are joined, the host is the only thread that queries:
// its edits (seeded, so the same on every run) and the work they cause are
// its own, whatever order the threads ran in before. Edits `steps` files
// from version `first` on, checking each result; returns the counter's
// growth and adds the check's findings to `wrong`. The host first checks
// the current text uncounted: whether a worker had already built its map
// and index is the scheduler's choice, and each edit's work is reckoned
// from them; after that check they stand in every order.
template <typename Check>
std::uint64_t host_work_after_workers(StressWorkspace& workspace, std::uint32_t first, std::uint32_t steps,
                                      std::uint64_t QueryStats::*counter, Check check, int& wrong) {
  std::shared_ptr<BaseDb>& db = workspace.db();
  wrong += check(*db);
  std::uint64_t work = 0;
  for (std::uint32_t step = first; step < first + steps; ++step) {
    workspace.random_edit(step, [&](Change& change, std::uint32_t) {
      workspace.set_text(change, workspace.next_file(), step);
    });
    work += host_count(*db, counter, [&] { wrong += check(*db); });
  }
  return work;
}

TEST(BaseDbStress, SnapshotsAnswerAsOneThreadWouldWhileTheHostWrites) {
  StressWorkspace workspace(kFiles, &file_text_for, 12345);
  std::shared_ptr<BaseDb>& db = workspace.db();
  core::CfgOptions cfg;
  cfg.flags.insert("x");
  workspace.open(ProjectData::with_cfg(StressWorkspace::main_project(), cfg));

  SnapshotCheckers checkers(4, [](int worker, const std::shared_ptr<const BaseDb>& snapshot, const CancelFlag&) {
    // A lease on an interned id, dropped on return while the host may be
    // interning or releasing through a copy of the same interner; the lease
    // and the snapshot may die on this thread as the last holders.
    auto lease = lease_identities(
        snapshot->interner(),
        {snapshot->interner()->intern_definition(kFileMap, 1, 1, "fn:worker" + std::to_string(worker))}, {});
    return check_snapshot(*snapshot);
  });
  checkers.publish(db);

  int copies_wrong = 0;
  for (std::uint32_t step = 1; step <= 1000; ++step) {
    const bool keep_snapshot = workspace.next(2) == 0;
    if (!keep_snapshot) {
      checkers.withdraw();
    } else if (step % 10 == 0) {
      // A copy of a database that workers are filling right now.
      auto copy = db->clone();
      copies_wrong += check_snapshot(*copy);
    }
    workspace.random_edit(step, [&](Change& change, std::uint32_t kind) {
      if (kind < 2) {
        workspace.set_text(change, workspace.next_file(), step);
      } else if (kind == 2) {
        workspace.set_file(change, workspace.next_file(), StressWorkspace::kMain, step);
      } else {
        change.remove_file(FileId{workspace.next_file()});
      }
    });
    checkers.publish(db);
  }
  checkers.finish(8);

  EXPECT_EQ(checkers.wrong(), 0);
  EXPECT_EQ(copies_wrong, 0);
  EXPECT_EQ(check_snapshot(*db), 0);
}

// Most edits move items without changing them: blank lines above, a
// body that grows; every seventh adds a struct.
std::string moving_text_for(std::uint32_t file, std::uint32_t version) {
  std::string out(version % 4, '\n');
  out += "pub fn g" + std::to_string(file) + "(a: i64) -> i64 { a" + std::string(version % 5, ' ') + " }\n";
  if (version % 7 == 0) out += "struct Extra" + std::to_string(file) + " { x: i64 }\n";
  out += "fn h" + std::to_string(file) + "() -> i64 { g" + std::to_string(file) + "(1) }\n";
  return out;
}

// Every function and struct of the snapshot's project map stands where the
// snapshot's own text names it, and each function infers; the maps are the
// copies with moved items that some thread made first.
int check_places(const BaseDb& db) {
  const std::shared_ptr<const DefMap> map = db.project_def_map(StressWorkspace::kProject);
  if (map == nullptr) return 1;
  if (db.member_index_for_map(DefMapKey{kProjectMap, StressWorkspace::kProject.value}, map) == nullptr) return 1;
  int wrong = 0;
  for (const Definition& d : map->definitions()) {
    if (d.kind != DefinitionKind::Function && d.kind != DefinitionKind::Struct) continue;
    const FileText text = db.file_text(d.name_range.file);
    const core::TextRange at = d.name_range.range;
    if (text == nullptr || at.end > text->size() || text->substr(at.start, at.length()) != d.name) ++wrong;
    if (d.kind == DefinitionKind::Function && db.infer(d.id) == nullptr) ++wrong;
  }
  return wrong;
}

TEST(BaseDbStress, MovedMapsServeSnapshotsWhileTheHostMovesItems) {
  StressWorkspace workspace(kFiles, &moving_text_for, 424242);
  std::shared_ptr<BaseDb>& db = workspace.db();
  workspace.open(StressWorkspace::main_project());

  SnapshotCheckers checkers(4, [](int, const std::shared_ptr<const BaseDb>& snapshot, const CancelFlag&) {
    return check_places(*snapshot);
  });
  checkers.publish(db);
  int host_wrong = 0;
  for (std::uint32_t step = 1; step <= 300; ++step) {
    if (workspace.next(3) == 0) checkers.withdraw();
    workspace.random_edit(step, [&](Change& change, std::uint32_t) {
      workspace.set_text(change, workspace.next_file(), step);
    });
    // Half of the time the host moves the map itself, racing the workers
    // that hold the snapshot before this edit.
    if (step % 2 == 0) {
      host_wrong += check_places(*db);
    }
    checkers.publish(db);
  }
  checkers.finish(8);
  EXPECT_EQ(checkers.wrong(), 0);
  EXPECT_EQ(host_wrong, 0);
  // Whether the host or a worker moved a map first is the scheduler's
  // choice; with the workers joined, the host's own edits must move some.
  EXPECT_GT(host_work_after_workers(workspace, 301, 20, &QueryStats::moved_def_maps, &check_places, host_wrong), 0u);
  EXPECT_EQ(host_wrong, 0);
  EXPECT_EQ(check_places(*db), 0);
}

// Enough functions in each file that a member index makes its callables on
// helper threads; a name that changes with the version makes some edits
// build the map and the index again.
std::string many_callables_text_for(std::uint32_t file, std::uint32_t version) {
  std::string out;
  for (int i = 0; i < 70; ++i) {
    out += "pub fn c" + std::to_string(file) + "_" + std::to_string(i) + "(a: i64, b: String) -> i64 { a }\n";
  }
  out += "fn v" + std::to_string(file) + "_" + std::to_string(version % 5) + "() -> bool { true }\n";
  return out;
}

// Every function of the snapshot's project map has the callable type its
// text gives it in the member index the snapshot holds for that map.
int check_callables(const BaseDb& db) {
  const std::shared_ptr<const DefMap> map = db.project_def_map(StressWorkspace::kProject);
  if (map == nullptr) return 1;
  const std::shared_ptr<const MemberIndex> index =
      db.member_index_for_map(DefMapKey{kProjectMap, StressWorkspace::kProject.value}, map);
  if (index == nullptr) return 1;
  int wrong = 0;
  for (const Definition& d : map->definitions()) {
    if (d.kind != DefinitionKind::Function) continue;
    const auto callable = index->callables.find(d.id);
    if (callable == index->callables.end()) {
      ++wrong;
      continue;
    }
    const CallableTy& ty = callable->second.ty;
    const bool taking = d.name.starts_with("c");
    if (ty.params.size() != (taking ? 2u : 0u) || ty.ret.to_string() != (taking ? "i64" : "bool")) ++wrong;
    if (taking && ty.params[1].to_string() != "String") ++wrong;
  }
  return wrong;
}

TEST(BaseDbStress, MemberIndexesMadeOnHelpersServeSnapshotsWhileTheHostWrites) {
  StressWorkspace workspace(kFiles, &many_callables_text_for, 777);
  std::shared_ptr<BaseDb>& db = workspace.db();
  workspace.open(StressWorkspace::main_project());

  SnapshotCheckers checkers(4, [](int, const std::shared_ptr<const BaseDb>& snapshot, const CancelFlag&) {
    return check_callables(*snapshot);
  });
  checkers.publish(db);
  int host_wrong = 0;
  for (std::uint32_t step = 1; step <= 60; ++step) {
    if (workspace.next(3) == 0) checkers.withdraw();
    workspace.random_edit(step, [&](Change& change, std::uint32_t) {
      workspace.set_text(change, workspace.next_file(), step);
    });
    if (step % 2 == 0) {
      host_wrong += check_callables(*db);
    }
    checkers.publish(db);
  }
  checkers.finish(8);
  EXPECT_EQ(checkers.wrong(), 0);
  EXPECT_EQ(host_wrong, 0);
  // As above: counted only once no worker can build an index first; the
  // seeded edits rename functions, and each rename needs a new index.
  EXPECT_GT(host_work_after_workers(workspace, 61, 10, &QueryStats::member_indexes, &check_callables, host_wrong), 1u);
  EXPECT_EQ(host_wrong, 0);
  EXPECT_EQ(check_callables(*db), 0);
}

// Functions without generic parameters, with one and no bound, and with
// one bounded parameter: enough that a member index makes its callables on
// helper threads. The version renames one function, so that each edit
// builds the map and its index anew.
std::string mixed_callables_text_for(std::uint32_t file, std::uint32_t version) {
  const std::string f = std::to_string(file);
  std::string out = "pub trait Marked" + f + " {}\n";
  for (int i = 0; i < 30; ++i) {
    const std::string n = f + "_" + std::to_string(i);
    out += "pub fn plain" + n + "(a: i64) -> i64 { a }\n";
    out += "pub fn open" + n + "<T>(a: T) -> T { a }\n";
    out += "pub fn bound" + n + "<T: Marked" + f + ">(a: T) -> T { a }\n";
  }
  out += "fn v" + f + "_" + std::to_string(version % 5) + "() -> bool { true }\n";
  return out;
}

// How many functions of `map` hold other lists in `index` than their kind
// calls for: the one shared empty list of each where they have no generic
// parameter or no bound of their own, else a list of their own with one
// entry.
int wrong_lists(const DefMap& map, const MemberIndex& index) {
  int wrong = 0;
  for (const Definition& d : map.definitions()) {
    if (d.kind != DefinitionKind::Function) continue;
    const auto found = index.callables.find(d.id);
    if (found == index.callables.end()) {
      ++wrong;
      continue;
    }
    const CallableTemplate& callable = found->second;
    const bool bounded = d.name.starts_with("bound");
    const bool generic = bounded || d.name.starts_with("open");
    if (generic == (callable.generics == member::no_generics()) || callable.generics->size() != (generic ? 1u : 0u)) {
      ++wrong;
    }
    if (bounded == (callable.bounds == member::no_bounds()) || callable.bounds->size() != (bounded ? 1u : 0u)) {
      ++wrong;
    }
  }
  return wrong;
}

// The callables without generic parameters or bounds of their own share one
// empty list of each, copied on every thread that makes callables. Several
// threads ask a fresh snapshot for its member index at once (each that
// misses the cache builds one, its callables on helper threads), then each
// builds one of its own, held until every thread's build is inside, so that
// the builds surely overlap; another thread drops the snapshot before, whose
// index may die there. The lists stay empty and shared, and once everything
// is gone their counts are what they were.
TEST(BaseDbStress, CallablesShareTheEmptyListsOnEveryThreadThatMakesOrDropsThem) {
  const long generics_held = member::no_generics().use_count();
  const long bounds_held = member::no_bounds().use_count();
  constexpr int kThreads = 4;
  std::vector<int> wrong(kThreads + 1, 0);
  {
    StressWorkspace workspace(kFiles, &mixed_callables_text_for, 31337);
    std::shared_ptr<BaseDb>& db = workspace.db();
    workspace.open(StressWorkspace::main_project());
    std::shared_ptr<const BaseDb> previous;
    for (std::uint32_t step = 1; step <= 16; ++step) {
      Change change;
      workspace.set_text(change, workspace.next_file(), step);
      make_mut(db).apply_change(std::move(change));
      const std::shared_ptr<const BaseDb> snapshot = db;
      const std::shared_ptr<const DefMap> map = snapshot->project_def_map(StressWorkspace::kProject);
      ASSERT_NE(map, nullptr);
      const DefMapKey key{kProjectMap, StressWorkspace::kProject.value};
      std::latch start(kThreads + 1);
      // The threads' own builds wait here for one another before they make
      // their callables, on helper threads as the database's builds do.
      std::latch inside(kThreads);
      std::atomic<int> held{0};
      const ForEachIndex held_together = [&](std::size_t tasks, const std::function<void(std::size_t)>& task) {
        held.fetch_add(1);
        inside.arrive_and_wait();
        for_each_on_helpers(tasks, 2, task);
      };
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          start.arrive_and_wait();
          const std::shared_ptr<const MemberIndex> index = snapshot->member_index_for_map(key, map);
          wrong[t] += index == nullptr ? 1 : wrong_lists(*map, *index);
          const MemberIndex own = MemberIndex::build_shared(map, snapshot->standard_library(), held_together);
          wrong[t] += wrong_lists(*map, own);
        });
      }
      threads.emplace_back([&] {
        start.arrive_and_wait();
        previous.reset();
      });
      for (std::thread& thread : threads) thread.join();
      EXPECT_EQ(held.load(), kThreads) << "builds held together in step " << step;
      previous = snapshot;
    }
    const auto map = db->project_def_map(StressWorkspace::kProject);
    wrong[kThreads] += wrong_lists(*map, *db->member_index_for_map({kProjectMap, StressWorkspace::kProject.value}, map));
  }
  for (int t = 0; t <= kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(member::no_generics().use_count(), generics_held);
  EXPECT_EQ(member::no_bounds().use_count(), bounds_held);
}

// A cached body's lookup by position is made by whichever thread first
// asks; threads that ask at once all get the answers a scan gives.
TEST(BaseDbStress, FirstLookupsOfASharedSourceMapRace) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "let v" + std::to_string(i) + " = f(v" + std::to_string(i) + " + 1);\n";
  const auto parse = syntax::parse_source_file(text);
  for (int round = 0; round < 8; ++round) {
    const auto map = std::make_shared<const BodySourceMap>(lower_chunk_body(DefId(0), FileId(1), parse.root).source_map);
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (auto offset = static_cast<std::uint32_t>(t); offset < text.size(); offset += 7) {
          if (map->ids_at(FileId(1), offset) != map->ids_at_by_scan(FileId(1), offset)) ++wrong[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << " in round " << round;
  }
}

}  // namespace
}  // namespace kez::analysis
