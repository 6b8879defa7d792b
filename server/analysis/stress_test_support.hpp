#pragma once
// What the snapshot stress tests share: a workspace of numbered files that
// the host edits at random by copy-on-write, and threads that check
// whatever snapshot is published until they are told to stop.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/analysis/reference_index.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis::testing {

// Files 1..count live at "/w/fN.kez"; every third one lives in a second
// root that the host removes and restores.
class StressWorkspace {
 public:
  static constexpr SourceRootId kMain{0};
  static constexpr SourceRootId kExtra{1};
  static constexpr ProjectId kProject{0};
  // The text of `file` at edit `version`; version 0 is the first state.
  using TextFor = std::string (*)(std::uint32_t file, std::uint32_t version);

  StressWorkspace(std::uint32_t files, TextFor text_for, std::uint64_t seed)
      : files_(files), text_for_(text_for), seed_(seed) {}

  // The project over the main root, rooted at file 1.
  static ProjectData main_project() { return ProjectData::make(FileId{1}, {ProjectRoot{"/w", kMain}}, {}); }

  // Both roots, every file at version 0, and `project`.
  void open(ProjectData project) {
    Change change;
    change.roots.push_back(SourceRootChange::Set{kMain, kWorkspaceRoot});
    change.roots.push_back(SourceRootChange::Set{kExtra, kWorkspaceRoot});
    for (std::uint32_t f = 1; f <= files_; ++f) set_file(change, f, home_root(f), 0);
    change.projects.emplace_back(ProjectChange::Set{std::move(project), kProject});
    db_->apply_change(std::move(change));
  }

  std::shared_ptr<BaseDb>& db() { return db_; }
  std::uint32_t files() const { return files_; }
  bool extra_present() const { return extra_present_; }
  static SourceRootId home_root(std::uint32_t file) { return file % 3 == 0 ? kExtra : kMain; }

  // A number below `bound` from a fixed sequence, so a failure replays.
  std::uint32_t next(std::uint32_t bound) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(seed_ >> 33) % bound;
  }
  std::uint32_t next_file() { return 1 + next(files_); }

  void set_text(Change& change, std::uint32_t file, std::uint32_t version) const {
    change.set_file_text(FileId{file}, text_for_(file, version));
  }
  void set_file(Change& change, std::uint32_t file, SourceRootId root, std::uint32_t version) const {
    change.set_file_with_path(FileId{file}, root, kSourceFile, "/w/f" + std::to_string(file) + ".kez",
                              text_for_(file, version));
  }

  // One random edit, applied by copy-on-write. Of six equally likely kinds
  // the first four (0 to 3) are the test's own, made by
  // `edit_file(change, kind)`; the fifth removes or restores the extra root
  // and the sixth swaps the standard library. `version` numbers the edit.
  template <class EditFile>
  void random_edit(std::uint32_t version, EditFile edit_file) {
    BaseDb& writable = make_mut(db_);
    Change change;
    const std::uint32_t kind = next(6);
    if (kind < 4) {
      edit_file(change, kind);
    } else if (kind == 4) {
      toggle_extra_root(change, version);
    } else {
      swap_standard_library(writable, version);
    }
    writable.apply_change(std::move(change));
  }

 private:
  // Removes the extra root, or restores it with file 3 in it.
  void toggle_extra_root(Change& change, std::uint32_t version) {
    if (extra_present_) {
      change.roots.push_back(SourceRootChange::Remove{kExtra});
    } else {
      change.roots.push_back(SourceRootChange::Set{kExtra, kWorkspaceRoot});
      set_file(change, 3, kExtra, version);
    }
    extra_present_ = !extra_present_;
  }

  // Alternates between the embedded standard library and an empty one.
  void swap_standard_library(BaseDb& writable, std::uint32_t version) const {
    writable.set_standard_library(version % 2 == 0 ? embedded_ : other_library_);
  }

  std::uint32_t files_;
  TextFor text_for_;
  std::uint64_t seed_;
  std::shared_ptr<BaseDb> db_ = BaseDb::create();
  std::shared_ptr<const StdLibraryIndex> embedded_ = db_->standard_library();
  std::shared_ptr<const StdLibraryIndex> other_library_ = std::make_shared<const StdLibraryIndex>();
  bool extra_present_ = true;
};

// Threads that each take the snapshot last published, with its cancel
// flag, and add up the answers `check` finds wrong, until finish().
class SnapshotCheckers {
 public:
  // Returns how many answers of `snapshot` were wrong; `worker` numbers the thread.
  using Check = std::function<int(int worker, const std::shared_ptr<const BaseDb>& snapshot, const CancelFlag& cancel)>;

  SnapshotCheckers(int threads, Check check) : check_(std::move(check)) {
    for (int w = 0; w < threads; ++w) workers_.emplace_back([this, w] { run(w); });
  }
  ~SnapshotCheckers() { stop(); }
  SnapshotCheckers(const SnapshotCheckers&) = delete;
  SnapshotCheckers& operator=(const SnapshotCheckers&) = delete;

  void publish(std::shared_ptr<const BaseDb> snapshot, CancelFlag cancel = never_cancelled()) {
    std::lock_guard<std::mutex> hold(slot_mutex_);
    published_ = std::move(snapshot);
    cancel_ = std::move(cancel);
  }
  // Workers wait until the next publish; the snapshots they hold may now
  // die on their threads as the last holders.
  void withdraw() {
    std::lock_guard<std::mutex> hold(slot_mutex_);
    published_ = nullptr;
  }

  // Lets the threads check `more` snapshots after this call, so the last
  // published state is seen, then stops them.
  void finish(int more) {
    const int before = checked_.load();
    while (checked_.load() < before + more) std::this_thread::yield();
    stop();
  }

  int wrong() const { return wrong_.load(); }

 private:
  void run(int worker) {
    while (!stop_.load()) {
      std::shared_ptr<const BaseDb> snapshot;
      CancelFlag cancel;
      {
        std::lock_guard<std::mutex> hold(slot_mutex_);
        snapshot = published_;
        cancel = cancel_;
      }
      if (snapshot == nullptr) {
        std::this_thread::yield();
        continue;
      }
      wrong_ += check_(worker, snapshot, cancel);
      ++checked_;
    }
  }

  void stop() {
    stop_ = true;
    for (std::thread& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
  }

  Check check_;
  std::mutex slot_mutex_;
  std::shared_ptr<const BaseDb> published_;
  CancelFlag cancel_;
  std::atomic<bool> stop_{false};
  std::atomic<int> wrong_{0};
  std::atomic<int> checked_{0};
  std::vector<std::thread> workers_;
};

}  // namespace kez::analysis::testing
