// Run time under lua5.4 of iterator chains written as one fused loop
// against the same chains driven through the runtime's iterator objects
// (the chain held in a local first, which the code generator does not
// fuse). Each benchmark iteration runs one generated program in a fresh
// lua5.4 process; `BM_SetupOnly` measures what every program shares (start
// of Lua, loading the runtime, building the data), so the difference to it
// is the chains' own time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>

#include "compiler/codegen/fusion_support.hpp"

namespace {

using kez::codegen::testing::compile_program;

constexpr int kRounds = 20;

struct Chain {
  const char* iterator;
  const char* consumer;
};

const std::map<std::string, Chain>& chains() {
  static const std::map<std::string, Chain> all = {
      {"filter_map_fold", {"v.iter().filter(|x| x % 3 == 0).map(|x| x * 2)", "fold(0, |a, x| a + x)"}},
      {"map_enumerate_collect", {"v.iter().map(|x| x + 1).enumerate()", "collect().len()"}},
      {"range_skip_take_count", {"(0..200000).skip(1000).filter(|x| x % 2 == 0).take(50000)", "count()"}},
  };
  return all;
}

std::string program(const Chain* chain, bool fused) {
  std::string text = "let v = (0..200000).collect();\nlet mut sink = v.len();\nlet mut round = 0;\n";
  text += "while round < " + std::to_string(kRounds) + " {\n";
  if (chain != nullptr) {
    if (fused) {
      text += std::string("  let got = ") + chain->iterator + "." + chain->consumer + ";\n";
    } else {
      text += std::string("  let it = ") + chain->iterator + ";\n  let got = it." + chain->consumer + ";\n";
    }
    text += "  sink = sink + got;\n";
  }
  text += "  round = round + 1;\n}\nlua! { io.write(sink, \"\\n\") }\n";
  return text;
}

// A generated program written to a file for the whole benchmark.
class LuaFile {
 public:
  explicit LuaFile(const std::string& lua) {
    char path[] = "/tmp/kez_fusion_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      path_ = path;
      std::ofstream(path_, std::ios::binary) << lua;
    }
  }
  ~LuaFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void run(benchmark::State& state, const Chain* chain, bool fused) {
  auto lua = compile_program(program(chain, fused));
  if (!lua) {
    state.SkipWithError(lua.error().c_str());
    return;
  }
  if (std::system("command -v lua5.4 >/dev/null 2>&1") != 0) {
    state.SkipWithError("lua5.4 not installed");
    return;
  }
  LuaFile file(*lua);
  const std::string command =
      "lua5.4 -e 'table.create = table.create or function() return {} end' " + file.path() + " >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("generated program failed under lua5.4");
      return;
    }
  }
  state.counters["rounds"] = kRounds;
}

void BM_SetupOnly(benchmark::State& state) { run(state, nullptr, true); }

void BM_Fused(benchmark::State& state, const std::string& name) { run(state, &chains().at(name), true); }
void BM_Runtime(benchmark::State& state, const std::string& name) { run(state, &chains().at(name), false); }

BENCHMARK(BM_SetupOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Each chain fused and through the runtime iterators, side by side.
const bool chains_registered = [] {
  for (const std::string name : {"filter_map_fold", "map_enumerate_collect", "range_skip_take_count"}) {
    benchmark::RegisterBenchmark(("BM_Fused/" + name).c_str(), BM_Fused, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
    benchmark::RegisterBenchmark(("BM_Runtime/" + name).c_str(), BM_Runtime, name)
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
  }
  return true;
}();

}  // namespace
