/*
 * Checks both registry forms against small Kez programs built in memory. Each test collects
 * declarations, resolves the root module's bodies and builds the annotation index, in that order,
 * as each step works on the result of the one before. The index then goes to the entry builder,
 * the text printer and the bundle builder. One test covers target kinds, paths, module names and
 * order; the other covers a program with no runtime use.
 */
#include <gtest/gtest.h>

#include "compiler/annotations/index.hpp"
#include "compiler/backend_layout/backend_layout.hpp"
#include "compiler/codegen/annotation_registry.hpp"
#include "compiler/backend_layout/names.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::codegen {
namespace {

// Copies the resolved program's modules and definitions into the ProgramNames form that the
// layouts are built from. Ids are carried over unchanged, so places in a layout can be looked up
// by HIR definition id.
backend_layout::ProgramNames names_of(const hir::ResolvedHir& hir) {
  backend_layout::ProgramNames out;
  out.root_module = hir.root_module.value;
  for (const auto& m : hir.modules) {
    backend_layout::ProgramNames::Module module;
    module.id = m.id.value;
    module.path = m.path.segments;
    // Stays unset for a module without a parent.
    if (m.parent) module.parent = m.parent->value;
    module.file_backed = m.file_backed;
    module.declaration = m.declaration;
    out.modules.push_back(module);
  }
  for (const auto& d : hir.defs) {
    backend_layout::ProgramNames::Definition def;
    def.id = d.id.value;
    def.name = d.name;
    def.kind = d.kind.tag;
    // The payload's meaning depends on the kind: an owner id for these three, an extern id for
    // extern functions. Other kinds leave both fields unset.
    if (d.kind.tag == hir::DefKind::Tag::Variant || d.kind.tag == hir::DefKind::Tag::Method ||
        d.kind.tag == hir::DefKind::Tag::TraitMethod)
      def.owner = d.kind.payload;
    if (d.kind.tag == hir::DefKind::Tag::ExternFunction) def.extern_id = d.kind.payload;
    def.module = d.module.value;
    def.is_public = d.is_public;
    out.definitions.push_back(def);
  }
  return out;
}

// Route is used on a function, a struct field, a variant and a variant's field, while Web sits in
// a nested module. Kept has no retention attribute and must not show up in either form.
TEST(RuntimeEntries, KindsPathsModulesAndOrder) {
  const std::string root =
      "#[targets(function, struct, field, variant, method, enum)]\n#[retention(runtime)]\n#[repeatable]\n"
      "pub annotation Route(path: String);\n"
      "#[targets(function)]\nannotation Kept(n: i64);\n"
      "#[Kept(n = 1)]\n#[Route(path = \"/r\")]\npub fn handler() {}\n"
      "pub struct P {\n  #[Route(path = \"f\")]\n  pub end: i64 }\n"
      "pub enum Shape {\n  #[Route(path = \"v\")]\n  Circle { #[Route(path = \"vf\")] radius: f64 } }\n";
  auto program = hir::testing::build_program(root, {{"app", ""}, {"app::web", "#[targets(function)]\n#[retention(runtime)]\npub annotation Web(path: String);\n#[Web(path = \"/w\")]\npub fn serve() {}\n"}}, false);
  auto hir = hir::collect_declarations(program);
  hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
  auto index = annotations::build(program, hir);
  ASSERT_TRUE(index.has_value()) << (index ? "" : index.error().front().message);
  // Only the root gets a unit name, so root entries must say "root_unit" while the nested module
  // falls back to its dotted path "app.web".
  auto entries = runtime_annotation_entries(*index, program, hir, names_of(hir), {{hir.root_module.value, "root_unit"}});
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> got;
  // Flattens each entry to "module kind /path argument" for a single comparison. at(0) relies on
  // every runtime use here having an argument.
  for (const auto& e : *entries) {
    std::string path;
    for (const auto& s : e.path) path += "/" + s;
    got.push_back(e.module + " " + e.kind + " " + path + " " + e.arguments.at(0).second.text);
  }
  // The build-retained use is not an entry; the keyword field gets its Lua-safe name.
  const std::string end_name = backend_layout::user_identifier("end");
  // Guards the comparison below: if end were left as it is, the field case would not show that
  // names get mapped.
  EXPECT_NE(end_name, "end");
  EXPECT_EQ(got, (std::vector<std::string>{
                     "root_unit function /handler /r",
                     "root_unit field /P/" + end_name + " f",
                     "root_unit variant /Shape/Circle v",
                     "root_unit variant_field /Shape/Circle/radius vf",
                     "app.web function /serve /w",
                 }));
  const std::string text = registry_module_text(*entries, annotations::names_from(hir));
  // Pins one whole line of the generated text. The annotation keeps its "::" name while the
  // target's module uses dots.
  EXPECT_NE(text.find("    { annotation = \"app::web::Web\", target = { module = \"app.web\", kind = \"function\", path = {\"serve\"} }, "
                      "args = {[\"path\"] = \"/w\"} },\n"),
            std::string::npos)
      << text;

  // The bundle form: the same uses as values read from the bundle's places.
  auto layout = backend_layout::BackendLayout::bundle(names_of(hir));
  auto bundle = bundle_registry_entries(*index, program, hir, layout);
  ASSERT_TRUE(bundle.has_value());
  const std::string lua = lua_ir::Printer::expression_at(*bundle, 0, false);
  // Checks fragments rather than the full expression, so the way places are printed can change
  // without breaking this test.
  for (const std::string& part : std::vector<std::string>{"annotation = \"Route\"", "member = \"" + end_name + "\"", "kind = \"variant_field\"",
                                 "annotation = \"app::web::Web\"", "[\"path\"] = \"/w\""})
    EXPECT_NE(lua.find(part), std::string::npos) << part << "\n" << lua;
  EXPECT_EQ(lua.find("Kept"), std::string::npos) << lua;
}

// The program does hold one annotation use, so the empty results come from the retention filter
// and not from an empty index.
TEST(RuntimeEntries, NoRuntimeUseGivesNothing) {
  auto program = hir::testing::build_program("#[targets(function)]\nannotation Kept(n: i64);\n#[Kept(n = 1)]\npub fn f() {}\n", {}, false);
  auto hir = hir::collect_declarations(program);
  hir::resolve_module_bodies(hir, hir.root_module, program.items, program.body);
  auto index = annotations::build(program, hir);
  ASSERT_TRUE(index.has_value());
  ASSERT_EQ(index->instances.size(), 1u);
  // With no runtime use the builder succeeds with an empty list, which is different from returning
  // an error.
  auto entries = runtime_annotation_entries(*index, program, hir, names_of(hir), {});
  ASSERT_TRUE(entries.has_value());
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(registry_module_text(*entries, annotations::names_from(hir)), "");
  EXPECT_FALSE(bundle_registry_entries(*index, program, hir, backend_layout::BackendLayout::bundle(names_of(hir))).has_value());
}

}  // namespace
}  // namespace kez::codegen
