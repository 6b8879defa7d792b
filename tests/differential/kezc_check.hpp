#pragma once
// What both differential tests ask of kezc and of a text: `kezc check` run
// as the command line runs it, and the line an offset falls on.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "compiler/driver/options.hpp"
#include "compiler/driver/pipeline.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/hir/collect.hpp"

namespace kez::differential {

// `kezc check` of `root` under the project file it finds: the failure, or
// nothing when the program builds. Options that do not load fail the test.
inline std::optional<driver::CompileFailure> kezc_check(const std::filesystem::path& root) {
  driver::CommandOptions command;
  command.input = root;
  command.has_input = true;
  auto options = driver::load_compile_options(command);
  if (!options) {
    ADD_FAILURE() << root << ": " << options.error();
    return std::nullopt;
  }
  auto checked = driver::compile_path_with_options(root, *options);
  if (checked) return std::nullopt;
  return std::move(checked.error().error);
}

// Whether `kezc check` of `root` ends before it types anything: at a file
// that does not parse or load, or at the names and the structure it checks
// first (its phases run in order, and the first that reports ends the
// run). The same steps as kezc's front end, up to its type checker.
inline bool kezc_stops_before_types(const std::filesystem::path& root) {
  driver::CommandOptions command;
  command.input = root;
  command.has_input = true;
  auto options = driver::load_compile_options(command);
  if (!options) return false;
  auto loaded =
      driver::parse_and_load_modules_with_libraries(root, options->libraries, options->library_mounts, options->cfg);
  if (!loaded) return true;
  if (!builtins::load_builtins(loaded->program, options->std_path)) return true;
  hir::ResolvedHir resolved = hir::collect_declarations(loaded->program);
  hir::resolve_module_bodies(resolved, resolved.root_module, loaded->program.items, loaded->program.body);
  return !check::collect_diags_resolved(loaded->program.items, loaded->program.body, resolved).empty();
}

// The line, from 1, that `offset` of `text` falls on.
inline std::uint64_t line_of(std::string_view text, std::uint32_t offset) {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace kez::differential
