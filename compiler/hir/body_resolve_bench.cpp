// Body resolution and the structural checks over a large generated program,
// after parsing and declaration collection (which are not timed), reported
// as source lines per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/hir/front_end_test_support.hpp"

namespace {

using namespace kez;

// One block of items; `{n}` keeps the names of each copy distinct.
constexpr std::string_view kChunk = R"(pub struct Point{n} { x: i64, y: i64 }

pub enum Shape{n} { Circle(i64), Rect { w: i64, h: i64 }, Empty{n} }

impl Point{n} {
    pub fn shift(&mut self, d: i64) { self.x += d; self.y = self.y + d; }
    pub fn sum(&self) -> i64 { self.x + self.y }
}

pub fn area{n}(s: Shape{n}) -> i64 {
    match s {
        Shape{n}::Circle(r) => 3 * r * r,
        Shape{n}::Rect { w, h } => w * h,
        Shape{n}::Empty{n} => 0,
    }
}

pub fn total{n}(values: Vec<i64>, limit: i64) -> Option<i64> {
    let mut total = 0;
    for v in values {
        if v > limit { return None; }
        let p = Point{n} { x: v, y: total };
        total = total + p.sum() + area{n}(Shape{n}::Circle(v));
    }
    let f = |a, b| a + b + total;
    if let Some(x) = Some(f(1, 2)) { total += x; }
    Some(total)
}
)";

// Joins copies 0 to copies - 1 of the chunk, each with its placeholders replaced by its own index,
// so copy 12 declares Point12 and area12. A count of zero gives an empty text.
std::string generate(int copies) {
  std::string text;
  for (int i = 0; i < copies; ++i) {
    std::string chunk(kChunk);
    // The search goes on from the spot just rewritten. Digits cannot match the placeholder, so
    // each step uses one up and the loop ends at npos.
    for (std::size_t at = chunk.find("{n}"); at != std::string::npos; at = chunk.find("{n}", at)) {
      chunk.replace(at, 3, std::to_string(i));
    }
    text += chunk;
  }
  return text;
}

void BM_ResolveBodiesAndCheck(benchmark::State& state) {
  const std::string text = generate(static_cast<int>(state.range(0)));
  auto front = hir::testing::front_end(text, {}, hir::testing::Until::Collected);
  // Both references below look into the front end's result, so it must hold a value first.
  if (!front) std::abort();
  const ast::Program& program = front->program;
  const hir::ResolvedHir& declarations = front->hir;

  std::vector<hir::Diag> found;
  for (auto _ : state) {
    state.PauseTiming();
    // Resolution writes into the hir, so each iteration needs a fresh copy of the collected
    // declarations. The copy is made while the timer is paused.
    hir::ResolvedHir hir = declarations;
    state.ResumeTiming();
    hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
    found = check::collect_diags_resolved(program.items, program.body, hir);
    benchmark::DoNotOptimize(found.data());
  }
  // Diagnostics would mean that error paths were measured, so the run is marked as failed instead
  // of giving a plausible rate.
  if (!found.empty()) {
    state.SkipWithError(("generated program has diagnostics, first: " + found.front().message).c_str());
  }
  // The chunk has 28 newlines, so 100 copies count as 2800 lines. The product with the iterations
  // is divided by the elapsed time through kIsRate.
  const auto lines = static_cast<std::int64_t>(std::count(text.begin(), text.end(), '\n'));
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines * state.iterations()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveBodiesAndCheck)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
