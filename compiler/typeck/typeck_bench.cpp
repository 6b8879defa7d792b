// Costs of the checker's frame on a large generated program (signature
// collection and the body walk), and of the relations on nested types.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/bench_support.hpp"
#include "compiler/typeck/tc.hpp"

namespace {

using namespace kez;

// Each of the n groups adds five items, a struct, an enum, two impls and a function, on top of one
// shared trait. Numbered names keep the groups from clashing.
std::string generated_program(int n) {
  std::string text = "trait Area { fn area(&self) -> f64; fn name(&self) -> String { \"shape\" } }\n";
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    text += "struct S" + k + " { a: i64, b: Vec<String>, c: Option<HashMap<String, f64>> }\n";
    text += "enum E" + k + " { A, B(i64, String), C { x: f64 } }\n";
    text += "impl Area for S" + k + " { fn area(&self) -> f64 { 1.5 } }\n";
    text += "impl S" + k + " { fn get<T: Area>(&self, t: T, v: Vec<T>) -> Result<i64, String> { let x: i64 = 1; Ok } }\n";
    text += "fn f" + k + "(a: i64, b: &Vec<(i64, bool)>, c: fn(i64) -> f64) -> S" + k + " { let s: S" + k +
            " = { S" + k + " { a: 1, b: [], c: None } }; s }\n";
  }
  return text;
}

const bench::Prepared& prepared(int n) { return bench::prepared<generated_program>(n); }

void BM_CheckProgram(benchmark::State& state) {
  // Prepared before the loop, so the timing covers checking alone.
  const bench::Prepared& p = prepared(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto result = typeck::check_resolved_diagnostics(p.program, p.hir);
    benchmark::DoNotOptimize(result);
  }
  // Five items per group, so 1000 groups count as 5000 per iteration; the shared trait is left
  // out.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 5);  // items per run
}
BENCHMARK(BM_CheckProgram)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

typeck::Ty nested(int depth, typeck::Ty leaf) {
  typeck::Ty ty = std::move(leaf);
  // Even steps add one level, odd ones two: two steps around T give Vec<(Result<T, i64>, String)>.
  // 64 steps reach depth 97, under the cap of 128 past which inner parts would turn into Unknown.
  for (int i = 0; i < depth; ++i) {
    ty = i % 2 ? typeck::Ty::vec(typeck::Ty::tuple({ty, typeck::Ty::string()})) : typeck::Ty::result(ty, typeck::Ty::i64());
  }
  return ty;
}

void BM_CompatibleNested(benchmark::State& state) {
  // Built separately, so no shared record cuts the walk short.
  const typeck::Ty a = nested(static_cast<int>(state.range(0)), typeck::Ty::i64());
  // The different leaf also keeps the innermost Result apart: with i64 in both, Result<i64, i64>
  // would be one shared record.
  const typeck::Ty b = nested(static_cast<int>(state.range(0)), typeck::Ty::f64());
  for (auto _ : state) benchmark::DoNotOptimize(typeck::compatible(a, b));
}
BENCHMARK(BM_CompatibleNested)->Arg(8)->Arg(64);

void BM_SubstNested(benchmark::State& state) {
  const ast::GenericParamId t{0, 1};
  // The parameter sits at the very bottom, so replacing it changes every level above.
  const typeck::Ty a = nested(static_cast<int>(state.range(0)), typeck::Ty::param(t, "T"));
  const typeck::GenericBindings bindings{{t, typeck::Ty::string()}};
  for (auto _ : state) benchmark::DoNotOptimize(typeck::subst_ty_changed(a, bindings));
}
BENCHMARK(BM_SubstNested)->Arg(8)->Arg(64);

}  // namespace
