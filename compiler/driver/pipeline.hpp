#pragma once
// The compile pipeline: from a root path and the compile options through
// the phases in their fixed order, stopping at the first phase that reports
// an error. Nothing here prints or writes files.
//
// Folder compiler/driver, namespace kez::driver: the last room, calling
// discovery (compiler/resolve), resolution (compiler/hir), checking
// (compiler/typeck), annotations (compiler/annotations) and generation
// (compiler/codegen). Its subfolders diag/ (kez::diag, rendering) and
// artifact/ (kez::artifact, the files written) are built into kez_driver;
// heap.hpp holds the batch-only heap settings; main/kezc.cpp is the program.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/driver/artifact/artifact.hpp"
#include "compiler/driver/options.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::driver {

// The diagnostics of the phase that failed (never empty) and the source
// path list as it stood then; file ids in the diagnostics index it.
struct CompileFailure {
  std::vector<hir::Diag> diagnostics;
  std::vector<std::string> source_paths;

  // What `kezc` prints after "kezc: ".
  std::string text() const;
};

struct CompileError {
  CompileFailure error;

  std::string text() const { return error.text(); }
  const CompileFailure* failure() const { return &error; }
};

// A parsed program with every module it uses, and the source path list
// whose entry 0 is the root path as given.
struct LoadedProgram {
  ast::Program program;
  std::vector<std::string> source_paths;
};

// A program that passed every check, ready for code generation, with its
// source path list.
struct CheckedProgram {
  typeck::TypedProgram typed;
  std::vector<std::string> source_paths;
};

std::expected<LoadedProgram, CompileFailure> parse_and_load_modules_with_libraries(
    const std::filesystem::path& root, const std::vector<std::filesystem::path>& libraries,
    const std::map<std::string, std::filesystem::path>& library_mounts, const core::CfgOptions& cfg);

// The front end shared by every command.
std::expected<CheckedProgram, CompileError> check_path_with_options(const std::filesystem::path& root,
                                                                   const CompileOptions& options);

// The bundle's Lua text alone (the `check` command).
std::expected<std::string, CompileError> compile_path_with_options(const std::filesystem::path& root,
                                                                   const CompileOptions& options);
std::expected<artifact::GeneratedLua, CompileError> compile_path_artifact_with_options(
    const std::filesystem::path& root, const CompileOptions& options);
std::expected<artifact::GeneratedLuaModules, CompileError> compile_path_modules_artifact_with_options(
    const std::filesystem::path& root, const CompileOptions& options);
std::expected<std::string, CompileError> compile_path_metadata_with_options(
    const std::filesystem::path& root, const CompileOptions& options, const std::optional<std::string>& annotation);

}  // namespace kez::driver
