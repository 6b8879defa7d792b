/*
 * Runs short source texts through parsing, name resolution and the structural checks, builds the
 * annotation index from the result, and compares the diagnostics or the index with written-out
 * expectations. One helper makes all stages of a program and keeps them together, two others
 * flatten diagnostics to strings, and a shared block of declarations goes in front of the sources
 * that test uses. Schema faults, faulty uses and accepted programs have separate tests. The last
 * test also carries an index through render_toml and reads the text back with toml++.
 */
#include <gtest/gtest.h>

#include <climits>
#include <toml++/toml.h>

#include "compiler/annotations/index.hpp"
#include "compiler/annotations/metadata.hpp"
#include "compiler/hir/body_resolve.hpp"
#include "compiler/hir/check/structural_checks.hpp"
#include "compiler/hir/resolve_test_support.hpp"

namespace kez::annotations {
namespace {

// Keeps the resolved program next to the index, since the names a test gets from names_from are
// read out of hir and need it alive.
struct Compiled {
  ast::Program program;
  hir::ResolvedHir hir;
  // What name resolution and the structural checks report, which would
  // stop a build before the index is made.
  std::vector<hir::Diag> structural;
  std::expected<AnnotationIndex, std::vector<hir::Diag>> index;
};

// The result lives on the heap, so program and hir keep their addresses when it is handed back to
// the test.
std::unique_ptr<Compiled> compile(const std::string& root, const std::vector<hir::testing::ModuleSource>& modules = {}) {
  auto out = std::make_unique<Compiled>();
  out->program = hir::testing::build_program(root, modules, false);
  out->hir = hir::collect_declarations(out->program);
  // The order matters: body resolution works on the hir that collect_declarations returned, and
  // the structural checks and build then read the resolved form.
  hir::resolve_module_bodies(out->hir, out->hir.root_module, out->program.items, out->program.body);
  // Findings here are stored and do not stop the index from being built. A test whose source must
  // be valid up to this point compares them with an empty string.
  out->structural = check::collect_diags_resolved(out->program.items, out->program.body, out->hir);
  out->index = build(out->program, out->hir);
  return out;
}

std::string texts(const std::vector<hir::Diag>& diags) {
  std::string out;
  for (const auto& d : diags) out += d.message + "\n";
  return out;
}

// "code line: message" per diagnostic, one per line.
std::string messages(const Compiled& c) {
  // A built index gives an empty string, so a case that expects "" expects success, as the one
  // with an empty `targets()` list does.
  if (c.index) return "";
  std::string out;
  for (const auto& d : c.index.error())
    out += std::to_string(static_cast<int>(d.structured.code)) + " " + std::to_string(d.line) + ": " + d.message + "\n";
  return out;
}

const char* const kDecls =
    "#[targets(function, method, struct, field, variant, enum, extern_function)]\n"
    "#[retention(runtime)]\n"
    "pub annotation Route(path: String, methods: Vec<String>);\n"
    "#[targets(function, struct, field)]\n"
    "annotation Tag(name: String);\n"
    "#[targets(function)]\n#[repeatable]\n"
    "annotation Many(n: i64, w: f64, lvl: Level, grid: Vec<Vec<i64>>, on: bool);\n"
    "#[targets(function)]\n#[retention(source)]\n"
    "annotation Lint();\n"
    "pub enum Level { Low, High }\n"
    "pub enum Other { Top }\n";

TEST(AnnotationSchema, DeclarationErrors) {
  struct Case { std::string source; std::string expected; };
  const std::vector<Case> cases = {
      {"annotation A();\n", "252 1: annotation declaration requires `#[targets(...)]`\n"},
      {"#[targets()]\nannotation A();\n", ""},
      {"#[targets(struct, bogus, 3)]\nannotation A();\n",
       "252 2: unknown annotation target `bogus`\n252 2: `targets` only accepts target names\n"},
      {"#[targets(field)]\n#[targets(struct)]\nannotation A();\n", "252 3: duplicate `targets` schema attribute\n"},
      {"#[targets(field)]\n#[retention(forever)]\nannotation A();\n", "252 3: unknown annotation retention `forever`\n"},
      {"#[targets(field)]\n#[retention]\nannotation A();\n",
       "252 3: `retention` requires one of source, build, or runtime\n"},
      {"#[targets(field)]\n#[repeatable(yes)]\nannotation A();\n",
       "252 3: unsupported annotation schema attribute `repeatable`\n"},
      {"#[retention(runtime)]\n#[bogus]\nannotation A();\n",
       "252 3: unsupported annotation schema attribute `bogus`\n"
       "252 3: annotation declaration requires `#[targets(...)]`\n"},
      {"struct P { x: i64 }\n#[targets(field)]\nannotation A(a: i64,\n a: P, b: Option<i64>, c: u8, d: Vec);\n",
       "252 4: duplicate annotation parameter `a`\n252 4: unsupported type for annotation parameter `a`\n"
       "252 4: unsupported type for annotation parameter `b`\n252 4: unsupported type for annotation parameter `c`\n"
       "252 4: unsupported type for annotation parameter `d`\n"},
      // An error in one declaration does not hide the next one's.
      {"annotation A();\nannotation B();\n",
       "252 1: annotation declaration requires `#[targets(...)]`\n252 2: annotation declaration requires `#[targets(...)]`\n"},
  };
  for (const auto& c : cases) {
    // Each case is compiled as a program of its own, without kDecls, so its line numbers count
    // from the start of its own source.
    auto compiled = compile(c.source);
    EXPECT_EQ(messages(*compiled), c.expected) << c.source;
  }
}

// Covers what accepted declarations leave in the index. The root program and module `app` both
// declare a `Route`, and the two must stay apart as `Route` and `app::Route`.
TEST(AnnotationSchema, RecordsTypesRetentionAndQualifiedNames) {
  auto c = compile(std::string(kDecls) +
                       "#[targets(field)]\n#[retention(runtime)]\n#[retention(source)]\nannotation Last(b: List<bool>);\n",
                   {{"app", "#[targets(function)]\npub annotation Route(path: String);\n"}});
  EXPECT_EQ(texts(c->structural), "");
  ASSERT_TRUE(c->index.has_value()) << messages(*c);
  const auto names = names_from(c->hir);
  // Definitions are keyed by id, so this map gives access by qualified name. Its pointers lead
  // into the index held by c.
  std::map<std::string, const AnnotationDefinition*> by_name;
  for (const auto& [id, d] : c->index->definitions) by_name[d.name] = &d;
  ASSERT_TRUE(by_name.contains("app::Route"));
  ASSERT_TRUE(by_name.contains("Route"));
  // A repeated `retention` is no error, unlike a repeated `targets`: the later one wins, here
  // source over runtime.
  EXPECT_EQ(by_name["Last"]->retention, AnnotationRetention::Source);
  // The parameter is declared as `List<bool>`, but the index treats it as the same type as
  // `Vec<bool>` and prints that spelling.
  EXPECT_EQ(parameter_type_name(by_name["Last"]->parameters[0].type, names), "Vec<bool>");
  const auto& many = *by_name["Many"];
  EXPECT_TRUE(many.repeatable);
  // `Many` names no retention, so this pins the default.
  EXPECT_EQ(many.retention, AnnotationRetention::Build);
  std::vector<std::string> types;
  for (const auto& p : many.parameters) types.push_back(p.name + ":" + parameter_type_name(p.type, names));
  EXPECT_EQ(types, (std::vector<std::string>{"n:i64", "w:f64", "lvl:Level", "grid:Vec<Vec<i64>>", "on:bool"}));
}

TEST(AnnotationUses, Diagnostics) {
  struct Case { std::string uses; std::string expected; };
  const std::vector<Case> cases = {
      {"#[Nowhere]\nfn f() {}\n", "250 15: unresolved annotation `Nowhere`\n"},
      {"#[Level]\nfn f() {}\n", "250 15: unresolved annotation `Level`\n"},
      {"#[Tag(\"x\")]\nfn f() {}\n",
       "253 15: annotation `Tag` requires named arguments\n253 15: missing annotation argument `name`\n"},
      {"#[Tag(name = \"a\", name = \"b\")]\nfn f() {}\n", "253 15: duplicate annotation argument `name`\n"},
      {"#[Lint(zeta = 1, alpha = 2)]\nfn f() {}\n",
       "253 15: unknown annotation argument `alpha`\n253 15: unknown annotation argument `zeta`\n"},
      {"#[Many(n = 1, w = 1, lvl = Level::High, grid = [], on = true)]\nfn f() {}\n",
       "253 15: annotation argument `w` has the wrong type\n"},
      {"#[Many(n = 1, w = 1.0, lvl = Other::Top, grid = [[1, \"s\"]], on = true)]\nfn f() {}\n",
       "253 15: annotation argument `lvl` has the wrong type\n253 15: annotation argument `grid` has the wrong type\n"},
      {"#[Many(n = 1, w = 1.0, lvl = Level, grid = [], on = true)]\nfn f() {}\n",
       "253 15: annotation argument `lvl` has the wrong type\n"},
      {"#[Tag(name = \"a\")]\n#[Tag(name = \"b\")]\nfn f() {}\n", "254 16: annotation `Tag` is not repeatable\n"},
      {"#[Tag(name = \"a\")]\npub enum E { A }\n", "251 15: annotation `Tag` cannot target Enum\n"},
      {"#[Route(path = \"/\", methods = [])]\nfn f() {}\n", "255 15: runtime annotation `Route` requires a public target\n"},
      {"struct S {\n  #[Route(path = \"/\", methods = [])]\n  pub x: i64 }\n",
       "255 16: runtime annotation `Route` requires a public target\n"},
      {"extern \"C\" {\n  #[Route(path = \"/\", methods = [])]\n  fn puts(s: String);\n}\n",
       "251 16: runtime annotation `Route` has no stable Lua target locator\n"},
      {"pub trait T {\n  #[Route(path = \"/\", methods = [])]\n  fn m(&self);\n}\n",
       "251 16: runtime annotation `Route` has no stable Lua target locator\n"},
      {"trait T {\n  #[Route(path = \"/\", methods = [])]\n  fn m(&self);\n}\n",
       "255 16: runtime annotation `Route` requires a public target\n"},
      {"pub struct S {}\nimpl S {\n  #[Route(path = \"/\", methods = [])]\n  fn m(&self) {}\n}\n",
       "255 17: runtime annotation `Route` requires a public target\n"},
      {"#[Tag(name = \"t\")]\ntrait T {}\n#[Tag(name = \"u\")]\nuse Level;\n",
       "251 0: annotation `Tag` cannot target trait\n251 0: annotation `Tag` cannot target use\n"},
  };
  for (const auto& c : cases) {
    auto compiled = compile(std::string(kDecls) + c.uses);
    EXPECT_EQ(messages(*compiled), c.expected) << c.uses;
  }
}

// An enum, a variant and a struct without fields have no place of their own
// but their name: a fault of a use there is reported in the file and on the
// line that name stands, in the entry file as in any other.
TEST(AnnotationUses, EnumsVariantsAndEmptyStructsAreReportedAtTheirNames) {
  const char* const module =
      "#[targets(function)]\nannotation OnlyFn();\n"
      "#[OnlyFn]\npub enum E {\n  #[OnlyFn]\n  A,\n}\n"
      "#[OnlyFn]\nstruct U;\n#[OnlyFn]\n\nstruct V {}\n";
  auto c = compile(std::string(kDecls) +
                       "#[Tag(name = \"e\")]\npub enum Shade {\n  Dark,\n  #[Many]\n  Light,\n}\n"
                       "#[Lint]\nstruct Empty {}\n",
                   {{"m", module}});
  EXPECT_EQ(texts(c->structural), "");
  ASSERT_FALSE(c->index.has_value());
  // The file number is part of the comparison because line numbers alone cannot tell the entry
  // file, 0, from module `m`, 1. `#[Many]` on `Light` also lacks its arguments, yet only the
  // target fault is expected.
  std::string where;
  for (const auto& d : c->index.error()) {
    where += std::to_string(d.structured.file.value_or(0)) + ":" + std::to_string(d.line) + " " + d.message + "\n";
  }
  EXPECT_EQ(where,
            "0:15 annotation `Tag` cannot target Enum\n"
            "0:18 annotation `Many` cannot target Variant\n"
            "0:21 annotation `Lint` cannot target Struct\n"
            "1:4 annotation `m::OnlyFn` cannot target Enum\n"
            "1:6 annotation `m::OnlyFn` cannot target Variant\n"
            "1:9 annotation `m::OnlyFn` cannot target Struct\n"
            "1:12 annotation `m::OnlyFn` cannot target Struct\n");
}

TEST(AnnotationUses, InstancesInSourceOrderWithCheckedValues) {
  // Six uses are written but five instances are expected, because `Lint` has source retention and
  // its use is left out of the index.
  auto c = compile(std::string(kDecls) +
                   "#[Lint]\nfn a() {}\n"
                   "#[Many(on = false, grid = [[1, 2], [3]], lvl = Level::High, w = 2.50, n = 9223372036854775807)]\n"
                   "#[Many(n = 7, w = 0.5, lvl = Level::Low, grid = [], on = true)]\nfn b() {}\n"
                   "#[Tag(name = \"s\")]\npub struct P {\n  #[Route(path = \"/p\", methods = [\"GET\", \"POST\"])]\n  pub y: i64 }\n"
                   "pub struct Q {}\nimpl Q {\n  #[Route(path = \"/m\", methods = [])]\n  pub fn m(&self) {}\n}\n");
  ASSERT_TRUE(c->index.has_value()) << messages(*c);
  const AnnotationIndex& index = *c->index;
  ASSERT_EQ(index.instances.size(), 5u);
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < index.instances.size(); ++i) {
    const auto& inst = index.instances[i];
    // The numbering has no gap for the dropped use: the first `Many` gets 0 although `Lint` comes
    // before it in the source.
    EXPECT_EQ(inst.source_order, i);
    seen.push_back(index.definitions.at(inst.annotation).name + "@" + index.target_names.at(inst.target));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Many@b", "Many@b", "Tag@P", "Route@P::y", "Route@Q::m"}));
  const auto& first = index.instances[0].arguments;
  ASSERT_EQ(first.size(), 5u);  // declaration order, not written order
  EXPECT_EQ(first[0].first, "n");
  EXPECT_EQ(first[0].second.integer, LLONG_MAX);
  // The index keeps a float as its source text, trailing zero included; it becomes a number only
  // when the metadata is made.
  EXPECT_EQ(first[1].second.text, "2.50");
  EXPECT_EQ(first[4].first, "on");
  // by_target holds positions in instances, so both uses of the repeatable annotation on `b` are
  // found under one target.
  EXPECT_EQ(index.by_target.at(index.instances[0].target), (std::vector<std::size_t>{0, 1}));

  // The whole chain: index to metadata, read back by a TOML parser.
  auto text = render_toml(index, names_from(c->hir), std::string("Many"));
  ASSERT_TRUE(text.has_value());
  auto doc = toml::parse(*text);
  auto* insts = doc["instances"].as_array();
  ASSERT_EQ(insts->size(), 2u);
  auto args = *(*insts)[0].as_table()->get("arguments")->as_table();
  // The largest i64 must survive the trip through text exactly, which a detour through a double
  // would not allow.
  EXPECT_EQ(args["n"].value<std::int64_t>(), LLONG_MAX);
  EXPECT_EQ(args["w"].value<double>(), 2.5);
  EXPECT_EQ(args["lvl"].value<std::string>(), "Level::High");
  EXPECT_EQ(args["grid"][0][1].value<std::int64_t>(), 2);
  EXPECT_EQ(args["on"].value<bool>(), false);
}

}  // namespace
}  // namespace kez::annotations
