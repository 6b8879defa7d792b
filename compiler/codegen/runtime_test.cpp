// Runtime packages, helpers and places: what the file head is built from.
#include <gtest/gtest.h>

#include "compiler/codegen/codegen.hpp"
#include "compiler/lua_ir/printer.hpp"

namespace kez::codegen {
namespace {

using Names = backend_layout::ProgramNames;

std::string text(const Expr& e) { return lua_ir::Printer::expression_at(e, 0, false); }

// Root 0 with a discovered child `util` (1), the standard declarations (2),
// and a declaration library `lib` (3) with a nested, not file-backed part
// `lib::inner` (4).
ProgramFacts program() {
  ProgramFacts facts;
  facts.names.modules = {
      {0, {}, std::nullopt, true, false},
      {1, {"util"}, 0, true, false},
      {2, {"__kez_builtin"}, 0, false, true},
      {3, {"lib", "gfx"}, 0, true, true},
      {4, {"lib", "gfx", "inner"}, 3, false, true},
  };
  auto def = [&](std::string name, Names::DefKind kind, std::uint32_t module) {
    Names::Definition d;
    d.id = static_cast<std::uint32_t>(facts.names.definitions.size());
    d.name = std::move(name);
    d.kind = kind;
    d.module = module;
    d.is_public = true;
    facts.names.definitions.push_back(d);
  };
  def("main_fn", Names::DefKind::Function, 0);   // 0
  def("helper", Names::DefKind::Function, 1);    // 1
  def("len", Names::DefKind::Method, 2);         // 2
  def("draw", Names::DefKind::Function, 3);      // 3
  def("deep", Names::DefKind::Function, 4);      // 4
  def("raw", Names::DefKind::ExternFunction, 1); // 5
  facts.names.definitions[5].extern_id = 0;
  facts.names.locals.push_back({0, "vec", 0});
  facts.standard.emplace();
  facts.standard->modules.emplace("std::vec", RuntimeModule{"kez_std", "vec", "vec", 2, false});
  facts.standard->modules.emplace("std::result", RuntimeModule{"kez_std", "result", "result", 2, false});
  facts.standard->runtime_helpers.emplace("number", RuntimeModule{"kez_std", "number", "number", 2, false});
  return facts;
}

TEST(RuntimeAccess, OneImportPerPackageOneLocalPerMember) {
  const ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  EXPECT_EQ(text(cg.standard_call("std::result", "ok", {Expr::integer("1")})), "result.ok(1)");
  EXPECT_EQ(text(cg.helper_call("idiv", {Expr::integer("7"), Expr::integer("2")})), "number.idiv(7, 2)");
  EXPECT_EQ(text(cg.standard_call("std::result", "err", {Expr::integer("2")})), "result.err(2)");
  // A program local named `vec` pushes the member local aside.
  EXPECT_EQ(text(cg.standard_call("std::vec", "from_table", {})), "vec__runtime.from_table()");
  ASSERT_EQ(cg.runtime_imports.size(), 1u);
  const RuntimeImport& import = cg.runtime_imports.at("kez_std");
  EXPECT_EQ(import.alias, "kez_std");
  EXPECT_EQ(import.abi, 2u);
  const std::map<std::string, std::string> members{
      {"number", "number"}, {"result", "result"}, {"vec", "vec__runtime"}};
  EXPECT_EQ(import.members, members);
}

TEST(RuntimeAccess, PackageWithoutExportAnswersItsAliasAndSharesIt) {
  const ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  const RuntimeModule whole{"my.pkg", "pkg", std::nullopt, std::nullopt, true};
  EXPECT_EQ(text(cg.runtime_module(whole)), "pkg");
  EXPECT_EQ(text(cg.runtime_module(whole)), "pkg");
  // A later binding adds the ABI the package must report.
  const RuntimeModule versioned{"my.pkg", "pkg", std::nullopt, 3, true};
  cg.runtime_module(versioned);
  EXPECT_EQ(cg.runtime_imports.at("my.pkg").abi, 3u);
  // With an export, the alias base of a new package is its last segment.
  const RuntimeModule member{"other.lib", "tools", "tools", std::nullopt, true};
  EXPECT_EQ(text(cg.runtime_module(member)), "tools");
  EXPECT_EQ(cg.runtime_imports.at("other.lib").alias, "lib");
}

// Answers are kept by the module's address; a module that changed there
// since (a temporary in its place) must be answered for what it is now.
TEST(RuntimeAccess, ModuleChangedAtTheSameAddressIsAnsweredAfresh) {
  const ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  RuntimeModule module{"my.pkg", "pkg", std::nullopt, std::nullopt, true};
  EXPECT_EQ(text(cg.runtime_module(module)), "pkg");
  module.module = "other.lib";  // a second package whose alias is taken
  EXPECT_EQ(text(cg.runtime_module(module)), "pkg__runtime");
  module.alias = "kit";
  module.export_name = "kit";
  EXPECT_EQ(text(cg.runtime_module(module)), "kit");
  module.abi = 4;
  EXPECT_EQ(text(cg.runtime_module(module)), "kit");
  EXPECT_EQ(cg.runtime_imports.at("other.lib").abi, 4u);
  module.abi = 5;
  EXPECT_DEATH(cg.runtime_module(module), "runtime package `other.lib` has conflicting ABI requirements");
}

TEST(RuntimeAccess, BrokenRuntimeRequirementsStop) {
  ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  cg.runtime_module(RuntimeModule{"kez_std", "vec", "vec", 2, false});
  EXPECT_DEATH(cg.runtime_module(RuntimeModule{"kez_std", "fmt", "fmt", 3, true}),
               "runtime package `kez_std` has conflicting ABI requirements");
  EXPECT_DEATH(cg.standard_call("std::iter", "range", {}), "std.toml is missing runtime module `std::iter`");
  ProgramFacts bare = program();
  bare.standard->runtime_helpers.clear();
  Codegen cg2(bare, backend_layout::BackendLayout::bundle(bare.names), 0, false);
  EXPECT_DEATH(cg2.helper_call("irem", {}), "std.toml is missing runtime helper `number`");
}

TEST(RuntimeAccess, TableCreateIsPreSizedAndMarksTheFile) {
  const ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  EXPECT_FALSE(cg.uses_table_create);
  EXPECT_EQ(text(cg.table_create(Expr::integer("0"), 3)), "tbcreate(0, 3)");
  EXPECT_TRUE(cg.uses_table_create);
}

TEST(TargetPlaces, RequirementsByOwningModule) {
  const ProgramFacts facts = program();
  struct Case {
    bool modular;
    TargetRef target;
    std::set<std::uint32_t> required_modules;
    std::vector<std::string> packages;
  } cases[] = {
      {true, TargetRef::def(hir::DefId{0}), {}, {}},  // the current module's own definition
      {true, TargetRef::def(hir::DefId{1}), {1}, {}},  // another program module
      {false, TargetRef::def(hir::DefId{1}), {}, {}},  // the same in one bundle file
      {true, TargetRef::extern_fn(hir::ExternId{0}), {1}, {}},  // an extern owned by another module
      {true, TargetRef::module(hir::ModuleId{1}), {1}, {}},  // a module target
      {true, TargetRef::def(hir::DefId{2}), {}, {}},  // standard declarations: through runtime bindings
      {true, TargetRef::def(hir::DefId{3}), {}, {"lib.gfx"}},  // a declaration library
      {true, TargetRef::def(hir::DefId{4}), {}, {"lib.gfx"}},  // its part that has no file of its own
      {true, TargetRef::local(hir::LocalId{0}), {}, {}},  // a local
      {true, TargetRef::builtin_id(core::BuiltinId::Some), {}, {}},  // a builtin
  };
  for (const Case& c : cases) {
    Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, c.modular);
    cg.target_place(c.target);
    EXPECT_EQ(cg.required_modules, c.required_modules) << int(c.target.tag) << "/" << c.target.id;
    std::vector<std::string> packages;
    for (const auto& [name, import] : cg.runtime_imports) packages.push_back(name);
    EXPECT_EQ(packages, c.packages) << int(c.target.tag) << "/" << c.target.id;
  }
}

TEST(TargetPlaces, DeclarationLibraryIsImportedOnceUnderItsPlace) {
  const ProgramFacts facts = program();
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  cg.target_place(TargetRef::def(hir::DefId{3}));
  cg.target_place(TargetRef::def(hir::DefId{4}));
  ASSERT_EQ(cg.runtime_imports.size(), 1u);
  const RuntimeImport& import = cg.runtime_imports.at("lib.gfx");
  EXPECT_EQ(import.alias, cg.layout.modules.at(3).text());
  EXPECT_FALSE(import.abi.has_value());
  EXPECT_TRUE(import.members.empty());
  EXPECT_EQ(cg.declaration_aliases.size(), 1u);
}

TEST(TargetPlaces, DeclarationPartWithoutFileBackedAncestorStops) {
  ProgramFacts facts = program();
  facts.names.modules[3].file_backed = false;
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  EXPECT_DEATH(cg.target_place(TargetRef::def(hir::DefId{4})), "declaration import belongs to a file-backed declaration module");
}

TEST(LocalUses, CountedFromExpressionTargets) {
  ProgramFacts facts = program();
  facts.expr_targets[{0, 1}] = TargetRef::local(hir::LocalId{0});
  facts.expr_targets[{0, 2}] = TargetRef::local(hir::LocalId{0});
  facts.expr_targets[{0, 3}] = TargetRef::def(hir::DefId{0});
  facts.names.locals.push_back({1, "unused", 0});
  Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  EXPECT_EQ(cg.local_uses.at(0), 2u);
  EXPECT_FALSE(cg.local_uses.contains(1));
}

TEST(Temporaries, NumberedFromOneAndNeverReset) {
  const ProgramFacts facts = program();
  Codegen a(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  Codegen b(facts, backend_layout::BackendLayout::bundle(facts.names), 1, true);
  EXPECT_EQ(a.temporary(), "__t1");
  EXPECT_EQ(a.temporary(), "__t2");
  EXPECT_EQ(b.temporary(), "__t1");
  // Every digit of the widest counter is kept.
  for (const auto& [before, name] : {std::pair<std::uint32_t, std::string_view>{8, "__t9"},
                                     {9, "__t10"},
                                     {999'999'999, "__t1000000000"},
                                     {4'294'967'294, "__t4294967295"}}) {
    a.layout.temp_counter = before;
    EXPECT_EQ(a.temporary(), name);
  }
}

// Binding sites are searched from where the last search ended: whatever
// the order of the questions (the source's, backwards, scattered, sites
// that are not there, keys before the first and after the last), every
// answer is the table's own.
TEST(BindingSites, SearchFromTheLastAnswerAgreesWithTheTable) {
  ProgramFacts facts = program();
  std::vector<token::SourceRange> asked;
  std::uint32_t local = 0;
  for (std::uint32_t file = 1; file <= 3; ++file) {
    for (std::uint64_t start = 0; start < 3000; start += 7) {
      const auto range = token::SourceRange::at(start, 1 + start % 5, 1, file);
      // Every third place holds no site, so misses fall between hits.
      if (start % 3 != 0) facts.binding_sites.emplace(binding_key(range), local++);
      asked.push_back(range);
    }
  }
  asked.push_back(token::SourceRange::at(0, 1, 1, 0));
  asked.push_back(token::SourceRange::at(5, 1, 1, 9));
  const Codegen cg(facts, backend_layout::BackendLayout::bundle(facts.names), 0, false);
  auto check = [&](const std::vector<token::SourceRange>& order) {
    for (const token::SourceRange& range : order) {
      const auto expected = facts.binding_sites.find(binding_key(range));
      const auto found = cg.local_of_binding(range);
      if (expected == facts.binding_sites.end()) {
        EXPECT_FALSE(found.has_value()) << range.file << ":" << range.start;
      } else {
        EXPECT_EQ(found, std::optional<std::uint32_t>(expected->second)) << range.file << ":" << range.start;
      }
    }
  };
  check(asked);
  check(std::vector<token::SourceRange>(asked.rbegin(), asked.rend()));
  std::vector<token::SourceRange> scattered;
  for (std::size_t i = 0, at = 17; i < asked.size(); ++i, at = (at * 1103 + 29) % asked.size()) scattered.push_back(asked[at]);
  check(scattered);
}

}  // namespace
}  // namespace kez::codegen
