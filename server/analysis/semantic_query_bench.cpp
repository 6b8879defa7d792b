// The semantic queries on the generated 100k-line workspace, measured the
// way the server meets them:
//   - cold load: the whole workspace handed to a fresh database, then the
//     inference of every body of one file (what its first diagnostics
//     need); the server's budget is one second;
//   - a body edit: one digit changed inside a method body, then every body
//     of that file inferred again; the budget is 10 ms, and the counters
//     show what was recomputed per edit (the project map and member index
//     must be reused, and of the file's bodies only the edited one
//     inferred again);
//   - a line added inside a body: the map goes stale, so every body of the
//     file is inferred again against a new map and member index (no budget;
//     the figure shows what early cutoff saves in the case above);
//   - memory: heap bytes and resident bytes per source line once every
//     body of the workspace has been inferred; the budget is 0.5 KB a line.
// The embedded standard library's index is built before any clock runs: it
// belongs to the server's start, not to loading a workspace.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/bench_workspace.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/infer.hpp"
#include "tests/bench_support/bench_program.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::analysis {
namespace {

using bench::kMain;
using bench::kProject;
using bench::module_file;
// The module edited and analysed, in the middle of the workspace.
constexpr int kEdited = 50;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "semantic_query_bench: %s\n", what);
  std::abort();
}

// The workspace's texts, generated once.
struct Texts {
  bench::GeneratedWorkspace workspace;
  std::string original;     // the edited module
  std::string body_edited;  // one digit changed inside a method body
  std::string line_added;   // a line break added inside the same body
  std::size_t lines = workspace.lines();

  Texts() : original(workspace.modules[kEdited]) {
    auto edited = bench::with_body_digit_changed(original);
    if (!edited) fail("the generated module has no body to edit");
    body_edited = std::move(*edited);
    line_added = original;
    line_added.insert(original.find(bench::kBodyExpression), "\n");
  }

  Change load() const { return workspace.load(); }
};

const Texts& texts() {
  static const Texts* built = [] {
    // The standard library's index, built once per process.
    (void)BaseDb::create();
    return new Texts();
  }();
  return *built;
}

// Infers every body the project map places in `file`; the number of bodies
// and of their findings.
struct FileInference {
  std::size_t bodies = 0;
  std::size_t findings = 0;
};

FileInference infer_file(const BaseDb& db, FileId file) {
  const std::shared_ptr<const DefMap> map = db.project_def_map(kProject);
  if (map == nullptr) fail("the workspace gives no project map");
  FileInference out;
  for (const Definition& definition : map->definitions()) {
    if (definition.range.file != file) continue;
    if (const auto inferred = db.infer(definition.id)) {
      ++out.bodies;
      out.findings += inferred->diagnostics.size();
    }
  }
  return out;
}

void BM_ColdLoadToOneFilesInference(benchmark::State& state) {
  const Texts& ws = texts();
  FileInference inferred;
  for (auto _ : state) {
    state.PauseTiming();
    Change change = ws.load();
    std::shared_ptr<BaseDb> db = BaseDb::create();
    state.ResumeTiming();
    db->apply_change(std::move(change));
    inferred = infer_file(*db, module_file(kEdited));
    state.PauseTiming();
    if (inferred.bodies < 20) fail("the analysed file has too few bodies");
    db.reset();
    state.ResumeTiming();
  }
  state.counters["lines"] = static_cast<double>(ws.lines);
  state.counters["bodies"] = static_cast<double>(inferred.bodies);
  state.counters["findings"] = static_cast<double>(inferred.findings);
}
BENCHMARK(BM_ColdLoadToOneFilesInference)->Unit(benchmark::kMillisecond)->Iterations(5);

// Flips the edited module between its original text and `other`, each flip
// applied and the file's bodies inferred again under the clock. Counters are
// per edit.
void edit_then_infer(benchmark::State& state, const std::string Texts::*other) {
  bench_support::with_warm_heap([&] {
    const Texts& ws = texts();
    std::shared_ptr<BaseDb> db = BaseDb::create();
    db->apply_change(ws.load());
    const FileInference first = infer_file(*db, module_file(kEdited));
    if (first.bodies < 20) fail("the analysed file has too few bodies");
    const QueryStats before = db->stats_for_test();
    bool edited = false;
    std::int64_t edits = 0;
    for (auto _ : state) {
      state.PauseTiming();
      edited = !edited;
      Change change;
      change.set_file_text(module_file(kEdited), edited ? ws.*other : ws.original);
      state.ResumeTiming();
      db->apply_change(std::move(change));
      const FileInference again = infer_file(*db, module_file(kEdited));
      benchmark::DoNotOptimize(again);
      ++edits;
    }
    const QueryStats after = db->stats_for_test();
    const auto per_edit = [&](std::uint64_t QueryStats::*counter) {
      return static_cast<double>(after.*counter - before.*counter) / static_cast<double>(edits);
    };
    state.counters["lines"] = static_cast<double>(ws.lines);
    state.counters["file_bodies"] = static_cast<double>(first.bodies);
    state.counters["maps/edit"] = per_edit(&QueryStats::def_maps);
    state.counters["member_indexes/edit"] = per_edit(&QueryStats::member_indexes);
    state.counters["lowered/edit"] = per_edit(&QueryStats::bodies);
    state.counters["inferred/edit"] = per_edit(&QueryStats::inferences);
  });
}

void BM_BodyEditReanalysed(benchmark::State& state) { edit_then_infer(state, &Texts::body_edited); }
BENCHMARK(BM_BodyEditReanalysed)->Unit(benchmark::kMillisecond);

void BM_LineAddedInBodyReanalysed(benchmark::State& state) { edit_then_infer(state, &Texts::line_added); }
BENCHMARK(BM_LineAddedInBodyReanalysed)->Unit(benchmark::kMillisecond);

std::size_t heap_in_use() { return mallinfo2().uordblks + mallinfo2().hblkhd; }

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// One pass: heap growth from an empty database to the loaded workspace
// (texts, item trees, the project map and its member index), and heap and
// resident growth to the state after a references search, every body,
// resolution and inference of the workspace cached. The texts themselves are counted: the
// database keeps its own copy of each.
void BM_MemoryPerLine(benchmark::State& state) {
  const Texts& ws = texts();
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t heap_before = heap_in_use();
    const std::size_t rss_before = resident_bytes();
    std::shared_ptr<BaseDb> db = BaseDb::create();
    db->apply_change(ws.load());
    // Loaded: the texts, item trees, the project map and its member index.
    const auto map = db->project_def_map(kProject);
    if (map == nullptr) fail("the workspace gives no project map");
    if (db->member_index_for_map(DefMapKey{kProjectMap, kProject.value}, map) == nullptr) fail("no member index");
    const std::size_t heap_loaded = heap_in_use();
    std::size_t bodies = infer_file(*db, kMain).bodies;
    for (int m = 0; m < bench_support::STANDARD_MODULES; ++m) bodies += infer_file(*db, module_file(m)).bodies;
    const std::size_t heap_after = heap_in_use();
    const std::size_t rss_after = resident_bytes();
    const auto lines = static_cast<double>(ws.lines);
    state.counters["lines"] = lines;
    state.counters["bodies"] = static_cast<double>(bodies);
    state.counters["loaded_heap_bytes/line"] = static_cast<double>(heap_loaded - heap_before) / lines;
    state.counters["heap_bytes/line"] = static_cast<double>(heap_after - heap_before) / lines;
    state.counters["rss_bytes/line"] =
        rss_after > rss_before ? static_cast<double>(rss_after - rss_before) / lines : 0.0;
    benchmark::DoNotOptimize(db);
  }
}
BENCHMARK(BM_MemoryPerLine)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kez::analysis
