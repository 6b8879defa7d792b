// Impl methods become functions of their type's table; a trait impl also
// gets the trait's default methods it does not override, and operator-trait
// methods are published under their Lua metamethod names.
#include "compiler/codegen/lower_impl.hpp"

#include "common/core/stop.hpp"
#include "compiler/codegen/codegen.hpp"

namespace kez::codegen {

namespace {

const ImplTarget& impl_target(const ImplFacts& facts, std::uint32_t module, std::size_t index) {
  auto it = facts.impl_targets.find({module, index});
  if (it == facts.impl_targets.end()) {
    core::internal_stop("typed impl " + std::to_string(module) + "/" + std::to_string(index) +
                        " has no resolved target");
  }
  return it->second;
}

std::vector<std::string> param_names(const Codegen& cg, const std::vector<ast::Param>& params) {
  std::vector<std::string> names;
  for (const auto& p : params) names.push_back(cg.layout.local_name(cg.current_module, p.name));
  return names;
}

void raw_line(Codegen& cg, std::string text) { cg.builder.statement({lua_ir::Statement::RawLine{std::move(text)}}); }

// Publishes an operator method a second time under its metamethod name, such as `Vec2.__add =
// Vec2.add`. It has to follow the function's own definition: Lua reads the right side when the
// line runs, and before that the field is not yet set. Impls of user traits and inherent impls get
// no alias, nor do names for which `op_alias` has none.
void alias_metamethod(Codegen& cg, const ImplTarget& target, const Place& type_place, std::uint32_t method,
                      const std::string& name, const char* stop) {
  if (target.kind != ImplTarget::Kind::BuiltinTrait) return;
  const auto meta = op_alias(target.builtin, name);
  if (!meta) return;
  auto place = cg.layout.definitions.find(method);
  if (place == cg.layout.definitions.end()) core::internal_stop(stop);
  cg.builder.assign(Expr::field(type_place.expression(), *meta), place->second.expression());
}

// Writes a function that returns its body's value. `def` decides the name it is stored under,
// while `body` may come from elsewhere, as it does for inherited trait methods.
void emit_function(Codegen& cg, std::uint32_t def, bool receiver, const std::vector<ast::Param>& params,
                   const ast::Block& body) {
  cg.builder.begin_function(cg.layout.callable_target(def, receiver), param_names(cg, params));
  // Return labels and loop places of the surrounding code are set aside, because a Lua `goto` or
  // `break` cannot leave a function. They are put back once the body is lowered.
  auto exits = std::exchange(cg.inline_returns, {});
  auto loops = std::exchange(cg.loop_targets, {});
  cg.lower_block_to(body, ValueTarget::to_return());
  cg.inline_returns = std::move(exits);
  cg.loop_targets = std::move(loops);
  cg.builder.end_block();
}

// Works in two passes: first the methods written in the impl, then, for a user trait, the default
// methods that the first pass did not find overridden. `index` is the impl's position in its
// module's item list, the key under which the facts hold it.
void gen_impl(Codegen& cg, const ast::Item::Impl& impl, std::size_t index, const TraitMap& traits,
              std::uint32_t module, const ImplFacts& facts) {
  const ImplTarget& target = impl_target(facts, module, index);
  const auto type_place = cg.target_place(TargetRef::def(hir::DefId{target.self_type}));
  if (!type_place) core::internal_stop("resolved impl owner has a backend place");
  std::set<std::uint32_t> implemented;
  for (std::size_t j = 0; j < impl.methods.size(); ++j) {
    const auto& method = impl.methods[j];
    auto def = facts.impl_methods.find({module, index, j});
    if (def == facts.impl_methods.end()) {
      core::internal_stop("typed impl method " + std::to_string(module) + "/" + std::to_string(index) + "/" +
                          std::to_string(j) + " has no definition");
    }
    // The set holds ids of trait methods, not of the impl's own ones, so that the second pass can
    // compare it with `facts.trait_methods`.
    if (auto it = facts.implements.find(def->second); it != facts.implements.end()) implemented.insert(it->second);
    cg.builder.push_anchor(method.name_range);
    cg.builder.blank();
    if (method.return_type) raw_line(cg, "---@return " + cg.doc_type(*method.return_type));
    emit_function(cg, def->second, method.has_self, method.params, method.body);
    cg.builder.pop_anchor();
    alias_metamethod(cg, target, *type_place, def->second, method.name, "typed method has a backend place");
  }
  if (target.kind != ImplTarget::Kind::UserTrait) return;
  auto trait = traits.find(target.trait);
  if (trait == traits.end()) return;
  const auto& methods = trait->second->methods;
  for (std::size_t k = 0; k < methods.size(); ++k) {
    const auto& tm = methods[k];
    // A trait method without a body has no default to copy; it comes from the impl alone.
    if (!tm.body) continue;
    auto def = facts.trait_methods.find({target.trait, k});
    if (def == facts.trait_methods.end()) {
      core::internal_stop("typed trait method " + std::to_string(target.trait) + "/" + std::to_string(k) +
                          " has no definition");
    }
    if (implemented.contains(def->second)) continue;
    // The trait's body is lowered again for this type, under the id that the type inherits and not
    // under the trait method's.
    auto inherited = facts.inherited.find({target.self_type, def->second});
    if (inherited == facts.inherited.end()) core::internal_stop("type inherits no definition for a default method");
    cg.builder.push_anchor(tm.name_range);
    cg.builder.blank();
    for (const auto& p : tm.params) raw_line(cg, "---@param " + p.name + " " + cg.doc_type(p.ty));
    if (tm.return_type) raw_line(cg, "---@return " + cg.doc_type(*tm.return_type));
    emit_function(cg, inherited->second, tm.has_self, tm.params, *tm.body);
    cg.builder.pop_anchor();
    alias_metamethod(cg, target, *type_place, inherited->second, tm.name, "inherited method has a backend place");
  }
}

}  // namespace

// Fills `traits` with pointers into the item tree, so the tree must outlive the map and its lists
// must not be resized. Nested modules are walked too, each with the module id recorded for it; a
// trait without a recorded id is left out.
void collect_traits(const std::vector<ast::Item>& items, std::uint32_t module, const ImplFacts& facts,
                    TraitMap& traits) {
  // Module nesting follows the program's item tree; a work list keeps deep
  // nesting off the call stack.
  std::vector<std::pair<const std::vector<ast::Item>*, std::uint32_t>> work{{&items, module}};
  while (!work.empty()) {
    auto [list, m] = work.back();
    work.pop_back();
    for (std::size_t i = list->size(); i-- > 0;) {
      const auto& item = (*list)[i];
      if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
        if (auto def = facts.item_defs.find({m, i}); def != facts.item_defs.end()) traits[def->second] = trait;
      } else if (const auto* mod = std::get_if<ast::Item::Module>(&item)) {
        if (auto child = facts.item_modules.find({m, i}); child != facts.item_modules.end()) {
          work.emplace_back(&mod->items, child->second);
        }
      }
    }
  }
}

void collect_metatable_types(const std::vector<ast::Item>& items, std::uint32_t module, const ImplFacts& facts,
                             std::unordered_set<std::uint32_t>& types) {
  std::vector<std::pair<const std::vector<ast::Item>*, std::uint32_t>> work{{&items, module}};
  while (!work.empty()) {
    auto [list, m] = work.back();
    work.pop_back();
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto& item = (*list)[i];
      if (std::holds_alternative<ast::Item::Impl>(item)) {
        const ImplTarget& target = impl_target(facts, m, i);
        // A trait impl of either kind adds its type; an inherent impl does so only for a public
        // type. `struct P {} impl P {}` adds nothing, while `pub struct Q {} impl Q {}` adds the
        // id of `Q`.
        if (target.kind != ImplTarget::Kind::Inherent || facts.public_types.contains(target.self_type)) {
          types.insert(target.self_type);
        }
      } else if (const auto* mod = std::get_if<ast::Item::Module>(&item)) {
        // Declaration modules are skipped together with everything nested in them.
        if (mod->declaration) continue;
        if (auto child = facts.item_modules.find({m, i}); child != facts.item_modules.end()) {
          work.emplace_back(&mod->items, child->second);
        }
      }
    }
  }
}

// Handles the impls of one module and does not enter nested ones. `module` has to be the id of the
// module that `items` belongs to, since it forms the lookup keys and, as `current_module`, picks
// the local names.
void gen_impls(Codegen& cg, const std::vector<ast::Item>& items, const TraitMap& traits, std::uint32_t module,
               const ImplFacts& facts) {
  const std::uint32_t saved = cg.current_module;
  cg.current_module = module;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* impl = std::get_if<ast::Item::Impl>(&items[i])) gen_impl(cg, *impl, i, traits, module, facts);
  }
  cg.current_module = saved;
}

}  // namespace kez::codegen
