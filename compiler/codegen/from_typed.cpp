#include "compiler/codegen/from_typed.hpp"

#include <type_traits>
#include <utility>

#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/typeck/type_info.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen {

namespace {

RuntimeModule runtime_of(const builtins::RuntimeModule& m) {
  return RuntimeModule{m.module, m.alias, m.export_name, m.abi, m.dispatch == resources::StdDispatch::Module};
}

// `Hir` and `Info` are const when the resolver's record and the type
// information stay whole; otherwise the facts take over their per-node
// tables, sets and local names, and each table the generator reads no
// further is emptied as soon as it has been read, so that the facts and the
// tables they come from are not all held at once.
template <class Hir, class Info>
ProgramFacts facts_of(Hir& hir, Info& info, const builtins::CodegenRules& rules) {
  constexpr bool kTake = !std::is_const_v<Hir>;
  static_assert(std::is_const_v<Info> == std::is_const_v<Hir>, "both are taken or neither");
  using Names = backend_layout::ProgramNames;
  // Moved over by an empty one: assigning `{}` to a vector would keep its buffer.
  auto release = [](auto& table) {
    if constexpr (kTake) table = std::remove_reference_t<decltype(table)>();
  };
  auto take = [](auto& table) {
    if constexpr (kTake) {
      return std::move(table);
    } else {
      return table;
    }
  };
  ProgramFacts facts;
  // Locals first: the resolver's list, the largest of the name tables, is
  // then gone before the other tables are built.
  facts.names.locals.reserve(hir.locals.size());
  for (auto& l : hir.locals) {
    facts.names.locals.push_back({l.id.value, take(l.name), l.module.value});
    if (l.is_mutable) facts.mutable_locals.insert(l.id.value);
  }
  release(hir.locals);
  facts.names.modules.reserve(hir.modules.size());
  facts.names.definitions.reserve(hir.defs.size());
  facts.names.root_module = hir.root_module.value;
  for (const auto& m : hir.modules) {
    Names::Module out;
    out.id = m.id.value;
    out.path = m.path.segments;
    if (m.parent) out.parent = m.parent->value;
    out.file_backed = m.file_backed;
    out.declaration = m.declaration;
    facts.names.modules.push_back(std::move(out));
  }
  for (const auto& d : hir.defs) {
    Names::Definition out;
    out.id = d.id.value;
    out.name = d.name;
    out.kind = d.kind.tag;
    out.module = d.module.value;
    out.is_public = d.is_public;
    using Tag = hir::DefKind::Tag;
    if (d.kind.tag == Tag::Variant || d.kind.tag == Tag::Method || d.kind.tag == Tag::TraitMethod) {
      out.owner = d.kind.payload;
    }
    if (d.kind.tag == Tag::ExternFunction) out.extern_id = d.kind.payload;
    if (d.kind.tag == Tag::Variant) facts.variant_shapes[d.id.value] = d.kind.shape;
    facts.names.definitions.push_back(std::move(out));
  }
  facts.expr_targets = take(hir.expr_targets);
  facts.pattern_targets = take(hir.pattern_targets);
  release(hir.expr_targets);
  release(hir.pattern_targets);
  hir.type_targets.for_each([&facts](const ast::TypeId& key, const hir::TypeTarget& target) {
    if (target.tag == hir::TypeTarget::Tag::Def) facts.type_defs.emplace(key, target.def.value);
  });
  release(hir.type_targets);
  release(hir.trait_ref_targets);
  // The source is ordered by the same keys, so every entry goes in at the end.
  facts.binding_sites.reserve(hir.binding_sites.size());
  for (const auto& [key, local] : hir.binding_sites) facts.binding_sites.emplace(key, local.value);
  release(hir.binding_sites);
  for (const auto& [def, file] : hir.def_files) facts.def_files.emplace(def.value, file);
  for (const auto& [def, item] : hir.language_items) {
    facts.language_items.emplace(def.value, item);
  }
  if (hir.standard) {
    StandardMetadata standard;
    for (const auto& [file, m] : hir.standard->by_declaration_file) standard.by_declaration_file.emplace(file, runtime_of(m));
    for (const auto& [name, m] : hir.standard->modules) standard.modules.emplace(name, runtime_of(m));
    for (const auto& [name, m] : hir.standard->runtime_helpers) standard.runtime_helpers.emplace(name, runtime_of(m));
    facts.standard = std::move(standard);
  }
  facts.rules = rules;
  TypeFacts& types = facts.types;
  types.int_div_exprs = take(info.int_div_exprs);
  types.int_rem_exprs = take(info.int_rem_exprs);
  types.str_concat_exprs = take(info.str_concat_exprs);
  types.dynamic_arith_exprs = take(info.dynamic_arith_exprs);
  types.primitive_op_exprs = take(info.primitive_op_exprs);
  types.result_try_exprs = take(info.result_try_exprs);
  types.primitive_to_string_exprs = take(info.primitive_to_string_exprs);
  types.value_method_exprs = take(info.value_method_exprs);
  types.str_method_exprs = take(info.str_method_exprs);
  types.option_map_exprs = take(info.option_map_exprs);
  types.int_to_float_exprs = take(info.int_to_float_exprs);
  types.nilable_float_exprs = take(info.nilable_float_exprs);
  // The sources are ordered by the same keys, so every entry goes in at the end.
  types.contains_kinds.reserve(info.contains_kinds.size());
  types.method_targets.reserve(info.method_targets.size());
  types.nilable_field_reads.reserve(info.nilable_field_reads.size());
  types.user_method_dispatches.reserve(info.user_method_dispatches.size());
  for (const auto& [id, kind] : info.contains_kinds) types.contains_kinds.emplace(id, kind);
  for (const auto& [id, def] : info.method_targets) types.method_targets.emplace(id, def.value);
  for (const auto& [id, def] : info.nilable_field_reads) types.nilable_field_reads.emplace(id, def.value);
  for (const auto& [id, dispatch] : info.user_method_dispatches) {
    types.user_method_dispatches.emplace(
        id, UserMethodDispatch{dispatch.tag == typeck::UserMethodDispatch::Tag::Dynamic, dispatch.method.value});
  }
  for (const auto& [def, arity] : info.receiver_method_arity) types.receiver_method_arity.emplace(def.value, arity);
  release(info.contains_kinds);
  release(info.method_targets);
  release(info.nilable_field_reads);
  release(info.user_method_dispatches);
  for (const auto& [id, plan] : info.iter_plans) {
    IterPlanShape shape;
    shape.source = plan.source.kind;
    for (const auto& a : plan.adapters) shape.adapters.push_back(a.kind);
    shape.consumer = plan.consumer;
    types.iter_plans.emplace(id, std::move(shape));
  }
  release(info.iter_plans);
  if constexpr (kTake) {
    // Tables grown an entry at a time hold up to twice the room their
    // entries take; these live through the whole of generation, so they
    // are swapped for copies, which hold no more than they need. Done
    // last, when the tables they came from are gone.
    auto compact = [](auto& table) {
      auto exact = table;
      table = std::move(exact);
    };
    compact(facts.expr_targets);
    compact(facts.types);
  }
  return facts;
}

}  // namespace

ProgramFacts facts_from_checked(const hir::ResolvedHir& hir, const typeck::TypeInfo& info,
                                const builtins::CodegenRules& rules) {
  return facts_of(hir, info, rules);
}

ProgramFacts facts_from_typed(const typeck::TypedProgram& typed, const builtins::CodegenRules& rules) {
  return facts_of(typed.hir, typed.type_info, rules);
}

ProgramFacts facts_taking_from_typed(typeck::TypedProgram& typed, const builtins::CodegenRules& rules) {
  return facts_of(typed.hir, typed.type_info, rules);
}

}  // namespace kez::codegen
