#include "server/lsp/watchers.hpp"

#include <algorithm>
#include <system_error>

#include "common/project/project.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

void add(std::vector<std::string>& globs, std::string glob) {
  if (std::find(globs.begin(), globs.end(), glob) == globs.end()) globs.push_back(std::move(glob));
}

// A directory's files below it by `suffix`, anything else by its path.
void add_path(std::vector<std::string>& globs, const fs::path& path, std::string_view suffix) {
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error) return;
  if (fs::is_directory(canonical, error)) {
    add(globs, project::lossy_utf8((canonical / suffix).native()));
  } else {
    add(globs, project::lossy_utf8(canonical.native()));
  }
}

}  // namespace

std::vector<std::string> library_watch_globs(const std::vector<fs::path>& library_dirs, const MountMap& mounts,
                                             const std::optional<fs::path>& std_path) {
  std::vector<std::string> globs;
  for (const fs::path& dir : library_dirs) add_path(globs, dir, "**/*.kezi");
  // A mounted directory's own path would match only the directory under
  // the protocol's glob rules; its files below it are what changes.
  for (const auto& [name, target] : mounts) add_path(globs, target, "**/*.kezi");
  if (std_path) {
    std::error_code error;
    fs::path canonical = fs::canonical(*std_path, error);
    if (!error) add(globs, project::lossy_utf8((canonical / "**/*.{kezi,toml}").native()));
  }
  return globs;
}

}  // namespace kez::lsp
