// Completion on the generated 100k-line workspace: after `c.` on a struct
// value, and at a statement inside a body (with an empty and with a typed
// prefix), where every definition of the project is a candidate. The
// probes sit in a function appended to one module; bodies, maps and member
// indexes are computed by the first request, so the figures are those of
// an editor asking again while the user types.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/analysis/bench_workspace.hpp"
#include "server/ide/completion.hpp"
#include "server/ide/host.hpp"
#include "tests/bench_support/warm_heap.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "completion_bench: %s\n", what);
  std::abort();
}

using analysis::bench::kProject;
constexpr int kProbed = 50;

constexpr std::string_view kProbes = R"(
pub fn probe_member(n: i64) -> i64 {
    let c = Crate::new(n, "x".to_string());
    c.@MEMBER
}

pub fn probe_scope(n: i64) -> i64 {
    let c = Crate::new(n, "x".to_string());
    let total = n * 2;
    @SCOPE
}
)";

struct Workspace {
  AnalysisHost host;
  FileId probed = analysis::bench::module_file(kProbed);
  std::uint32_t member_offset = 0;
  std::uint32_t scope_offset = 0;
  std::size_t lines = 0;

  Workspace() {
    analysis::bench::GeneratedWorkspace generated;
    std::string& text = generated.modules[kProbed];
    std::string probes(kProbes);
    const std::size_t base = text.size();
    member_offset = static_cast<std::uint32_t>(base + probes.find("@MEMBER"));
    probes.erase(probes.find("@MEMBER"), 7);
    scope_offset = static_cast<std::uint32_t>(base + probes.find("@SCOPE"));
    probes.erase(probes.find("@SCOPE"), 6);
    text += probes;
    lines = generated.lines();
    host.apply_change(generated.load());
  }
};

Workspace& workspace() {
  static Workspace ws;
  return ws;
}

// `typed` is inserted at the offset first, as if the user had typed it.
void run(benchmark::State& state, std::uint32_t offset, std::string_view typed, std::size_t at_least) {
  Workspace& ws = workspace();
  if (!typed.empty()) {
    analysis::Change change;
    std::string text = *ws.host.snapshot().db().file_text(ws.probed);
    text.insert(offset, typed);
    change.set_file_text(ws.probed, text);
    ws.host.apply_change(std::move(change));
    offset += static_cast<std::uint32_t>(typed.size());
  }
  const Analysis analysis = ws.host.snapshot();
  const ProjectPosition position{ws.probed, offset, kProject};
  std::size_t items = completion::completions(analysis, position).size();
  if (items < at_least) fail("the probe gives too few items");
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      const auto result = completion::completions(analysis, position);
      items = result.size();
      benchmark::DoNotOptimize(result.data());
    }
  });
  state.counters["items"] = static_cast<double>(items);
  state.counters["lines"] = static_cast<double>(ws.lines);
  if (!typed.empty()) {
    analysis::Change change;
    std::string text = *ws.host.snapshot().db().file_text(ws.probed);
    text.erase(offset - typed.size(), typed.size());
    change.set_file_text(ws.probed, text);
    ws.host.apply_change(std::move(change));
  }
}

void BM_CompletionAfterDot(benchmark::State& state) { run(state, workspace().member_offset, "", 5); }
BENCHMARK(BM_CompletionAfterDot)->Unit(benchmark::kMillisecond);

void BM_CompletionInBody(benchmark::State& state) { run(state, workspace().scope_offset, "", 50); }
BENCHMARK(BM_CompletionInBody)->Unit(benchmark::kMillisecond);

void BM_CompletionInBodyTyped(benchmark::State& state) { run(state, workspace().scope_offset, "to", 2); }
BENCHMARK(BM_CompletionInBodyTyped)->Unit(benchmark::kMillisecond);

// Typing: each iteration first types one more letter, or takes the word
// back (untimed), so the request lowers and infers the body again and
// checks the project's map against the edited file.
void BM_CompletionWhileTyping(benchmark::State& state) {
  Workspace& ws = workspace();
  const std::string original = *ws.host.snapshot().db().file_text(ws.probed);
  constexpr std::string_view kWord = "tota";
  std::size_t typed = 0;
  std::size_t items = 0;
  bench_support::with_warm_heap([&] {
    for (auto _ : state) {
      state.PauseTiming();
      typed = typed == kWord.size() ? 0 : typed + 1;
      std::string text = original;
      text.insert(ws.scope_offset, kWord.substr(0, typed));
      analysis::Change change;
      change.set_file_text(ws.probed, std::move(text));
      ws.host.apply_change(std::move(change));
      const Analysis analysis = ws.host.snapshot();
      state.ResumeTiming();
      const auto result = completion::completions(
          analysis, ProjectPosition{ws.probed, ws.scope_offset + static_cast<std::uint32_t>(typed), kProject});
      items = result.size();
      benchmark::DoNotOptimize(result.data());
    }
  });
  analysis::Change change;
  change.set_file_text(ws.probed, original);
  ws.host.apply_change(std::move(change));
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_CompletionWhileTyping)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::ide
