#include <benchmark/benchmark.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "common/lex/lex.hpp"
#include "common/lex/scan.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace {

// A few megabytes of ordinary-looking Kez: items, expressions, comments,
// strings, numbers and the occasional Lua block, varied by a counter so no
// two functions are byte-identical.
std::string make_source(std::size_t target_bytes) {
  std::string text;
  text.reserve(target_bytes + 4096);
  for (std::size_t n = 0; text.size() < target_bytes; ++n) {
    const std::string id = std::to_string(n);
    text += "/// Computes the total for batch " + id + ".\n";
    text += "pub fn total_" + id + "(items: &Vec<Item>, limit: i64) -> Result<i64, String> {\n";
    text += "    let mut sum = 0;\n";
    text += "    for item in items.iter().filter(|x| x.weight > " + id + ") {\n";
    text += "        if item.price >= 1_000.5e-2 && sum + item.price <= limit {\n";
    text += "            sum += item.price * 0x1F; // running total\n";
    text += "        } else {\n";
    text += "            return Err(\"limit exceeded in batch " + id + "\\n\");\n";
    text += "        }\n";
    text += "    }\n";
    text += "    /* nested /* block */ comment */\n";
    text += "    let label = item_name(items, " + id + ")?.trim() ?? \"none\";\n";
    text += "    match sum { 0 => Ok(0), n => Ok(n / 2 % 7) }\n";
    text += "}\n\n";
    if (n % 8 == 0) {
      text += "lua! {\n  local t = { \"}\" , [[ } ]] } -- a } in a comment\n  print(#t)\n}\n\n";
    }
    if (n % 4 == 0) {
      text += "struct Point" + id + " { x: f64, y: f64 }\n";
      text += "impl Point" + id + " { fn len(self) -> f64 { (self.x * self.x + self.y * self.y) } }\n\n";
    }
  }
  return text;
}

void report(benchmark::State& state, const std::string& source, std::size_t tokens) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["bytes_per_token"] = static_cast<double>(source.size()) / tokens;
}

// Lexes `source` once per round and reports bytes per second.
void lex_rounds(benchmark::State& state, const std::string& source) {
  std::size_t tokens = 0;
  for (auto _ : state) {
    auto result = kez::lex::lex(source);
    tokens = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  report(state, source, tokens);
}

// The same, lexing into one vector every round the way an editor re-lexes a
// document on each edit: the token array is allocated once, before timing.
void lex_rounds_reused(benchmark::State& state, const std::string& source) {
  std::vector<kez::lex::LexToken> reused;
  kez::lex::lex_into(source, reused);
  for (auto _ : state) {
    kez::lex::lex_into(source, reused);
    benchmark::DoNotOptimize(reused.data());
  }
  report(state, source, reused.size());
}

void BM_LexLargeSource(benchmark::State& state) {
  lex_rounds(state, make_source(static_cast<std::size_t>(state.range(0))));
}
// Every size from 64 KiB to 64 MiB, so a throughput cliff at some size
// shows: past a few MiB the token array is too large for the allocator to
// keep between iterations and the kernel hands out fresh pages each time.
BENCHMARK(BM_LexLargeSource)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 64 << 20)
    ->Unit(benchmark::kMillisecond);

// The modules of the generated benchmark program, one after another until
// the text has the size asked for: the Kez that the compiler's benchmarks
// read, at every size from 64 KiB to 64 MiB.
std::string program_source(std::size_t target_bytes) {
  std::string text;
  text.reserve(target_bytes + (64 << 10));
  for (int module = 0; text.size() < target_bytes; ++module) {
    text += kez::bench_support::module_text(module, kez::bench_support::STANDARD_GROUPS);
  }
  text.resize(target_bytes);
  return text;
}

void BM_LexProgram(benchmark::State& state) {
  lex_rounds(state, program_source(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_LexProgram)->RangeMultiplier(2)->Range(64 << 10, 64 << 20)->Unit(benchmark::kMillisecond);

// BM_LexProgram with the token array kept between rounds. Past a few MiB
// the one-shot figures are mostly the kernel zeroing a fresh array; these
// are the scanning alone.
void BM_LexProgramReused(benchmark::State& state) {
  lex_rounds_reused(state, program_source(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_LexProgramReused)->RangeMultiplier(2)->Range(64 << 10, 64 << 20)->Unit(benchmark::kMillisecond);

// `lex` and `lex_into` (on a kept array) timed call by call in turn on the
// same text, each round one of each, so both meet the same machine. On a
// shared machine whole stretches of a run go at about half speed; timed in
// separate benchmarks, one after the other, the two paths landed in different
// stretches and a gap of 40% showed between them where, paired, there is
// none below a few MiB. `into_per_lex` is lex_into's speed over lex's, from
// the summed times of the same rounds: 1 means the paths are alike, above 1
// lex_into is faster (past a few MiB, where lex takes fresh memory).
void BM_LexIntoAgainstLex(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string source = program_source(static_cast<std::size_t>(state.range(0)));
  std::vector<kez::lex::LexToken> reused;
  kez::lex::lex_into(source, reused);
  Clock::duration lex_time{};
  Clock::duration into_time{};
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      auto result = kez::lex::lex(source);
      benchmark::DoNotOptimize(result.data());
    }
    const auto between = Clock::now();
    kez::lex::lex_into(source, reused);
    benchmark::DoNotOptimize(reused.data());
    const auto stop = Clock::now();
    lex_time += between - start;
    into_time += stop - between;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  const auto rate = [&](Clock::duration spent) {
    return static_cast<double>(state.iterations()) * static_cast<double>(source.size()) /
           std::chrono::duration<double>(spent).count();
  };
  state.counters["lex_bytes_per_second"] = rate(lex_time);
  state.counters["lex_into_bytes_per_second"] = rate(into_time);
  state.counters["into_per_lex"] = rate(into_time) / rate(lex_time);
}
BENCHMARK(BM_LexIntoAgainstLex)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 64 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// What BM_LexProgram pays for its token array alone, with no scanning:
// each round takes the array `lex` would take for the text, in the same way,
// and writes every token of it once. Reported per byte of text, so a
// one-shot lex can run no faster than 1 / (1 / this + 1 / BM_LexProgramReused)
// in the same run: past a few MiB the array is fresh memory every round, and
// the kernel's clearing of its pages is the part the lexer cannot speed up.
void BM_FreshTokenArray(benchmark::State& state) {
  const std::string source = program_source(static_cast<std::size_t>(state.range(0)));
  const std::size_t count = kez::lex::lex(source).size();
  for (auto _ : state) {
    std::vector<kez::lex::LexToken> tokens;
    kez::lex::scan::reserve_for_text(tokens, source.size(), std::numeric_limits<std::size_t>::max());
    tokens.resize(count);
    benchmark::DoNotOptimize(tokens.data());
  }
  report(state, source, count);
}
BENCHMARK(BM_FreshTokenArray)->RangeMultiplier(2)->Range(64 << 10, 64 << 20)->Unit(benchmark::kMillisecond);

// The budgeted entry the compiler uses, on the same text.
void BM_LexWithCompilerBudget(benchmark::State& state) {
  const std::string source = make_source(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = kez::lex::lex_with_limit(source, 1'000'000);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_LexWithCompilerBudget)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
