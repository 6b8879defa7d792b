// What the host adds to a body edit on the generated 100k-line workspace:
// applying the edit with no snapshot alive (in place) and with one alive
// (the database is copied first), then asking for the edited file's query
// data, which checks the project map and finds its member index kept. The
// caches hold every body and local resolution, as after a references
// search, so the copy carries what a session's copy would. Then the
// edited file's diagnostics with the unused-function lint, and the whole
// reference index, after each body edit.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "server/analysis/bench_workspace.hpp"
#include "server/ide/diagnostics.hpp"
#include "server/ide/host.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::ide {
namespace {

using analysis::bench::kProject;
using analysis::bench::module_file;
constexpr int kEdited = 50;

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

  // With `private_function`, the edited module also holds a function
  // nobody calls, so its diagnostics run the unused-function lint.
  explicit Workspace(bool private_function = false) {
    analysis::bench::GeneratedWorkspace generated;
    if (private_function) generated.modules[kEdited] += "\nfn unused_helper() -> i64 { 1 }\n";
    lines = generated.lines();
    host.apply_change(generated.load());
    original = generated.modules[kEdited];
    auto edited = analysis::bench::with_body_digit_changed(original);
    if (!edited) fail("the generated module has no body to edit");
    body_edited = std::move(*edited);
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

// The edited module's diagnostics after each body edit, with the
// unused-function lint: the parts of the project's reference index of the
// other modules are kept, and only the edited module's part is made again.
void BM_DiagnosticsWithUnusedFunctionLintAfterBodyEdit(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    Workspace ws(true);
    const auto diagnose = [&] {
      const auto found = diagnostics_in_project(ws.host.snapshot(), kProject, module_file(kEdited));
      const bool linted = std::any_of(found.begin(), found.end(), [](const Diagnostic& d) {
        return d.code == core::DiagnosticCode::LintUnusedFunction && d.message == "unused function `unused_helper`";
      });
      if (!linted) fail("the private function is not reported");
    };
    diagnose();
    const std::uint64_t parts = ws.host.snapshot().db().stats_for_test().reference_parts;
    std::uint64_t edits = 0;
    for (auto _ : state) {
      state.PauseTiming();
      ws.host.apply_change(ws.flip());
      ++edits;
      state.ResumeTiming();
      diagnose();
    }
    const std::uint64_t rebuilt = ws.host.snapshot().db().stats_for_test().reference_parts - parts;
    state.counters["parts_made_per_edit"] = edits == 0 ? 0.0 : static_cast<double>(rebuilt) / static_cast<double>(edits);
    state.counters["parts"] = static_cast<double>(parts);
    state.counters["lines"] = static_cast<double>(ws.lines);
  });
}
BENCHMARK(BM_DiagnosticsWithUnusedFunctionLintAfterBodyEdit)->Unit(benchmark::kMillisecond);

// For comparison: the whole reference index of the project after each
// body edit, what references and the call hierarchy build, and what the
// lint took before it asked the parts.
void BM_ProjectReferenceIndexAfterBodyEdit(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    Workspace ws;
    if (!ws.host.snapshot().db().project_reference_index(kProject)) fail("the project has no reference index");
    for (auto _ : state) {
      state.PauseTiming();
      ws.host.apply_change(ws.flip());
      state.ResumeTiming();
      const auto index = ws.host.snapshot().db().project_reference_index(kProject);
      benchmark::DoNotOptimize(index.get());
    }
    state.counters["lines"] = static_cast<double>(ws.lines);
  });
}
BENCHMARK(BM_ProjectReferenceIndexAfterBodyEdit)->Unit(benchmark::kMillisecond);

// A generated 2 MB document in the workspace, one function of about 70k
// statements, and its own diagnostics after each edit. The edit breaks and
// mends its last line in turn, so every other run has an error to report.
void BM_LargeDocumentDiagnostics(benchmark::State& state) {
  bench_support::with_warm_heap([&] {
    analysis::bench::GeneratedWorkspace generated;
    const FileId large = module_file(static_cast<int>(generated.modules.size()));
    const std::string text = bench_support::large_document(2u << 20);
    std::string broken = text;
    broken[broken.size() - 8] = '0';
    AnalysisHost host;
    analysis::Change load = generated.load();
    load.set_file_with_path(large, analysis::bench::kRoot, analysis::kSourceFile, "/w/generated_large.kez", text);
    host.apply_change(std::move(load));
    (void)diagnostics_in_project(host.snapshot(), kProject, large);
    bool is_broken = false;
    for (auto _ : state) {
      state.PauseTiming();
      is_broken = !is_broken;
      analysis::Change change;
      change.set_file_text(large, is_broken ? broken : text);
      host.apply_change(std::move(change));
      state.ResumeTiming();
      const auto found = diagnostics_in_project(host.snapshot(), kProject, large);
      if (found.empty() == is_broken) fail("the large document's diagnostics do not follow its error");
    }
    state.counters["bytes"] = static_cast<double>(text.size());
  });
}
BENCHMARK(BM_LargeDocumentDiagnostics)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::ide
