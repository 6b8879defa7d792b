#include "compiler/backend_layout/backend_layout.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "compiler/lua_ir/builder.hpp"
#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace kez::backend_layout {
namespace {

using Kind = ProgramNames::DefKind;

// A resolved program described by its names; ids follow insertion order.
class Program {
 public:
  Program() { names_.modules.push_back({0, {}, std::nullopt, true, false}); }

  std::uint32_t module(std::uint32_t parent, std::string name, bool file_backed = true, bool declaration = false) {
    const auto id = static_cast<std::uint32_t>(names_.modules.size());
    std::vector<std::string> path = parent_path(parent);
    path.push_back(std::move(name));
    names_.modules.push_back({id, std::move(path), parent, file_backed, declaration});
    return id;
  }
  std::uint32_t def(std::uint32_t module, std::string name, Kind kind, bool is_public = false,
                    std::optional<std::uint32_t> owner = std::nullopt) {
    const auto id = static_cast<std::uint32_t>(names_.definitions.size());
    std::optional<std::uint32_t> extern_id;
    if (kind == Kind::ExternFunction) extern_id = next_extern_++;
    names_.definitions.push_back({id, std::move(name), kind, owner, extern_id, module, is_public});
    return id;
  }
  std::uint32_t local(std::uint32_t module, std::string name) {
    const auto id = static_cast<std::uint32_t>(names_.locals.size());
    names_.locals.push_back({id, std::move(name), module});
    return id;
  }
  const ProgramNames& names() const { return names_; }
  ProgramNames& names() { return names_; }

 private:
  std::vector<std::string> parent_path(std::uint32_t parent) const { return names_.modules[parent].path; }
  ProgramNames names_;
  std::uint32_t next_extern_ = 0;
};

std::string place_text(const BackendLayout& layout, TargetRef target) {
  auto place = layout.target(target);
  return place ? place->text() : "<none>";
}
std::string def_place(const BackendLayout& l, std::uint32_t id) { return place_text(l, TargetRef::def(hir::DefId{id})); }
std::string module_place(const BackendLayout& l, std::uint32_t id) {
  return place_text(l, TargetRef::module(hir::ModuleId{id}));
}
// The local's place; where the layout also keeps the local's expression,
// that must print as the place does, or the two readings of a local differ.
std::string local_place(const BackendLayout& l, std::uint32_t id) {
  std::string text = place_text(l, TargetRef::local(hir::LocalId{id}));
  if (const lua_ir::Expr* e = l.local_expression(id)) {
    const std::string printed = lua_ir::Printer::expression_at(*e, 0, false);
    if (printed != text) return "<expression " + printed + " for place " + text + ">";
  }
  return text;
}
// The name node a local's expression shares, if it has one.
const void* local_node(const BackendLayout& l, std::uint32_t id) {
  const lua_ir::Expr* e = l.local_expression(id);
  return e == nullptr ? nullptr : e->as<lua_ir::Expr::Name>();
}

TEST(BundleLayout, ModulesArePlacedBeforeDefinitions) {
  Program p;
  const auto main_fn = p.def(0, "main", Kind::Function);
  const auto main_mod = p.module(0, "main");
  const auto end_mod = p.module(0, "end");
  const auto in_end = p.def(end_mod, "f", Kind::Function);
  const auto outer = p.module(0, "outer");
  const auto inner = p.module(outer, "inner");
  const auto in_inner = p.def(inner, "g", Kind::Function);
  const BackendLayout l = BackendLayout::bundle(p.names());

  EXPECT_EQ(module_place(l, main_mod), "main");
  EXPECT_EQ(def_place(l, main_fn), "main__" + std::to_string(main_fn));
  EXPECT_EQ(module_place(l, end_mod), "__kez_user_656e64");
  EXPECT_EQ(def_place(l, in_end), "__kez_user_656e64.f");
  EXPECT_EQ(module_place(l, outer), "outer");
  EXPECT_EQ(module_place(l, inner), "outer.inner");
  EXPECT_EQ(def_place(l, in_inner), "outer.inner.g");
  EXPECT_EQ(module_place(l, 0), "<none>");
}

TEST(BundleLayout, OwnedDefinitionsFollowTheirOwner) {
  Program p;
  const auto shape = p.def(0, "Shape", Kind::Enum);
  const auto circle = p.def(0, "Circle", Kind::Variant, false, shape);
  const auto point = p.def(0, "Point", Kind::Struct);
  const auto method = p.def(0, "norm", Kind::Method, false, point);
  const auto kw_method = p.def(0, "end", Kind::Method, false, point);
  const auto trait = p.def(0, "Show", Kind::Trait);
  const auto trait_method = p.def(0, "show", Kind::TraitMethod, false, trait);
  const auto annotation = p.def(0, "Route", Kind::Annotation);
  const auto orphan = p.def(0, "lost", Kind::Method, false, 999);
  const auto norm_fn = p.def(0, "norm", Kind::Function);  // methods take no top-level name
  const BackendLayout l = BackendLayout::bundle(p.names());

  EXPECT_EQ(def_place(l, circle), "Shape");
  EXPECT_EQ(def_place(l, method), "Point.norm");
  EXPECT_EQ(def_place(l, kw_method), "Point.__kez_user_656e64");
  EXPECT_EQ(def_place(l, trait), "<none>");
  EXPECT_EQ(def_place(l, trait_method), "<none>");
  EXPECT_EQ(def_place(l, annotation), "<none>");
  EXPECT_EQ(def_place(l, orphan), "<none>");
  EXPECT_EQ(def_place(l, norm_fn), "norm");
}

TEST(BundleLayout, ExternsAreFoundUnderBothIds) {
  Program p;
  const auto root_extern = p.def(0, "print", Kind::ExternFunction);
  const auto util = p.module(0, "util");
  const auto util_extern = p.def(util, "read", Kind::ExternFunction);
  const BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(def_place(l, root_extern), "print");
  EXPECT_EQ(place_text(l, TargetRef::extern_fn(hir::ExternId{0})), "print");
  EXPECT_EQ(def_place(l, util_extern), "util.read");
  EXPECT_EQ(place_text(l, TargetRef::extern_fn(hir::ExternId{1})), "util.read");
  EXPECT_EQ(place_text(l, TargetRef::builtin_id(core::BuiltinId::Some)), "<none>");
  EXPECT_EQ(place_text(l, TargetRef::error()), "<none>");
}

TEST(BundleLayout, LocalsShareANamePerModuleAndAvoidItsNames) {
  Program p;
  p.def(0, "f", Kind::Function);
  p.def(0, "f__local", Kind::Function);
  const auto x1 = p.local(0, "x");
  const auto x2 = p.local(0, "x");
  const auto f1 = p.local(0, "f");
  const auto f2 = p.local(0, "f");
  const auto kw = p.local(0, "end");
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(local_place(l, x1), "x");
  EXPECT_EQ(local_place(l, x2), "x");
  EXPECT_EQ(local_place(l, f1), "f__local_");
  EXPECT_EQ(local_place(l, f2), "f__local_");
  EXPECT_EQ(local_place(l, kw), "__kez_user_656e64");
  // Locals of one Lua name read one shared node.
  ASSERT_NE(local_node(l, x1), nullptr);
  EXPECT_EQ(local_node(l, x1), local_node(l, x2));
  EXPECT_EQ(local_node(l, f1), local_node(l, f2));
  EXPECT_NE(local_node(l, x1), local_node(l, f1));
  EXPECT_EQ(l.local_name(0, "f"), "f__local_");
  // A pair no local declared is only escaped, and nothing is recorded.
  EXPECT_EQ(l.local_name(0, "end"), "__kez_user_656e64");
  EXPECT_EQ(l.local_name(7, "while"), "__kez_user_7768696c65");
  EXPECT_FALSE(l.local_renames.contains({7, "while"}));
}

// Hundreds of names in several modules, each declared again and again,
// interleaved: every (module, name) keeps the one Lua name it got first,
// and the same source name in another module is another entry.
TEST(BundleLayout, ManyLocalsKeepOneNamePerModuleAndName) {
  Program p;
  std::vector<std::uint32_t> modules = {0};
  for (int m = 1; m <= 4; ++m) modules.push_back(p.module(0, "util" + std::to_string(m)));
  struct Declared {
    std::uint32_t id;
    std::uint32_t module;
    std::string name;
  };
  std::vector<Declared> declared;
  for (int round = 0; round < 3; ++round) {
    for (const std::uint32_t m : modules) {
      for (int i = 0; i < 150; ++i) {
        std::string name = "v" + std::to_string((i * 7 + round * 31) % 150);
        declared.push_back({p.local(m, name), m, name});
      }
    }
  }
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(l.local_renames.size(), modules.size() * 150);
  for (const Declared& d : declared) {
    SCOPED_TRACE(d.name + " in module " + std::to_string(d.module));
    // The root's names come first; each nested module's then meets them at
    // the shared top level.
    const std::string expected = d.module == 0 ? d.name : d.name + "__local";
    EXPECT_EQ(local_place(l, d.id), expected);
    EXPECT_EQ(l.local_name(d.module, d.name), expected);
  }
}

// In one bundle every module's code shares the file's top level. A local of
// a nested module must not shadow the module tables, root functions and
// runtime aliases the generated code refers to by name.
TEST(BundleLayout, NestedModuleLocalsNeverShadowTopLevelNames) {
  Program p;
  const auto util = p.module(0, "util");
  p.def(0, "helper", Kind::Function);
  const auto shadow_module = p.local(util, "util");
  const auto shadow_fn = p.local(util, "helper");
  const auto result = p.local(util, "result");
  const auto root_result = p.local(0, "result");
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(local_place(l, shadow_module), "util__local");
  EXPECT_EQ(local_place(l, shadow_fn), "helper__local");
  EXPECT_EQ(local_place(l, result), "result");
  // The root's own top-level code runs in the same chunk as util's.
  EXPECT_EQ(local_place(l, root_result), "result__local");
  // The runtime's `result` package must not be captured by util's local.
  EXPECT_EQ(l.runtime_module_alias("result"), "result__runtime");
  EXPECT_TRUE(l.root_names.contains("helper__local"));
}

// Parameters of declarations (the standard library's `n` of `take(n)`)
// are never emitted, so a program's own locals keep their source names:
// embedded Lua reads them by those names.
TEST(BundleLayout, DeclarationParametersTakeNoNames) {
  Program p;
  const auto builtin = p.module(0, "__kez_builtin", false, true);
  const auto util = p.module(0, "util");
  const auto declared = p.local(builtin, "n");
  const auto root_n = p.local(0, "n");
  const auto util_n = p.local(util, "n");
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(local_place(l, declared), "n");
  EXPECT_EQ(local_node(l, declared), nullptr);
  EXPECT_EQ(local_place(l, root_n), "n");
  // A nested module's local still gives way to the root's.
  EXPECT_EQ(local_place(l, util_n), "n__local");
}

TEST(BundleLayout, ReceiversStayLuasImplicitSelf) {
  // Methods are emitted as `function T:m()`, whose receiver Lua names
  // `self`; renaming it in either module would read an unset global.
  Program p;
  const auto util = p.module(0, "util");
  const auto nested_self = p.local(util, "self");
  const auto root_self = p.local(0, "self");
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(local_place(l, nested_self), "self");
  EXPECT_EQ(local_place(l, root_self), "self");
  EXPECT_EQ(local_node(l, nested_self), local_node(l, root_self));
}

TEST(BundleLayout, NestedModuleLocalsRunCorrectly) {
  // The lowering of `fn f(result: i64) -> Result<i64, String> { Ok(result) }`
  // in module util, named through the layout.
  Program p;
  const auto util = p.module(0, "util");
  const auto f = p.def(util, "f", Kind::Function, true);
  p.local(util, "result");
  BackendLayout l = BackendLayout::bundle(p.names());
  const std::string alias = l.runtime_module_alias("result");
  const std::string param = l.local_name(util, "result");
  using lua_ir::Expr;
  lua_ir::Builder b;
  b.statement(lua_ir::Statement{lua_ir::Statement::RawLine{
      "local " + alias + " = { ok = function(v) return { true, v } end }"}});
  b.local({module_place(l, util)}, {Expr::table({})});
  b.begin_function(l.callable_target(f, false), {param});
  b.statement(lua_ir::Statement{lua_ir::Statement::Return{
      {Expr::call(Expr::field(Expr::name(alias), "ok"), {Expr::name(param)})}}});
  b.end_block();
  b.expression(Expr::call(Expr::name("print"), {Expr::index(
                                                   Expr::call(l.definitions.at(f).expression(), {Expr::integer("7")}),
                                                   Expr::integer("2"))}));
  const std::string text = lua_ir::print_with_source_map(std::move(b).finish()).text;
  auto run = lua_ir::testing::lua_run(text);
  ASSERT_TRUE(run) << "could not run lua5.4";
  EXPECT_EQ(run->output, "7\n") << text;
}

TEST(BundleLayout, DeclarationModulesWithFilesGetAnAliasThatAvoidsRootNames) {
  Program p;
  const auto std_mod = p.module(0, "std", false, true);
  const auto root_named_like_alias = p.module(0, "StdStringUtils");
  const auto su = p.module(std_mod, "string_utils", true, true);
  const auto upper = p.def(su, "upper", Kind::Function, true);
  const auto later = p.def(0, "StdStringUtils_3", Kind::Function);
  const BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(module_place(l, std_mod), "std");
  EXPECT_EQ(module_place(l, root_named_like_alias), "StdStringUtils");
  EXPECT_EQ(module_place(l, su), "StdStringUtils_3");
  EXPECT_EQ(def_place(l, upper), "StdStringUtils_3.upper");
  EXPECT_EQ(def_place(l, later), "StdStringUtils_3__" + std::to_string(later));
  EXPECT_TRUE(l.root_names.contains("StdStringUtils_3"));
  EXPECT_TRUE(l.root_names.contains("rt"));
  EXPECT_TRUE(l.root_names.contains("tbcreate"));
}

TEST(BundleLayout, RuntimeAliasesAvoidTakenTopLevelNames) {
  Program p;
  p.def(0, "fmt", Kind::Function);
  BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(l.runtime_module_alias("vec"), "vec");
  EXPECT_EQ(l.runtime_module_alias("fmt"), "fmt__runtime");
  EXPECT_EQ(l.runtime_module_alias("fmt"), "fmt__runtime_");
  EXPECT_EQ(l.runtime_module_alias("rt"), "__kez_user_7274");
  EXPECT_EQ(l.temp_counter, 0u);
}

TEST(BundleLayout, CallableTargets) {
  Program p;
  const auto point = p.def(0, "Point", Kind::Struct);
  const auto method = p.def(0, "new", Kind::Method, false, point);
  const auto util = p.module(0, "util");
  const auto f = p.def(util, "f", Kind::Function);
  const BackendLayout l = BackendLayout::bundle(p.names());
  EXPECT_EQ(l.callable_target(method, false).text(), "Point.new");
  EXPECT_EQ(l.callable_target(method, true).text(), "Point:new");
  EXPECT_EQ(l.callable_target(f, false).text(), "util.f");
  EXPECT_EQ(lua_ir::Printer::expression_at(l.definitions.at(method).expression(), 0, false), "Point.new");
  EXPECT_DEATH(l.callable_target(99, false), "definition DefId\\(99\\) has no backend place");
  EXPECT_DEATH(l.callable_target(point, true), "Lua method receiver cannot be empty");
  EXPECT_DEATH((Place{"a", {"end"}}.expression()), "invalid Lua field identifier `end`");
  EXPECT_DEATH((Place{"end", {}}.expression()), "invalid Lua identifier `end`");
}

// The hash of the renames and the name sets reads the module and every
// byte of the name, whatever its length: keys that differ in one place
// only hash apart, so a name shorter or longer than a word, or an odd
// tail, never falls into one bucket with all its neighbours.
TEST(RenameHash, EveryByteAndTheModuleCount) {
  std::set<std::size_t> seen;
  std::size_t keys = 0;
  for (std::size_t length = 1; length <= 19; ++length) {
    const std::string base(length, 'a');
    for (std::uint32_t module : {0u, 1u, 7u, 0xFFFFFFFFu}) {
      seen.insert(rename_hash(module, base));
      ++keys;
      for (std::size_t at = 0; at < length; ++at) {
        std::string changed = base;
        changed[at] = 'b';
        const std::size_t h = rename_hash(module, changed);
        EXPECT_NE(h, rename_hash(module, base)) << changed;
        EXPECT_NE(NameHash{}(changed), NameHash{}(base)) << changed;
        seen.insert(h);
        ++keys;
      }
    }
  }
  EXPECT_EQ(seen.size(), keys);
  EXPECT_NE(rename_hash(0, ""), rename_hash(1, ""));
  EXPECT_EQ(NameHash{}(std::string("value")), NameHash{}(std::string_view("value")));
  // The map finds a key by a string view as by the string it stored.
  BackendLayout::RenameHash hash;
  EXPECT_EQ(hash(std::make_pair(3u, std::string("value"))), hash(std::make_pair(3u, std::string_view("value"))));
}

TEST(Place, IsFieldAgreesWithBuildingTheField) {
  const Place base{"M", {"inner"}};
  struct Case {
    Place place;
    std::string_view name;
    bool expected;
  };
  const Case cases[] = {
      {{"M", {"inner", "f"}}, "f", true},
      {{"M", {"inner", "g"}}, "f", false},
      {{"N", {"inner", "f"}}, "f", false},
      {{"M", {"other", "f"}}, "f", false},
      {{"M", {"inner"}}, "inner", false},
      {{"M", {"inner", "f", "g"}}, "g", false},
      {{"M", {"f"}}, "f", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.place.is_field(base, c.name), c.expected) << c.place.text() << " / " << c.name;
    EXPECT_EQ(c.place.is_field(base, c.name), c.place == base.field(c.name)) << c.place.text();
  }
  EXPECT_TRUE((Place{"M", {"f"}}.is_field(Place{"M", {}}, "f")));
  EXPECT_FALSE((Place{"M", {}}.is_field(Place{"M", {}}, "M")));
}

TEST(BundleLayoutDeathTest, BrokenModuleListsStop) {
  {
    Program p;
    p.names().modules.push_back({1, {"a"}, std::nullopt, true, false});
    EXPECT_DEATH(BackendLayout::bundle(p.names()), "non-root module has a parent");
  }
  {
    Program p;
    p.names().modules.push_back({1, {}, 0, true, false});
    EXPECT_DEATH(BackendLayout::bundle(p.names()), "non-root module has a path segment");
  }
  {
    Program p;
    p.names().modules.push_back({1, {"a", "b"}, 2, true, false});
    p.names().modules.push_back({2, {"a"}, 0, true, false});
    EXPECT_DEATH(BackendLayout::bundle(p.names()), "no entry found for key");
  }
}

TEST(ModulesLayout, TheOnlyPublicTypeTakesTheModuleTable) {
  Program p;
  const auto geo = p.module(0, "geometry");
  const auto point = p.def(geo, "Point", Kind::Struct, true);
  const auto helper = p.def(geo, "Hidden", Kind::Struct, false);
  const auto norm = p.def(geo, "norm", Kind::Method, false, point);
  const auto f = p.def(geo, "f", Kind::Function, true);
  const auto shapes = p.module(0, "shapes");
  p.def(shapes, "Square", Kind::Struct, true);
  const auto circle = p.def(shapes, "Circle", Kind::Enum, true);
  const auto root_fn = p.def(0, "main", Kind::Function);
  const BackendLayout l = BackendLayout::for_module_named(p.names(), geo, "Geometry");

  EXPECT_EQ(module_place(l, geo), "Geometry");
  EXPECT_EQ(def_place(l, point), "Geometry");
  EXPECT_EQ(def_place(l, norm), "Geometry.norm");
  EXPECT_EQ(def_place(l, helper), "Geometry.Hidden");
  EXPECT_EQ(def_place(l, f), "Geometry.f");
  EXPECT_EQ(module_place(l, 0), "Module");
  EXPECT_EQ(module_place(l, shapes), "Shapes");
  EXPECT_EQ(def_place(l, circle), "Shapes.Circle");  // two public types: no class type
  EXPECT_EQ(def_place(l, root_fn), "Module.main");
  for (const char* name : {"Geometry", "Module", "Shapes", "rt", "tbcreate", "norm"}) {
    EXPECT_EQ(l.root_names.contains(name), std::string(name) != "norm") << name;
  }
}

// A method and a module function of one name cannot both be the field of
// one table: such a module's type keeps a table of its own.
TEST(ModulesLayout, AModuleMarkedSeparateKeepsItsTypeApart) {
  Program p;
  const auto counter = p.module(0, "counter");
  const auto type = p.def(counter, "Counter", Kind::Struct, true);
  const auto method = p.def(counter, "step", Kind::Method, true, type);
  const auto function = p.def(counter, "step", Kind::Function, true);
  p.names().separate_type_tables.insert(counter);
  const BackendLayout l = BackendLayout::for_module_named(p.names(), counter, "Counter");
  EXPECT_EQ(module_place(l, counter), "Counter");
  EXPECT_NE(def_place(l, type), "Counter");
  EXPECT_EQ(def_place(l, method), def_place(l, type) + ".step");
  EXPECT_EQ(def_place(l, function), "Counter.step");
  // Every file places the module alike, whichever module it is written for.
  const BackendLayout other = BackendLayout::for_module_named(p.names(), 0, "Main");
  EXPECT_EQ(def_place(other, method), def_place(other, type) + ".step");
  EXPECT_NE(def_place(other, type), module_place(other, counter));
}

TEST(ModulesLayout, LocalsAvoidAliasesAndVirtualDeclarationModulesNest) {
  Program p;
  const auto app = p.module(0, "app");
  const auto std_mod = p.module(0, "std", true, true);
  const auto io = p.module(std_mod, "end", false, true);
  const auto shadow = p.local(app, "Std");
  const auto own = p.local(app, "App");
  const auto other = p.local(0, "Std");
  BackendLayout l = BackendLayout::for_module_named(p.names(), app, "App");
  EXPECT_EQ(module_place(l, std_mod), "Std");
  EXPECT_EQ(module_place(l, io), "Std.__kez_user_656e64");
  EXPECT_EQ(local_place(l, shadow), "Std__local");
  EXPECT_EQ(local_place(l, own), "App__local");
  EXPECT_EQ(local_place(l, other), "Std");
  EXPECT_EQ(l.runtime_module_alias("Std__local"), "Std__local__runtime");
}

TEST(ModulesLayoutDeathTest, VirtualDeclarationModuleNeedsAParent) {
  Program p;
  p.names().modules.push_back({1, {"x"}, std::nullopt, false, true});
  EXPECT_DEATH(BackendLayout::for_module_named(p.names(), 0, "Main"), "virtual declaration module has a parent");
}

}  // namespace
}  // namespace kez::backend_layout
