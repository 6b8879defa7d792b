/*
 * Builds each diagnostic's text from an optional path, an optional line and the message, and joins
 * several by rendering them one by one.
 */
#include "compiler/driver/diag/diag.hpp"

namespace kez::diag {

std::string render(const hir::Diag& diagnostic, const std::vector<std::string>& source_paths) {
  const std::size_t index = diagnostic.structured.file.value_or(0);
  // The bounds test comes first, so an empty path list is never indexed.
  const std::string* path = index < source_paths.size() && !source_paths[index].empty() ? &source_paths[index] : nullptr;
  const bool has_line = diagnostic.line != 0;
  std::string out;
  if (path) {
    out = *path;
    out += ':';
    if (has_line) {
      out += std::to_string(diagnostic.line);
      out += ':';
    }
    out += ' ';
  } else if (has_line) {
    out = std::to_string(diagnostic.line) + ": ";
  }
  out += diagnostic.message;
  return out;
}

std::string render_all(const std::vector<hir::Diag>& diagnostics, const std::vector<std::string>& source_paths) {
  std::string out;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (i != 0) out += '\n';
    out += render(diagnostics[i], source_paths);
  }
  return out;
}

}  // namespace kez::diag
