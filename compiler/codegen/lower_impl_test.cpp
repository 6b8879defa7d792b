/*
 * Tests how impl blocks turn into Lua functions and which types are reported as carrying a
 * metatable. `VecProgram` prepares a small source, derives the facts from its resolved form and
 * collects the traits; `gen_impls` then writes into the same fixture's codegen, whose printed text
 * is compared and, in one test, run. The metatable test works on the facts directly and extends
 * them by hand with a library module.
 */
#include <gtest/gtest.h>

#include "compiler/codegen/bundle.hpp"
#include "compiler/codegen/lower_impl.hpp"
#include "compiler/codegen/lower_test_support.hpp"
#include "compiler/ast/walk.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// The root module's impls as the bundle lowers them, with the facts the
// resolver recorded.
struct VecProgram {
  Fixture f;
  ImplFacts facts;
  TraitMap traits;

  explicit VecProgram(const std::string& describe_impl) {
    const std::string source =
        "struct Vec2 { x: i64 }\n"
        "impl Add for Vec2 { fn add(self, other: Vec2) -> Vec2 { other } }\n"
        "trait Describe { fn describe(&self, prefix: String) -> String { prefix } fn plain(&self); }\n" +
        describe_impl;
    EXPECT_TRUE(f.prepare(source));
    facts = impl_facts_of(*f.hir);
    // The map points into the items of `f.program`, so those must stay unchanged while `traits` is
    // in use.
    collect_traits(f.program->items, 0, facts, traits);
  }
};

TEST(Impls, OperatorAliasAndInheritedDefaultMethod) {
  VecProgram p("impl Describe for Vec2 { fn plain(&self) {} }\n");
  ASSERT_TRUE(p.f.codegen);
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
            "function Vec2:plain()\n"
            "end\n"
            "\n"
            "---@param prefix string\n"
            "---@return string\n"
            "function Vec2:describe(prefix)\n"
            "    return prefix\n"
            "end\n");
  // The impl lowering writes only the functions and the alias, so the table and its `__index` are
  // supplied here. `a + b` calls `__add`, which gives back `other`, so `x` is 2; `describe`
  // returns its prefix `p`.
  auto ran = testing::run_lua(p.f, "local Vec2 = {}\nVec2.__index = Vec2\n" + lua +
                                       "local a = setmetatable({x = 1}, Vec2)\n"
                                       "local b = setmetatable({x = 2}, Vec2)\n"
                                       "print((a + b).x, a:describe('p'))\n");
  ASSERT_TRUE(ran) << "could not run lua5.4";
  EXPECT_TRUE(ran->ok) << ran->output;
  EXPECT_EQ(ran->output, "2\tp\n");
}

TEST(Impls, AnOverrideReplacesTheDefaultMethod) {
  VecProgram p("impl Describe for Vec2 { fn describe(&self, prefix: String) -> String { prefix + \"!\" } fn plain(&self) {} }\n");
  ASSERT_TRUE(p.f.codegen);
  gen_impls(*p.f.codegen, p.f.program->items, p.traits, 0, p.facts);
  const std::string lua = p.f.print();
  // Once, with the impl's own body and no parameter lines; the trait's
  // method without a default comes only from the impl.
  EXPECT_EQ(lua.find("function Vec2:describe"), lua.rfind("function Vec2:describe")) << lua;
  EXPECT_NE(lua.find("function Vec2:describe(prefix)\n    return (prefix .. \"!\")\nend\n"), std::string::npos) << lua;
  EXPECT_EQ(lua.find("---@param"), std::string::npos) << lua;
  EXPECT_NE(lua.find("function Vec2:plain()"), std::string::npos) << lua;
  // A single occurrence means that there is neither a second definition nor another mention of the
  // method.
  EXPECT_EQ(lua.find("plain"), lua.rfind("plain")) << lua;
}

TEST(Impls, WhichTypesCarryAMetatable) {
  Fixture f;
  ASSERT_TRUE(f.prepare("struct P {} impl P {} pub struct Q {} impl Q {} struct R {} impl Clone for R {}"));
  ImplFacts facts = impl_facts_of(*f.hir);
  // A declaration module's impls are the library's own business; its
  // module id and type are past the program's own.
  const auto decl_module = static_cast<std::uint32_t>(f.hir->modules.size());
  const auto hidden = static_cast<std::uint32_t>(f.hir->defs.size());
  ast::Item::Module decl;
  decl.name = "lib";
  decl.declaration = true;
  decl.items.push_back(ast::Item::Impl{});
  // The module is appended last, so the item indices that the recorded facts use as keys stay
  // right.
  std::vector<ast::Item> items = f.program->items;
  items.emplace_back(std::move(decl));
  facts.item_modules[{0, items.size() - 1}] = decl_module;
  // A builtin trait impl adds its type wherever it is walked, so `hidden` would turn up in the
  // result if the declaration module were not skipped.
  facts.impl_targets[{decl_module, 0}] = {ImplTarget::Kind::BuiltinTrait, hidden, 0, core::BuiltinTrait::Clone};
  std::unordered_set<std::uint32_t> types;
  collect_metatable_types(items, 0, facts, types);
  EXPECT_EQ(types, (std::unordered_set<std::uint32_t>{f.def("Q"), f.def("R")}));
}

}  // namespace
}  // namespace kez::codegen
