#pragma once
// Loading the standard library, from a directory or from the copy built into
// the program, into one validated record.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/resources/manifest.hpp"

namespace kez::resources {

// One loaded file; copies share the text.
struct StdSource {
  std::string path;  // normalised, relative to the library's root
  std::shared_ptr<const std::string> text;

  // Equal paths and equal texts (by content).
  friend bool operator==(const StdSource& a, const StdSource& b);
};

struct StdLibrary {
  // Paths of declarations, runtime sources and module declarations are in
  // normal form; everything else is as written.
  StdManifest manifest;
  std::vector<StdSource> declarations;
  std::vector<StdSource> runtime_sources;

  // Target of a language item, exact match of the key.
  std::optional<std::string_view> lang_item(std::string_view key) const;

  friend bool operator==(const StdLibrary&, const StdLibrary&) = default;
};

// Gives the text of a file by its normalised relative path.
using StdFileReader = std::function<std::expected<std::shared_ptr<const std::string>, StdError>(const std::string&)>;

// The checks and reads shared by both loaders, in their fixed order, on a
// manifest whose version was already checked.
std::expected<StdLibrary, StdError> build_library(StdManifest manifest, const StdFileReader& read);

// A file of the built-in tree by relative path; "a//b" and "a/./b" match
// "a/b", but a leading "./" is a component of its own.
std::expected<std::shared_ptr<const std::string>, StdError> embedded_text(std::string_view path);

// Loads the built-in copy anew; use embedded_std() instead.
std::expected<StdLibrary, StdError> load_embedded_std();

// The built-in copy, loaded on first use (thread-safe) and kept, success or
// failure, for the life of the process.
const std::expected<StdLibrary, StdError>& embedded_std();

// Reads and validates the library under `dir`; nothing is cached.
std::expected<StdLibrary, StdError> load_std_dir(const std::filesystem::path& dir);

}  // namespace kez::resources
