/*
 * Narrows size_t positions to 32 bits, stopping on offsets that do not fit but capping the line
 * number.
 */
#include "compiler/ast/token.hpp"

#include <limits>

#include "common/core/stop.hpp"

namespace kez::token {

SourceRange SourceRange::at(std::size_t start, std::size_t len, std::size_t line, std::uint32_t file) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The first test keeps kMax - start from wrapping below zero.
  if (start > kMax || len > kMax - start) core::internal_stop("source range beyond 32-bit offsets");
  SourceRange range;
  range.start = static_cast<std::uint32_t>(start);
  range.len = static_cast<std::uint32_t>(len);
  range.line = static_cast<std::uint32_t>(line < kMax ? line : kMax);
  range.file = file;
  return range;
}

}  // namespace kez::token
