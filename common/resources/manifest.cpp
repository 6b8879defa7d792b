/*
 * Turns the text of `std.toml` into a StdManifest and provides the checks that go beyond its
 * syntax and field types. Each record reader hands a key list and a callback to
 * `read_toml_record`; the callback stores one field by its key index, and `require` then looks
 * through the resulting flags for absent keys. Errors travel up as TomlError and become a StdError
 * in parse_std_manifest, where the source text for the report is at hand. Parsing does not call
 * the path, binding, package or language-item checks, so a caller must run them on the result.
 */
#include "common/resources/manifest.hpp"

#include <ostream>
#include <set>
#include <utility>

#include "common/project/toml_reader.hpp"
#include "common/text/white_space.hpp"

namespace kez::resources {
namespace {

using project::TomlError;
using project::TomlKeyPath;
using project::TomlValue;

// Positions here are the case numbers in the switch of parse_std_manifest, so both must change
// together. Required keys have to stay in front, because `require` looks at a prefix of the list:
// here the first three.
constexpr std::string_view kManifestKeys[] = {"version",         "declarations", "runtime_sources",
                                              "modules",         "runtime_helpers", "lang_items"};
// Same contract with the switch in read_module; the first three are required.
constexpr std::string_view kModuleKeys[] = {"name", "declaration", "runtime", "export", "alias", "abi", "dispatch"};
constexpr std::string_view kRuntimeKeys[] = {"module", "export", "alias", "abi"};

// Lets each switch case be a single expression. An empty result means success, the opposite sense
// of the `expected` passed in, and on failure the field keeps its earlier value.
template <typename T>
std::optional<TomlError> store(std::expected<T, TomlError> read, auto& field) {
  if (!read) return std::move(read.error());
  field = std::move(*read);
  return std::nullopt;
}

// The required keys (by index into the key list) that the walk did not see.
std::optional<TomlError> require(const std::vector<bool>& seen, std::span<const std::string_view> keys,
                                 std::size_t required_count, const TomlValue& table, const TomlKeyPath& path) {
  // Reports the first gap in key-list order, whatever the order in the text: a manifest without
  // `version` and `declarations` names `version`.
  for (std::size_t i = 0; i < required_count; ++i) {
    if (!seen[i]) return project::toml_missing_field(table, keys[i], path);
  }
  return std::nullopt;
}

std::expected<StdDispatch, TomlError> read_dispatch(const TomlValue& value, const TomlKeyPath& path) {
  if (value.kind == TomlValue::Kind::String) {
    // The match is exact, so `Module` with a capital is an unknown variant.
    if (value.text == "method") return StdDispatch::Method;
    if (value.text == "module") return StdDispatch::Module;
    return std::unexpected(
        TomlError{"unknown variant `" + value.text + "`, expected `method` or `module`", value.position, path});
  }
  // The value is written as a plain string; a one-key table naming the
  // variant is not a form we accept.
  if (value.kind == TomlValue::Kind::Table) {
    return std::unexpected(project::toml_invalid_type(value, "`method` or `module`", path));
  }
  // Kinds other than string and table end here, for example `dispatch = 1`.
  return std::unexpected(TomlError{"wanted string or table", value.position, path});
}

// Success always gives an optional that holds a value, so nullopt in a record means the key was
// absent, not that its text was empty.
std::expected<std::optional<std::string>, TomlError> read_optional_string(const TomlValue& value,
                                                                          const TomlKeyPath& path) {
  auto text = project::read_toml_string(value, path);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::uint32_t>, TomlError> read_optional_u32(const TomlValue& value,
                                                                         const TomlKeyPath& path) {
  auto number = project::read_toml_u32(value, path);
  if (!number) return std::unexpected(std::move(number.error()));
  return std::optional<std::uint32_t>(*number);
}

std::expected<StdModule, TomlError> read_module(const TomlValue& value, const TomlKeyPath& path) {
  StdModule module;
  auto seen = project::read_toml_record(
      value, "StdModule", kModuleKeys, path,
      [&](std::size_t index, const TomlValue& field, const TomlKeyPath& at) -> std::optional<TomlError> {
        // The default case stands for index 6, `dispatch`. A key appended to kModuleKeys without a
        // case of its own would be read as a dispatch value.
        switch (index) {
          case 0: return store(project::read_toml_string(field, at), module.name);
          case 1: return store(project::read_toml_string(field, at), module.declaration);
          case 2: return store(project::read_toml_string(field, at), module.runtime);
          case 3: return store(read_optional_string(field, at), module.export_name);
          case 4: return store(read_optional_string(field, at), module.alias);
          case 5: return store(read_optional_u32(field, at), module.abi);
          default: return store(read_dispatch(field, at), module.dispatch);
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Runs after the walk, so a bad field is reported before a missing one. A table with only `name`
  // fails on `declaration`, index 1.
  if (auto missing = require(*seen, kModuleKeys, 3, value, path)) return std::unexpected(std::move(*missing));
  return module;
}

std::expected<StdRuntime, TomlError> read_helper(const TomlValue& value, const TomlKeyPath& path) {
  StdRuntime helper;
  auto seen = project::read_toml_record(
      value, "StdRuntime", kRuntimeKeys, path,
      [&](std::size_t index, const TomlValue& field, const TomlKeyPath& at) -> std::optional<TomlError> {
        switch (index) {
          case 0: return store(project::read_toml_string(field, at), helper.module);
          case 1: return store(read_optional_string(field, at), helper.export_name);
          case 2: return store(read_optional_string(field, at), helper.alias);
          default: return store(read_optional_u32(field, at), helper.abi);
        }
      });
  if (!seen) return std::unexpected(std::move(seen.error()));
  // Only `module`, index 0, is required of a helper.
  if (auto missing = require(*seen, kRuntimeKeys, 1, value, path)) return std::unexpected(std::move(*missing));
  return helper;
}

std::expected<std::vector<StdModule>, TomlError> read_modules(const TomlValue& value, const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Array) {
    return std::unexpected(project::toml_invalid_type(value, "a sequence", path));
  }
  std::vector<StdModule> modules;
  // Modules keep their order in the text, and the first bad one ends the read. Its error carries
  // the path of the array, with no index added.
  for (const TomlValue& item : value.items) {
    auto module = read_module(item, path);
    if (!module) return std::unexpected(std::move(module.error()));
    modules.push_back(std::move(*module));
  }
  return modules;
}

std::expected<std::map<std::string, StdRuntime>, TomlError> read_helpers(const TomlValue& value,
                                                                         const TomlKeyPath& path) {
  if (value.kind != TomlValue::Kind::Table) return std::unexpected(project::toml_invalid_type(value, "a map", path));
  std::map<std::string, StdRuntime> helpers;
  for (const project::TomlEntry& entry : value.entries) {
    // The helper's name is the table key, not a field, so it is added to the path here and kept as
    // the map key below. The map sorts by name, which is the order validate_runtime_packages later
    // sees.
    auto helper = read_helper(entry.value, project::toml_child_path(path, entry.key));
    if (!helper) return std::unexpected(std::move(helper.error()));
    helpers.emplace(entry.key, std::move(*helper));
  }
  return helpers;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const StdError& error) { return out << error.message; }

// The parameter shares its name with the namespace, but lookup before `::` ignores variables.
// Without the qualifier this would call itself.
bool is_blank(std::string_view text) { return text::is_blank(text); }

std::expected<StdManifest, StdError> parse_std_manifest(std::string_view text) {
  // Rendering needs the whole source text as well as the error.
  auto fail = [&](const TomlError& error) {
    return std::unexpected(StdError(project::render_toml_report(text, error)));
  };
  auto document = project::parse_toml_document(text);
  if (!document) return fail(document.error());
  StdManifest manifest;
  auto seen = project::read_toml_record(
      *document, "StdManifest", kManifestKeys, {},
      [&](std::size_t index, const TomlValue& field, const TomlKeyPath& at) -> std::optional<TomlError> {
        switch (index) {
          case 0: return store(project::read_toml_u32(field, at), manifest.version);
          case 1: return store(project::read_toml_string_list(field, at), manifest.declarations);
          case 2: return store(project::read_toml_string_list(field, at), manifest.runtime_sources);
          case 3: return store(read_modules(field, at), manifest.modules);
          case 4: return store(read_helpers(field, at), manifest.runtime_helpers);
          default: return store(project::read_toml_string_map(field, at), manifest.lang_items);
        }
      });
  if (!seen) return fail(seen.error());
  // Reached only when the fields present were all read without error. Text with a string for
  // `declarations` and no `runtime_sources` therefore reports the wrong type, not the missing key.
  if (auto missing = require(*seen, kManifestKeys, 3, *document, {})) return fail(*missing);
  return manifest;
}

std::expected<std::string, StdError> normalize_relative_path(std::string_view path) {
  auto separator = [](char c) { return c == '/' || c == '\\'; };
  // Must come before the split: the loop drops empty components, so `/std/fmt.kezi` would
  // otherwise turn quietly into `std/fmt.kezi`.
  if (!path.empty() && separator(path.front())) {
    return std::unexpected(StdError("standard resource path `" + std::string(path) + "` must be relative"));
  }
  std::string result;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !separator(path[end])) ++end;
    std::string_view component = path.substr(start, end - start);
    // May end up one past size() after the last component; the loop condition then stops before
    // `substr` sees it.
    start = end + 1;
    // Drops what doubled or trailing separators and "." leave behind: `./lib//fmt.kezi/` becomes
    // `lib/fmt.kezi`.
    if (component.empty() || component == ".") continue;
    // Refused even where the path would stay inside, as in `lib/../fmt.kezi`. The whole component
    // must match, so `...` and `a..b` are ordinary names.
    if (component == "..") {
      return std::unexpected(StdError("standard resource path `" + std::string(path) + "` escapes its root"));
    }
    if (!result.empty()) result += '/';
    result += component;
  }
  if (result.empty()) return std::unexpected(StdError("standard resource path is empty or not UTF-8"));
  return result;
}

std::expected<void, StdError> validate_runtime_binding(std::string_view name, std::string_view module,
                                                        const std::optional<std::string>& export_name,
                                                        const std::optional<std::string>& alias) {
  auto fail = [](std::string message) { return std::unexpected(StdError(std::move(message))); };
  // Name and module may not be blank, while alias and export below only may not be empty: a single
  // space passes for those two. The order decides which message a binding with several faults
  // gets.
  if (is_blank(name)) return fail("runtime helper name cannot be empty");
  std::string quoted = "runtime helper `" + std::string(name) + "`";
  if (is_blank(module)) return fail(quoted + " has an empty Lua module path");
  if (alias && alias->empty()) return fail(quoted + " has an empty runtime alias");
  if (export_name && export_name->empty()) return fail(quoted + " has an empty runtime export");
  return {};
}

std::expected<void, StdError> validate_runtime_packages(const StdManifest& manifest) {
  std::map<std::string, std::optional<std::uint32_t>> abi_of_package;
  std::set<std::pair<std::string, std::string>> exports;
  auto visit = [&](const std::string& package, const std::optional<std::string>& export_name,
                   const std::optional<std::uint32_t>& abi) -> std::expected<void, StdError> {
    // The first use of a package fixes its ABI, and having none counts as a value too: 2 followed
    // by nullopt is a conflict, nullopt twice is not.
    auto [seen, inserted] = abi_of_package.emplace(package, abi);
    if (!inserted && seen->second != abi) {
      return std::unexpected(StdError("runtime package `" + package + "` has conflicting ABI requirements"));
    }
    // The insertion doubles as the duplicate check. Keys are pairs, so `p.fmt` and `q.fmt` can
    // coexist, and entries without an export are never compared.
    if (export_name && !exports.emplace(package, *export_name).second) {
      return std::unexpected(StdError("runtime export `" + package + "." + *export_name + "` is bound more than once"));
    }
    return {};
  };
  for (const StdModule& module : manifest.modules) {
    if (auto ok = visit(module.runtime, module.export_name, module.abi); !ok) return ok;
  }
  // Shares the two containers with the modules above, so a helper also conflicts with a module
  // that binds the same export.
  for (const auto& [name, helper] : manifest.runtime_helpers) {
    if (auto ok = visit(helper.module, helper.export_name, helper.abi); !ok) return ok;
  }
  return {};
}

std::expected<void, StdError> validate_lang_items(const std::map<std::string, std::string>& lang_items) {
  std::set<std::string> targets;
  // Walks the required keys, not the map, which makes the first error independent of map order and
  // leaves extra keys unchecked.
  for (std::string_view key : REQUIRED_LANG_ITEMS) {
    auto found = lang_items.find(std::string(key));
    if (found == lang_items.end()) {
      return std::unexpected(StdError("std.toml is missing required language item `" + std::string(key) + "`"));
    }
    const std::string& target = found->second;
    bool valid = true;
    std::size_t start = 0;
    while (valid) {
      std::size_t split = target.find("::", start);
      std::size_t end = split == std::string::npos ? target.size() : split;
      // Each piece between `::` must be non-empty. For `Option::::map` the first piece ends at 6,
      // the next search starts at 8 and finds `::` right there, so 8 > 8 fails. `Option:::map`
      // passes, since its second piece is `:map`.
      valid = end > start;
      if (split == std::string::npos) break;
      // Can equal the size after a trailing `::`; the next round then finds an empty last piece
      // and rejects it.
      start = split + 2;
    }
    if (!valid) {
      return std::unexpected(
          StdError("language item `" + std::string(key) + "` has invalid path `" + target + "`"));
    }
    // Compares the text exactly, so `Option` and `Option ` with a trailing space are different
    // targets.
    if (!targets.insert(target).second) {
      return std::unexpected(StdError("more than one language item targets `" + target + "`"));
    }
  }
  return {};
}

}  // namespace kez::resources
