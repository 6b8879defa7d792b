// Item-tree lowering of the generated 100k-line program, from parsed trees:
// the work the database redoes for a file after every edit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/analysis/item_tree.hpp"
#include "server/syntax/parser.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::analysis {
namespace {

struct Program {
  std::vector<syntax::Parse> parses;
  std::size_t lines = 0;
};

const Program& program() {
  static const Program p = [] {
    Program out;
    for (int m = 0; m < bench_support::STANDARD_MODULES; ++m) {
      const std::string text = bench_support::module_text(m, bench_support::STANDARD_GROUPS);
      for (char c : text) out.lines += c == '\n';
      out.parses.push_back(syntax::parse_source_file(text));
    }
    // A generated module without items would measure nothing.
    if (ItemTree::lower(out.parses.front().root).items().empty()) {
      std::fprintf(stderr, "item_tree_bench: the generated module lowers to no items\n");
      std::abort();
    }
    return out;
  }();
  return p;
}

void BM_LowerItemTrees(benchmark::State& state) {
  const Program& p = program();
  std::size_t items = 0;
  for (auto _ : state) {
    items = 0;
    for (const syntax::Parse& parse : p.parses) {
      ItemTree tree = ItemTree::lower(parse.root);
      items += tree.items().size();
      benchmark::DoNotOptimize(tree);
    }
  }
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(p.lines), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_LowerItemTrees)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::analysis
