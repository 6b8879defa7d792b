// Full-file semantic tokens of the largest file of the generated 100k-line
// workspace: the request an editor sends on opening a file and after every
// edit. Measured with the bodies already lowered and resolved (a repeated
// request), and after an edit inside a body, which lowers and resolves the
// file's bodies again.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/analysis/bench_workspace.hpp"
#include "server/ide/host.hpp"
#include "server/ide/semantic_tokens.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "semantic_tokens_bench: %s\n", what);
  std::abort();
}

using analysis::bench::kProject;

struct Workspace {
  AnalysisHost host;
  FileId largest;
  std::string largest_text;

  Workspace() {
    const analysis::bench::GeneratedWorkspace generated;
    for (std::size_t m = 0; m < generated.modules.size(); ++m) {
      if (generated.modules[m].size() > largest_text.size()) {
        largest = analysis::bench::module_file(static_cast<int>(m));
        largest_text = generated.modules[m];
      }
    }
    host.apply_change(generated.load());
  }
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

void report(benchmark::State& state, const Workspace& ws, std::size_t tokens) {
  if (tokens < 1000) fail("the largest file gives almost no tokens");
  state.counters["bytes"] = static_cast<double>(ws.largest_text.size());
  state.counters["tokens"] = static_cast<double>(tokens);
}

void BM_FullFileTokensCached(benchmark::State& state) {
  Workspace& ws = workspace();
  std::size_t tokens = ws.host.snapshot().semantic_tokens_in_project(kProject, ws.largest).size();
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      const auto result = ws.host.snapshot().semantic_tokens_in_project(kProject, ws.largest);
      tokens = result.size();
      benchmark::DoNotOptimize(result.data());
    }
  });
  report(state, ws, tokens);
}
BENCHMARK(BM_FullFileTokensCached)->Unit(benchmark::kMillisecond);

// Each iteration first changes a number literal in the file's last body
// (untimed), so every body of the file is lowered and resolved again.
void BM_FullFileTokensAfterBodyEdit(benchmark::State& state) {
  Workspace& ws = workspace();
  const std::size_t last_brace = ws.largest_text.rfind('}');
  if (last_brace == std::string::npos) fail("the largest file has no body");
  std::size_t tokens = 0;
  int edit = 0;
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      state.PauseTiming();
      std::string text = ws.largest_text;
      text.insert(last_brace, " " + std::to_string(++edit % 7) + "; ");
      analysis::Change change;
      change.set_file_text(ws.largest, text);
      ws.host.apply_change(std::move(change));
      state.ResumeTiming();
      const auto result = ws.host.snapshot().semantic_tokens_in_project(kProject, ws.largest);
      tokens = result.size();
      benchmark::DoNotOptimize(result.data());
    }
  });
  report(state, ws, tokens);
}
BENCHMARK(BM_FullFileTokensAfterBodyEdit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::ide
