#include "compiler/codegen/bundle.hpp"

#include <algorithm>
#include <deque>
#include <set>

#include "common/core/stop.hpp"
#include "compiler/backend_layout/names.hpp"
#include "compiler/codegen/lua_limits.hpp"
#include "compiler/codegen/modules.hpp"
#include "compiler/codegen/root_order.hpp"
#include "compiler/ast/walk.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace kez::codegen {
namespace {

using DefKind = backend_layout::ProgramNames::DefKind;

std::optional<std::uint32_t> item_def(const BundleInput& input, std::uint32_t module, std::size_t item) {
  auto it = input.impls->item_defs.find({module, item});
  if (it == input.impls->item_defs.end()) return std::nullopt;
  return it->second;
}

std::uint32_t item_def_or_stop(const BundleInput& input, std::uint32_t module, std::size_t item) {
  auto def = item_def(input, module, item);
  if (!def) core::internal_stop("typed item " + std::to_string(module) + "/" + std::to_string(item) +
                                " has no resolved target");
  return *def;
}

std::uint32_t child_module(const BundleInput& input, std::uint32_t module, std::size_t item) {
  auto it = input.impls->item_modules.find({module, item});
  if (it == input.impls->item_modules.end())
    core::internal_stop("typed item " + std::to_string(module) + "/" + std::to_string(item) + " is not a module");
  return it->second;
}

Place place_or_stop(Codegen& cg, std::uint32_t def, const char* what) {
  auto place = cg.target_place(TargetRef::def(hir::DefId{def}));
  if (!place) core::internal_stop(what);
  return *place;
}

void raw_line(Codegen& cg, std::string text) { cg.builder.statement({lua_ir::Statement::RawLine{std::move(text)}}); }

bool has_methods(const Codegen& cg, std::uint32_t type) { return cg.owned_members().methods.contains(type); }

// The operator metamethods the impls of `items` give each type, and those
// of the impls in every module below.
void operator_aliases(const BundleInput& input, std::uint32_t module, const std::vector<ast::Item>& items,
                      std::map<std::uint32_t, std::set<std::string>>& keys) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* m = std::get_if<ast::Item::Module>(&items[i])) {
      if (!m->declaration) operator_aliases(input, child_module(input, module, i), m->items, keys);
      continue;
    }
    const auto* impl = std::get_if<ast::Item::Impl>(&items[i]);
    if (impl == nullptr) continue;
    auto target = input.impls->impl_targets.find({module, i});
    if (target == input.impls->impl_targets.end() || target->second.kind != ImplTarget::Kind::BuiltinTrait) continue;
    for (const auto& method : impl->methods)
      if (auto alias = op_alias(target->second.builtin, method.name)) keys[target->second.self_type].insert(*alias);
  }
}

// Impls may sit in any module of the program: they are walked once, on the
// first question, for every type.
const std::set<std::string>* operator_aliases_of(const BundleInput& input, std::uint32_t root, std::uint32_t type) {
  if (!input.operator_keys) {
    input.operator_keys.emplace();
    operator_aliases(input, root, input.program->items, *input.operator_keys);
  }
  auto found = input.operator_keys->find(type);
  return found == input.operator_keys->end() ? nullptr : &found->second;
}

void type_table_keys(const Codegen& cg, const BundleInput& input, std::uint32_t type, std::set<std::string>& keys) {
  if (cg.metatable_types.contains(type)) keys.insert("__index");
  if (auto variants = input.variant_members.find(type); variants != input.variant_members.end())
    for (const auto& name : variants->second) keys.insert(backend_layout::user_identifier(name));
  const auto& methods_by_owner = cg.owned_members().methods;
  if (auto methods = methods_by_owner.find(type); methods != methods_by_owner.end()) {
    for (std::uint32_t index : methods->second)
      keys.insert(backend_layout::user_identifier(cg.facts.names.definitions[index].name));
  }
}

// Frees `body` when the input allows it. The program is the caller's and
// not const, only seen through a const view, so writing to it is sound.
void release_body(const BundleInput& input, const ast::Block& body) {
  if (input.release_bodies) const_cast<ast::Block&>(body) = ast::Block{};
}

// Impl methods are generated once each; a trait's default bodies may be
// generated again for any later impl of the trait, so they stay.
void release_impl_bodies(const BundleInput& input, const std::vector<ast::Item>& items) {
  if (!input.release_bodies) return;
  for (const auto& item : items)
    if (const auto* impl = std::get_if<ast::Item::Impl>(&item))
      for (const auto& method : impl->methods) release_body(input, method.body);
}

class BundleGen {
 public:
  BundleGen(Codegen& cg, const BundleInput& input) : cg_(cg), in_(input) {}

  void type_tables_of_root() {
    const auto& items = in_.program->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const auto* e = std::get_if<ast::Item::Enum>(&items[i])) {
        raw_line(cg_, "---@class " + e->name);
      } else if (const auto* s = std::get_if<ast::Item::Struct>(&items[i])) {
        cg_.emit_struct_annotation(items[i]);
        for (const auto& field : s->fields) raw_line(cg_, "---@field " + field.name + " " + cg_.doc_type(field.ty));
      } else {
        continue;
      }
      const std::uint32_t def = item_def_or_stop(in_, root(), i);
      if (!gets_type_table(cg_, def)) continue;
      const Place place = place_or_stop(cg_, def, "root type has a backend place");
      cg_.local(place.text(), sized_table(cg_, type_table_record_capacity(cg_, in_, def)));
      const Expr table = place.expression();
      if (cg_.metatable_types.contains(def)) cg_.builder.assign(Expr::field(table, "__index"), table);
      emit_variant_members(cg_, in_, def, table);
    }
  }

  void declare_mod(const ast::Item::Module& module, std::uint32_t m) {
    auto place = cg_.target_place(TargetRef::module(hir::ModuleId{m}));
    if (!place) core::internal_stop("runtime module has a backend place");
    cg_.builder.blank();
    raw_line(cg_, "---@class " + place->text());
    const std::uint32_t n = module_table_record_capacity(cg_, in_, module, m);
    if (n > 0 || module.file_backed) {
      Expr table = sized_table(cg_, n);
      if (cg_.module(m).parent == root())
        cg_.local(place->text(), std::move(table));
      else
        cg_.builder.assign(place->expression(), std::move(table));
    }
    for (std::size_t i = 0; i < module.items.size(); ++i) {
      if (!std::holds_alternative<ast::Item::Struct>(module.items[i]) &&
          !std::holds_alternative<ast::Item::Enum>(module.items[i]))
        continue;
      const std::uint32_t def = item_def_or_stop(in_, m, i);
      if (!gets_type_table(cg_, def)) continue;
      const Place type_place = place_or_stop(cg_, def, "module type has a backend place");
      const Expr table = type_place.expression();
      cg_.builder.assign(table, sized_table(cg_, type_table_record_capacity(cg_, in_, def)));
      if (cg_.metatable_types.contains(def)) cg_.builder.assign(Expr::field(table, "__index"), table);
      emit_variant_members(cg_, in_, def, table);
    }
    for (std::size_t i = 0; i < module.items.size(); ++i)
      if (const auto* child = std::get_if<ast::Item::Module>(&module.items[i]); child && !child->declaration)
        declare_mod(*child, child_module(in_, m, i));
  }

  void bind_externs(const std::vector<ast::Item>& items, std::uint32_t m) {
    const std::uint32_t saved = cg_.current_module;
    cg_.current_module = m;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const auto* block = std::get_if<ast::Item::Extern>(&items[i])) {
        for (std::size_t j = 0; j < block->functions.size(); ++j) {
          auto def = in_.extern_functions.find({m, i, j});
          if (def == in_.extern_functions.end())
            core::internal_stop("typed extern " + std::to_string(m) + "/" + std::to_string(i) + "/" +
                                std::to_string(j) + " has no definition");
          if (block->abi == "lua-result")
            cg_.bind_result_extern(block->functions[j], def->second);
          else
            codegen::bind_plain_extern(cg_, block->functions[j], def->second);
        }
      } else if (const auto* child = std::get_if<ast::Item::Module>(&items[i]); child && !child->declaration) {
        bind_externs(child->items, child_module(in_, m, i));
      }
    }
    cg_.current_module = saved;
  }

  void root_functions() {
    std::vector<RootFunction> functions;
    const auto& items = in_.program->items;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (const auto* fn = std::get_if<ast::FnDecl>(&items[i]))
        functions.push_back({i, item_def_or_stop(in_, root(), i), fn});
    for (const auto& component : root_function_schedule(functions, cg_.facts)) {
      const bool shared = component.size() >= 2;
      if (shared) {
        std::vector<std::string> names;
        for (const auto& f : component) names.push_back(place_or_stop(cg_, f.def, "root function has a place").text());
        cg_.builder.blank();
        cg_.builder.local(std::move(names), {});
      }
      for (const auto& f : component) {
        gen_free_fn(cg_, *f.decl, f.def, shared);
        release_body(in_, f.decl->body);
      }
    }
  }

  void define_mod(const ast::Item::Module& module, const TraitMap& traits, std::uint32_t m) {
    const std::uint32_t saved = cg_.current_module;
    cg_.current_module = m;
    for (std::size_t i = 0; i < module.items.size(); ++i) {
      if (i + 1 < module.items.size()) prefetch_node(module.items[i + 1]);
      if (const auto* fn = std::get_if<ast::FnDecl>(&module.items[i])) {
        gen_free_fn(cg_, *fn, item_def_or_stop(in_, m, i), true);
        release_body(in_, fn->body);
      } else if (const auto* child = std::get_if<ast::Item::Module>(&module.items[i]); child && !child->declaration) {
        define_mod(*child, traits, child_module(in_, m, i));
      }
    }
    gen_impls(cg_, module.items, traits, m, *in_.impls);
    release_impl_bodies(in_, module.items);
    cg_.current_module = saved;
  }

  void publish_mod(const ast::Item::Module& module, std::uint32_t m) {
    // The layout's places stay where they are while code is generated, so
    // they are read in place rather than copied per item.
    const Place* module_place = cg_.target_place_ref(TargetRef::module(hir::ModuleId{m}));
    if (module_place == nullptr) core::internal_stop("runtime module has a backend place");
    for (std::size_t i = 0; i < module.items.size(); ++i) {
      const auto& item = module.items[i];
      const auto* child = std::get_if<ast::Item::Module>(&item);
      const Place* place = nullptr;
      std::string_view name;
      if (const auto* fn = std::get_if<ast::FnDecl>(&item); fn && fn->is_pub) {
        place = cg_.target_place_ref(TargetRef::def(hir::DefId{item_def_or_stop(in_, m, i)}));
        name = fn->name;
      } else if (const auto* s = std::get_if<ast::Item::Struct>(&item); s && s->is_pub) {
        place = cg_.target_place_ref(TargetRef::def(hir::DefId{item_def_or_stop(in_, m, i)}));
        name = s->name;
      } else if (const auto* e = std::get_if<ast::Item::Enum>(&item); e && e->is_pub) {
        place = cg_.target_place_ref(TargetRef::def(hir::DefId{item_def_or_stop(in_, m, i)}));
        name = e->name;
      } else if (child && child->file_backed && !child->declaration) {
        place = cg_.target_place_ref(TargetRef::module(hir::ModuleId{child_module(in_, m, i)}));
        name = child->name;
      }
      // Published under its own name already when that is its Lua-safe name
      // and the item sits right in the module's table.
      if (place != nullptr && !(backend_layout::keeps_user_name(name) && place->is_field(*module_place, name))) {
        cg_.builder.assign(Expr::index(module_place->expression(), Expr::string(lua_ir::lua_string(name))),
                           place->expression());
      }
      if (child && !child->declaration) publish_mod(*child, child_module(in_, m, i));
    }
  }

  // Top-level statements, each file's in chunk order. A file's statements
  // run after those of the files it uses, as `require` runs them in the
  // modules layout: a file's required modules are its files below it and
  // every module its code refers to (`references`, recorded while the
  // functions and the statements were lowered), each initialised once,
  // first those of the smallest module id. Each file's statements are
  // lowered apart first, since their references count too, and then laid
  // out in that order, each inside its own `do ... end`, so locals of one
  // module never collide with or shadow those of another, and none of them
  // count against the main chunk's local limit.
  void init_files(const std::map<std::uint32_t, std::set<std::uint32_t>>& references,
                  const std::map<std::uint32_t, std::set<std::uint32_t>>& builds) {
    struct File {
      const ast::Item::Module* item;  // null for the root file
      std::uint32_t module;
    };
    std::vector<File> files{{nullptr, root()}};
    std::map<std::uint32_t, std::uint32_t> file_of{{root(), root()}};
    std::map<std::uint32_t, std::set<std::uint32_t>> requires_of;
    {
      struct Frame {
        const std::vector<ast::Item>* items;
        std::uint32_t module;
      };
      std::vector<Frame> stack{{&in_.program->items, root()}};
      while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        for (std::size_t i = 0; i < frame.items->size(); ++i) {
          const auto* child = std::get_if<ast::Item::Module>(&(*frame.items)[i]);
          if (child == nullptr || child->declaration) continue;
          const std::uint32_t id = child_module(in_, frame.module, i);
          if (cg_.module(id).declaration) continue;
          if (child->file_backed) {
            files.push_back({child, id});
            requires_of[file_of.at(frame.module)].insert(id);
            file_of[id] = id;
          } else {
            file_of[id] = file_of.at(frame.module);
          }
          stack.push_back({&child->items, id});
        }
      }
    }

    // Without a sink the builder still holds everything before.
    cg_.flush_root();
    const lua_ir::Block before = cg_.builder.take_root();
    std::map<std::uint32_t, lua_ir::Block> lowered;
    for (const File& file : files) {
      if (file.item == nullptr) {
        init_entries(in_.program->chunks, in_.program->items, in_.program->body, file.module);
      } else if (has_statements(*file.item)) {
        const auto lower = [&] { init_entries(file.item->chunks, file.item->items, file.item->body, file.module); };
        if (top_level_may_leave(file.item->body)) {
          in_own_function(cg_, lower);
        } else {
          cg_.builder.begin_do();
          lower();
          cg_.builder.end_block();
        }
      }
      lowered[file.module] = cg_.builder.take_root();
    }

    // What the files' code uses, their top-level statements' included, is
    // known once all of it is lowered.
    const auto by_file = [&](const std::map<std::uint32_t, std::set<std::uint32_t>>& uses, auto&& add) {
      for (const auto& [module, owners] : uses) {
        auto from = file_of.find(module);
        if (from == file_of.end()) continue;
        for (const std::uint32_t owner : owners)
          if (auto to = file_of.find(owner); to != file_of.end() && to->second != from->second)
            add(from->second, to->second);
      }
    };
    by_file(references, [&](std::uint32_t from, std::uint32_t to) { requires_of[from].insert(to); });
    // Built values wait for their module where that closes no cycle, as in
    // the modules layout.
    RequireGraph hard;
    for (const auto& [from, to] : requires_of) hard[from].assign(to.begin(), to.end());
    RequireGraph built;
    by_file(builds, [&](std::uint32_t from, std::uint32_t to) { built[from].push_back(to); });
    for (const auto& [from, to] : orders_to_keep(hard, built)) requires_of[from].insert(to.begin(), to.end());

    for (const auto& entry : before.entries) cg_.builder.replay(entry);
    // Depth first from the root file, each file after what it requires;
    // a file met again while its own requirements are being laid out (a
    // cycle, which the modules layout refuses) is not waited for.
    std::set<std::uint32_t> seen{root()};
    std::vector<std::pair<std::uint32_t, std::set<std::uint32_t>::const_iterator>> path;
    static const std::set<std::uint32_t> kNone;
    auto requirements = [&](std::uint32_t file) -> const std::set<std::uint32_t>& {
      auto it = requires_of.find(file);
      return it == requires_of.end() ? kNone : it->second;
    };
    path.emplace_back(root(), requirements(root()).begin());
    while (!path.empty()) {
      auto& [file, next] = path.back();
      if (next == requirements(file).end()) {
        for (const auto& entry : lowered[file].entries) cg_.builder.replay(entry);
        cg_.flush_root();
        path.pop_back();
        continue;
      }
      const std::uint32_t required = *next++;
      if (seen.insert(required).second) path.emplace_back(required, requirements(required).begin());
    }
  }

  // One module's top-level statements in chunk order; a module inside the
  // same file runs at its item's position, in its own block. Files below
  // are laid out by `init_files`.
  void init_entries(const std::vector<ast::ChunkEntry>& chunks, const std::vector<ast::Item>& items,
                    const ast::Block& body, std::uint32_t m) {
    const std::uint32_t saved = cg_.current_module;
    cg_.current_module = m;
    cg_.substitutions.emplace_back();
    for (const auto& chunk : chunks) {
      if (const auto* stmt = std::get_if<ast::ChunkEntry::Stmt>(&chunk)) {
        lower_top_level_statement(cg_, body, stmt->index);
        continue;
      }
      const auto& entry = std::get<ast::ChunkEntry::Item>(chunk);
      if (entry.index >= items.size()) core::internal_stop("top-level item index is in range");
      const auto* child = std::get_if<ast::Item::Module>(&items[entry.index]);
      if (child == nullptr || child->declaration || child->file_backed) continue;
      if (!has_statements(*child)) continue;
      const auto lower = [&] { init_entries(child->chunks, child->items, child->body, child_module(in_, m, entry.index)); };
      if (top_level_may_leave(child->body)) {
        in_own_function(cg_, lower);
        continue;
      }
      cg_.builder.begin_do();
      lower();
      cg_.builder.end_block();
    }
    cg_.substitutions.pop_back();
    cg_.current_module = saved;
  }

  void exports() {
    std::vector<std::pair<std::string, Expr>> pairs;
    const auto& items = in_.program->items;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::optional<Place> place;
      std::string name;
      if (const auto* fn = std::get_if<ast::FnDecl>(&items[i]); fn && fn->is_pub) {
        place = cg_.target_place(TargetRef::def(hir::DefId{item_def_or_stop(in_, root(), i)}));
        name = fn->name;
      } else if (const auto* s = std::get_if<ast::Item::Struct>(&items[i]); s && s->is_pub) {
        place = cg_.target_place(TargetRef::def(hir::DefId{item_def_or_stop(in_, root(), i)}));
        name = s->name;
      } else if (const auto* e = std::get_if<ast::Item::Enum>(&items[i]); e && e->is_pub) {
        place = cg_.target_place(TargetRef::def(hir::DefId{item_def_or_stop(in_, root(), i)}));
        name = e->name;
      } else if (const auto* m = std::get_if<ast::Item::Module>(&items[i]); m && m->is_pub && !m->declaration) {
        place = cg_.target_place(TargetRef::module(hir::ModuleId{child_module(in_, root(), i)}));
        name = m->name;
      }
      if (place) pairs.emplace_back(name, place->expression());
    }
    if (pairs.empty()) return;
    cg_.builder.blank();
    cg_.builder.return_table(std::move(pairs));
  }

  std::uint32_t root() const { return cg_.facts.names.root_module; }

 private:
  // Whether the module, or a module inside its file, has top-level
  // statements; files below have their own.
  static bool has_statements(const ast::Item::Module& module) {
    std::vector<const ast::Item::Module*> work{&module};
    while (!work.empty()) {
      const ast::Item::Module* m = work.back();
      work.pop_back();
      if (!m->body.stmts.empty()) return true;
      for (const auto& item : m->items)
        if (const auto* child = std::get_if<ast::Item::Module>(&item); child && !child->declaration && !child->file_backed)
          work.push_back(child);
    }
    return false;
  }

  Codegen& cg_;
  const BundleInput& in_;
};

}  // namespace

bool gets_type_table(const Codegen& cg, std::uint32_t type) {
  return cg.definition(type).is_public || cg.metatable_types.contains(type) || has_methods(cg, type);
}

Expr sized_table(Codegen& cg, std::uint32_t n) {
  return n > 0 ? cg.table_create(Expr::integer("0"), n) : Expr::table({});
}

void bind_plain_extern(Codegen& cg, const ast::ExternFn& function, std::uint32_t def) {
  auto place = cg.target_place(TargetRef::def(hir::DefId{def}));
  if (!place) core::internal_stop("extern function has a backend place");
  Expr value = Expr::call(Expr::name("assert"),
                          {Expr::index(Expr::name("_G"), Expr::string(lua_ir::lua_string(function.name))),
                           Expr::string(lua_ir::lua_string("missing Lua extern `" + function.name + "`"))});
  if (!cg.modular && cg.definition(def).module == cg.facts.names.root_module)
    cg.local(place->text(), std::move(value));
  else
    cg.builder.assign(place->expression(), std::move(value));
}

// A variant has no value of its own in the generated Lua: unit variants are
// built in place and payload variants have no constructor function. What
// names a variant at run time is its tag, the string every value of that
// variant carries in `tag`, so that is what the member holds: a loaded
// variant target compares equal to `value.tag` of the values it describes.
void emit_variant_members(Codegen& cg, const BundleInput& input, std::uint32_t type, const lua_ir::Expr& table) {
  auto variants = input.variant_members.find(type);
  if (variants == input.variant_members.end()) return;
  for (const auto& name : variants->second)
    cg.builder.assign(Expr::field(table, backend_layout::user_identifier(name)),
                      Expr::string(lua_ir::lua_string(name)));
}

std::uint32_t type_table_record_capacity(const Codegen& cg, const BundleInput& input, std::uint32_t type) {
  std::set<std::string> keys;
  type_table_keys(cg, input, type, keys);
  if (input.program) {
    if (const auto* aliases = operator_aliases_of(input, cg.facts.names.root_module, type))
      keys.insert(aliases->begin(), aliases->end());
  }
  return static_cast<std::uint32_t>(keys.size());
}

std::uint32_t module_table_record_capacity(const Codegen& cg, const BundleInput& input,
                                           const ast::Item::Module& module, std::uint32_t m) {
  // Only the number of distinct keys is wanted: they are gathered as views
  // (of the item names, nearly all kept as they are, or of the few escaped
  // ones) and counted once sorted.
  std::vector<std::string_view> keys;
  std::deque<std::string> escaped;
  auto safe_name = [&](const std::string& name) -> std::string_view {
    if (backend_layout::keeps_user_name(name)) return name;
    return escaped.emplace_back(backend_layout::user_identifier(name));
  };
  auto member = [&](const std::string& name, bool published) {
    const std::string_view safe = safe_name(name);
    keys.push_back(safe);
    if (published && safe != name) keys.push_back(name);
  };
  for (std::size_t i = 0; i < module.items.size(); ++i) {
    const auto& item = module.items[i];
    if (const auto* fn = std::get_if<ast::FnDecl>(&item)) {
      member(fn->name, fn->is_pub);
    } else if (const auto* s = std::get_if<ast::Item::Struct>(&item)) {
      if (auto def = item_def(input, m, i); def && gets_type_table(cg, *def)) member(s->name, s->is_pub);
    } else if (const auto* e = std::get_if<ast::Item::Enum>(&item)) {
      if (auto def = item_def(input, m, i); def && gets_type_table(cg, *def)) member(e->name, e->is_pub);
    } else if (const auto* block = std::get_if<ast::Item::Extern>(&item)) {
      for (const auto& f : block->functions) keys.push_back(safe_name(f.name));
    } else if (const auto* child = std::get_if<ast::Item::Module>(&item)) {
      auto id = input.impls->item_modules.find({m, i});
      if (id == input.impls->item_modules.end()) continue;
      if (child->declaration) {
        if (cg.declaration_aliases.contains(id->second)) member(child->name, false);
      } else if (child->is_pub || child->file_backed ||
                 module_table_record_capacity(cg, input, *child, id->second) > 0) {
        member(child->name, child->is_pub || child->file_backed);
      }
    }
  }
  std::sort(keys.begin(), keys.end());
  return static_cast<std::uint32_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

void gen_free_fn(Codegen& cg, const ast::FnDecl& decl, std::uint32_t def, bool as_path) {
  cg.builder.push_anchor(decl.name_range);
  cg.builder.blank();
  cg.emit_fn_annotation(decl);
  std::vector<std::string> parameters;
  for (const auto& p : decl.params) parameters.push_back(cg.layout.local_name(cg.current_module, p.name));
  const Place* place = cg.target_place_ref(TargetRef::def(hir::DefId{def}));
  if (place == nullptr) core::internal_stop("function has a backend place");
  auto target = as_path ? lua_ir::FunctionTarget::path(place->segments()) : lua_ir::FunctionTarget::local(place->text());
  cg.builder.begin_function(std::move(target), std::move(parameters));
  cg.lower_block_to(decl.body, ValueTarget::to_return());
  cg.builder.end_block();
  cg.builder.pop_anchor();
  cg.flush_root();
}

void gen_bundle_annotation_registry(Codegen& cg, lua_ir::Expr entries) {
  const Expr registry = Expr::name("__kez_annotations");
  cg.local("__kez_annotation_entries", std::move(entries));
  cg.local("__kez_annotations",
           Expr::field(Expr::call(Expr::name("require"), {Expr::string(lua_ir::lua_string("kez_std"))}), "annotations"));
  cg.builder.expression(Expr::call(Expr::field(registry, "set_entries"), {Expr::name("__kez_annotation_entries")}));
  // The entries hold the targets themselves, so loading one is a read of
  // the stored value rather than a `require` of a module the bundle has
  // no file for.
  cg.builder.begin_function(lua_ir::FunctionTarget::path({"__kez_annotations", "load"}), {"entry"});
  cg.builder.statement({lua_ir::Statement::Return{{Expr::field(Expr::name("entry"), "target")}}});
  cg.builder.end_block();
  cg.builder.assign(Expr::index(Expr::field(Expr::name("package"), "loaded"),
                                Expr::string(lua_ir::lua_string("kez_annotations"))),
                    registry);
  cg.builder.blank();
}

namespace {

// The documentation type of a builtin scalar or text type, or none. Every
// function's return type is documented, so this stays a scan of a short
// table by length before any bytes are compared.
std::optional<std::string_view> scalar_doc_type(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kScalars[] = {
      {"i8", "integer"},  {"u8", "integer"},  {"i16", "integer"},   {"i32", "integer"},   {"i64", "integer"},
      {"u16", "integer"}, {"u32", "integer"}, {"u64", "integer"},   {"isize", "integer"}, {"usize", "integer"},
      {"f32", "number"},  {"f64", "number"},  {"str", "string"},    {"String", "string"}, {"bool", "boolean"},
  };
  for (const auto& [scalar, doc] : kScalars) {
    if (scalar.size() == name.size() && scalar[0] == name[0] && scalar == name) return doc;
  }
  return std::nullopt;
}

}  // namespace

std::string type_to_emmylua(const ast::Type& type, const DocClassName& class_name) {
  const ast::Type* t = &type;
  while (const auto* ref = std::get_if<ast::Type::Ref>(t)) t = &*ref->inner;
  const auto text = [&](const ast::Type& inner) { return type_to_emmylua(inner, class_name); };
  auto joined = [&](const std::vector<ast::Type>& types) {
    std::string out;
    for (const auto& element : types) {
      if (!out.empty()) out += ", ";
      out += text(element);
    }
    return out;
  };
  if (const auto* fn = std::get_if<ast::Type::Fn>(t)) return "fun(" + joined(fn->params) + "): " + text(*fn->ret);
  if (const auto* tuple = std::get_if<ast::Type::Tuple>(t)) return "[" + joined(tuple->elements) + "]";
  const auto* named = std::get_if<ast::Type::Named>(t);
  if (named == nullptr) return "nil";  // unit and never
  if (class_name) {
    if (auto flattened = class_name(*named)) return *flattened;
  }
  // Compared as views: each test is then a length check before any bytes.
  const std::string_view n = named->name;
  if (const auto scalar = scalar_doc_type(n)) return std::string(*scalar);
  if (n == "Vec") return named->args.empty() ? "table" : text(named->args[0]) + "[]";
  if (n == "HashMap" || n == "Result") return "table";
  if (n == "Option") return named->args.empty() ? "any|nil" : text(named->args[0]) + "|nil";
  return std::string(n);
}

std::string Codegen::doc_type(const ast::Type& type) {
  return type_to_emmylua(type, [&](const ast::Type::Named& named) -> std::optional<std::string> {
    auto target = facts.type_defs.find(named.id);
    if (target == facts.type_defs.end()) return std::nullopt;
    const auto& def = definition(target->second);
    if (def.kind != DefKind::Struct && def.kind != DefKind::Enum) return std::nullopt;
    const auto& home = module(def.module);
    if (home.declaration || home.path.empty()) return std::nullopt;
    // The one public struct or enum of its module is documented under the
    // module's class name.
    if (!public_type_counts) {
      public_type_counts.emplace(facts.names.modules.size(), 0);
      for (const auto& d : facts.names.definitions) {
        if ((d.kind == DefKind::Struct || d.kind == DefKind::Enum) && d.is_public && d.module < public_type_counts->size())
          ++(*public_type_counts)[d.module];
      }
    }
    if (!def.is_public || def.module >= public_type_counts->size() || (*public_type_counts)[def.module] != 1 ||
        facts.names.separate_type_tables.contains(def.module))
      return std::nullopt;
    std::string module_name;
    for (const auto& segment : home.path) module_name += (module_name.empty() ? "" : ".") + segment;
    if (backend_layout::module_table_identifier(module_name) == backend_layout::user_identifier(def.name)) {
      return backend_layout::module_class_name(module_name);
    }
    return module_name + "." + def.name;
  });
}

namespace {

struct Leaves : ast::Visitor {
  bool expr(const ast::Expr& e) override {
    if (std::holds_alternative<ast::ExprKind::Try>(e.kind)) return true;
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override {
    for (const auto& s : b.stmts)
      if (std::holds_alternative<ast::Stmt::Return>(s)) return true;
    return ast::block_children(b, *this);
  }
  bool enter_closures() const override { return false; }
};

}  // namespace

bool top_level_may_leave(const ast::Block& body) {
  Leaves leaves;
  return leaves.block(body);
}

void in_own_function(Codegen& cg, const std::function<void()>& lower) {
  cg.builder.begin_do();
  const std::string name = cg.temporary();
  cg.builder.begin_function(lua_ir::FunctionTarget::local(name), {});
  lower();
  cg.builder.end_block();
  cg.builder.expression(Expr::call(Expr::name(name), {}));
  cg.builder.end_block();
}

void lower_top_level_statement(Codegen& cg, const ast::Block& body, std::size_t index) {
  if (index >= body.stmts.size()) core::internal_stop("top-level statement index is in range");
  if (index < body.blank_before.size() && body.blank_before[index]) cg.builder.blank();
  const auto* anchor = statement_anchor(body.stmts[index]);
  if (anchor != nullptr) cg.builder.push_anchor(*anchor);
  cg.lower_stmt(body.stmts[index]);
  if (anchor != nullptr) cg.builder.pop_anchor();
}

std::expected<lua_ir::PrintedInPieces, GenerationError> generate_bundle(
    Codegen& cg, const BundleInput& input, const std::vector<std::filesystem::path>& lua_paths) {
  // Directories are checked first so that a bad one costs no generation.
  if (std::string probe; !append_lua_search_path(probe, lua_paths)) {
    return std::unexpected(append_lua_search_path(probe, lua_paths).error());
  }
  // The chunk is checked and printed a function at a time and its IR freed
  // as it goes: for a large program the IR of the whole chunk would be the
  // biggest thing in memory.
  ChunkLimits limits;
  // The text and its mappings are printed into pieces, which grow without
  // copying and reuse memory that earlier phases gave back.
  lua_ir::Printer printer;
  cg.root_sink = [&](lua_ir::Block piece) {
    limits.add(piece);
    printer.block(piece, 0);
  };
  const ast::Program& program = *input.program;
  if (!program.declaration) {
    BundleGen gen(cg, input);
    const std::uint32_t root = gen.root();
    gen.type_tables_of_root();
    TraitMap traits;
    collect_traits(program.items, root, *input.impls, traits);
    for (std::size_t i = 0; i < program.items.size(); ++i)
      if (const auto* m = std::get_if<ast::Item::Module>(&program.items[i]); m && !m->declaration)
        gen.declare_mod(*m, child_module(input, root, i));
    // Which modules each module's code refers to, for the order of the
    // files' top-level statements; the tables and publications the bundle
    // makes for itself do not count.
    std::map<std::uint32_t, std::set<std::uint32_t>> references;
    std::map<std::uint32_t, std::set<std::uint32_t>> builds;
    cg.module_references = &references;
    cg.module_builds = &builds;
    gen.bind_externs(program.items, root);
    gen.root_functions();
    for (std::size_t i = 0; i < program.items.size(); ++i) {
      if (const auto* m = std::get_if<ast::Item::Module>(&program.items[i]); m && !m->declaration) {
        const std::uint32_t id = child_module(input, root, i);
        gen.define_mod(*m, traits, id);
        cg.module_references = nullptr;
        gen.publish_mod(*m, id);
        cg.module_references = &references;
        cg.flush_root();
      }
    }
    gen_impls(cg, program.items, traits, root, *input.impls);
    release_impl_bodies(input, program.items);
    cg.flush_root();
    cg.module_references = nullptr;
    if (input.annotation_entries) gen_bundle_annotation_registry(cg, *input.annotation_entries);
    cg.module_references = &references;
    gen.init_files(references, builds);
    cg.module_references = nullptr;
    cg.module_builds = nullptr;
    gen.exports();
  }
  cg.flush_root();
  cg.root_sink = nullptr;

  std::size_t runtime_locals = (cg.uses_table_create ? 1 : 0) + head_global_count(cg.head_globals);
  for (const auto& [package, import] : cg.runtime_imports) runtime_locals += 1 + import.members.size();
  const std::size_t locals = runtime_locals + limits.top_level_locals();
  if (locals > kLuaLocalLimit) {
    return std::unexpected("the generated Lua main chunk would need " + std::to_string(locals) +
                           " locals, more than Lua's limit of " + std::to_string(kLuaLocalLimit) +
                           "; move some top-level functions, types or lets into modules, or module files "
                           "beside the root file into a subdirectory");
  }
  if (auto overflow = limits.local_overflow(runtime_locals)) return std::unexpected(local_overflow_message(*overflow));
  if (auto overflow = limits.nesting_overflow()) return std::unexpected(nesting_overflow_message(*overflow));
  if (auto overflow = limits.register_overflow(runtime_locals))
    return std::unexpected(register_overflow_message(*overflow));
  if (auto overflow = limits.upvalue_overflow()) return std::unexpected(upvalue_overflow_message(*overflow));
  if (auto stray = limits.stray_jump()) {
    if (stray->at) return std::unexpected(GenerationError(stray_jump_message(*stray), *stray->at, core::DiagnosticCode::TypeInvalidBreak));
    return std::unexpected(stray_jump_message(*stray));
  }
  auto prelude = bundle_prelude(cg.runtime_imports, cg.uses_table_create, cg.head_globals, lua_paths);
  if (!prelude) return std::unexpected(prelude.error());
  return join_prelude_and_body(std::move(*prelude), lua_ir::finish_printing(std::move(printer)));
}

namespace {
constexpr std::size_t kPlaceCacheLimit = 4096;
}  // namespace

void Codegen::flush_root() {
  if (root_sink && builder.open_frames() == 1) {
    root_sink(builder.take_root());
    // Locals are read through the layout's shared nodes, so what is cached
    // here are the places of definitions, modules and externs: a large
    // program reads thousands of them, and kept to the end they would add
    // up to a megabyte or more. They are dropped now and then rather than
    // after each function, so that the places read everywhere are seldom
    // built again.
    if (place_expressions.size() > kPlaceCacheLimit) place_expressions.clear();
  }
}

}  // namespace kez::codegen
