// Queries on snapshots on two threads while the main thread keeps editing
// through the host: built to run under ThreadSanitizer (make tsan). Each
// snapshot must answer from its own version of the text, never a later one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/ide/semantics.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

constexpr std::uint32_t kFiles = 4;

std::string file_text(std::uint32_t file, std::uint32_t version) {
  const std::string tag = std::to_string(file) + "_" + std::to_string(version);
  return "fn f" + tag + "() -> i64 { let v = 1; v }\nstruct S" + tag + " { x: i64 }\nimpl S" + tag +
         " { fn m(&self) -> i64 { f" + tag + "() } }\n";
}

// The version a file's text was written at, read back from the text.
std::optional<std::uint32_t> version_of(const std::string& text, std::uint32_t file) {
  const std::string prefix = "fn f" + std::to_string(file) + "_";
  if (!text.starts_with(prefix)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(text.substr(prefix.size())));
}

// Everything a snapshot answers agrees with the texts it holds. Returns
// the number of disagreements.
int check_snapshot(const Analysis& analysis) {
  int wrong = 0;
  std::vector<std::string> expected;
  for (std::uint32_t raw = 1; raw <= kFiles; ++raw) {
    auto text = analysis.db().file_text(FileId(raw));
    if (!text) return ++wrong;
    auto version = version_of(*text, raw);
    if (!version) return ++wrong;
    const std::string tag = std::to_string(raw) + "_" + std::to_string(*version);
    const auto outline = analysis.document_symbols_in_project(kProject, FileId(raw));
    if (outline.size() != 2 || outline[0].name != "f" + tag || outline[1].name != "S" + tag) ++wrong;
    expected.push_back("f" + tag);
    expected.push_back("S" + tag);
    auto data = semantic_query_data(analysis, {FileId(raw), 0, kProject});
    if (!data || data->key.kind != analysis::kProjectMap || !data->member_index) {
      ++wrong;
      continue;
    }
    // Bodies and their resolutions are lowered into the shared caches by
    // both threads at once.
    const Semantics semantics(analysis.db(), data->def_map);
    const auto call = semantics.find_def_at(FileId(raw), static_cast<std::uint32_t>(text->rfind("f" + tag)));
    if (!call || call->name != "f" + tag) ++wrong;
    const auto use = semantics.local_at(FileId(raw), static_cast<std::uint32_t>(text->find("v }")));
    if (!use.get<LocalLookup::Local>()) ++wrong;
  }
  std::vector<std::string> names;
  for (const WorkspaceSymbol& symbol : analysis.workspace_symbols_in_project(kProject, "")) {
    if (symbol.kind != analysis::DefinitionKind::Module) names.push_back(symbol.name);
  }
  if (names != expected) ++wrong;
  return wrong;
}

TEST(AnalysisHostStress, SnapshotsAnswerFromTheirOwnVersionWhileTheHostEdits) {
  std::vector<test::FileSpec> files;
  for (std::uint32_t raw = 1; raw <= kFiles; ++raw) {
    files.push_back({raw, raw == 1 ? "/w/main.kez" : "/w/m" + std::to_string(raw) + ".kez", file_text(raw, 0)});
  }
  AnalysisHost host = test::host_with(files);

  // The hand-off a server makes: the main thread takes snapshots, workers
  // copy the latest one out of a slot and keep it for a while.
  std::mutex slot_mutex;
  std::optional<Analysis> slot = host.snapshot();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> checked{0};

  auto worker = [&] {
    while (!stop.load(std::memory_order_acquire)) {
      std::optional<Analysis> held;
      {
        std::lock_guard<std::mutex> hold(slot_mutex);
        held = slot;
      }
      // Each snapshot is asked twice, once after the host has likely moved on.
      for (int round = 0; round < 2; ++round) {
        wrong.fetch_add(check_snapshot(*held), std::memory_order_relaxed);
        checked.fetch_add(1, std::memory_order_relaxed);
        std::this_thread::yield();
      }
    }
  };
  std::thread first(worker);
  std::thread second(worker);

  constexpr std::uint32_t kEdits = 600;
  for (std::uint32_t version = 1; version <= kEdits; ++version) {
    analysis::Change change;
    const std::uint32_t file = 1 + version % kFiles;
    change.set_file_text(FileId(file), file_text(file, version));
    host.apply_change(std::move(change));
    // The host's own fresh snapshot sees the edit at once.
    const Analysis now = host.snapshot();
    if (version_of(*now.db().file_text(FileId(file)), file) != version) wrong.fetch_add(1);
    if (version % 3 == 0) {
      {
        std::lock_guard<std::mutex> hold(slot_mutex);
        slot = now;
      }
      // Pace the edits so that queries keep overlapping them.
      const int seen = checked.load(std::memory_order_relaxed);
      while (checked.load(std::memory_order_relaxed) == seen) std::this_thread::yield();
    }
  }
  stop.store(true, std::memory_order_release);
  first.join();
  second.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(checked.load(), static_cast<int>(kEdits / 3));
  EXPECT_EQ(check_snapshot(host.snapshot()), 0);
}

}  // namespace
}  // namespace kez::ide
