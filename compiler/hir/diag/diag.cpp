/*
 * Builds diagnostics that carry the message twice, as a structured argument and as a plain string,
 * together with a line number that is 0 when there is none.
 */
#include "compiler/hir/diag/diag.hpp"

#include <utility>

namespace kez::hir {

Diag Diag::make(core::DiagnosticCode code, std::uint32_t file, std::uint32_t start,
                std::uint32_t length, std::uint64_t line, std::string message) {
  core::StructuredDiagnostic structured;
  structured.code = code;
  structured.file = file;
  structured.range = core::TextRange::at(start, length);
  structured = std::move(structured)
                   .with_argument("message", message)
                   .with_argument("line", std::to_string(line));
  // The message may be moved only here, after with_argument has read it.
  return Diag{std::move(structured), std::move(message), line};
}

Diag Diag::bare(core::DiagnosticCode code, std::string message) {
  core::StructuredDiagnostic structured;
  structured.code = code;
  structured = std::move(structured).with_argument("message", message);
  return Diag{std::move(structured), std::move(message), 0};
}

}  // namespace kez::hir
