// Integers that land in f64 places. The checker lets an i64 stand where an
// f64 is expected, but at run time an f64 is a Lua float and an i64 a Lua
// integer: left alone, `let x: f64 = 1` would print as 1 and wrap around
// at the integer limits. These functions record such values so the code
// generator writes them as floats.
#include <algorithm>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

// The one argument of a call of the builtin constructor `builtin`, reached
// through its builtin name or its declared language item.
const ast::Expr* constructor_payload(const hir::ResolvedHir& hir, const ast::Expr& expr, core::BuiltinId builtin,
                                     builtins::LanguageItem item) {
  const auto* call = std::get_if<ast::ExprKind::Call>(&expr.kind);
  if (call == nullptr || !call->callee || call->args.size() != 1) return nullptr;
  auto target = hir.expr_targets.find(call->callee->id);
  if (target == hir.expr_targets.end()) return nullptr;
  const hir::ResolvedTarget& t = target->second;
  const bool named = (t.tag == hir::ResolvedTarget::Tag::Builtin && t.builtin == static_cast<std::uint8_t>(builtin)) ||
                     (t.is_def() && hir.language_item(t.as_def()) == item);
  return named ? &call->args.front() : nullptr;
}

const ast::Expr* some_payload(const hir::ResolvedHir& hir, const ast::Expr& expr) {
  return constructor_payload(hir, expr, core::BuiltinId::Some, builtins::LanguageItem::OptionSome);
}

// Walks the values `root` can give: for an `if`, `if let`, `match` or block,
// the values of its branches (their tails and arm bodies), as deep as they
// nest, with an explicit stack. `enter(expr)` false skips a branch;
// `leaf(expr, push)` gets every other expression and may `push` more values
// to walk.
template <typename Enter, typename Leaf>
void walk_branch_values(const ast::Expr& root, Enter enter, Leaf leaf) {
  using K = ast::ExprKind;
  std::vector<const ast::Expr*> stack{&root};
  const auto push = [&](const ast::Expr& value) { stack.push_back(&value); };
  auto push_tail = [&](const ast::Block& block) {
    if (block.tail) stack.push_back(block.tail.get());
  };
  // `if` and `if let` give their value from the same places.
  auto push_branches = [&](const ast::Block& then_block, const auto& else_branch) {
    push_tail(then_block);
    if (!else_branch) return;
    if (const auto* block = std::get_if<ast::ElseBranch::Block>(&*else_branch)) {
      push_tail(block->block);
    } else {
      stack.push_back(&std::get<ast::ElseBranch::If>(*else_branch).expr);
    }
  };
  while (!stack.empty()) {
    const ast::Expr* expr = stack.back();
    stack.pop_back();
    if (!enter(*expr)) continue;
    if (const auto* branch = std::get_if<K::If>(&expr->kind)) {
      push_branches(*branch->then_block, branch->else_branch);
    } else if (const auto* branch = std::get_if<K::IfLet>(&expr->kind)) {
      push_branches(*branch->then_block, branch->else_branch);
    } else if (const auto* block = std::get_if<K::Block>(&expr->kind)) {
      push_tail(*block->block);
    } else if (const auto* match = std::get_if<K::Match>(&expr->kind)) {
      for (const auto& arm : match->arms) stack.push_back(&arm.body);
    } else {
      leaf(*expr, push);
    }
  }
}

// Whether `value` gives its value from branches: an `if`, `if let`,
// `match` or block.
bool has_branches(const ast::Expr& value) {
  using K = ast::ExprKind;
  return std::holds_alternative<K::If>(value.kind) || std::holds_alternative<K::IfLet>(value.kind) ||
         std::holds_alternative<K::Block>(value.kind) || std::holds_alternative<K::Match>(value.kind);
}

// Calls `visit` for each value that `root` can give: `root` itself, or the
// values of its branches.
template <typename Visit>
void for_each_branch_value(const ast::Expr& root, Visit visit) {
  // Most values have no branches: they are visited without building a stack.
  if (!has_branches(root)) {
    visit(root);
    return;
  }
  walk_branch_values(
      root, [](const ast::Expr&) { return true; }, [&](const ast::Expr& value, const auto&) { visit(value); });
}

}  // namespace

namespace {

// Calls `visit(literal index, declared index)` for every declared field
// that a literal field names, literal fields in source order and, for one
// name, declared fields in declaration order. The declared names are sorted
// once so a wide literal costs n log n rather than one scan per field.
template <typename NameAt, typename Visit>
void for_each_named_field(const ast::ExprKind::StructLit& literal, std::size_t declared_count, NameAt name_at,
                          Visit visit) {
  std::vector<std::pair<std::string_view, std::size_t>> by_name;
  by_name.reserve(declared_count);
  for (std::size_t d = 0; d < declared_count; ++d) by_name.emplace_back(name_at(d), d);
  std::sort(by_name.begin(), by_name.end());
  for (std::size_t i = 0; i < literal.fields.size(); ++i) {
    const std::string_view name = literal.fields[i].first;
    auto it = std::lower_bound(by_name.begin(), by_name.end(), std::pair<std::string_view, std::size_t>{name, 0});
    for (; it != by_name.end() && it->first == name; ++it) visit(i, it->second);
  }
}

}  // namespace


void Tc::coerce_shape_to_float(const Ty& expected, const Ty& found, const ast::Expr& expr) {
  // A value with branches is held to a trait branch by branch
  // (`check_branch_values`): the whole value's type is only its first
  // branch's, and a branch that fails is shown where it stands.
  if (expected.is(TyTag::Dyn)) {
    if (!has_branches(expr)) check_trait_object(expected, found, expr);
    return;
  }
  if (expected.is(TyTag::F64)) {
    if (found.is(TyTag::I64)) widen_to_float(expr);
    return;
  }
  // One level into the literal shapes that build an option, a result or a
  // list, so `Some(1)`, `Ok(1)` and `[1, 2]` given for `Option<f64>`,
  // `Result<f64, _>` and `Vec<f64>` hold floats too, also when they are
  // the values of branches. The shape given directly passes its payload's
  // own type on, which reaches nested shapes such as `Some([1])`; one
  // reached through branches widens its payload when that is an i64, and
  // holds it to a trait object by the type its own branch gave it: the
  // whole value's type is the first arm's, so `Ok(book)` in one arm would
  // let `Ok(rock)` in the next pass for a `Result<&dyn Summary, _>`.
  auto coerce_payload = [&](const ast::Expr& shape, const Ty& expected_payload, const Ty& found_payload,
                            const ast::Expr& payload, bool second) {
    if (&shape == &expr) {
      coerce_to_float(expected_payload, found_payload, payload);
    } else if (expected_payload.is(TyTag::F64)) {
      if (int_branch_values.contains(payload.id)) widen_to_float(payload);
    } else {
      // `Ok(Some(rock))` for a `Result<Option<&dyn Summary>, _>`, or
      // `Some([1])` beside `Some([0.5])`: the payload is a shape given
      // directly, with its branch's own type.
      const Ty* own = branch_value_types.get(shape.id);
      if (own != nullptr && own->tag() == found.tag()) {
        coerce_to_float(expected_payload, second ? own->second() : own->first(), payload);
      }
    }
  };
  if (expected.is(TyTag::Option) && found.is(TyTag::Option)) {
    for_each_branch_value(expr, [&](const ast::Expr& value) {
      if (const ast::Expr* payload = some_payload(hir, value)) {
        coerce_payload(value, expected.first(), found.first(), *payload, false);
      }
    });
    return;
  }
  // `Ok(1)` given for a `Result<f64, _>` and `Err(1)` for a `Result<_, f64>`.
  if (expected.is(TyTag::Result) && found.is(TyTag::Result)) {
    for_each_branch_value(expr, [&](const ast::Expr& value) {
      if (const ast::Expr* payload =
              constructor_payload(hir, value, core::BuiltinId::Ok, builtins::LanguageItem::ResultOk)) {
        coerce_payload(value, expected.first(), found.first(), *payload, false);
      } else if (const ast::Expr* payload =
                     constructor_payload(hir, value, core::BuiltinId::Err, builtins::LanguageItem::ResultErr)) {
        coerce_payload(value, expected.second(), found.second(), *payload, true);
      }
    });
    return;
  }
  // A list given whole for a list of trait objects: its elements' type.
  if (expected.is(TyTag::Vec) && found.is(TyTag::Vec) && expected.first().is(TyTag::Dyn)) {
    if (!has_branches(expr)) check_trait_object(expected.first(), found.first(), expr);
    return;
  }
  if (expected.is(TyTag::Named)) {
    if (found.is(TyTag::Named) && found.def() == expected.def()) coerce_generic_literal(expected, found, expr);
    return;
  }
  // A map literal's values given for a map of f64: widening a value that
  // is a float already leaves it as it is. Below an f64 of the values,
  // each value is held to the place's value type as a value given there.
  if (expected.is(TyTag::HashMap) && found.is(TyTag::HashMap)) {
    if (expected.second().is(TyTag::F64) && !found.second().is_numeric()) return;
    for_each_branch_value(expr, [&](const ast::Expr& value) {
      const auto* map = std::get_if<ast::ExprKind::MapLit>(&value.kind);
      if (map == nullptr) return;
      for (const auto& entry : map->entries) {
        if (expected.second().is(TyTag::F64)) {
          widen_to_float(entry.second);
        } else if (const Ty* own = literal_part_types.get(entry.second.id)) {
          coerce_to_float(expected.second(), *own, entry.second);
        }
      }
    });
    return;
  }
  // The same for a list literal's elements.
  if (expected.is(TyTag::Vec) && found.is(TyTag::Vec)) {
    const Ty& element_place = expected.first();
    for_each_branch_value(expr, [&](const ast::Expr& value) {
      const auto* list = std::get_if<ast::ExprKind::VecLit>(&value.kind);
      if (list == nullptr) return;
      for (const auto& element : list->elements) {
        if (element_place.is(TyTag::F64)) {
          if (int_branch_values.contains(element.id)) widen_to_float(element);
        } else if (const Ty* own = literal_part_types.get(element.id)) {
          coerce_to_float(element_place, *own, element);
        }
      }
    });
  }
}

bool Tc::covers_floats(const Ty& place, const Ty& found, const ast::Expr& expr) {
  if (!widens_inside(place, found)) return true;
  // Follows `coerce_shape_to_float`: a value is covered when its integers
  // under f64 places are all in literal shapes that one widens.
  bool covered = true;
  for_each_branch_value(expr, [&](const ast::Expr& value) {
    if (!covered) return;
    const bool root = &value == &expr;
    // A branch that leaves (`panic(..)`) builds nothing.
    if (!root && (leaving_branch_values.contains(value.id) || endless_values.contains(value.id))) return;
    const Ty* own = root ? &found : branch_value_types.get(value.id);
    const Ty& type = own != nullptr ? *own : found;
    if (!widens_inside(place, type)) return;
    // A payload is followed as deep as it goes, with its branch's own
    // type; one whose branch's type is not known only when it is the
    // number itself.
    // An element or map value of a literal, with its own type; an f64 place
    // takes the number itself.
    auto literal_part_covered = [&](const Ty& part_place, const ast::Expr& part) {
      if (part_place.is(TyTag::F64)) return true;
      const Ty* part_type = literal_part_types.get(part.id);
      return part_type == nullptr || covers_floats(part_place, *part_type, part);
    };
    auto payload_covered = [&](const Ty& payload_place, const Ty& payload_type, const ast::Expr& payload) {
      if (payload_place.is(TyTag::F64)) return true;
      return (root || own != nullptr) && covers_floats(payload_place, payload_type, payload);
    };
    if (place.is(TyTag::Option) && type.is(TyTag::Option)) {
      const ast::Expr* payload = some_payload(hir, value);
      covered = payload != nullptr && payload_covered(place.first(), type.first(), *payload);
    } else if (place.is(TyTag::Result) && type.is(TyTag::Result)) {
      if (const ast::Expr* ok =
              constructor_payload(hir, value, core::BuiltinId::Ok, builtins::LanguageItem::ResultOk)) {
        covered = payload_covered(place.first(), type.first(), *ok);
      } else if (const ast::Expr* error =
                     constructor_payload(hir, value, core::BuiltinId::Err, builtins::LanguageItem::ResultErr)) {
        covered = payload_covered(place.second(), type.second(), *error);
      } else {
        covered = false;
      }
    } else if (place.is(TyTag::Vec)) {
      // A list literal's elements, each as a value given for the element
      // type: `[[1], [2]]` is built of floats for a `Vec<Vec<f64>>`.
      const auto* list = std::get_if<ast::ExprKind::VecLit>(&value.kind);
      covered = list != nullptr && std::ranges::all_of(list->elements, [&](const ast::Expr& element) {
        return literal_part_covered(place.first(), element);
      });
    } else if (place.is(TyTag::HashMap)) {
      const auto* map = std::get_if<ast::ExprKind::MapLit>(&value.kind);
      covered = map != nullptr && !widens_inside(place.first(), type.first()) &&
                std::ranges::all_of(map->entries, [&](const auto& entry) {
                  return literal_part_covered(place.second(), entry.second);
                });
    } else if (place.is(TyTag::Named)) {
      covered = generic_literal_covers(place, type, value);
    } else {
      covered = false;
    }
  });
  return covered;
}

bool Tc::generic_literal_covers(const Ty& expected, const Ty& found, const ast::Expr& value) {
  const GenericBindings want = type_arguments(expected);
  const GenericBindings have = type_arguments(found);
  bool covered = true;
  auto member = [&](const Ty& declared, const ast::Expr& given) {
    const Ty member_place = member_type(declared, want);
    const Ty member_found = member_type(declared, have);
    if (member_place.is(TyTag::F64)) return;
    if (!covers_floats(member_place, member_found, given)) covered = false;
  };
  if (const auto* literal = std::get_if<ast::ExprKind::StructLit>(&value.kind)) {
    auto target = hir.expr_targets.find(value.id);
    if (target == hir.expr_targets.end()) return false;
    if (auto variant = resolved_enum_variant_ids(hir, target->second)) {
      auto payload = variant_payloads.find(variant->second);
      if (variant->first != expected.def() || payload == variant_payloads.end() ||
          payload->second.kind != VariantPayload::Kind::Struct) {
        return false;
      }
      const auto& declared = *payload->second.fields;
      for_each_named_field(
          *literal, declared.size(), [&](std::size_t d) -> std::string_view { return declared[d].first; },
          [&](std::size_t i, std::size_t d) { member(declared[d].second, literal->fields[i].second); });
      return covered;
    }
    auto fields = struct_fields.find(expected.def());
    if (!target->second.is_def() || target->second.as_def() != expected.def() || fields == struct_fields.end()) {
      return false;
    }
    const auto& declared = fields->second;
    for_each_named_field(
        *literal, declared.size(), [&](std::size_t d) -> std::string_view { return declared[d].name; },
        [&](std::size_t i, std::size_t d) { member(declared[d].ty, literal->fields[i].second); });
    return covered;
  }
  const auto* call = std::get_if<ast::ExprKind::Call>(&value.kind);
  if (call == nullptr || !call->callee) return false;
  auto target = hir.expr_targets.find(call->callee->id);
  if (target == hir.expr_targets.end()) return false;
  auto variant = resolved_enum_variant_ids(hir, target->second);
  if (!variant || variant->first != expected.def()) return false;
  auto payload = variant_payloads.find(variant->second);
  if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Tuple) return false;
  const auto& declared = *payload->second.tuple;
  for (std::size_t i = 0; i < declared.size() && i < call->args.size(); ++i) member(declared[i], call->args[i]);
  return covered;
}

void Tc::coerce_generic_literal(const Ty& expected, const Ty& found, const ast::Expr& expr) {
  // A literal of a generic struct or enum binds its parameters from its
  // values alone, so `Wrap { v: 7 }` is a Wrap<i64> even where a Wrap<f64>
  // is expected: each value is held to its member's type as the expected
  // arguments give it, as for a struct that is not generic.
  const GenericBindings want = type_arguments(expected);
  if (want.empty()) return;
  for_each_branch_value(expr, [&](const ast::Expr& value) {
    const Ty* own = &expr == &value ? &found : branch_value_types.get(value.id);
    const GenericBindings have = type_arguments(own != nullptr ? *own : found);
    auto coerce_member = [&](const Ty& declared, const ast::Expr& given) {
      coerce_to_float(member_type(declared, want), member_type(declared, have), given);
    };
    if (const auto* literal = std::get_if<ast::ExprKind::StructLit>(&value.kind)) {
      auto target = hir.expr_targets.find(value.id);
      if (target == hir.expr_targets.end()) return;
      if (auto variant = resolved_enum_variant_ids(hir, target->second)) {
        if (variant->first != expected.def()) return;
        auto payload = variant_payloads.find(variant->second);
        if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Struct) return;
        const auto& declared = *payload->second.fields;
        for_each_named_field(
            *literal, declared.size(), [&](std::size_t d) -> std::string_view { return declared[d].first; },
            [&](std::size_t i, std::size_t d) { coerce_member(declared[d].second, literal->fields[i].second); });
        return;
      }
      if (!target->second.is_def() || target->second.as_def() != expected.def()) return;
      auto fields = struct_fields.find(expected.def());
      if (fields == struct_fields.end()) return;
      const auto& declared = fields->second;
      for_each_named_field(
          *literal, declared.size(), [&](std::size_t d) -> std::string_view { return declared[d].name; },
          [&](std::size_t i, std::size_t d) { coerce_member(declared[d].ty, literal->fields[i].second); });
      return;
    }
    const auto* call = std::get_if<ast::ExprKind::Call>(&value.kind);
    if (call == nullptr || !call->callee) return;
    auto target = hir.expr_targets.find(call->callee->id);
    if (target == hir.expr_targets.end()) return;
    auto variant = resolved_enum_variant_ids(hir, target->second);
    if (!variant || variant->first != expected.def()) return;
    auto payload = variant_payloads.find(variant->second);
    if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Tuple) return;
    const auto& declared = *payload->second.tuple;
    for (std::size_t i = 0; i < declared.size() && i < call->args.size(); ++i) coerce_member(declared[i], call->args[i]);
  });
}

void Tc::receive_extern_float(const ast::Expr& call, const Ty& declared) {
  // A Lua function declared to give an f64 may well give an integer
  // (`tonumber("12")`): it is made a float where the call gives it.
  if (declared.is(TyTag::F64)) {
    info.int_to_float_exprs.insert(call.id);
  } else if (declared.is(TyTag::Option) && declared.first().is(TyTag::F64)) {
    info.int_to_float_exprs.insert(call.id);
    info.nilable_float_exprs.insert(call.id);
  }
}

void Tc::widen_to_float(const ast::Expr& root) {
  walk_branch_values(
      root,
      // Below the root only integer-typed branch values are widened; a
      // branch of another type (f64, never, unknown) is left as it is.
      [&](const ast::Expr& expr) { return &expr == &root || int_branch_values.contains(expr.id); },
      [&](const ast::Expr& expr, const auto& push) {
        if (std::holds_alternative<ast::ExprKind::Loop>(expr.kind)) {
          auto breaks = loop_int_breaks.find(expr.id);
          if (breaks != loop_int_breaks.end()) {
            for (const ast::Expr* value : breaks->second) push(*value);
          }
        } else {
          info.int_to_float_exprs.insert(expr.id);
        }
      });
}

bool Tc::check_payload_branches(const Ty& place, const ast::Expr& value,
                                const std::function<std::string(const Ty&)>& message) {
  // `Some(if c { 1 } else { "s" })` has the type `Option<?>`, which fits
  // every option: its payload's branches are held to the place's payload,
  // reported as the option (or result) each one makes.
  if (place.is(TyTag::Option)) {
    const ast::Expr* payload = some_payload(hir, value);
    if (payload == nullptr) return false;
    check_branch_values(place.first(), *payload, [&](const Ty& found) { return message(Ty::option(found)); });
    return true;
  }
  if (!place.is(TyTag::Result)) return false;
  if (const ast::Expr* payload =
          constructor_payload(hir, value, core::BuiltinId::Ok, builtins::LanguageItem::ResultOk)) {
    check_branch_values(place.first(), *payload,
                        [&](const Ty& found) { return message(Ty::result(found, Ty::unknown())); });
    return true;
  }
  if (const ast::Expr* payload =
          constructor_payload(hir, value, core::BuiltinId::Err, builtins::LanguageItem::ResultErr)) {
    check_branch_values(place.second(), *payload,
                        [&](const Ty& found) { return message(Ty::result(Ty::unknown(), found)); });
    return true;
  }
  return false;
}

bool Tc::check_literal_elements(const Ty& place, const ast::Expr& value,
                                const std::function<std::string(const Ty&)>& message) {
  // Elements whose branches disagree join to an unknown element type, so
  // the literal as a whole fits any list or map; each element is held to
  // the place's element type on its own.
  if (const auto* list = std::get_if<ast::ExprKind::VecLit>(&value.kind); list && place.is(TyTag::Vec)) {
    const Ty& element = place.first();
    for (const ast::Expr& item : list->elements) {
      check_branch_values(element, item, [&](const Ty& found) { return message(Ty::vec(found)); });
    }
    return true;
  }
  if (const auto* map = std::get_if<ast::ExprKind::MapLit>(&value.kind); map && place.is(TyTag::HashMap)) {
    const Ty& key = place.first();
    const Ty& entry = place.second();
    for (const auto& [key_expr, value_expr] : map->entries) {
      check_branch_values(key, key_expr, [&](const Ty& found) { return message(Ty::hash_map(found, entry)); });
      check_branch_values(entry, value_expr, [&](const Ty& found) { return message(Ty::hash_map(key, found)); });
    }
    return true;
  }
  return false;
}

void Tc::place_branch_lists(const Ty& place, const ast::Expr& value) {
  if (!place.is(TyTag::Vec) || !place.first().is(TyTag::Dyn) || !has_branches(value)) return;
  walk_branch_values(
      value, [](const ast::Expr&) { return true; },
      [&](const ast::Expr& branch, const auto&) {
        if (std::holds_alternative<ast::ExprKind::VecLit>(branch.kind)) {
          branch_list_places.insert_or_assign(branch.id, place);
        }
      });
}

void Tc::hold_branches_to_trait(const Ty& place, const ast::Expr& value) {
  held_branch_values.insert(value.id);
  // Each branch gives its own type, the struct it builds; only the trait
  // must hold for each.
  std::vector<std::pair<const ast::Expr*, const Ty*>> branches;
  walk_branch_values(
      value, [](const ast::Expr&) { return true; },
      [&](const ast::Expr& branch, const auto&) {
        if (const Ty* own = branch_value_types.get(branch.id)) branches.emplace_back(&branch, own);
      });
  // The walk visits later branches first; reports follow the source.
  std::stable_sort(branches.begin(), branches.end(),
                   [](const auto& a, const auto& b) { return a.first->range.start < b.first->range.start; });
  for (const auto& [branch, own] : branches) check_trait_object(place, *own, *branch);
}

void Tc::check_branch_values(const Ty& place, const ast::Expr& value,
                             const std::function<std::string(const Ty&)>& message, bool place_rigid) {
  using K = ast::ExprKind;
  const bool branches = has_branches(value);
  if (place.is(TyTag::Dyn) && branches) {
    hold_branches_to_trait(place, value);
    return;
  }
  if (place.is_open()) return;
  if (!branches) {
    // A generic function is fixed by the type written for wherever it
    // goes, a return type, a field or an option's payload as much as a
    // parameter: `fn pick() -> fn(i64) -> i64 { ident }` is an instance.
    settle_function_value(place, value);
    if (!check_literal_elements(place, value, message)) check_payload_branches(place, value, message);
    return;
  }
  held_branch_values.insert(value.id);
  // Each misfit with the type it gives; none for an `if` without `else`
  // whose value is missing when its condition fails. A constructor among
  // the branches is noted with no type either, to check its payload in
  // turn, in source order with the rest.
  std::vector<std::pair<const ast::Expr*, const Ty*>> misfits;
  std::vector<const ast::Expr*> constructors;
  std::vector<const ast::Expr*> lists;
  // A block that ends without a value and does not leave gives unit; it
  // has no range of its own, so it is reported at its `if` or block.
  const Ty unit = Ty::unit();
  const bool unit_fits = compatible(place, unit);
  auto unit_branch = [&](const ast::Expr& expr, const ast::Block& then_block, const ast::ElseBranch& else_branch) {
    const auto* else_block = std::get_if<ast::ElseBranch::Block>(&else_branch);
    if (!unit_fits && (gives_unit(then_block) || (else_block != nullptr && gives_unit(else_block->block)))) {
      misfits.emplace_back(&expr, &unit);
    }
  };
  // An `if` without `else` among the branches gives unit when its
  // condition fails. The one given whole is reported by its place.
  auto without_else = [&](const ast::Expr& expr) {
    if (&expr == &value) return;
    const Ty* type = branch_value_types.get(expr.id);
    if (type == nullptr || !type->is(TyTag::Unit)) {
      misfits.emplace_back(&expr, nullptr);
    } else if (!unit_fits) {
      misfits.emplace_back(&expr, &unit);
    }
  };
  walk_branch_values(
      value,
      [&](const ast::Expr& expr) {
        // `if` and `if let` alike: their branches are what matter here.
        auto conditional = [&](const auto& branch) {
          if (!branch.else_branch) {
            without_else(expr);
            return false;
          }
          unit_branch(expr, *branch.then_block, *branch.else_branch);
          return true;
        };
        if (const auto* branch = std::get_if<K::If>(&expr.kind)) return conditional(*branch);
        if (const auto* branch = std::get_if<K::IfLet>(&expr.kind)) return conditional(*branch);
        if (const auto* block = std::get_if<K::Block>(&expr.kind)) {
          if (!unit_fits && gives_unit(*block->block)) misfits.emplace_back(&expr, &unit);
        }
        return true;
      },
      [&](const ast::Expr& expr, const auto&) {
        settle_function_value(place, expr);
        const Ty* found = branch_value_types.get(expr.id);
        const Ty* param = branch_param_types.get(expr.id);
        // A branch's own list of integers under an f64 of the place stays
        // integers unless it is a literal the place converts.
        if (found != nullptr && !fits_written(place, *found, expr)) {
          misfits.emplace_back(&expr, found);
        } else if (param != nullptr && breaks_rigid(place, *param, place_rigid)) {
          misfits.emplace_back(&expr, param);
        } else if ((place.is(TyTag::Option) || place.is(TyTag::Result)) &&
                   std::holds_alternative<K::Call>(expr.kind)) {
          misfits.emplace_back(&expr, nullptr);
          constructors.push_back(&expr);
        } else if ((place.is(TyTag::Vec) && std::holds_alternative<K::VecLit>(expr.kind)) ||
                   (place.is(TyTag::HashMap) && std::holds_alternative<K::MapLit>(expr.kind))) {
          misfits.emplace_back(&expr, nullptr);
          lists.push_back(&expr);
        }
        // A list of one struct, given for a list of trait objects.
        if (found != nullptr && place.is(TyTag::Vec) && place.first().is(TyTag::Dyn) && found->is(TyTag::Vec)) {
          check_trait_object(place.first(), found->first(), expr);
        }
      });
  // The walk visits later branches first; reports follow the source.
  std::stable_sort(misfits.begin(), misfits.end(),
                   [](const auto& a, const auto& b) { return a.first->range.start < b.first->range.start; });
  for (const auto& [expr, found] : misfits) {
    if (found != nullptr) {
      err(expr->range, message(*found));
    } else if (std::find(constructors.begin(), constructors.end(), expr) != constructors.end()) {
      check_payload_branches(place, *expr, message);
    } else if (std::find(lists.begin(), lists.end(), expr) != lists.end()) {
      check_literal_elements(place, *expr, message);
    } else {
      report_if_without_else(*expr);
    }
  }
}

const ast::Expr* Tc::first_branch_refusing(const Ty& other, const ast::Expr& value) {
  const ast::Expr* first = nullptr;
  walk_branch_values(
      value, [](const ast::Expr&) { return true; },
      [&](const ast::Expr& branch, const auto&) {
        const Ty* own = branch_value_types.get(branch.id);
        if (own == nullptr || join_types(other, *own)) return;
        if (first == nullptr || branch.range.start < first->range.start) first = &branch;
      });
  return first;
}

bool Tc::branches_disagree(const ast::Expr& value) {
  if (!has_branches(value)) return false;
  bool found = false;
  walk_branch_values(
      value,
      [&](const ast::Expr& expr) {
        if (branch_disagreements.get(expr.id) != nullptr) found = true;
        return !found;
      },
      [](const ast::Expr&, const auto&) {});
  return found;
}

void Tc::drop_branch_function_values(const ast::Expr& value) {
  if (pending_function_values.empty()) return;
  for_each_branch_value(value, [&](const ast::Expr& branch) { pending_function_values.erase(branch.id); });
}

bool Tc::first_branch_fits(const Ty& place, const ast::Expr& value, bool place_rigid) {
  if (!has_branches(value)) return false;
  const ast::Expr* first = nullptr;
  const Ty* first_type = nullptr;
  walk_branch_values(
      value, [](const ast::Expr&) { return true; },
      [&](const ast::Expr& branch, const auto&) {
        const Ty* own = branch_value_types.get(branch.id);
        if (own == nullptr || (first != nullptr && first->range.start <= branch.range.start)) return;
        first = &branch;
        first_type = own;
      });
  return first != nullptr && fits_written(place, *first_type, *first) && !breaks_rigid(place, *first_type, place_rigid);
}

void Tc::check_value_fits(const Ty& place, const Ty& found, const ast::Expr& value,
                          const std::function<std::string(const Ty&)>& message, bool place_rigid) {
  settle_function_value(place, value);
  const bool misfit = !fits_written(place, found, value) || breaks_rigid(place, found, place_rigid);
  // The branches' join may be what the place refuses (`Some(1)` beside
  // `Some(2.5)` for an `Option<i64>`): where the first branch fits on its
  // own, the later ones that do not are shown where they stand; else the
  // value as a whole, where it starts.
  if (misfit && first_branch_fits(place, value, place_rigid)) {
    check_branch_values(place, value, message, place_rigid);
    return;
  }
  if (misfit) {
    // Refused whole: its branches are not reported again.
    held_branch_values.insert(value.id);
    drop_branch_function_values(value);
    err(value.range, message(found));
  } else {
    check_branch_values(place, value, message, place_rigid);
  }
}

void Tc::report_disagreeing_branches(std::size_t from) {
  if (used_branching_values.size() <= from) return;
  std::vector<BranchDisagreement*> found;
  for (std::size_t i = from; i < used_branching_values.size(); ++i) {
    const ast::Expr& value = *used_branching_values[i];
    if (held_branch_values.contains(value.id)) continue;
    // Branches nested in branches give the value too: `if a { if b { 1 }
    // else { "s" } } else { 2 }` is typed i64, which only its inner `if`
    // makes untrue.
    walk_branch_values(
        value,
        [&](const ast::Expr& expr) {
          BranchDisagreement* disagreement = branch_disagreements.get(expr.id);
          if (disagreement != nullptr && !disagreement->reported) found.push_back(disagreement);
          return true;
        },
        [](const ast::Expr&, const auto&) {});
  }
  used_branching_values.resize(from);
  // The walk visits later branches first; reports follow the source, each
  // once though a value is met twice.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto* a, const auto* b) { return a->range.start < b->range.start; });
  found.erase(std::unique(found.begin(), found.end()), found.end());
  for (BranchDisagreement* disagreement : found) {
    disagreement->reported = true;
    err(disagreement->range, disagreement->message);
  }
}

Ty Tc::widen_joined(const ast::Expr& expr, Ty type) {
  if (type.is(TyTag::F64)) widen_to_float(expr);
  return type;
}


GenericBindings Tc::widen_struct_fields(const ast::ExprKind::StructLit& literal, const std::vector<Ty>& values,
                                        const hir::ResolvedTarget& target) {
  GenericBindings bindings;
  // Set for a generic struct or enum: the values bind its parameters, and
  // one that binds a parameter against an earlier value is reported with
  // the field's type as the earlier values made it.
  bool generic = false;
  std::set<std::size_t> misfit_fields;
  auto coerce_field = [&](std::size_t index, const Ty& declared) {
    if (index >= values.size()) return;
    const ast::Expr& value = literal.fields[index].second;
    if (!generic) coerce_to_float(declared, values[index], value);
    // A value of another type would reach the generated Lua unchecked and
    // fail, if at all, far from the literal.
    const Ty shown = generic ? subst_ty_changed(declared, bindings).value_or(declared) : declared;
    const bool conflict = generic && !unify_generic(declared, values[index], bindings, &hir.type_traits);
    auto mismatch = [&](const Ty& found) {
      return "field `" + literal.fields[index].first + "` is declared `" + shown.name() + "` but given `" +
             found.name() + "`";
    };
    // A generic declaration is held to what the values bind, below.
    if (conflict || (generic ? !compatible(declared, values[index]) : !fits_written(declared, values[index], value))) {
      err(value.range, mismatch(values[index]));
      misfit_fields.insert(index);
    } else if (!generic) {
      check_branch_values(declared, value, mismatch);
    }
  };
  // Once every value is bound in: an integer given where the parameter
  // came out f64 is stored as a float, as for a generic call's argument,
  // and a value whose branches disagree is held, branch by branch, to the
  // field's type as the other fields fixed it.
  auto widen_field = [&](std::size_t index, const Ty& declared) {
    if (index >= values.size()) return;
    const Ty place = subst_ty_changed(declared, bindings).value_or(declared);
    const ast::Expr& value = literal.fields[index].second;
    coerce_to_float(place, values[index], value);
    if (misfit_fields.contains(index)) return;
    if (!covers_floats(place, values[index], value)) {
      err(value.range, "field `" + literal.fields[index].first + "` is declared `" + place.name() + "` but given `" +
                           values[index].name() + "`");
      return;
    }
    check_branch_values(place, value, [&](const Ty& found) {
      return "field `" + literal.fields[index].first + "` is declared `" + place.name() + "` but given `" +
             found.name() + "`";
    });
  };
  if (auto variant = resolved_enum_variant_ids(hir, target)) {
    auto payload = variant_payloads.find(variant->second);
    if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Struct) return bindings;
    generic = type_generics.contains(variant->first);
    const auto& declared = *payload->second.fields;
    auto name_at = [&](std::size_t d) -> std::string_view { return declared[d].first; };
    for_each_named_field(literal, declared.size(), name_at,
                         [&](std::size_t i, std::size_t d) { coerce_field(i, declared[d].second); });
    if (generic) {
      for_each_named_field(literal, declared.size(), name_at,
                           [&](std::size_t i, std::size_t d) { widen_field(i, declared[d].second); });
    }
    return bindings;
  }
  if (!target.is_def()) return bindings;
  auto fields = struct_fields.find(target.as_def());
  if (fields == struct_fields.end()) return bindings;
  generic = type_generics.contains(target.as_def());
  const auto& declared = fields->second;
  auto name_at = [&](std::size_t d) -> std::string_view { return declared[d].name; };
  for_each_named_field(literal, declared.size(), name_at,
                       [&](std::size_t i, std::size_t d) { coerce_field(i, declared[d].ty); });
  if (generic) {
    for_each_named_field(literal, declared.size(), name_at,
                         [&](std::size_t i, std::size_t d) { widen_field(i, declared[d].ty); });
  }
  return bindings;
}

}  // namespace kez::typeck
