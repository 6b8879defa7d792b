// The bundle of a program its owner gives up (the compile pipeline's
// path) frees the resolver's record, the annotation index and every
// generated body along the way; its output must not differ in one byte
// from the bundle of a program that stays whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compiler/annotations/index.hpp"
#include "compiler/codegen/bundle.hpp"
#include "compiler/hir/front_end_test_support.hpp"
#include "compiler/typeck/tc.hpp"
#include "compiler/typeck/typed_program.hpp"
#include "tests/support/paths.hpp"

namespace kez::codegen {
namespace {

namespace fs = std::filesystem;
using hir::testing::ModuleSource;

struct ReleasingCase {
  std::string name;
  std::string root;
  std::vector<ModuleSource> modules;
  bool annotations = false;
};

std::optional<typeck::TypedProgram> typed_of(const ReleasingCase& c) {
  auto front = hir::testing::front_end(c.root, c.modules);
  if (!front) {
    ADD_FAILURE() << "front end: " << front.error();
    return std::nullopt;
  }
  typeck::TypedProgram typed;
  typed.program = std::move(front->program);
  typed.hir = std::move(front->hir);
  if (!typed.hir.diagnostics.empty()) {
    ADD_FAILURE() << "resolve: code " << static_cast<int>(typed.hir.diagnostics[0].code);
    return std::nullopt;
  }
  auto info = typeck::check_resolved_diagnostics(typed.program, typed.hir);
  if (!info) {
    ADD_FAILURE() << "type check: " << info.error().at(0).message;
    return std::nullopt;
  }
  typed.type_info = std::move(*info);
  if (c.annotations) {
    auto index = annotations::build(typed.program, typed.hir);
    if (!index) {
      ADD_FAILURE() << "annotations: " << index.error().at(0).message;
      return std::nullopt;
    }
    typed.annotations = std::make_shared<const annotations::AnnotationIndex>(std::move(*index));
  }
  return typed;
}

std::string read_source(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool empty_block(const ast::Block& block) { return block.stmts.empty() && !block.tail; }

// Every free function and impl method of `items` and the modules below,
// except those of declaration modules, which are never generated.
struct Bodies {
  std::size_t generated = 0;
  std::size_t generated_left = 0;  // of those, still holding statements
  std::size_t defaults = 0;
  std::size_t defaults_left = 0;

  void count(const std::vector<ast::Item>& items) {
    for (const auto& item : items) {
      if (const auto* fn = std::get_if<ast::FnDecl>(&item)) {
        note_generated(fn->body);
      } else if (const auto* impl = std::get_if<ast::Item::Impl>(&item)) {
        for (const auto& method : impl->methods) note_generated(method.body);
      } else if (const auto* trait = std::get_if<ast::Item::Trait>(&item)) {
        for (const auto& method : trait->methods) {
          if (!method.body) continue;
          ++defaults;
          if (!empty_block(*method.body)) ++defaults_left;
        }
      } else if (const auto* module = std::get_if<ast::Item::Module>(&item); module && !module->declaration) {
        count(module->items);
      }
    }
  }
  void note_generated(const ast::Block& body) {
    ++generated;
    if (!empty_block(body)) ++generated_left;
  }
};

// Two modules with functions and impls of their own, a root trait whose
// default method every impl generates again, mutually recursive root
// functions, closures and top-level statements in the root and a module.
const ReleasingCase kModules{
    "modules_traits_and_recursion",
    "trait Describe { fn tag(&self) -> i64; fn twice(&self) -> i64 { self.tag() * 2 } }\n"
    "struct A { v: i64 }\n"
    "struct B { v: i64 }\n"
    "impl Describe for A { fn tag(&self) -> i64 { self.v } }\n"
    "impl Describe for B { fn tag(&self) -> i64 { self.v + 1 } }\n"
    "fn even(n: i64) -> bool { if n == 0 { true } else { odd(n - 1) } }\n"
    "fn odd(n: i64) -> bool { if n == 0 { false } else { even(n - 1) } }\n"
    "let a = A { v: 3 };\n"
    "let b = B { v: 4 };\n"
    "print(\"{} {} {}\", a.twice(), b.twice(), even(10));\n"
    "print(\"{} {}\", geo::area(2, 3), stats::total([1, 2, 3]));\n",
    {{"geo",
      "pub struct Square { side: i64 }\n"
      "impl Square { pub fn size(self) -> i64 { self.side * self.side } }\n"
      "fn scale(x: i64) -> i64 { x * 10 }\n"
      "pub fn area(w: i64, h: i64) -> i64 { let s = Square { side: w }; scale(s.size() + h) }\n"},
     {"stats",
      "pub fn total(values: Vec<i64>) -> i64 { values.iter().fold(0, |acc, v| acc + v) }\n"
      "print(\"stats loaded\");\n"}},
};

// A runtime-retained annotation: the registry reads the resolver's record
// after the layout is built, so the record is freed later on this path.
const ReleasingCase kRuntimeAnnotations{
    "runtime_annotations",
    "#[targets(function, struct)]\n#[retention(runtime)]\npub annotation Tag(name: String, level: i64);\n"
    "#[Tag(level = 2, name = \"f\")]\npub fn f() -> i64 { 7 }\n"
    "#[Tag(name = \"p\", level = 3)]\npub struct P { x: i64 }\n"
    "impl P { pub fn get(self) -> i64 { self.x } }\n"
    "let hits = Annotations::find(\"Tag\");\n",
    {},
    true,
};

std::vector<ReleasingCase> cases() {
  std::vector<ReleasingCase> out{kModules, kRuntimeAnnotations};
  std::vector<fs::path> programs;
  for (const auto& entry : fs::directory_iterator(test_support::source_dir() / "tests/programs"))
    if (entry.path().extension() == ".kez") programs.push_back(entry.path());
  std::ranges::sort(programs);
  for (const auto& path : programs) out.push_back({path.stem().string(), read_source(path), {}, true});
  out.push_back({"example_modules", read_source(test_support::source_dir() / "examples/modules/main.kez"),
                 {{"stats", read_source(test_support::source_dir() / "examples/modules/stats.kez")}}, true});
  return out;
}

TEST(ReleasingGeneration, SameTextAndMappingsAsAProgramKeptWhole) {
  for (const ReleasingCase& c : cases()) {
    SCOPED_TRACE(c.name);
    auto kept = typed_of(c);
    auto given = typed_of(c);
    ASSERT_TRUE(kept && given);
    const auto rules = builtins::CodegenRules::default_rules();
    auto expected = generate_with_source_map_and_lua_path(*kept, rules, {});
    ASSERT_TRUE(expected.has_value()) << expected.error();
    GenerationRemains remains;
    auto released = generate_releasing_checked_tables(*given, rules, {}, remains);
    ASSERT_TRUE(released.has_value()) << released.error();
    EXPECT_EQ(released->text, expected->text);
    EXPECT_TRUE(released->mappings == expected->mappings);
    EXPECT_FALSE(expected->mappings.empty());
  }
}

TEST(ReleasingGeneration, FreesGeneratedBodiesAndTheResolverRecordButKeepsTraitDefaults) {
  for (const ReleasingCase& c : {kModules, kRuntimeAnnotations}) {
    SCOPED_TRACE(c.name);
    auto typed = typed_of(c);
    ASSERT_TRUE(typed);
    Bodies before;
    before.count(typed->program.items);
    ASSERT_GT(before.generated_left, 0u);
    GenerationRemains remains;
    auto released =
        generate_releasing_checked_tables(*typed, builtins::CodegenRules::default_rules(), {}, remains);
    ASSERT_TRUE(released.has_value()) << released.error();
    Bodies after;
    after.count(typed->program.items);
    EXPECT_EQ(after.generated, before.generated);
    EXPECT_EQ(after.generated_left, 0u);
    // Another impl of the trait may still need the default.
    EXPECT_EQ(after.defaults_left, before.defaults_left);
    // Top-level statements are generated last and stay.
    EXPECT_FALSE(typed->program.body.stmts.empty());
    EXPECT_TRUE(typed->hir.defs.empty());
    EXPECT_TRUE(typed->hir.modules.empty());
    EXPECT_EQ(typed->annotations, nullptr);
  }
  // The trait case has a default to keep; a count of zero would prove nothing.
  auto typed = typed_of(kModules);
  ASSERT_TRUE(typed);
  Bodies defaults;
  defaults.count(typed->program.items);
  EXPECT_GT(defaults.defaults_left, 0u);
}

}  // namespace
}  // namespace kez::codegen
