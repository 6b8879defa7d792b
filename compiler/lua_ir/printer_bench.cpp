/*
 * Times the printer on two inputs: a generated file of many small functions, printed whole with
 * its source map, and one deeply nested sum, printed as a lone expression. Each benchmark builds
 * its input before the timed loop, so building is not measured, and runs at the sizes given where
 * it is registered.
 */
#include <benchmark/benchmark.h>

#include "compiler/lua_ir/builder.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace kez::lua_ir {
namespace {

// A file of `functions` small functions, each anchored, with a loop, a
// branch, a call chain and a table return: the shape of ordinary output.
Block sample_file(int functions) {
  Builder b;
  for (int f = 0; f < functions; ++f) {
    const std::string name = "f" + std::to_string(f);
    // Neighbouring functions get different ranges: f = 2 passes 80, 40, 3 and 0.
    b.push_anchor(token::SourceRange::at(static_cast<std::size_t>(f) * 40, 40, static_cast<std::size_t>(f) + 1, 0));
    b.blank();
    b.begin_function(FunctionTarget::path({"M", name}), {"a", "b"});
    b.local({"acc"}, {Expr::integer("0")});
    b.begin_numeric_for_with_step("i", Expr::integer("1"), Expr::name("a"), std::nullopt);
    b.begin_if(Expr::binary(Expr::binary(Expr::name("i"), BinaryOp::Mod, Expr::integer("2")), BinaryOp::Eq,
                            Expr::integer("0")));
    b.assign(Expr::name("acc"), Expr::binary(Expr::name("acc"), BinaryOp::Add, Expr::name("i")));
    b.begin_else();
    b.expression(Expr::method_call(Expr::field(Expr::name("M"), "log"), "write", {Expr::string("\"odd\"")}));
    b.end_block();
    b.end_block();
    b.return_table({{"sum", Expr::name("acc")}, {"end", Expr::name("b")}});
    b.end_block();
    b.pop_anchor();
  }
  return std::move(b).finish();
}

void BM_PrintFile(benchmark::State& state) {
  const Block file = sample_file(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    PrintedLua out = print_with_source_map(file);
    bytes = out.text.size();
    benchmark::DoNotOptimize(out);
  }
  // Each iteration prints the same block, so the last output's size times the iteration count is
  // the total.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_PrintFile)->Arg(100)->Arg(1000)->Arg(5000);

void BM_PrintLongChain(benchmark::State& state) {
  Expr chain = Expr::name("x");
  // The tree leans left, which prints as `x + y + y` without parentheses: nesting grows with the
  // argument while the text stays flat.
  for (int i = 0; i < state.range(0); ++i) chain = Expr::binary(std::move(chain), BinaryOp::Add, Expr::name("y"));
  for (auto _ : state) benchmark::DoNotOptimize(Printer::expression_at(chain, 0, false));
}
BENCHMARK(BM_PrintLongChain)->Arg(10000)->Arg(100000);

}  // namespace
}  // namespace kez::lua_ir
