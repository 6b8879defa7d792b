#pragma once
// The module path a source or declaration file stands for, from its path
// relative to the root it was found under.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kez::hir {

// Nothing when the file is no module source (extension other than exactly
// "kez" or "kezi"); otherwise the directory names and then the stem unless
// the stem is "mod". The error is the message to report.
std::expected<std::optional<std::vector<std::string>>, std::string> module_path_from_relative_file(
    const std::filesystem::path& relative);

}  // namespace kez::hir
