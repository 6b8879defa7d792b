// Patterns and the narrowing they do, `for` loops and their element types,
// and the lint against changing a table while a loop walks it.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/analysis/infer_context.hpp"
#include "server/analysis/match_coverage.hpp"
#include "server/analysis/method_visibility.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis {

void InferenceContext::infer_pattern_with_narrow(PatId root, const Ty& root_expected, bool error_left) {
  // Patterns nest as deeply as the source does: walked with an explicit
  // stack, children pushed in reverse so they are typed in source order.
  std::vector<std::pair<PatId, Ty>> pending{{root, root_expected}};
  // The patterns below one an error left unknown: below a value an error
  // left so, a path that names nothing, or a variant refused here.
  std::set<PatId> left_by_error;
  if (error_left) left_by_error.insert(root);
  bool children_left = false;
  auto push_children = [&](const std::vector<std::pair<PatId, Ty>>& children) {
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back(*it);
      if (children_left) left_by_error.insert(it->first);
    }
  };
  while (!pending.empty()) {
    auto [pat, expected] = std::move(pending.back());
    pending.pop_back();
    if (pat.value >= body.pats.size()) continue;
    set_pat(pat, expected);
    const Pat& p = body.pat(pat);
    const std::size_t reported = diagnostics.size();
    const bool left = left_by_error.contains(pat) || unresolved_pats.contains(pat);
    // Whether what this pattern's children bind is left unknown by an error.
    auto refused_here = [&](bool resolved) {
      return left || (!resolved && diagnostics.size() != reported);
    };
    if (const auto* k = p.get<Pat::Binding>()) {
      if (left && mentions_unknown(expected)) error_left_locals.insert(k->binding);
      set_binding(k->binding, expected);
    } else if (const auto* k = p.get<Pat::Literal>()) {
      const Ty found = literal_type(k->kind);
      set_pat(pat, found);
      refuse_negated_literal(pat, k->text, found);
      const std::size_t before = diagnostics.size();
      report_mismatch(MismatchSite::Pat, pat.value, expected, found, MismatchContext::Branch);
      if (diagnostics.size() != before && std::holds_alternative<InferenceDiagnostic::PatMismatch>(diagnostics.back().kind)) {
        diagnostics.back().kind = InferenceDiagnostic::Refusal{
            "pattern value has type `" + found.to_string() + "`, cannot match `" + expected.to_string() + "`",
            ExprId(0), core::DiagnosticCode::TypeMismatch, pat};
      }
    } else if (const auto* k = p.get<Pat::Range>()) {
      const Ty low = literal_type(k->low.kind);
      const Ty high = literal_type(k->high.kind);
      refuse_negated_literal(pat, k->low.text, low);
      refuse_negated_literal(pat, k->high.text, high);
      const Ty found = low.join(high);
      set_pat(pat, found);
      if (found.is(TyKind::Unknown)) {
        // Bounds of two types join to nothing that could mismatch: kezc
        // holds each bound to the scrutinee on its own.
        for (const Ty& bound : {low, high}) {
          if (expected.is_compatible_with(bound) || trait_object_holds(expected, bound)) continue;
          push_diagnostic(InferenceDiagnostic::Refusal{
              "range bound has type `" + bound.to_string() + "`, cannot match `" + expected.to_string() + "`",
              ExprId(0), core::DiagnosticCode::TypeMismatch, pat});
        }
      } else {
        report_mismatch(MismatchSite::Pat, pat.value, expected, found, MismatchContext::Branch);
      }
    } else if (const auto* k = p.get<Pat::Path>()) {
      report_pattern_naming_no_variant(pat, k->segments, false);
      if (!resolve_pattern_variant(k->segments, expected)) report_foreign_variant_pattern(pat, k->segments, expected);
    } else if (const auto* k = p.get<Pat::TupleStruct>()) {
      report_pattern_naming_no_variant(pat, k->path, false);
      std::vector<Ty> payload;
      auto variant = resolve_pattern_variant(k->path, expected);
      if (!variant) {
        report_foreign_variant_pattern(pat, k->path, expected);
        // kezc holds a variant's payload to its declaration by the name
        // alone, whatever the value matched; a value of a type the editor
        // does not know leaves the pattern to the questions of that type.
        // A bare name reaches a variant only as an import's or as a unit
        // variant's own value name.
        const Definition* named =
            expected.is(TyKind::Unknown) ? nullptr : resolve_definition_path(k->path, Namespace::Value);
        const auto imported = [&] {
          const ModuleData* data = def_map.module(owner.module);
          const auto& name = name_of(k->path.front());
          return data != nullptr && name && data->import_names.contains(*name);
        };
        const auto unit = [&] {
          const auto* shape = std::get_if<VariantSignature>(&named->signature().value);
          return shape != nullptr && shape->shape == VariantShape::Unit;
        };
        const bool reached = named != nullptr && named->kind == DefinitionKind::Variant &&
                             (k->path.size() >= 2 || imported() || unit());
        if (reached) {
          check_named_variant_payload(pat, named->id, k->args.size());
        } else if (k->path.size() >= 2 && !expected.is(TyKind::Unknown)) {
          const std::vector<NameRefId> prefix(k->path.begin(), k->path.end() - 1);
          const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
          const auto& name = name_of(k->path.back());
          const Definition* member = owner_def != nullptr && owner_def->kind == DefinitionKind::Enum && name
                                         ? def_map.resolve_member(owner_def->id, *name)
                                         : nullptr;
          if (member != nullptr && member->kind == DefinitionKind::Variant) {
            check_named_variant_payload(pat, member->id, k->args.size());
          }
        }
      }
      if (variant) {
        check_variant_payload(pat, k->path, *variant, k->args.size());
        const Ty ty = variant->substitution.apply_with_changed(variant->ty, true).value_or(variant->ty);
        if (ty.is_callable()) {
          payload = ty.callable().params;
        } else if (ty.is(TyKind::Named)) {
          for (const MemberCandidate& field : members.field_candidates(ty)) payload.push_back(field.resolution.ty);
        } else if (ty.is(TyKind::Tuple)) {
          payload = ty.elements();
        }
        fill_open_payload(*variant, expected, payload);
      }
      std::vector<std::pair<PatId, Ty>> children;
      for (std::size_t i = 0; i < k->args.size(); ++i) {
        children.emplace_back(k->args[i], i < payload.size() ? payload[i] : Ty::unknown());
      }
      children_left = refused_here(variant.has_value());
      push_children(children);
    } else if (const auto* k = p.get<Pat::Record>()) {
      report_pattern_naming_no_variant(pat, k->path, true);
      const auto variant = resolve_pattern_variant(k->path, expected);
      // A pattern naming a struct destructures a value of that struct, as
      // kezc allows; against any other known type it cannot match.
      std::optional<Ty> record;
      if (!variant) {
        if (const std::optional<Ty> named = struct_of_path(k->path)) {
          if (expected.is(TyKind::Named) && named->is(TyKind::Named) && expected.named().def == named->named().def) {
            record = expected;
          } else if (!expected.is(TyKind::Unknown) && !expected.is(TyKind::Param) && !expected.is(TyKind::Never)) {
            refuse_pattern_of(pat, k->path, expected);
          }
        } else {
          report_foreign_variant_pattern(pat, k->path, expected);
        }
      }
      const DefId* variant_def = variant ? variant->origin.def() : nullptr;
      std::vector<std::pair<PatId, Ty>> children;
      for (const PatField& field : k->fields) {
        Ty ty = Ty::unknown();
        const auto& field_name = name_of(field.name);
        if (variant_def != nullptr) {
          if (auto found = members.resolve_variant_field(*variant_def, expected, field_name.value_or(""))) {
            ty = std::move(found->ty);
          }
        } else if (record && field_name) {
          // Not recorded as the name's member: a shorthand's name is the
          // local it binds, which is what navigation takes it for.
          if (auto found = members.resolve_field(*record, *field_name)) ty = std::move(found->ty);
        }
        children.emplace_back(field.pat, std::move(ty));
      }
      children_left = refused_here(variant.has_value() || record.has_value());
      push_children(children);
    }
  }
}

void InferenceContext::fill_open_payload(const MemberResolution& variant, const Ty& scrutinee,
                                         std::vector<Ty>& payload) const {
  // Matching the variant against the scrutinee binds no parameter to a bare
  // parameter, so a payload of the caller's own `T` (`Some(s)` against an
  // Option<T>) comes out open. The scrutinee's arguments stand in the
  // enum's parameters by position; a value so typed keeps its bounds'
  // methods, which rename and references then find.
  auto fill = [&](std::size_t i, const Ty& ty) {
    if (i < payload.size() && payload[i].is(TyKind::Unknown)) payload[i] = ty;
  };
  if (const StdSymbolId* symbol = variant.origin.symbol(); symbol != nullptr && payload.size() == 1) {
    if (scrutinee.is(TyKind::Option)) fill(0, scrutinee.inner());
    if (scrutinee.is(TyKind::Result) && variant.ty.is_callable() && variant.ty.callable().ret.is(TyKind::Result)) {
      // `Ok` carries the first argument, `Err` the second.
      const CallableTy& constructor = variant.ty.callable();
      const bool is_err = !constructor.params.empty() && constructor.params[0] == constructor.ret.second() &&
                          !(constructor.params[0] == constructor.ret.inner());
      fill(0, is_err ? scrutinee.second() : scrutinee.inner());
    }
    return;
  }
  const DefId* def = variant.origin.def();
  const Definition* declared = def != nullptr ? def_map.definition(*def) : nullptr;
  if (declared == nullptr || !declared->owner || !scrutinee.is(TyKind::Named) || scrutinee.named().def != *declared->owner) {
    return;
  }
  const auto listed = members.variants.find(*declared->owner);
  if (listed == members.variants.end()) return;
  for (const VariantTemplate& entry : listed->second) {
    if (entry.def != *def || !entry.payload || !entry.ty.is(TyKind::Named)) continue;
    Substitution by_position;
    const auto& params = entry.ty.named().args;
    const auto& args = scrutinee.named().args;
    for (std::size_t i = 0; i < params.size() && i < args.size(); ++i) {
      if (params[i].is(TyKind::Param)) by_position.bind(params[i].param_id(), args[i]);
    }
    for (std::size_t i = 0; i < entry.payload->size(); ++i) fill(i, by_position.instantiate((*entry.payload)[i]));
  }
}

// A pattern's literal keeps its minus sign in its text: on a truth value or
// a string, kezc refuses the negation before it compares the types.
void InferenceContext::refuse_negated_literal(PatId pat, std::string_view text, const Ty& literal) {
  if (!text.starts_with('-') || !(literal == Ty::boolean() || literal == Ty::string())) return;
  push_diagnostic(InferenceDiagnostic::Refusal{"cannot negate `" + literal.to_string() + "`", ExprId(0),
                                               core::DiagnosticCode::TypeMismatch, pat});
}

namespace {

// The names one alternative binds, by name: the first binding of each.
std::map<std::string, BindingId> bound_names(const Body& body, PatId root) {
  std::map<std::string, BindingId> out;
  std::vector<PatId> pending{root};
  while (!pending.empty()) {
    const PatId pat = pending.back();
    pending.pop_back();
    if (pat.value >= body.pats.size()) continue;
    const Pat& p = body.pat(pat);
    if (const auto* k = p.get<Pat::Binding>()) {
      if (k->binding.value < body.bindings.size()) {
        if (const auto& name = body.bindings[k->binding].name) out.emplace(*name, k->binding);
      }
    } else if (const auto* k = p.get<Pat::TupleStruct>()) {
      for (auto it = k->args.rbegin(); it != k->args.rend(); ++it) pending.push_back(*it);
    } else if (const auto* k = p.get<Pat::Record>()) {
      for (auto it = k->fields.rbegin(); it != k->fields.rend(); ++it) pending.push_back(it->pat);
    }
  }
  return out;
}

}  // namespace

void InferenceContext::check_alternative_bindings(const MatchArm& arm) {
  std::vector<std::map<std::string, BindingId>> bound;
  for (PatId pat : arm.pats) bound.push_back(bound_names(body, pat));
  // Each later alternative against the first, as kezc compares them.
  for (std::size_t i = 1; i < bound.size(); ++i) {
    for (const auto& [name, first] : bound[0]) {
      auto other = bound[i].find(name);
      if (other == bound[i].end()) {
        push_diagnostic(InferenceDiagnostic::AlternativeBinding{name, first, std::nullopt, std::nullopt});
        continue;
      }
      const Ty& first_ty = binding_type(first);
      const Ty& other_ty = binding_type(other->second);
      if (!first_ty.is_compatible_with(other_ty)) {
        push_diagnostic(InferenceDiagnostic::AlternativeBinding{name, other->second, first_ty, other_ty});
      }
    }
    for (const auto& [name, binding] : bound[i]) {
      if (!bound[0].contains(name)) {
        push_diagnostic(InferenceDiagnostic::AlternativeBinding{name, binding, std::nullopt, std::nullopt});
      }
    }
  }
}

std::optional<CasePattern> InferenceContext::case_pattern(const Pat& p) const {
  using K = CaseHead::Kind;
  if (const auto* k = p.get<Pat::Literal>()) {
    if (k->kind != LiteralKind::Bool) return CasePattern{{K::Open, 0, 0}, {}};
    return CasePattern{{k->text == "true" ? K::True : K::False, 0, 0}, {}};
  }
  if (p.get<Pat::Range>() != nullptr) return CasePattern{{K::Open, 0, 0}, {}};
  const std::vector<NameRefId>* path = nullptr;
  const auto* tuple = p.get<Pat::TupleStruct>();
  const auto* record = p.get<Pat::Record>();
  if (const auto* k = p.get<Pat::Path>()) path = &k->segments;
  if (tuple != nullptr) path = &tuple->path;
  if (record != nullptr) path = &record->path;
  if (path == nullptr || path->empty()) return std::nullopt;

  // What the path names, looked up as kezc looks a pattern's path up: a
  // value first, then a type.
  const Definition* def = resolve_definition_path(*path, Namespace::Value);
  if (def == nullptr) def = resolve_definition_path(*path, Namespace::Type);
  if (def == nullptr && path->size() >= 2) {
    // `E::A`: a variant is a member of its enum, not a module's name.
    const std::vector<NameRefId> prefix(path->begin(), path->end() - 1);
    const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
    const auto& name = name_of(path->back());
    if (owner_def != nullptr && owner_def->kind == DefinitionKind::Enum && name) {
      def = def_map.resolve_member(owner_def->id, *name);
      if (def == nullptr) return std::nullopt;
    }
  }
  CaseHead head;
  std::size_t arity = 0;
  const std::vector<FieldTemplate>* named_fields = nullptr;
  if (def == nullptr) {
    const auto builtin = builtin_constructor_id(*path);
    if (!builtin) return std::nullopt;
    head = {K::Builtin, static_cast<std::uint32_t>(*builtin), 0};
    arity = *builtin == core::BuiltinId::None ? 0 : 1;
  } else if (def->kind == DefinitionKind::Variant && def->owner) {
    auto siblings = members.variants.find(*def->owner);
    if (siblings == members.variants.end()) return std::nullopt;
    const auto own = std::find_if(siblings->second.begin(), siblings->second.end(),
                                  [&](const VariantTemplate& v) { return v.def == def->id; });
    if (own == siblings->second.end()) return std::nullopt;
    head = {K::Variant, def->id.value, def->owner->value};
    if (own->payload != nullptr) {
      arity = own->payload->size();
    } else if (auto fields = members.variant_fields.find(def->id); fields != members.variant_fields.end()) {
      named_fields = &fields->second;
      arity = named_fields->size();
    }
  } else if (def->kind == DefinitionKind::Struct) {
    head = {K::Struct, def->id.value, 0};
    if (auto fields = members.fields.find(def->id); fields != members.fields.end()) {
      named_fields = &fields->second;
      arity = named_fields->size();
    }
  } else {
    // Something that is no constructor: refused for what it names.
    return std::nullopt;
  }

  CasePattern out{head, std::vector<std::optional<PatId>>(arity)};
  if (tuple != nullptr) {
    for (std::size_t i = 0; i < arity && i < tuple->args.size(); ++i) out.fields[i] = tuple->args[i];
  } else if (record != nullptr && named_fields != nullptr) {
    for (const PatField& field : record->fields) {
      const auto& name = name_of(field.name);
      if (!name) continue;
      for (std::size_t i = 0; i < arity; ++i) {
        if ((*named_fields)[i].name == *name) out.fields[i] = field.pat;
      }
    }
  }
  return out;
}

void InferenceContext::check_match_cases(const Expr::Match& e, const Ty& scrutinee) {
  // kezc judges no match on a value of a type it does not know; the editor
  // also leaves alone a type it knows less of than kezc does (a trait
  // object, a standard type of its own).
  if (scrutinee.is(TyKind::Unknown) || scrutinee.is(TyKind::Param) || scrutinee.is(TyKind::Never)) return;
  if (scrutinee.is(TyKind::Named)) {
    const Definition* def = def_map.definition(scrutinee.named().def);
    if (def == nullptr || (def->kind != DefinitionKind::Struct && def->kind != DefinitionKind::Enum)) return;
  }
  // A guard may fail, so a guarded arm covers nothing.
  std::vector<PatId> rows;
  for (const MatchArm& arm : e.arms) {
    if (!arm.guard) rows.insert(rows.end(), arm.pats.begin(), arm.pats.end());
  }
  // Every constructor is named before the matrix is split; a pattern the
  // editor cannot place (a name that reaches nothing, half-written text)
  // leaves the match unjudged: its fault is reported for itself.
  CaseFacts facts;
  std::vector<PatId> pending(rows.rbegin(), rows.rend());
  while (!pending.empty()) {
    const PatId pat = pending.back();
    pending.pop_back();
    if (pat.value >= body.pats.size()) return;
    const Pat& p = body.pat(pat);
    if (p.get<Pat::Wildcard>() != nullptr || p.get<Pat::Binding>() != nullptr) continue;
    std::optional<CasePattern> headed = case_pattern(p);
    if (!headed) return;
    if (headed->head.kind == CaseHead::Kind::Variant && !facts.variants.contains(headed->head.owner)) {
      auto& family = facts.variants[headed->head.owner];
      for (const VariantTemplate& v : members.variants.at(DefId(headed->head.owner))) family.push_back(v.def.value);
    }
    for (auto it = headed->fields.rbegin(); it != headed->fields.rend(); ++it) {
      if (*it) pending.push_back(**it);
    }
    facts.patterns.emplace(pat, std::move(*headed));
  }
  if (match_coverage(facts, rows) != Coverage::NotCovered) return;
  push_diagnostic(InferenceDiagnostic::NonExhaustiveMatch{e.scrutinee});
}

void InferenceContext::check_variant_payload(PatId pat, const std::vector<NameRefId>& path,
                                             const MemberResolution& variant, std::size_t count) {
  const std::uint64_t found = count;
  if (variant.origin.symbol() != nullptr) {
    // The standard variants: `Some`, `Ok` and `Err` carry one value.
    const auto& name = name_of(path.back());
    if (!name) return;
    if (*name == "None") {
      push_diagnostic(InferenceDiagnostic::PatternPayload{"Option::None", std::nullopt, found, true, pat});
    } else if ((*name == "Some" || *name == "Ok" || *name == "Err") && count != 1) {
      push_diagnostic(InferenceDiagnostic::PatternPayload{*name, 1, found, true, pat});
    }
    return;
  }
  if (const DefId* def = variant.origin.def()) check_named_variant_payload(pat, *def, count);
}

void InferenceContext::check_named_variant_payload(PatId pat, DefId variant, std::size_t count) {
  const std::uint64_t found = count;
  const DefId* def = &variant;
  const Definition* variant_def = def_map.definition(*def);
  if (variant_def == nullptr || !variant_def->owner) return;
  const Definition* enum_def = def_map.definition(*variant_def->owner);
  if (members.variant_fields.contains(*def)) {
    // Its values carry named fields, which only a record pattern reads.
    if (enum_def == nullptr) return;
    push_diagnostic(InferenceDiagnostic::Refusal{"struct variant `" + enum_def->name + "::" + variant_def->name +
                                                     "` must be matched with `{ .. }`",
                                                 ExprId(0), core::DiagnosticCode::TypeMismatch, pat});
    return;
  }
  auto list = members.variants.find(*variant_def->owner);
  if (enum_def == nullptr || list == members.variants.end()) return;
  for (const VariantTemplate& candidate : list->second) {
    if (candidate.def != *def) continue;
    std::string label = enum_def->name + "::" + candidate.name;
    if (candidate.payload == nullptr) {
      push_diagnostic(InferenceDiagnostic::PatternPayload{std::move(label), std::nullopt, found, false, pat});
    } else if (candidate.payload->size() != count) {
      const std::uint64_t expected = candidate.payload->size();
      push_diagnostic(InferenceDiagnostic::PatternPayload{std::move(label), expected, found, false, pat});
    }
    return;
  }
}

void InferenceContext::report_foreign_variant_pattern(PatId pat, const std::vector<NameRefId>& path,
                                                      const Ty& scrutinee) {
  if (scrutinee.is(TyKind::Unknown) || scrutinee.is(TyKind::Param) || scrutinee.is(TyKind::Never)) return;
  Ty found;
  if (const Definition* own = lone_variant_named(path)) {
    if (scrutinee.is(TyKind::Named) && scrutinee.named().def == *own->owner) return;
  } else if (const auto builtin = builtin_constructor_id(path)) {
    const bool option_side = *builtin == core::BuiltinId::Some || *builtin == core::BuiltinId::None;
    found = option_side ? Ty::option(Ty::unknown()) : Ty::result(Ty::unknown(), Ty::unknown());
    if (scrutinee.is(found.kind())) return;
  } else if (path.size() >= 2) {
    const std::vector<NameRefId> prefix(path.begin(), path.end() - 1);
    const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
    // A unit variant reached through its module (`shapes::Red`).
    if (owner_def == nullptr) {
      if (const Definition* variant = resolve_definition_path(path);
          variant != nullptr && variant->kind == DefinitionKind::Variant && variant->owner) {
        owner_def = def_map.definition(*variant->owner);
      }
    }
    if (owner_def == nullptr || owner_def->kind != DefinitionKind::Enum) return;
    auto type = members.type_template(owner_def->id);
    if (!type || !type->is(TyKind::Named)) return;
    // A misspelt variant of the scrutinee's own enum is a question of names.
    if (scrutinee.is(TyKind::Named) && scrutinee.named().def == type->named().def) return;
    found = Substitution().instantiate(*type);
  } else {
    return;
  }
  refuse_pattern_of(pat, path, scrutinee);
}

void InferenceContext::refuse_pattern_of(PatId pat, const std::vector<NameRefId>& path, const Ty& scrutinee) {
  const std::optional<std::string> written = written_path(path);
  if (!written) return;
  push_diagnostic(InferenceDiagnostic::Refusal{"pattern `" + *written + "` cannot match `" + scrutinee.to_string() + "`",
                                               ExprId(0), core::DiagnosticCode::TypeMismatch, pat});
}

void InferenceContext::report_pattern_naming_no_variant(PatId pat, const std::vector<NameRefId>& path, bool record) {
  if (path.empty()) return;
  std::optional<std::string> written = written_path(path);
  if (!written) return;
  // A definition of the program's own hides the standard constructor of its
  // name (`fn Err(..)`), and is judged below as what it is.
  const auto builtin = resolve_definition_path(path) == nullptr ? builtin_constructor_id(path) : std::nullopt;
  if (builtin) {
    if (!record) return;
    const bool option_side = *builtin == core::BuiltinId::Some || *builtin == core::BuiltinId::None;
    const std::string own = *name_of(path.back());
    push_diagnostic(InferenceDiagnostic::PatternNamesNoVariant{(option_side ? "Option::" : "Result::") + own, true,
                                                               true, pat});
    return;
  }
  // A method or associated function of one of the program's types.
  const auto names_program_function = [&] {
    if (path.size() < 2) return false;
    const std::vector<NameRefId> prefix(path.begin(), path.end() - 1);
    const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
    const auto& name = name_of(path.back());
    const auto type = owner_def != nullptr && name ? members.type_template(owner_def->id) : std::nullopt;
    if (!type) return false;
    if (const auto associated = members.resolve_associated(*type, *name)) return associated->kind != MemberKind::Variant;
    return members.resolve_method(*type, *name).has_value();
  };
  bool names_no_variant = false;
  if (const Definition* def = resolve_definition_path(path)) {
    names_no_variant = def->kind != DefinitionKind::Variant && !(record && def->kind == DefinitionKind::Struct);
  } else if (standard_function(path) != nullptr) {
    // A standard function (`format(s)`, `print { .. }`, `colors::print(s)`)
    // has no tag to test.
    names_no_variant = true;
  } else if (const Definition* type = resolve_definition_path(path, Namespace::Type);
             type != nullptr && type->kind == DefinitionKind::Trait) {
    // Nor has a trait.
    names_no_variant = true;
  } else if (names_program_function()) {
    names_no_variant = true;
  } else if (path.size() == 2 && members.std && is_unshadowed_path(path)) {
    // A standard type's method or function (`Option::unwrap`, `Vec::new`,
    // `String::len { .. }`) is no variant either, nor a struct; a field is
    // no member kezc finds at all.
    const auto& owner = name_of(path[0]);
    const auto& name = name_of(path[1]);
    if (owner && name && core::builtin_type(*owner).has_value()) {
      names_no_variant = std::ranges::any_of(members.std->members(), [&](const StdMember& member) {
        return member.owner == *owner && member.name == *name && member.kind != StdMemberKind::Variant &&
               (!record || member.kind != StdMemberKind::Field);
      });
    }
  } else if (!record && path.size() == 1 && is_unshadowed_path(path)) {
    // A standard type's name; its struct literal form is a question of
    // fields, which kezc asks instead.
    names_no_variant = core::builtin_type(*written).has_value();
  }
  if (names_no_variant) {
    push_diagnostic(InferenceDiagnostic::PatternNamesNoVariant{std::move(*written), record, false, pat});
  }
}

const Definition* InferenceContext::lone_variant_named(const std::vector<NameRefId>& path) const {
  if (path.size() != 1) return nullptr;
  const Definition* named = resolve_definition_path(path, Namespace::Value);
  return named != nullptr && named->kind == DefinitionKind::Variant && named->owner ? named : nullptr;
}

std::optional<MemberResolution> InferenceContext::resolve_pattern_variant(const std::vector<NameRefId>& path,
                                                                          const Ty& scrutinee) {
  if (path.empty()) return std::nullopt;
  const auto& name = name_of(path.back());
  if (!name) return std::nullopt;
  // A bare name is the program's unit variant where one has it, as kezc
  // looks it up: `None` of `enum Slot` is no variant of an `Option`.
  if (const Definition* own = lone_variant_named(path);
      own != nullptr && !(scrutinee.is(TyKind::Named) && scrutinee.named().def == *own->owner)) {
    return std::nullopt;
  }
  auto found = members.resolve_associated(scrutinee, *name);
  if (!found || found->kind != MemberKind::Variant) return std::nullopt;
  // `E::A` names E's variant even where the scrutinee's enum has one of
  // the same name.
  if (path.size() >= 2 && scrutinee.is(TyKind::Named)) {
    const std::vector<NameRefId> prefix(path.begin(), path.end() - 1);
    const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
    if (owner_def != nullptr && owner_def->kind == DefinitionKind::Enum && owner_def->id != scrutinee.named().def) {
      return std::nullopt;
    }
  }
  set_member(path.back(), *found);
  return found;
}

bool InferenceContext::infer_for_statement(const Stmt::For& stmt) {
  const std::size_t reported = diagnostics.size();
  const Ty iterable = infer_expr(stmt.iterable);

  std::optional<TableLoop> table;
  const Expr* iterable_expr = expr(stmt.iterable);
  const auto* call = iterable_expr != nullptr ? iterable_expr->get<Expr::Call>() : nullptr;
  const Expr* callee = call != nullptr ? expr(call->callee) : nullptr;
  const auto* callee_path = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
  const std::optional<std::string>* callee_name =
      callee_path != nullptr && callee_path->segments.size() == 1 ? &name_of(callee_path->segments[0]) : nullptr;
  std::optional<BindingId> called_on;
  if (callee_name != nullptr && callee_name->has_value() && !call->args.empty()) {
    called_on = assigned_local_binding(call->args[0]);
  }
  if (called_on) {
    if (**callee_name == "pairs" || **callee_name == "ipairs") {
      table = TableLoop{stmt.binding, *called_on, **callee_name == "pairs"};
    }
  } else if (iterable.is(TyKind::Vec) || iterable.is(TyKind::Iterator)) {
    if (auto source = table_source_binding(stmt.iterable)) table = TableLoop{stmt.binding, *source, false};
  }

  Ty element = Ty::unknown();
  switch (iterable.kind()) {
    case TyKind::Vec:
    case TyKind::Iterator: element = iterable.inner(); break;
    case TyKind::Never: break;
    case TyKind::Unknown:
      // The loop walks its value as a list or an iterator; a value of no
      // type kezc knows may be neither (a number a Lua string function
      // gave). One whose own finding left it unknown is not asked about.
      if (diagnostics.size() == reported && untyped_by_kezc(stmt.iterable)) {
        ask_for_annotation(stmt.iterable);
      }
      break;
    default:
      // The body's own type parameter stands for values no loop can walk
      // as well as for lists. Any other kind is never walked, whatever of
      // it is still open (`Some(list)`); a parameter a call left unbound
      // may be a list kezc knows.
      if (!iterable.is(TyKind::Param) || is_rigid_param(iterable)) {
        push_diagnostic(InferenceDiagnostic::NotIterable{iterable, stmt.iterable});
      }
      break;
  }
  if (mentions_unknown(element) && (error_left(stmt.iterable) || diagnostics.size() != reported)) {
    error_left_locals.insert(stmt.binding);
  }
  set_binding(stmt.binding, element);

  if (table) table_loops.push_back(*table);
  loop_stack.emplace_back(std::nullopt);
  const Ty unit = Ty::unit();
  ++loop_exit_depth;
  infer_expr(stmt.body, &unit);
  --loop_exit_depth;
  loop_stack.pop_back();
  if (table) table_loops.pop_back();
  return iterable.is(TyKind::Never);
}

bool InferenceContext::read_from_error_left_local(ExprId value) const {
  if (error_left_locals.empty()) return false;
  ExprId at = value;
  for (std::size_t steps = 0; steps <= body.exprs.size(); ++steps) {
    const Expr* e = expr(at);
    if (e == nullptr) return false;
    if (const auto* paren = e->get<Expr::Paren>()) {
      at = paren->inner;
    } else if (const auto* field = e->get<Expr::Field>()) {
      at = field->receiver;
    } else if (const auto* index = e->get<Expr::Index>()) {
      at = index->base;
    } else if (const auto* method = e->get<Expr::MethodCall>()) {
      at = method->receiver;
    } else if (const auto* tried = e->get<Expr::Try>()) {
      at = tried->operand;
    } else if (const auto* path = e->get<Expr::Path>()) {
      if (path->segments.size() != 1) return false;
      const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
      return local != nullptr && local->owner == body.owner && error_left_locals.contains(local->binding);
    } else {
      return false;
    }
  }
  return false;
}

bool InferenceContext::untyped_by_kezc(ExprId value) const {
  if (unsettled_local(value)) return true;
  return value.value < expr_types.size() && expr_types[value.value].is(TyKind::Unknown) && open_as_in_kezc(value);
}

namespace {

// The standard members whose result is made of their receiver's type
// arguments alone: kezc binds those first and no argument rebinds them,
// so what is open in the receiver is open in the result (`unwrap_or` of
// an `Option` nothing fixed gives an unknown, whatever the default is).
bool hands_out_receiver_arguments(const Ty& receiver, std::string_view name) {
  switch (receiver.kind()) {
    case TyKind::Option:
    case TyKind::Result: return name == "unwrap" || name == "expect" || name == "unwrap_or";
    case TyKind::Vec:
      return name == "get" || name == "first" || name == "last" || name == "pop" || name == "iter" ||
             name == "into_iter";
    case TyKind::HashMap: return name == "get" || name == "insert" || name == "remove";
    case TyKind::Iterator: return name == "next" || name == "rev" || name == "take" || name == "skip";
    default: return false;
  }
}

bool is_string(const Ty& ty) { return ty.is(TyKind::Primitive) && ty.primitive_kind() == PrimitiveTy::String; }

}  // namespace

bool InferenceContext::open_as_in_kezc(ExprId id, std::uint32_t depth) const {
  if (id.value >= expr_types.size()) return false;
  if (expr_types[id.value].is_concrete()) return true;
  const Expr* e = expr(id);
  if (e == nullptr || depth == 0) return false;
  const std::uint32_t below = depth - 1;
  auto all_open_as_in_kezc = [&](const std::vector<ExprId>& values) {
    return std::ranges::all_of(values, [&](ExprId value) { return open_as_in_kezc(value, below); });
  };
  auto type_of = [&](ExprId value) { return value.value < expr_types.size() ? expr_types[value.value] : Ty::unknown(); };

  if (const auto* paren = e->get<Expr::Paren>()) return open_as_in_kezc(paren->inner, below);
  if (const auto* path = e->get<Expr::Path>()) {
    if (path->segments.size() != 1) return false;
    const LocalTarget& target = resolution.target(path->segments[0]);
    if (const auto* local = target.get<LocalTarget::Binding>()) {
      if (local->owner != body.owner || kezc_typed_locals.contains(local->binding)) return false;
      return unsettled_local(id) || kezc_open_locals.contains(local->binding);
    }
    // `None`, where the program names nothing else so.
    return target.get<LocalTarget::NotLocal>() != nullptr &&
           builtin_constructor_id(path->segments) == core::BuiltinId::None &&
           resolve_definition_path(path->segments) == nullptr && !path_head_defined(path->segments);
  }
  if (const auto* call = e->get<Expr::Call>()) {
    const CallInfo* info = call_infos.get(id.value);
    if (info == nullptr) return false;
    if (info->target.kind == CallTarget::Definition) {
      // A generic function's parameters that no argument binds are unknown
      // in kezc's result, as here.
      const Definition* def = def_map.definition(DefId(info->target.id));
      return def != nullptr && def->kind == DefinitionKind::Function && all_open_as_in_kezc(call->args);
    }
    if (info->target.kind != CallTarget::Standard) return false;
    if (call->args.empty()) return is_empty_collection(id);
    const Expr* callee = expr(call->callee);
    const auto* named = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
    const auto constructor = named != nullptr ? builtin_constructor_id(named->segments) : std::nullopt;
    return constructor && *constructor != core::BuiltinId::None && call->args.size() == 1 &&
           open_as_in_kezc(call->args[0], below);
  }
  if (const auto* method = e->get<Expr::MethodCall>()) {
    const auto& name = name_of(method->method);
    if (method->optional || !name) return false;
    if (missing_method_calls.contains(id)) return true;
    const Ty receiver = type_of(method->receiver);
    // Nor does any method of a value kezc knows no type of give one.
    if (receiver.is(TyKind::Unknown)) return open_as_in_kezc(method->receiver, below);
    // A Lua string function kezc gives no result type (`s.find(" ")`).
    if (is_string(receiver)) return is_lua_string_function(*name) && lua_string_result(*name).is(TyKind::Unknown);
    if (hands_out_receiver_arguments(receiver, *name)) return open_as_in_kezc(method->receiver, below);
    if (!receiver.is(TyKind::Named)) return false;
    // A program's method: its type parameters that neither the receiver's
    // arguments nor the call's bind are unknown in kezc's result.
    const CallInfo* info = call_infos.get(id.value);
    const Definition* def =
        info != nullptr && info->target.kind == CallTarget::Definition ? def_map.definition(DefId(info->target.id)) : nullptr;
    return def != nullptr && def->kind == DefinitionKind::Method && open_as_in_kezc(method->receiver, below) &&
           all_open_as_in_kezc(method->args);
  }
  if (const auto* literal = e->get<Expr::StructLit>()) {
    // One of the program's structs, as kezc types it; a standard type's
    // literal (`Vec {}`) kezc refuses before it types anything.
    const Definition* def = resolve_definition_path(literal->path, Namespace::Type);
    return def != nullptr && def->kind == DefinitionKind::Struct &&
           std::ranges::all_of(literal->fields, [&](const FieldInit& f) { return open_as_in_kezc(f.value, below); });
  }
  if (const auto* field = e->get<Expr::Field>()) {
    // A field of a value kezc knows no type of is unknown to it as well.
    const Ty receiver = type_of(field->receiver);
    return !field->optional && (receiver.is(TyKind::Named) || receiver.is(TyKind::Unknown)) &&
           open_as_in_kezc(field->receiver, below);
  }
  if (const auto* index = e->get<Expr::Index>()) {
    const Ty base = type_of(index->base);
    return (base.is(TyKind::Vec) || base.is(TyKind::HashMap)) && open_as_in_kezc(index->base, below);
  }
  return false;
}

std::optional<BindingId> InferenceContext::table_source_binding(ExprId iterable) const {
  ExprId at = iterable;
  for (std::uint32_t steps = 0; steps <= body.exprs.size(); ++steps) {
    const Expr* e = expr(at);
    if (e == nullptr) return std::nullopt;
    const auto* method = e->get<Expr::MethodCall>();
    if (method == nullptr) return assigned_local_binding(at);
    const auto& name = name_of(method->method);
    if (!name) return std::nullopt;
    if (*name != "into_iter" && *name != "iter" && *name != "enumerate" && !core::is_transparent_iterator_adapter(*name)) {
      return std::nullopt;
    }
    at = method->receiver;
  }
  return std::nullopt;
}

// kezc refuses to change a local that is not `mut` through a `&mut self`
// method. Parameters count as mutable there, `mut` or not; `self` only
// when the method takes `&mut self`.
void InferenceContext::check_mutable_receiver(ExprId call, ExprId receiver, std::string_view name,
                                              const MemberResolution& found) {
  if (found.receiver != ReceiverKind::RefMut) return;
  const auto local = assigned_local_binding(receiver);
  if (!local) return;
  const Binding* b = binding(*local);
  if (b == nullptr || b->is_mutable || b->kind == BindingKind::Param) return;
  push_diagnostic(InferenceDiagnostic::ImmutableReceiver{std::string(name), b->name.value_or("<missing>"), call, *local});
}

// kezc holds a method of an inherent impl to its `pub`: without it, only
// code in the impl's module and the modules nested in it may call it. A
// trait impl's methods are as visible as their trait.
void InferenceContext::check_private_method(ExprId expr, std::string_view name, const MemberResolution& found) {
  const DefId* def = found.origin.def();
  if (def == nullptr || method_callable_from(def_map, members, owner.module, *def)) return;
  const std::optional<std::string> path = def_map.module_path(def_map.definition(*def)->module);
  push_diagnostic(InferenceDiagnostic::PrivateMethod{std::string(name),
                                                     path ? "module `" + *path + "`" : "crate root", expr});
}

std::optional<BindingId> InferenceContext::assigned_local_binding(ExprId at) const {
  for (std::uint32_t steps = 0; steps <= body.exprs.size(); ++steps) {
    const Expr* e = expr(at);
    if (e == nullptr) return std::nullopt;
    if (const auto* field = e->get<Expr::Field>()) {
      at = field->receiver;
    } else if (const auto* index = e->get<Expr::Index>()) {
      at = index->base;
    } else if (const auto* paren = e->get<Expr::Paren>()) {
      // kezc reads no parentheses: `(p).x = 1` stores into `p`.
      at = paren->inner;
    } else if (const auto* path = e->get<Expr::Path>()) {
      return local_binding_of(path->segments);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {

const TableLoop* innermost_loop_over(const std::vector<TableLoop>& loops, BindingId table) {
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    if (it->table_binding == table) return &*it;
  }
  return nullptr;
}

}  // namespace

void InferenceContext::check_index_assignment(ExprId target, ExprId value) {
  const Expr* target_expr = expr(target);
  const auto* index = target_expr != nullptr ? target_expr->get<Expr::Index>() : nullptr;
  if (index == nullptr || table_loops.empty()) return;
  const auto table = assigned_local_binding(index->base);
  if (!table) return;
  const TableLoop* loop = innermost_loop_over(table_loops, *table);
  if (loop == nullptr) return;

  bool removal = false;
  if (const Expr* v = expr(value)) {
    if (const auto* path = v->get<Expr::Path>(); path != nullptr && path->segments.size() == 1) {
      const auto& name = name_of(path->segments[0]);
      removal = name && *name == "None" && is_unshadowed_path(path->segments) &&
                builtin_constructor_id(path->segments) == core::BuiltinId::None;
    }
  }
  if (loop->is_hash) {
    if (!removal) push_diagnostic(InferenceDiagnostic::UnsafeTableMutation{target, TableMutationKind::HashInsert});
    return;
  }
  if (!removal) return;
  const auto at = assigned_local_binding(index->index);
  const auto kind = at && *at == loop->loop_binding ? TableMutationKind::ArrayRemoveCurrent
                                                    : TableMutationKind::ArrayRemove;
  push_diagnostic(InferenceDiagnostic::UnsafeTableMutation{target, kind});
}

void InferenceContext::check_method_mutation(ExprId call, ExprId receiver, std::string_view name) {
  if (table_loops.empty()) return;
  const auto table = assigned_local_binding(receiver);
  if (!table) return;
  const TableLoop* loop = innermost_loop_over(table_loops, *table);
  if (loop == nullptr) return;
  if (loop->is_hash ? name == "insert" : name == "push" || name == "pop") {
    push_diagnostic(InferenceDiagnostic::UnsafeTableMutation{
        call, loop->is_hash ? TableMutationKind::HashInsert : TableMutationKind::ArrayResize});
  }
}

}  // namespace kez::analysis
