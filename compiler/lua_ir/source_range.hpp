#pragma once
// The position of the Kez construct a Lua statement was generated from, as
// the compiler's syntax tree records it: byte start and length, 1-based line
// and the compiler's file id.
#include <cstdint>

namespace kez::lua_ir {

struct SourceRange {
  std::uint32_t start = 0;
  std::uint32_t len = 0;
  std::uint32_t line = 0;
  std::uint32_t file = 0;
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

}  // namespace kez::lua_ir
