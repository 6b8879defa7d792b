#pragma once
// Type texts of the comment lines that Lua editors read ("---@type", ...).
#include <string>

#include "compiler/ast/ast.hpp"

namespace kez::codegen {

// The documentation-comment spelling of a written Kez type: the Lua type
// names for primitives, `T[]` for vectors, `T?` for options, the written
// name otherwise.
std::string lua_doc_type(const ast::Type& type);

}  // namespace kez::codegen
