/*
 * Turns a std.toml manifest and the files it lists into one StdLibrary, or into the first error
 * met. Both loaders fetch the manifest text, pass it through read_manifest and give build_library
 * a reader callback, so a directory load and a built-in load differ just in where the text comes
 * from. build_library then works in a fixed order: declarations, runtime sources, modules,
 * helpers, packages, language items. That order decides which error a manifest with several faults
 * reports. embedded_std keeps its result for the whole process, while the other loaders start
 * afresh on each call.
 */
#include "common/resources/library.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "common/core/posix_io.hpp"
#include "common/project/project.hpp"
#include "common/resources/embedded.hpp"

namespace kez::resources {
namespace {

using SharedText = std::shared_ptr<const std::string>;


// A NUL becomes the two characters `\0`, so it stays visible in an error message and cannot cut
// the message short where it is handled as a C string.
std::string display(const std::filesystem::path& path) {
  std::string shown = project::lossy_utf8(path.native());
  std::string out;
  for (char c : shown) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<SharedText, StdError> read_file(const std::filesystem::path& path) {
  auto fail = [&](std::string_view why) {
    return std::unexpected(StdError("reading " + display(path) + ": " + std::string(why)));
  };
  // The operating system would stop at a NUL and open some other file.
  if (path.native().find('\0') != std::string::npos) return fail("path contains a NUL byte");
  // Opening a directory read-only succeeds, so a directory gets past this check and is refused by
  // the read below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // strerror(errno) is evaluated before the body of `fail` runs, whose string building could
  // change errno.
  if (fd < 0) return fail(std::strerror(errno));
  std::string text;
  // The error number comes back as a value, so the close that follows cannot overwrite it.
  const int error = core::read_all(fd, text);
  ::close(fd);
  if (error != 0) return fail(std::strerror(error));
  if (!project::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return std::make_shared<const std::string>(std::move(text));
}

// Parses the manifest text and checks its version, the steps both loaders
// share before the files it lists are read.
std::expected<StdManifest, StdError> read_manifest(std::string_view text) {
  auto manifest = parse_std_manifest(text);
  if (!manifest) return std::unexpected(StdError("parsing std.toml: " + manifest.error().message));
  // The version is looked at after parsing, so a manifest of another version that the parser
  // refuses gets the parse error instead of this one.
  if (manifest->version != 1) {
    return std::unexpected(
        StdError("unsupported std.toml version " + std::to_string(manifest->version) + "; expected 1"));
  }
  return manifest;
}

// Normalises and reads every path of one list (declarations or runtime
// sources), with the list's own wording for its errors.
std::expected<std::vector<StdSource>, StdError> read_sources(const std::vector<std::string>& paths,
                                                             std::string_view noun, std::string_view extension,
                                                             const StdFileReader& read) {
  std::vector<StdSource> sources;
  // Holds normalised paths, so "./a.kezi" and "a.kezi" count as the same file.
  std::set<std::string> seen;
  for (const std::string& written : paths) {
    auto path = normalize_relative_path(written);
    if (!path) return std::unexpected(std::move(path.error()));
    std::string quoted = std::string(noun) + " `" + *path + "`";
    // The extension and duplicate checks come before the read, so a bad entry is not looked up.
    // Entries earlier in the list have been read by then.
    if (!path->ends_with(extension)) {
      return std::unexpected(StdError(quoted + " must use the " + std::string(extension) + " extension"));
    }
    if (!seen.insert(*path).second) return std::unexpected(StdError(quoted + " is listed more than once"));
    auto text = read(*path);
    if (!text) return std::unexpected(std::move(text.error()));
    // Appending keeps the manifest's order. Both strings are moved from here, which is fine
    // because `seen` and `quoted` hold their own copies.
    sources.push_back(StdSource{std::move(*path), std::move(*text)});
  }
  return sources;
}

// Rewrites each module's declaration to normal form in place and compares it with the source
// paths, so `declarations` must already be normalised. On failure the modules before the bad one
// stay rewritten; build_library then drops the whole manifest.
std::expected<void, StdError> check_modules(std::vector<StdModule>& modules,
                                            const std::vector<StdSource>& declarations) {
  std::set<std::string> declared;
  for (const StdSource& source : declarations) declared.insert(source.path);
  std::set<std::string> names;
  std::set<std::string> bound;
  auto fail = [](std::string message) { return std::unexpected(StdError(std::move(message))); };
  for (StdModule& module : modules) {
    auto path = normalize_relative_path(module.declaration);
    if (!path) return std::unexpected(std::move(path.error()));
    module.declaration = std::move(*path);
    std::string quoted = "standard module `" + module.name + "`";
    if (!declared.contains(module.declaration)) {
      return fail("module `" + module.name + "` references undeclared source `" + module.declaration + "`");
    }
    if (!names.insert(module.name).second) return fail(quoted + " is listed more than once");
    if (is_blank(module.name)) return fail("standard module name cannot be empty");
    // A declaration may belong to one module at most, but a declaration with no module is
    // accepted.
    if (!bound.insert(module.declaration).second) {
      return fail("standard declaration `" + module.declaration + "` is bound to more than one runtime module");
    }
    if (is_blank(module.runtime)) return fail(quoted + " has an empty runtime module path");
    // Alias and export are refused just when present with zero length. An alias of one space
    // passes here, unlike a name or runtime path, which must not be blank.
    if (module.alias && module.alias->empty()) return fail(quoted + " has an empty runtime alias");
    if (module.export_name && module.export_name->empty()) return fail(quoted + " has an empty runtime export");
  }
  return {};
}

}  // namespace

// The pointer comparison spares copies that share a text from a full compare, and makes two null
// texts equal. One null text against a real one is unequal.
bool operator==(const StdSource& a, const StdSource& b) {
  if (a.path != b.path) return false;
  if (a.text == b.text) return true;
  return a.text && b.text && *a.text == *b.text;
}

// The view borrows the text held in this library's manifest, so it must not outlive the library or
// a change to that entry.
std::optional<std::string_view> StdLibrary::lang_item(std::string_view key) const {
  auto found = manifest.lang_items.find(std::string(key));
  if (found == manifest.lang_items.end()) return std::nullopt;
  return std::string_view(found->second);
}

std::expected<StdLibrary, StdError> build_library(StdManifest manifest, const StdFileReader& read) {
  if (manifest.declarations.empty()) return std::unexpected(StdError("std.toml declares no declaration files"));
  auto declarations = read_sources(manifest.declarations, "standard declaration", ".kezi", read);
  if (!declarations) return std::unexpected(std::move(declarations.error()));
  // The written paths give way to the normalised ones, so entry i of the manifest list names the
  // same file as entry i of the loaded sources.
  manifest.declarations.clear();
  for (const StdSource& source : *declarations) manifest.declarations.push_back(source.path);

  // Checked only now: every declaration file has been read by this point.
  if (manifest.runtime_sources.empty()) return std::unexpected(StdError("std.toml declares no Lua runtime sources"));
  auto runtime_sources = read_sources(manifest.runtime_sources, "standard runtime source", ".lua", read);
  if (!runtime_sources) return std::unexpected(std::move(runtime_sources.error()));
  manifest.runtime_sources.clear();
  for (const StdSource& source : *runtime_sources) manifest.runtime_sources.push_back(source.path);

  // Needs the sources loaded above, since module declarations are matched against their normalised
  // paths.
  if (auto ok = check_modules(manifest.modules, *declarations); !ok) return std::unexpected(std::move(ok.error()));
  if (!manifest.runtime_helpers.contains("number")) {
    return std::unexpected(StdError("std.toml is missing required runtime helper `number`"));
  }
  // Helpers are visited in name order, so with two bad helpers the one sorting first is reported,
  // wherever it stands in the manifest.
  for (const auto& [name, helper] : manifest.runtime_helpers) {
    if (auto ok = validate_runtime_binding(name, helper.module, helper.export_name, helper.alias); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  if (auto ok = validate_runtime_packages(manifest); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = validate_lang_items(manifest.lang_items); !ok) return std::unexpected(std::move(ok.error()));
  return StdLibrary{std::move(manifest), std::move(*declarations), std::move(*runtime_sources)};
}

// Compares paths component by component in a linear scan, so "std.toml/" finds "std.toml".
std::expected<SharedText, StdError> embedded_text(std::string_view path) {
  auto wanted = project::path_components(path);
  for (const EmbeddedFile& file : embedded_resources()) {
    if (project::path_components(file.path) != wanted) continue;
    std::string_view bytes(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size());
    if (!project::is_valid_utf8(bytes)) {
      return std::unexpected(StdError("standard resource `" + std::string(path) + "` is not UTF-8"));
    }
    // Copies the bytes, so each call returns a separate string that owns its text.
    return std::make_shared<const std::string>(bytes);
  }
  return std::unexpected(StdError("embedded standard resource `" + std::string(path) + "` is missing"));
}

std::expected<StdLibrary, StdError> load_embedded_std() {
  auto text = embedded_text("std.toml");
  if (!text) return std::unexpected(std::move(text.error()));
  auto manifest = read_manifest(**text);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return build_library(std::move(*manifest), [](const std::string& path) { return embedded_text(path); });
}

const std::expected<StdLibrary, StdError>& embedded_std() {
  // Initialised once under the language's thread-safe static initialisation;
  // a failure is kept as well and never retried.
  static const std::expected<StdLibrary, StdError> kEmbeddedStd = load_embedded_std();
  return kEmbeddedStd;
}

std::expected<StdLibrary, StdError> load_std_dir(const std::filesystem::path& dir) {
  auto text = read_file(dir / "std.toml");
  if (!text) return std::unexpected(std::move(text.error()));
  auto manifest = read_manifest(**text);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  // Capturing `dir` by reference works because build_library calls the reader during the call and
  // does not keep it.
  return build_library(std::move(*manifest), [&dir](const std::string& path) { return read_file(dir / path); });
}

}  // namespace kez::resources
