// The cost of a whole `kezc build` of a large generated program, and of
// each phase of it on its own, and of a whole build of a program of fewer,
// smaller modules: lines per second and the peak of live heap bytes per
// source line.
//
// A program is written once into a temporary directory: modules spread
// over several directories, each with a trait, structs (one generic), an
// enum with payloads, impls, match, closures, loops, `?` and `??`, and calls
// into the module before it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "compiler/driver/heap.hpp"
#include "compiler/annotations/index.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/codegen.hpp"
#include "compiler/driver/artifact/artifact.hpp"
#include "compiler/driver/command.hpp"
#include "compiler/driver/options.hpp"
#include "compiler/driver/pipeline.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/typeck/tc.hpp"
#include "tests/bench_support/bench_program.hpp"
#include "tests/support/paths.hpp"

// ---- live heap accounting
//
// Every allocation of the process goes through these; the size comes from
// the allocator itself so that unsized deletes are counted right.
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocated(void* p) {
  if (p == nullptr) return;
  const std::size_t now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) +
                          malloc_usable_size(p);
  std::size_t peak = peak_bytes.load(std::memory_order_relaxed);
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void note_freed(void* p) {
  if (p != nullptr) live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

void* counted_new(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

void* counted_aligned_new(std::size_t size, std::align_val_t align) {
  void* p = std::aligned_alloc(static_cast<std::size_t>(align),
                               (size + static_cast<std::size_t>(align) - 1) & ~(static_cast<std::size_t>(align) - 1));
  if (p == nullptr) throw std::bad_alloc();
  note_allocated(p);
  return p;
}

void counted_delete(void* p) {
  note_freed(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_new(size); }
void* operator new[](std::size_t size) { return counted_new(size); }
void* operator new(std::size_t size, std::align_val_t align) { return counted_aligned_new(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return counted_aligned_new(size, align); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_delete(p); }

namespace {

using namespace kez;
namespace fs = std::filesystem;

// The heap as `kezc` sets it up, before the benchmark's own threads start.
const bool heap_tuned = (driver::tune_heap_for_batch_run(), true);

// The highest number of live heap bytes above the level at construction,
// from construction until `bytes()` is read.
class PeakScope {
 public:
  PeakScope() : base_(live_bytes.load()) { peak_bytes.store(base_); }
  std::size_t bytes() const {
    const std::size_t peak = peak_bytes.load();
    return peak > base_ ? peak - base_ : 0;
  }

 private:
  std::size_t base_;
};

// ---- the generated programs

// A directory goes away at exit, unless KEZ_BENCH_DIR named a parent for
// it: then the program stays for profiling `kezc` on it directly.
// KEZ_BENCH_MODULES makes the standard program smaller for a profiler run.
struct ProgramOnDisk {
  bench_support::ProgramOnDisk generated;
  bool keep = false;
  ~ProgramOnDisk() {
    std::error_code ignored;
    if (!keep) fs::remove_all(generated.directory, ignored);
  }
};

ProgramOnDisk write_program(const std::string& name, int modules, int groups) {
  const char* named = std::getenv("KEZ_BENCH_DIR");
  const bool keep = named != nullptr && *named != '\0';
  const fs::path dir = keep ? fs::path(named) / name
                            : fs::temp_directory_path() / ("kez-build-bench-" + name + "-" + std::to_string(::getpid()));
  return ProgramOnDisk{bench_support::write_program(dir, modules, groups), keep};
}

// About 100,000 lines in 100 modules.
const bench_support::ProgramOnDisk& program() {
  static const ProgramOnDisk on_disk =
      write_program("standard", bench_support::module_count(), bench_support::STANDARD_GROUPS);
  return on_disk.generated;
}

// About 45,000 lines in 50 modules.
const bench_support::ProgramOnDisk& small_program() {
  static const ProgramOnDisk on_disk =
      write_program("small", bench_support::SMALL_PROGRAM_MODULES, bench_support::SMALL_PROGRAM_GROUPS);
  return on_disk.generated;
}

driver::CompileOptions options() { return driver::CompileOptions{}; }

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "build_bench: the generated program does not compile: %s\n", what.c_str());
  std::abort();
}

// The whole front end once, checked for diagnostics before anything is
// timed; later phases start from it.
const driver::CheckedProgram& checked() {
  static const driver::CheckedProgram result = [] {
    auto checked = driver::check_path_with_options(program().root, options());
    if (!checked) fail(checked.error().text());
    return std::move(*checked);
  }();
  return result;
}

void report(benchmark::State& state, std::size_t peak, const bench_support::ProgramOnDisk& measured = program()) {
  const auto lines = static_cast<double>(measured.lines);
  state.counters["lines"] = lines;
  state.counters["lines/s"] = benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_bytes/line"] = static_cast<double>(peak) / lines;
}

// ---- the whole build, as the command line runs it

void whole_build(benchmark::State& state, const bench_support::ProgramOnDisk& built) {
  const fs::path out = built.directory / "out" / "main.lua";
  const std::vector<std::string> args{"build", built.root.string(), "-o", out.string()};
  std::size_t peak = 0;
  // As `kezc` runs: what lives to the end is left to the exit (and so
  // stays counted in this process's heap after each round).
  driver::set_free_at_end(false);
  for (auto _ : state) {
    PeakScope scope;
    driver::RunResult result = driver::run_kezc(args);
    if (result.status != 0) fail(result.err);
    peak = std::max(peak, scope.bytes());
  }
  driver::set_free_at_end(true);
  report(state, peak, built);
}

void BM_WholeBuild(benchmark::State& state) {
  checked();
  whole_build(state, program());
}
// The compile runs on its own thread, so the time is the process's CPU
// time: what one core spends, whatever else the machine is doing.
BENCHMARK(BM_WholeBuild)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The same on the program of 50 smaller modules.
void BM_WholeBuildSmallModules(benchmark::State& state) { whole_build(state, small_program()); }
BENCHMARK(BM_WholeBuildSmallModules)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- phases

// Lexing and parsing of every file from memory.
void BM_Parse(benchmark::State& state) {
  const auto& texts = program().texts;
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    std::vector<ast::Program> trees;
    trees.reserve(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto parsed = parser::parse_with_semantic_file_and_budget(texts[i], static_cast<std::uint32_t>(i),
                                                               parser::kFileTokenBudget, parser::kFileNestingBudget);
      if (!parsed) fail(parsed.error().message);
      trees.push_back(std::move(*parsed));
    }
    peak = std::max(peak, scope.bytes());
    benchmark::DoNotOptimize(trees);
  }
  report(state, peak);
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Reading the root, filtering by configuration, discovering, reading and
// parsing every other module.
void BM_LoadModules(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto loaded = driver::parse_and_load_modules_with_libraries(program().root, {}, {}, {});
    if (!loaded) fail(loaded.error().text());
    peak = std::max(peak, scope.bytes());
    benchmark::DoNotOptimize(loaded);
  }
  report(state, peak);
}
BENCHMARK(BM_LoadModules)->Unit(benchmark::kMillisecond);

// The standard declarations, declaration collection, body resolution and
// the structural checks, on a freshly loaded program each time.
void BM_Resolve(benchmark::State& state) {
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto loaded = driver::parse_and_load_modules_with_libraries(program().root, {}, {}, {});
    if (!loaded) fail(loaded.error().text());
    state.ResumeTiming();
    PeakScope scope;
    if (auto installed = builtins::load_builtins(loaded->program, std::nullopt); !installed) {
      fail(installed.error().message);
    }
    hir::ResolvedHir resolved = hir::collect_declarations(loaded->program);
    hir::resolve_module_bodies(resolved, resolved.root_module, loaded->program.items, loaded->program.body);
    auto diagnostics = check::collect_diags_resolved(loaded->program.items, loaded->program.body, resolved);
    if (!diagnostics.empty()) fail(diagnostics.front().message);
    peak = std::max(peak, scope.bytes());
    state.PauseTiming();
    {
      [[maybe_unused]] auto dropped = std::move(resolved);
      [[maybe_unused]] auto dropped_program = std::move(*loaded);
    }
    state.ResumeTiming();
  }
  report(state, peak);
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMillisecond);

void BM_TypeCheck(benchmark::State& state) {
  const auto& typed = checked().typed;
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto facts = typeck::check_resolved_diagnostics(typed.program, typed.hir);
    if (!facts) fail(facts.error().front().message);
    peak = std::max(peak, scope.bytes());
    benchmark::DoNotOptimize(facts);
  }
  report(state, peak);
}
BENCHMARK(BM_TypeCheck)->Unit(benchmark::kMillisecond);

// The annotation index and the integer-literal checks that follow typing.
void BM_Annotations(benchmark::State& state) {
  const auto& typed = checked().typed;
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto index = annotations::build(typed.program, typed.hir);
    if (!index) fail(index.error().front().message);
    benchmark::DoNotOptimize(index);
    peak = std::max(peak, scope.bytes());
  }
  report(state, peak);
}
BENCHMARK(BM_Annotations)->Unit(benchmark::kMillisecond);

// Lowering to Lua IR and printing it with its source mappings.
void BM_CodegenAndPrint(benchmark::State& state) {
  const auto& typed = checked().typed;
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto lua = codegen::generate_with_source_map_and_lua_path(typed, builtins::CodegenRules::default_rules(), {});
    if (!lua) fail(lua.error().message);
    peak = std::max(peak, scope.bytes());
    benchmark::DoNotOptimize(lua);
  }
  report(state, peak);
}
BENCHMARK(BM_CodegenAndPrint)->Unit(benchmark::kMillisecond);

// Writing the Lua file and its source map, as `kezc build` does last.
void BM_WriteOutputs(benchmark::State& state) {
  auto bundle = driver::compile_path_artifact_with_options(program().root, options());
  if (!bundle) fail(bundle.error().text());
  const fs::path out = program().directory / "out" / "written.lua";
  std::size_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    auto written = artifact::write_bundle(out, *bundle);
    if (!written) fail(written.error());
    peak = std::max(peak, scope.bytes());
  }
  report(state, peak);
}
BENCHMARK(BM_WriteOutputs)->Unit(benchmark::kMillisecond);

// ---- the real command, as a user runs it
//
// `kezc build` as a process of its own, so the process start, the heap's
// page faults and the exit count too. The benchmark's time is wall time;
// the counters give lines per second of wall time and the share of system
// time in the process's CPU time. (No resident size: a spawned child's peak
// includes this benchmark's own heap, which it shares until its exec.)

struct ProcessRun {
  double wall = 0;
  double user = 0;
  double sys = 0;
  int status = -1;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The compiler to time: the one KEZ_BENCH_KEZC names (`make bench` names the
// shipped, profile-guided build), else the one built beside this benchmark.
std::string kezc_binary() {
  const char* const named = std::getenv("KEZ_BENCH_KEZC");
  return named != nullptr && *named != '\0' ? named : kez::test_support::kezc_binary().string();
}

ProcessRun run_kezc_process(const bench_support::ProgramOnDisk& built) {
  const std::string kezc = kezc_binary();
  std::vector<std::string> args{kezc, "build", built.root.string(), "-o",
                                (built.directory / "out" / "process.lua").string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kezc.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) fail("cannot start " + kezc);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) fail("cannot wait for " + kezc);
  }
  ProcessRun run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.user = seconds(usage.ru_utime);
  run.sys = seconds(usage.ru_stime);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void kezc_process(benchmark::State& state, const bench_support::ProgramOnDisk& built) {
  double wall = 0;
  double user = 0;
  double sys = 0;
  for (auto _ : state) {
    const ProcessRun run = run_kezc_process(built);
    if (run.status != 0) fail("kezc exited with status " + std::to_string(run.status));
    state.SetIterationTime(run.wall);
    wall += run.wall;
    user += run.user;
    sys += run.sys;
  }
  const auto lines = static_cast<double>(built.lines);
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["lines"] = lines;
  state.counters["lines/s"] = wall > 0 ? lines * rounds / wall : 0;
  state.counters["sys_share"] = user + sys > 0 ? sys / (user + sys) : 0;
  state.SetLabel(kezc_binary());
}

void BM_KezcProcess(benchmark::State& state) { kezc_process(state, program()); }
BENCHMARK(BM_KezcProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KezcProcessSmallModules(benchmark::State& state) { kezc_process(state, small_program()); }
BENCHMARK(BM_KezcProcessSmallModules)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
