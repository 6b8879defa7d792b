// Declaration collection over small programs: the exact allocation order of
// definitions, modules and externs, the name and member tables, duplicate
// and unresolved-impl reports, inherited methods and language items.
#include "compiler/hir/collect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "compiler/hir/resolve_test_support.hpp"

namespace kez::hir {
namespace {

using testing::build_program;
using testing::def_named;
using testing::dump_defs;
using testing::dump_diagnostics;
using testing::ModuleSource;

TEST(CollectDeclarations, EmptyProgramHasRootAndStandardModule) {
  ast::Program program = build_program("");
  ResolvedHir hir = collect_declarations(program);
  // The root and the module of standard declarations, which build_program adds unless its third
  // argument is false.
  ASSERT_EQ(hir.modules.size(), 2u);
  EXPECT_EQ(hir.root_module, ModuleId{0});
  const ModuleData& root = hir.modules[0];
  // collect_declarations never gives the root a path or a parent, which is what sets it apart from
  // modules made by collect_module.
  EXPECT_TRUE(root.path.segments.empty());
  EXPECT_FALSE(root.parent);
  EXPECT_TRUE(root.file_backed);
  EXPECT_TRUE(root.is_public);
  EXPECT_FALSE(root.declaration);
  EXPECT_EQ(root.file, 0u);

  const ModuleData& builtin = hir.modules[1];
  EXPECT_EQ(hir.builtin_module(), ModuleId{1});
  EXPECT_EQ(builtin.path.to_string(), "__kez_builtin");
  EXPECT_EQ(builtin.parent, ModuleId{0});
  EXPECT_TRUE(builtin.declaration);
  EXPECT_FALSE(builtin.is_public);
  EXPECT_FALSE(builtin.file_backed);
  // The first standard item (a struct with fields) comes from the first file.
  EXPECT_EQ(builtin.file, 4294967295u);
  // The standard module is the first item of the root, so its slot is position 0 and its id
  // follows the root's.
  EXPECT_EQ(hir.item_targets.at({ModuleId{0}, 0}), ResolvedTarget::module(ModuleId{1}));
  EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);

  // The program declares nothing: every definition is a standard one.
  for (const DefData& def : hir.defs) EXPECT_EQ(def.module, ModuleId{1}) << def.name;
  ASSERT_TRUE(hir.standard);
  EXPECT_EQ(*hir.standard, *program.standard);
  // The map is keyed by definition, so two language items bound to the same one would leave it
  // short of the full count.
  EXPECT_EQ(hir.language_items.size(), builtins::kLanguageItemCount);
}

TEST(CollectDeclarations, DeclarationEntryMarksTheRoot) {
  ast::Program program = build_program("", {}, false);
  // The flag is set on the program by hand, because the root has no module item it could come
  // from.
  program.declaration = true;
  EXPECT_TRUE(collect_declarations(program).modules[0].declaration);
}

// The numbering every later phase sees: definitions of all items in
// pre-order first, then trait methods, impl methods, inherited methods.
TEST(CollectDeclarations, AllocationOrder) {
  // The root's own items take positions 0 to 6, and the modules a and c follow at 7 and 8. Module
  // a::b hangs in a at position 4, after f, the extern block, T and the impl.
  ast::Program program = build_program(R"(
trait Greet { fn hi(&self) {} fn name(&self) -> i64; }
struct S { x: i64 }
pub enum E { A, B(i64), C { y: i64 } }
impl Greet for S { fn name(&self) -> i64 { 1 } }
impl S { pub fn new() -> S { S { x: 1 } } }
extern "lua" { fn print(x: i64); fn len(x: i64) -> i64; }
pub fn main() {}
)",
                                       {{"a", "pub fn f() {}\nextern \"lua\" { fn g(); }\nstruct T {}\nimpl T { fn m(&self) {} }\n"},
                                        {"a::b", "pub annotation Tag();\n"},
                                        {"c", "fn h() {}\n"}},
                                       false);
  ResolvedHir hir = collect_declarations(program);
  // Brackets hold the owner's id, or for externs the extern number; the number after @ is the
  // module. Ids 0 to 13 come from collect_items, 14 and 15 from the trait walk, 16 to 18 from the
  // impl walk, and 19 is the copy of the default hi for S. Extern numbers run on across modules,
  // so g in a is x2.
  EXPECT_EQ(dump_defs(hir),
            "0 Greet:Trait@0\n"
            "1 S:Struct@0\n"
            "2 E:Enum@0 pub\n"
            "3 A:Variant[2]@0 pub\n"
            "4 B:Variant[2]@0 pub\n"
            "5 C:Variant[2]@0 pub\n"
            "6 print:Extern[x0]@0 pub\n"
            "7 len:Extern[x1]@0 pub\n"
            "8 main:Function@0 pub\n"
            "9 f:Function@1 pub\n"
            "10 g:Extern[x2]@1 pub\n"
            "11 T:Struct@1\n"
            "12 Tag:Annotation@2 pub\n"
            "13 h:Function@3\n"
            "14 hi:TraitMethod[0]@0\n"
            "15 name:TraitMethod[0]@0\n"
            "16 name:Method[1]@0\n"
            "17 new:Method[1]@0 pub\n"
            "18 m:Method[11]@1\n"
            "19 hi:Method[1]@0\n");
  EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);

  std::vector<std::string> modules;
  for (const ModuleData& module : hir.modules) {
    modules.push_back(std::to_string(module.id.value) + " " + module.path.to_string() + " parent " +
                      (module.parent ? std::to_string(module.parent->value) : "-") + " file " +
                      std::to_string(module.file));
  }
  // Module a::b is numbered before c because collect_module goes into a module before the parent's
  // next item is looked at.
  EXPECT_EQ(modules, (std::vector<std::string>{"0  parent - file 0", "1 a parent 0 file 1", "2 a::b parent 1 file 2",
                                               "3 c parent 0 file 3"}));

  // Impls, extern blocks and uses have no item target; modules do.
  std::vector<std::string> targets;
  for (const auto& [slot, target] : hir.item_targets) {
    std::ostringstream line;
    line << slot.first.value << ":" << slot.second << "=" << target;
    targets.push_back(line.str());
  }
  // The missing positions are 3, 4 and 5 in the root and 1 and 3 in a, all of them impls or extern
  // blocks.
  EXPECT_EQ(targets, (std::vector<std::string>{"0:0=Def(0)", "0:1=Def(1)", "0:2=Def(2)", "0:6=Def(8)", "0:7=Module(1)",
                                               "0:8=Module(3)", "1:0=Def(9)", "1:2=Def(11)", "1:4=Module(2)",
                                               "2:0=Def(12)", "3:0=Def(13)"}));

  using Slot3 = std::tuple<ModuleId, std::uint32_t, std::uint32_t>;
  // A key is the module, the item's position in it and the function's position in the block, so
  // print and len share their first two parts.
  EXPECT_EQ(hir.extern_slots, (std::map<Slot3, DefId>{{{ModuleId{0}, 5, 0}, DefId{6}},
                                                      {{ModuleId{0}, 5, 1}, DefId{7}},
                                                      {{ModuleId{1}, 1, 0}, DefId{10}}}));
  EXPECT_EQ(hir.impl_method_slots, (std::map<Slot3, DefId>{{{ModuleId{0}, 3, 0}, DefId{16}},
                                                           {{ModuleId{0}, 4, 0}, DefId{17}},
                                                           {{ModuleId{1}, 3, 0}, DefId{18}}}));
  // Position 2 in E is C, which has id 5 because E is 2 and its variants follow it directly.
  EXPECT_EQ(hir.variant_slots.at({DefId{2}, 2}), DefId{5});
  // Position 1 in Greet is name. It has no body, so it has a slot but is no default.
  EXPECT_EQ(hir.trait_method_slots.at({DefId{0}, 1}), DefId{15});
  EXPECT_EQ(hir.default_methods, (std::set<DefId>{DefId{14}}));
  // Only hi is copied. The impl writes name itself, so that method is linked through
  // implemented_trait_methods below instead: 16 implements 15.
  EXPECT_EQ(hir.inherited_methods, (std::map<DefId, DefId>{{DefId{19}, DefId{14}}}));
  EXPECT_EQ(hir.implemented_trait_methods, (std::map<DefId, DefId>{{DefId{16}, DefId{15}}}));
  // The methods new and m come from impls without a trait and so have no entry, while the
  // inherited copy 19 is marked like a method written in the impl.
  EXPECT_EQ(hir.method_traits, (std::map<DefId, TraitTarget>{{DefId{16}, TraitTarget::of_def(DefId{0})},
                                                              {DefId{19}, TraitTarget::of_def(DefId{0})}}));
  EXPECT_EQ(hir.impls.at({ModuleId{0}, 3}), (ImplTarget{TraitTarget::of_def(DefId{0}), DefId{1}}));
  // An impl without a trait is still recorded, with its type alone.
  EXPECT_EQ(hir.impls.at({ModuleId{0}, 4}), (ImplTarget{std::nullopt, DefId{1}}));
  EXPECT_EQ(hir.type_traits.at(DefId{1}), (std::set<TraitTarget>{TraitTarget::of_def(DefId{0})}));

  // def_files only for annotations, functions, trait/impl methods, externs.
  std::vector<std::uint32_t> with_file;
  for (const auto& [def, file] : hir.def_files) with_file.push_back(def.value);
  // Missing are the trait, the structs, the enum and its variants, and also 19: an inherited copy
  // has no written name in the type.
  EXPECT_EQ(with_file, (std::vector<std::uint32_t>{6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(hir.def_files.at(DefId{12}), 2u);

  // Name tables: unit variants have a module-level value, others do not.
  const ModuleData& root = hir.modules[0];
  EXPECT_TRUE(root.values.contains("A"));
  EXPECT_FALSE(root.values.contains("B"));
  EXPECT_FALSE(root.values.contains("C"));
  // A struct's name is entered in both tables, whereas the trait and the annotation below are
  // types only.
  EXPECT_TRUE(root.values.contains("S"));
  EXPECT_TRUE(root.types.contains("S"));
  EXPECT_FALSE(root.values.contains("Greet"));
  EXPECT_TRUE(root.types.contains("Greet"));
  EXPECT_TRUE(root.values.contains("main"));
  EXPECT_FALSE(hir.modules[2].values.contains("Tag"));
  EXPECT_TRUE(hir.modules[2].types.contains("Tag"));
}

TEST(CollectDeclarations, StandardDeclarationsComeFirstAndExternIdsFollowDefIds) {
  ResolvedHir hir = collect_declarations(build_program("extern \"lua\" { fn mine(); }\n"));
  // The first id outside the standard module. It must be above 0, or the test would say nothing
  // about what comes first.
  std::uint32_t first_user = testing::first_user_def(hir);
  ASSERT_GT(first_user, 0u);
  DefId mine = def_named(hir, "mine", first_user);
  // The standard module is item 0 of the root and its contents are collected before the root's
  // next item, so the program's first definition follows straight after them.
  EXPECT_EQ(mine.value, first_user);
  // The standard fmt declarations hold extern functions of their own.
  std::uint32_t std_externs = 0;
  for (std::uint32_t i = 0; i < first_user; ++i) {
    std_externs += hir.defs[i].kind.tag == DefKind::Tag::ExternFunction ? 1 : 0;
  }
  // Without standard externs the expected number below would be 0, which a count restarted for
  // each module would also give.
  EXPECT_GT(std_externs, 0u);
  // Extern ids count extern functions alone, so mine gets the number of externs before it, not its
  // definition id.
  EXPECT_EQ(hir.def(mine).kind.extern_id(), ExternId{std_externs});
}

TEST(CollectDeclarations, DuplicatesAndUnresolvedImpls) {
  struct Case {
    const char* name;
    std::string root;
    std::vector<ModuleSource> modules;
    // The expected dump: 101 is a duplicate and 100 an unresolved name, and owner is left blank
    // for the root module.
    std::string diagnostics;
  };
  // A struct and an enum named S clash in both name tables but are reported once. `A(i64), A` has
  // only one unit variant, so the values table sees no clash and just the variant report remains.
  // Unit variants named A in two enums do meet in the values table, and with different owners they
  // are reported as a module's duplicate. A struct named like a module passes, since modules are
  // kept in a table of their own.
  const Case cases[] = {
      {"two functions at the root", "fn f() {}\nfn f() {}\n", {}, "101 name=f owner=\n"},
      {"struct and enum reported once", "struct S {}\nenum S { A }\n", {}, "101 name=S owner=\n"},
      {"repeated unit variant", "enum E { A, A }\n", {}, "101 name=A owner=E kind=variant\n"},
      {"repeated variant of two shapes", "enum E { A(i64), A }\n", {}, "101 name=A owner=E kind=variant\n"},
      {"unit variant after a function", "fn A() {}\nenum E { A }\n", {}, "101 name=A owner=\n"},
      {"function after a unit variant", "enum E { A }\nfn A() {}\n", {}, "101 name=A owner=\n"},
      {"same variant name in two enums", "enum E { A }\nenum F { A }\n", {}, "101 name=A owner=\n"},
      {"extern clashing with a function", "fn print() {}\nextern \"lua\" { fn print(); }\n", {},
       "101 name=print owner=\n"},
      {"duplicate in a module names its path", "", {{"a", ""}, {"a::b", "fn f() {}\nfn f() {}\n"}},
       "101 name=f owner=a::b\n"},
      // A repeated member is named with its owner, not as a module's item,
      // at the later one, with the line of the first when it is in the
      // same file.
      {"trait method repeated", "trait T { fn m(); fn m(); }\n", {},
       "101 name=m owner=T kind=member line=1 first_line=1\n"},
      {"method in two impls", "struct S {}\nimpl S { fn m() {} }\nimpl S { fn m() {} }\n", {},
       "101 name=m owner=S kind=member line=3 first_line=2\n"},
      {"method beside a function of its name", "fn m() {}\nstruct S {}\nimpl S { fn m() {} }\nimpl S { fn m() {} }\n",
       {}, "101 name=m owner=S kind=member line=4 first_line=3\n"},
      {"method of a generic type's two instances", "struct W<T> { x: T }\nimpl W<i64> { fn m() {} }\n\nimpl W<f64> { fn m() {} }\n",
       {}, "101 name=m owner=W kind=member line=4 first_line=2\n"},
      {"method in impls of two files", "", {{"a", "pub struct S {}\nimpl S { fn m() {} }\n"}, {"b", "\nimpl a::S { fn m() {} }\n"}},
       "101 name=m owner=S kind=member line=2\n"},
      {"impl of an undeclared type", "impl Missing { fn m() {} }\n", {}, "100 name=Missing\n"},
      {"impl of an unknown trait", "struct S {}\nimpl Nope for S { fn m() {} }\n", {}, "100 name=Nope\n"},
      {"impl of a struct named as trait", "struct S {}\nstruct R {}\nimpl R for S {}\n", {}, "100 name=R\n"},
      {"impl through an import", "", {{"a", "pub struct S {}\n"}, {"b", "use a::S;\nimpl S {}\n"}}, ""},
      {"impl through an aliased import of a trait", "",
       {{"a", "pub struct S {}\npub trait T {}\n"}, {"b", "use a::S as R;\nuse a::T as U;\nimpl U for R {}\n"}}, ""},
      {"impl through a module import", "", {{"a", ""}, {"a::c", "pub struct S {}\n"}, {"b", "use a::c;\nimpl c::S {}\n"}},
       ""},
      {"an import of another module is not seen", "",
       {{"a", "pub struct S {}\n"}, {"b", "use a::S;\n"}, {"c", "impl S {}\n"}}, "100 name=S\n"},
      {"an import of a missing type", "", {{"a", ""}, {"b", "use a::S;\nimpl S {}\n"}}, "100 name=S\n"},
      {"types are distinct from modules", "", {{"a", "fn f() {}\n"}, {"b", "struct a {}\n"}}, ""},
      {"distinct modules may repeat names", "fn f() {}\n", {{"a", "fn f() {}\n"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The standard declarations are left out, so each name in a case can resolve only to what the
    // case itself declares.
    ResolvedHir hir = collect_declarations(build_program(c.root, c.modules, false));
    // The whole dump is compared, so an extra report fails a case just as a missing one does. The
    // cases with an empty string expect an impl that resolves through its import.
    EXPECT_EQ(dump_diagnostics(hir), c.diagnostics);
  }
}

// An impl's type or trait named through a `use` is the imported item, even
// when the standard declarations or the root have one of that name.
TEST(CollectDeclarations, ImplNamesTakeTheirImportsFirst) {
  struct Case {
    const char* name;
    std::string root;
    std::vector<ModuleSource> modules;
    std::string self_type;
    std::string trait;
  };
  // Each case has a second candidate that a plain lookup from module b could find, such as the
  // root's R beside `use a::S as R`. The last case has no import and shows that the standard type
  // is then found.
  const Case cases[] = {
      {"imported struct named like a standard type", "",
       {{"a", "pub struct Option {}\n"}, {"b", "use a::Option;\nimpl Option {}\n"}}, "Struct Option@a", "-"},
      {"imported trait named like the standard unit variant", "",
       {{"a", "pub trait None {}\npub struct S {}\n"}, {"b", "use a::None;\nuse a::S;\nimpl None for S {}\n"}},
       "Struct S@a", "Trait None@a"},
      {"aliased import named like a root type", "struct R {}\n",
       {{"a", "pub struct S {}\n"}, {"b", "use a::S as R;\nimpl R {}\n"}}, "Struct S@a", "-"},
      {"without an import the standard type", "", {{"b", "impl Option {}\n"}}, "Enum Option@__kez_builtin", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The standard declarations are kept here, as two of the cases need a standard name to compete
    // with the import.
    ResolvedHir hir = collect_declarations(build_program(c.root, c.modules));
    const ModuleId b = testing::module_at(hir, "b");
    std::optional<ImplTarget> impl;
    for (const auto& [slot, target] : hir.impls) {
      // Each case writes exactly one impl in b, so the last match is the only one. The standard
      // module may hold impls too, hence the test on the module.
      if (slot.first == b) impl = target;
    }
    ASSERT_TRUE(impl.has_value());
    EXPECT_EQ(testing::describe(hir, ResolvedTarget::def(impl->self_type)), c.self_type);
    // An impl has either no trait, a declared one or a built-in one. The last would print as
    // builtin and fail, since no case expects it.
    const std::string trait = !impl->trait_target ? "-"
                              : impl->trait_target->tag == TraitTarget::Tag::Def
                                  ? testing::describe(hir, ResolvedTarget::def(impl->trait_target->def))
                                  : "builtin";
    EXPECT_EQ(trait, c.trait);
  }
}

// Module items are built by discovery, which never repeats a name; should
// two meet anyway, each keeps its own members.
TEST(CollectDeclarations, ModulesOfOneNameKeepTheirOwnMembers) {
  ast::Program program = build_program("", {{"a", "struct S {}\ntrait T { fn m(&self); }\n"}}, false);
  // Adds a second module item named a beside the first, with its trait and struct in the opposite
  // order, so that mixing up the two would show in the owners.
  testing::hang_module(program, "", "a", "trait U { fn n(&self); }\nstruct R {}\nimpl R { fn k() {} }\n", 2);
  ResolvedHir hir = collect_declarations(program);
  // One report for the module name, and none for the members, as each module has its own tables.
  EXPECT_EQ(dump_diagnostics(hir), "101 name=a owner=\n");
  // Looking up a by name would lead the walk over the first module's items to module 2. Its trait
  // T is at position 1, where module 2 has the struct R, so m would belong to 3 instead of 1.
  EXPECT_EQ(dump_defs(hir),
            "0 S:Struct@1\n1 T:Trait@1\n2 U:Trait@2\n3 R:Struct@2\n4 m:TraitMethod[1]@1\n5 n:TraitMethod[2]@2\n"
            "6 k:Method[3]@2\n");
}

TEST(CollectDeclarations, LaterDefinitionOwnsADuplicatedName) {
  ResolvedHir hir = collect_declarations(build_program("struct S {}\nstruct S {}\nfn f() {}\nfn f() {}\n", {}, false));
  // The structs are 0 and 1 and the functions 2 and 3, and the tables keep the higher id of each
  // pair.
  EXPECT_EQ(hir.modules[0].values.at("f"), DefId{3});
  EXPECT_EQ(hir.modules[0].types.at("S"), DefId{1});
  EXPECT_EQ(hir.modules[0].values.at("S"), DefId{1});
  // Both structs keep their identity and item target.
  EXPECT_EQ(hir.item_targets.at({ModuleId{0}, 0}), ResolvedTarget::def(DefId{0}));
  EXPECT_EQ(hir.item_targets.at({ModuleId{0}, 1}), ResolvedTarget::def(DefId{1}));

  ResolvedHir variants = collect_declarations(build_program("enum E { A, A }\n", {}, false));
  // E is 0 and its variants are 1 and 2. The name leads to 2 in the enum's table and in the
  // module's values alike.
  EXPECT_EQ(variants.variants.at({DefId{0}, "A"}), DefId{2});
  EXPECT_EQ(variants.modules[0].values.at("A"), DefId{2});
  // The replaced variant keeps its slot, so a lookup by position still tells the two apart.
  EXPECT_EQ(variants.variant_slots.size(), 2u);
}

TEST(CollectDeclarations, UnresolvedImplAllocatesNothing) {
  ResolvedHir hir = collect_declarations(build_program("impl Missing { fn m() {} fn n() {} }\nfn f() {}\n", {}, false));
  // Neither m nor n appears, because collect_impl returns before it allocates anything for a type
  // it can't resolve.
  EXPECT_EQ(dump_defs(hir), "0 f:Function@0\n");
  // The impl has no entry at all, so code that looks it up must expect to find nothing.
  EXPECT_TRUE(hir.impls.empty());
  EXPECT_TRUE(hir.impl_method_slots.empty());
}

TEST(CollectDeclarations, BuiltinTraitImplHasNoInheritedMethods) {
  // No trait Display is declared, as the standard declarations are left out, so collect_impl falls
  // back to the built-in trait of that name.
  ResolvedHir hir = collect_declarations(build_program("struct S {}\nimpl Display for S { fn fmt(&self) {} }\n", {}, false));
  EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);
  auto builtin_display = TraitTarget::builtin(core::BuiltinTrait::Display);
  EXPECT_EQ(hir.type_traits.at(DefId{0}), (std::set<TraitTarget>{builtin_display}));
  // S is 0 and fmt is 1. The method is marked with the built-in trait just as it would be with a
  // declared one.
  EXPECT_EQ(hir.method_traits.at(DefId{1}), builtin_display);
  // A built-in trait has no methods in hir.trait_methods, so there is nothing to link fmt to and
  // no default to copy.
  EXPECT_TRUE(hir.implemented_trait_methods.empty());
  EXPECT_TRUE(hir.inherited_methods.empty());
}

TEST(CollectDeclarations, InheritedMethods) {
  struct Case {
    const char* name;
    std::string root;
    std::vector<ModuleSource> modules;
    std::string defs_after_items;  // dump from the first trait method on
  };
  // In the second case the copied m is public because T is, though the impl's own n is not. In the
  // third B is 0 and A is 1, so B's defaults are copied first even though `impl A` is written
  // first. Within B, y gets 7 and z gets 8: the copies go by name, while the trait's own methods
  // were numbered as written.
  const Case cases[] = {
      {"impl defines the default itself", "trait T { fn m(&self) {} }\nstruct S {}\nimpl T for S { fn m(&self) {} }\n",
       {}, "2 m:TraitMethod[0]@0\n3 m:Method[1]@0\n"},
      {"impl omits the default", "pub trait T { fn m(&self) {} fn n(&self); }\nstruct S {}\nimpl T for S { fn n(&self) {} }\n",
       {}, "2 m:TraitMethod[0]@0 pub\n3 n:TraitMethod[0]@0 pub\n4 n:Method[1]@0\n5 m:Method[1]@0 pub\n"},
      {"defaults in name order, earlier trait first",
       "trait B { fn z(&self) {} fn y(&self) {} }\ntrait A { fn w(&self) {} fn x(&self) {} }\nstruct S {}\n"
       "impl A for S {}\nimpl B for S {}\n",
       {},
       "3 z:TraitMethod[0]@0\n4 y:TraitMethod[0]@0\n5 w:TraitMethod[1]@0\n6 x:TraitMethod[1]@0\n"
       "7 y:Method[2]@0\n8 z:Method[2]@0\n9 w:Method[2]@0\n10 x:Method[2]@0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedHir hir = collect_declarations(build_program(c.root, c.modules, false));
    // Skips the traits and structs that collect_items numbers first, so the dump starts at the
    // trait methods and runs to the last inherited copy.
    std::uint32_t first = 0;
    while (first < hir.defs.size() && hir.defs[first].kind.tag != DefKind::Tag::TraitMethod) ++first;
    if (!c.defs_after_items.empty()) {
      EXPECT_EQ(dump_defs(hir, first), c.defs_after_items);
      // Checks that an impl's own body for a default is not reported as a clash with it.
      EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);
    }
  }
}

// A type has one table of methods: a default whose name another method of
// the type already holds would be called through its trait as that other
// method, so the clash is refused; the impl's own body is no clash.
TEST(CollectDeclarations, DefaultsClashingWithTheTypesOtherMethods) {
  struct Case {
    const char* name;
    std::string root;
    std::string diagnostics;
  };
  // The table is keyed by type and name alone, so a function without self clashes like any method.
  // With two defaults, A has the lower id and is copied first, so the report names B. The same
  // holds when A's m is written in its impl, since the impl walk ends before defaults are copied.
  // A body in the impl of the trait itself carries that trait's mark and passes.
  const Case cases[] = {
      {"the type's own method", "trait T { fn m(&self) {} }\nstruct S {}\nimpl S { fn m(&self) {} }\nimpl T for S {}\n",
       "101 name=m owner=S kind=method trait=T\n"},
      {"its own function without self", "trait T { fn m(&self) {} }\nstruct S {}\nimpl S { fn m() {} }\nimpl T for S {}\n",
       "101 name=m owner=S kind=method trait=T\n"},
      {"two traits' defaults",
       "trait A { fn m(&self) {} }\ntrait B { fn m(&self) {} }\nstruct S {}\nimpl A for S {}\nimpl B for S {}\n",
       "101 name=m owner=S kind=method trait=B\n"},
      {"one trait's body and another's default",
       "trait A { fn m(&self) {} }\ntrait B { fn m(&self) {} }\nstruct S {}\nimpl A for S { fn m(&self) {} }\n"
       "impl B for S {}\n",
       "101 name=m owner=S kind=method trait=B\n"},
      {"the impl's own body", "trait T { fn m(&self) {} }\nstruct S {}\nimpl T for S { fn m(&self) {} }\n", ""},
      {"other names", "trait T { fn m(&self) {} }\nstruct S {}\nimpl S { fn n(&self) {} }\nimpl T for S {}\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolvedHir hir = collect_declarations(build_program(c.root, {}, false));
    // These clashes have the kind method and name the trait, unlike a name written twice in impls,
    // which has the kind member and line numbers.
    EXPECT_EQ(dump_diagnostics(hir), c.diagnostics);
  }
}

TEST(CollectDeclarations, InheritedMethodTakesTheTypesModule) {
  // The trait is found at the root from b; the copy belongs to b, where the
  // type is declared.
  ast::Program program = build_program("pub trait T { fn m(&self) {} }\n",
                                       {{"a", "pub struct S {}\n"}, {"b", "struct Local {}\nimpl T for Local {}\n"}},
                                       false);
  ResolvedHir hir = collect_declarations(program);
  EXPECT_TRUE(hir.diagnostics.empty()) << dump_diagnostics(hir);
  DefId local = def_named(hir, "Local");
  // at fails the test if collect_inherited_methods has not entered the copy in the table that also
  // holds written methods.
  DefId inherited = hir.methods.at({local, "m"});
  EXPECT_EQ(hir.def(inherited).module, testing::module_at(hir, "b"));
  // The copy has no name written in b, so it has no file of its own to record.
  EXPECT_FALSE(hir.def_files.contains(inherited));
  // Local is private, but the copy takes its visibility from the trait, which is public.
  EXPECT_TRUE(hir.def(inherited).is_public);
}

// Discovery gives every module item the id of its file. A module item
// built without one takes the file its items show, else its parent's.
void forget_module_files(std::vector<ast::Item>& items) {
  for (ast::Item& item : items) {
    if (auto* module = std::get_if<ast::Item::Module>(&item)) {
      // With the file gone, collect_module has to fall back on file_of_items and then on the
      // parent's file.
      module->file.reset();
      // Nested modules are cleared too, so that no module in the tree still has the file it was
      // discovered with.
      forget_module_files(module->items);
    }
  }
}

TEST(CollectDeclarations, ModuleFiles) {
  struct Case {
    const char* name;
    std::vector<ModuleSource> modules;
    std::string path;
    std::uint32_t file;     // as discovered
    std::uint32_t guessed;  // with the module items' file ids forgotten
  };
  // The root is file 0 and the modules follow as 1 and 2. An enum, a use and an extern block show
  // no file, so a falls back to the root's 0. When a holds only an enum and a::b a function, the
  // search goes into a::b and a gets 2. In the last case a gets 1 from f, and a::b, whose enum
  // shows nothing, takes that 1 from its parent.
  const Case cases[] = {
      {"function gives its file", {{"a", "fn f() {}\n"}}, "a", 1, 1},
      {"enum, extern and use give none", {{"a", "enum E { A }\nuse b::c;\nextern \"lua\" { fn g(); }\n"}}, "a", 1, 0},
      {"empty struct gives none, fields do", {{"a", "struct E {}\nstruct F { x: i64 }\n"}}, "a", 1, 1},
      {"nested module's items count", {{"a", "enum E { A }\n"}, {"a::b", "fn f() {}\n"}}, "a", 1, 2},
      {"child without files takes its parent's", {{"a", "fn f() {}\n"}, {"a::b", "enum E { A }\n"}}, "a::b", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ast::Program program = build_program("", c.modules, false);
    // This has to run before the files are cleared, because forget_module_files changes the
    // program in place.
    ResolvedHir hir = collect_declarations(program);
    EXPECT_EQ(hir.module(testing::module_at(hir, c.path)).file, c.file);
    forget_module_files(program.items);
    ResolvedHir guessed = collect_declarations(program);
    EXPECT_EQ(guessed.module(testing::module_at(guessed, c.path)).file, c.guessed);
  }
}

TEST(CollectDeclarations, ModuleFlagsComeFromTheModuleItem) {
  ast::Program program = build_program("", {{"a", ""}}, false);
  // The last argument makes the module private, so its flag has to differ from that of the module
  // around it.
  testing::hang_module(program, "a", "hidden", "", 2, false);
  ResolvedHir hir = collect_declarations(program);
  const ModuleData& a = hir.module(testing::module_at(hir, "a"));
  const ModuleData& hidden = hir.module(testing::module_at(hir, "a::hidden"));
  EXPECT_TRUE(a.is_public);
  EXPECT_TRUE(a.file_backed);
  EXPECT_FALSE(a.declaration);
  EXPECT_FALSE(hidden.is_public);
  // The module is hung below a and not below the root, so its parent must be the id of a.
  EXPECT_EQ(hidden.parent, a.id);
}

TEST(LanguageItems, BoundToTheStandardDeclarations) {
  // The program declares an Option of its own, which must not be taken for the standard one when
  // the paths are bound.
  ResolvedHir hir = collect_declarations(build_program("enum Option { Some, None }\n"));
  std::uint32_t first_user = testing::first_user_def(hir);
  std::map<std::string, std::string> bound;
  for (const auto& [def, item] : hir.language_items) {
    // The map and the table of numbers are two records of the same binding; install_language_items
    // writes both, and here they must agree.
    EXPECT_EQ(hir.language_item(def), item) << hir.def(def).name;
    EXPECT_EQ(hir.def(def).module, hir.builtin_module()) << "a user definition became a language item";
    const DefData& data = hir.def(def);
    // Of the bound definitions only enums stand alone. The others are variants or methods, so
    // asking for their owner is valid.
    std::string owner = data.kind.tag == DefKind::Tag::Enum ? "" : hir.def(data.kind.owner()).name + "::";
    bound[std::string(builtins::language_item_key(item))] = owner + data.name + ":" + testing::kind_name(data.kind);
  }
  EXPECT_EQ(bound.at("option"), "Option:Enum");
  EXPECT_EQ(bound.at("option_some"), "Option::Some:Variant");
  EXPECT_EQ(bound.at("result_err"), "Result::Err:Variant");
  EXPECT_EQ(bound.at("option_map"), "Option::map:Method");
  EXPECT_EQ(bound.at("result_is_err"), "Result::is_err:Method");
  // bound is keyed by item, so a full count means that no two definitions were given the same one.
  EXPECT_EQ(bound.size(), builtins::kLanguageItemCount);

  // The program's own Option, looked up from the first id outside the standard module, is no
  // language item.
  EXPECT_FALSE(hir.language_item(def_named(hir, "Option", first_user)));
  // An id past the end of the definitions must give no item instead of reading beyond the table.
  EXPECT_FALSE(hir.language_item(DefId{static_cast<std::uint32_t>(hir.defs.size() + 10)}));
  std::size_t answered = 0;
  for (std::uint32_t def = 0; def < hir.defs.size(); ++def) answered += hir.language_item(DefId{def}).has_value();
  // Asking for every definition gives as many items as the map holds, so the table has no stray
  // numbers.
  EXPECT_EQ(answered, hir.language_items.size());
}

TEST(LanguageItems, UnresolvedTargetsAndMissingStandardModule) {
  ast::Program program = build_program("");
  // A copy is changed, so the metadata that build_program supplied stays as it was.
  auto metadata = std::make_shared<builtins::StandardMetadata>(*program.standard);
  // Three ways to miss: a known type without such a member, a single name that is neither type nor
  // value, and a path of three segments, a length that is never looked up.
  metadata->language_item_map["Option::nothing"] = builtins::LanguageItem::OptionMap;
  metadata->language_item_map["Missing"] = builtins::LanguageItem::Result;
  metadata->language_item_map["a::b::c"] = builtins::LanguageItem::ResultOk;
  program.standard = metadata;
  ResolvedHir hir = collect_declarations(program);
  // Reported in ascending path order, and the valid targets still bind.
  EXPECT_EQ(dump_diagnostics(hir), "402 path=Missing\n402 path=Option::nothing\n402 path=a::b::c\n");
  EXPECT_EQ(hir.language_items.size(), builtins::kLanguageItemCount);

  // Without the standard module nothing is installed and nothing reported.
  ast::Program bare = build_program("fn f() {}\n", {}, false);
  // The metadata still holds the three bad paths, so an empty list of diagnostics shows that the
  // missing module ends the step before any path is tried.
  bare.standard = metadata;
  ResolvedHir without_module = collect_declarations(bare);
  EXPECT_TRUE(without_module.language_items.empty());
  EXPECT_TRUE(without_module.diagnostics.empty());
  // The metadata is kept in the result even though nothing could be bound from it.
  ASSERT_TRUE(without_module.standard);

  // Without metadata there is nothing to install either.
  ResolvedHir plain = collect_declarations(build_program("fn f() {}\n", {}, false));
  EXPECT_FALSE(plain.standard);
  EXPECT_TRUE(plain.language_items.empty());
  EXPECT_TRUE(plain.diagnostics.empty());
}

TEST(ResolvedHirQueries, BindingTargetMatchesTheWholeKey) {
  ResolvedHir hir;
  // The key is file 1, start 10 and length 3. A SourceRange lists the same parts in another order,
  // with the file last.
  hir.binding_sites[{1, 10, 3}] = LocalId{7};
  struct Case {
    token::SourceRange range;
    std::optional<LocalId> expected;
  };
  // Each failing case changes one part of the key: the file to 2, the start to 11 or the length to
  // 4. The line, 5 throughout, is no part of it.
  const Case cases[] = {
      {{10, 3, 5, 1}, LocalId{7}},      {{10, 3, 5, 2}, std::nullopt},
      {{11, 3, 5, 1}, std::nullopt},    {{10, 4, 5, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hir.binding_target(c.range), c.expected) << c.range.file << ":" << c.range.start << "+" << c.range.len;
  }
}

// Sites recorded in the orders resolution produces: in order, a little
// early, far out of order within a file, and files interleaved. After
// sealing, iteration is in key order and every site is found, also from a
// copy that was then changed on its own.
TEST(BindingSitesTable, AnyRecordingOrderSealsToKeyOrder) {
  struct Case {
    const char* name;
    std::vector<BindingKey> order;
  };
  std::vector<BindingKey> ascending;
  // Starts rise by 10 and never repeat, while every third site is in file 2 and the rest in file
  // 0. The first four keys are {2, 0, 1}, {0, 10, 2}, {0, 20, 3} and {2, 30, 4}, so even this list
  // is not in key order as a whole.
  for (std::uint64_t i = 0; i < 40; ++i) ascending.push_back(BindingKey{i % 3 == 0 ? 2u : 0u, 10 * i, 1 + i % 4});
  std::vector<BindingKey> a_little_early = ascending;
  // Swaps entries 0 and 3, 5 and 8, and so on up to 35 and 38. Entries three apart are in the same
  // file, so each swap puts a site out of order within its file, and no entry is moved twice.
  for (std::size_t i = 0; i + 3 < a_little_early.size(); i += 5) std::swap(a_little_early[i], a_little_early[i + 3]);
  std::vector<BindingKey> descending(ascending.rbegin(), ascending.rend());
  // Records the last 10 sites first and then the other 30, so that a long run of early keys comes
  // after late ones.
  std::vector<BindingKey> tail_first(ascending.begin() + 30, ascending.end());
  tail_first.insert(tail_first.end(), ascending.begin(), ascending.begin() + 30);
  const Case cases[] = {
      {"ascending", ascending},
      {"a little early", a_little_early},
      {"descending", descending},
      {"tail first", tail_first},
  };
  for (const Case& c : cases) {
    BindingSites sites;
    // The local's number is the position in the recording order, which lets the checks below get
    // from a local back to its key.
    for (std::uint32_t i = 0; i < c.order.size(); ++i) sites.insert(c.order[i], LocalId{i});
    // Found before sealing too.
    EXPECT_EQ(sites.find(c.order.back()), std::optional<LocalId>(LocalId{static_cast<std::uint32_t>(c.order.size() - 1)}))
        << c.name;
    sites.seal();
    std::vector<BindingKey> iterated;
    for (const auto& [key, local] : sites) {
      iterated.push_back(key);
      // Sorting must move each local together with its key; a local left behind would point to a
      // different entry of the order.
      EXPECT_EQ(c.order.at(local.value), key) << c.name;
    }
    std::vector<BindingKey> sorted = ascending;
    std::sort(sorted.begin(), sorted.end());
    // The expected order is the plain sort of the same keys, so all four cases must end in the
    // same sequence.
    EXPECT_EQ(iterated, sorted) << c.name;
    EXPECT_EQ(sites.size(), ascending.size()) << c.name;
    for (std::uint32_t i = 0; i < c.order.size(); ++i) {
      EXPECT_EQ(sites.find(c.order[i]), std::optional<LocalId>(LocalId{i})) << c.name << " #" << i;
    }
    const auto [file, start, length] = c.order.front();
    // No two sites share a start, so a longer length at this one can't match another site.
    EXPECT_FALSE(sites.find(BindingKey{file, start, length + 1})) << c.name;
    // The files in use are 0 and 2, so one more gives 1 or 3, which no site has.
    EXPECT_FALSE(sites.find(BindingKey{file + 1, start, length})) << c.name;

    // The copy gains one site and loses one after sealing. The sealed original must show neither
    // change, and the two sizes stay equal.
    BindingSites copy = sites;
    // Its start lies far beyond the largest recorded one, 390, so this key is new.
    copy.insert(BindingKey{2u, 100000, 1}, LocalId{999});
    copy.erase(c.order.front());
    EXPECT_FALSE(sites.find(BindingKey{2u, 100000, 1})) << c.name;
    EXPECT_TRUE(sites.find(c.order.front())) << c.name;
    EXPECT_FALSE(copy.find(c.order.front())) << c.name;
    EXPECT_EQ(copy.size(), sites.size()) << c.name;
  }
}

TEST(BindingSitesTableDeathTest, ASiteRecordedTwiceStops) {
  struct Case {
    const char* name;
    std::vector<BindingKey> order;
    bool seal;
  };
  // The first two cases never seal, so the insert itself has to notice the repeat. In the third
  // the repeated site comes after 20 others, and the case accepts a stop at the insert or at the
  // seal.
  const Case cases[] = {
      {"twice in a row", {{0, 5, 1}, {0, 5, 1}}, false},
      {"again a little later", {{0, 5, 1}, {0, 9, 1}, {0, 5, 1}}, false},
      {"again far later", {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {0, 4, 1}, {0, 5, 1}, {0, 6, 1}, {0, 7, 1}, {0, 8, 1},
                           {0, 9, 1}, {0, 10, 1}, {0, 11, 1}, {0, 12, 1}, {0, 13, 1}, {0, 14, 1}, {0, 15, 1},
                           {0, 16, 1}, {0, 17, 1}, {0, 18, 1}, {0, 19, 1}, {0, 20, 1}, {0, 1, 1}},
       true},
  };
  for (const Case& c : cases) {
    // The block runs in a child process, so the stop ends only that process and the loop goes on.
    // The text must appear in what the child writes to its error output.
    EXPECT_DEATH(
        {
          BindingSites sites;
          for (std::uint32_t i = 0; i < c.order.size(); ++i) sites.insert(c.order[i], LocalId{i});
          if (c.seal) sites.seal();
        },
        "binding source range is unique")
        << c.name;
  }
}

// `at` answers for a recorded site whether or not the table is sealed, and
// stops for one that differs from a recorded site in any part of its key.
TEST(BindingSitesTableDeathTest, AtStopsOnlyForASiteNotRecorded) {
  BindingSites sites;
  sites.insert(BindingKey{1, 40, 3}, LocalId{7});
  sites.insert(BindingKey{1, 10, 2}, LocalId{8});  // out of order: unsorted until sealed
  // The second site was inserted after a higher key, so this lookup has to work on a table that is
  // not yet in order.
  EXPECT_EQ(sites.at(BindingKey{1, 10, 2}), LocalId{8});
  sites.seal();
  EXPECT_EQ(sites.at(BindingKey{1, 40, 3}), LocalId{7});
  EXPECT_EQ(sites.at(BindingKey{1, 10, 2}), LocalId{8});
  // The first four keys differ from {1, 40, 3} in one part each: the file below and above, the
  // start by one and the length by one. The last sorts before both recorded sites of file 1.
  const BindingKey missing[] = {{0, 40, 3}, {2, 40, 3}, {1, 41, 3}, {1, 40, 4}, {1, 0, 0}};
  for (const BindingKey& key : missing) {
    // A missing key stops the program, unlike find, which gives an empty result that the caller
    // can test.
    EXPECT_DEATH(sites.at(key), "binding site is not recorded")
        << std::get<0>(key) << ":" << std::get<1>(key) << ":" << std::get<2>(key);
  }
}

}  // namespace
}  // namespace kez::hir
