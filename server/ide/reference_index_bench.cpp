// How long the project reference index takes to build for the inputs whose
// index once grew with the square of their size: a file of many small
// functions, and a chain of calls with type arguments. The tests guard the
// growth by counting steps; these give the seconds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/analysis/vfs.hpp"
#include "server/ide/host.hpp"

namespace kez::ide {
namespace {

constexpr analysis::ProjectId kProject{1};
constexpr analysis::SourceRootId kRoot{0};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "reference_index_bench: %s\n", what);
  std::abort();
}

// Builds the index of a workspace of one file, `text`, once per iteration,
// each time in a fresh host so that nothing is cached.
void index_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    AnalysisHost host;
    analysis::Change change;
    change.roots.push_back(analysis::SourceRootChange::Set{kRoot, analysis::kWorkspaceRoot});
    change.set_file_with_path(analysis::FileId(1), kRoot, analysis::kSourceFile, "/w/main.kez", text);
    change.projects.emplace_back(analysis::ProjectChange::Set{
        analysis::ProjectData::make(analysis::FileId(1), {analysis::ProjectRoot{"/w", kRoot}}, {}), kProject});
    host.apply_change(std::move(change));
    const Analysis analysis = host.snapshot();
    const auto index = analysis.db().project_reference_index(kProject);
    if (index == nullptr) fail("no index");
    benchmark::DoNotOptimize(index);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ReferenceIndexOfSmallFunctions(benchmark::State& state) {
  std::string text = "struct S {}\n";
  for (int i = 0; i < state.range(0); ++i) text += "fn f(x: S) -> S { x }\n";
  index_text(state, text);
}
BENCHMARK(BM_ReferenceIndexOfSmallFunctions)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_ReferenceIndexOfACallChain(benchmark::State& state) {
  std::string text = "struct S {}\nfn main() { let x = 1";
  for (int i = 0; i < state.range(0); ++i) text += ".g::<S>()";
  index_text(state, text + "; }");
}
BENCHMARK(BM_ReferenceIndexOfACallChain)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::ide
