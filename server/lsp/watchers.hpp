#pragma once
// The patterns the server asks the client to watch after each applied
// library configuration: library files, mounted files and directories, and
// the configured standard-library directory.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/lsp/settings.hpp"

namespace kez::lsp {

// In this order, each pattern once: every library path (a directory's
// declaration files below it, a file by its own path), every mount target
// in name order (a mounted directory's declaration files below it, a
// mounted file by its path), then the standard-library directory's
// declaration files and manifest. Paths are canonical; one that cannot be
// canonicalised is not watched.
std::vector<std::string> library_watch_globs(const std::vector<std::filesystem::path>& library_dirs,
                                             const MountMap& mounts,
                                             const std::optional<std::filesystem::path>& std_path);

}  // namespace kez::lsp
