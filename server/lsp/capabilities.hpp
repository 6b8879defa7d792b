#pragma once
// What the server announces in the initialize result.
#include <array>
#include <string_view>

#include "server/lsp/message.hpp"

namespace kez::lsp {

// A token's type is its index in the first list, a modifier its bit in the
// second; the semantic-token encoder and the announcement share them.
inline constexpr std::array<std::string_view, 17> kSemanticTokenTypes = {
    "namespace", "type",     "struct",    "enum",    "interface", "function",
    "method",    "property", "enumMember", "variable", "parameter", "macro",
    "keyword",   "string",   "number",    "comment", "operator"};
inline constexpr std::array<std::string_view, 7> kSemanticTokenModifiers = {
    "declaration", "readonly", "static", "defaultLibrary", "unused", "mutable", "inactive"};

// The `capabilities` member of the initialize result.
Json server_capabilities();

}  // namespace kez::lsp
