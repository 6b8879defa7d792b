#pragma once
// What the server learns from disk: the Kez sources below each workspace
// folder, and the declaration files of the configured libraries, mounts and
// standard library. Scans run on workers and touch no server state; they
// hand back plain records that the server loop applies.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/cfg.hpp"
#include "common/resources/library.hpp"
#include "server/lsp/ignore.hpp"
#include "server/lsp/settings.hpp"

namespace kez::lsp {

// One workspace folder's sources.
struct WorkspaceScan {
  std::filesystem::path root;  // the folder path as given, not canonicalised
  std::vector<std::pair<std::filesystem::path, std::string>> files;  // in walk order
  std::uint32_t index = 0;  // the folder's position, and its project's id
  // Sources the walk found but could not read (not UTF-8, no permission),
  // with the reason: the build refuses such a program, so the user hears
  // of them rather than seeing the rest of the folder pass.
  std::vector<std::pair<std::filesystem::path, std::string>> unreadable;
};

// The entry file of a folder's project: the first file named "main.kez",
// else the first source, else the first file. None when the folder holds
// no file.
std::optional<std::size_t> entry_file_index(const WorkspaceScan& scan);

struct LibraryFile {
  std::filesystem::path path;      // the physical path the walk found
  std::filesystem::path vfs_path;  // where the file enters the analysis
  std::string text;
};

// The result of a library scan.
struct LibraryConfig {
  std::vector<std::filesystem::path> library_dirs;   // top-level and per folder, sorted, unique
  std::vector<std::filesystem::path> library_roots;  // of the top-level libraries and mounts
  std::vector<LibraryFile> files;                    // by `vfs_path`, the first of equal ones kept
  std::optional<std::filesystem::path> std_path;
  std::optional<resources::StdLibrary> std_library;
  // Top-level mounts under their names; a folder's mounts under
  // "{project index}:{name}".
  MountMap mounts;
  std::map<std::uint32_t, std::vector<std::filesystem::path>> project_library_roots;
  std::map<std::uint32_t, core::CfgOptions> project_cfg;
};

inline constexpr std::string_view kLibraryScanCancelled = "library scan cancelled";

using FileSink = std::function<void(std::filesystem::path, std::string)>;

// Walks `dir` depth first, entries in path order, handing every readable
// file with the extension `extension` ("kez", "kezi", or several joined by
// ",", as `kModuleExtensions`) to `sink`. The directories and files kezc
// passes by (`project::is_skipped_directory_name`, `is_skipped_file_name`)
// are passed by here too; `ignore` judges
// paths spelled from its anchor. `visited` holds canonical directories and
// stops symbolic-link cycles.
void scan_project_dir(const std::filesystem::path& dir, std::set<std::filesystem::path>& visited,
                      const IgnoreMatcher* ignore, const std::atomic<bool>& cancel, std::string_view extension,
                      const FileSink& sink);

// The sources of every folder, in folder order; a folder path naming a
// ".kez" file is that one source. Stops early once `cancel` is set.
std::vector<WorkspaceScan> scan_workspace_roots(const std::vector<std::filesystem::path>& folders,
                                                const std::atomic<bool>& cancel);

// What a workspace folder holds of the program: its sources and, beside
// them, declaration files, which the build maps to modules alike.
inline constexpr std::string_view kModuleExtensions = "kez,kezi";
bool is_module_file(const std::filesystem::path& path);
// The analysis's file kind of a module file: a declaration file for
// ".kezi", else a source.
std::uint8_t module_file_kind(const std::filesystem::path& path);

// Whether the workspace scan of `folder` would collect `file`, both
// canonical: a module file below the folder, under no pruned directory and
// not ignored by the folder's ignore files. A folder that names a module
// file takes that file only.
bool workspace_scan_takes(const std::filesystem::path& folder, const std::filesystem::path& file);
// Whether the build of the program in `root` passes the module file `file`
// by, both canonical: below `root`, in a directory or under a name that
// kezc never reads as part of a program (".scratch.kez", ".history/",
// "dist/"). Ignore files play no part: kezc reads none.
bool program_passes_by(const std::filesystem::path& root, const std::filesystem::path& file);

// The files below `dir` with the extension `extension` that a walk of it
// would reach, without reading them: what a directory that was created or
// moved in brings.
std::vector<std::filesystem::path> files_below(const std::filesystem::path& dir, std::string_view extension);

// The declaration files of one library path: a ".kezi" file itself, or the
// ".kezi" files below a directory.
void scan_project_files(const std::filesystem::path& library, const std::atomic<bool>& cancel, const FileSink& sink);

struct LibraryInputs {
  std::vector<std::filesystem::path> roots;
  std::vector<LibraryFile> files;
};

// The roots and files of some library paths and mounts.
std::expected<LibraryInputs, std::string> scan_library_inputs(const std::vector<std::filesystem::path>& library,
                                                              const MountMap& mounts,
                                                              const std::atomic<bool>& cancel);

// Where a file under a mount enters the analysis: a mounted file at its
// target's parent joined with "{name}.{extension}", a file below a mounted
// directory at the directory's parent joined with the name and the file's
// path inside it. `name` is the plain mount name.
std::filesystem::path mounted_file_path(const std::filesystem::path& canonical_target, std::string_view name,
                                        const std::filesystem::path& file);

// The analysis path of one changed file (`file` canonical): the first mount
// in name order whose canonical target is the file or contains it decides;
// a file under no mount keeps its path. A folder's mount, held under
// "{index}:{name}", maps under its plain name, as the scan enters it.
std::filesystem::path map_mount_path(const MountMap& mounts, const std::filesystem::path& file);

}  // namespace kez::lsp
