#pragma once
// Where a construct stands in its source text. The same four fields, in this
// order and under these names, are written into source maps. 32 bits each:
// the lexer refuses texts whose offsets would not fit, and every node of the
// tree carries one, so the narrow form keeps the tree small.
//
// Folder compiler/ast/token, namespace kez::token: built into the kez_ast
// library; the tree in compiler/ast carries these ranges, and compiler/lua_ir
// copies them into source maps.
#include <cstddef>
#include <cstdint>

namespace kez::token {

struct SourceRange {
  std::uint32_t start = 0;  // byte offset of the first byte
  std::uint32_t len = 0;    // length in bytes
  std::uint32_t line = 0;   // line of the first byte, counted from 1
  // The id of the file the range lies in, as the parser was given it.
  std::uint32_t file = 0;

  // A range over a text the lexer accepted, from the size_t positions the
  // callers compute with. Offsets beyond 32 bits are a defect of the caller
  // (the lexer refuses such texts) and stop the program; only a line number
  // can outgrow 32 bits on an accepted text (one of 4 GiB of line breaks),
  // and it is held at the largest value rather than wrapped.
  static SourceRange at(std::size_t start, std::size_t len, std::size_t line, std::uint32_t file) {
    constexpr std::size_t kMax = 0xFFFF'FFFFu;
    if (start > kMax || len > kMax - start) [[unlikely]] beyond_32_bits();
    return SourceRange{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(len),
                       static_cast<std::uint32_t>(line < kMax ? line : kMax), file};
  }

  std::size_t end() const { return std::size_t{start} + len; }
  friend bool operator==(const SourceRange&, const SourceRange&) = default;

 private:
  [[noreturn]] static void beyond_32_bits();
};

}  // namespace kez::token
