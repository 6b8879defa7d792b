/*
 * Checks the annotation schema readers at two levels. Most tests parse a short text, take the
 * declaration node out of it by the byte range of its name, and compare the targets, signature or
 * hover text read from that node with a literal. The last test goes through a host instead: it
 * takes a snapshot, looks a definition up in the project's map, and asks the same questions of
 * that definition while the file beneath it changes and then disappears. The expected strings fix
 * the exact layout, so a change to separators, placeholders or line order shows up here.
 */
#include "server/ide/annotation_schema.hpp"

#include <gtest/gtest.h>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::ide::completion {
namespace {

namespace ast = syntax::ast;

// The first annotation declaration of a parsed text, found through its name
// as a definition would name it.
struct Declared {
  syntax::Parse parse;
  // Empty when the text holds no such declaration, so tests assert it before they dereference it.
  std::optional<ast::AnnotationDecl> decl;
};

// Turns a name into the range that the lookup needs. For "tag" in "#[targets()]\nannotation
// tag();" the needle is found at 13 and is 14 bytes long, so the name starts at 13 + 14 - 3 = 24
// and the range is 24 to 27.
Declared declared(std::string_view text, std::string_view name) {
  Declared out{syntax::parse_source_file(text), std::nullopt};
  // Exactly one space must stand between the keyword and the name in a test text, or the search
  // finds nothing.
  const std::string needle = "annotation " + std::string(name);
  const std::size_t at = text.find(needle);
  if (at == std::string_view::npos) return out;
  const auto start = static_cast<std::uint32_t>(at + needle.size() - name.size());
  out.decl = find_annotation_declaration(out.parse.root, core::TextRange(start, start + name.size()));
  return out;
}

TEST(AnnotationSchema, SignatureNamesEachParameterAndMarksWhatIsMissing) {
  struct Case {
    const char* text;
    const char* signature;
  };
  // The type is cut from the source between its first and last significant tokens. Spacing inside
  // it therefore survives, as in `Vec< i64 >`, while comments at either end fall away. A missing
  // name and a missing type each become "?".
  const Case cases[] = {
      {"annotation tag(name: String, level);", "annotation tag(name: String, level: ?)"},
      {"annotation tag();", "annotation tag()"},
      {"annotation tag(limits: Vec< i64 >, f: fn(i64) -> bool);",
       "annotation tag(limits: Vec< i64 >, f: fn(i64) -> bool)"},
      {"annotation tag(/* lead */ n: /* kept out */ i64 /* trailing */);", "annotation tag(n: i64)"},
      {"annotation tag(: i64);", "annotation tag(?: i64)"},
  };
  for (const Case& c : cases) {
    const Declared d = declared(c.text, "tag");
    ASSERT_TRUE(d.decl) << c.text;
    EXPECT_EQ(signature_text("tag", d.decl), c.signature) << c.text;
  }
  // Without a declaration there are no parentheses either, which sets this result apart from
  // "annotation tag()" for a declaration with no parameters.
  EXPECT_EQ(signature_text("tag", std::nullopt), "annotation tag");
  EXPECT_EQ(hover_text("tag", std::nullopt), "annotation tag");
}

TEST(AnnotationSchema, TargetsRetentionAndRepeatable) {
  struct Case {
    const char* text;
    std::set<std::string> targets;
    // Kept without the signature because each case declares `tag` with no parameters; the loop
    // puts "annotation tag()" in front.
    const char* hover_lines;  // the three lines after the signature
  };
  // The set merges and sorts the target words, while the hover keeps them as written: `struct,
  // enum, struct` gives two targets but three words. For `retention` only the first argument is
  // looked at, so `("x", runtime)` leaves the default "build", and a bare `#[retention]` after
  // `runtime` changes nothing.
  const Case cases[] = {
      {"#[targets(struct, enum, struct)]\nannotation tag();", {"enum", "struct"},
       "targets: struct, enum, struct\nretention: build\nrepeatable: false"},
      {"annotation tag();", {}, "targets: <none>\nretention: build\nrepeatable: false"},
      {"#[targets()]\nannotation tag();", {}, "targets: <none>\nretention: build\nrepeatable: false"},
      // Only bare words are targets; other arguments are passed over.
      {"#[targets(field, \"struct\", kind = 1, nested(x), variant)]\nannotation tag();", {"field", "variant"},
       "targets: field, variant\nretention: build\nrepeatable: false"},
      // The first `targets` counts, in the set and in the hover alike.
      {"#[targets(function)]\n#[targets(struct)]\nannotation tag();", {"function"},
       "targets: function\nretention: build\nrepeatable: false"},
      {"#[retention(runtime)]\nannotation tag();", {}, "targets: <none>\nretention: runtime\nrepeatable: false"},
      {"#[retention(\"runtime\")]\nannotation tag();", {}, "targets: <none>\nretention: build\nrepeatable: false"},
      {"#[retention]\nannotation tag();", {}, "targets: <none>\nretention: build\nrepeatable: false"},
      {"#[retention(\"x\", runtime)]\nannotation tag();", {}, "targets: <none>\nretention: build\nrepeatable: false"},
      // The last `retention` counts, as kezc keeps it.
      {"#[retention(build)]\n#[retention(runtime)]\nannotation tag();", {},
       "targets: <none>\nretention: runtime\nrepeatable: false"},
      {"#[retention(runtime)]\n#[retention]\nannotation tag();", {},
       "targets: <none>\nretention: runtime\nrepeatable: false"},
      {"#[repeatable]\n#[targets(enum)]\nannotation tag();", {"enum"},
       "targets: enum\nretention: build\nrepeatable: true"},
      // An attribute that does not lower is skipped, not the end of the read.
      {"#[targets(struct = 99999999999999999999)]\n#[targets(enum)]\n#[repeatable]\nannotation tag();", {"enum"},
       "targets: enum\nretention: build\nrepeatable: true"},
  };
  for (const Case& c : cases) {
    const Declared d = declared(c.text, "tag");
    // Ends the whole test on failure, which it must, since the next line dereferences the
    // declaration.
    ASSERT_TRUE(d.decl) << c.text;
    EXPECT_EQ(schema_targets(*d.decl), c.targets) << c.text;
    EXPECT_EQ(hover_text("tag", d.decl), std::string("annotation tag()\n") + c.hover_lines) << c.text;
  }
}

// Combines a doc comment, three attributes and `pub` on one declaration. Neither the doc text nor
// `pub` appears in the hover, because the signature is rebuilt from the name and the parameters.
TEST(AnnotationSchema, HoverOfAWholeDeclaration) {
  const Declared d = declared(
      "/// Marks a route.\n#[targets(function, method)]\n#[retention(runtime)]\n#[repeatable]\n"
      "pub annotation route(path: String, weight: i64);\n",
      "route");
  ASSERT_TRUE(d.decl);
  EXPECT_EQ(hover_text("route", d.decl),
            "annotation route(path: String, weight: i64)\ntargets: function, method\nretention: runtime\n"
            "repeatable: true");
}

TEST(AnnotationSchema, DeclarationIsFoundByItsExactNameRange) {
  const std::string text = "annotation a();\nannotation b(x: i64);\nfn f() {}\n";
  const syntax::Parse parse = syntax::parse_source_file(text);
  // The first declaration and its newline take 16 bytes and "annotation " another 11, so `b`
  // stands at 27 and its range is 27 to 28.
  const auto b = static_cast<std::uint32_t>(text.find("b("));
  auto found = find_annotation_declaration(parse.root, core::TextRange(b, b + 1));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name_text(), "b");
  // A range that is not exactly a declaration's name finds nothing: the
  // whole item, a part of the name, a name moved elsewhere.
  const auto second = static_cast<std::uint32_t>(text.find("annotation b"));
  // The 21 bytes are the length of `annotation b(x: i64);`, so this range covers the declaration
  // from keyword to semicolon.
  EXPECT_FALSE(find_annotation_declaration(parse.root, core::TextRange(second, second + 21)));
  EXPECT_FALSE(find_annotation_declaration(parse.root, core::TextRange(b, b)));
  EXPECT_FALSE(find_annotation_declaration(parse.root, core::TextRange(b + 1, b + 2)));
  // A declaration without a name is passed over.
  const syntax::Parse nameless = syntax::parse_source_file("annotation (x: i64);");
  // Tries each one-byte range over the keyword (0 to 9), the space (10) and the opening
  // parenthesis (11), so no token near the missing name can pass for it.
  for (std::uint32_t start = 0; start < 12; ++start) {
    EXPECT_FALSE(find_annotation_declaration(nameless.root, core::TextRange(start, start + 1)));
  }
}

// The attribute written `#[here]` in the text.
std::optional<ast::Attribute> marked_attribute(const syntax::SyntaxNode& root) {
  for (const auto& event : root.preorder()) {
    // The walk also reports leaving a node; looking at entries alone considers each attribute
    // once.
    if (event.kind != syntax::WalkEventKind::Enter) continue;
    auto attribute = ast::Attribute::cast(event.element);
    // Lowering may yield nothing, so the result is tested before its name is read.
    if (attribute && attribute->to_core() && attribute->to_core()->name == "here") return attribute;
  }
  return std::nullopt;
}

TEST(AnnotationSchema, TargetWordOfTheAttributedItem) {
  struct Case {
    const char* text;
    std::optional<std::string_view> word;
  };
  // Only the attribute's direct parent decides, plus one further step for `fn`: inside an `impl`
  // it is a method, elsewhere a function. A field in an enum variant's braces is thus still
  // "field", and items with no word of their own, such as `impl`, `trait`, `use` and an `extern`
  // block, give none.
  const Case cases[] = {
      {"#[here] annotation a();", "annotation"},
      {"#[here] fn f() {}", "function"},
      {"#[here] pub fn f() {}", "function"},
      {"impl P {\n    #[here] fn m(&self) {}\n}", "method"},
      {"impl Show for P {\n    #[here] fn show(&self) {}\n}", "method"},
      {"trait T {\n    #[here] fn m(&self);\n}", "method"},
      {"#[here] struct S { x: i64 }", "struct"},
      {"#[here] enum E { A }", "enum"},
      {"struct S {\n    #[here] x: i64,\n}", "field"},
      {"enum E { #[here] A(i64) }", "variant"},
      {"enum E { A { #[here] x: i64 } }", "field"},
      {"extern \"lua\" {\n    #[here] fn print(x: String);\n}", "extern_function"},
      {"#[here] impl P {}", std::nullopt},
      {"#[here] trait T {}", std::nullopt},
      {"#[here] use a::b;", std::nullopt},
      {"#[here] extern \"lua\" {}", std::nullopt},
  };
  for (const Case& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.text);
    auto attribute = marked_attribute(parse.root);
    ASSERT_TRUE(attribute) << c.text;
    EXPECT_EQ(annotation_target_kind(*attribute), c.word) << c.text;
  }
}

// The annotation definition named `name` in the project's map.
std::optional<analysis::Definition> annotation_named(const Analysis& analysis, std::string_view name) {
  auto map = analysis.db().project_def_map(test::kProject);
  if (!map) return std::nullopt;
  for (const analysis::Definition& definition : map->definitions()) {
    // The kind is checked along with the name, so a definition of another kind that shares the
    // name is passed over. The result is returned by value and does not refer into the local map.
    if (definition.kind == analysis::DefinitionKind::Annotation && definition.name == name) return definition;
  }
  return std::nullopt;
}

TEST(AnnotationSchema, ReadThroughASnapshotFromTheDefinitionsFile) {
  AnalysisHost host = test::host_with({
      {1, "/w/main.kez", "use marks::route;\nfn main() {}\n"},
      {2, "/w/marks.kez",
       "/// A route.\n#[targets(function, struct, function)]\n#[repeatable]\n"
       "pub annotation route(path: String, weight);\n"},
  });
  const Analysis analysis = host.snapshot();
  // Looked up once and then reused against the later snapshots, so it goes on carrying the name
  // range of the first text.
  const auto route = annotation_named(analysis, "route");
  ASSERT_TRUE(route);
  ASSERT_TRUE(annotation_declaration(analysis, *route));
  EXPECT_EQ(annotation_signature(analysis, *route), "annotation route(path: String, weight: ?)");
  // The repeated `function` is merged here but stays in the hover text below, as it was written.
  EXPECT_EQ(annotation_schema_targets(analysis, *route), (std::set<std::string>{"function", "struct"}));
  EXPECT_EQ(annotation_hover_text(analysis, *route),
            "annotation route(path: String, weight: ?)\ntargets: function, struct, function\nretention: build\n"
            "repeatable: true");

  // The file changed under the definition: its name no longer stands where
  // the definition says, so there is no declaration and the texts fall back.
  analysis::Change moved;
  // The name stood at bytes 81 to 86 and now stands at 34 to 39. The new text is only 49 bytes
  // long, so the old range lies wholly past its end, although an annotation called `route` is
  // still there.
  moved.set_file_text(analysis::FileId(2), "\n\n#[targets(enum)]\npub annotation route(x: i64);\n");
  host.apply_change(std::move(moved));
  // A fresh snapshot is taken after each change, and the questions are put to that one.
  const Analysis after = host.snapshot();
  EXPECT_FALSE(annotation_declaration(after, *route));
  // The name comes from the definition rather than the file, which is why it can still be shown.
  EXPECT_EQ(annotation_signature(after, *route), "annotation route");
  EXPECT_EQ(annotation_hover_text(after, *route), "annotation route");
  EXPECT_TRUE(annotation_schema_targets(after, *route).empty());

  // A file that left the database has no declaration either, and is not
  // parsed.
  analysis::Change removed;
  removed.remove_file(analysis::FileId(2));
  host.apply_change(std::move(removed));
  const Analysis gone = host.snapshot();
  EXPECT_FALSE(annotation_declaration(gone, *route));
  EXPECT_EQ(annotation_hover_text(gone, *route), "annotation route");
}

}  // namespace
}  // namespace kez::ide::completion
