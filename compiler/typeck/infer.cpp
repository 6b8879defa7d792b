#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

// Literals, paths and block expressions. Every other kind answers the
// unknown type, which every relation accepts, so nothing is reported
// about it until its typing is added here.
Ty Tc::infer(const ast::Expr& expr) {
  return std::visit(
      [&](const auto& kind) -> Ty {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ast::ExprKind::Int>) {
          return Ty::i64();
        } else if constexpr (std::is_same_v<Kind, ast::ExprKind::Float>) {
          return Ty::f64();
        } else if constexpr (std::is_same_v<Kind, ast::ExprKind::Str>) {
          return Ty::string();
        } else if constexpr (std::is_same_v<Kind, ast::ExprKind::Bool>) {
          return Ty::boolean();
        } else if constexpr (std::is_same_v<Kind, ast::ExprKind::Block>) {
          return block(kind.block);
        } else if constexpr (std::is_same_v<Kind, ast::ExprKind::Path>) {
          return infer_path(expr, kind);
        } else {
          return Ty::unknown();
        }
      },
      static_cast<const ast::ExprKind::variant&>(expr.kind));
}

Ty Tc::infer_path(const ast::Expr& expr, const ast::ExprKind::Path& path) {
  auto it = hir.expr_targets.find(expr.id);
  if (it == hir.expr_targets.end()) return Ty::unknown();
  const hir::ResolvedTarget& target = it->second;
  using Tag = hir::ResolvedTarget::Tag;
  switch (target.tag) {
    case Tag::Local: {
      if (path.segments.empty()) return Ty::unknown();
      return lookup(path.segments.front()).value_or(Ty::unknown());
    }
    case Tag::Def: {
      if (target.id >= hir.defs.size()) return Ty::unknown();
      const hir::DefData& def = hir.defs[target.id];
      // A unit variant used as a value has its enum's type.
      if (def.kind.tag == hir::DefKind::Tag::Variant) return named_type(def.kind.owner());
      if (def.kind.tag == hir::DefKind::Tag::Struct || def.kind.tag == hir::DefKind::Tag::Enum) {
        return named_type(target.as_def());
      }
      return Ty::unknown();
    }
    case Tag::Builtin:
      switch (static_cast<core::BuiltinId>(target.builtin)) {
        case core::BuiltinId::Ok:
        case core::BuiltinId::Err: return Ty::result(Ty::unknown(), Ty::unknown());
        case core::BuiltinId::None: return Ty::option(Ty::unknown());
        default: return Ty::unknown();
      }
    default:
      return Ty::unknown();
  }
}

}  // namespace kez::typeck
