#pragma once
// The client's settings, with the project files of the workspace folders
// folded in, validated into the request of a library scan.
//
// Settings keys are looked up in several spellings: the flat dotted key
// ("kez.library"), then the short key inside the "kez" object, then the
// short key at the top level. A flat key is honoured at the top level and
// inside "kez" alike, so a client that writes its settings flat is read
// whichever way the merge passed them on.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/cfg.hpp"
#include "server/lsp/message.hpp"

namespace kez::lsp {

struct LibraryConfig;

using MountMap = std::map<std::string, std::filesystem::path>;

// One workspace folder's own settings.
struct ProjectLibraryScanRequest {
  std::vector<std::filesystem::path> library;
  std::optional<std::filesystem::path> std_path;
  MountMap mounts;
  core::CfgOptions cfg;
  std::uint32_t project_index = 0;

  friend bool operator==(const ProjectLibraryScanRequest&, const ProjectLibraryScanRequest&) = default;
};

struct LibraryScanRequest {
  std::vector<std::filesystem::path> library;
  std::vector<ProjectLibraryScanRequest> projects;  // in entry order
  std::optional<std::filesystem::path> std_path;
  MountMap mounts;

  // The first validation error ends it.
  static std::expected<LibraryScanRequest, std::string> from_settings(const Json& settings);

  // Reads the libraries, mounts and standard library the request names;
  // runs on a worker. Ends with "library scan cancelled" once `cancel` is
  // seen.
  std::expected<LibraryConfig, std::string> scan(const std::atomic<bool>& cancel) const;

  friend bool operator==(const LibraryScanRequest&, const LibraryScanRequest&) = default;
};

// The project file a workspace folder may hold.
inline constexpr std::string_view kProjectFileName = ".kezrc.toml";

// Folds the ".kezrc.toml" of every folder into the per-folder entries of the
// settings; the result is {"kez": {...}}. Folders are given in workspace
// order, their position being the entry's "projectIndex". A folder without
// a project file adds or changes nothing.
std::expected<Json, std::string> merge_project_configs(const Json& settings,
                                                       const std::vector<std::filesystem::path>& folders);

// A mounts object, possibly absent (null).
std::expected<MountMap, std::string> parse_mounts(const Json& value);

// The standard-library directory: the flat key in `object`, then in
// `nested`, then "stdPath" and "sysroot" in `nested`, then in `object`. The
// first key present decides; an empty string there means none.
std::expected<std::optional<std::filesystem::path>, std::string> parse_std_path(const Json& object,
                                                                                const Json* nested);

// "cfgFlags" and "cfgValues" of a per-folder entry.
std::expected<core::CfgOptions, std::string> parse_cfg_options(const Json& entry);

}  // namespace kez::lsp
