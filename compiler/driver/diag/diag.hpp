#pragma once
// How a failed compile reads on standard error: each diagnostic as
// "path:line: message" against the file it belongs to. The code, column and
// range stay in the record for tools; the compiler never prints them.
//
// Folder compiler/driver/diag, namespace kez::diag: built into the
// kez_driver library (compiler/driver); the records it renders are
// hir::Diag of compiler/hir/diag.
#include <string>
#include <vector>

#include "compiler/hir/diag/diag.hpp"

namespace kez::diag {

// The file is the diagnostic's own file id, or the root (entry 0) when it
// has none; an id outside `source_paths` or an empty entry means no path.
std::string render(const hir::Diag& diagnostic, const std::vector<std::string>& source_paths);

// One rendered diagnostic per line, no newline after the last.
std::string render_all(const std::vector<hir::Diag>& diagnostics, const std::vector<std::string>& source_paths);

}  // namespace kez::diag
