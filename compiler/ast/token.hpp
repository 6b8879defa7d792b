#pragma once
// Where a construct stands in its source text. The same four fields, in this
// order and under these names, are written into source maps.
#include <cstddef>
#include <cstdint>

namespace kez::token {

struct SourceRange {
  std::size_t start = 0;  // byte offset of the first byte
  std::size_t len = 0;    // length in bytes
  std::size_t line = 0;   // line of the first byte, counted from 1
  // The parser always writes 0; the resolution phase writes the real id.
  std::uint32_t file = 0;

  std::size_t end() const { return start + len; }
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

}  // namespace kez::token
