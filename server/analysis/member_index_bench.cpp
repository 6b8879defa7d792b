// The member index of the generated 100k-line workspace's project map: the
// build, which runs once per rebuilt map (after any edit that moves an
// item), and the candidate lists that completion and inference ask for on
// every type the program declares.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/analysis/bench_workspace.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"

namespace kez::analysis {
namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "member_index_bench: %s\n", what);
  std::abort();
}

struct Workspace {
  std::shared_ptr<BaseDb> db = BaseDb::create();
  std::shared_ptr<const DefMap> map;

  Workspace() {
    db->apply_change(bench::GeneratedWorkspace().load());
    map = db->project_def_map(bench::kProject);
    if (map == nullptr || map->definitions().size() < 1000) fail("the workspace gives no sizeable project map");
  }
};

const Workspace& workspace() {
  static const Workspace ws;
  return ws;
}

void BM_BuildMemberIndex(benchmark::State& state) {
  const Workspace& ws = workspace();
  std::size_t impls = 0;
  for (auto _ : state) {
    MemberIndex index = MemberIndex::build_shared(ws.map, ws.db->standard_library());
    impls = index.implementations.size();
    benchmark::DoNotOptimize(index);
  }
  if (impls == 0) fail("the workspace records no impls");
  state.counters["definitions"] = static_cast<double>(ws.map->definitions().size());
  state.counters["impls"] = static_cast<double>(impls);
}
BENCHMARK(BM_BuildMemberIndex)->Unit(benchmark::kMillisecond);

// Instance and associated candidates of every struct and enum: each query
// walks every impl of the workspace once.
void BM_CandidatesOfEveryType(benchmark::State& state) {
  const Workspace& ws = workspace();
  const MemberIndex index = MemberIndex::build_shared(ws.map, ws.db->standard_library());
  std::vector<Ty> types;
  for (const auto& [def, ty] : index.type_templates) {
    if (!index.trait_members.contains(def)) types.push_back(ty);
  }
  std::size_t candidates = 0;
  for (auto _ : state) {
    candidates = 0;
    for (const Ty& ty : types) {
      candidates += index.instance_candidates(ty).size();
      candidates += index.associated_candidates(ty).size();
    }
  }
  if (candidates == 0) fail("no type has members");
  state.counters["types"] = static_cast<double>(types.size());
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["queries/s"] =
      benchmark::Counter(static_cast<double>(2 * types.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CandidatesOfEveryType)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kez::analysis
