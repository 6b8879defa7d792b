// Where values meet: branches, arms, list elements, map values, `break`
// values and the sides of `??`. Each place joins all its sides into one
// type, then holds every side to that type as if it were written there, so
// the order of the sides decides nothing.
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

std::optional<Ty> Tc::join_types(const Ty& a, const Ty& b) const { return join(a, b, hir.type_traits); }

bool Tc::fits_written(const Ty& place, const Ty& value, const ast::Expr& expr) {
  switch (stands_as_written(place, value)) {
    case Standing::Fits: return true;
    // A list of integers already built keeps Lua integers: only a literal
    // shape (`[1]`, `Some(1)`, a struct literal) is built with floats.
    case Standing::Converted: return covers_floats(place, value, expr);
    case Standing::Refused: return false;
  }
  return false;
}

const Tc::JoinSide* Tc::settle_sides(const Ty& joined, const std::vector<JoinSide>& sides) {
  for (const JoinSide& side : sides) {
    if (side.expr != nullptr && !fits_written(joined, side.ty, *side.expr)) return &side;
  }
  for (const JoinSide& side : sides) {
    if (side.expr != nullptr) coerce_to_float(joined, side.ty, *side.expr);
  }
  return nullptr;
}

void Tc::check_coalesce_sides(const ast::Expr& expr, const Ty& left, const Ty& right) {
  if (!left.is(TyTag::Option)) return;
  const auto& binary = std::get<ast::ExprKind::Binary>(expr.kind);
  const Ty& payload = left.first();
  auto joined = join_types(payload, right);
  // Refused by the operator already.
  if (!joined) return;
  // The payload is no expression of its own: at the top a number is made
  // a float with the whole value; below it only a literal option
  // (`Some([1])`) is built with floats.
  const Ty option = Ty::option(*joined);
  const bool left_fits =
      joined->is_open() || payload.is_open() ||
      (compatible(*joined, payload) && !narrows_to_integer(*joined, payload) &&
       (!widens_inside(*joined, payload) || covers_floats(option, left, *binary.lhs)));
  if (!left_fits || !fits_written(*joined, right, *binary.rhs)) {
    err(expr.range, "right operand of `??` must be `" + payload.name() + "`, found `" + right.name() + "`");
    return;
  }
  // An f64 at the top is made a float with the whole value.
  if (joined->is(TyTag::F64)) return;
  coerce_to_float(option, left, *binary.lhs);
  coerce_to_float(*joined, right, *binary.rhs);
}

void Tc::quiet_failed_pattern(const ast::Pattern& pattern, std::size_t mark) {
  if (!errors_since(mark)) return;
  // Patterns nest as deep as the source does: a stack, not recursion.
  std::vector<const ast::Pattern*> pending{&pattern};
  while (!pending.empty()) {
    const ast::Pattern* at = pending.back();
    pending.pop_back();
    if (const auto* binding = std::get_if<ast::Pattern::Binding>(at)) {
      if (auto local = hir.binding_target(binding->name_range)) unknown_reported_locals.insert(*local);
    } else if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(at)) {
      for (const auto& element : tuple->elements) pending.push_back(&element);
    } else if (const auto* record = std::get_if<ast::Pattern::Struct>(at)) {
      for (const auto& field : record->fields) pending.push_back(&field.second);
    }
  }
}

}  // namespace kez::typeck
