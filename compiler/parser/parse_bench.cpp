// Throughput of the whole file entry (lexing plus parsing) on a large
// generated program that uses every item form and the common statements and
// expressions, reported as source lines per second. The benchmark allocates
// through kezc's own operator new, as the compiler does when it parses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "compiler/parser/parser.hpp"

namespace {

// One module's worth of code; `{n}` is replaced to keep names distinct.
constexpr std::string_view kChunk = R"(/// A point in the plane.
#[derive(Debug, Clone)]
pub struct Point{n}<T> where T: Copy {
    /// Horizontal position.
    x: T,
    y: T,
}

/// What a parse can produce.
pub enum Shape{n} {
    Circle(f64),
    Rect { w: f64, h: f64 },
    Empty,
}

pub trait Area{n} {
    fn area(&self) -> f64;
    fn scaled(&self, k: f64) -> f64 { self.area() * k }
}

impl Area{n} for Shape{n} {
    /// The area of the shape.
    pub fn area(&self) -> f64 {
        match self {
            Shape{n}::Circle(r) => 3.14159 * r * r,
            Shape{n}::Rect { w, h } => w * h,
            _ => 0.0,
        }
    }
}

#[cfg(feature = "extra")]
pub fn sum{n}(values: Vec<i64>, limit: i64) -> Result<i64, String> {
    let mut total = 0;
    for v in values {
        if v > limit {
            return Err("too large".to_string());
        } else if v < 0 {
            continue;
        }
        total += v;
    }
    let doubled = values.iter().map(|x| x * 2).filter(|x| x > 10).take(3);
    let label = format("{} of {}", total, limit) ?? "none";
    while total > 100 && label.len() > 0 {
        total = total / 2 - 1;
    }
    Ok(total)
}

extern "lua" {
    fn log{n}(template: String, ...);
}

use std::fmt::{print, format as fmt{n}};

annotation Route{n}(path: String, method: String);

)";

std::string generate(std::size_t chunks) {
  std::string out;
  for (std::size_t i = 0; i < chunks; ++i) {
    std::string chunk(kChunk);
    const std::string n = std::to_string(i);
    for (std::size_t at = chunk.find("{n}"); at != std::string::npos; at = chunk.find("{n}", at + n.size())) {
      chunk.replace(at, 3, n);
    }
    out += chunk;
  }
  return out;
}

void BM_ParseFile(benchmark::State& state) {
  const std::string text = generate(static_cast<std::size_t>(state.range(0)));
  const auto lines = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
  for (auto _ : state) {
    auto program = kez::parser::parse_with_semantic_file_and_budget(text, 0, kez::parser::kFileTokenBudget,
                                                                   kez::parser::kFileNestingBudget);
    if (!program) {
      state.SkipWithError(kez::parser::to_string(program.error()).c_str());
      return;
    }
    benchmark::DoNotOptimize(program->items.data());
    // Releasing the tree is the caller's cost, not the parser's.
    state.PauseTiming();
    program = std::unexpected(kez::parser::ParseError{});
    state.ResumeTiming();
  }
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes/s"] =
      benchmark::Counter(static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["lines"] = lines;
}
// About 1,300 and 13,000 lines; the larger stays well inside the token budget.
BENCHMARK(BM_ParseFile)->Arg(20)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
