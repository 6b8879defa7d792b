// Any set of parsable files, hung together as a module tree below the
// standard declarations, collects and resolves its written types without a
// crash, and the record keeps its invariants: identities equal positions,
// every stored identity is valid, parent chains end at the root, member
// owners have the right kind, extern ids are dense, only the expected codes
// are reported, and a second run gives the same record.
//
// Input: a shape byte, then up to four files separated by NUL bytes. Bit i
// of the shape nests file i+1 below the previous module instead of the root;
// bit 4+i hides it (not discovered on disk).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/resolve/decl_rules.hpp"
#include "compiler/parser/parser.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/hir/fuzz_support.hpp"
#include "compiler/hir/collect.hpp"
#include "compiler/hir/types.hpp"

namespace {

using namespace kez;

using fuzz::require;
using fuzz::standard;

// Resolves every type written in the items of `module`, recursing into
// module items as collection numbered them.
void resolve_items(hir::ResolvedHir& hir, hir::ModuleId module, const std::vector<ast::Item>& items) {
  // Nothing fills this table, so names here resolve without any imports.
  const hir::ImportTable imports;
  // Shared by functions, impl methods and trait methods. `ret` is null when no return type is
  // written.
  auto signature = [&](const hir::GenericScope& generics, const std::vector<ast::Param>& params,
                       const ast::Box<ast::Type>& ret) {
    for (const ast::Param& param : params) hir::resolve_type(hir, module, imports, generics, param.ty);
    if (ret) hir::resolve_type(hir, module, imports, generics, *ret);
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ast::Item& item = items[i];
    if (const auto* fn = std::get_if<ast::FnDecl>(&item)) {
      hir::GenericScope generics = hir::generic_names({}, fn->generics);
      hir::resolve_trait_refs(hir, module, imports, fn->generics);
      signature(generics, fn->params, fn->return_type);
      hir::resolve_block_types(hir, module, imports, generics, fn->body);
    } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
      for (const ast::FnDecl& method : impl->methods) {
        // Starts from the impl's generics and adds the method's, so that a method's types can name
        // either. The trait branch below does the same with the trait's generics.
        hir::GenericScope generics = hir::generic_names(impl->generics, method.generics);
        signature(generics, method.params, method.return_type);
        hir::resolve_block_types(hir, module, imports, generics, method.body);
      }
    } else if (const auto* trait = std::get_if<ast::TraitDecl>(&item)) {
      for (const ast::TraitMethod& method : trait->methods) {
        hir::GenericScope generics = hir::generic_names(trait->generics, method.generics);
        signature(generics, method.params, method.return_type);
        // A trait method without a default body has only its signature to resolve.
        if (method.body) hir::resolve_block_types(hir, module, imports, generics, *method.body);
      }
    } else if (const auto* record = std::get_if<ast::Item::Struct>(&item)) {
      hir::GenericScope generics = hir::generic_names({}, record->generics);
      for (const ast::Field& field : record->fields) hir::resolve_type(hir, module, imports, generics, field.ty);
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      // The key is the enclosing module's id and the item's position in `items`, so the tree must
      // not gain, lose or reorder items between collection and this walk. The target is required
      // to exist and to be a module before as_module() reads it, and this holds for hidden modules
      // too.
      auto target = hir.item_targets.find({module, static_cast<std::uint32_t>(i)});
      require(target != hir.item_targets.end() && target->second.tag == hir::ResolvedTarget::Tag::Module);
      resolve_items(hir, target->second.as_module(), child->items);
    }
  }
}

// Expects a record that resolve_items has already been over, so that the type and trait reference
// tables are checked along with what collection stored. The first failing require ends the check.
void check_invariants(const hir::ResolvedHir& hir) {
  const std::size_t defs = hir.defs.size();
  const std::size_t modules = hir.modules.size();
  auto valid_def = [&](hir::DefId id) { require(id.value < defs); };
  auto valid_module = [&](hir::ModuleId id) { require(id.value < modules); };
  require(hir.root_module == hir::ModuleId{0});
  require(!hir.modules[0].parent);
  for (std::size_t i = 0; i < modules; ++i) {
    const hir::ModuleData& module = hir.modules[i];
    require(module.id.value == i);
    std::size_t steps = 0;
    // The step count turns a cycle into a failure instead of an endless loop: with 3 modules, a
    // fourth step fails. Each parent id is checked in the body before the loop header uses it as
    // an index.
    for (auto at = module.parent; at; at = hir.modules[at->value].parent) {
      valid_module(*at);
      require(++steps <= modules);
    }
    for (const auto& [name, def] : module.values) valid_def(def);
    for (const auto& [name, def] : module.types) valid_def(def);
    // Parent and child links must agree: a module listed as a child has to name this module as its
    // parent.
    for (const auto& [name, child] : module.children) {
      valid_module(child);
      require(hir.modules[child.value].parent == module.id);
    }
  }
  // Extern ids must run 0, 1, 2 and so on in definition order, with no gap or repeat. The counter
  // moves on only at extern functions, so other definitions may lie between them.
  std::uint32_t next_extern = 0;
  for (std::size_t i = 0; i < defs; ++i) {
    const hir::DefData& def = hir.defs[i];
    require(def.id.value == i);
    valid_module(def.module);
    using Tag = hir::DefKind::Tag;
    switch (def.kind.tag) {
      case Tag::Variant: require(hir.def(def.kind.owner()).kind.tag == Tag::Enum); break;
      case Tag::TraitMethod: require(hir.def(def.kind.owner()).kind.tag == Tag::Trait); break;
      case Tag::Method: {
        Tag owner = hir.def(def.kind.owner()).kind.tag;
        // Traits and annotations are accepted as owners here besides structs and enums, whereas a
        // TraitMethod must belong to a trait.
        require(owner == Tag::Struct || owner == Tag::Enum || owner == Tag::Trait || owner == Tag::Annotation);
        break;
      }
      case Tag::ExternFunction: require(def.kind.extern_id().value == next_extern++); break;
      default: break;
    }
  }
  for (const auto& [slot, target] : hir.item_targets) {
    valid_module(slot.first);
    // Targets with any other tag carry no index that is checked here.
    if (target.tag == hir::ResolvedTarget::Tag::Def) valid_def(target.as_def());
    if (target.tag == hir::ResolvedTarget::Tag::Module) valid_module(target.as_module());
  }
  // The three tables share one shape: the key is an owner definition with a name, and the value is
  // a definition that must bear exactly that name.
  for (const auto* table : {&hir.variants, &hir.methods, &hir.trait_methods}) {
    for (const auto& [key, def] : *table) {
      valid_def(key.first);
      valid_def(def);
      require(hir.def(def).name == key.second);
    }
  }
  for (const auto& [def, item] : hir.language_items) valid_def(def);
  for (const auto& [id, target] : hir.type_targets) {
    if (target.tag == hir::TypeTarget::Tag::Def) valid_def(target.def);
  }
  for (const auto& [id, target] : hir.trait_ref_targets) {
    if (target.tag == hir::TraitTarget::Tag::Def) require(hir.def(target.def).kind.tag == hir::DefKind::Tag::Trait);
  }
  for (const auto& diagnostic : hir.diagnostics) {
    const auto code = diagnostic.code;
    require(code == core::DiagnosticCode::NameUnresolved || code == core::DiagnosticCode::NameDuplicateDefinition);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned shape = data[0];
  std::vector<std::string_view> files;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // Cuts at most five pieces: the root and modules 1 to 4. Whatever follows the NUL that ends the
  // fifth piece is ignored. Two NULs in a row give an empty file, and an input of just the shape
  // byte gives an empty root.
  while (files.size() < 5) {
    std::size_t at = rest.find('\0');
    files.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }

  std::vector<ast::Program> parsed;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto program = parser::parse_with_semantic_file_and_budget(files[i], static_cast<std::uint32_t>(i), 4096, 64);
    // One file that does not parse ends the run, so the checks below only see trees in which every
    // file parsed.
    if (!program) return 0;
    resolve::set_file_items(program->items, static_cast<std::uint32_t>(i));
    resolve::set_file_block(program->body, static_cast<std::uint32_t>(i));
    parsed.push_back(std::move(*program));
  }
  ast::Program root = std::move(parsed[0]);
  // Module i hangs below the root or below module i-1, as the shape says.
  std::vector<std::vector<std::size_t>> path_to(parsed.size());
  // For shape 0x21, bit 0 hangs module 2 below module 1, and bit 5 makes module 2 not public.
  // Module 1 has no module before it, so it goes below the root whatever the shape.
  for (std::size_t i = 1; i < parsed.size(); ++i) {
    const bool nested = i > 1 && (shape & (1u << (i - 2)));
    std::vector<ast::Item>* parent = &root.items;
    std::vector<std::size_t> path;
    if (nested) {
      path = path_to[i - 1];
      // Walks down again from the root by index each time, because a push_back may move the items
      // and leave an older pointer dangling. Indices stay good since items are only appended in
      // this loop, and each one was recorded for a module, so std::get finds the right
      // alternative.
      for (std::size_t index : path) parent = &std::get<ast::Item::Module>((*parent)[index]).items;
    }
    ast::Item::Module module;
    module.name = "m" + std::to_string(i);
    module.items = std::move(parsed[i].items);
    module.is_pub = !(shape & (1u << (3 + i)));
    module.file_backed = true;
    // Taken before the push_back below, when the size is still the index the new module will get.
    path.push_back(parent->size());
    path_to[i] = path;
    parent->push_back(ast::Item(std::move(module)));
  }
  builtins::StandardItems copy = standard();
  builtins::install_standard_items(root, std::move(copy));

  hir::ResolvedHir first = hir::collect_declarations(root);
  for (const auto& diagnostic : first.diagnostics) require(diagnostic.code != core::DiagnosticCode::HostBuiltinInvalid);
  hir::ResolvedHir second = hir::collect_declarations(root);
  // Compares the number of definitions and the full diagnostics. It has to come before
  // resolve_items, which may change `first` but never touches `second`.
  require(first.defs.size() == second.defs.size() && first.diagnostics == second.diagnostics);
  resolve_items(first, first.root_module, root.items);
  check_invariants(first);

  // Lookups and barriers of every name from every module answer without
  // stopping.
  for (std::size_t m = 0; m < first.modules.size(); ++m) {
    const hir::ModuleId from{static_cast<std::uint32_t>(m)};
    for (const hir::DefData& def : first.defs) {
      // Both namespaces are asked for every name, whatever kind of definition bears it, so misses
      // are exercised as well as hits. The barrier is asked only for a target that was found.
      for (auto ns : {hir::Namespace::Value, hir::Namespace::Type}) {
        if (auto target = first.resolve_in_module(from, ns, def.name)) (void)first.private_barrier(from, *target);
      }
    }
    for (std::size_t x = 0; x < first.modules.size(); ++x) {
      std::vector<std::string> segments = first.modules[x].path.segments;
      // Asks for a function `f` inside each module, whether or not one exists. A module whose path
      // is empty is looked up with no segments at all, which covers the empty path.
      if (!segments.empty()) segments.push_back("f");
      (void)first.resolve_path(from, hir::Namespace::Value, segments);
    }
  }
  return 0;
}
