// The printer on a long flat list, the shape of a large file: each entry's
// fits test must look only as far as the next line break, so the time grows
// linearly with the number of entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/syntax/format/doc.hpp"

namespace kez::format {
namespace {

Doc wide_list(std::int64_t entries) {
  std::vector<Doc> items;
  items.reserve(static_cast<std::size_t>(entries) * 2);
  for (std::int64_t i = 0; i < entries; ++i) {
    items.push_back(Doc::group(Doc::concat(
        {Doc::text("let value_" + std::to_string(i) + " ="),
         Doc::nest(Doc::concat({Doc::line(), Doc::text("compute(" + std::to_string(i) + ");")}))})));
    items.push_back(Doc::hard_line());
  }
  return Doc::concat(std::move(items));
}

void BM_PrintConcat(benchmark::State& state) {
  const Doc doc = wide_list(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(print(doc, 100));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PrintConcat)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
}  // namespace kez::format
