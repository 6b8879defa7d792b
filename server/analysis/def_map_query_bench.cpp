// The project map of the generated 100k-line workspace after the two edits
// a user makes most: one inside a function body that keeps its length
// (the map survives; the cost is re-lowering the edited file and checking
// every dependency) and a blank line above the items of a module (the map
// is copied with that module's items moved while the old one is still
// held, as snapshots hold it). Edits are applied outside the timed region.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/bench_workspace.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/def_map_query.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::analysis {
namespace {

using bench::kProject;
using bench::module_file;
// The module edited, in the middle of the workspace.
constexpr int kEdited = 50;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "def_map_query_bench: %s\n", what);
  std::abort();
}

struct Workspace {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  std::string original;     // the edited module's text
  std::string body_edited;  // one digit changed inside a method body
  std::string blank_line;   // a blank line above all its items
  std::size_t lines = 0;

  explicit Workspace(bool full_checks) {
    if (full_checks) db->check_def_maps_in_full_for_test();
    const bench::GeneratedWorkspace generated;
    lines = generated.lines();
    db->apply_change(generated.load());

    original = generated.modules[kEdited];
    auto edited = bench::with_body_digit_changed(original);
    if (!edited) fail("the generated module has no body to edit");
    body_edited = std::move(*edited);
    blank_line = "\n" + original;
  }

  void set(const std::string& text) {
    Change change;
    change.set_file_text(module_file(kEdited), text);
    db->apply_change(std::move(change));
  }
};

void report(benchmark::State& state, const Workspace& ws, const DefMap& map) {
  state.counters["lines"] = static_cast<double>(ws.lines);
  state.counters["definitions"] = static_cast<double>(map.definitions().size());
}

// Flips between two texts of the edited module and asks for the project map
// after each flip; `kept` says whether the map must survive the edit. With
// `lowered`, the edited file's tree is lowered before the clock runs, so
// only the check of the dependencies is timed.
void edit_then_ask(benchmark::State& state, bool full_checks, const std::string Workspace::*other, bool kept,
                   bool lowered = false) {
  bench_support::with_warm_heap([&] {
    Workspace ws(full_checks);
    std::shared_ptr<const DefMap> held = ws.db->project_def_map(kProject);
    if (held == nullptr || held->definitions().size() < 1000) fail("the workspace gives no sizeable project map");
    bool edited = false;
    for (auto _ : state) {
      state.PauseTiming();
      edited = !edited;
      ws.set(edited ? ws.*other : ws.original);
      if (lowered) ws.db->project_item_tree(kProject, module_file(kEdited));
      state.ResumeTiming();
      std::shared_ptr<const DefMap> map = ws.db->project_def_map(kProject);
      state.PauseTiming();
      if ((map == held) != kept) fail(kept ? "the body edit replaced the map" : "the moved items kept the map");
      if (map->layout() != held->layout()) fail("the edit built the map again");
      // The old map goes only after the new one was built, as it would
      // while inference entries still hold it.
      held = std::move(map);
      state.ResumeTiming();
    }
    report(state, ws, *held);
  });
}

void BM_ProjectDefMapAfterBodyEdit(benchmark::State& state) {
  edit_then_ask(state, false, &Workspace::body_edited, true);
}
BENCHMARK(BM_ProjectDefMapAfterBodyEdit)->Unit(benchmark::kMillisecond);

// The same with every dependency compared item by item: what remembering
// verdicts and trusting unchanged trees saves.
void BM_ProjectDefMapAfterBodyEditFullChecks(benchmark::State& state) {
  edit_then_ask(state, true, &Workspace::body_edited, true);
}
BENCHMARK(BM_ProjectDefMapAfterBodyEditFullChecks)->Unit(benchmark::kMillisecond);

// The check alone, the edited file already lowered again: the part of a
// body edit that early cutoff adds.
void BM_RevalidationAfterBodyEdit(benchmark::State& state) {
  edit_then_ask(state, false, &Workspace::body_edited, true, true);
}
BENCHMARK(BM_RevalidationAfterBodyEdit)->Unit(benchmark::kMicrosecond);

void BM_RevalidationAfterBodyEditFullChecks(benchmark::State& state) {
  edit_then_ask(state, true, &Workspace::body_edited, true, true);
}
BENCHMARK(BM_RevalidationAfterBodyEditFullChecks)->Unit(benchmark::kMicrosecond);

void BM_ProjectDefMapAfterBlankLine(benchmark::State& state) {
  edit_then_ask(state, false, &Workspace::blank_line, false);
}
BENCHMARK(BM_ProjectDefMapAfterBlankLine)->Unit(benchmark::kMillisecond);

// Asking again with no edit in between: every query after the first within
// one state of the inputs.
void BM_ProjectDefMapRepeated(benchmark::State& state) {
  Workspace ws(false);
  std::shared_ptr<const DefMap> first = ws.db->project_def_map(kProject);
  if (first == nullptr) fail("the workspace gives no project map");
  for (auto _ : state) {
    std::shared_ptr<const DefMap> map = ws.db->project_def_map(kProject);
    if (map != first) fail("a repeated request replaced the map");
    benchmark::DoNotOptimize(map);
  }
  report(state, ws, *first);
}
BENCHMARK(BM_ProjectDefMapRepeated)->Unit(benchmark::kMicrosecond);

// The project map built from scratch, its item trees already lowered, with
// a fresh interner each time as on a cold load: the walk, the interning and
// the copies out of the trees, on the lowering helpers or on this thread.
void build_from_scratch(benchmark::State& state, bool helpers) {
  bench_support::with_warm_heap([&] {
    Workspace ws(false);
    if (ws.db->project_def_map(kProject) == nullptr) fail("the workspace gives no project map");
    const ForEachIndex on_helpers = [](std::size_t tasks, const std::function<void(std::size_t)>& task) {
      for_each_on_helpers(tasks, 2, task);
    };
    std::size_t definitions = 0;
    for (auto _ : state) {
      state.PauseTiming();
      const DefMapInputs inputs{
          ws.db->vfs(),
          std::make_shared<SharedInterner>(),
          [&](FileId file) { return ws.db->item_tree(file); },
          [&](ProjectId project, FileId file) { return ws.db->project_item_tree(project, file); },
          [&](FileId file) {
            return core::TextRange(0, static_cast<std::uint32_t>(ws.db->file_text(file)->size()));
          },
      };
      state.ResumeTiming();
      std::optional<DefMap> map = DefMap::build_project(inputs, kProject, helpers ? on_helpers : ForEachIndex{});
      state.PauseTiming();
      if (!map) fail("the project map was not built");
      definitions = map->definitions().size();
      map.reset();
      state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(ws.lines);
    state.counters["definitions"] = static_cast<double>(definitions);
  });
}

void BM_ProjectDefMapFromScratch(benchmark::State& state) { build_from_scratch(state, true); }
BENCHMARK(BM_ProjectDefMapFromScratch)->Unit(benchmark::kMillisecond);

void BM_ProjectDefMapFromScratchOneThread(benchmark::State& state) { build_from_scratch(state, false); }
BENCHMARK(BM_ProjectDefMapFromScratchOneThread)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::analysis
