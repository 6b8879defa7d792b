// Inference of every body of one module of the generated program, from
// lowered bodies and their local resolution: the work the database redoes
// for a file once an edit has made its definition map stale.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "server/analysis/infer.hpp"
#include "server/analysis/infer_test_support.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::analysis {
namespace {

const testing::InferredFile& module_file() {
  static const auto file = [] {
    auto out = std::make_unique<testing::InferredFile>(bench_support::module_text(0, bench_support::STANDARD_GROUPS));
    // A module without function bodies would measure nothing.
    if (out->bodies().size() < 2) {
      std::fprintf(stderr, "infer_bench: the generated module has no function bodies\n");
      std::abort();
    }
    return out;
  }();
  return *file;
}

void BM_InferModuleBodies(benchmark::State& state) {
  const testing::InferredFile& file = module_file();
  std::size_t exprs = 0;
  for (auto _ : state) {
    exprs = 0;
    for (const auto& [id, inferred] : file.bodies()) {
      InferenceResult result = infer_body(inferred.lowered.body, inferred.resolution, file.map(), file.index());
      exprs += result.expr_types.size();
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["bodies"] = static_cast<double>(file.bodies().size());
  state.counters["exprs/s"] =
      benchmark::Counter(static_cast<double>(exprs), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_InferModuleBodies)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kez::analysis
