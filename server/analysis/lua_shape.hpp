#pragma once
// What one file's syntax tells of the Lua kezc writes for it, for the
// limits of Lua that kezc checks on its output: how deep the statements
// of each top-level function nest. Only what the tree settles exactly is
// recorded: a function whose Lua the lowering could shape otherwise is
// left out, so that the editor never refuses a program kezc builds.
#include <cstdint>
#include <string>
#include <vector>

#include "common/core/core.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

// How deep kezc lets Lua statements nest, counted from the chunk.
inline constexpr std::uint32_t kLuaStatementNestingLimit = 180;

// A top-level function whose body holds only statements and expressions
// whose Lua nesting is known: its deepest Lua block, counted as kezc
// counts it from the chunk (the chunk is 1, the function's body 2).
struct FunctionNesting {
  std::string name;
  core::TextRange name_range;
  std::uint32_t line = 0;  // of the name, from 1
  std::uint32_t depth = 0;
  friend bool operator==(const FunctionNesting&, const FunctionNesting&) = default;
};

struct LuaShape {
  // In source order; functions with anything else in their bodies, or
  // with attributes, are absent.
  std::vector<FunctionNesting> functions;
  // Whether the file parsed without errors: kezc checks no limit of a
  // program with a parse error, and asking each file's parse again for
  // that alone would reparse every module the parse cache has let go.
  bool parses = true;
};

// `source_file` is the root of a parse. Only functions nesting deeper than
// `deeper_than` are kept: the database keeps those past the limit, so a
// file of many small functions holds nothing.
LuaShape lua_shape(const syntax::SyntaxNode& source_file, std::uint32_t deeper_than = 0);

}  // namespace kez::analysis
