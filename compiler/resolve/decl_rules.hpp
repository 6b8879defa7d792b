#pragma once
// Rules every reader of Kez files shares: declaration files (and modules
// below them) hold no executable code, module items are marked as
// declaration modules, and a tree can be moved onto another file id.
#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/diag/diag.hpp"

namespace kez::resolve {

// The first violation in item order, depth first through module items.
std::optional<hir::Diag> validate_declaration_items(const std::vector<ast::Item>& items,
                                                    std::uint32_t file);

// Sets the declaration flag of every module item, recursively.
void mark_decl(std::vector<ast::Item>& items);

// Write `file` into every id and source range of the tree. The parser
// already writes its own file id everywhere; these are for a tree that
// must name another file (tests and tools). They recurse
// along the tree; run them where deep trees are expected to be walked (the
// compiler runs its pipeline on a large stack).
void set_file_items(std::vector<ast::Item>& items, std::uint32_t file);
void set_file_block(ast::Block& block, std::uint32_t file);
void set_file_expr(ast::Expr& expr, std::uint32_t file);
void set_file_type(ast::Type& type, std::uint32_t file);
void set_file_pattern(ast::Pattern& pattern, std::uint32_t file);

}  // namespace kez::resolve
