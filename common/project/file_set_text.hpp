#pragma once
// Several source files written as one text, so that a fuzzer input or a
// test fixture can describe a whole multi-module project. The text up to the
// first marker line is the root file "main.kez"; a line of the form
//
//   // file: shapes/circle.kez
//
// starts the next file. Markers are ordinary comments, so a single-file
// text is just the root file. A marker whose path is not a plain relative
// path (lower-case letters, digits and '_' in segments separated by '/',
// ending in ".kez" or ".kezi") is kept as text of the current file; nothing
// can name a file outside the directory the set is written to.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kez::project {

struct FileSetEntry {
  std::string path;  // relative, '/'-separated
  std::string text;
};

inline constexpr std::string_view kFileSetMarker = "// file: ";
inline constexpr std::size_t kFileSetMaxFiles = 16;
inline constexpr std::size_t kFileSetMaxPath = 64;

inline bool file_set_path_ok(std::string_view path) {
  if (path.empty() || path.size() > kFileSetMaxPath) return false;
  std::string_view stem;
  if (path.ends_with(".kezi")) {
    stem = path.substr(0, path.size() - 5);
  } else if (path.ends_with(".kez")) {
    stem = path.substr(0, path.size() - 4);
  } else {
    return false;
  }
  bool segment_start = true;
  for (char c : stem) {
    if (c == '/') {
      if (segment_start) return false;  // empty segment or leading '/'
      segment_start = true;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
    segment_start = false;
  }
  return !segment_start;
}

// Later files with a path already taken replace the earlier text, so the
// result never names one path twice; the root always comes first.
inline std::vector<FileSetEntry> split_file_set(std::string_view text) {
  std::vector<FileSetEntry> files;
  files.push_back(FileSetEntry{"main.kez", {}});
  std::size_t current = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    const std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(pos, (eol == std::string_view::npos ? text.size() : eol) - pos);
    if (line.starts_with(kFileSetMarker) && files.size() < kFileSetMaxFiles &&
        file_set_path_ok(line.substr(kFileSetMarker.size()))) {
      const std::string path(line.substr(kFileSetMarker.size()));
      current = files.size();
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].path == path) current = i;
      }
      if (current == files.size()) {
        files.push_back(FileSetEntry{path, {}});
      } else {
        files[current].text.clear();
      }
    } else {
      files[current].text.append(text.substr(pos, next - pos));
    }
    pos = next;
  }
  return files;
}

}  // namespace kez::project
