// The standard library as the compiler sees it: items and bindings of the
// embedded copy, every failure text of loading, and the installation of the
// standard module into a program.
#include "compiler/hir/builtins/builtins.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/resources/library.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/hir/resolve_test_support.hpp"
#include "tests/support/paths.hpp"

namespace kez::builtins {
namespace {

// Hands out a reference to the shared library, so tests that edit it make their own copy first.
const resources::StdLibrary& embedded() {
  const auto& library = resources::embedded_std();
  if (!library) ADD_FAILURE() << library.error().message;
  return *library;
}

// Gives each item a short label for comparing lists. The branches are tried in order, so a node
// with a `name` is labelled by it even if it also has one of the later members.
std::string item_name(const ast::Item& item) {
  return std::visit(
      [](const auto& node) -> std::string {
        // The condition is settled at compile time for each node type, so a branch may use a
        // member that other node types lack.
        if constexpr (requires { node.name; }) {
          return node.name;
        } else if constexpr (requires { node.self_type; }) {
          return "impl " + node.self_type;
        } else if constexpr (requires { node.functions; }) {
          return "extern";
        } else {
          return "use";
        }
      },
      static_cast<const ast::Item::variant&>(item));
}

// The expected names follow the order of the files and, within a file, the order of its
// declarations. This pins the order in which parse_standard_library appends items.
TEST(EmbeddedBuiltins, ItemsComeInDeclarationOrderWithCountingDownFileIds) {
  auto loaded = load_embedded_builtins();
  ASSERT_TRUE(loaded) << loaded.error();
  std::vector<std::string> names;
  for (const ast::Item& item : loaded->items) names.push_back(item_name(item));
  // annotations, fmt, hashmap, iter, option, result, string, vec
  const std::vector<std::string> expected = {
      "AnnotationTarget", "AnnotationEntry", "Annotations", "impl Annotations", "extern",
      "HashMap",          "impl HashMap",    "Iter",        "impl Iter",        "Option",
      "impl Option",      "Result",          "impl Result", "String",           "impl String",
      "Vec",              "impl Vec"};
  EXPECT_EQ(names, expected);

  // Every node of the i-th file carries file id 4294967295 - i.
  const auto& vec_impl = std::get<ast::Item::Impl>(loaded->items.back());
  // Checked with ASSERT because front() on an empty vector is undefined.
  ASSERT_FALSE(vec_impl.methods.empty());
  // vec is the eighth file, index 7, and 4294967295 - 7 = 4294967288.
  EXPECT_EQ(vec_impl.methods.front().name_range.file, 4294967288u);
  const auto& first = std::get<ast::Item::Struct>(loaded->items.front());
  ASSERT_FALSE(first.fields.empty());
  EXPECT_EQ(first.fields.front().name_range.file, 4294967295u);
}

// Compares the bindings as whole lists, so an extra or a missing entry fails as well as a wrong
// one.
TEST(EmbeddedBuiltins, MetadataBindsModulesHelpersAndLanguageItems) {
  auto loaded = load_embedded_builtins();
  ASSERT_TRUE(loaded) << loaded.error();
  const StandardMetadata& metadata = loaded->metadata;

  // The map is ordered by file id and the ids count down, so the last file, vec, is printed first.
  // A binding without an export name would show as "-".
  std::ostringstream by_file;
  for (const auto& [file, binding] : metadata.by_declaration_file) {
    by_file << file << "=" << binding.module << "/" << binding.alias << "/" << binding.export_name.value_or("-") << " ";
  }
  // option.kezi (4294967291) is bound to no module.
  EXPECT_EQ(by_file.str(),
            "4294967288=kez_std/vec/vec 4294967289=kez_std/string/string 4294967290=kez_std/result/result "
            "4294967292=kez_std/iter/iter 4294967293=kez_std/map/map 4294967294=kez_std/fmt/fmt "
            "4294967295=kez_std/annotations/annotations ");

  // Names come out sorted by the map, whatever their order in the manifest.
  std::vector<std::string> modules;
  for (const auto& [name, binding] : metadata.modules) modules.push_back(name);
  EXPECT_EQ(modules, (std::vector<std::string>{"std::annotations", "std::fmt", "std::hashmap", "std::iter",
                                               "std::result", "std::string", "std::vec"}));
  EXPECT_EQ(metadata.modules.at("std::fmt").dispatch, resources::StdDispatch::Module);
  EXPECT_EQ(metadata.modules.at("std::vec").dispatch, resources::StdDispatch::Method);
  EXPECT_EQ(metadata.modules.at("std::vec").abi, 2u);

  ASSERT_EQ(metadata.runtime_helpers.size(), 1u);
  const RuntimeModule& number = metadata.runtime_helpers.at("number");
  // The defaulted comparison covers all five fields, including the dispatch that the loader sets
  // to Module for each helper.
  EXPECT_EQ(number, (RuntimeModule{"kez_std", "number", "number", 2u, resources::StdDispatch::Module}));

  // Sorted by target text, "Option" leads because a prefix sorts before its longer forms.
  // "Result::unwrap_or" ends the list for the same reason: it comes just after "Result::unwrap".
  auto items = metadata.language_items();
  ASSERT_EQ(items.size(), kLanguageItemCount);
  EXPECT_EQ(items.front(), (std::pair<std::string, LanguageItem>{"Option", LanguageItem::Option}));
  EXPECT_EQ(items.back(), (std::pair<std::string, LanguageItem>{"Result::unwrap_or", LanguageItem::ResultUnwrapOr}));
  EXPECT_EQ(metadata.language_item_map.at("Option::map"), LanguageItem::OptionMap);
}

TEST(LanguageItemKeys, RoundTripInValueOrder) {
  for (std::size_t i = 0; i < kLanguageItemCount; ++i) {
    auto item = static_cast<LanguageItem>(i);
    EXPECT_EQ(language_item_from_key(language_item_key(item)), item) << i;
  }
  // The round trip above would hold for any order of distinct keys; these two fixed pairs tie the
  // table to the enum values.
  EXPECT_EQ(language_item_key(LanguageItem::OptionUnwrapOr), "option_unwrap_or");
  EXPECT_EQ(language_item_key(LanguageItem::ResultIsErr), "result_is_err");
  // "Option" is a target in the declarations, while the manifest key is the lower-case "option".
  EXPECT_FALSE(language_item_from_key("Option"));
}

// Each case edits a copy of the embedded library that skipped the core's
// validation, then expects loading to fail with exactly this text.
TEST(ParseStandardLibrary, FailureTexts) {
  struct Case {
    const char* name;
    std::function<void(resources::StdLibrary&)> edit;
    std::string expected;
  };
  // Puts a new string behind the pointer instead of changing the old one, which the copied library
  // shares with the embedded one.
  auto replace_text = [](resources::StdLibrary& library, std::string_view path, std::string text) {
    for (resources::StdSource& source : library.declarations) {
      if (source.path == path) source.text = std::make_shared<const std::string>(std::move(text));
    }
  };
  // The cases reach different stages of loading: parsing, the checks on statements and
  // declarations, the language item keys, and the trial collection. In the shared target case
  // `option_unwrap` (4) is inserted first, so `option_expect` (5) is the one refused. The broken
  // struct stands after a blank line, hence the 2 in its expected text.
  const Case cases[] = {
      {"first missing key in value order",
       [](auto& l) { l.manifest.lang_items.erase("result_is_err"); },
       "std.toml is missing language item `result_is_err`"},
      {"two missing keys name the earlier",
       [](auto& l) {
         // Erased in the opposite of enum order, to show that the report follows the enum values
         // and not the edits.
         l.manifest.lang_items.erase("result_map");
         l.manifest.lang_items.erase("option_map");
       },
       "std.toml is missing language item `option_map`"},
      {"shared target named at the later key",
       [](auto& l) { l.manifest.lang_items["option_expect"] = "Option::unwrap"; },
       "std.toml maps more than one language item to `Option::unwrap`"},
      {"function body with an expression",
       [&](auto& l) { replace_text(l, "string.kezi", "pub fn f() -> i64 { 1 }\n"); },
       "standard declaration string.kezi: function `f` in a declaration file must have an empty body"},
      {"top-level statement",
       [&](auto& l) { replace_text(l, "fmt.kezi", "let x = 1;\n"); },
       "standard declaration fmt.kezi: declaration files cannot contain top-level executable statements"},
      {"parse error carries its line",
       [&](auto& l) { replace_text(l, "vec.kezi", "\npub struct {\n"); },
       "standard declaration vec.kezi: 2: "},
      {"language item naming nothing",
       [](auto& l) { l.manifest.lang_items["option_map"] = "Option::mapp"; },
       "std.toml language item `option_map` names `Option::mapp`, which no standard declaration defines"},
      {"language item with three segments",
       [](auto& l) { l.manifest.lang_items["result"] = "std::Result::Result"; },
       "std.toml language item `result` names `std::Result::Result`, which no standard declaration defines"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one edit from leaking into the next.
    resources::StdLibrary library = embedded();
    c.edit(library);
    auto parsed = parse_standard_library(library);
    ASSERT_FALSE(parsed);
    // First only the expected prefix is compared, which suits all cases: after the line number,
    // the parse error goes on in the parser's own words. The other cases must then match in full.
    EXPECT_EQ(parsed.error().substr(0, c.expected.size()), c.expected);
    if (std::string_view(c.name) != "parse error carries its line") {
      EXPECT_EQ(parsed.error(), c.expected);
    }
  }
}

// Covers both fallbacks for a missing alias: the lower-cased last segment for modules and the
// untouched name for helpers.
TEST(ParseStandardLibrary, AliasDefaults) {
  resources::StdLibrary library = embedded();
  for (resources::StdModule& module : library.manifest.modules) {
    if (module.name == "std::hashmap") {
      // Renamed with capitals so that the lower-casing shows: "std::HashMap" must give the alias
      // "hashmap".
      module.name = "std::HashMap";
      module.alias.reset();
    }
  }
  library.manifest.runtime_helpers["number"].alias.reset();
  // The capital T shows that a helper's name is not lower-cased when it stands in for the alias.
  library.manifest.runtime_helpers["Text"] = resources::StdRuntime{"kez_text", std::nullopt, std::nullopt, 7u};
  auto parsed = parse_standard_library(library);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->metadata.modules.at("std::HashMap").alias, "hashmap");
  EXPECT_EQ(parsed->metadata.runtime_helpers.at("number").alias, "number");
  EXPECT_EQ(parsed->metadata.runtime_helpers.at("Text"),
            (RuntimeModule{"kez_text", "Text", std::nullopt, 7u, resources::StdDispatch::Module}));
}

// The added module keeps the declaration path of the one it was copied from, so two modules name
// the same file. The search stops at the first match, and the later module gets neither a file
// binding nor an entry under its name.
TEST(ParseStandardLibrary, FirstManifestModuleNamingAFileWins) {
  resources::StdLibrary library = embedded();
  resources::StdModule second = library.manifest.modules.front();
  second.name = "std::other";
  second.runtime = "other_rt";
  library.manifest.modules.push_back(second);
  auto parsed = parse_standard_library(library);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->metadata.by_declaration_file.at(4294967294u).module, "kez_std");
  EXPECT_FALSE(parsed->metadata.modules.contains("std::other"));
}

TEST(CodegenRules, DefaultTable) {
  CodegenRules rules = CodegenRules::default_rules();
  using Kind = CodegenRule::Kind;
  EXPECT_EQ(rules.get(core::BuiltinId::None), (CodegenRule{Kind::Nil, false}));
  EXPECT_EQ(rules.get(core::BuiltinId::Some), (CodegenRule{Kind::Transparent, false}));
  EXPECT_EQ(rules.get(core::BuiltinId::Ok), (CodegenRule{Kind::ResultConstructor, true}));
  EXPECT_EQ(rules.get(core::BuiltinId::Err), (CodegenRule{Kind::ResultConstructor, false}));
  // These ids name types, not constructors, so the default table has no rule for them.
  for (auto id : {core::BuiltinId::String, core::BuiltinId::Option, core::BuiltinId::Result, core::BuiltinId::Vec,
                  core::BuiltinId::HashMap, core::BuiltinId::Iter}) {
    EXPECT_FALSE(rules.get(id)) << static_cast<int>(id);
  }
  // A table built without default_rules is empty; get does not fall back on the defaults.
  EXPECT_FALSE(CodegenRules{}.get(core::BuiltinId::Some));
}

// The source mixes items and a statement, so the test can tell shifted chunk entries from those
// that must stay put.
TEST(LoadBuiltins, InsertsTheStandardModuleFirstAndShiftsItemChunks) {
  ast::Program program = hir::testing::parse_file("fn a() {}\nlet x = 1;\nfn b() {}\n", 0);
  ASSERT_EQ(program.chunks.size(), 3u);
  ASSERT_TRUE(load_builtins(program, std::nullopt));

  ASSERT_EQ(program.items.size(), 3u);
  const auto* module = std::get_if<ast::Item::Module>(&program.items[0]);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->name, "__kez_builtin");
  EXPECT_TRUE(module->declaration);
  EXPECT_FALSE(module->is_pub);
  EXPECT_FALSE(module->file_backed);
  // The standard module's items are set directly and no chunk list is filled in for them.
  EXPECT_TRUE(module->chunks.empty());
  EXPECT_FALSE(module->items.empty());
  // The program's own first function has moved from index 0 to 1.
  EXPECT_EQ(std::get<ast::FnDecl>(program.items[1]).name, "a");

  std::vector<std::string> chunks;
  for (const ast::ChunkEntry& entry : program.chunks) {
    if (const auto* item = std::get_if<ast::ChunkEntry::Item>(&entry)) chunks.push_back("item " + std::to_string(item->index));
    if (const auto* stmt = std::get_if<ast::ChunkEntry::Stmt>(&entry)) chunks.push_back("stmt " + std::to_string(stmt->index));
  }
  // Before loading, the entries were item 0, stmt 0, item 1. Only the item indices go up, so each
  // entry still leads to the same declaration.
  EXPECT_EQ(chunks, (std::vector<std::string>{"item 1", "stmt 0", "item 2"}));
  ASSERT_NE(program.standard, nullptr);
  EXPECT_EQ(program.standard->language_item_map.size(), kLanguageItemCount);
}

// A library directory on disk: a copy of the embedded files with edits.
class StdDirectory : public ::testing::Test {
 protected:
  // The process id and the test name make the path unique among tests running at the same time.
  // Leftovers are removed first because a plain recursive copy reports an error on files that
  // already exist.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kez-resolve-std-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::copy(test_support::source_dir() / "common/resources/std", dir_,
                          std::filesystem::copy_options::recursive);
  }
  // Called by the test framework after a failed test too, so the copy does not stay behind.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces the first occurrence only. If the text to replace is gone from the library file, this
  // fails here instead of letting the test run on an unedited copy. It returns void, as ASSERT
  // macros require.
  void replace_in(const std::string& file, const std::string& from, const std::string& to) {
    std::ifstream in(dir_ / file);
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    auto at = content.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    content.replace(at, from.size(), to);
    // The temporary stream closes at the end of the statement, so the new content is on disk
    // before a loader reads it.
    std::ofstream(dir_ / file) << content;
  }

  std::filesystem::path dir_;
};

TEST_F(StdDirectory, UnchangedCopyLoadsLikeTheEmbeddedOne) {
  auto from_dir = load_builtins_dir(dir_);
  auto built_in = load_embedded_builtins();
  ASSERT_TRUE(from_dir) << from_dir.error();
  ASSERT_TRUE(built_in) << built_in.error();
  // Declaration paths are relative to the library's root, so the temporary location makes no
  // difference to the metadata. The items are compared by number only.
  EXPECT_EQ(from_dir->metadata, built_in->metadata);
  EXPECT_EQ(from_dir->items.size(), built_in->items.size());
}

// A language item that names no standard declaration must stop the compile
// with a 402 report instead of quietly leaving the item unbound.
TEST_F(StdDirectory, UnresolvedLanguageItemIsAHostError) {
  // The new target is well formed but undeclared, so it passes the key and duplicate checks and is
  // caught only by the trial collection.
  replace_in("std.toml", "option_map = \"Option::map\"", "option_map = \"Option::fmap\"");
  ast::Program program = hir::testing::parse_file("fn main() {}\n", 0);
  auto loaded = load_builtins(program, dir_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().structured.code, core::DiagnosticCode::HostBuiltinInvalid);
  // The defect is in the library and not in the user's program, so the diagnostic points at no
  // source position.
  EXPECT_FALSE(loaded.error().structured.file);
  EXPECT_FALSE(loaded.error().structured.range);
  EXPECT_EQ(loaded.error().message,
            "std.toml language item `option_map` names `Option::fmap`, which no standard declaration defines");
  // Nothing was installed.
  EXPECT_EQ(program.items.size(), 1u);
  EXPECT_EQ(program.standard, nullptr);
}

// Goes through load_builtins to show that the file name survives the wrapping into a diagnostic.
// An empty program is enough, because loading fails before anything is installed.
TEST_F(StdDirectory, MethodWithABodyNamesTheFile) {
  replace_in("string.kezi", "pub fn len(&self) -> i64 {}", "pub fn len(&self) -> i64 { 0 }");
  ast::Program program;
  auto loaded = load_builtins(program, dir_);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().structured.code, core::DiagnosticCode::HostBuiltinInvalid);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the wording open.
  EXPECT_EQ(loaded.error().message.rfind("standard declaration string.kezi: ", 0), 0u) << loaded.error().message;
}

// The resource loader's message is passed on unchanged, and the test asks only that it mention the
// manifest file.
TEST_F(StdDirectory, MissingDirectoryAnswersTheLoadersText) {
  auto loaded = load_builtins_dir(dir_ / "nowhere");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("std.toml"), std::string::npos) << loaded.error();
}

}  // namespace
}  // namespace kez::builtins
