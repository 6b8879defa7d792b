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

#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "tests/bench_support/bench_program.hpp"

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
    using bench_support::STANDARD_MODULES;
    const SourceRootId root{0};
    const ProjectId project{0};
    Change change;
    change.roots.push_back(SourceRootChange::Set{root, kWorkspaceRoot});
    change.set_file_with_path(FileId(0), root, kSourceFile, "/w/main.kez", bench_support::root_text(STANDARD_MODULES));
    for (int m = 0; m < STANDARD_MODULES; ++m) {
      std::string path = "/w/zone" + std::to_string(m % bench_support::ZONES) + "/m" + std::to_string(m) + ".kez";
      change.set_file_with_path(FileId(static_cast<std::uint32_t>(m + 1)), root, kSourceFile, path,
                                bench_support::module_text(m, bench_support::STANDARD_GROUPS));
    }
    change.projects.emplace_back(ProjectChange::Set{ProjectData::make(FileId(0), {ProjectRoot{"/w", root}}, {}), project});
    db->apply_change(std::move(change));
    map = db->project_def_map(project);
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
