#pragma once
// Test support: hands Lua text to the installed Lua 5.4 tools, so tests can
// prove that printed samples load and run. Every helper reports "no tool"
// through std::nullopt; callers fail then, as Lua is a dependency of the
// build, not an option.
//
// A snippet that runs on past kHangGuardSeconds is killed and fails the
// test that ran it, naming the tool and where the snippet was kept: a
// fault that makes generated code loop must not stall the test run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

namespace kez::lua_ir::testing {

inline bool have_tool(const char* name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// As long as the end-to-end drivers wait on a program: far past what any
// snippet needs on a busy machine.
inline constexpr int kHangGuardSeconds = 120;

struct ToolRun {
  int status = 0;
  std::string output;  // stdout and stderr together
};

inline std::optional<ToolRun> run_on_text(const char* tool, const std::string& args, const std::string& lua) {
  if (!have_tool(tool)) return std::nullopt;
  char path[] = "/tmp/kez_lua_ir_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  {
    std::ofstream file(path, std::ios::binary);
    file << lua;
  }
  // timeout(1) ends the tool with SIGTERM, which Lua does not catch, and
  // then exits 124.
  const std::string cmd = "timeout " + std::to_string(kHangGuardSeconds) + " " + std::string(tool) + " " + args +
                          " " + path + " 2>&1";
  ToolRun run;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  run.status = pclose(pipe);
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 124) {
    const std::string guard = std::string("hang guard: `") + tool + " " + args + "` on the snippet kept in " + path +
                              " still ran after " + std::to_string(kHangGuardSeconds) + " s and was killed";
    ADD_FAILURE() << guard;
    run.output = guard + "\n" + run.output;
    return run;
  }
  unlink(path);
  return run;
}

// Compiles without running; nullopt when luac5.4 is missing.
inline std::optional<ToolRun> luac_parse(const std::string& lua) { return run_on_text("luac5.4", "-p", lua); }

// Runs the chunk; generated code may call table.create, which 5.4 lacks.
inline std::optional<ToolRun> lua_run(const std::string& lua) {
  return run_on_text("lua5.4", "-e 'table.create = table.create or function() return {} end'", lua);
}

}  // namespace kez::lua_ir::testing
