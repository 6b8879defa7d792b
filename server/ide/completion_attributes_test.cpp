// Completion inside `#[...]`: attribute names where the name is written,
// the annotation's missing parameters after its `(`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/ide/completion.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide::completion {
namespace {

using analysis::FileId;
using test::kProject;
using test::find;

// The candidates of the attribute around the cursor, which the first file
// holds, as the attribute step appends them.
std::vector<CompletionItem> complete(std::vector<test::FileSpec> files) {
  // The `$0` mark must be taken out before the host is built, so that the analysed text holds no
  // marker and the offset fits it.
  const test::Marked cursor = test::marked(files.front().text);
  files.front().text = cursor.text;
  const AnalysisHost host = test::host_with(files);
  const Analysis analysis = host.snapshot();
  const auto context =
      completion_context(analysis, ProjectPosition{FileId(files.front().id), cursor.offset, kProject});
  // An ASSERT macro cannot be used in a function that returns a value, so the check records the
  // failure and the next line leaves with an empty list.
  EXPECT_TRUE(context && context->token);
  if (!context || !context->token) return {};
  ScopeCompletions state{*context, {}, {}, false, false, false, {}};
  for (const syntax::SyntaxNode& node : context->token->ancestors()) {
    if (node.kind() != syntax::SyntaxKind::Attribute) continue;
    // Calls the attribute step directly, without the engine's narrowing to the typed prefix. That
    // is why a cursor inside `ta$0g` still yields `cfg` in these tests.
    attribute_candidates(state, node);
    return state.items;
  }
  ADD_FAILURE() << "no attribute around the cursor";
  return {};
}

// Single-file form; the file gets id 0, which the check of the resolve target below relies on.
std::vector<CompletionItem> complete(std::string_view source) {
  return complete({{0, "/w/main.kez", std::string(source)}});
}

// Sorting takes the order of the candidates out of the comparison, so the expected lists have to
// be written in sorted order.
std::vector<std::string> sorted_labels(const std::vector<CompletionItem>& items) {
  std::vector<std::string> out;
  for (const CompletionItem& item : items) out.push_back(item.label);
  std::sort(out.begin(), out.end());
  return out;
}

// One annotation for each outcome of the target filter: two targets, one target, the annotation
// target and none. They are private, yet visible, because each test puts its cursor in the same
// file.
constexpr std::string_view kAnnotations =
    "#[targets(struct, function)]\n"
    "annotation tag(name: String);\n"
    "#[targets(function)]\n"
    "annotation only_fns();\n"
    "#[targets(annotation)]\n"
    "annotation meta();\n"
    "/// Anywhere, having no targets.\n"
    "annotation loose();\n";

TEST(AttributeNames, TheTargetWordChoosesTheAnnotations) {
  const std::string decls(kAnnotations);
  struct Case {
    std::string source;
    std::vector<std::string> labels;  // sorted
  };
  // `loose` declares no targets, so it appears only in the impl case. The `other` declaration in
  // the third case is missing from its own list for the same reason: it does not name `annotation`
  // as a target.
  const Case cases[] = {
      {decls + "#[$0]\nstruct S {}\n", {"cfg", "cfg_attr", "tag"}},
      {decls + "#[$0]\nfn f() {}\n", {"cfg", "cfg_attr", "only_fns", "tag"}},
      {decls + "#[$0]\nannotation other();\n", {"cfg", "cfg_attr", "meta", "repeatable", "retention", "targets"}},
      // An impl block has no target word: every visible annotation fits.
      {decls + "struct S {}\n#[$0]\nimpl S {}\n",
       {"cfg", "cfg_attr", "loose", "meta", "only_fns", "tag"}},
      // With the cursor in the name, before its `(`, names are offered.
      {decls + "#[ta$0g(name = \"x\")]\nstruct S {}\n", {"cfg", "cfg_attr", "tag"}},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed source tells which one
  // failed.
  for (const Case& c : cases) EXPECT_EQ(sorted_labels(complete(c.source)), c.labels) << c.source;
}

TEST(AttributeNames, ItemsCarryTheirDetailsAndScoreZero) {
  // An annotation declaration is the one item that brings out all three groups at once: built-in
  // names, schema names and a fitting annotation.
  const auto items = complete(std::string(kAnnotations) + "#[$0]\nannotation other();\n");
  struct Expected {
    const char* label;
    CompletionKind kind;
    const char* detail;
  };
  const Expected expected[] = {
      {"cfg", CompletionKind::Keyword, "built-in attribute `cfg`"},
      {"cfg_attr", CompletionKind::Keyword, "built-in attribute `cfg_attr`"},
      {"targets", CompletionKind::Keyword, "annotation schema attribute `targets`"},
      {"retention", CompletionKind::Keyword, "annotation schema attribute `retention`"},
      {"repeatable", CompletionKind::Keyword, "annotation schema attribute `repeatable`"},
      {"meta", CompletionKind::Annotation, "annotation meta()"},
  };
  for (const Expected& e : expected) {
    const CompletionItem* item = find(items, e.label);
    // Stops the test before a null item would be dereferenced below.
    ASSERT_TRUE(item) << e.label;
    EXPECT_EQ(item->kind, e.kind) << e.label;
    EXPECT_EQ(item->detail, std::optional<std::string>(e.detail)) << e.label;
    EXPECT_EQ(item->score(), 0) << e.label;
    // `meta` is declared in the file being completed, so it needs no import, and keywords have
    // none to carry.
    EXPECT_FALSE(item->import_text) << e.label;
  }
  const CompletionItem* meta = find(items, "meta");
  // The pointer itself needs no check here: the loop above has already asserted that `meta` is
  // found in the same list.
  ASSERT_TRUE(meta->resolve_target);
  EXPECT_EQ(meta->resolve_target->file, FileId(0));

  // `loose` fits only an item without a target word, so its documentation has to be read from a
  // completion on an impl block.
  const auto anywhere = complete(std::string(kAnnotations) + "struct S {}\n#[$0]\nimpl S {}\n");
  const CompletionItem* loose = find(anywhere, "loose");
  ASSERT_TRUE(loose);
  // The text arrives without the `///` marker and the space after it.
  EXPECT_EQ(loose->documentation, std::optional<std::string>("Anywhere, having no targets."));
}

TEST(AttributeNames, AnotherModulesAnnotationOnlyWhenPublicWithItsImport) {
  // The cursor is in the first file and the annotations are in the second. Both target structs, so
  // visibility alone separates `shared` from `hidden`.
  const auto items = complete({{1, "/w/main.kez", "#[$0]\nstruct S {}\n"},
                               {2, "/w/util.kez",
                                "#[targets(struct)]\npub annotation shared();\n"
                                "#[targets(struct)]\nannotation hidden();\n"}});
  EXPECT_EQ(sorted_labels(items), (std::vector<std::string>{"cfg", "cfg_attr", "shared"}));
  EXPECT_EQ(find(items, "shared")->import_text, std::optional<std::string>("use util::shared;"));

  // A nested module is imported by its whole path.
  const auto nested = complete({{1, "/w/main.kez", "#[$0]\nstruct S {}\n"},
                                {2, "/w/a.kez", "pub fn f() {}\n"},
                                {3, "/w/a/deep.kez", "#[targets(struct)]\npub annotation shared();\n"}});
  ASSERT_TRUE(find(nested, "shared"));
  // The directory and the file each add a segment: `/w/a/deep.kez` is the module `a::deep`.
  EXPECT_EQ(find(nested, "shared")->import_text, std::optional<std::string>("use a::deep::shared;"));
}

TEST(AnnotationArguments, OnlyTheParametersNotYetGiven) {
  // `level` has no type on purpose, to show what the detail of an untyped parameter looks like.
  const std::string decl = "#[targets(function)]\nannotation log(name: String, level);\n";
  struct Case {
    std::string use;
    std::vector<std::string> labels;
  };
  // The cases cover one parameter given, none, both, and a bare name that does not count.
  // `missing` resolves to no annotation, and `cfg` never reaches the parameter lookup, as its list
  // is read as a condition.
  const Case cases[] = {
      {"#[log(name = \"x\", $0)]", {"level"}},
      {"#[log($0)]", {"level", "name"}},
      {"#[log(level = 1, name = \"x\", $0)]", {}},
      // Only `name = value` arguments count as given.
      {"#[log(name, $0)]", {"level", "name"}},
      {"#[missing($0)]", {}},
      // A condition, not an annotation's parameters.
      {"#[cfg($0)]", {"all", "any", "feature", "not"}},
  };
  for (const Case& c : cases) {
    const auto items = complete(decl + c.use + "\nfn f() {}\n");
    EXPECT_EQ(sorted_labels(items), c.labels) << c.use;
  }

  const auto items = complete(decl + "#[log(name = \"x\", $0)]\nfn f() {}\n");
  // Guards the `items[0]` accesses that follow.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, CompletionKind::Field);
  // A parameter declared without a type shows `?` in its place.
  EXPECT_EQ(items[0].detail, std::optional<std::string>("level: ?"));
  EXPECT_EQ(items[0].insert, std::optional(CompletionInsert::snippet("level = $0")));
  EXPECT_EQ(items[0].score(), 0);

  const auto typed = complete(decl + "#[log($0)]\nfn f() {}\n");
  EXPECT_EQ(find(typed, "name")->detail, std::optional<std::string>("name: String"));
}

// Inside the parentheses of `cfg`, `cfg_attr` and the schema attributes:
// the words each takes there.
TEST(AttributeArguments, ConditionsSchemaWordsAndProducedAttributes) {
  // `log` targets functions, so it is the one annotation expected among the names after the
  // condition of `cfg_attr`.
  const std::string decl = "#[targets(function)]\nannotation log(name: String);\n";
  // The same four words are expected wherever a condition stands: directly in `cfg`, nested in
  // `not` or `all`, and as the first argument of `cfg_attr`.
  const std::vector<std::string> condition = {"all", "any", "feature", "not"};
  // Mirrors the whole of core::kAnnotationTargetWords in sorted order, so a word added there has
  // to be added here too.
  const std::vector<std::string> targets = {"enum",   "extern_function", "field",  "function",
                                            "method", "struct",          "variant"};
  struct Case {
    std::string source;
    std::vector<std::string> labels;  // sorted
  };
  // Written words disappear from `targets`: with `struct` and `function` given, five of the seven
  // remain. For `retention` one written word empties the list.
  const Case cases[] = {
      {"#[cfg(not($0))]\nfn f() {}\n", condition},
      {"#[cfg(all(feature = \"a\", a$0))]\nfn f() {}\n", condition},
      {"#[cfg(feature = $0)]\nfn f() {}\n", {}},
      {"#[cfg_attr($0)]\nfn f() {}\n", condition},
      // After its condition, cfg_attr lists attributes, each as if alone.
      {"#[cfg_attr(feature = \"a\", $0)]\nfn f() {}\n", {"cfg", "cfg_attr", "log"}},
      {"#[cfg_attr(feature = \"a\", cfg($0))]\nfn f() {}\n", condition},
      {"#[targets($0)]\nannotation a();\n", targets},
      {"#[targets(struct, function, $0)]\nannotation a();\n",
       {"enum", "extern_function", "field", "method", "variant"}},
      {"#[retention($0)]\nannotation a();\n", {"build", "runtime", "source"}},
      {"#[retention(runtime, $0)]\nannotation a();\n", {}},
      // The schema belongs to annotation declarations only.
      {"#[targets($0)]\nfn f() {}\n", {}},
      {"#[retention($0)]\nstruct S {}\n", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sorted_labels(complete(decl + c.source)), c.labels) << c.source;
  }

  // No annotation is declared here, as the condition words do not depend on the definitions in the
  // file.
  const auto items = complete("#[cfg($0)]\nfn f() {}\n");
  const CompletionItem* feature = find(items, "feature");
  ASSERT_NE(feature, nullptr);
  EXPECT_EQ(feature->kind, CompletionKind::Keyword);
  // The cursor lands between the quotes, ready for the feature's name.
  EXPECT_EQ(feature->insert, std::optional(CompletionInsert::snippet("feature = \"$0\"")));
  EXPECT_EQ(find(items, "not")->insert, std::optional(CompletionInsert::snippet("not($0)")));
  EXPECT_EQ(feature->score(), 0);
}

// The engine hands an attribute to these candidates alone, then narrows
// them to the typed prefix.
TEST(AttributeCompletions, NothingButTheAttributesCandidatesThroughTheEngine) {
  struct Case {
    std::string source;
    std::vector<std::string> labels;  // sorted
  };
  const std::string decls(kAnnotations);
  // The second source gives `cfg`, `cfg_attr` and `tag` when the attribute step runs alone; here
  // the prefix `ta` leaves `tag`. In the third, `n` is typed as an argument, so the parameter
  // `name` is offered.
  const Case cases[] = {
      {decls + "#[$0]\nstruct S {}\n", {"cfg", "cfg_attr", "tag"}},
      {decls + "#[ta$0g(name = \"x\")]\nstruct S {}\n", {"tag"}},
      {decls + "#[tag(n$0)]\nstruct S {}\n", {"name"}},
  };
  for (const Case& c : cases) {
    const test::Marked cursor = test::marked(c.source);
    const AnalysisHost host = test::host_with({{0, "/w/main.kez", cursor.text}});
    // Goes through the public entry point instead of attribute_candidates, so candidates from any
    // other source would show up as extra labels.
    const auto items = completions(host.snapshot(), ProjectPosition{FileId(0), cursor.offset, kProject});
    EXPECT_EQ(sorted_labels(items), c.labels) << c.source;
  }
}

}  // namespace
}  // namespace kez::ide::completion
