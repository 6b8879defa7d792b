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

// The line, from 1, that `offset` of `text` falls on.
inline std::uint64_t line_of(std::string_view text, std::uint32_t offset) {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text.size()));
  return 1 + static_cast<std::uint64_t>(std::count(text.begin(), text.begin() + offset, '\n'));
}

}  // namespace kez::differential
