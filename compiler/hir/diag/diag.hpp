#pragma once
// The compiler's own diagnostic record: the structured diagnostic every
// phase hands on, plus the message and line the renderer prints directly.
//
// Folder compiler/hir/diag: the part of kez::hir that discovery in
// compiler/resolve/ needs, kept in its own library below both phases so
// dependencies point one way. The rest of kez::hir is in compiler/hir/.
#include <cstdint>
#include <string>

#include "common/core/core.hpp"

namespace kez::hir {

struct Diag {
  core::StructuredDiagnostic structured;
  std::string message;
  std::uint64_t line = 0;  // 0: no line

  // A positioned diagnostic: arguments "message" and then "line".
  static Diag make(core::DiagnosticCode code, std::uint32_t file, std::uint32_t start,
                   std::uint32_t length, std::uint64_t line, std::string message);
  // No file, no range, the single argument "message", line 0.
  static Diag bare(core::DiagnosticCode code, std::string message);
};

}  // namespace kez::hir
