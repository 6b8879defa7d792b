// The editor parser on the generated 100k-line program: lines per second
// from text to tree, and the bytes the trees keep per source line.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/bench_support/warm_heap.hpp"
#include "server/syntax/parser.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::syntax {
namespace {

struct Program {
  std::vector<std::string> texts;
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

const Program& program() {
  static const Program p = [] {
    Program out;
    out.texts.push_back(bench_support::root_text(bench_support::STANDARD_MODULES));
    for (int m = 0; m < bench_support::STANDARD_MODULES; ++m) {
      out.texts.push_back(bench_support::module_text(m, bench_support::STANDARD_GROUPS));
    }
    for (const std::string& text : out.texts) {
      out.bytes += text.size();
      for (char c : text) out.lines += c == '\n';
      // The program is valid; a parse error here means the parser is wrong.
      if (!parse_source_file(text).errors.empty()) {
        std::fprintf(stderr, "parser_bench: the generated program has parse errors\n");
        std::abort();
      }
    }
    return out;
  }();
  return p;
}

void parse_all(benchmark::State& state) {
  const Program& p = program();
  std::size_t tree_bytes = 0;
  for (auto _ : state) {
    tree_bytes = 0;
    for (const std::string& text : p.texts) {
      Parse parse = parse_source_file(text);
      tree_bytes += parse.root.tree()->heap_bytes();
      benchmark::DoNotOptimize(parse);
    }
  }
  const auto lines = static_cast<double>(p.lines);
  state.counters["lines"] = lines;
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["tree_bytes/line"] = static_cast<double>(tree_bytes) / lines;
  state.counters["source_bytes/line"] = static_cast<double>(p.bytes) / lines;
}
// Each tree is dropped right after its parse, so on glibc's defaults the
// freed memory goes back to the system and the next parse faults it in
// again: this measures the parser together with first-touch page faults.
void BM_ParseColdHeap(benchmark::State& state) { parse_all(state); }
BENCHMARK(BM_ParseColdHeap)->Unit(benchmark::kMillisecond);

// The same with freed memory kept for reuse, as in a long-running server
// that replaces trees it already holds: the parser's own cost.
void BM_ParseWarmHeap(benchmark::State& state) {
  bench_support::with_warm_heap([&] { parse_all(state); });
}
BENCHMARK(BM_ParseWarmHeap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::syntax
