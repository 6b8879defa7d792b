#include <gtest/gtest.h>

#include "compiler/codegen/lower_impl.hpp"
#include "compiler/codegen/lower_test_support.hpp"
#include "compiler/ast/walk.hpp"

namespace kez::codegen {
namespace {

using testing::DefKind;
using testing::Fixture;

// Points the single-name paths inside item bodies at locals of that name;
// the fixture's resolver only walks top-level statements.
struct ItemPaths : ast::Visitor {
  Fixture& f;
  explicit ItemPaths(Fixture& fx) : f(fx) {}
  std::uint32_t local(const std::string& name) {
    for (const auto& l : f.facts.names.locals)
      if (l.name == name) return l.id;
    const auto id = static_cast<std::uint32_t>(f.facts.names.locals.size());
    f.facts.names.locals.push_back({id, name, 0});
    return id;
  }
  bool expr(const ast::Expr& e) override {
    if (auto* p = std::get_if<ast::ExprKind::Path>(&e.kind); p && p->segments.size() == 1) {
      f.facts.expr_targets[e.id] = TargetRef::local(hir::LocalId{local(p->segments[0])});
    }
    return ast::expr_children(e, *this);
  }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
};

struct VecProgram {
  Fixture f;
  std::uint32_t vec2 = 0, add = 0, trait = 0, trait_method = 0, inherited = 0, own = 0;
  ImplFacts facts;
  TraitMap traits;

  explicit VecProgram(const std::string& describe_impl) {
    vec2 = f.structure("Vec2", true);
    add = f.define("add", DefKind::Method, 0, vec2);
    trait = f.define("Describe", DefKind::Trait);
    trait_method = f.define("describe", DefKind::TraitMethod, 0, trait);
    inherited = f.define("describe", DefKind::Method, 0, vec2);
    ItemPaths paths{f};
    for (const char* name : {"self", "other", "prefix"}) paths.local(name);
    const std::string source =
        "struct Vec2 { x: i64 }\n"
        "impl Add for Vec2 { fn add(self, other: Vec2) -> Vec2 { other } }\n"
        "trait Describe { fn describe(&self, prefix: String) -> String { prefix } fn plain(&self); }\n" +
        describe_impl;
    EXPECT_TRUE(f.prepare(source));
    for (const auto& item : f.program->items) {
      if (auto* impl = std::get_if<ast::Item::Impl>(&item))
        for (const auto& m : impl->methods) paths.block(m.body);
      if (auto* t = std::get_if<ast::Item::Trait>(&item))
        for (const auto& m : t->methods)
          if (m.body) paths.block(*m.body);
    }
    facts.impl_targets[{0, 1}] = {ImplTarget::Kind::BuiltinTrait, vec2, 0, core::BuiltinTrait::Add};
    facts.impl_targets[{0, 3}] = {ImplTarget::Kind::UserTrait, vec2, trait, std::nullopt};
    facts.impl_methods[{0, 1, 0}] = add;
    facts.item_defs[{0, 2}] = trait;
    facts.trait_methods[{trait, 0}] = trait_method;
    facts.trait_methods[{trait, 1}] = f.define("plain", DefKind::TraitMethod, 0, trait);
    facts.inherited[{vec2, trait_method}] = inherited;
    // An override is its own definition; the inherited one stays unused.
    facts.impl_methods[{0, 3, 0}] = inherited;
    facts.implements[inherited] = trait_method;
    collect_traits(f.program->items, 0, facts, traits);
  }
};

TEST(Impls, OperatorAliasAndInheritedDefaultMethod) {
  VecProgram p("impl Describe for Vec2 {}\n");
  gen_impls(*p.f.codegen, p.f.program->items, p.traits, 0, p.facts);
  const std::string lua = p.f.print();
  EXPECT_EQ(lua,
            "\n"
            "---@return Vec2\n"
            "function Vec2:add(other)\n"
            "    return other\n"
            "end\n"
            "Vec2.__add = Vec2.add\n"
            "\n"
            "---@param prefix string\n"
            "---@return string\n"
            "function Vec2:describe(prefix)\n"
            "    return prefix\n"
            "end\n");
  auto ran = testing::run_lua(p.f, "local Vec2 = {}\nVec2.__index = Vec2\n" + lua +
                                       "local a = setmetatable({x = 1}, Vec2)\n"
                                       "local b = setmetatable({x = 2}, Vec2)\n"
                                       "print((a + b).x, a:describe('p'))\n");
  ASSERT_TRUE(ran) << "could not run lua5.4";
  EXPECT_TRUE(ran->ok) << ran->output;
  EXPECT_EQ(ran->output, "2\tp\n");
}

TEST(Impls, AnOverrideReplacesTheDefaultMethod) {
  VecProgram p("impl Describe for Vec2 { fn describe(&self, prefix: String) -> String { self } }\n");
  gen_impls(*p.f.codegen, p.f.program->items, p.traits, 0, p.facts);
  const std::string lua = p.f.print();
  // Once, with the impl's own body and no parameter lines.
  EXPECT_EQ(lua.find("function Vec2:describe"), lua.rfind("function Vec2:describe")) << lua;
  EXPECT_NE(lua.find("function Vec2:describe(prefix)\n    return self\nend\n"), std::string::npos) << lua;
  EXPECT_EQ(lua.find("---@param"), std::string::npos) << lua;
  EXPECT_EQ(lua.find("plain"), std::string::npos) << lua;
}

TEST(Impls, WhichTypesCarryAMetatable) {
  Fixture f;
  const auto priv = f.structure("P", false);
  const auto pub = f.structure("Q", false);
  const auto traited = f.structure("R", false);
  const auto hidden = f.structure("H", false);
  ASSERT_TRUE(f.prepare("struct P {} impl P {} pub struct Q {} impl Q {} struct R {} impl Clone for R {}"));
  ImplFacts facts;
  facts.public_types = {pub};
  facts.impl_targets[{0, 1}] = {ImplTarget::Kind::Inherent, priv, 0, std::nullopt};
  facts.impl_targets[{0, 3}] = {ImplTarget::Kind::Inherent, pub, 0, std::nullopt};
  facts.impl_targets[{0, 5}] = {ImplTarget::Kind::BuiltinTrait, traited, 0, core::BuiltinTrait::Clone};
  // A declaration module's impls are the library's own business.
  ast::Item::Module decl;
  decl.name = "lib";
  decl.declaration = true;
  decl.items.push_back(ast::Item::Impl{});
  std::vector<ast::Item> items = f.program->items;
  items.emplace_back(std::move(decl));
  facts.item_modules[{0, items.size() - 1}] = 2;
  facts.impl_targets[{2, 0}] = {ImplTarget::Kind::BuiltinTrait, hidden, 0, core::BuiltinTrait::Clone};
  std::unordered_set<std::uint32_t> types;
  collect_metatable_types(items, 0, facts, types);
  EXPECT_EQ(types, (std::unordered_set<std::uint32_t>{pub, traited}));
}

}  // namespace
}  // namespace kez::codegen
