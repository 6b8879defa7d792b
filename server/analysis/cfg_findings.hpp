#pragma once
// `cfg` and `cfg_attr` conditions kezc cannot read (`cfg(debug(1))`,
// `cfg(not(a, b))`, `cfg(level = 3)`). kezc refuses the whole file for one,
// naming no line; the editor shows each at the predicate that is wrong.
#include <vector>

#include "common/core/cfg.hpp"
#include "server/analysis/item_names.hpp"
#include "server/syntax/syntax_tree.hpp"

namespace kez::analysis {

// The unreadable conditions of one file, in source order. Every item's
// attributes are read, kept or not; the members of an item (fields,
// variants, methods, extern functions) only when the item is kept under
// `cfg`, as the build reads them.
std::vector<ItemNameFinding> cfg_findings(const syntax::SyntaxNode& root, const core::CfgOptions& cfg);

}  // namespace kez::analysis
