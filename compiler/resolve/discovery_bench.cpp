// Discovery over a generated project: the walk alone, and the whole of it
// (walk, read, parse, stamp, cfg filtering, declaration rules).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compiler/resolve/resolve.hpp"
#include "compiler/parser/parser.hpp"

namespace {
namespace fs = std::filesystem;

// Times module discovery on a throw-away project written to the temporary directory. Both
// benchmarks go through project(), so the tree is built by whichever runs first, then shared
// unchanged and removed at exit. One stops at the collected module tree; the other goes on to fill
// an AST program, so the gap between them is the cost of the later phases. Both count 20 * 50 =
// 1000 files per iteration.
constexpr int kDirectories = 20;
constexpr int kFilesPerDirectory = 50;

struct Project {
  fs::path root;
  std::size_t bytes = 0;

  Project() {
    std::string pattern = (fs::temp_directory_path() / "kez-bench-XXXXXX").string();
    // mkdtemp writes the chosen name over the trailing X characters in place, so root can only be
    // set afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    std::ofstream(root / "main.kez") << "fn main() {}\n";
    for (int d = 0; d < kDirectories; ++d) {
      fs::path dir = root / ("pkg" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDirectory; ++f) {
        std::string text;
        for (int i = 0; i < 10; ++i) {
          std::string n = std::to_string(i);
          // Functions here and a struct field below carry cfg attributes, giving the filter work
          // at both levels.
          text += "#[cfg(not(feature = \"slim\"))]\npub fn f" + n + "(x: i64, y: i64) -> i64 {\n" +
                  "    let z = x * " + n + " + y;\n    if z > 10 { z - 1 } else { z + 1 }\n}\n";
        }
        text += "pub struct S { a: i64, #[cfg(debug)] b: String }\n";
        // Sums module text only; the entry's few bytes stay out of the throughput figure.
        bytes += text.size();
        std::ofstream(dir / ("m" + std::to_string(f) + ".kez")) << text;
      }
    }
  }
  ~Project() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    fs::remove_all(root, ignored);
  }
};

const Project& project() {
  static const Project p;
  return p;
}

void BM_CollectModuleTree(benchmark::State& state) {
  const Project& p = project();
  for (auto _ : state) {
    auto tree = kez::resolve::collect_module_tree(kez::resolve::DiskReader{}, p.root / "main.kez", {}, {});
    if (!tree) state.SkipWithError(tree.error().message.c_str());
    benchmark::DoNotOptimize(tree);
  }
  state.SetItemsProcessed(state.iterations() * kDirectories * kFilesPerDirectory);
}
BENCHMARK(BM_CollectModuleTree)->Unit(benchmark::kMillisecond);

void BM_DiscoverModules(benchmark::State& state) {
  const Project& p = project();
  kez::core::CfgOptions options;
  for (auto _ : state) {
    // A fresh program per iteration, so that modules from one run cannot pile up in the next.
    kez::ast::Program program;
    std::vector<std::string> paths{(p.root / "main.kez").string()};
    auto status = kez::resolve::discover_modules_from_filesystem(kez::resolve::DiskReader{}, program,
                                                                 p.root / "main.kez", {}, {}, options, paths);
    if (!status) state.SkipWithError(status.error().message.c_str());
    benchmark::DoNotOptimize(program);
  }
  state.SetItemsProcessed(state.iterations() * kDirectories * kFilesPerDirectory);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.bytes));
}
BENCHMARK(BM_DiscoverModules)->Unit(benchmark::kMillisecond);

}  // namespace
