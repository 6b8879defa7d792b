#pragma once
// Conditional compilation over a parsed file: items and members whose `cfg`
// conditions fail under the build's options disappear, survivors keep their
// attributes with `cfg_attr` expanded in place. Top-level statements carry
// no attributes and are never filtered.
//
// Folder compiler/resolve/attributes, namespace kez::attributes: built into
// the kez_resolve library, which filters each file as discovery reads it;
// the condition language itself is in common/core/cfg.hpp.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "common/core/cfg.hpp"
#include "compiler/ast/ast.hpp"

namespace kez::attributes {

// Keeps the active items in their relative order and rewrites the chunk
// order to match. On error (the text of the failing condition) the lists
// are partly filtered and must be discarded.
std::optional<std::string> filter_scope(std::vector<ast::Item>& items,
                                        std::vector<ast::ChunkEntry>& chunks,
                                        const core::CfgOptions& options);

// Replaces the list with its expansion and answers whether the member is
// active; on error the list is left as it was.
std::expected<bool, std::string> expand_active(std::vector<core::Attribute>& attributes,
                                               const core::CfgOptions& options);

std::optional<std::string> filter_fields(std::vector<ast::Field>& fields,
                                         const core::CfgOptions& options);

}  // namespace kez::attributes
