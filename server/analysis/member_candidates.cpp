// The members that can follow "." or "::" on a type, instantiated for it,
// and the member a name picks among them.
#include <algorithm>
#include <iterator>
#include <set>
#include <utility>

#include "server/analysis/member_index.hpp"
#include "server/analysis/receiver.hpp"

namespace kez::analysis {
namespace {

using member::no_bounds;
using member::no_generics;

// The declared type is rewritten with the receiver's arguments: a field of type T on a struct
// whose T is bound to i64 comes out as i64. A field has no generics or bounds of its own, so it
// takes the shared empty lists.
MemberCandidate field_candidate(const FieldTemplate& field, const Substitution& substitution) {
  return MemberCandidate{
      field.name,
      MemberResolution{MemberOrigin{MemberOrigin::Definition{field.def}}, substitution.apply(field.ty), no_generics(),
                       no_bounds(), substitution, MemberKind::Field, std::nullopt},
      CandidatePosition{CandidatePosition::Declaration{}},
  };
}

// The field called `name`, instantiated alone: two of one name are
// ambiguous, as among candidates. Building and sorting every field's
// candidate to pick one made resolving each field of a wide struct cost
// the struct's width, and a literal of it the square.
std::optional<MemberResolution> unique_field(const std::vector<FieldTemplate>& list, std::string_view name,
                                             const Substitution& substitution) {
  const FieldTemplate* found = nullptr;
  for (const FieldTemplate& field : list) {
    if (field.name != name) continue;
    if (found != nullptr) return std::nullopt;
    found = &field;
  }
  if (found == nullptr) return std::nullopt;
  return field_candidate(*found, substitution).resolution;
}

// Binds a trait's own parameters from the arguments a bound or an impl
// wrote on it. A mismatch binds what it can and is otherwise ignored: the
// members are still the trait's, only less precisely typed.
void bind_trait_arguments(const std::optional<Ty>& trait_template, const Ty& written, Substitution& substitution) {
  // When either side is not a named type there are no arguments to pair, and the substitution
  // stays as it was.
  if (!trait_template || !trait_template->is(TyKind::Named) || !written.is(TyKind::Named)) return;
  const NamedTy& t = trait_template->named();
  const NamedTy& w = written.named();
  // Arguments are paired by position, so a different definition or a different count binds nothing
  // at all rather than pairing the wrong ones.
  if (t.def != w.def || t.args.empty() || t.args.size() != w.args.size()) return;
  // The result of each binding is dropped on purpose: one argument that does not fit must not keep
  // the later ones from being bound.
  for (std::size_t i = 0; i < t.args.size(); ++i) member::bind_receiver_type(t.args[i], w.args[i], substitution);
}

}  // namespace

namespace member {

// One empty list, made on the first call and shared by the members that have no generics, so that
// building a candidate for them allocates nothing here. The pointer is never null, so readers can
// dereference it without a check.
const SharedGenerics& no_generics() {
  static const SharedGenerics EMPTY = std::make_shared<const std::vector<GenericParamId>>();
  return EMPTY;
}

// The counterpart of no_generics for bounds: shared, const and never null.
const SharedBounds& no_bounds() {
  static const SharedBounds EMPTY = std::make_shared<const std::vector<BoundPair>>();
  return EMPTY;
}

// Orders by kind, then name, then origin, then position, each key deciding only when the earlier
// ones tie. The sort is stable, so candidates equal in all four keep the order they were collected
// in.
void sort_candidates(std::vector<MemberCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const MemberCandidate& a, const MemberCandidate& b) {
    if (a.resolution.kind != b.resolution.kind) return a.resolution.kind < b.resolution.kind;
    if (auto c = a.name <=> b.name; c != 0) return c < 0;
    if (auto c = a.resolution.origin <=> b.resolution.origin; c != 0) return c < 0;
    return a.position < b.position;
  });
}

// Gives the resolution only when exactly one candidate has the name; none and several both give
// nothing, so a caller cannot tell absent from ambiguous. The name is tested here even though some
// callers have filtered already, because resolve_builtin_trait_method passes an unfiltered list.
std::optional<MemberResolution> unique_named(std::vector<MemberCandidate> candidates, std::string_view name) {
  auto first = std::ranges::find_if(candidates, [&](const MemberCandidate& c) { return c.name == name; });
  if (first == candidates.end()) return std::nullopt;
  if (std::find_if(std::next(first), candidates.end(), [&](const MemberCandidate& c) { return c.name == name; }) !=
      candidates.end()) {
    return std::nullopt;
  }
  // The vector was taken by value, so its element can be moved from.
  return std::move(first->resolution);
}

// The switch has no default; the return after it serves only a value outside the enumerators.
MemberKind std_member_kind(StdMemberKind kind) {
  switch (kind) {
    case StdMemberKind::Method: return MemberKind::Method;
    case StdMemberKind::AssociatedFunction: return MemberKind::AssociatedFunction;
    case StdMemberKind::Variant: return MemberKind::Variant;
    case StdMemberKind::Field: return MemberKind::Field;
  }
  return MemberKind::Method;
}

// Gives nothing when the type has no library owner or when the member cannot be instantiated for
// it. The owner's arguments go straight into the member's type, which is why the resolution
// carries an empty substitution, unlike the candidates built from templates.
std::optional<MemberCandidate> std_candidate(const StdMember& std_member, const Ty& owner) {
  std::optional<StdOwner> std_owner_of = std_owner(owner);
  if (!std_owner_of) return std::nullopt;
  std::optional<Ty> ty = std_member.instantiate_with_owner_args(owner, std::move(std_owner_of->args));
  if (!ty) return std::nullopt;
  return MemberCandidate{
      std_member.name,
      MemberResolution{MemberOrigin{MemberOrigin::Std{std_member.symbol}}, std::move(*ty), no_generics(), no_bounds(),
                       Substitution{}, std_member_kind(std_member.kind), std_member.receiver},
      CandidatePosition{CandidatePosition::Std{}},
  };
}

}  // namespace member

// Rewrites the callable's type and bounds with the substitution but hands its generics list on
// unchanged. Having a receiver is what makes it a method rather than an associated function. A
// definition the map does not know yields an empty name, which is_named treats the same way.
MemberCandidate MemberIndex::instantiate_callable(const DefMap& def_map, DefId def, const CallableTemplate& callable,
                                                  const Substitution& substitution, CandidatePosition position) {
  const Definition* definition = def_map.definition(def);
  std::vector<BoundPair> bounds;
  bounds.reserve(callable.bounds->size());
  // Both sides of a bound are rewritten. With T bound to i64, a bound on T becomes one on i64, and
  // a T among the trait's arguments becomes i64 too.
  for (const auto& [param, bound] : *callable.bounds) {
    bounds.emplace_back(substitution.apply(param), TraitBound{bound.trait_id, substitution.apply(bound.trait_ty)});
  }
  return MemberCandidate{
      definition ? definition->name : std::string(),
      MemberResolution{MemberOrigin{MemberOrigin::Definition{def}}, substitution.apply(Ty::function(callable.ty)),
                       callable.generics, std::make_shared<const std::vector<BoundPair>>(std::move(bounds)),
                       substitution, callable.receiver ? MemberKind::Method : MemberKind::AssociatedFunction,
                       callable.receiver},
      std::move(position),
  };
}

// A variant without a payload has the enum's own type; one with a payload has the type of a
// function from the payload to the enum. With T bound to i64, V(T) of E<T> becomes a function from
// i64 to E<i64>, while a bare variant is just E<i64>. A payload that is present but empty still
// gives a function, with no parameters.
MemberCandidate MemberIndex::instantiate_variant(const VariantTemplate& variant, const Substitution& substitution) {
  Ty enum_ty = substitution.apply(variant.ty);
  Ty ty = enum_ty;
  if (variant.payload) {
    std::vector<Ty> params;
    params.reserve(variant.payload->size());
    for (const Ty& element : *variant.payload) params.push_back(substitution.apply(element));
    // enum_ty can be moved away here because ty, which holds a copy of it, is overwritten just
    // below.
    CallableTy constructor = CallableTy::make(std::move(params), std::move(enum_ty));
    // Ties the constructor's type back to the variant it builds.
    constructor.origin = variant.def;
    ty = Ty::function(std::move(constructor));
  }
  return MemberCandidate{
      variant.name,
      MemberResolution{MemberOrigin{MemberOrigin::Definition{variant.def}}, std::move(ty), no_generics(), no_bounds(),
                       substitution, MemberKind::Variant, std::nullopt},
      CandidatePosition{CandidatePosition::Declaration{}},
  };
}

// An unknown definition counts as having an empty name, so it matches no name but the empty one.
bool MemberIndex::is_named(DefId def, std::string_view name) const {
  const Definition* definition = def_map->definition(def);
  return (definition ? std::string_view(definition->name) : std::string_view()) == name;
}

// Appends to out and leaves what is there alone. Entries that are not callables are skipped, and
// receiver_wanted takes either the methods or the associated functions, never both. The name is
// tested before instantiating, so a lookup by name does not pay for the impl's other members.
void MemberIndex::impl_members(const ImplementationData& impl, const Substitution& substitution, bool receiver_wanted,
                               CandidatePosition position, std::vector<MemberCandidate>& out,
                               std::optional<std::string_view> name) const {
  for (DefId entry : impl.entries) {
    auto callable = callables.find(entry);
    if (callable == callables.end()) continue;
    if (callable->second.receiver.has_value() != receiver_wanted) continue;
    if (name && !is_named(entry, *name)) continue;
    out.push_back(instantiate_callable(*def_map, entry, callable->second, substitution, position));
  }
}

// Gives the members an impl of a trait offers: first those it writes itself, then the bodies the
// trait provides for what it does not write. An impl without a trait gives nothing, so callers
// send those to impl_members instead.
std::vector<MemberCandidate> MemberIndex::trait_impl_candidates(const ImplementationData& impl,
                                                                const Substitution& substitution, bool receiver_wanted,
                                                                std::optional<std::string_view> name) const {
  std::vector<MemberCandidate> out;
  if (!impl.trait_id) return out;
  const DefId trait = *impl.trait_id;
  // A copy, because the trait's parameters are bound on top of the impl's own and the caller's
  // substitution must not change.
  Substitution bound = substitution;
  // The trait type is rewritten with the impl's parameters first. For an impl of Tr<T> with T
  // bound to i64, the written type becomes Tr<i64>, and Tr's own parameter is then bound to i64.
  if (impl.trait_ty) bind_trait_arguments(type_template(trait), substitution.apply(*impl.trait_ty), bound);

  // Holds the names of all known entries, whatever their receiver and whatever name is sought. An
  // entry thus hides the provided member of its name even when the entry itself is filtered out of
  // this query; otherwise the default would show in its place.
  std::set<std::string, std::less<>> defined;
  for (DefId entry : impl.entries) {
    if (const Definition* def = def_map->definition(entry)) defined.insert(def->name);
  }
  impl_members(impl, bound, receiver_wanted, CandidatePosition{CandidatePosition::TraitImpl{impl.def, trait}}, out,
               name);

  auto members = trait_members.find(trait);
  if (members == trait_members.end()) return out;
  for (DefId member : members->second) {
    const Definition* def = def_map->definition(member);
    if (def != nullptr && name && def->name != *name) continue;
    // A required method the impl leaves out has no body to call: listing it
    // would hide the missing definition behind a working completion.
    if (def == nullptr || defined.contains(def->name) || def->function_kind != FunctionKind::TraitProvided) continue;
    auto callable = callables.find(member);
    if (callable == callables.end() || callable->second.receiver.has_value() != receiver_wanted) continue;
    out.push_back(instantiate_callable(*def_map, member, callable->second, bound,
                                       CandidatePosition{CandidatePosition::TraitDefault{impl.def, trait}}));
  }
  return out;
}

// The bare std here is the index's own member, the library's table, which may be null. Before a
// double colon the language looks up namespaces and types only, so std::vector still means the
// namespace. Types not defined by the library give an empty list.
std::vector<MemberCandidate> MemberIndex::std_fields_named(const Ty& ty, std::optional<std::string_view> name) const {
  std::vector<MemberCandidate> out;
  if (!std || !ty.is(TyKind::Named) || !is_std_type_def(ty.named().def)) return out;
  for (const StdMember* std_member : std->members_for(ty)) {
    if (std_member->kind != StdMemberKind::Field || (name && std_member->name != *name)) continue;
    if (auto candidate = member::std_candidate(*std_member, ty)) out.push_back(std::move(*candidate));
  }
  return out;
}

// Library types take their fields from the library's table and return early; other types go
// through their template, whose parameters are bound from the arguments of ty. If that binding
// fails no field is listed, since its type could not be told.
std::vector<MemberCandidate> MemberIndex::field_candidates(const Ty& ty) const {
  std::vector<MemberCandidate> out;
  if (!ty.is(TyKind::Named)) return out;
  if (is_std_type_def(ty.named().def)) {
    out = std_fields_named(ty, std::nullopt);
    member::sort_candidates(out);
    return out;
  }
  auto type = type_templates.find(ty.named().def);
  if (type == type_templates.end()) return out;
  Substitution substitution;
  if (!member::bind_receiver_type(type->second, ty, substitution)) return out;
  if (auto list = fields.find(ty.named().def); list != fields.end()) {
    for (const FieldTemplate& field : list->second) out.push_back(field_candidate(field, substitution));
  }
  member::sort_candidates(out);
  return out;
}

std::vector<MemberCandidate> MemberIndex::method_candidates_with_scope(const Ty& ty, std::optional<DefId> scope) const {
  std::vector<MemberCandidate> out = methods_named(ty, scope, std::nullopt);
  member::sort_candidates(out);
  return out;
}

// Collects the methods callable on a value of ty, unsorted and possibly with several of one name.
// A type parameter has only what its bounds give it. Other types draw on the library, on the trait
// itself when ty names one, and on the impls that match. A name narrows each source before
// anything is instantiated.
std::vector<MemberCandidate> MemberIndex::methods_named(const Ty& ty, std::optional<DefId> scope,
                                                        std::optional<std::string_view> name) const {
  std::vector<MemberCandidate> out;
  if (ty.is(TyKind::Unknown)) return out;
  auto wanted = [&](DefId member) { return !name || is_named(member, *name); };

  if (ty.is(TyKind::Param)) {
    const GenericParamId param = ty.param_id();
    std::vector<TraitBound> bounds;
    if (auto own = param_bounds.find(param); own != param_bounds.end()) bounds = own->second;
    // A scope can add bounds to a parameter beyond those it was declared with. This is the one use
    // of scope: for a type that is not a parameter it changes nothing.
    if (scope) {
      if (auto scoped = scoped_bounds.find(*scope); scoped != scoped_bounds.end()) {
        if (auto extra = scoped->second.find(param); extra != scoped->second.end()) {
          bounds.insert(bounds.end(), extra->second.begin(), extra->second.end());
        }
      }
    }
    // The sort brings equal bounds together for unique to drop. A bound stated both on the
    // parameter and in the scope would otherwise list each method twice, and unique_named would
    // then call it ambiguous. Bounds that differ only in the trait's arguments both stay.
    std::stable_sort(bounds.begin(), bounds.end());
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

    for (const TraitBound& bound : bounds) {
      Substitution substitution;
      bind_trait_arguments(type_template(bound.trait_id), bound.trait_ty, substitution);
      auto members = trait_members.find(bound.trait_id);
      if (members == trait_members.end()) continue;
      for (DefId member : members->second) {
        auto callable = callables.find(member);
        if (callable == callables.end() || !callable->second.receiver || !wanted(member)) continue;
        out.push_back(instantiate_callable(*def_map, member, callable->second, substitution,
                                           CandidatePosition{CandidatePosition::Trait{bound.trait_id}}));
      }
    }
    // Library members and impls are not consulted for a parameter.
    return out;
  }

  if (std) {
    for (const StdMember* std_member : std->members_for(ty)) {
      if (std_member->kind != StdMemberKind::Method || (name && std_member->name != *name)) continue;
      if (auto candidate = member::std_candidate(*std_member, ty)) out.push_back(std::move(*candidate));
    }
  }

  // This part serves a type that is itself a trait: trait_members is keyed by the trait's
  // definition, so other named types find no entry here.
  if (ty.is(TyKind::Named)) {
    const DefId def = ty.named().def;
    auto members = trait_members.find(def);
    auto type = type_templates.find(def);
    Substitution substitution;
    if (members != trait_members.end() && type != type_templates.end() &&
        member::bind_receiver_type(type->second, ty, substitution)) {
      for (DefId member : members->second) {
        auto callable = callables.find(member);
        if (callable == callables.end() || !callable->second.receiver || !wanted(member)) continue;
        out.push_back(instantiate_callable(*def_map, member, callable->second, substitution,
                                           CandidatePosition{CandidatePosition::Trait{def}}));
      }
    }
  }

  // A trait's impl also brings in the provided methods it does not override, while a plain impl
  // has its entries alone.
  for_each_impl_for(ty, [&](const ImplementationData& impl) {
    std::optional<Substitution> substitution = match_implementation(impl, ty);
    if (!substitution) return;
    if (impl.trait_id) {
      std::vector<MemberCandidate> own = trait_impl_candidates(impl, *substitution, true, name);
      std::move(own.begin(), own.end(), std::back_inserter(out));
    } else {
      impl_members(impl, *substitution, true, CandidatePosition{CandidatePosition::Impl{impl.def}}, out, name);
    }
  });
  return out;
}

// Both parts arrive sorted, but the joined list is sorted again so that its order does not depend
// on which part was appended first. With no scope given, a type parameter gets only the bounds
// recorded for it directly.
std::vector<MemberCandidate> MemberIndex::instance_candidates(const Ty& ty) const {
  std::vector<MemberCandidate> out = field_candidates(ty);
  std::vector<MemberCandidate> methods = method_candidates_with_scope(ty, std::nullopt);
  std::move(methods.begin(), methods.end(), std::back_inserter(out));
  member::sort_candidates(out);
  return out;
}

std::vector<MemberCandidate> MemberIndex::associated_candidates(const Ty& ty) const {
  std::vector<MemberCandidate> out = associated_named(ty, std::nullopt);
  member::sort_candidates(out);
  return out;
}

std::optional<MemberResolution> MemberIndex::resolve_associated(const Ty& ty, std::string_view name) const {
  // Which one is picked does not depend on the order, so the few of this
  // name need no sorting.
  return member::unique_named(associated_named(ty, name), name);
}

// Collects what follows a type's name without a value: library variants and associated functions,
// the enum's variants, and the functions without a receiver from matching impls. The result is
// unsorted, and an unknown type gives nothing.
std::vector<MemberCandidate> MemberIndex::associated_named(const Ty& ty, std::optional<std::string_view> name) const {
  std::vector<MemberCandidate> out;
  if (ty.is(TyKind::Unknown)) return out;
  auto wanted = [&](std::string_view candidate) { return !name || candidate == *name; };

  if (std) {
    for (const StdMember* std_member : std->members_for(ty)) {
      if (std_member->kind == StdMemberKind::Method || std_member->kind == StdMemberKind::Field ||
          !wanted(std_member->name)) {
        continue;
      }
      if (auto candidate = member::std_candidate(*std_member, ty)) out.push_back(std::move(*candidate));
    }
  }

  // Written with its definition's own parameters, as inside its own impl.
  bool own_template = false;
  if (ty.is(TyKind::Named)) {
    auto type = type_templates.find(ty.named().def);
    Substitution substitution;
    if (type != type_templates.end() && member::bind_receiver_type(type->second, ty, substitution)) {
      if (auto list = variants.find(ty.named().def); list != variants.end()) {
        for (const VariantTemplate& variant : list->second) {
          if (wanted(variant.name)) out.push_back(instantiate_variant(variant, substitution));
        }
      }
    }
    // True only when ty equals the template itself: S<T> with the parameter S declares, but not
    // S<i64>.
    own_template = type != type_templates.end() && type->second == ty;
  }

  for_each_impl_for(ty, [&](const ImplementationData& impl) {
    std::optional<Substitution> substitution = match_implementation(impl, ty);
    // A second try for an impl that did not match, made only when ty is its own template. The
    // impl's self type is bound by the looser associated rule, and its bounds must hold for that
    // binding before it is accepted.
    if (!substitution && own_template) {
      Substitution associated;
      if (member::bind_associated_type(impl.self_ty, ty, ty.named().def, associated) &&
          bounds_hold(impl, associated)) {
        substitution = std::move(associated);
      }
    }
    if (!substitution) return;
    std::vector<MemberCandidate> own;
    if (impl.trait_id) {
      // No name is passed here or to impl_members below, so the whole impl is instantiated and the
      // loop after it keeps the wanted names.
      own = trait_impl_candidates(impl, *substitution, false);
    } else {
      impl_members(impl, *substitution, false, CandidatePosition{CandidatePosition::Impl{impl.def}}, own);
    }
    for (MemberCandidate& candidate : own) {
      if (wanted(candidate.name)) out.push_back(std::move(candidate));
    }
  });
  return out;
}

// Nothing comes back when the type is not a named one, is unknown, does not fit its template, or
// has no field or several of the name. Unlike field_candidates, this instantiates just the one
// field it returns.
std::optional<MemberResolution> MemberIndex::resolve_field(const Ty& ty, std::string_view name) const {
  if (!ty.is(TyKind::Named)) return std::nullopt;
  if (is_std_type_def(ty.named().def)) return member::unique_named(std_fields_named(ty, name), name);
  auto type = type_templates.find(ty.named().def);
  if (type == type_templates.end()) return std::nullopt;
  Substitution substitution;
  if (!member::bind_receiver_type(type->second, ty, substitution)) return std::nullopt;
  auto list = fields.find(ty.named().def);
  if (list == fields.end()) return std::nullopt;
  return unique_field(list->second, name, substitution);
}

// Which one is picked does not depend on the order, so the few of the name
// need no sorting.
std::optional<MemberResolution> MemberIndex::resolve_method(const Ty& ty, std::string_view name) const {
  // The name is used twice: methods_named takes it to skip instantiating other methods, and
  // unique_named then refuses the result if two sources offer the same one.
  return member::unique_named(methods_named(ty, std::nullopt, name), name);
}

// As resolve_method, but a type parameter also gets the bounds that scope adds.
std::optional<MemberResolution> MemberIndex::resolve_method_in(const Ty& ty, std::string_view name,
                                                               DefId scope) const {
  return member::unique_named(methods_named(ty, scope, name), name);
}

std::optional<MemberResolution> MemberIndex::resolve_variant_field(DefId variant, const Ty& ty,
                                                                   std::string_view name) const {
  // A variant is listed under its enum, and only a receiver of that enum
  // has its fields: the receiver names the one list to search.
  if (!ty.is(TyKind::Named)) return std::nullopt;
  auto list = variants.find(ty.named().def);
  if (list == variants.end()) return std::nullopt;
  auto found = std::ranges::find_if(list->second, [&](const VariantTemplate& v) { return v.def == variant; });
  // Both the list the variant was found in and the owner it records must agree with the receiver's
  // enum.
  if (found == list->second.end() || found->owner != ty.named().def) return std::nullopt;
  Substitution substitution;
  // Binding the enum's type against the receiver gives the arguments for the variant's fields:
  // with E<T> against E<i64>, a field of type T resolves to i64.
  if (!member::bind_receiver_type(found->ty, ty, substitution)) return std::nullopt;

  auto own = variant_fields.find(variant);
  if (own == variant_fields.end()) return std::nullopt;
  return unique_field(own->second, name, substitution);
}

// Looks only in impls marked with this builtin trait, so a method of the same name from a plain
// impl or another trait cannot make the result ambiguous. It reads the impl's own entries through
// impl_members, so bodies provided by a trait are not considered.
std::optional<MemberResolution> MemberIndex::resolve_builtin_trait_method(const Ty& ty, core::BuiltinTrait trait,
                                                                          std::string_view name) const {
  std::vector<MemberCandidate> collected;
  for_each_impl_for(ty, [&](const ImplementationData& impl) {
    if (impl.builtin != trait) return;
    std::optional<Substitution> substitution = match_implementation(impl, ty);
    if (!substitution) return;
    // Collects the methods of every name; unique_named picks the sought one at the end, so two
    // matching impls that both define it give nothing.
    impl_members(impl, *substitution, true, CandidatePosition{CandidatePosition::Impl{impl.def}}, collected);
  });
  return member::unique_named(std::move(collected), name);
}

}  // namespace kez::analysis
