/*
 * Times the single-file layout of a synthetic program, which is built once outside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "compiler/backend_layout/backend_layout.hpp"

namespace kez::backend_layout {
namespace {

void BM_BundleLayout(benchmark::State& state) {
  ProgramNames program;
  program.modules.push_back({0, {}, std::nullopt, true, false});
  const auto n = static_cast<std::uint32_t>(state.range(0));
  for (std::uint32_t m = 1; m <= 50; ++m) program.modules.push_back({m, {"m" + std::to_string(m)}, 0, true, false});
  for (std::uint32_t d = 0; d < n; ++d) {
    // 1000 and 51 share no factor, so no module repeats a function name before 51000 definitions.
    program.definitions.push_back(
        {d, "f" + std::to_string(d % 1000), ProgramNames::DefKind::Function, std::nullopt, std::nullopt, d % 51, true});
    // Pairs of module and name recur every 5100 locals, so 20000 declare each three or four times.
    program.locals.push_back({d, "x" + std::to_string(d % 300), d % 51});
  }
  for (auto _ : state) benchmark::DoNotOptimize(BackendLayout::bundle(program));
}
BENCHMARK(BM_BundleLayout)->Arg(20000);

}  // namespace
}  // namespace kez::backend_layout
