/*
 * Checks that ids are stable, counted and recycled, first on one thread and then under contention.
 * Most tests intern keys through a shared interner, hand the ids to a lease, drop the lease and
 * read the resulting counts through inspect. Two tests use the bare interner directly, to compare
 * stored keys and to reach the end of the id space. Expected id numbers rely on each test starting
 * with an empty interner, whose first id is 0.
 */
#include "server/analysis/identity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "common/core/stop.hpp"

namespace kez::analysis {
namespace {

// Fixes the map to kind 0, id 1, so keys interned through this helper differ only in text unless a
// file is given.
DefId def(IdentityInterner& interner, std::string_view key, std::uint32_t file = 1) {
  return interner.intern_definition(0, 1, file, key);
}

TEST(IdentityInterner, InterningTheSameKeyAddsAHolder) {
  auto shared = std::make_shared<SharedInterner>();
  const DefId first = shared->intern_definition(0, 1, 1, "fn:main#0");
  const DefId again = shared->intern_definition(0, 1, 1, "fn:main#0");
  EXPECT_EQ(first, again);
  EXPECT_EQ(shared->inspect([&](const IdentityInterner& i) { return i.definition_count(first); }), 2u);

  lease_identities(shared, {first}, {});  // dropped at once: one holder gone
  shared->inspect([&](const IdentityInterner& i) {
    EXPECT_EQ(i.definition_count(first), 1u);
    ASSERT_NE(i.definition(first), nullptr);
    EXPECT_EQ(i.definition(first)->key, "fn:main#0");
  });
  EXPECT_EQ(shared->intern_definition(0, 1, 1, "fn:main#0"), first);
}

TEST(IdentityInterner, EveryFieldOfTheKeyCounts) {
  IdentityInterner interner;
  // Each later entry differs from the first in a single field; the last two change only the key
  // text, by one digit and by letter case. If hashing or equality merged two of them, the set
  // below would hold fewer than six ids.
  const DefLoc locs[] = {
      {0, 1, 1, "fn:f#0"}, {1, 1, 1, "fn:f#0"}, {0, 2, 1, "fn:f#0"},
      {0, 1, 2, "fn:f#0"}, {0, 1, 1, "fn:f#1"}, {0, 1, 1, "fn:F#0"},
  };
  std::set<DefId> ids;
  for (const DefLoc& loc : locs) ids.insert(interner.intern_definition(loc.map_kind, loc.map_id, loc.file, loc.key));
  EXPECT_EQ(ids.size(), std::size(locs));
  for (const DefLoc& loc : locs) {
    const DefId id = interner.intern_definition(loc.map_kind, loc.map_id, loc.file, loc.key);
    ASSERT_NE(interner.definition(id), nullptr);
    EXPECT_EQ(*interner.definition(id), loc);
  }
}

TEST(IdentityInterner, ModulesHaveTheirOwnNumberSpace) {
  auto shared = std::make_shared<SharedInterner>();
  const DefId chunk = shared->intern_definition(0, 3, 3, "chunk");
  const ModuleId root = shared->intern_root_module(0, 3, 3);
  const ModuleId util = shared->intern_child_module(0, 3, root, "util", 0);
  const ModuleId util_again = shared->intern_child_module(0, 3, root, "util", 0);
  const ModuleId util_second = shared->intern_child_module(0, 3, root, "util", 1);
  // Same name and ordinal as util, but its parent is util instead of root, so it must get its own
  // id. The four modules receive 0, 1, 2 and 3.
  const ModuleId nested = shared->intern_child_module(0, 3, util, "util", 0);
  EXPECT_EQ(chunk.value, 0u);
  EXPECT_EQ(root.value, 0u);
  EXPECT_EQ(util, util_again);
  EXPECT_EQ(std::set<ModuleId>({root, util, util_second, nested}).size(), 4u);
  // A root and a child built from the same numbers never meet.
  EXPECT_NE(shared->intern_root_module(0, 3, 0), shared->intern_child_module(0, 3, ModuleId(3), "", 0));
  const ModuleLoc root_loc{ModuleLoc::Root{0, 3, 3}};
  const ModuleLoc child_loc{ModuleLoc::Child{"", 0, 3, ModuleId(3), 0}};
  EXPECT_FALSE(root_loc == child_loc);
}

TEST(IdentityLease, FreedIdsAreReusedLastFreedFirst) {
  auto shared = std::make_shared<SharedInterner>();
  std::vector<DefId> map_ids;
  // The keys get ids 0, 1 and 2, and the lease returns them in that order. The free list then ends
  // in 2, so the next new keys receive 2, 1, 0 and finally the fresh slot 3. "fn:a#0" gets 1 again
  // only because of its place in that order; its old entry was erased.
  for (const char* key : {"chunk", "fn:a#0", "fn:b#0"}) map_ids.push_back(shared->intern_definition(0, 1, 1, key));
  const ModuleId root = shared->intern_root_module(0, 1, 1);
  auto lease = lease_identities(shared, map_ids, {root});
  auto holder = lease;  // a second pointer to the same map keeps the ids
  lease.reset();
  EXPECT_EQ(shared->inspect([](const IdentityInterner& i) { return i.live_definitions(); }), 3u);
  holder.reset();
  shared->inspect([&](const IdentityInterner& i) {
    EXPECT_EQ(i.live_definitions(), 0u);
    EXPECT_EQ(i.live_modules(), 0u);
    for (DefId id : map_ids) {
      EXPECT_EQ(i.definition(id), nullptr);
      EXPECT_EQ(i.definition_count(id), 0u);
    }
  });
  EXPECT_EQ(shared->intern_definition(0, 1, 1, "fn:new#0"), map_ids[2]);
  EXPECT_EQ(shared->intern_definition(0, 1, 1, "fn:a#0"), map_ids[1]);
  EXPECT_EQ(shared->intern_definition(0, 1, 1, "chunk"), map_ids[0]);
  EXPECT_EQ(shared->intern_definition(0, 1, 1, "fn:c#0").value, 3u);
  // A different root key receives the freed module id, which shows that recycling goes by slot and
  // not by key.
  EXPECT_EQ(shared->intern_root_module(0, 9, 9), root);
}

TEST(IdentityLease, ReleasingMatchesHoldsAndNeverGoesBelowZero) {
  // Each case interns one key some number of times and then lists its id in a lease that is
  // dropped at once. With one hold named three times, the first release takes the count from 1 to
  // 0 and frees the id, and the other two find an empty slot and change nothing.
  struct Case {
    const char* name;
    int interned;        // times the key is interned
    int named_in_lease;  // times the lease lists its id
    std::uint32_t count_after;
    bool live_after;
  };
  const Case cases[] = {
      {"one hold, one release", 1, 1, 0, false},
      {"two holds, one release", 2, 1, 1, true},
      {"two holds, named twice", 2, 2, 0, false},
      {"one hold, named twice", 1, 2, 0, false},
      {"one hold, named three times", 1, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<SharedInterner>();
    DefId id;
    for (int i = 0; i < c.interned; ++i) id = shared->intern_definition(0, 1, 1, "struct:S#0");
    lease_identities(shared, std::vector<DefId>(c.named_in_lease, id), {});
    shared->inspect([&](const IdentityInterner& i) {
      EXPECT_EQ(i.definition_count(id), c.count_after);
      EXPECT_EQ(i.definition(id) != nullptr, c.live_after);
    });
    // A freed id is on the free list once: the next two new keys get it and
    // then a fresh slot.
    const DefId next = shared->intern_definition(0, 1, 1, "fn:x#0");
    const DefId after = shared->intern_definition(0, 1, 1, "fn:y#0");
    EXPECT_EQ(next == id, !c.live_after);
    // If the id was freed, the first new key took 0 and this one opens slot 1. If it stayed live,
    // the new keys take 1 and 2.
    EXPECT_EQ(after.value, c.live_after ? 2u : 1u);
  }
}

TEST(IdentityLease, IdsTheInternerNeverGaveAreIgnored) {
  auto shared = std::make_shared<SharedInterner>();
  const DefId known = shared->intern_definition(0, 1, 1, "fn:f#0");
  // One definition slot exists, so 7 and 1'000'000 lie past the end, and with no module slots even
  // module 0 does. Release must skip them without growing the tables.
  lease_identities(shared, {DefId(7), DefId(1'000'000)}, {ModuleId(0), ModuleId(5)});
  shared->inspect([&](const IdentityInterner& i) {
    EXPECT_EQ(i.definition_count(known), 1u);
    EXPECT_EQ(i.definition_slot_count(), 1u);
    EXPECT_EQ(i.module_slot_count(), 0u);
  });
}

TEST(IdentityLease, OutlivingTheInternerReleasesNothing) {
  auto shared = std::make_shared<SharedInterner>();
  const DefId id = shared->intern_definition(0, 1, 1, "fn:f#0");
  auto lease = lease_identities(shared, {id}, {});
  std::weak_ptr<SharedInterner> watch = shared;
  // The lease holds the interner weakly, so this drops the last owner and destroys it.
  shared.reset();
  EXPECT_TRUE(watch.expired());
  lease.reset();  // must neither touch freed memory nor stop
  // An empty weak pointer cannot be locked, so the destructor at the end of the test skips the
  // release.
  IdentityLease without_interner({DefId(0)}, {ModuleId(0)}, {});
  EXPECT_EQ(without_interner.definitions(), std::vector<DefId>{DefId(0)});
}

// With room for two slots, "a" and "b" take 0 and 1. Interning "a" again raises its count to 2, so
// it must be listed twice before its id is free for "c". After that the free list is empty and
// both slots are used, so "d" has to stop. The DeathTest suffix makes GoogleTest run this suite
// before the others, ahead of the test that starts threads.
TEST(IdentityInternerDeathTest, IdSpacesEndWithAStop) {
  IdentityInterner interner;
  interner.limit_id_space_for_test(2);
  const DefId a = def(interner, "a");
  def(interner, "b");
  EXPECT_EQ(def(interner, "a"), a);  // known keys still resolve at the limit
  interner.release({a, a}, {});
  EXPECT_EQ(def(interner, "c"), a);  // and freed ids are reused there
  // The statement runs in a child process, so neither the prefix nor the failed intern affects the
  // interner used below.
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        def(interner, "d");
      },
      "^kez-lsp: definition identity space exhausted\n$");

  // The same limit applies to modules: two distinct roots fill both slots, and the child is the
  // third key.
  interner.intern_module(ModuleLoc{ModuleLoc::Root{0, 1, 1}});
  interner.intern_module(ModuleLoc{ModuleLoc::Root{0, 2, 2}});
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        interner.intern_module(ModuleLoc{ModuleLoc::Child{"m", 0, 1, ModuleId(0), 0}});
      },
      "^kez-lsp: module identity space exhausted\n$");
}

// Maps are built on one thread and often dropped on another (a worker lets
// go of the last snapshot holding them). Every hold taken must come back,
// whichever thread gives it back.
TEST(IdentityLeaseStress, LeasesDroppedOnOtherThreadsGiveEveryIdBack) {
  constexpr int kBuilders = 4;
  constexpr int kDroppers = 3;
  constexpr int kMapsPerBuilder = 300;
  constexpr int kKeysPerMap = 12;
  auto shared = std::make_shared<SharedInterner>();

  std::mutex queue_mutex;
  std::condition_variable ready;
  std::deque<std::shared_ptr<IdentityLease>> handed_over;
  std::atomic<int> builders_left{kBuilders};

  std::vector<std::thread> threads;
  for (int b = 0; b < kBuilders; ++b) {
    threads.emplace_back([&, b] {
      for (int m = 0; m < kMapsPerBuilder; ++m) {
        std::vector<DefId> defs;
        // Keys overlap between builders, so holds on one id are taken and
        // given back by many threads at once.
        for (int k = 0; k < kKeysPerMap; ++k) {
          // Builder 0 at map 1 and builder 1 at map 0 both intern "fn:f1#0" in file 0 when k is 0.
          // There are at most 3 files times 40 names, or 120 keys, while the twelve keys within
          // one map are all different.
          defs.push_back(shared->intern_definition(1, 0, static_cast<std::uint32_t>(k % 3),
                                                   "fn:f" + std::to_string((m + k + b) % 40) + "#0"));
        }
        // The child's key contains the root's id. The root is interned first and both go back in
        // one release, so that id cannot pass to another module while this child is held.
        const ModuleId root = shared->intern_root_module(1, 0, static_cast<std::uint32_t>(m % 5));
        const ModuleId child = shared->intern_child_module(1, 0, root, "m" + std::to_string(b), 0);
        auto lease = lease_identities(shared, std::move(defs), {root, child});
        std::lock_guard<std::mutex> hold(queue_mutex);
        handed_over.push_back(std::move(lease));
        ready.notify_one();
      }
      if (--builders_left == 0) {
        // The counter drops outside the mutex, so the notify takes it. Otherwise the wake-up could
        // fall between a dropper's check of the condition and its sleep, and that thread would
        // wait forever.
        std::lock_guard<std::mutex> hold(queue_mutex);
        ready.notify_all();
      }
    });
  }
  for (int d = 0; d < kDroppers; ++d) {
    threads.emplace_back([&] {
      for (;;) {
        // Declared outside the inner block so that the lease survives the queue lock's release.
        std::shared_ptr<IdentityLease> lease;
        {
          std::unique_lock<std::mutex> hold(queue_mutex);
          ready.wait(hold, [&] { return !handed_over.empty() || builders_left == 0; });
          // Empty after the wait means that all builders are done. Leases still queued at that
          // point are drained first, since a non-empty queue also ends the wait.
          if (handed_over.empty()) return;
          lease = std::move(handed_over.front());
          handed_over.pop_front();
        }
        lease.reset();  // released outside the queue lock, on this thread
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const auto [slots, module_slots] = shared->inspect([](const IdentityInterner& i) {
    EXPECT_EQ(i.live_definitions(), 0u);
    EXPECT_EQ(i.live_modules(), 0u);
    for (std::uint32_t id = 0; id < i.definition_slot_count(); ++id) EXPECT_EQ(i.definition_count(DefId(id)), 0u);
    return std::pair(i.definition_slot_count(), i.module_slot_count());
  });
  EXPECT_GT(slots, 0u);
  // Each slot is free exactly once: as many new keys as slots reuse them all,
  // and the next one opens a new slot.
  std::set<DefId> reused;
  for (std::size_t k = 0; k < slots; ++k) reused.insert(shared->intern_definition(0, 0, 0, "n" + std::to_string(k)));
  EXPECT_EQ(reused.size(), slots);
  // As many distinct ids as slots, with the largest being slots - 1, means that each id from 0
  // upward was reused once. A lost id would have forced a new slot, and one freed twice would have
  // shrunk the set.
  EXPECT_EQ(reused.rbegin()->value, slots - 1);
  EXPECT_EQ(shared->intern_definition(0, 0, 0, "one more").value, slots);
  std::set<ModuleId> modules;
  for (std::size_t k = 0; k < module_slots; ++k) modules.insert(shared->intern_root_module(2, 0, k));
  EXPECT_EQ(modules.size(), module_slots);
  EXPECT_EQ(shared->intern_root_module(3, 0, 0).value, module_slots);
}

}  // namespace
}  // namespace kez::analysis
