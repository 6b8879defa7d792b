/*
 * Turns a relative file path into module path segments by cutting up the path text itself, without
 * touching the disk. The extension is judged first, so other files leave with nullopt before a
 * check can fail. Directory components are then taken left to right and the stem is added last.
 */
#include "compiler/hir/module_path.hpp"

#include <string_view>

#include "common/core/core.hpp"
#include "compiler/hir/text.hpp"

namespace kez::hir {

// `net/http.kez` gives {net, http} and `net/mod.kez` gives {net}. A top-level `mod.kez` gives an
// empty list, which is not the same as nullopt.
std::expected<std::optional<std::vector<std::string>>, std::string> module_path_from_relative_file(
    const std::filesystem::path& relative) {
  const std::string& native = relative.native();
  std::string_view text(native);
  std::size_t slash = text.rfind('/');
  std::string_view file_name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  std::string_view directory = slash == std::string_view::npos ? std::string_view{}
                                                                : text.substr(0, slash + 1);

  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = file_name.substr(dot + 1);
  if (extension != "kez" && extension != "kezi") return std::nullopt;

  std::string shown = display_path(relative);
  // Comes after the extension test, so `/tmp/a.txt` is nullopt while `/tmp/a.kez` is an error.
  if (!text.empty() && text.front() == '/') {
    return std::unexpected("module source path must be relative: " + shown);
  }
  std::string_view stem = file_name.substr(0, dot);
  if (!is_valid_utf8(stem)) {
    return std::unexpected("module source filename is not valid UTF-8: " + shown);
  }

  std::vector<std::string> segments;
  bool first = true;
  while (!directory.empty()) {
    std::size_t end = directory.find('/');
    std::string_view component = directory.substr(0, end);
    directory.remove_prefix(end == std::string_view::npos ? directory.size() : end + 1);
    if (component.empty()) continue;
    bool leading = first;
    first = false;
    // `a/./b.kez` drops the dot and gives {a, b}, but `./b.kez` is an error, and `..` fails
    // wherever it stands.
    if (component == "." && !leading) continue;
    if (component == "." || component == "..") {
      return std::unexpected("module source path is not normalized: " + shown);
    }
    // Must precede the identifier check, whose message quotes the component's bytes.
    if (!is_valid_utf8(component)) {
      return std::unexpected("module path segment is not valid UTF-8: " + shown);
    }
    if (!core::valid_identifier(component)) {
      return std::unexpected("invalid module path segment `" + std::string(component) + "` in " +
                             shown);
    }
    segments.emplace_back(component);
  }
  if (stem == "mod") return segments;
  if (!core::valid_identifier(stem)) {
    return std::unexpected("invalid module filename `" + std::string(stem) + "` in " + shown);
  }
  segments.emplace_back(stem);
  return segments;
}

}  // namespace kez::hir
