// The whole bundle compile, as `kezc build` runs it: the input is written to
// a private directory as a small project (see common/project/file_set_text.hpp
// for how one text names several files), then parsed, resolved, checked and
// generated with the embedded standard library, on the large stack like the
// driver. Properties beyond "no crash, no internal stop":
//   - a failure carries at least one diagnostic and renders;
//   - a success's source maps stay inside the generated text and name files
//     of the compile;
//   - compiling the same project again gives the same bytes;
//   - the Lua of a success without `lua!` blocks loads under Lua 5.4:
//     through the Lua shared library when it can be opened, else through
//     the `luac5.4` program (slower: a process per input);
//   - a success without `lua!` blocks prints the same in both layouts: the
//     bundle and the modules tree are each run by the `lua5.4` program under
//     a time and memory limit, and their standard outputs must agree once
//     table and function addresses are blanked. A run that hits a limit, or
//     a modules build that refuses the program, compares nothing.
// Fuzzing skips a check whose tool is missing, with a warning. A replay of
// the committed corpus (KEZ_FUZZ_REPLAY, set by tests/support's replay
// driver) fails instead, and a run of one of those programs that hits a
// limit fails too: each of them ends in a few milliseconds, so one that no
// longer ends is a fault, not a program that loops.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/core/large_stack.hpp"
#include "common/project/file_set_text.hpp"
#include "common/resources/embedded.hpp"
#include "compiler/driver/pipeline.hpp"

namespace {

namespace fs = std::filesystem;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "pipeline_fuzz: property failed: %s\n", what);
    std::abort();
  }
}

bool replaying() {
  static const bool replay = std::getenv("KEZ_FUZZ_REPLAY") != nullptr;
  return replay;
}

// Whether `name` is an executable file in a directory of PATH.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

// A check that needs a missing tool: skipped with one warning while
// fuzzing, a failure in a replay.
bool tool_found(const char* tool, const char* check) {
  if (on_path(tool)) return true;
  if (replaying()) {
    std::fprintf(stderr, "pipeline_fuzz: %s not found on PATH; a replay cannot check %s\n", tool, check);
    std::abort();
  }
  static bool warned = false;
  if (!warned) std::fprintf(stderr, "pipeline_fuzz: %s not found; %s is not checked\n", tool, check);
  warned = true;
  return false;
}

// The few entry points of liblua needed to compile a chunk without running it.
struct LuaLoader {
  using NewState = void* (*)();
  using LoadBuffer = int (*)(void*, const char*, std::size_t, const char*, const char*);
  using Close = void (*)(void*);
  using ToString = const char* (*)(void*, int, std::size_t*);
  NewState new_state = nullptr;
  LoadBuffer load_buffer = nullptr;
  Close close = nullptr;
  ToString to_string = nullptr;

  LuaLoader() {
    void* lib = dlopen("liblua5.4.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("liblua5.4.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      std::fprintf(stderr, "pipeline_fuzz: liblua5.4 not found; generated Lua is load-checked by luac5.4\n");
      return;
    }
    new_state = reinterpret_cast<NewState>(dlsym(lib, "luaL_newstate"));
    load_buffer = reinterpret_cast<LoadBuffer>(dlsym(lib, "luaL_loadbufferx"));
    close = reinterpret_cast<Close>(dlsym(lib, "lua_close"));
    to_string = reinterpret_cast<ToString>(dlsym(lib, "lua_tolstring"));
    if (!new_state || !load_buffer || !close || !to_string) new_state = nullptr;
  }

  bool available() const { return new_state != nullptr; }

  void require_loads(const std::string& lua) const {
    if (!available()) return;
    void* state = new_state();
    require(state != nullptr, "lua state");
    const int status = load_buffer(state, lua.data(), lua.size(), "=bundle", "t");
    if (status != 0) {
      const char* message = to_string(state, -1, nullptr);
      std::fprintf(stderr, "pipeline_fuzz: generated Lua does not load: %s\n", message ? message : "?");
    }
    close(state);
    require(status == 0, "generated Lua loads under Lua 5.4");
  }
};

const LuaLoader& lua_loader() {
  static const LuaLoader loader;
  return loader;
}

// The project directory, and beside it under the same name with a suffix
// the runtime, the two layouts' runs and the load check. All go when the
// process exits normally, as a replay in every test run does; a stop
// leaves them to look at.
constexpr const char* kBesideSuffixes[] = {"-std", "-run", "-load"};
const fs::path* g_work_dir = nullptr;  // never destroyed: the exit handler reads it

void remove_work_dirs() {
  std::error_code ec;
  fs::remove_all(*g_work_dir, ec);
  for (const char* suffix : kBesideSuffixes) fs::remove_all(g_work_dir->string() + suffix, ec);
}

const fs::path& work_dir() {
  static const fs::path* const dir = [] {
    std::string pattern = (fs::temp_directory_path() / "kez-pipeline-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "temporary directory");
    g_work_dir = new fs::path(pattern);
    std::atexit(remove_work_dirs);
    return g_work_dir;
  }();
  return *dir;
}

fs::path beside_work_dir(const char* suffix) { return work_dir().string() + suffix; }

void clear_dir(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    fs::remove_all(it->path(), ec);
  }
}

void write_project(const fs::path& dir, std::string_view text) {
  clear_dir(dir);
  for (const auto& file : kez::project::split_file_set(text)) {
    const fs::path path = dir / file.path;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary);
    out.write(file.text.data(), static_cast<std::streamsize>(file.text.size()));
  }
}

void write_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The embedded runtime, written once where the runs find it.
const fs::path& runtime_dir() {
  static const fs::path dir = [] {
    const fs::path out = beside_work_dir("-std");
    for (const auto& file : kez::resources::embedded_resources()) {
      write_text(out / file.path,
                 std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    }
    return out;
  }();
  return dir;
}

struct LuaRun {
  bool finished = false;  // exited on its own, within the limits
  int status = -1;
  std::string out;
};

constexpr int kRunSeconds = 2;
constexpr rlim_t kRunMemory = rlim_t{512} << 20;
constexpr std::size_t kRunOutput = std::size_t{1} << 20;

// Runs `argv` in `cwd` under the memory and CPU limits, killing it at the
// wall-clock limit; output beyond the cap counts as a limit hit. Standard
// error joins the output when `with_errors`, else it is dropped. A replay
// waits far longer on the clock, since a loaded machine may hold a quick
// program back for seconds; the CPU limit still ends a loop.
LuaRun run_limited(const std::vector<std::string>& argv, const fs::path& cwd, bool with_errors) {
  LuaRun run;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return run;
  const std::string lua_path = "LUA_PATH=" + runtime_dir().string() + "/?.lua;;";
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int wall_seconds = replaying() ? 60 : kRunSeconds + 1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return run;
  }
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], 1);
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) dup2(null_fd, 0);
    dup2(with_errors ? pipe_fds[1] : null_fd, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const rlimit memory{kRunMemory, kRunMemory};
    setrlimit(RLIMIT_AS, &memory);
    const rlimit cpu{kRunSeconds, kRunSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    putenv(const_cast<char*>(lua_path.c_str()));
    execvp(args[0], args.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool over = false;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      run.out.append(buffer, static_cast<std::size_t>(got));
      if (run.out.size() > kRunOutput) over = true;
    } else if (got == 0) {
      break;
    } else {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > wall_seconds) over = true;
      if (!over) usleep(1000);
    }
    if (over) break;
  }
  close(pipe_fds[0]);
  if (over) kill(-pid, SIGKILL);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (over || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) == 127) return run;
  run.finished = true;
  run.status = WEXITSTATUS(wstatus);
  return run;
}

LuaRun run_lua(const fs::path& file, const fs::path& cwd) {
  return run_limited({"lua5.4", "-e", "table.create = table.create or function() return {} end", file.string()}, cwd,
                     false);
}

// A run that hits a limit compares nothing while fuzzing (a random program
// may well loop); the corpus's programs all end.
bool ended(const LuaRun& run, const char* what) {
  if (run.finished) return true;
  if (replaying()) {
    std::fprintf(stderr, "pipeline_fuzz: %s did not end within its limits\n", what);
    std::abort();
  }
  return false;
}

// Without the shared library, `luac5.4 -p` compiles the text as Lua's
// loader would, without running it.
void require_loads(const std::string& lua) {
  if (lua_loader().available()) {
    lua_loader().require_loads(lua);
    return;
  }
  if (!tool_found("luac5.4", "that generated Lua loads")) return;
  const fs::path dir = beside_work_dir("-load");
  write_text(dir / "bundle.lua", lua);
  const LuaRun check = run_limited({"luac5.4", "-p", "bundle.lua"}, dir, true);
  if (!ended(check, "luac5.4 -p on the bundle")) return;
  if (check.status != 0) std::fprintf(stderr, "pipeline_fuzz: generated Lua does not load: %s\n", check.out.c_str());
  require(check.status == 0, "generated Lua loads under Lua 5.4");
}

// Addresses differ between any two runs; everything else must not.
std::string blank_addresses(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 4) == ": 0x") {
      out += ": 0x?";
      i += 4;
      while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Both layouts of one program print the same. Lua's memory errors and a
// killed run leave nothing to compare.
void check_layouts_agree(const fs::path& root, const kez::driver::CompileOptions& options,
                         const kez::artifact::GeneratedLua& bundle) {
  auto modules = kez::driver::compile_path_modules_artifact_with_options(root, options);
  if (!modules) return;  // the modules layout may refuse (a require cycle)
  const fs::path run_dir = beside_work_dir("-run");
  std::error_code ec;
  fs::remove_all(run_dir, ec);
  write_text(run_dir / "bundle/main.lua", bundle.lua.str());
  fs::path entry;
  for (const auto& unit : modules->generated) {
    write_text(run_dir / "mods" / unit.output_path, unit.lua);
    if (unit.is_root) entry = unit.output_path;
  }
  require(!entry.empty(), "a modules build has a root");
  const LuaRun first = run_lua("main.lua", run_dir / "bundle");
  if (!ended(first, "the bundle's run")) return;
  const LuaRun second = run_lua(entry, run_dir / "mods");
  if (!ended(second, "the modules tree's run")) return;
  const std::string first_out = blank_addresses(first.out);
  const std::string second_out = blank_addresses(second.out);
  if (first_out != second_out || (first.status == 0) != (second.status == 0)) {
    std::fprintf(stderr, "pipeline_fuzz: bundle (status %d) printed:\n%s\nmodules (status %d) printed:\n%s\n",
                 first.status, first_out.c_str(), second.status, second_out.c_str());
  }
  require(first_out == second_out, "both layouts print the same");
  require((first.status == 0) == (second.status == 0), "both layouts succeed or both fail");
}

// `lua!` blocks reach the output as their author wrote them, so a program
// with one may be refused by Lua through no fault of the compiler.
void check_success(const kez::artifact::GeneratedLua& bundle, bool has_raw_lua) {
  require(!bundle.lua.empty(), "a bundle has text");
  require(!bundle.source_files.empty(), "a bundle names its root");
  for (const auto& mapping : bundle.mappings) {
    require(mapping.generated_start <= mapping.generated_end, "mapping order");
    require(mapping.generated_end <= bundle.lua.size(), "mapping inside the text");
  }
  if (!has_raw_lua) require_loads(bundle.lua.str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fs::path& dir = work_dir();
  write_project(dir, text);
  const fs::path root = dir / "main.kez";
  kez::core::run_with_large_stack([&] {
    const kez::driver::CompileOptions options;
    auto first = kez::driver::compile_path_artifact_with_options(root, options);
    if (!first) {
      if (const auto* failure = first.error().failure()) {
        require(!failure->diagnostics.empty(), "a failure carries a diagnostic");
        require(!failure->source_paths.empty(), "a failure names its root");
      }
      require(!first.error().text().empty(), "a failure renders");
      return;
    }
    const bool has_raw_lua = text.find("lua!") != std::string_view::npos;
    check_success(*first, has_raw_lua);
    auto second = kez::driver::compile_path_artifact_with_options(root, options);
    require(second.has_value(), "a second compile succeeds");
    require(second->lua == first->lua, "same Lua twice");
    require(second->mappings == first->mappings, "same mappings twice");
    if (!has_raw_lua && tool_found("lua5.4", "that both layouts print the same")) {
      check_layouts_agree(root, options, *first);
    }
  });
  return 0;
}
