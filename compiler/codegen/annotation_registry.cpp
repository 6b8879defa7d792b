/*
 * Turns annotation uses with runtime retention into Lua registry data, in two forms. For separate
 * modules, runtime_annotation_entries describes each target by strings (module, kind, path) and
 * registry_module_text prints those entries as a Lua chunk. For a bundle, bundle_registry_entries
 * builds one table expression whose targets are read straight from the bundle's layout. Both forms
 * walk index.instances and take field names from a map that collect_field_names fills from the
 * AST, because a field target holds just a definition id and a position. Targets that cannot be
 * located give an error string in the first form and an internal stop in the second.
 */
#include "compiler/codegen/annotation_registry.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "common/core/stop.hpp"
#include "compiler/annotations/index.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/backend_layout/backend_layout.hpp"
#include "compiler/codegen/annotation_values.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/backend_layout/names.hpp"

namespace kez::codegen {

using annotations::AnnotationIndex;
using annotations::AnnotationInstance;
using annotations::AnnotationRetention;
using annotations::AnnotationTarget;
using annotations::QualifiedNames;

namespace {

using FieldNames = std::map<AnnotationTarget, std::string>;

// Iterative over nested modules: deep module trees must not exhaust the stack.
void collect_field_names(const std::vector<ast::Item>& root_items, hir::ModuleId root, const hir::ResolvedHir& hir,
                         FieldNames& out) {
  // The module id travels with its item list because item_targets is keyed by module and position
  // in that list. The list pointers point into the AST, which has to stay unchanged during the
  // walk.
  std::vector<std::pair<hir::ModuleId, const std::vector<ast::Item>*>> work{{root, &root_items}};
  while (!work.empty()) {
    auto [module, items] = work.back();
    work.pop_back();
    std::vector<std::pair<hir::ModuleId, const std::vector<ast::Item>*>> children;
    for (std::size_t pos = 0; pos < items->size(); ++pos) {
      auto t = hir.item_targets.find({module, static_cast<std::uint32_t>(pos)});
      // An item without a resolved target adds no names, so a later lookup of one of its fields
      // finds nothing.
      if (t == hir.item_targets.end()) continue;
      const ast::Item& item = (*items)[pos];
      if (auto* st = std::get_if<ast::Item::Struct>(&item); st && t->second.is_def()) {
        // The key has the same shape as AnnotationInstance::target, so callers can look up
        // inst.target directly. The second field of a struct with id 7 is stored under
        // {StructField, 7, 1}.
        for (std::uint32_t i = 0; i < st->fields.size(); ++i)
          out[{AnnotationTarget::Tag::StructField, t->second.id, i}] = st->fields[i].name;
      } else if (auto* en = std::get_if<ast::Item::Enum>(&item); en && t->second.is_def()) {
        for (std::uint32_t v = 0; v < en->variants.size(); ++v) {
          // Field keys use the variant's own definition id, not the enum's, and the slot maps enum
          // plus position to that id. The slot must exist even for a variant that has no named
          // fields.
          auto slot = hir.variant_slots.find({t->second.as_def(), v});
          if (slot == hir.variant_slots.end()) core::internal_stop("no entry found for key");
          if (auto* shaped = std::get_if<ast::VariantKind::Struct>(&en->variants[v].kind))
            for (std::uint32_t j = 0; j < shaped->fields.size(); ++j)
              out[{AnnotationTarget::Tag::VariantField, slot->second.value, j}] = shaped->fields[j].name;
        }
      } else if (auto* child = std::get_if<ast::Item::Module>(&item);
                 child && t->second.tag == hir::ResolvedTarget::Tag::Module) {
        children.emplace_back(t->second.as_module(), &child->items);
      }
    }
    // Reversed so the stack visits children in item order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) work.push_back(*it);
  }
}

// The tag's numeric value is the index, so this list must keep the order of DefKind::Tag and gain
// a name whenever a tag is added.
std::string kind_display(hir::DefKind::Tag tag) {
  static const char* const names[] = {"Annotation", "Function", "Struct", "Enum", "Variant",
                                      "Trait", "TraitMethod", "Method", "ExternFunction"};
  return names[static_cast<int>(tag)];
}

}  // namespace

// Groups the targeted variants by owning enum in ordered sets, then swaps the ids for names. Uses
// on variants 12 and 11 and on a field of 12, all owned by enum 10, give one list under 10: the
// name of 11, then that of 12.
std::map<std::uint32_t, std::vector<std::string>> runtime_variant_members(const AnnotationIndex& index,
                                                                         const hir::ResolvedHir& hir) {
  // Variant definition ids grow in variant order within one enum.
  std::map<std::uint32_t, std::set<std::uint32_t>> variants;
  for (const AnnotationInstance& inst : index.instances) {
    // A struct field's target id names the struct, so it can't lead to a variant. A VariantField
    // target passes on, since its id is that of the variant holding the field.
    if (inst.target.tag == AnnotationTarget::Tag::StructField) continue;
    auto def = index.definitions.find(inst.annotation);
    // A use without a known definition is skipped here, whereas the two entry builders stop on it.
    if (def == index.definitions.end() || def->second.retention != AnnotationRetention::Runtime) continue;
    const hir::DefData& target = hir.def(hir::DefId{inst.target.def});
    if (target.kind.tag != hir::DefKind::Tag::Variant) continue;
    variants[target.kind.owner().value].insert(inst.target.def);
  }
  std::map<std::uint32_t, std::vector<std::string>> out;
  for (const auto& [owner, ids] : variants)
    for (std::uint32_t id : ids) out[owner].push_back(hir.def(hir::DefId{id}).name);
  return out;
}

// Works out a locator for each runtime use: the place of a definition in its module's layout,
// followed by the member names below it. The first target that can't be located ends the call with
// an error, and entries built so far are dropped.
std::expected<std::vector<RuntimeAnnotationEntry>, std::string> runtime_annotation_entries(
    const AnnotationIndex& index, const ast::Program& program, const hir::ResolvedHir& hir,
    const backend_layout::ProgramNames& names, const std::map<std::uint32_t, std::string>& unit_names) {
  FieldNames fields;
  collect_field_names(program.items, hir.root_module, hir, fields);
  // Cache by module id, so that several uses in one module share a single layout.
  std::map<std::uint32_t, backend_layout::BackendLayout> layouts;
  std::vector<RuntimeAnnotationEntry> entries;
  using Tag = hir::DefKind::Tag;
  for (const AnnotationInstance& inst : index.instances) {
    auto def = index.definitions.find(inst.annotation);
    if (def == index.definitions.end()) core::internal_stop("annotation instance has a schema");
    if (def->second.retention != AnnotationRetention::Runtime) continue;
    // The definition whose place starts the path. It is the target itself except for variants and
    // their fields, where the owning enum replaces it and the remaining names go into extra. For
    // field radius of Shape's variant Circle, place_def is Shape and extra is {"Circle",
    // "radius"}.
    hir::DefId place_def{inst.target.def};
    std::vector<std::string> extra;
    std::string kind;
    const hir::DefData& target = hir.def(hir::DefId{inst.target.def});
    switch (inst.target.tag) {
      case AnnotationTarget::Tag::Definition:
        switch (target.kind.tag) {
          case Tag::Function: kind = "function"; break;
          case Tag::Struct: kind = "struct"; break;
          case Tag::Enum: kind = "enum"; break;
          case Tag::Method: kind = "method"; break;
          case Tag::Variant:
            kind = "variant";
            place_def = target.kind.owner();
            extra.push_back(backend_layout::user_identifier(target.name));
            break;
          // Annotations, traits, trait methods and extern functions end up here and have no
          // locator form.
          default:
            return std::unexpected("runtime annotation target `" + target.name + "` has unsupported backend kind " +
                                   kind_display(target.kind.tag));
        }
        break;
      case AnnotationTarget::Tag::StructField: {
        auto f = fields.find(inst.target);
        if (f == fields.end())
          return std::unexpected("missing runtime field locator for " + std::to_string(inst.target.def) + "/" +
                                 std::to_string(inst.target.field));
        kind = "field";
        extra.push_back(backend_layout::user_identifier(f->second));
        break;
      }
      case AnnotationTarget::Tag::VariantField: {
        // The tag is checked before owner() is called, because the path below has to start at the
        // enum that owns the variant.
        if (target.kind.tag != Tag::Variant) return std::unexpected("runtime variant-field target has no enum owner");
        auto f = fields.find(inst.target);
        if (f == fields.end())
          return std::unexpected("missing runtime variant field locator for " + std::to_string(inst.target.def) + "/" +
                                 std::to_string(inst.target.field));
        kind = "variant_field";
        place_def = target.kind.owner();
        extra.push_back(backend_layout::user_identifier(target.name));
        extra.push_back(backend_layout::user_identifier(f->second));
        break;
      }
    }
    // A method lives in its owner's module file.
    hir::ModuleId module = target.kind.tag == Tag::Method ? hir.def(target.kind.owner()).module : hir.def(place_def).module;
    auto layout = layouts.find(module.value);
    if (layout == layouts.end())
      layout = layouts.emplace(module.value, backend_layout::BackendLayout::for_module_named(names, module.value, "__kez_module"))
                   .first;
    // Looks up place_def rather than the target, so for a variant it is the enum that needs a
    // place in this layout.
    auto place = layout->second.definitions.find(place_def.value);
    if (place == layout->second.definitions.end())
      return std::unexpected("runtime annotation target " + std::to_string(place_def.value) + " has no backend place");
    RuntimeAnnotationEntry entry;
    entry.annotation = def->second.name;
    // The module name is chosen in this order: the caller's unit name, then "main" for the root,
    // then the module path joined with dots. Segments {"app", "web"} become "app.web", and a root
    // listed in unit_names gets that name instead of "main".
    if (auto unit = unit_names.find(module.value); unit != unit_names.end()) {
      entry.module = unit->second;
    } else if (module == hir.root_module) {
      entry.module = "main";
    } else {
      const auto& segments = hir.module(module).path.segments;
      for (std::size_t i = 0; i < segments.size(); ++i) entry.module += (i ? "." : "") + segments[i];
    }
    entry.kind = std::move(kind);
    // The place's fields must come first, since the names in extra are relative to that place.
    entry.path = place->second.fields;
    entry.path.insert(entry.path.end(), extra.begin(), extra.end());
    entry.arguments = inst.arguments;
    entry.order_key = inst.source_order;
    entries.push_back(std::move(entry));
  }
  // A stable sort keeps index order between entries that share an order_key.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.order_key < b.order_key; });
  return entries;
}


// Entries follow the order of index.instances; no sort by source order takes place here. A failed
// lookup ends in internal_stop, so nullopt has the single meaning that no runtime use was found.
std::optional<lua_ir::Expr> bundle_registry_entries(const AnnotationIndex& index, const ast::Program& program,
                                                    const hir::ResolvedHir& hir,
                                                    const backend_layout::BackendLayout& layout) {
  FieldNames fields;
  bool any = false;
  std::vector<lua_ir::TableField> entries;
  const QualifiedNames names = annotations::names_from(hir);
  auto place_of = [&](hir::DefId def, const char* invariant) {
    auto it = layout.definitions.find(def.value);
    if (it == layout.definitions.end()) core::internal_stop(invariant);
    return it->second;
  };
  // Captures the map by reference and so sees the names filled in later, on the first runtime use.
  // It must not be called before that.
  auto field_name = [&](const AnnotationTarget& t) {
    auto it = fields.find(t);
    if (it == fields.end()) core::internal_stop("no entry found for key");
    return backend_layout::user_identifier(it->second);
  };
  for (const AnnotationInstance& inst : index.instances) {
    auto def = index.definitions.find(inst.annotation);
    if (def == index.definitions.end()) core::internal_stop("annotation instance has a schema");
    if (def->second.retention != AnnotationRetention::Runtime) continue;
    // The AST walk is put off until a runtime use turns up, and any keeps it from running again
    // for later uses.
    if (!any) collect_field_names(program.items, hir.root_module, hir, fields);
    any = true;
    const hir::DefData& target = hir.def(hir::DefId{inst.target.def});
    lua_ir::Expr target_expr;
    switch (inst.target.tag) {
      case AnnotationTarget::Tag::Definition:
        // A variant is reached as a member of its enum's place, the member that
        // runtime_variant_members lists it for.
        if (target.kind.tag == hir::DefKind::Tag::Variant)
          target_expr = place_of(target.kind.owner(), "runtime enum has a backend place")
                            .field(backend_layout::user_identifier(target.name))
                            .expression();
        else
          target_expr = place_of(target.id, "runtime definition has a backend place").expression();
        break;
      case AnnotationTarget::Tag::StructField:
        // A field is described by its owner's value plus its mapped name, and kind tells the two
        // field forms apart.
        target_expr = lua_ir::Expr::table(
            {lua_ir::TableField::named("owner", place_of(target.id, "runtime field owner has a backend place").expression()),
             lua_ir::TableField::named("member", lua_ir::Expr::string(lua_ir::lua_string(field_name(inst.target)))),
             lua_ir::TableField::named("kind", lua_ir::Expr::string(lua_ir::lua_string("field")))});
        break;
      case AnnotationTarget::Tag::VariantField:
        if (target.kind.tag != hir::DefKind::Tag::Variant) core::internal_stop("variant field has an enum variant identity");
        // The owner is the variant's member on the enum, not the enum itself, so member only has
        // to name the field within that variant.
        target_expr = lua_ir::Expr::table(
            {lua_ir::TableField::named("owner", place_of(target.kind.owner(), "runtime enum owner has a backend place")
                                                    .field(backend_layout::user_identifier(target.name))
                                                    .expression()),
             lua_ir::TableField::named("member", lua_ir::Expr::string(lua_ir::lua_string(field_name(inst.target)))),
             lua_ir::TableField::named("kind", lua_ir::Expr::string(lua_ir::lua_string("variant_field")))});
        break;
    }
    // Positional fields make the result a Lua sequence, one element per use.
    entries.push_back(lua_ir::TableField::positional(lua_ir::Expr::table(
        {lua_ir::TableField::named("annotation", lua_ir::Expr::string(lua_ir::lua_string(def->second.name))),
         lua_ir::TableField::named("target", std::move(target_expr)),
         lua_ir::TableField::named("args", annotation_arguments_expr(inst, names))})));
  }
  if (!any) return std::nullopt;
  return lua_ir::Expr::table(std::move(entries));
}

// Takes the entries by value, so sorting leaves the caller's list alone. An empty list returns
// before the header is written, which keeps the result truly empty.
std::string registry_module_text(std::vector<RuntimeAnnotationEntry> entries, const QualifiedNames& names) {
  if (entries.empty()) return {};
  // Sorted here too, so the text follows order_key whatever order the caller passes.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.order_key < b.order_key; });
  std::string out = "-- Generated by kezc. Runtime annotation metadata ABI 1.\nlocal entries = {\n";
  for (const auto& e : entries) {
    out += "    { annotation = " + lua_ir::lua_string(e.annotation) + ", target = { module = " + lua_ir::lua_string(e.module) +
           ", kind = " + lua_ir::lua_string(e.kind) + ", path = {";
    for (std::size_t i = 0; i < e.path.size(); ++i) {
      if (i > 0) out += ", ";
      out += lua_ir::lua_string(e.path[i]);
    }
    out += "} }, args = {";
    for (std::size_t i = 0; i < e.arguments.size(); ++i) {
      if (i > 0) out += ", ";
      // The bracketed string form keeps an argument name valid as a key even when it is a Lua
      // keyword such as end.
      out += "[" + lua_ir::lua_string(e.arguments[i].first) + "] = ";
      render_annotation_value(e.arguments[i].second, names, out);
    }
    out += "} },\n";
  }
  // Requiring the generated module installs the entries through set_entries and hands back the
  // annotations table of kez_std.
  out += "}\nlocal M = require(\"kez_std\").annotations\nM.set_entries(entries)\nreturn M\n";
  return out;
}

}  // namespace kez::codegen
