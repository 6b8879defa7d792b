/*
 * Reads the project file's text into a plain record and turns that record into paths and cfg
 * options, working on strings only. Parsing goes from parse_project_config down through one reader
 * per table, each handing a key list and a callback to read_toml_record; the first error travels
 * back up and is rendered against the text. ProjectConfig::resolve then takes the finished record,
 * joins written paths onto the config directory and merges the Lua library roots into the general
 * lists. Separately, module_path_from_relative_file derives module segments from a file's path,
 * using the same name rule as library mounts.
 */
#include "common/project/project.hpp"

#include <cstdint>
#include <ostream>

#include "common/project/toml_reader.hpp"

namespace kez::project {
namespace {

// The order of each key list matters: the callbacks below get a key's index in its list and pick
// the target field by it. Moving or inserting a key means changing the matching callback too.
constexpr std::string_view kProjectKeys[] = {"workspace", "runtime", "build"};
constexpr std::string_view kWorkspaceKeys[] = {"library", "library_mounts", "lua_library"};
constexpr std::string_view kLuaLibraryKeys[] = {"root", "declaration_root", "runtime_root"};
constexpr std::string_view kRuntimeKeys[] = {"std_path", "lua_path"};
constexpr std::string_view kBuildKeys[] = {"features", "cfg"};

// Stores a read value into `field`, or hands back the reader's error.
template <typename T>
std::optional<TomlError> store(std::expected<T, TomlError> read, auto& field) {
  // An empty optional means success here, so a callback can return the result of store directly.
  // The field keeps its old value when the read failed.
  if (!read) return std::move(read.error());
  field = std::move(*read);
  return std::nullopt;
}

std::expected<LuaLibraryConfig, TomlError> read_lua_library(const TomlValue& value, const TomlKeyPath& path) {
  LuaLibraryConfig library;
  auto seen = read_toml_record(value, "LuaLibraryConfig", kLuaLibraryKeys, path,
                               [&](std::size_t index, const TomlValue& field, const TomlKeyPath& at) {
                                 // Parallel to kLuaLibraryKeys: index 0 is root, 1
                                 // declaration_root, 2 runtime_root. Which combinations are
                                 // allowed is not checked here but in LuaLibraryConfig::resolve.
                                 std::optional<std::string>* targets[] = {&library.root, &library.declaration_root,
                                                                          &library.runtime_root};
                                 return store(read_toml_string(field, at), *targets[index]);
                               });
  if (!seen) return std::unexpected(std::move(seen.error()));
  return library;
}

std::expected<std::vector<LuaLibraryConfig>, TomlError> read_lua_libraries(const TomlValue& value,
                                                                           const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Array) return std::unexpected(toml_invalid_type(value, "a sequence", path));
  std::vector<LuaLibraryConfig> out;
  for (const TomlValue& item : value.items) {
    // Items are read under the list's own key path, with no item number added. One bad item fails
    // the whole list.
    auto library = read_lua_library(item, path);
    if (!library) return std::unexpected(std::move(library.error()));
    out.push_back(std::move(*library));
  }
  return out;
}

std::expected<CfgConfigValue, TomlError> read_cfg_value(const TomlValue& value, const TomlKeyPath& path) {
  if (value.kind == TomlValue::Kind::Boolean) return CfgConfigValue(value.boolean);
  if (value.kind == TomlValue::Kind::String) return CfgConfigValue(value.text);
  if (value.kind == TomlValue::Kind::Array) {
    // A list that fails to read drops its own error and falls through, so an array such as ["a",
    // 1] gets the same general message as a bare number.
    if (auto strings = read_toml_string_list(value, path)) return CfgConfigValue(std::move(*strings));
  }
  return std::unexpected(
      TomlError{"data did not match any variant of untagged enum CfgConfigValue", value.position, path});
}

std::expected<std::map<std::string, CfgConfigValue>, TomlError> read_cfg_map(const TomlValue& value,
                                                                             const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Table) return std::unexpected(toml_invalid_type(value, "a map", path));
  std::map<std::string, CfgConfigValue> out;
  for (const TomlEntry& entry : value.entries) {
    // The key is added to the path so that an error names the entry it came from, not just the
    // surrounding map.
    auto read = read_cfg_value(entry.value, toml_child_path(path, entry.key));
    if (!read) return std::unexpected(std::move(read.error()));
    out.emplace(entry.key, std::move(*read));
  }
  return out;
}

// Fills `out` field by field, so it may be partly written when an error comes back;
// parse_project_config then drops the whole config.
std::optional<TomlError> read_workspace(const TomlValue& value, const TomlKeyPath& path, WorkspaceConfig& out) {
  auto seen = read_toml_record(value, "WorkspaceConfig", kWorkspaceKeys, path,
                               [&](std::size_t index, const TomlValue& field,
                                   const TomlKeyPath& at) -> std::optional<TomlError> {
                                 switch (index) {
                                   case 0: return store(read_toml_string_list(field, at), out.library);
                                   case 1: return store(read_toml_string_map(field, at), out.library_mounts);
                                   default: return store(read_lua_libraries(field, at), out.lua_library);
                                 }
                               });
  if (!seen) return std::move(seen.error());
  return std::nullopt;
}

std::optional<TomlError> read_runtime(const TomlValue& value, const TomlKeyPath& path, RuntimeConfig& out) {
  auto seen = read_toml_record(value, "RuntimeConfig", kRuntimeKeys, path,
                               [&](std::size_t index, const TomlValue& field,
                                   const TomlKeyPath& at) -> std::optional<TomlError> {
                                 if (index == 0) return store(read_toml_string(field, at), out.std_path);
                                 return store(read_toml_string_list(field, at), out.lua_path);
                               });
  if (!seen) return std::move(seen.error());
  return std::nullopt;
}

std::optional<TomlError> read_build(const TomlValue& value, const TomlKeyPath& path, BuildConfig& out) {
  auto seen = read_toml_record(value, "BuildConfig", kBuildKeys, path,
                               [&](std::size_t index, const TomlValue& field,
                                   const TomlKeyPath& at) -> std::optional<TomlError> {
                                 if (index == 0) return store(read_toml_string_list(field, at), out.features);
                                 return store(read_cfg_map(field, at), out.cfg);
                               });
  if (!seen) return std::move(seen.error());
  return std::nullopt;
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Components for comparison: a leading root, then the names between
// separators, without empty ones and without "." after the first.
std::vector<std::string_view> comparable_components(std::string_view path) {
  std::vector<std::string_view> out;
  // The root goes in first, which also makes `out` non-empty: "/./a" therefore gives "/" and "a",
  // while "./a" keeps its leading ".".
  if (is_absolute(path)) out.emplace_back("/");
  std::size_t start = 0;
  // With `<=` the loop makes one more pass after a trailing separator; that pass finds an empty
  // component, which is dropped. "a//b/" gives "a" and "b".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && !(component == "." && !out.empty())) out.push_back(component);
    start = end + 1;
  }
  return out;
}

// `from` must not be empty: find would then match at each position and the loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues after the inserted text, so a replacement that itself contains `from` is not
    // expanded again.
    at += to.size();
  }
}

// For messages only. Invalid bytes are replaced, so the result must not be used to open or compare
// a path.
std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProjectConfigError& error) { return out << error.message; }
std::ostream& operator<<(std::ostream& out, const InvalidModuleFilePath& error) { return out << error.message; }

std::expected<ProjectConfig, ProjectConfigError> parse_project_config(std::string_view text) {
  // The readers report an error with its position; only here, where the source text is at hand,
  // does it become a full report.
  auto fail = [&](const TomlError& error) {
    return std::unexpected(ProjectConfigError{render_toml_report(text, error)});
  };
  auto document = parse_toml_document(text);
  if (!document) return fail(document.error());
  ProjectConfig config;
  auto seen = read_toml_record(*document, "ProjectConfig", kProjectKeys, {},
                               [&](std::size_t index, const TomlValue& field,
                                   const TomlKeyPath& at) -> std::optional<TomlError> {
                                 switch (index) {
                                   case 0: return read_workspace(field, at, config.workspace);
                                   case 1: return read_runtime(field, at, config.runtime);
                                   default: return read_build(field, at, config.build);
                                 }
                               });
  if (!seen) return fail(seen.error());
  return config;
}

std::filesystem::path resolve_config_path(const std::filesystem::path& config_dir, std::string_view written) {
  // The directory's own bytes go into the path: a lossy text would point a
  // directory whose name is not UTF-8 somewhere else.
  const std::string& dir = config_dir.native();
  std::string expanded(written);
  // The form with "$" must go first. The shorter form is part of it, so the other order would turn
  // "${workspaceFolder}/lib" into "$/p/lib" for the directory "/p".
  replace_all(expanded, "${workspaceFolder}", dir);
  replace_all(expanded, "{workspaceFolder}", dir);
  // Tested after expansion: with "/p" as directory, "${workspaceFolder}/lib" has become "/p/lib"
  // and is returned as it is, while plain "lib" goes on to be joined. With an empty directory
  // there is nothing to join onto.
  if (is_absolute(expanded) || dir.empty()) return std::filesystem::path(std::move(expanded));
  std::string joined = dir;
  // Avoids a doubled separator when the directory already ends in one, as "/" does.
  if (joined.back() != '/') joined += '/';
  joined += expanded;
  return std::filesystem::path(std::move(joined));
}

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (!component.empty() && !(component == "." && !out.empty())) out.push_back(component);
    start = end + 1;
  }
  return out;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  // The components are views into the two paths' own strings, which outlive the comparison, so no
  // text is copied.
  return comparable_components(a.native()) == comparable_components(b.native());
}

void push_unique(std::vector<std::filesystem::path>& paths, std::filesystem::path path) {
  for (const auto& existing : paths) {
    // The spelling already in the list wins: "/p/lib/" stays and a later "/p/lib" is dropped. The
    // scan is linear, and the order of the list is kept.
    if (same_path(existing, path)) return;
  }
  paths.push_back(std::move(path));
}

std::expected<void, std::string> validate_module_name(std::string_view name) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  // The emptiness test comes first because front() needs at least one character. "_a1" passes;
  // "1a" and "a-b" do not.
  bool valid = !name.empty() && letter(name.front());
  for (std::size_t i = 1; valid && i < name.size(); ++i) {
    valid = letter(name[i]) || (name[i] >= '0' && name[i] <= '9');
  }
  if (!valid) return std::unexpected("invalid library mount module name `" + std::string(name) + "`");
  return {};
}

std::expected<ResolvedLuaLibrary, ProjectConfigError> LuaLibraryConfig::resolve(
    const std::filesystem::path& config_dir) const {
  auto error = [](std::string message) { return std::unexpected(ProjectConfigError{std::move(message)}); };
  // Tests whether the key was written, not whether it has text: an empty `root` still counts as
  // set and resolves to the config directory.
  if (root) {
    if (declaration_root || runtime_root) {
      return error("workspace.lua_library.root cannot be combined with declaration_root or runtime_root");
    }
    auto resolved = resolve_config_path(config_dir, *root);
    return ResolvedLuaLibrary{resolved, resolved};
  }
  if (!declaration_root && !runtime_root) {
    return error("workspace.lua_library requires root or declaration_root/runtime_root");
  }
  // Neither key being set was ruled out above, so this catches exactly one of them. Past this
  // point both optionals hold a value and can be dereferenced.
  if (!declaration_root || !runtime_root) {
    return error("workspace.lua_library requires both declaration_root and runtime_root");
  }
  auto declarations = resolve_config_path(config_dir, *declaration_root);
  auto runtime = resolve_config_path(config_dir, *runtime_root);
  return ResolvedLuaLibrary{std::move(declarations), std::move(runtime)};
}

std::expected<ResolvedProjectConfig, ProjectConfigError> ProjectConfig::resolve(
    const std::filesystem::path& config_dir) const {
  ResolvedProjectConfig out;
  // The map iterates in name order, so with several bad mount names the alphabetically first is
  // reported, whatever their order in the file. Mount errors also come before those of Lua
  // libraries.
  for (const auto& [name, path] : workspace.library_mounts) {
    if (auto valid = validate_module_name(name); !valid) {
      return std::unexpected(ProjectConfigError{std::move(valid.error())});
    }
    out.library_mounts.emplace(name, resolve_config_path(config_dir, path));
  }
  for (const LuaLibraryConfig& library : workspace.lua_library) {
    auto resolved = library.resolve(config_dir);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.lua_libraries.push_back(std::move(*resolved));
  }
  for (const std::string& library : workspace.library) {
    out.libraries.push_back(resolve_config_path(config_dir, library));
  }
  for (const std::string& lua_path : runtime.lua_path) {
    out.lua_paths.push_back(resolve_config_path(config_dir, lua_path));
  }
  // Runs after the explicit lists are filled, so those entries come first and the Lua roots are
  // appended only if new. With directory "/p", library "vendor/" and a Lua root "vendor",
  // `libraries` keeps just "/p/vendor/", and "/p/vendor" is added to `lua_paths`. Explicit entries
  // are not checked against each other.
  for (const ResolvedLuaLibrary& library : out.lua_libraries) {
    push_unique(out.libraries, library.declaration_root);
    push_unique(out.lua_paths, library.runtime_root);
  }
  // Features are stored under the key "feature", the same key a `feature` entry in `build.cfg`
  // would write to.
  for (const std::string& feature : build.features) out.cfg.insert_value("feature", feature);
  for (const auto& [key, value] : build.cfg) {
    if (const bool* flag = std::get_if<bool>(&value)) {
      // A false flag leaves no trace, so it reads the same as a key that was never written.
      if (*flag) out.cfg.flags.insert(key);
    } else if (const std::string* text = std::get_if<std::string>(&value)) {
      out.cfg.insert_value(key, *text);
    } else {
      // The other two alternatives are excluded above, so std::get cannot throw. An empty list
      // adds nothing for its key.
      for (const std::string& item : std::get<std::vector<std::string>>(value)) out.cfg.insert_value(key, item);
    }
  }
  if (runtime.std_path) out.std_path = resolve_config_path(config_dir, *runtime.std_path);
  return out;
}

std::expected<std::optional<std::vector<std::string>>, InvalidModuleFilePath> module_path_from_relative_file(
    const std::filesystem::path& relative) {
  // The views below point into `relative`; segments are copied into strings before they are
  // returned.
  const std::string& path = relative.native();
  auto error = [&](std::string message) { return std::unexpected(InvalidModuleFilePath{std::move(message)}); };

  std::size_t slash = path.rfind('/');
  std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  std::string_view name = std::string_view(path).substr(name_start);
  std::size_t dot = name.rfind('.');
  // No dot, or only a leading one as in ".kez", means there is no stem to name a module.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  std::string_view stem = name.substr(0, dot);
  // Decided before the checks below, so a file of another kind gives an empty optional even if its
  // path is absolute or badly named, and a directory walk can pass it by without an error.
  if (extension != "kez" && extension != "kezi") return std::nullopt;

  if (is_absolute(path)) return error("module source path must be relative: " + display(relative));
  // Must precede the name check, whose message quotes the stem's bytes directly instead of going
  // through display.
  if (!is_valid_utf8(stem)) return error("module source filename is not valid UTF-8: " + display(relative));

  std::vector<std::string> segments;
  // Either empty or ending in "/", since it stops just after the last separator.
  std::string_view directory = std::string_view(path).substr(0, name_start);
  bool first = true;
  std::size_t start = 0;
  while (start < directory.size()) {
    std::size_t end = directory.find('/', start);
    if (end == std::string_view::npos) end = directory.size();
    std::string_view component = directory.substr(start, end - start);
    // Advanced before the `continue` statements below, which would otherwise repeat the same
    // component forever.
    start = end + 1;
    if (component.empty()) continue;
    bool leading = first;
    first = false;
    if (component == "." && !leading) continue;
    // A "." is accepted only after another component: "a/./b.kez" gives a, b, but "./b.kez" is an
    // error. ".." is refused anywhere.
    if (component == "." || component == "..") {
      return error("module source path is not normalized: " + display(relative));
    }
    if (!is_valid_utf8(component)) return error("module path segment is not valid UTF-8: " + display(relative));
    if (!validate_module_name(component)) {
      return error("invalid module path segment `" + std::string(component) + "` in " + display(relative));
    }
    segments.emplace_back(component);
  }
  // A file named `mod` stands for its directory: "shapes/mod.kez" gives just shapes,
  // "shapes/circle.kez" gives shapes, circle. A directory called "mod" is an ordinary segment. A
  // stem with a dot, as in "a.b.kez", fails the name check.
  if (stem != "mod") {
    if (!validate_module_name(stem)) {
      return error("invalid module filename `" + std::string(stem) + "` in " + display(relative));
    }
    segments.emplace_back(stem);
  }
  return segments;
}

bool is_skipped_directory_name(std::string_view name) {
  // Compares one whole name, not a path, and case counts: "target" is skipped, "Target" and
  // "targets" are not.
  return name.starts_with('.') || name == "dist" || name == "target" || name == "node_modules";
}

bool is_skipped_file_name(std::string_view name) { return name.starts_with('.'); }

}  // namespace kez::project
