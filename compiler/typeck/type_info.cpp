/*
 * Answers contains_kind() from its table, with 255 for an absent entry, and recognises lints
 * purely by their numeric code, both range ends included.
 */
#include "compiler/typeck/type_info.hpp"

namespace kez::typeck {

std::uint8_t TypeInfo::contains_kind(ast::ExprId id) const {
  if (contains_kinds.empty()) return kNoContainsKind;
  auto it = contains_kinds.find(id);
  if (it == contains_kinds.end()) return kNoContainsKind;
  return static_cast<std::uint8_t>(it->second);
}

bool is_lint(const hir::Diag& diag) {
  auto code = static_cast<std::uint16_t>(diag.structured.code);
  return code >= 300 && code <= 305;
}

}  // namespace kez::typeck
