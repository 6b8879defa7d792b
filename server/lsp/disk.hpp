#pragma once
// Reading files from disk for the server, and the order of paths in what
// the server builds from them.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kez::lsp {

// The whole content of a regular file (symbolic links followed). The error
// is the reason alone, without the path: the system's error text, "not a
// regular file" (a directory, a pipe or a device, which are never read so
// that a scan cannot block on them), or "stream did not contain valid UTF-8".
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

// Path order, component by component: repeated or trailing separators and
// "." components after the first make no difference; ".." is compared as
// written. Equal under this order is `project::same_path`.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);

// Sorts in path order (stable) and keeps the first of equal paths.
void sort_unique_paths(std::vector<std::filesystem::path>& paths);

}  // namespace kez::lsp
