#pragma once
// Small text helpers for host data (file contents, path names) that must be
// checked or shown as UTF-8 before they reach diagnostics or output files.
#include <filesystem>
#include <string>
#include <string_view>

namespace kez::hir {

bool is_valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, so the result is always valid UTF-8 and
// can travel into diagnostics, JSON and TOML without further checks.
std::string lossy_utf8(std::string_view bytes);

// The display text of a host path: its bytes, lossily read as UTF-8.
std::string display_path(const std::filesystem::path& path);

}  // namespace kez::hir
