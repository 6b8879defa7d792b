#pragma once
// Host data (file contents, path names) checked or shown as UTF-8 before it
// reaches diagnostics or output files.
#include <filesystem>
#include <string>

#include "common/project/project.hpp"

namespace kez::hir {

using project::is_valid_utf8;
using project::lossy_utf8;

// A source saved with a UTF-8 byte-order mark, as some editors do, reads as
// if three blanks stood in its place: the mark is no token, while offsets,
// lines and source maps keep counting the file's own bytes.
inline void blank_byte_order_mark(std::string& source) {
  if (source.starts_with("\xEF\xBB\xBF")) source.replace(0, 3, "   ");
}

// The display text of a host path: its bytes, lossily read as UTF-8, so it
// can travel into diagnostics, JSON and TOML without further checks.
std::string display_path(const std::filesystem::path& path);

}  // namespace kez::hir
