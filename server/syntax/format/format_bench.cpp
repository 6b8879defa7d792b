// Whole-document formatting of the generated 100k-line program, safety net
// included: lines per second from text to formatted text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bench_support/warm_heap.hpp"
#include "server/syntax/format/format.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::format {
namespace {

struct Program {
  std::vector<std::string> texts;
  std::size_t lines = 0;
};

const Program& program() {
  static const Program p = [] {
    Program out;
    out.texts.push_back(bench_support::root_text(bench_support::STANDARD_MODULES));
    for (int m = 0; m < bench_support::STANDARD_MODULES; ++m) {
      out.texts.push_back(bench_support::module_text(m, bench_support::STANDARD_GROUPS));
    }
    for (const std::string& text : out.texts) {
      for (char c : text) out.lines += c == '\n';
      // A file kept as written would measure the fallback, not the formatter.
      if (format_document(text, 100).fallback != Fallback::None) {
        std::fprintf(stderr, "format_bench: the generated program is not formatted\n");
        std::abort();
      }
    }
    return out;
  }();
  return p;
}

void format_all(benchmark::State& state) {
  const Program& p = program();
  for (auto _ : state) {
    for (const std::string& text : p.texts) benchmark::DoNotOptimize(format_str_width(text, 100));
  }
  const auto lines = static_cast<double>(p.lines);
  state.counters["lines"] = lines;
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
}

// Every formatting parses twice (the text, then the output for the safety
// net) and drops both trees; on glibc's defaults the freed memory goes back
// to the system and the next parse faults it in again, so this measures the
// formatter together with first-touch page faults.
void BM_FormatColdHeap(benchmark::State& state) { format_all(state); }
BENCHMARK(BM_FormatColdHeap)->Unit(benchmark::kMillisecond);

// The same with freed memory kept for reuse, as in the long-running server:
// the formatter's own cost.
void BM_FormatWarmHeap(benchmark::State& state) {
  bench_support::with_warm_heap([&] { format_all(state); });
}
BENCHMARK(BM_FormatWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::format
