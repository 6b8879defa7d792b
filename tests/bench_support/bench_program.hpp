#pragma once
// The generated program every benchmark measures: a warehouse program of
// many modules spread over several directories, each with a trait, structs
// (one generic), an enum with payloads, impls, match, closures, loops, `?`
// and `??`, and calls into the module before it. The texts are fixed by the
// arguments, so figures of different benchmarks describe the same input.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kez::bench_support {

// Modules are spread over this many directories, `zone0` to `zone7`.
inline constexpr int ZONES = 8;
// Groups of functions per module in the standard program; with 100 modules
// it has about 100,000 lines.
inline constexpr int STANDARD_GROUPS = 13;
inline constexpr int STANDARD_MODULES = 100;
// The program of fewer, smaller modules: 50 modules of 11 groups, about
// 45,000 lines.
inline constexpr int SMALL_PROGRAM_GROUPS = 11;
inline constexpr int SMALL_PROGRAM_MODULES = 50;

// `zone<m % 8>::m<m>`, the module path of module m.
std::string module_path(int module);
// The text of module m with `groups` groups of functions.
std::string module_text(int module, int groups);
// The root file: a private `main`, called at the top level, that prints
// one line per module (so an editor opening it sees a body that calls
// into every module).
std::string root_text(int modules);
// A generated document of `let` lines, about `bytes` long, as one public
// function `generated`: one body of tens of thousands of statements, the
// `let`s in blocks of 64, so that it is a whole program kezc checks.
std::string large_document(std::size_t bytes);

// A generated document of about `bytes` that kezc accepts and that is full
// of findings: the public methods of one `impl`, whose bodies are nothing
// but `let`s that are never read, one unused-variable warning each (about
// 84,000 at 2 MB).
std::string findings_document(std::size_t bytes);
// The same bodies as private functions at the top level of a root file:
// each also unused, and more than Lua's main chunk holds locals, which
// kezc refuses.
std::string findings_root_document(std::size_t bytes);

// The program's files as a workspace on disk: `main.kez` at the top, module
// m in `zone<m % 8>/m<m>.kez`.
struct ProgramOnDisk {
  std::filesystem::path directory;
  std::filesystem::path root;                // directory / "main.kez"
  std::vector<std::filesystem::path> files;  // root first, then the modules in order
  std::vector<std::string> texts;            // the same order as files
  std::size_t lines = 0;
};

// Module m's file, relative to the program's directory.
std::filesystem::path module_file(int module);
// Writes the program into `directory`, replacing whatever was there; stops
// the process if a file cannot be written.
ProgramOnDisk write_program(const std::filesystem::path& directory, int modules, int groups);
// The standard number of modules, or KEZ_BENCH_MODULES when set: a smaller
// program for a profiler run.
int module_count();

}  // namespace kez::bench_support
