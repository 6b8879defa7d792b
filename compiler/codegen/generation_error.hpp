#pragma once
// Why generation refused a program: a message for the user and, when one
// statement of the program is the cause, that statement's place, so that
// it is shown like every other diagnostic.
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "common/core/core.hpp"
#include "compiler/ast/token/token.hpp"

namespace kez::codegen {

struct GenerationError {
  std::string message;
  std::optional<token::SourceRange> at;
  core::DiagnosticCode code = core::DiagnosticCode::HostProjectInvalid;

  // Most refusals concern the whole output (a search path, a file name, a
  // limit of the main chunk) and have no place of their own.
  GenerationError(std::string text) : message(std::move(text)) {}
  GenerationError(std::string text, token::SourceRange place, core::DiagnosticCode reported)
      : message(std::move(text)), at(place), code(reported) {}

  friend std::ostream& operator<<(std::ostream& out, const GenerationError& error) { return out << error.message; }
};

}  // namespace kez::codegen
