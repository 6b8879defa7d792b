// What the host adds to a body edit on the generated 100k-line workspace:
// applying the edit with no snapshot alive (in place) and with one alive
// (the database is copied first), then asking for the edited file's query
// data, which checks the project map and finds its member index kept. The
// caches hold every body and local resolution, as after a references
// search, so the copy carries what a session's copy would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/ide/host.hpp"
#include "tests/bench_support/bench_program.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::ide {
namespace {

const analysis::SourceRootId kRoot{0};
const analysis::ProjectId kProject{0};
const analysis::FileId kMain{0};
constexpr int kEdited = 50;

analysis::FileId module_file(int module) { return analysis::FileId(static_cast<std::uint32_t>(module + 1)); }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "host_bench: %s\n", what);
  std::abort();
}

struct Workspace {
  AnalysisHost host;
  std::string original;
  std::string body_edited;  // one digit changed inside a method body
  std::size_t lines = 0;
  std::size_t bodies = 0;
  bool edited = false;

  Workspace() {
    using bench_support::STANDARD_MODULES;
    analysis::Change change;
    change.roots.push_back(analysis::SourceRootChange::Set{kRoot, analysis::kWorkspaceRoot});
    change.set_file_with_path(kMain, kRoot, analysis::kSourceFile, "/w/main.kez",
                              bench_support::root_text(STANDARD_MODULES));
    for (int m = 0; m < STANDARD_MODULES; ++m) {
      const std::string text = bench_support::module_text(m, bench_support::STANDARD_GROUPS);
      for (char c : text) lines += c == '\n';
      const std::string path =
          "/w/zone" + std::to_string(m % bench_support::ZONES) + "/m" + std::to_string(m) + ".kez";
      change.set_file_with_path(module_file(m), kRoot, analysis::kSourceFile, path, text);
      if (m == kEdited) original = text;
    }
    change.projects.emplace_back(analysis::ProjectChange::Set{
        analysis::ProjectData::make(kMain, {analysis::ProjectRoot{"/w", kRoot}}, {}), kProject});
    host.apply_change(std::move(change));

    const auto at = original.find("self.mass * 2.0");
    if (at == std::string::npos) fail("the generated module has no body to edit");
    body_edited = original;
    body_edited[at + 12] = '3';
    // Fill the caches a session would have: the project map, its member
    // index, and every body with its local resolution, all of which a copy
    // of the database carries over.
    const auto data = query_data();
    if (!data) fail("the edited file has no query data");
    const Analysis analysis = host.snapshot();
    for (const analysis::Definition& definition : data->def_map->definitions()) {
      if (analysis.db().local_resolution(definition.id)) ++bodies;
    }
    if (bodies < 1000) fail("the workspace gives too few bodies");
  }

  analysis::Change flip() {
    edited = !edited;
    analysis::Change change;
    change.set_file_text(module_file(kEdited), edited ? body_edited : original);
    return change;
  }

  std::optional<ProjectQueryData> query_data() const {
    return semantic_query_data(host.snapshot(), ProjectPosition{module_file(kEdited), 0, kProject});
  }
};

void BM_BodyEditInPlace(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    Workspace ws;
    for (auto _ : state) {
      state.PauseTiming();
      analysis::Change change = ws.flip();
      const analysis::BaseDb* before = ws.host.database_for_test();
      state.ResumeTiming();
      ws.host.apply_change(std::move(change));
      state.PauseTiming();
      if (ws.host.database_for_test() != before) fail("an edit without snapshots copied the database");
      state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(ws.lines);
    state.counters["bodies"] = static_cast<double>(ws.bodies);
  });
}
BENCHMARK(BM_BodyEditInPlace)->Unit(benchmark::kMillisecond);

void BM_BodyEditWithLiveSnapshot(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    Workspace ws;
    for (auto _ : state) {
      state.PauseTiming();
      analysis::Change change = ws.flip();
      std::optional<Analysis> held = ws.host.snapshot();
      state.ResumeTiming();
      ws.host.apply_change(std::move(change));
      state.PauseTiming();
      if (ws.host.database_for_test() == &held->db()) fail("an edit under a snapshot changed it in place");
      // The old version dies outside the clock, as it would on the worker
      // that held it.
      held.reset();
      state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(ws.lines);
    state.counters["bodies"] = static_cast<double>(ws.bodies);
  });
}
BENCHMARK(BM_BodyEditWithLiveSnapshot)->Unit(benchmark::kMillisecond);

void BM_QueryDataAfterBodyEdit(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    Workspace ws;
    auto before = ws.query_data();
    for (auto _ : state) {
      state.PauseTiming();
      ws.host.apply_change(ws.flip());
      state.ResumeTiming();
      auto data = ws.query_data();
      state.PauseTiming();
      if (!data || data->def_map != before->def_map || data->member_index != before->member_index) {
        fail("a body edit replaced the project map or its member index");
      }
      state.ResumeTiming();
    }
    state.counters["lines"] = static_cast<double>(ws.lines);
    state.counters["bodies"] = static_cast<double>(ws.bodies);
  });
}
BENCHMARK(BM_QueryDataAfterBodyEdit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::ide
