/*
 * Turns a checked program into one Lua file for each module with a source file of its own, plus a
 * registry file when runtime annotations exist. The entry point checks names and paths, collects
 * the modules as units with the root first, gathers program-wide facts once and runs a fresh
 * generator per unit over them. A generator lowers the body before it writes the header, because
 * only the lowered body tells which modules and runtime members are needed. The units'
 * dependencies form a graph that must have no cycle; afterwards extra require lines are inserted
 * for modules whose values were built without requiring them. Which types share their module's
 * table must be settled before the first unit is generated, since table names depend on it.
 */
#include "compiler/codegen/modules.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "common/core/stop.hpp"
#include "compiler/annotations/index.hpp"
#include "compiler/annotations/metadata.hpp"
#include "compiler/codegen/annotation_registry.hpp"
#include "compiler/codegen/lua_limits.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/from_typed.hpp"
#include "compiler/codegen/lower_impl.hpp"
#include "compiler/codegen/prelude.hpp"
#include "compiler/codegen/root_order.hpp"
#include "compiler/backend_layout/names.hpp"
#include "compiler/hir/builtins/builtins.hpp"
#include "compiler/typeck/typed_program.hpp"

namespace kez::codegen {
namespace {

using DefKind = backend_layout::ProgramNames::DefKind;
using backend_layout::module_class_name;
using backend_layout::module_table_identifier;
using backend_layout::user_identifier;

// The separator is added once `out` has text, so {"a", "b"} with "/" gives "a/b" and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& segments, std::string_view separator) {
  std::string out;
  for (const auto& segment : segments) {
    if (!out.empty()) out += separator;
    out += segment;
  }
  return out;
}

// Null means that the module has no Lua file of its own. Callers rely on that answer: some report
// it to the user, some climb to the parent, and some treat it as an internal error.
const std::string* unit_name(const UnitNames& units, std::uint32_t module) {
  for (const auto& [id, name] : units)
    if (id == module) return &name;
  return nullptr;
}

// What every unit reads of the whole program; built once per call.
struct Shared {
  // The members are references, so the objects behind them must outlive the generators; they are
  // locals of generate_modules_with_source_maps.
  const typeck::TypedProgram& typed;
  const ProgramFacts& facts;
  const ImplFacts& impls;
  const std::map<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t>& externs;
  const std::unordered_set<std::uint32_t>& metatable_types;
  const TraitMap& traits;
  // Pairs of module id and the name that `require` takes, with the root first.
  const UnitNames& units;
};

struct GeneratedUnit {
  GeneratedLuaModule file;
  std::uint32_t module_id = 0;
  // Must be in ascending order, because it is searched by bisection when the builds graph is
  // filled.
  std::vector<std::uint32_t> dependencies;
  // Modules whose values the file builds without requiring them, and where
  // in its text lines that require them go: among its other requires in
  // the order of module ids, as the bundle lays files out, or, with none,
  // where those would stand.
  std::set<std::uint32_t> built;
  std::vector<std::pair<std::uint32_t, std::size_t>> requires_at;  // (module, start of its line)
  // Byte offset just behind the require lines, before the blank line that ends them; a line with
  // no later module after it goes here.
  std::size_t require_at = 0;
  // When false, the header has no blank line for the require group yet, and require_built adds
  // one.
  bool has_requires = false;
};

// Generates one unit and is used once: the steps of `generate` fill the fields below in turn, and
// the require offsets are moved out at the end.
class UnitGen {
 public:
  // The shared facts and the unit are kept by reference and must outlive the generator; the two
  // strings are owned.
  UnitGen(const Shared& shared, const ModuleUnit& unit, std::string module_name, std::string output_path)
      : sh_(shared), unit_(unit), module_name_(std::move(module_name)), output_path_(std::move(output_path)) {}

  // Runs the steps in the order of the finished file's body: types and child links, externs,
  // functions, impls, exported aliases, then top-level statements. The header is built after them
  // and put in front. Exceeded Lua limits and unreachable modules come back as errors, while
  // broken internal tables stop the compiler.
  std::expected<GeneratedUnit, GenerationError> generate(const std::vector<std::filesystem::path>& lua_paths) {
    const std::uint32_t m = unit_.module_id;
    // Decides whether a type's table doubles as the module table; the table name, the class name
    // and the layout all follow from this choice.
    class_type_ = module_class_type(m);
    if (class_type_) {
      const std::string& type_name = sh_.facts.names.definitions[*class_type_].name;
      table_ = user_identifier(type_name);
      // When module and type give the same table name, the module's class name serves for both.
      // Otherwise the type name is appended, so type `T` in module `a.b` is documented as `a.b.T`.
      class_name_ = module_table_identifier(module_name_) == table_ ? module_class_name(module_name_)
                                                                     : module_name_ + "." + type_name;
    } else {
      table_ = module_table_identifier(module_name_);
      class_name_ = module_class_name(module_name_);
    }
    Codegen cg(sh_.facts, backend_layout::BackendLayout::for_module_named(sh_.facts.names, m, table_), m, true);
    cg.metatable_types = sh_.metatable_types;
    if (class_type_) {
      cg.module_class_type = *class_type_;
      cg.module_class_name = class_name_;
    }
    cg.note_raw_lua(*unit_.block);
    auto place = cg.layout.modules.find(m);
    if (place == cg.layout.modules.end()) core::internal_stop("modular unit has a module table");
    // The steps below write fields of the module table through this place, so it must be set
    // before the first of them.
    module_place_ = place->second;

    input_.program = &sh_.typed.program;
    input_.impls = &sh_.impls;
    if (sh_.typed.annotations)
      input_.variant_members = runtime_variant_members(*sh_.typed.annotations, sh_.typed.hir);

    children_and_types(cg);
    externs(cg);
    for (std::size_t i = 0; i < unit_.items->size(); ++i)
      if (const auto* fn = std::get_if<ast::FnDecl>(&(*unit_.items)[i])) gen_free_fn(cg, *fn, item_def(i), true);
    gen_impls(cg, *unit_.items, sh_.traits, m, sh_.impls);
    // An alias copies the value its place holds at that moment, so this has to follow the steps
    // that assign functions and types.
    export_aliases(cg);
    if (!unit_.block->stmts.empty() || unit_.block->tail) cg.builder.blank();
    // The unit's file must still hand over its module table when its
    // initialisation is left early; the root's leaving ends the program,
    // as in the bundle.
    if (!unit_.is_root && top_level_may_leave(*unit_.block)) {
      in_own_function(cg, [&] { init_entries(cg); });
    } else {
      init_entries(cg);
    }

    // Has to come after all lowering: the body's steps are what fill the required modules, runtime
    // imports and head globals that are listed here.
    auto header = this->header(cg, lua_paths);
    if (!header) return std::unexpected(header.error());
    lua_ir::Block block = std::exchange(cg.builder, lua_ir::Builder()).finish();
    // The header declares the module dependencies, runtime aliases and the
    // module table as locals of the file's chunk.
    std::size_t header_locals = cg.required_modules.size() + (cg.uses_table_create ? 1 : 0) +
                                head_global_count(cg.head_globals) + (class_type_ ? 0 : 1);
    for (const auto& [package, import] : cg.runtime_imports) header_locals += 1 + import.members.size();
    ChunkLimits limits;
    // The body is counted on its own and the header's locals are passed in, since both parts share
    // the local slots of one Lua chunk.
    limits.add(block);
    if (auto overflow = limits.local_overflow(header_locals))
      return std::unexpected("module `" + module_name_ + "`: " + local_overflow_message(*overflow));
    if (auto overflow = limits.nesting_overflow())
      return std::unexpected("module `" + module_name_ + "`: " + nesting_overflow_message(*overflow));
    if (auto overflow = limits.register_overflow(header_locals))
      return std::unexpected("module `" + module_name_ + "`: " + register_overflow_message(*overflow));
    if (auto overflow = limits.upvalue_overflow())
      return std::unexpected("module `" + module_name_ + "`: " + upvalue_overflow_message(*overflow));
    if (auto stray = limits.stray_jump()) {
      // A jump with a known source position is reported there with its diagnostic code; without
      // one, the module name has to show where to look.
      if (stray->at) return std::unexpected(GenerationError(stray_jump_message(*stray), *stray->at, core::DiagnosticCode::TypeInvalidBreak));
      return std::unexpected("module `" + module_name_ + "`: " + stray_jump_message(*stray));
    }
    // The mappings come from printing the body alone, and joining puts the header before it.
    JoinedLua joined = join_prelude_and_body(std::move(*header), lua_ir::print_with_source_map(block));
    std::string& text = joined.text;
    if (text.empty()) text = "\n";
    while (!text.ends_with("\n\n")) text += '\n';
    // Appended behind everything else, so no mapping has to move. This is the value other files
    // get from `require`.
    text += "return " + table_ + "\n";

    GeneratedUnit out;
    out.file = GeneratedLuaModule{module_name_, output_path_, std::move(text), std::move(joined.mappings), unit_.is_root};
    out.module_id = m;
    out.dependencies.assign(cg.required_modules.begin(), cg.required_modules.end());
    out.built = std::move(cg.built_modules);
    out.requires_at = std::move(requires_at_);
    out.require_at = require_at_;
    out.has_requires = has_requires_;
    return out;
  }

 private:
  // The one public struct or enum of a module, whose table then is the
  // module's table.
  std::optional<std::uint32_t> module_class_type(std::uint32_t m) const {
    // Declaration modules get no file, and modules marked by mark_separate_type_tables have a name
    // clash that forbids sharing one table.
    if (sh_.facts.names.modules[m].declaration || sh_.facts.names.separate_type_tables.contains(m)) return std::nullopt;
    std::optional<std::uint32_t> found;
    int count = 0;
    for (const auto& d : sh_.facts.names.definitions) {
      if ((d.kind == DefKind::Struct || d.kind == DefKind::Enum) && d.is_public && d.module == m) {
        ++count;
        found = d.id;
      }
    }
    // With two or more public types none can stand for the module, so each keeps a table of its
    // own.
    return count == 1 ? found : std::nullopt;
  }

  // Finds the definition of an item by module id and position in the item list. A missing entry
  // means that the typed tables do not match the syntax tree, which user input cannot explain, so
  // it stops the compiler.
  std::uint32_t item_def(std::size_t item) const {
    auto it = sh_.impls.item_defs.find({unit_.module_id, item});
    if (it == sh_.impls.item_defs.end())
      core::internal_stop("typed item " + std::to_string(unit_.module_id) + "/" + std::to_string(item) +
                          " has no resolved target");
    return it->second;
  }

  // The same lookup as item_def for items that are modules, with the same stop when there is no
  // entry.
  std::uint32_t child_module(std::size_t item) const {
    auto it = sh_.impls.item_modules.find({unit_.module_id, item});
    if (it == sh_.impls.item_modules.end())
      core::internal_stop("typed item " + std::to_string(unit_.module_id) + "/" + std::to_string(item) +
                          " is not a module");
    return it->second;
  }

  // Only modules with their own file are units; the rest of the module
  // tree has no Lua of its own in this layout.
  bool linked_child(const ast::Item::Module& item, std::uint32_t child) const {
    const auto& data = sh_.facts.names.modules[child];
    // The path is tested for being empty first, as front() on an empty vector is undefined.
    if (!data.path.empty() && data.path.front() == "__kez_builtin") return false;
    return !item.declaration && !data.declaration && item.file_backed;
  }

  void raw_line(Codegen& cg, std::string text) {
    cg.builder.statement({lua_ir::Statement::RawLine{std::move(text)}});
  }

  // Walks the items in source order, linking child files into the module table and emitting the
  // annotations and tables of structs and enums. Other items are left to later steps. Links stand
  // together without blank lines, while each type is set apart from what precedes it.
  void children_and_types(Codegen& cg) {
    bool emitted = false;
    bool last_was_link = false;
    const auto& items = *unit_.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ast::Item& item = items[i];
      if (const auto* module = std::get_if<ast::Item::Module>(&item)) {
        const std::uint32_t child = child_module(i);
        if (!linked_child(*module, child)) continue;
        if (emitted && !last_was_link) cg.builder.blank();
        // A file must not require itself, so its own id is left out.
        if (child != unit_.module_id) cg.required_modules.insert(child);
        auto child_place = cg.layout.modules.find(child);
        if (child_place == cg.layout.modules.end()) core::internal_stop("runtime child module has a backend alias");
        // The right side is the local that the header's require line declares for the child;
        // recording the id above is what makes that line appear.
        cg.builder.assign(module_place_.field(user_identifier(module->name)).expression(),
                          child_place->second.expression());
        emitted = last_was_link = true;
        continue;
      }
      const auto* en = std::get_if<ast::Item::Enum>(&item);
      const auto* st = std::get_if<ast::Item::Struct>(&item);
      if (en == nullptr && st == nullptr) continue;
      const std::uint32_t def = item_def(i);
      // An empty class_type_ compares unequal to any id, so without a class type this is false
      // throughout.
      const bool is_class = class_type_ == def;
      if (emitted) cg.builder.blank();
      if (en != nullptr) {
        raw_line(cg, "---@class " + (is_class ? class_name_ : en->name));
      } else {
        if (is_class)
          raw_line(cg, "---@class " + class_name_);
        else
          cg.emit_struct_annotation(item);
        for (const auto& field : st->fields) raw_line(cg, "---@field " + field.name + " " + cg.doc_type(field.ty));
      }
      emitted = true;
      last_was_link = false;
      // A type without a table still gets its annotation lines above, since those matter to tools
      // and not at run time.
      if (!gets_type_table(cg, def)) continue;
      auto place = cg.target_place(TargetRef::def(hir::DefId{def}));
      if (!place) core::internal_stop("module type has a backend place");
      // The table is created with room for the fields expected later, which spares Lua from
      // growing it step by step.
      Expr table = sized_table(cg, type_table_record_capacity(cg, input_, def));
      if (is_class) {
        // The class type's table is the module table, so it is declared as a local here, where the
        // header would otherwise have declared it, and is recorded as loaded at once.
        cg.local(place->text(), std::move(table));
        register_loading(cg);
      } else {
        cg.builder.assign(place->expression(), std::move(table));
      }
      if (cg.metatable_types.contains(def))
        cg.builder.assign(Expr::field(place->expression(), "__index"), place->expression());
      emit_variant_members(cg, input_, def, place->expression());
    }
  }

  // The module table is what `require` of this file yields; recording it
  // as loaded before any code of the file runs means a lookup that requires
  // this very module meanwhile (an annotation target read by the file's
  // own top-level code, or by the program started from its root file)
  // gets this table instead of running the file a second time.
  void register_loading(Codegen& cg) {
    // The key must be the same string that other files pass to `require`; both come from the
    // unit's name.
    cg.builder.assign(Expr::index(Expr::field(Expr::name("package"), "loaded"),
                                  Expr::string(lua_ir::lua_string(module_name_))),
                      module_place_.expression());
  }

  void externs(Codegen& cg) {
    const auto& items = *unit_.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const auto* block = std::get_if<ast::Item::Extern>(&items[i]);
      if (block == nullptr) continue;
      for (std::size_t j = 0; j < block->functions.size(); ++j) {
        // The key is module, item and position within the extern block, as one block can declare
        // several functions.
        auto def = sh_.externs.find({unit_.module_id, i, j});
        if (def == sh_.externs.end())
          core::internal_stop("typed extern " + std::to_string(unit_.module_id) + "/" + std::to_string(i) + "/" +
                              std::to_string(j) + " has no definition");
        // The ABI string of the block selects the binding: `lua-result` functions take a separate
        // path from plain ones.
        if (block->abi == "lua-result")
          cg.bind_result_extern(block->functions[j], def->second);
        else
          bind_plain_extern(cg, block->functions[j], def->second);
      }
    }
  }

  // Makes public items reachable in the module table under the names written in the source. This
  // matters when the Lua-safe name differs, as for a function called `end`, or when the item is
  // stored somewhere other than the module table.
  void export_aliases(Codegen& cg) {
    const auto& items = *unit_.items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const ast::Item& item = items[i];
      std::optional<Place> place;
      std::string name;
      if (const auto* fn = std::get_if<ast::FnDecl>(&item); fn && fn->is_pub) {
        place = cg.layout.target(TargetRef::def(hir::DefId{item_def(i)}));
        name = fn->name;
      } else if (const auto* s = std::get_if<ast::Item::Struct>(&item); s && s->is_pub && class_type_ != item_def(i)) {
        place = cg.layout.target(TargetRef::def(hir::DefId{item_def(i)}));
        name = s->name;
      } else if (const auto* e = std::get_if<ast::Item::Enum>(&item); e && e->is_pub && class_type_ != item_def(i)) {
        place = cg.layout.target(TargetRef::def(hir::DefId{item_def(i)}));
        name = e->name;
      } else if (const auto* m = std::get_if<ast::Item::Module>(&item);
                 m && class_type_ && m->is_pub && linked_child(*m, child_module(i))) {
        place = cg.layout.target(TargetRef::module(hir::ModuleId{child_module(i)}));
        name = m->name;
      }
      if (!place) continue;
      const std::string safe = user_identifier(name);
      // The item already sits under its own name in the module table, so an assignment would
      // merely repeat it.
      if (*place == module_place_.field(safe) && safe == name) continue;
      // The name is written as a string index, since a Lua keyword is not allowed after a dot.
      cg.builder.assign(Expr::index(module_place_.expression(), Expr::string(lua_ir::lua_string(name))),
                        place->expression());
    }
  }

  // Top-level statements in chunk order. Child modules are files of their
  // own: their statements run when this file requires them.
  void init_entries(Codegen& cg) {
    const ast::Block& body = *unit_.block;
    const auto& items = *unit_.items;
    // Gives the top-level statements an empty substitution scope of their own; the pop at the end
    // must match it.
    cg.substitutions.emplace_back();
    for (const auto& chunk : *unit_.chunks) {
      if (const auto* stmt = std::get_if<ast::ChunkEntry::Stmt>(&chunk)) {
        lower_top_level_statement(cg, body, stmt->index);
        continue;
      }
      const auto& entry = std::get<ast::ChunkEntry::Item>(chunk);
      if (entry.index >= items.size()) core::internal_stop("top-level item index is in range");
      const auto* child = std::get_if<ast::Item::Module>(&items[entry.index]);
      // Functions, types and externs were emitted by the earlier steps, so module items are the
      // ones that still matter here.
      if (child == nullptr || child->declaration) continue;
      const std::uint32_t id = child_module(entry.index);
      if (child->file_backed) {
        // Recording the id is enough: the header writes a require line for every recorded module,
        // and that runs the child's statements.
        if (id != unit_.module_id && !sh_.facts.names.modules[id].declaration) cg.required_modules.insert(id);
      } else {
        require_files_below(cg, *child, id);
      }
    }
    cg.substitutions.pop_back();
  }

  // A directory module has no file, but the bundle runs the top-level code
  // of the files below it; requiring them keeps both layouts alike.
  void require_files_below(Codegen& cg, const ast::Item::Module& inline_module, std::uint32_t id) {
    // Uses an explicit work list, so deeply nested directories do not deepen the call stack. The
    // visiting order is free, because the ids are collected first and written out later by the
    // header.
    std::vector<std::pair<const ast::Item::Module*, std::uint32_t>> work{{&inline_module, id}};
    while (!work.empty()) {
      auto [module, module_id] = work.back();
      work.pop_back();
      for (std::size_t i = 0; i < module->items.size(); ++i) {
        const auto* child = std::get_if<ast::Item::Module>(&module->items[i]);
        if (child == nullptr || child->declaration) continue;
        auto found = sh_.impls.item_modules.find({module_id, i});
        if (found == sh_.impls.item_modules.end())
          core::internal_stop("typed item " + std::to_string(module_id) + "/" + std::to_string(i) + " is not a module");
        if (sh_.facts.names.modules[found->second].declaration) continue;
        // The search stops at a module with a file, as that file requires the modules below
        // itself.
        if (child->file_backed)
          cg.required_modules.insert(found->second);
        else
          work.emplace_back(child, found->second);
      }
    }
  }

  // Closes the last line if it is still open and adds one blank line: both "x" and "x\n" become
  // "x\n\n".
  static void end_block(std::string& out) {
    if (!out.ends_with('\n')) out += '\n';
    out += '\n';
  }

  // Builds the text ahead of the body: banner, search path, requires, local aliases of runtime
  // members, and the module table unless a class type provides it. It also records the offsets
  // that require_built needs later, so `out` must not change ahead of those places afterwards.
  std::expected<std::string, std::string> header(Codegen& cg, const std::vector<std::filesystem::path>& lua_paths) {
    std::string out(kModuleBanner);
    // The search path is set by the root alone, which runs first, and it has to precede the first
    // `require` for that call to find its file.
    if (unit_.is_root) {
      std::string path;
      // The entry point has already run the same check on these paths, so a failure here is an
      // internal error and not the user's.
      if (!append_lua_search_path(path, lua_paths))
        core::internal_stop("Lua search paths are validated before module generation");
      if (!path.empty()) {
        out += path;
        end_block(out);
      }
    }
    if (auto std_import = cg.runtime_imports.find("kez_std"); std_import != cg.runtime_imports.end()) {
      append_runtime_require(out, std_import->first, std_import->second);
      end_block(out);
    }
    // The lines are gathered apart from `out`, so their offsets start at 0 until the header's
    // length so far is known.
    std::string require_lines;
    for (const std::uint32_t module : cg.required_modules) {
      auto place = cg.layout.modules.find(module);
      if (place == cg.layout.modules.end()) core::internal_stop("module dependency has a backend alias");
      const std::string* name = unit_name(sh_.units, module);
      if (name == nullptr) {
        // Only modules with a source file of their own become Lua files;
        // anything else of the module tree cannot be required.
        const std::string shown = joined(sh_.facts.names.modules[module].path, "::");
        return std::unexpected("modules output cannot reach module `" + (shown.empty() ? module_name_ : shown) +
                               "` from `" + module_name_ +
                               "`: it has no source file of its own, so it is no Lua module; build a bundle instead");
      }
      // Taken before the line is appended, so it marks the start of the line.
      requires_at_.emplace_back(module, require_lines.size());
      require_lines += "local " + place->second.text() + " = require(" + lua_ir::lua_string(*name) + ")\n";
    }
    for (const auto& [package, import] : cg.runtime_imports)
      if (package != "kez_std") append_runtime_require(require_lines, package, import);
    has_requires_ = !require_lines.empty();
    // Must run before the lines are appended, while out.size() is still their start: an offset of
    // 30 behind 100 bytes of header becomes 130.
    for (auto& [module, at] : requires_at_) at += out.size();
    if (has_requires_) {
      out += require_lines;
      if (!out.ends_with('\n')) out += '\n';
    }
    // Read before the blank line is added, so a line inserted here later joins the group above it.
    require_at_ = out.size();
    if (has_requires_) out += '\n';
    // These locals read fields of the imported runtime tables, so they have to follow all the
    // require lines.
    std::string members;
    for (const auto& [package, import] : cg.runtime_imports)
      for (const auto& [export_name, local_name] : import.members)
        members += "local " + local_name + " = " + lua_ir::lua_member(import.alias, export_name) + "\n";
    if (cg.uses_table_create) members += kTableCreateAlias;
    append_head_globals(members, cg.head_globals);
    if (!members.empty()) {
      out += members;
      end_block(out);
    }
    // With a class type the body declares the table and records it as loaded, see
    // children_and_types.
    if (!class_type_) {
      out += "---@class " + class_name_ + "\nlocal " + table_ + " = {}\n";
      out += "package.loaded[" + lua_ir::lua_string(module_name_) + "] = " + table_ + "\n";
    }
    return out;
  }

  const Shared& sh_;
  const ModuleUnit& unit_;
  std::string module_name_;
  std::string output_path_;
  // Empty when the module has a plain table of its own, which the header then declares.
  std::optional<std::uint32_t> class_type_;
  std::string table_;
  std::string class_name_;
  Place module_place_;
  BundleInput input_;
  // Filled by `header`: the module of each require line and the line's offset in the finished
  // text.
  std::vector<std::pair<std::uint32_t, std::size_t>> requires_at_;
  std::size_t require_at_ = 0;
  bool has_requires_ = false;
};

// The unit a module's code is part of: the module itself or the nearest
// module above it with a file of its own.
std::optional<std::uint32_t> unit_of(const backend_layout::ProgramNames& names, const UnitNames& units,
                                     std::uint32_t module) {
  std::optional<std::uint32_t> at = module;
  while (at && unit_name(units, *at) == nullptr) at = names.modules[*at].parent;
  return at;
}

// Lines that require, for their top-level statements only, modules whose
// values `unit` builds; the text after them moves along with its mappings.
void require_built(GeneratedUnit& unit, const std::vector<std::uint32_t>& modules, const UnitNames& units) {
  if (modules.empty()) return;
  // Each line goes before the first require of a later module; the last
  // ones first, so that the places of the earlier ones stay put.
  std::size_t added = 0;
  for (auto m = modules.rbegin(); m != modules.rend(); ++m) {
    const std::string* name = unit_name(units, *m);
    if (name == nullptr) core::internal_stop("a built module is a unit");
    const auto later = std::find_if(unit.requires_at.begin(), unit.requires_at.end(),
                                    [&](const auto& line) { return line.first > *m; });
    const std::size_t at = later == unit.requires_at.end() ? unit.require_at : later->second;
    const std::string line = "require(" + lua_ir::lua_string(*name) + ")\n";
    unit.file.lua.insert(at, line);
    added += line.size();
  }
  if (!unit.has_requires) {
    // With no requires of its own the unit has all new lines standing together at require_at, so
    // the blank line that closes the group belongs right behind them.
    unit.file.lua.insert(unit.require_at + added, "\n");
    ++added;
  }
  // The inserted text lies in the header and so ahead of all mapped code, which is why each
  // mapping moves by the full amount.
  for (auto& mapping : unit.file.mappings) {
    mapping.generated_start += added;
    mapping.generated_end += added;
  }
}

}  // namespace

// Appends the modules that become files, each before the modules below it. The units point into
// the syntax tree, which must outlive them.
void collect_module_units(const typeck::TypedProgram& typed, const std::vector<ast::Item>& items,
                          std::uint32_t module, std::vector<ModuleUnit>& units) {
  // Pre-order with an explicit stack: deep module trees never deepen the
  // call stack.
  struct Frame {
    const std::vector<ast::Item>* items;
    std::uint32_t module;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{&items, module, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.items->size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before a child is pushed, because the push may move the frames and
    // leave `top` dangling.
    const std::size_t i = top.next++;
    const auto* child = std::get_if<ast::Item::Module>(&(*top.items)[i]);
    if (child == nullptr || child->declaration) continue;
    const std::uint32_t id = typed.child_module(hir::ModuleId{top.module}, static_cast<std::uint32_t>(i)).value;
    if (typed.hir.module(hir::ModuleId{id}).declaration) continue;
    // A directory module yields no unit, but it is still pushed below so that files underneath it
    // are found.
    if (child->file_backed) units.push_back({&child->items, &child->body, &child->chunks, id, false});
    stack.push_back({&child->items, id, 0});
  }
}

// Selects the `builds` edges that can become require lines without closing a cycle. Both graphs
// are combined and split into components, and an edge stays if its ends lie in different ones. If
// A builds B while B requires A, both share a component and the edge is dropped.
RequireGraph orders_to_keep(const RequireGraph& required, const RequireGraph& builds) {
  std::map<std::uint32_t, std::uint32_t> dense;
  for (const RequireGraph* graph : {&required, &builds})
    for (const auto& [from, to] : *graph) {
      dense.emplace(from, 0);
      for (const std::uint32_t m : to) dense.emplace(m, 0);
    }
  std::uint32_t next = 0;
  // Numbers the modules in ascending order, so ids 4, 9 and 20 become 0, 1 and 2 and can index
  // vectors.
  for (auto& [module, index] : dense) index = next++;
  std::vector<std::vector<std::uint32_t>> graph(dense.size());
  for (const RequireGraph* edges : {&required, &builds})
    for (const auto& [from, to] : *edges)
      for (const std::uint32_t m : to) graph[dense.at(from)].push_back(dense.at(m));
  for (auto& successors : graph) {
    std::sort(successors.begin(), successors.end());
    // `unique` drops only neighbouring repeats, so the list is sorted first; an edge may occur in
    // both graphs.
    successors.erase(std::unique(successors.begin(), successors.end()), successors.end());
  }
  std::vector<std::size_t> component(graph.size());
  const auto components = function_components(graph);
  for (std::size_t c = 0; c < components.size(); ++c)
    for (const std::uint32_t node : components[c]) component[node] = c;
  RequireGraph kept;
  for (const auto& [from, to] : builds)
    for (const std::uint32_t m : to)
      if (component[dense.at(from)] != component[dense.at(m)]) kept[from].push_back(m);
  for (auto& [from, to] : kept) {
    // require_built depends on this order to place its lines, and a repeated id would give a
    // second line.
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
  }
  return kept;
}

// Depth-first search with an explicit path. Meeting a module that is still on the path closes a
// cycle, while a finished module is known to lead to none and is not entered again. The result
// begins and ends with the same module; no cycle gives nullopt.
std::optional<std::vector<std::uint32_t>> find_module_dependency_cycle(const RequireGraph& graph) {
  enum class State : std::uint8_t { Unseen, OnPath, Finished };
  std::map<std::uint32_t, State> state;
  auto state_of = [&](std::uint32_t m) {
    auto it = state.find(m);
    return it == state.end() ? State::Unseen : it->second;
  };
  // Static, because the lambda returns a reference and needs an empty list that outlives the call.
  static const std::vector<std::uint32_t> kNone;
  auto requires_of = [&](std::uint32_t m) -> const std::vector<std::uint32_t>& {
    auto it = graph.find(m);
    return it == graph.end() ? kNone : it->second;
  };
  // The path as (module, position of its next requirement).
  std::vector<std::pair<std::uint32_t, std::size_t>> path;
  // Starting from each unseen module also covers parts of the graph that the first start does not
  // reach.
  for (const auto& [start, unused] : graph) {
    if (state_of(start) != State::Unseen) continue;
    state[start] = State::OnPath;
    path.emplace_back(start, 0);
    while (!path.empty()) {
      auto& [m, next] = path.back();
      const auto& deps = requires_of(m);
      if (next >= deps.size()) {
        state[m] = State::Finished;
        path.pop_back();
        continue;
      }
      // The position moves on before a deeper module is pushed; the push may invalidate `m` and
      // `next`, so neither is used after it.
      const std::uint32_t d = deps[next++];
      const State s = state_of(d);
      if (s == State::Unseen) {
        state[d] = State::OnPath;
        path.emplace_back(d, 0);
      } else if (s == State::OnPath) {
        // The path from the first sight of `d` onward is the cycle. With 1 requiring 2, 2
        // requiring 3 and 3 requiring 2 this gives 2, 3, 2 and leaves out 1; a module requiring
        // itself gives its id twice.
        auto from = std::find_if(path.begin(), path.end(), [d](const auto& entry) { return entry.first == d; });
        if (from == path.end()) core::internal_stop("active dependency is on the DFS stack");
        std::vector<std::uint32_t> cycle;
        for (auto it = from; it != path.end(); ++it) cycle.push_back(it->first);
        cycle.push_back(d);
        return cycle;
      }
    }
  }
  return std::nullopt;
}

namespace {

// The names a module's table holds for the module itself: its functions,
// types and externs, under their Lua names and their own, and the links
// to its child files.
std::set<std::string> module_member_keys(const backend_layout::ProgramNames& names, std::uint32_t module,
                                         std::uint32_t type) {
  std::set<std::string> keys;
  for (const auto& d : names.definitions) {
    // The type itself is left out, because its table would be the module table and not an entry in
    // it.
    if (d.module != module || d.id == type) continue;
    if (d.kind != DefKind::Function && d.kind != DefKind::Struct && d.kind != DefKind::Enum &&
        d.kind != DefKind::ExternFunction)
      continue;
    // Both spellings count, since export_aliases adds the source name beside the Lua-safe one.
    keys.insert(user_identifier(d.name));
    keys.insert(d.name);
  }
  for (const auto& m : names.modules) {
    // Mirrors the links of children_and_types: modules without a file or with declarations alone
    // put nothing in the table.
    if (m.parent != module || m.path.empty() || m.declaration || !m.file_backed) continue;
    keys.insert(user_identifier(m.path.back()));
    keys.insert(m.path.back());
  }
  return keys;
}

}  // namespace

// Finds modules whose one public type cannot share the module table because a member of the type
// has the same name as a member of the module. A struct with method `new` beside a free function
// `new` would otherwise have one overwrite the other. The result is stored in `names`, so this
// must run before module_class_type reads it.
void mark_separate_type_tables(const typeck::TypedProgram& typed, const ImplFacts& impls,
                               backend_layout::ProgramNames& names) {
  std::map<std::uint32_t, std::optional<std::uint32_t>> single;  // module -> its one public type
  for (const auto& d : names.definitions) {
    if ((d.kind != DefKind::Struct && d.kind != DefKind::Enum) || !d.is_public) continue;
    if (d.module >= names.modules.size() || names.modules[d.module].declaration) continue;
    auto [it, fresh] = single.emplace(d.module, d.id);
    // A second public type clears the entry but leaves the key in place, so a third one cannot set
    // it again.
    if (!fresh) it->second = std::nullopt;
  }
  std::map<std::uint32_t, std::set<std::string>> type_keys;
  for (const auto& [module, type] : single)
    if (type) type_keys[*type];
  if (type_keys.empty()) return;
  // Collects the names that will be fields of the type's table: its own methods here, then
  // inherited ones, then annotated variants.
  for (const auto& d : names.definitions)
    if (d.kind == DefKind::Method && d.owner && type_keys.contains(*d.owner))
      type_keys[*d.owner].insert(user_identifier(d.name));
  for (const auto& [key, inherited] : impls.inherited)
    if (type_keys.contains(key.first) && key.second < names.definitions.size())
      type_keys[key.first].insert(user_identifier(names.definitions[key.second].name));
  // Variants named by runtime annotations keep their tags in the table.
  if (typed.annotations)
    for (const auto& [type, variants] : runtime_variant_members(*typed.annotations, typed.hir))
      if (type_keys.contains(type))
        for (const auto& name : variants) type_keys[type].insert(user_identifier(name));
  for (const auto& [module, type] : single) {
    if (!type) continue;
    const std::set<std::string> members = module_member_keys(names, module, *type);
    const auto& keys = type_keys[*type];
    // One shared key is enough to give the type a table of its own.
    if (std::any_of(keys.begin(), keys.end(), [&](const std::string& key) { return members.contains(key); }))
      names.separate_type_tables.insert(module);
  }
}

namespace {

// Gives nullopt when there are no annotations or none that are kept at run time, so that no empty
// registry file is written. An error from collecting the entries is passed on.
std::expected<std::optional<GeneratedLuaModule>, std::string> registry_file(
    const typeck::TypedProgram& typed, const backend_layout::ProgramNames& program_names, const UnitNames& units) {
  if (!typed.annotations) return std::nullopt;
  std::map<std::uint32_t, std::string> names;
  for (const auto& [id, name] : units) names.emplace(id, name);
  auto entries =
      runtime_annotation_entries(*typed.annotations, typed.program, typed.hir, program_names, names);
  if (!entries) return std::unexpected(std::move(entries.error()));
  if (entries->empty()) return std::nullopt;
  GeneratedLuaModule file;
  file.module_name = "kez_annotations";
  file.output_path = std::string(kAnnotationRegistryPath);
  file.lua = registry_module_text(std::move(*entries), annotations::names_from(typed.hir));
  return file;
}

}  // namespace

std::expected<std::optional<GeneratedLuaModule>, std::string> module_annotation_outputs(
    const typeck::TypedProgram& typed, const UnitNames& units) {
  ProgramFacts facts = facts_from_checked(typed.hir, typed.type_info, builtins::CodegenRules::default_rules());
  const ImplFacts impls = impl_facts_of(typed.hir);
  // The entries depend on where type tables live, so the names are marked here just as for full
  // generation.
  mark_separate_type_tables(typed, impls, facts.names);
  return registry_file(typed, facts.names, units);
}

// Checks the request, generates the units, links their load order and adds the registry file. Any
// error ends the run without a partial result. The root comes first in the output and the
// registry, if there is one, last.
std::expected<GeneratedLuaModules, GenerationError> generate_modules_with_source_maps(
    const typeck::TypedProgram& typed, const builtins::CodegenRules& rules, std::string_view root_output,
    const std::vector<std::filesystem::path>& lua_paths) {
  if (typed.program.declaration) return std::unexpected(std::string("modules output requires an executable `.kez` root"));
  if (root_output.empty() || root_output.find('/') != std::string_view::npos ||
      root_output.find('\\') != std::string_view::npos || !root_output.ends_with(".lua"))
    return std::unexpected(std::string("module root output must be one relative `.lua` filename"));
  // The text is thrown away; just the check matters here, so that bad paths are reported before
  // any work is done.
  std::string scratch;
  if (auto valid = append_lua_search_path(scratch, lua_paths); !valid) return std::unexpected(std::move(valid.error()));

  const std::uint32_t root = typed.hir.root_module.value;
  // The root is placed first by hand and collect_module_units appends the others. `units`, `names`
  // and `unit_paths` are read with the same index below, so they have to stay in step.
  std::vector<ModuleUnit> units{{&typed.program.items, &typed.program.body, &typed.program.chunks, root, true}};
  collect_module_units(typed, typed.program.items, root, units);

  std::set<std::string> output_paths{std::string(root_output)};
  // This name passes the suffix test above but would leave an empty module name.
  if (root_output == ".lua") return std::unexpected(std::string("module root output must have a non-empty file stem"));
  // Cuts off the four characters of `.lua`, so "main.lua" makes the root's module name "main".
  UnitNames names{{root, std::string(root_output.substr(0, root_output.size() - 4))}};
  std::vector<std::string> unit_paths{std::string(root_output)};
  for (std::size_t u = 1; u < units.size(); ++u) {
    const auto& segments = typed.hir.module(hir::ModuleId{units[u].module_id}).path.segments;
    // Segments a and b give the file `a/b.lua` and the name `a.b`, which `require` turns back into
    // that path. The root's output is already in the set, so a module `main` beside the root
    // output `main.lua` is refused.
    std::string path = joined(segments, "/") + ".lua";
    if (!output_paths.insert(path).second) return std::unexpected("multiple Kez modules map to `" + path + "`");
    names.emplace_back(units[u].module_id, joined(segments, "."));
    unit_paths.push_back(std::move(path));
  }

  ProgramFacts facts = facts_from_typed(typed, rules);
  // A unit of the same name as a runtime package would be what `require`
  // finds in the output directory, in place of the runtime every file needs.
  if (facts.standard) {
    std::set<std::string, std::less<>> packages;
    for (const auto* table : {&facts.standard->modules, &facts.standard->runtime_helpers})
      for (const auto& [name, module] : *table) packages.insert(module.module);
    for (const auto& [file, module] : facts.standard->by_declaration_file) packages.insert(module.module);
    for (const auto& [id, name] : names)
      if (packages.contains(name))
        return std::unexpected("modules output cannot name a Kez module `" + name +
                               "`: the generated files require the runtime package of that name");
  }
  // Lua preloads its own libraries: `require("table")` answers Lua's table
  // library before the search path is looked at, so a unit of such a name
  // would never run. The root is run directly and never required.
  for (std::size_t u = 1; u < names.size(); ++u) {
    static constexpr std::string_view kPreloaded[] = {"_G",     "coroutine", "debug", "io",    "math",
                                                      "os",     "package",   "string", "table", "utf8"};
    const std::string& name = names[u].second;
    if (std::find(std::begin(kPreloaded), std::end(kPreloaded), name) != std::end(kPreloaded))
      return std::unexpected("modules output cannot name a Kez module `" + name +
                             "`: `require` finds Lua's own library of that name");
  }
  const ImplFacts impls = impl_facts_of(typed.hir);
  const auto externs = extern_functions_of(typed.hir);
  std::unordered_set<std::uint32_t> metatable_types;
  collect_metatable_types(typed.program.items, root, impls, metatable_types);
  // Has to come before the generators are run, since they read the marks through the shared facts.
  mark_separate_type_tables(typed, impls, facts.names);
  TraitMap traits;
  collect_traits(typed.program.items, root, impls, traits);
  const Shared shared{typed, facts, impls, externs, metatable_types, traits, names};

  std::vector<GeneratedUnit> generated;
  RequireGraph graph;
  RequireGraph builds;
  for (std::size_t u = 0; u < units.size(); ++u) {
    auto unit = UnitGen(shared, units[u], names[u].second, unit_paths[u]).generate(lua_paths);
    if (!unit) return std::unexpected(std::move(unit.error()));
    graph[unit->module_id] = unit->dependencies;
    // The root runs last in any case and no file requires it.
    for (const std::uint32_t m : unit->built)
      if (auto to = unit_of(facts.names, names, m); to && *to != root && *to != unit->module_id &&
                                                    !std::binary_search(unit->dependencies.begin(),
                                                                        unit->dependencies.end(), *to))
        builds[unit->module_id].push_back(*to);
    generated.push_back(std::move(*unit));
  }
  // Checked over the finished graph: while a file is loading, `require` cannot run another file
  // that waits for it, so such modules have no valid load order.
  if (auto cycle = find_module_dependency_cycle(graph)) {
    std::vector<std::string> cycle_names;
    for (const std::uint32_t m : *cycle) {
      const std::string* name = unit_name(names, m);
      if (name == nullptr) core::internal_stop("generated module has a package name");
      cycle_names.push_back(*name);
    }
    return std::unexpected("modules output cannot lower cyclic Lua require dependency: " + joined(cycle_names, " -> "));
  }

  // Waits until all units exist, because an edge can be judged only against the requirements of
  // the whole program.
  const RequireGraph kept = orders_to_keep(graph, builds);
  for (auto& unit : generated)
    if (auto found = kept.find(unit.module_id); found != kept.end()) require_built(unit, found->second, names);

  GeneratedLuaModules out;
  out.root_output = std::string(root_output);
  for (auto& unit : generated) out.generated.push_back(std::move(unit.file));
  auto registry = registry_file(typed, facts.names, names);
  if (!registry) return std::unexpected(std::move(registry.error()));
  if (*registry) {
    // The registry has a fixed path, which a Kez module may already have taken for its own file.
    if (!output_paths.insert((*registry)->output_path).second)
      return std::unexpected("runtime annotation metadata conflicts with `" + (*registry)->output_path + "`");
    out.generated.push_back(std::move(**registry));
  }
  return out;
}

}  // namespace kez::codegen
