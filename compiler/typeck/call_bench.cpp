// Cost of typing calls: a generated program whose every function calls
// generic and bounded functions, user and standard methods, and consumes
// an iterator chain.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "compiler/typeck/bench_support.hpp"
#include "compiler/typeck/tc.hpp"

namespace {

using namespace kez;

std::string call_heavy_program(int n) {
  std::string text =
      "trait Area { fn area(&self) -> f64; }\n"
      "struct Sq { side: f64 }\n"
      "impl Area for Sq { fn area(&self) -> f64 { self.side } }\n"
      "impl Sq { fn scaled(&self, k: f64) -> Sq { Sq { side: k } } }\n"
      "fn pick<T>(a: T, b: T) -> T { a }\n"
      "fn measure<T: Area>(t: T) -> f64 { t.area() }\n"
      "fn f0(v: Vec<i64>, s: Sq) -> i64 { 0 }\n";
  for (int i = 1; i < n; ++i) {
    const std::string k = std::to_string(i);
    const std::string prev = std::to_string(i - 1);
    text += "fn f" + k + "(v: Vec<i64>, s: Sq) -> i64 {\n";
    text += "  let a = pick(f" + prev + "(v, s), 2);\n";
    text += "  let m = measure(s.scaled(pick(1.5, 2.5)));\n";
    text += "  let w = \"a,b\".split(\",\").map(|p| p.len()).filter(|n| n > 0).collect::<Vec<_>>();\n";
    text += "  let o = v.get(0).map(|x| x + a);\n";
    text += "  v.iter().enumerate().take(3).fold(a, |acc, p| acc + 1) + w.len() + o.unwrap_or(0)\n";
    text += "}\n";
  }
  return text;
}

const bench::Prepared& prepared(int n) { return bench::prepared<call_heavy_program>(n); }

void BM_CheckCallHeavyProgram(benchmark::State& state) {
  const bench::Prepared& p = prepared(static_cast<int>(state.range(0)));
  // The generated program must check clean, or the figure measures
  // error reporting instead.
  if (!typeck::check_resolved_diagnostics(p.program, p.hir)) {
    state.SkipWithError("generated program does not type-check");
    return;
  }
  for (auto _ : state) {
    auto result = typeck::check_resolved_diagnostics(p.program, p.hir);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));  // functions per run
}
BENCHMARK(BM_CheckCallHeavyProgram)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
