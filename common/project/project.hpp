#pragma once
// The project file `.kezrc.toml`: its plain record as written, and the
// resolution that turns it into usable paths, library roots and cfg options.
// Also the rule that maps a file's path under a root to its module path.
// Nothing here touches the file system.
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/core/cfg.hpp"
#include "common/text/utf8.hpp"

namespace kez::project {

// A value of `build.cfg`; the TOML type decides: a boolean, a string, or an
// array of strings (alternatives in that order).
using CfgConfigValue = std::variant<bool, std::string, std::vector<std::string>>;

// Error of reading or resolving a project file: the whole report.
struct ProjectConfigError {
  std::string message;
  friend bool operator==(const ProjectConfigError&, const ProjectConfigError&) = default;
};
std::ostream& operator<<(std::ostream& out, const ProjectConfigError& error);

struct ResolvedLuaLibrary {
  std::filesystem::path declaration_root;
  std::filesystem::path runtime_root;
  friend bool operator==(const ResolvedLuaLibrary&, const ResolvedLuaLibrary&) = default;
};

struct LuaLibraryConfig {
  std::optional<std::string> root;
  std::optional<std::string> declaration_root;
  std::optional<std::string> runtime_root;

  // Both roots resolved against `config_dir`; `root` stands for both and
  // cannot be combined with the other two, which come as a pair.
  std::expected<ResolvedLuaLibrary, ProjectConfigError> resolve(const std::filesystem::path& config_dir) const;

  friend bool operator==(const LuaLibraryConfig&, const LuaLibraryConfig&) = default;
};

struct WorkspaceConfig {
  std::vector<std::string> library;
  std::map<std::string, std::string> library_mounts;
  std::vector<LuaLibraryConfig> lua_library;
  friend bool operator==(const WorkspaceConfig&, const WorkspaceConfig&) = default;
};

struct RuntimeConfig {
  std::optional<std::string> std_path;
  std::vector<std::string> lua_path;
  friend bool operator==(const RuntimeConfig&, const RuntimeConfig&) = default;
};

struct BuildConfig {
  std::vector<std::string> features;
  std::map<std::string, CfgConfigValue> cfg;
  friend bool operator==(const BuildConfig&, const BuildConfig&) = default;
};

struct ResolvedProjectConfig {
  std::vector<std::filesystem::path> libraries;
  std::vector<ResolvedLuaLibrary> lua_libraries;
  std::vector<std::filesystem::path> lua_paths;
  std::optional<std::filesystem::path> std_path;
  std::map<std::string, std::filesystem::path> library_mounts;
  core::CfgOptions cfg;
};

struct ProjectConfig {
  WorkspaceConfig workspace;
  RuntimeConfig runtime;
  BuildConfig build;

  // `config_dir` is the directory holding the project file. The first error
  // is returned and nothing of the resolution survives it.
  std::expected<ResolvedProjectConfig, ProjectConfigError> resolve(const std::filesystem::path& config_dir) const;

  friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// Reads the file's text; the error holds the positioned report of the first
// problem in file order. Pure.
std::expected<ProjectConfig, ProjectConfigError> parse_project_config(std::string_view text);

// Expands "${workspaceFolder}" and "{workspaceFolder}" to `config_dir` (its
// bytes as they are) and joins a relative result onto `config_dir`. Nothing
// is normalised; an empty value gives the directory with a trailing separator.
std::filesystem::path resolve_config_path(const std::filesystem::path& config_dir, std::string_view written);

// Paths are equal when their components are: repeated separators, a trailing
// separator and "." components after the first make no difference; ".." is
// compared as written.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A '/'-separated path as the components that compare paths as written:
// a leading "/" is one, empty and "." components drop out except a "."
// in first place. Views into `path`.
std::vector<std::string_view> path_components(std::string_view path);

// Appends `path` unless an equal path (same_path) is already in the list.
void push_unique(std::vector<std::filesystem::path>& paths, std::filesystem::path path);

// ASCII letter or "_", then ASCII letters, digits or "_".
std::expected<void, std::string> validate_module_name(std::string_view name);

struct InvalidModuleFilePath {
  std::string message;
  friend bool operator==(const InvalidModuleFilePath&, const InvalidModuleFilePath&) = default;
};
std::ostream& operator<<(std::ostream& out, const InvalidModuleFilePath& error);

// The module path of a file given relative to the root it was found under:
// nothing when the file is not a `.kez`/`.kezi` source, else its segments
// (empty for `mod.kez` at the root).
std::expected<std::optional<std::vector<std::string>>, InvalidModuleFilePath> module_path_from_relative_file(
    const std::filesystem::path& relative);

// The entries of a directory that belong to no program, for kezc and the
// language server alike: version-control, build-output and dependency
// directories ("dist", "target", "node_modules"), and every directory or
// file whose name begins with "." (editor history, scratch files), since
// such a name can be no module path segment.
bool is_skipped_directory_name(std::string_view name);
bool is_skipped_file_name(std::string_view name);

// Bytes read as UTF-8 with each invalid sequence replaced by U+FFFD; for
// showing paths in messages.
using text::lossy_utf8;
using text::is_valid_utf8;

// A path as text for a message or a reply, read as lossy_utf8 reads bytes.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace kez::project
