// The bundle entry from the checked program: the generator's facts and
// the item identities the bundle and the impl lowering read.
#include <memory>
#include <unordered_set>

#include "compiler/codegen/annotation_registry.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen {

ImplFacts impl_facts_of(const hir::ResolvedHir& hir) {
  ImplFacts out;
  for (const auto& [key, impl] : hir.impls) {
    ImplTarget target;
    target.self_type = impl.self_type.value;
    if (!impl.trait_target) {
      target.kind = ImplTarget::Kind::Inherent;
    } else if (impl.trait_target->tag == hir::TraitTarget::Tag::Def) {
      target.kind = ImplTarget::Kind::UserTrait;
      target.trait = impl.trait_target->def.value;
    } else {
      target.kind = ImplTarget::Kind::BuiltinTrait;
      target.builtin = static_cast<core::BuiltinTrait>(impl.trait_target->number);
    }
    out.impl_targets[{key.first.value, key.second}] = target;
  }
  for (const auto& [key, def] : hir.impl_method_slots)
    out.impl_methods[{std::get<0>(key).value, std::get<1>(key), std::get<2>(key)}] = def.value;
  for (const auto& [key, target] : hir.item_targets) {
    if (target.tag == hir::ResolvedTarget::Tag::Def) out.item_defs[{key.first.value, key.second}] = target.id;
    if (target.tag == hir::ResolvedTarget::Tag::Module) out.item_modules[{key.first.value, key.second}] = target.id;
  }
  for (const auto& [key, def] : hir.trait_method_slots) out.trait_methods[{key.first.value, key.second}] = def.value;
  for (const auto& [method, trait_method] : hir.implemented_trait_methods)
    out.implements[method.value] = trait_method.value;
  for (const auto& [method, trait_method] : hir.inherited_methods) {
    if (method.value >= hir.defs.size()) continue;
    const auto& kind = hir.defs[method.value].kind;
    if (kind.tag != hir::DefKind::Tag::Method) continue;
    out.inherited[{kind.owner().value, trait_method.value}] = method.value;
  }
  for (std::size_t i = 0; i < hir.defs.size(); ++i) {
    const auto& def = hir.defs[i];
    if (def.is_public && (def.kind.tag == hir::DefKind::Tag::Struct || def.kind.tag == hir::DefKind::Tag::Enum))
      out.public_types.insert(static_cast<std::uint32_t>(i));
  }
  return out;
}

std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t> extern_functions_of(
    const hir::ResolvedHir& hir) {
  std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t> out;
  for (const auto& [key, def] : hir.extern_slots) out[{std::get<0>(key).value, std::get<1>(key), std::get<2>(key)}] = def.value;
  return out;
}

namespace {

// Whether any annotation use is kept at run time: only then does the bundle
// carry a registry, whose entries read the resolver's record and the
// annotation index.
bool keeps_runtime_uses(const annotations::AnnotationIndex& index) {
  for (const annotations::AnnotationInstance& inst : index.instances) {
    auto def = index.definitions.find(inst.annotation);
    if (def != index.definitions.end() && def->second.retention == annotations::AnnotationRetention::Runtime)
      return true;
  }
  return false;
}

void release_resolved(typeck::TypedProgram& typed) {
  typed.hir = hir::ResolvedHir{};
  typed.annotations.reset();
}

// `given_up` is `typed` itself when its owner no longer needs it: then the
// resolver's record and the annotation index go as soon as the bundle's
// own tables are built from them (before the layout, unless the registry
// needs both), the local names once the layout has placed them, and each
// body once it is generated.
std::expected<lua_ir::PrintedInPieces, GenerationError> generate_with_facts(
    const typeck::TypedProgram& typed, typeck::TypedProgram* given_up, std::unique_ptr<ProgramFacts> owned_facts,
    const std::vector<std::filesystem::path>& lua_paths, GenerationRemains& remains) {
  const ProgramFacts& facts = *owned_facts;
  const ImplFacts impls = impl_facts_of(typed.hir);
  BundleInput input;
  input.program = &typed.program;
  input.impls = &impls;
  input.extern_functions = extern_functions_of(typed.hir);
  const std::uint32_t root = typed.hir.root_module.value;
  const bool registry = typed.annotations && keeps_runtime_uses(*typed.annotations);
  if (given_up != nullptr && !registry) release_resolved(*given_up);
  auto layout = backend_layout::BackendLayout::bundle(facts.names);
  if (registry) {
    input.annotation_entries = bundle_registry_entries(*typed.annotations, typed.program, typed.hir, layout);
    input.variant_members = runtime_variant_members(*typed.annotations, typed.hir);
    if (given_up != nullptr) release_resolved(*given_up);
  }
  if (given_up != nullptr) {
    // Moved over by an empty one: assigning `{}` would keep the buffer.
    owned_facts->names.locals = std::vector<backend_layout::ProgramNames::Local>();
    input.release_bodies = true;
  }
  auto owned_cg = std::make_unique<Codegen>(facts, std::move(layout), root, false);
  Codegen& cg = *owned_cg;
  std::unordered_set<std::uint32_t> metatable_types;
  collect_metatable_types(typed.program.items, root, impls, metatable_types);
  cg.metatable_types.insert(metatable_types.begin(), metatable_types.end());
  cg.note_raw_lua(typed.program.body);
  auto generated = generate_bundle(cg, input, lua_paths);
  remains.generator = std::move(owned_cg);
  remains.facts = std::move(owned_facts);
  return generated;
}

}  // namespace

std::expected<lua_ir::PrintedInPieces, GenerationError> generate_with_source_map_and_lua_path(
    const typeck::TypedProgram& typed, const builtins::CodegenRules& rules,
    const std::vector<std::filesystem::path>& lua_paths) {
  GenerationRemains remains;
  return generate_with_facts(typed, nullptr, std::make_unique<ProgramFacts>(facts_from_typed(typed, rules)), lua_paths,
                             remains);
}

std::expected<lua_ir::PrintedInPieces, GenerationError> generate_releasing_checked_tables(
    typeck::TypedProgram& typed, const builtins::CodegenRules& rules,
    const std::vector<std::filesystem::path>& lua_paths, GenerationRemains& remains) {
  // Without a use kept at run time the index has no reader left.
  if (typed.annotations && !keeps_runtime_uses(*typed.annotations)) typed.annotations.reset();
  auto facts = std::make_unique<ProgramFacts>(facts_taking_from_typed(typed, rules));
  typed.type_info = typeck::TypeInfo{};
  return generate_with_facts(typed, &typed, std::move(facts), lua_paths, remains);
}

}  // namespace kez::codegen
