#pragma once
// Statements are anchored to the syntax tree's own source ranges, which are
// copied unchanged into the source mappings.
#include "compiler/ast/token/token.hpp"

namespace kez::lua_ir {

using SourceRange = token::SourceRange;

}  // namespace kez::lua_ir
