/*
 * Holds the failure path of SourceRange::at, which stops the program.
 */
#include "compiler/ast/token/token.hpp"

#include "common/core/stop.hpp"

namespace kez::token {

void SourceRange::beyond_32_bits() { core::internal_stop("source range beyond 32-bit offsets"); }

}  // namespace kez::token
