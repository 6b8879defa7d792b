// Definitions as completion candidates: their kind, signature line, the
// type expected-type matching compares, and where their documentation is.
#include <array>
#include <string>

#include "server/ide/completion.hpp"

namespace kez::ide::completion {

using analysis::Definition;
using analysis::DefinitionKind;
using analysis::MemberCandidate;
using analysis::Ty;

namespace {

// A member definition's entry among its owner's candidates: the owner's
// fields for a field, its associated members for a variant.
std::optional<MemberCandidate> member_candidate(const analysis::MemberIndex& members, const Definition& definition) {
  // The search runs from the owner's side: the owner's declared type is looked up and its
  // candidates are listed. A definition without an owner, or whose owner has no declared type in
  // the index, therefore has no entry.
  if (!definition.owner) return std::nullopt;
  const auto declared = members.type_templates.find(*definition.owner);
  if (declared == members.type_templates.end()) return std::nullopt;
  const std::vector<MemberCandidate> candidates = definition.kind == DefinitionKind::Field
                                                      ? members.field_candidates(declared->second)
                                                      : members.associated_candidates(declared->second);
  // Matching goes by definition id, not by name, so a candidate that merely shares the name is
  // passed over. Candidates whose origin carries no definition are skipped too.
  for (const MemberCandidate& candidate : candidates) {
    const analysis::DefId* def = candidate.resolution.origin.def();
    if (def != nullptr && *def == definition.id) return candidate;
  }
  return std::nullopt;
}

}  // namespace

// The table is indexed by the numeric value of the kind, so its entries must stand in the order of
// the `DefinitionKind` enumerators. Reordering or inserting an enumerator without editing the
// table gives wrong kinds with no compile error.
CompletionKind definition_completion_kind(DefinitionKind kind) {
  static constexpr std::array<CompletionKind, 13> kKinds = {
      CompletionKind::Local,    CompletionKind::Annotation, CompletionKind::Function, CompletionKind::Struct,
      CompletionKind::Field,    CompletionKind::Enum,       CompletionKind::Variant,  CompletionKind::Trait,
      CompletionKind::Impl,     CompletionKind::Function,   CompletionKind::Function, CompletionKind::Module,
      CompletionKind::TypeAlias};
  const auto index = static_cast<std::size_t>(kind);
  // A value past the thirteen entries falls back to `Local` instead of reading outside the array.
  return index < kKinds.size() ? kKinds[index] : CompletionKind::Local;
}

CompletionKind member_completion_kind(analysis::MemberKind kind) {
  switch (kind) {
    case analysis::MemberKind::Field: return CompletionKind::Field;
    case analysis::MemberKind::Method: return CompletionKind::Method;
    case analysis::MemberKind::AssociatedFunction: return CompletionKind::Function;
    case analysis::MemberKind::Variant: return CompletionKind::Variant;
  }
  // Reached only by a value that is none of the enumerators above. The switch has no default, so a
  // compiler that warns about unhandled enumerators can point at a new one.
  return CompletionKind::Field;
}

// The documentation is found again later by place: the target holds the start, end and file of the
// definition's name, not of its whole body.
CompletionResolveTarget definition_resolve_target(const Definition& definition) {
  return CompletionResolveTarget{definition.name_range.range.start, definition.name_range.range.end,
                                 definition.name_range.file};
}

// Goes from origin to definition id to definition, and gives nothing when the origin carries no id
// or the map doesn't know it.
std::optional<CompletionResolveTarget> origin_resolve_target(const analysis::DefMap& map,
                                                             const analysis::MemberOrigin& origin) {
  const analysis::DefId* def = origin.def();
  if (def == nullptr) return std::nullopt;
  const Definition* definition = map.definition(*def);
  if (definition == nullptr) return std::nullopt;
  return definition_resolve_target(*definition);
}

// Callables are written with parameter types only, taken from the member index: two `i64`
// parameters and an `i64` result on `add` give `fn add(i64, i64) -> i64`. A callable missing from
// the index has no signature, whereas a field or variant that can't be found still shows its bare
// name.
std::optional<std::string> definition_signature(const analysis::MemberIndex& members, const Definition& definition) {
  switch (definition.kind) {
    case DefinitionKind::Annotation: return "annotation " + definition.name;
    case DefinitionKind::Struct: return "struct " + definition.name;
    case DefinitionKind::Enum: return "enum " + definition.name;
    case DefinitionKind::Trait: return "trait " + definition.name;
    case DefinitionKind::Module: return "mod " + definition.name;
    case DefinitionKind::Function:
    case DefinitionKind::Method:
    case DefinitionKind::ExternFunction: {
      const auto callable = members.callables.find(definition.id);
      if (callable == members.callables.end()) return std::nullopt;
      std::string params;
      for (const Ty& param : callable->second.ty.params) {
        // `params` doubles as the "not the first" flag: it is empty only until the first type has
        // been appended, so the separator comes between types and never in front.
        if (!params.empty()) params += ", ";
        param.fmt(params);
      }
      // A variadic function takes more than its types say; written as the
      // standard library's variadic functions are.
      const auto* signature = std::get_if<analysis::CallableSignature>(&definition.signature().value);
      // With one `i64` parameter the list becomes `i64, ...`; with none it is just `...`, without
      // a leading comma.
      if (signature != nullptr && signature->variadic) params += params.empty() ? "..." : ", ...";
      return "fn " + definition.name + "(" + params + ") -> " + callable->second.ty.ret.to_string();
    }
    case DefinitionKind::Field:
    case DefinitionKind::Variant: {
      const std::optional<MemberCandidate> candidate = member_candidate(members, definition);
      if (!candidate) return definition.name;
      return definition.name + ": " + candidate->resolution.ty.to_string();
    }
    case DefinitionKind::Type: return definition.name;
    // These two kinds have no signature line, and callers must be ready for the empty result.
    case DefinitionKind::Chunk:
    case DefinitionKind::Impl: return std::nullopt;
  }
  return std::nullopt;
}

// Gives the type of the value a candidate yields once used, so a function counts as its return
// type and not as a function type. Structs, enums and type definitions give their declared
// template.
std::optional<Ty> definition_completion_ty(const analysis::MemberIndex& members, const Definition& definition) {
  switch (definition.kind) {
    case DefinitionKind::Function:
    case DefinitionKind::Method:
    case DefinitionKind::ExternFunction: {
      const auto callable = members.callables.find(definition.id);
      if (callable == members.callables.end()) return std::nullopt;
      return callable->second.ty.ret;
    }
    case DefinitionKind::Struct:
    case DefinitionKind::Enum:
    case DefinitionKind::Type: {
      const auto declared = members.type_templates.find(definition.id);
      if (declared == members.type_templates.end()) return std::nullopt;
      return declared->second;
    }
    case DefinitionKind::Field:
    case DefinitionKind::Variant: {
      const std::optional<MemberCandidate> candidate = member_candidate(members, definition);
      // Unlike the signature, there is no fallback here: without a candidate there is no type to
      // compare.
      if (!candidate) return std::nullopt;
      const Ty& ty = candidate->resolution.ty;
      // A tuple variant is its constructor; what it makes is the enum.
      if (ty.is_callable()) return ty.callable().ret;
      return ty;
    }
    // Annotations, traits, modules, chunks and impls end here, as they have no type to match
    // against an expected one.
    default: return std::nullopt;
  }
}

// Pairs the inferred type of an expression with the declared template of its enum, in that order.
// For an enum declared with a parameter `T` and an expression inferred with `i64` in its place,
// the first element holds `i64` where the second holds `T`, which lets a caller relate the two.
std::optional<std::pair<Ty, Ty>> enum_type_template(const analysis::DefMap& map, const analysis::MemberIndex& members,
                                                    const analysis::InferenceResult& inference,
                                                    analysis::ExprId expr) {
  // Expression ids index `expr_types` directly, so an id beyond the inferred expressions must be
  // turned away before the access.
  if (expr.value >= inference.expr_types.size()) return std::nullopt;
  const Ty& ty = inference.expr_types[expr.value];
  // This check has to precede `named()` below, which reads the payload of a named type.
  if (!ty.is(analysis::TyKind::Named)) return std::nullopt;
  const analysis::DefId def = ty.named().def;
  const Definition* definition = map.definition(def);
  // Structs are named types as well, so the definition's kind decides whether this is an enum.
  if (definition == nullptr || definition->kind != DefinitionKind::Enum) return std::nullopt;
  const auto declared = members.type_templates.find(def);
  if (declared == members.type_templates.end()) return std::nullopt;
  return std::pair(ty, declared->second);
}

}  // namespace kez::ide::completion
