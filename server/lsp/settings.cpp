/*
 * Settings pass through here in two steps. First merge_project_configs folds each folder's project
 * file into the "workspaceSettings" entry with that folder's index and wraps the result under
 * "kez"; then LibraryScanRequest::from_settings reads that shape back into typed fields. Both go
 * through the same lookup and parse helpers, keep no state between calls, and stop at the first
 * problem, returned as a message in the std::expected.
 */
#include "server/lsp/settings.hpp"


#include "common/project/project.hpp"
#include "server/lsp/disk.hpp"

namespace kez::lsp {

namespace fs = std::filesystem;

namespace {

using project::path_text;

// Gives null for a non-object as well as for a missing key, so callers can probe a value of
// unknown type. A key that is present with a JSON null still yields a non-null pointer. The
// pointer refers into `object` and must not be used after that object is modified.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end()) return nullptr;
  return &*it;
}

// The first of the spellings present: the flat key at the top level and
// inside "kez", then the short key inside "kez" and at the top level.
const Json* lookup(const Json& top, const Json* nested, std::string_view flat, std::string_view short_key) {
  // Presence alone decides, whatever the value's type: an ill-typed flat key is returned and later
  // rejected, rather than skipped in favour of the short key.
  if (const Json* found = member(top, flat)) return found;
  if (nested) {
    if (const Json* found = member(*nested, flat)) return found;
    if (const Json* found = member(*nested, short_key)) return found;
  }
  return member(top, short_key);
}

// An absent value gives an empty list, but an explicit JSON null is an error, unlike in
// parse_mounts. Order and duplicates are kept as written.
std::expected<std::vector<fs::path>, std::string> parse_library(const Json* value) {
  std::vector<fs::path> out;
  if (!value) return out;
  if (!value->is_array()) return std::unexpected("kez.library must be an array of paths");
  for (const Json& item : *value) {
    if (!item.is_string()) return std::unexpected("kez.library entry must be a string path");
    out.emplace_back(item.get<std::string>());
  }
  return out;
}

// Hands `file` back only to have a success value; read_project_file looks at nothing but the
// error.
std::expected<fs::path, std::string> check_lua_roots(const fs::path& file,
                                                     const project::ResolvedProjectConfig& resolved) {
  for (const project::ResolvedLuaLibrary& library : resolved.lua_libraries) {
    std::error_code error;
    // The error_code overload does not throw, so a missing or unreadable path is simply reported
    // as not being a directory.
    if (!fs::is_directory(library.declaration_root, error)) {
      return std::unexpected("resolving " + path_text(file) +
                             ": Lua library declaration_root is not a directory: " +
                             path_text(library.declaration_root));
    }
    if (!fs::is_directory(library.runtime_root, error)) {
      return std::unexpected("resolving " + path_text(file) + ": Lua library runtime_root is not a directory: " +
                             path_text(library.runtime_root));
    }
  }
  return file;
}

// Precedence differs by key: a non-empty "library" or "stdPath" already in the entry wins whole,
// mounts are merged name by name, and the cfg keys are always overwritten.
void fold_project(Json& entry, const project::ResolvedProjectConfig& resolved) {
  const Json* library = member(entry, "library");
  if (!(library && library->is_array() && !library->empty()) && !resolved.libraries.empty()) {
    Json paths = Json::array();
    for (const fs::path& path : resolved.libraries) paths.push_back(path_text(path));
    entry["library"] = std::move(paths);
  }

  Json mounts = Json::object();
  for (const auto& [name, path] : resolved.library_mounts) mounts[name] = path_text(path);
  if (const Json* own = member(entry, "libraryMounts"); own && own->is_object()) {
    // The entry's mounts go in second and so win on a shared name: a project file with a=/p/a and
    // b=/p/b and an entry with b=/x give a=/p/a and b=/x. Values are copied unchecked, since
    // parse_mounts validates them later.
    for (const auto& [name, value] : own->items()) mounts[name] = value;
  }
  if (!mounts.empty()) entry["libraryMounts"] = std::move(mounts);

  const Json* std_path = member(entry, "stdPath");
  if (!(std_path && std_path->is_string() && !std_path->get_ref<const std::string&>().empty()) &&
      resolved.std_path) {
    entry["stdPath"] = path_text(*resolved.std_path);
  }

  // The project file decides the folder's configuration, an empty one too.
  Json flags = Json::array();
  for (const std::string& flag : resolved.cfg.flags) flags.push_back(flag);
  entry["cfgFlags"] = std::move(flags);
  Json values = Json::object();
  for (const auto& [key, set] : resolved.cfg.values) {
    Json list = Json::array();
    for (const std::string& value : set) list.push_back(value);
    values[key] = std::move(list);
  }
  entry["cfgValues"] = std::move(values);
}

// Three outcomes: an empty optional when the folder has no project file, the resolved
// configuration, or an error that names the file and the stage that failed.
std::expected<std::optional<project::ResolvedProjectConfig>, std::string> read_project_file(const fs::path& folder,
                                                                                            const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  auto text = read_text_file(file);
  if (!text) return std::unexpected("reading " + path_text(file) + ": " + text.error());
  auto config = project::parse_project_config(*text);
  if (!config) return std::unexpected("parsing " + path_text(file) + ": " + config.error().message);
  auto resolved = config->resolve(folder);
  if (!resolved) return std::unexpected("resolving " + path_text(file) + ": " + resolved.error().message);
  if (auto checked = check_lua_roots(file, *resolved); !checked) return std::unexpected(checked.error());
  return std::move(*resolved);
}

}  // namespace

std::expected<Json, std::string> merge_project_configs(const Json& settings, const std::vector<fs::path>& folders) {
  // Without a "kez" object the whole settings object becomes the base, so flat keys such as
  // "kez.library" end up inside "kez". That is why lookup also tries the flat spelling there.
  const Json* kez = member(settings, "kez");
  Json base = kez ? *kez : settings;
  if (!base.is_object()) return std::unexpected("Kez settings must be an object");

  Json entries = Json::array();
  if (auto it = base.find("workspaceSettings"); it != base.end()) {
    // The array has to be moved out before the erase below destroys it. The key is put back at the
    // end only if there are entries.
    if (it->is_array()) entries = std::move(*it);
    base.erase(it);
  }

  for (std::size_t i = 0; i < folders.size(); ++i) {
    fs::path file = folders[i] / kProjectFileName;
    auto resolved = read_project_file(folders[i], file);
    // One bad project file fails the merge for all folders.
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    if (!*resolved) continue;

    Json* entry = nullptr;
    for (Json& candidate : entries) {
      const Json* index = member(candidate, "projectIndex");
      // The first entry with this index is extended in place: for folders[1] that is the one whose
      // "projectIndex" is 1, wherever it stands in the array.
      if (index && index->is_number_unsigned() && index->get<std::uint64_t>() == i) {
        entry = &candidate;
        break;
      }
    }
    if (!entry) {
      entries.push_back(Json{{"projectIndex", i}, {"workspaceFolder", path_text(folders[i])}});
      // Taken after the push_back, which may reallocate the array. For the same reason the pointer
      // is not kept beyond this iteration.
      entry = &entries.back();
    }
    fold_project(*entry, **resolved);
  }

  if (!entries.empty()) base["workspaceSettings"] = std::move(entries);
  Json result = Json::object();
  result["kez"] = std::move(base);
  // Flat keys written beside a "kez" object would be dropped with the rest
  // of the top level; they are carried over so that they still count.
  if (kez) {
    for (std::string_view flat : {"kez.library", "kez.libraryMounts", "kez.std.path"}) {
      // lookup tries the top-level flat key first, so a value carried over here outranks the same
      // setting inside "kez".
      if (const Json* value = member(settings, flat)) result[std::string(flat)] = *value;
    }
  }
  return result;
}

std::expected<MountMap, std::string> parse_mounts(const Json& value) {
  MountMap out;
  if (value.is_null()) return out;
  if (!value.is_object()) return std::unexpected("kez.libraryMounts must be an object");
  for (const auto& [name, path] : value.items()) {
    if (!path.is_string()) return std::unexpected("kez.libraryMounts." + name + " must be a string path");
    out.emplace(name, fs::path(path.get<std::string>()));
  }
  return out;
}

std::expected<std::optional<fs::path>, std::string> parse_std_path(const Json& object, const Json* nested) {
  const Json* found = member(object, "kez.std.path");
  if (!found && nested) found = member(*nested, "kez.std.path");
  // Once a key is found the remaining scopes are skipped, and a null `nested` is passed over. With
  // "sysroot" /b in `nested` and "stdPath" /a in `object`, the result is /b.
  for (const Json* scope : {nested, &object}) {
    if (found || !scope) continue;
    found = member(*scope, "stdPath");
    if (!found) found = member(*scope, "sysroot");
  }
  if (!found) return std::nullopt;
  if (!found->is_string()) return std::unexpected("kez.std.path must be a string path");
  const auto& text = found->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return fs::path(text);
}

std::expected<core::CfgOptions, std::string> parse_cfg_options(const Json& entry) {
  core::CfgOptions out;
  if (const Json* flags = member(entry, "cfgFlags")) {
    if (!flags->is_array()) return std::unexpected("cfgFlags must be an array");
    for (const Json& flag : *flags) {
      if (!flag.is_string()) return std::unexpected("cfgFlags entries must be strings");
      out.flags.insert(flag.get<std::string>());
    }
  }
  if (const Json* values = member(entry, "cfgValues")) {
    if (!values->is_object()) return std::unexpected("cfgValues must be an object");
    for (const auto& [key, list] : values->items()) {
      if (!list.is_array()) return std::unexpected("cfgValues." + key + " must be an array");
      for (const Json& value : list) {
        if (!value.is_string()) return std::unexpected("cfgValues." + key + " entries must be strings");
        // Values are added one at a time, so a key with an empty array adds nothing to the
        // options.
        out.insert_value(key, value.get<std::string>());
      }
    }
  }
  return out;
}

std::expected<LibraryScanRequest, std::string> LibraryScanRequest::from_settings(const Json& settings) {
  const Json* nested = member(settings, "kez");
  LibraryScanRequest out;

  auto library = parse_library(lookup(settings, nested, "kez.library", "library"));
  if (!library) return std::unexpected(std::move(library.error()));
  out.library = std::move(*library);

  const Json* mounts_value = lookup(settings, nested, "kez.libraryMounts", "libraryMounts");
  // A default-constructed Json is null, which parse_mounts reads as no mounts.
  auto mounts = parse_mounts(mounts_value ? *mounts_value : Json());
  if (!mounts) return std::unexpected(std::move(mounts.error()));
  out.mounts = std::move(*mounts);

  auto std_path = parse_std_path(settings, nested);
  if (!std_path) return std::unexpected(std::move(std_path.error()));

  // The top-level array is consulted only when "kez" has no such key; the two are not combined.
  const Json* entries = nested ? member(*nested, "workspaceSettings") : nullptr;
  if (!entries) entries = member(settings, "workspaceSettings");
  if (entries && !entries->is_array()) return std::unexpected("kez.workspaceSettings must be an array");
  std::vector<fs::path> std_paths;
  if (*std_path) std_paths.push_back(**std_path);
  if (entries) {
    for (const Json& entry : *entries) {
      ProjectLibraryScanRequest project;
      const Json* index = member(entry, "projectIndex");
      // An entry that is not an object fails here too, because member finds no index in it.
      auto parsed_index = index ? u32_of(*index) : std::nullopt;
      if (!parsed_index) return std::unexpected("kez.workspaceSettings.projectIndex must be an integer");
      project.project_index = *parsed_index;

      auto own_library = parse_library(member(entry, "library"));
      if (!own_library) return std::unexpected(std::move(own_library.error()));
      project.library = std::move(*own_library);
      const Json* own_mounts_value = member(entry, "libraryMounts");
      auto own_mounts = parse_mounts(own_mounts_value ? *own_mounts_value : Json());
      if (!own_mounts) return std::unexpected(std::move(own_mounts.error()));
      project.mounts = std::move(*own_mounts);
      // With no nested object, only the entry's own keys are searched.
      auto own_std = parse_std_path(entry, nullptr);
      if (!own_std) return std::unexpected(std::move(own_std.error()));
      project.std_path = std::move(*own_std);
      if (project.std_path) std_paths.push_back(*project.std_path);
      auto cfg = parse_cfg_options(entry);
      if (!cfg) return std::unexpected(std::move(cfg.error()));
      project.cfg = std::move(*cfg);
      out.projects.push_back(std::move(project));
    }
  }

  // The workspace-wide path and those of the folders share one list, so a folder naming a
  // different path is an error, not an override. Folders that name none do not count.
  sort_unique_paths(std_paths);
  if (std_paths.size() > 1) return std::unexpected("all workspace folders must use the same kez.std.path");
  // A path named by a single folder thus becomes the request's own: with nothing set globally and
  // /opt/std in one entry, `out.std_path` is /opt/std, while the other projects keep theirs empty.
  if (!std_paths.empty()) out.std_path = std_paths.front();
  return out;
}

}  // namespace kez::lsp
