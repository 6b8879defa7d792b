// Throughput of the expression and statement grammar on a function-body
// shaped text, and on the long operator chain that deep-input handling
// must keep linear.
#include <benchmark/benchmark.h>

#include <string>

#include "compiler/parser/parser.hpp"

namespace {

std::string body_text(int statements) {
  std::string text = "{\n";
  for (int i = 0; i < statements; ++i) {
    text +=
        "  let mut total: Vec<i64> = items.iter().map(|x: i64| x * 2 + 1).collect::<Vec<i64>>();\n";
    // The `else if` line added next continues this `if let`, so the two must stay together and in
    // this order.
    text += "  if let Some(v) = lookup(#{ \"k\": 1 }, key) ?? fallback { total.push(v); }\n";
    text += "  else if n >= 10 && !done { n -= 1; } else { return Point { x, y: n - 1 }; }\n";
    text +=
        "  match state { State::Idle | State::Done => 0, Pair(a, -5..=-1) if a < 3 => a, _ => { 1 "
        "} }\n";
    text += "  for i in 0..=n { sum += values[i]?.weight; }\n";
  }
  // `total` has no `;`, so it is the block's tail expression.
  return text + "  total\n}\n";
}

void BM_ParseBlock(benchmark::State& state) {
  const std::string text = body_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A parser moves through its text once, so each iteration needs a new one, and creating it is
    // part of the measured time.
    auto parser = kez::parser::Parser::over_text(text, 0, kez::parser::kFileNestingBudget);
    auto block = parser->parse_block();
    if (!block) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(block);
  }
  // Reported as bytes per second, so the short and the long input can be compared directly: a
  // lower rate on the long one means the cost grows faster than the text.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseBlock)->Arg(10)->Arg(1000);

void BM_ParseOperatorChain(benchmark::State& state) {
  std::string text = "a";
  // Starts at 1 because `text` already holds one operand: an argument of 1000 gives 1000 operands,
  // 999 operators and 1999 bytes.
  for (int64_t i = 1; i < state.range(0); ++i) text += "+a";
  for (auto _ : state) {
    auto parser = kez::parser::Parser::over_text(text, 0, kez::parser::kFileNestingBudget);
    auto expr = parser->parse_expr();
    if (!expr) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(expr);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOperatorChain)->Arg(1000)->Arg(100000);

}  // namespace
