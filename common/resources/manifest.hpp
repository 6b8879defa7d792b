#pragma once
// The standard library's manifest `std.toml`: its records, the strict reader
// and the validators that the loaders run over a parsed manifest.
#include <array>
#include <cstdint>
#include <expected>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kez::resources {

// The one error of every standard-library routine: a message, displayed alone.
struct StdError {
  std::string message;

  StdError() = default;
  explicit StdError(std::string text) : message(std::move(text)) {}
  friend bool operator==(const StdError&, const StdError&) = default;
};
std::ostream& operator<<(std::ostream& out, const StdError& error);

// How generated code calls a standard module's functions.
enum class StdDispatch : std::uint8_t { Method = 0, Module = 1 };

struct StdModule {
  std::string name;
  std::string declaration;
  std::string runtime;
  std::optional<std::string> export_name;  // key `export`
  std::optional<std::string> alias;
  std::optional<std::uint32_t> abi;
  StdDispatch dispatch = StdDispatch::Method;
  friend bool operator==(const StdModule&, const StdModule&) = default;
};

struct StdRuntime {
  std::string module;
  std::optional<std::string> export_name;  // key `export`
  std::optional<std::string> alias;
  std::optional<std::uint32_t> abi;
  friend bool operator==(const StdRuntime&, const StdRuntime&) = default;
};

struct StdManifest {
  std::uint32_t version = 0;
  std::vector<std::string> declarations;
  std::vector<std::string> runtime_sources;
  std::vector<StdModule> modules;
  std::map<std::string, StdRuntime> runtime_helpers;
  std::map<std::string, std::string> lang_items;
  friend bool operator==(const StdManifest&, const StdManifest&) = default;
};

// The eighteen language items every manifest must name, in checking order.
inline constexpr std::array<std::string_view, 18> REQUIRED_LANG_ITEMS = {
    "option",         "option_some",   "option_none",    "option_map",    "option_unwrap",    "option_expect",
    "option_unwrap_or", "option_is_some", "option_is_none", "result",      "result_ok",        "result_err",
    "result_map",     "result_unwrap", "result_expect",  "result_unwrap_or", "result_is_ok",  "result_is_err",
};

// Reads the manifest text; the error is the reader's whole positioned report
// (the loaders put "parsing std.toml: " in front).
std::expected<StdManifest, StdError> parse_std_manifest(std::string_view text);

// A manifest path in normal form: relative, "/" as separator, no empty or "."
// components, no "..". A backslash counts as a separator too, so that no
// spelling of a path can leave the library's root.
std::expected<std::string, StdError> normalize_relative_path(std::string_view path);

std::expected<void, StdError> validate_runtime_binding(std::string_view name, std::string_view module,
                                                        const std::optional<std::string>& export_name,
                                                        const std::optional<std::string>& alias);
std::expected<void, StdError> validate_runtime_packages(const StdManifest& manifest);
std::expected<void, StdError> validate_lang_items(const std::map<std::string, std::string>& lang_items);

// Empty, or only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace kez::resources
