// Hover and go to definition on the generated 100k-line workspace, at every
// identifier of one module file in turn: the requests an editor sends as
// the pointer moves. Each iteration is one request; the counters give the
// median, the 99th percentile and the worst latency over the file's
// identifiers. Measured with warm caches (a repeated pass over the file)
// and right after an edit inside one of its bodies, when the first request
// lowers, resolves and infers the edited body again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/analysis/bench_workspace.hpp"
#include "server/ide/definitions.hpp"
#include "server/ide/host.hpp"
#include "server/ide/hover.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

using analysis::bench::kProject;
constexpr int kModule = 50;
const FileId kFile = analysis::bench::module_file(kModule);

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "hover_bench: %s\n", what);
  std::abort();
}

struct Workspace {
  AnalysisHost host;
  std::string original;
  std::string body_edited;
  // Where each identifier of the file starts: the position of the
  // character under the pointer.
  std::vector<std::uint32_t> identifiers;
  bool edited = false;

  Workspace() {
    const analysis::bench::GeneratedWorkspace generated;
    host.apply_change(generated.load());
    original = generated.modules[kModule];
    auto edited = analysis::bench::with_body_digit_changed(original);
    if (!edited) fail("the generated module has no body to edit");
    body_edited = std::move(*edited);

    const auto parsed = host.snapshot().db().parse(kFile);
    for (auto token = parsed->root.first_token(); token; token = token->next_token()) {
      if (token->kind() == syntax::SyntaxKind::Ident) identifiers.push_back(token->text_range().start);
    }
    if (identifiers.size() < 1000) fail("the module file has too few identifiers");
  }

  void flip() {
    edited = !edited;
    analysis::Change change;
    change.set_file_text(kFile, edited ? body_edited : original);
    host.apply_change(std::move(change));
  }
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

// Latencies in milliseconds, as counters.
void report(benchmark::State& state, std::vector<double> latencies, std::size_t answered) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = latencies.back();
  state.counters["answered"] = static_cast<double>(answered) / static_cast<double>(latencies.size());
}

// One request per iteration, cycling through the file's identifiers.
template <class Query>
void every_identifier(benchmark::State& state, Query query) {
  Workspace& ws = workspace();
  // A first pass fills the caches.
  for (const std::uint32_t offset : ws.identifiers) query(ws.host.snapshot(), offset);
  std::vector<double> latencies;
  std::size_t answered = 0;
  std::size_t next = 0;
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      const std::uint32_t offset = ws.identifiers[next++ % ws.identifiers.size()];
      const auto start = std::chrono::steady_clock::now();
      const bool found = query(ws.host.snapshot(), offset);
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      answered += found;
    }
  });
  report(state, std::move(latencies), answered);
}

bool hover_at(const Analysis& analysis, std::uint32_t offset) {
  const auto result = hover(analysis, ProjectPosition{kFile, offset, kProject});
  benchmark::DoNotOptimize(result);
  return result.has_value();
}

// As the definition request asks: the project first, the standard library
// when the project has nothing.
bool definition_at(const Analysis& analysis, std::uint32_t offset) {
  const ProjectPosition position{kFile, offset, kProject};
  if (auto target = goto_definition(analysis, position)) return true;
  return goto_builtin_definition(analysis, position).has_value();
}

void BM_HoverEveryIdentifierCached(benchmark::State& state) { every_identifier(state, hover_at); }
BENCHMARK(BM_HoverEveryIdentifierCached)->Unit(benchmark::kMicrosecond);

void BM_DefinitionEveryIdentifierCached(benchmark::State& state) { every_identifier(state, definition_at); }
BENCHMARK(BM_DefinitionEveryIdentifierCached)->Unit(benchmark::kMicrosecond);

// The first hover inside the edited body after the edit: the body is
// lowered, resolved and inferred again.
void BM_HoverAfterBodyEdit(benchmark::State& state) {
  Workspace& ws = workspace();
  const std::uint32_t offset = static_cast<std::uint32_t>(ws.original.find("self.mass * 2.0") + 6);
  // The project's map and member index are built before the clock starts;
  // a body edit keeps them.
  hover_at(ws.host.snapshot(), offset);
  std::vector<double> latencies;
  std::size_t answered = 0;
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      state.PauseTiming();
      ws.flip();
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      answered += hover_at(ws.host.snapshot(), offset);
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  });
  if (answered != latencies.size()) fail("the edited body's field has no hover");
  report(state, std::move(latencies), answered);
}
BENCHMARK(BM_HoverAfterBodyEdit)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kez::ide
