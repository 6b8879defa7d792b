/*
 * Checks patterns against the type of the value they match, and gives the names inside them their
 * types. Checking and binding are two separate walks over the same pattern tree: the first reports
 * mismatches, the second reports nothing. Both turn a pattern's id into its resolved target
 * through `hir.pattern_targets`, and both take the types of nested patterns from the same two
 * payload lookups, so they agree on every part. Where a lookup has no answer the nested patterns
 * get the unknown type, which is open and so raises no further mismatch.
 */
#include <string>
#include <utility>

#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

// The type of a named field of a struct-shaped payload; unknown when the
// payload or the field is not known.
Ty payload_field(const std::optional<std::vector<std::pair<std::string, Ty>>>& fields, const std::string& name) {
  if (!fields) return Ty::unknown();
  // A linear scan in stored order: if a name occurred twice, the first entry would win.
  for (const auto& [field_name, field_ty] : *fields)
    if (field_name == name) return field_ty;
  return Ty::unknown();
}

}  // namespace

// The pair holds the owning enum first and the variant second: callers compare the first with the
// scrutinee's definition and look up the payload by the second. Absent means only that the target
// is no variant, which is not an error in itself.
std::optional<std::pair<hir::DefId, hir::DefId>> Tc::resolved_enum_variant_ids(const hir::ResolvedHir& program,
                                                                                const hir::ResolvedTarget& target) {
  // The id indexes `program.defs` below, so its bound is tested first.
  if (!target.is_def() || target.id >= program.defs.size()) return std::nullopt;
  const hir::DefData& def = program.defs[target.id];
  if (def.kind.tag != hir::DefKind::Tag::Variant) return std::nullopt;
  return std::pair{def.kind.owner(), target.as_def()};
}

// `range` is handed down unchanged to nested patterns, so a mismatched path deep inside is
// reported at the range the outermost caller gave. Literals and range bounds are reported at their
// own expression instead.
void Tc::check_pattern_type(const ast::Pattern& pattern, const Ty& expected, const ast::SourceRange& range) {
  if (const auto* literal = std::get_if<ast::Pattern::Literal>(&pattern)) {
    if (!literal->expr) return;
    Ty found = infer(*literal->expr);
    // All number types are compatible with each other, so the literal `1`, an `i64`, passes
    // against `f64` but is reported against `String`.
    if (!expected.is_open() && !found.is_open() && !compatible(expected, found)) {
      err(literal->expr->range,
          "pattern value has type `" + found.name() + "`, cannot match `" + expected.name() + "`");
    }
  } else if (const auto* bounds = std::get_if<ast::Pattern::Range>(&pattern)) {
    // Both bounds are inferred before the early return, so their expressions go through `infer`
    // even when the scrutinee's type is open. A bound left out stays unknown.
    Ty lo = bounds->lo ? infer(*bounds->lo) : Ty::unknown();
    Ty hi = bounds->hi ? infer(*bounds->hi) : Ty::unknown();
    if (expected.is_open()) return;
    const std::pair<const ast::Expr*, const Ty*> sides[] = {{bounds->lo.get(), &lo}, {bounds->hi.get(), &hi}};
    for (const auto& [bound, ty] : sides) {
      // Each side is judged alone, so one range pattern can give two errors.
      if (!bound || ty->is_open() || compatible(expected, *ty)) continue;
      err(bound->range, "range bound has type `" + ty->name() + "`, cannot match `" + expected.name() + "`");
    }
  } else if (const auto* path = std::get_if<ast::Pattern::Path>(&pattern)) {
    check_variant_pattern(path->id, path->segments, expected, range);
  } else if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&pattern)) {
    check_variant_pattern(tuple->id, tuple->path, expected, range);
    // After a mismatch reported just above, this lookup is absent too, so the elements are checked
    // against unknown and one wrong path does not set off a chain of errors.
    auto payload = tuple_payload(tuple->id, expected);
    for (std::size_t i = 0; i < tuple->elements.size(); ++i) {
      Ty element = payload && i < payload->size() ? (*payload)[i] : Ty::unknown();
      check_pattern_type(tuple->elements[i], element, range);
    }
  } else if (const auto* record = std::get_if<ast::Pattern::Struct>(&pattern)) {
    check_variant_pattern(record->id, record->path, expected, range);
    auto fields = struct_payload(record->id, expected);
    for (const auto& [name, sub] : record->fields) {
      check_pattern_type(sub, payload_field(fields, name), range);
    }
  }
  // Wildcard and binding patterns match anything.
}

// Each accepted case returns early; whatever falls through to the end is a mismatch, unless the
// expected type is open. `Some` against `Option<i64>` returns at once, while against `i64` it
// reaches the error.
void Tc::check_variant_pattern(ast::PatternId id, const std::vector<std::string>& path, const Ty& expected,
                               const ast::SourceRange& range) {
  auto it = hir.pattern_targets.find(id);
  if (it == hir.pattern_targets.end()) return;
  const hir::ResolvedTarget& target = it->second;
  using Tag = hir::ResolvedTarget::Tag;
  if (target.tag == Tag::Error) return;
  if (target.tag == Tag::Builtin) {
    const auto builtin = static_cast<core::BuiltinId>(target.builtin);
    if (builtin == core::BuiltinId::Some || builtin == core::BuiltinId::None) {
      if (expected.is(TyTag::Option)) return;
    } else if (builtin == core::BuiltinId::Ok || builtin == core::BuiltinId::Err) {
      if (expected.is(TyTag::Result)) return;
    } else {
      return;
    }
  } else if (auto variant = resolved_enum_variant_ids(hir, target)) {
    // Only the owning enum is compared; type arguments play no part here and come in with the
    // payload types.
    if (expected.is(TyTag::Named) && expected.def() == variant->first) return;
  } else if (target.is_def() && target.id < hir.defs.size() &&
             hir.defs[target.id].kind.tag == hir::DefKind::Tag::Struct) {
    // A struct pattern against its own struct destructures the value.
    if (expected.is(TyTag::Named) && expected.def() == target.as_def()) return;
  }
  if (expected.is_open()) return;
  err(range, "pattern `" + hir::join_path(path) + "` cannot match `" + expected.name() + "`");
}

std::optional<std::vector<Ty>> Tc::tuple_payload(ast::PatternId id, const Ty& expected) const {
  auto it = hir.pattern_targets.find(id);
  if (it == hir.pattern_targets.end()) return std::nullopt;
  const hir::ResolvedTarget& target = it->second;
  if (auto variant = resolved_enum_variant_ids(hir, target)) {
    if (!expected.is(TyTag::Named) || expected.def() != variant->first) return std::nullopt;
    auto payload = variant_payloads.find(variant->second);
    // The kind is tested before `tuple` is dereferenced further down.
    if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Tuple) {
      return std::nullopt;
    }
    const GenericBindings arguments = type_arguments(expected);
    // Without type arguments there is nothing to substitute, so the declared types are returned as
    // they stand.
    if (arguments.empty()) return *payload->second.tuple;
    std::vector<Ty> out;
    out.reserve(payload->second.tuple->size());
    for (const Ty& declared : *payload->second.tuple) out.push_back(member_type(declared, arguments));
    return out;
  }
  if (target.tag != hir::ResolvedTarget::Tag::Builtin) return std::nullopt;
  switch (static_cast<core::BuiltinId>(target.builtin)) {
    case core::BuiltinId::Some:
      if (expected.is(TyTag::Option)) return std::vector<Ty>{expected.first()};
      return std::nullopt;
    case core::BuiltinId::Ok:
      if (expected.is(TyTag::Result)) return std::vector<Ty>{expected.first()};
      return std::nullopt;
    case core::BuiltinId::Err:
      // Against `Result<i64, String>`, `Ok` yields the one element `i64` and `Err` yields
      // `String`.
      if (expected.is(TyTag::Result)) return std::vector<Ty>{expected.second()};
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::optional<std::vector<std::pair<std::string, Ty>>> Tc::struct_payload(ast::PatternId id,
                                                                          const Ty& expected) const {
  auto it = hir.pattern_targets.find(id);
  if (it == hir.pattern_targets.end()) return std::nullopt;
  const hir::ResolvedTarget& target = it->second;
  // `def()` is compared on both paths below, so anything but a named type leaves here.
  if (!expected.is(TyTag::Named)) return std::nullopt;
  if (auto variant = resolved_enum_variant_ids(hir, target)) {
    if (expected.def() != variant->first) return std::nullopt;
    auto payload = variant_payloads.find(variant->second);
    if (payload == variant_payloads.end() || payload->second.kind != VariantPayload::Kind::Struct) {
      return std::nullopt;
    }
    const GenericBindings arguments = type_arguments(expected);
    if (arguments.empty()) return *payload->second.fields;
    std::vector<std::pair<std::string, Ty>> out;
    out.reserve(payload->second.fields->size());
    for (const auto& [name, declared] : *payload->second.fields) {
      out.emplace_back(name, member_type(declared, arguments));
    }
    return out;
  }
  // A struct's own fields, when the pattern names the scrutinee's struct.
  if (!target.is_def() || target.as_def() != expected.def()) return std::nullopt;
  auto fields = struct_fields.find(target.as_def());
  if (fields == struct_fields.end()) return std::nullopt;
  std::vector<std::pair<std::string, Ty>> out;
  out.reserve(fields->second.size());
  const GenericBindings arguments = type_arguments(expected);
  // The stored fields are records of another shape than the returned pairs, so the list is rebuilt
  // even when there are no arguments.
  for (const auto& field : fields->second) out.emplace_back(field.name, member_type(field.ty, arguments));
  return out;
}

// Binds names even where the pattern does not fit, so later uses still find them: `Some(x)` gives
// `x` the type `i64` against `Option<i64>`, and unknown against `i64`. Literals, ranges, plain
// paths and wildcards bind nothing.
void Tc::bind_pattern(const ast::Pattern& pattern, const Ty& ty) {
  if (const auto* binding = std::get_if<ast::Pattern::Binding>(&pattern)) {
    bind(binding->name, ty);
  } else if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&pattern)) {
    auto payload = tuple_payload(tuple->id, ty);
    // The loop follows the pattern's elements, not the payload's: with three elements over a
    // payload of two, the third is still bound, as unknown.
    for (std::size_t i = 0; i < tuple->elements.size(); ++i) {
      bind_pattern(tuple->elements[i], payload && i < payload->size() ? (*payload)[i] : Ty::unknown());
    }
  } else if (const auto* record = std::get_if<ast::Pattern::Struct>(&pattern)) {
    auto fields = struct_payload(record->id, ty);
    for (const auto& [name, sub] : record->fields) {
      bind_pattern(sub, payload_field(fields, name));
    }
  }
}

}  // namespace kez::typeck
