#pragma once
// Impl blocks in Lua: which types carry their type table as metatable, the
// trait declarations of the program, and the functions of every impl of a
// module with the default methods a trait impl inherits and the Lua
// metamethods of operator traits.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/core/core.hpp"
#include "common/core/flat_map.hpp"
#include "compiler/ast/ast.hpp"

namespace kez::codegen {

class Codegen;

// The resolved target of one impl block.
struct ImplTarget {
  enum class Kind : std::uint8_t { UserTrait = 0, BuiltinTrait = 1, Inherent = 2 };
  Kind kind = Kind::Inherent;
  std::uint32_t self_type = 0;                    // DefId of the implementing type
  std::uint32_t trait = 0;                        // UserTrait: DefId of the trait
  std::optional<core::BuiltinTrait> builtin;      // BuiltinTrait only
};

// What the impl lowering reads of the resolved and typed program. Items
// are addressed by (module, index of the item in its module's list).
//
// The tables the resolver hands over in key order are sorted vectors: the
// bundle looks an item up for nearly every item it writes, between long
// stretches of other work, and a tree of tens of thousands of nodes is cold
// by then, a cache miss per level.
struct ImplFacts {
  core::FlatMap<std::pair<std::uint32_t, std::size_t>, ImplTarget> impl_targets;
  // (module, impl item, method index) -> DefId of the method.
  core::FlatMap<std::tuple<std::uint32_t, std::size_t, std::size_t>, std::uint32_t> impl_methods;
  // (module, item) -> the DefId a trait item declares, or the ModuleId a
  // module item creates.
  core::FlatMap<std::pair<std::uint32_t, std::size_t>, std::uint32_t> item_defs;
  core::FlatMap<std::pair<std::uint32_t, std::size_t>, std::uint32_t> item_modules;
  // (trait DefId, method index) -> DefId of the trait method.
  core::FlatMap<std::pair<std::uint32_t, std::size_t>, std::uint32_t> trait_methods;
  // impl method DefId -> the trait method it implements.
  core::FlatMap<std::uint32_t, std::uint32_t> implements;
  // (implementing type, trait method) -> the definition the type inherits.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> inherited;
  // Types declared `pub`.
  std::set<std::uint32_t> public_types;
};

using TraitMap = std::map<std::uint32_t, const ast::TraitDecl*>;

void collect_traits(const std::vector<ast::Item>& items, std::uint32_t module, const ImplFacts& facts,
                    TraitMap& traits);
void collect_metatable_types(const std::vector<ast::Item>& items, std::uint32_t module, const ImplFacts& facts,
                             std::unordered_set<std::uint32_t>& types);
void gen_impls(Codegen& cg, const std::vector<ast::Item>& items, const TraitMap& traits, std::uint32_t module,
               const ImplFacts& facts);

}  // namespace kez::codegen
