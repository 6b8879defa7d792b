// Many threads query snapshots while the host writes by copy-on-write:
// built to run under ThreadSanitizer (make tsan), and every answer is
// checked against a lowering done from scratch on the snapshot's own text.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis {
namespace {

const SourceRootId kMain{0};
const SourceRootId kExtra{1};
const ProjectId kProject{0};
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
    const ProjectData* project = db.vfs().project(kProject);
    const core::CfgOptions cfg = project != nullptr ? project->cfg : core::CfgOptions{};
    if (!same_tree(*db.item_tree(file), ItemTree::lower(fresh.root))) ++wrong;
    if (!same_tree(*db.project_item_tree(kProject, file), ItemTree::lower_with_cfg(fresh.root, cfg))) ++wrong;
    if (db.parse(file)->errors.size() != fresh.errors.size()) ++wrong;
  }
  return wrong;
}

TEST(BaseDbStress, SnapshotsAnswerAsOneThreadWouldWhileTheHostWrites) {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  const auto embedded = db->standard_library();
  const auto other_library = std::make_shared<const StdLibraryIndex>();
  {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kMain, kWorkspaceRoot});
    change.roots.push_back(SourceRootChange::Set{kExtra, kWorkspaceRoot});
    for (std::uint32_t f = 1; f <= kFiles; ++f) {
      change.set_file_with_path(FileId{f}, f % 3 == 0 ? kExtra : kMain, kSourceFile,
                                "/w/f" + std::to_string(f) + ".kez", file_text_for(f, 0));
    }
    core::CfgOptions cfg;
    cfg.flags.insert("x");
    change.projects.emplace_back(ProjectChange::Set{
        ProjectData::with_cfg(ProjectData::make(FileId{1}, {ProjectRoot{"/w", kMain}}, {}), cfg), kProject});
    db->apply_change(std::move(change));
  }

  std::mutex slot_mutex;
  std::shared_ptr<const BaseDb> published = db;
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> checked{0};

  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      while (!stop.load()) {
        std::shared_ptr<const BaseDb> snapshot;
        {
          std::lock_guard<std::mutex> hold(slot_mutex);
          snapshot = published;
        }
        if (snapshot == nullptr) continue;
        // A lease on an interned id, dropped here while the host may be
        // interning or releasing through a copy of the same interner.
        auto lease = lease_identities(
            snapshot->interner(),
            {snapshot->interner()->intern_definition(kFileMap, 1, 1, "fn:worker" + std::to_string(w))}, {});
        wrong += check_snapshot(*snapshot);
        ++checked;
        // The snapshot and the lease die on this thread, possibly as the
        // last holders.
      }
    });
  }

  std::uint64_t seed = 12345;
  auto next = [&seed](std::uint32_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed >> 33) % bound;
  };
  bool extra_present = true;
  for (std::uint32_t step = 1; step <= 1000; ++step) {
    const bool keep_snapshot = next(2) == 0;
    if (!keep_snapshot) {
      std::lock_guard<std::mutex> hold(slot_mutex);
      published = nullptr;
    } else if (step % 10 == 0) {
      // A copy of a database that workers are filling right now.
      auto copy = db->clone();
      wrong += check_snapshot(*copy);
    }
    BaseDb& writable = make_mut(db);
    Change change;
    switch (next(6)) {
      case 0:
      case 1: {
        const std::uint32_t f = 1 + next(kFiles);
        change.set_file_text(FileId{f}, file_text_for(f, step));
        break;
      }
      case 2: {
        const std::uint32_t f = 1 + next(kFiles);
        change.set_file_with_path(FileId{f}, kMain, kSourceFile, "/w/f" + std::to_string(f) + ".kez",
                                  file_text_for(f, step));
        break;
      }
      case 3:
        change.remove_file(FileId{1 + next(kFiles)});
        break;
      case 4:
        if (extra_present) {
          change.roots.push_back(SourceRootChange::Remove{kExtra});
        } else {
          change.roots.push_back(SourceRootChange::Set{kExtra, kWorkspaceRoot});
          change.set_file_with_path(FileId{3}, kExtra, kSourceFile, "/w/f3.kez", file_text_for(3, step));
        }
        extra_present = !extra_present;
        break;
      default:
        writable.set_standard_library(step % 2 == 0 ? embedded : other_library);
        break;
    }
    writable.apply_change(std::move(change));
    std::lock_guard<std::mutex> hold(slot_mutex);
    published = db;
  }
  // Let the workers see the final state at least once more.
  const int before = checked.load();
  while (checked.load() < before + 8) std::this_thread::yield();
  stop = true;
  for (std::thread& worker : workers) worker.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(checked.load(), 8);
  EXPECT_EQ(check_snapshot(*db), 0);
}

}  // namespace
}  // namespace kez::analysis
