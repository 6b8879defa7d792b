/*
 * Tests how documentation text is found around a syntax node and turned into plain text. The first
 * test parses small sources, takes the last node of a wanted kind and runs the whole path from
 * tree to text. The next two feed comment strings straight to the classifier and the renderer, so
 * a failure there points at the text handling and not at the parser or the walk over siblings. The
 * last one holds the renderer against the compiler's own normalisation of a single block comment.
 */
#include "server/syntax/symbols.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/parser/parser.hpp"
#include "server/syntax/parser.hpp"

namespace kez::syntax {
namespace {

// The last node of `kind` in the file, in preorder.
std::optional<SyntaxNode> last_of_kind(const SyntaxNode& root, SyntaxKind kind) {
  std::optional<SyntaxNode> found;
  for (const auto& event : root.preorder()) {
    // Each node has an Enter and a Leave event; counting only Enter makes the winner the node that
    // starts last. With Leave counted too, an outer node of the same kind would replace one nested
    // in it.
    if (event.kind == WalkEventKind::Enter && event.element.kind() == kind) found = event.element;
  }
  return found;
}

TEST(Documentation, FindsTheCommentsThatBelongToADefinition) {
  struct Case {
    std::string name;
    std::string source;
    // Only the last node of this kind is checked, so a source may hold an earlier one as a
    // distraction, such as the field `x` before `f`.
    SyntaxKind kind;
    // nullopt stands for no documentation at all. An empty string would never match, because
    // documentation() turns empty text into nullopt.
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"lines before a top-level fn", "/// a\n/// b\nfn f() {}\n", SyntaxKind::FnDecl, "a\nb"},
      {"a blank line stops the walk", "/// a\n\nfn f() {}\n", SyntaxKind::FnDecl, std::nullopt},
      {"an ordinary comment last empties the run", "/// a\n// plain\nfn f() {}\n", SyntaxKind::FnDecl,
       std::nullopt},
      {"an ordinary comment before the run is ignored", "// plain\n/// a\nfn f() {}\n", SyntaxKind::FnDecl, "a"},
      {"block with star lines", "/** a\n * b\n */\nfn f() {}\n", SyntaxKind::FnDecl, "a\nb"},
      {"three slashes alone give an empty line", "/// a\n///\n/// b\nfn f() {}\n", SyntaxKind::FnDecl, "a\n\nb"},
      {"the empty block comment", "/**/\nfn f() {}\n", SyntaxKind::FnDecl, std::nullopt},
      {"doc line before the attribute", "/// a\n#[inline]\nfn f() {}\n", SyntaxKind::FnDecl, "a"},
      {"doc line after the attribute", "#[inline]\n/// a\nfn f() {}\n", SyntaxKind::FnDecl, std::nullopt},
      {"impl method", "impl S {\n    /// a\n    fn f() {}\n}\n", SyntaxKind::FnDecl, "a"},
      {"doc on the line of the opening brace", "impl S { /// a\n    fn f() {}\n}\n", SyntaxKind::FnDecl,
       std::nullopt},
      // The member's leading trivia are inside its first Attribute.
      {"member doc before its attributes", "struct S {\n    /// a\n    #[x]\n    f: i32,\n}\n",
       SyntaxKind::FieldDecl, std::nullopt},
      {"field doc", "struct S {\n    x: i32,\n    /// a\n    f: i32,\n}\n", SyntaxKind::FieldDecl, "a"},
      {"variant doc", "enum E {\n    A,\n    /// a\n    B,\n}\n", SyntaxKind::EnumVariant, "a"},
      {"two slashes and a bang", "//! a\nfn f() {}\n", SyntaxKind::FnDecl, "a"},
      {"inner indentation dropped", "///     indented text\nfn f() {}\n", SyntaxKind::FnDecl, "indented text"},
      {"same line after a previous item still counts", "fn g() {} /// a\nfn f() {}\n", SyntaxKind::FnDecl, "a"},
      // Every line of a block is kept before the whole is trimmed, so a block
      // opening on its own line leaves an empty line after a previous comment.
      {"block after a line comment", "/// x\n/**\n * a\n */\nfn f() {}\n", SyntaxKind::FnDecl, "x\n\na"},
      {"bang block", "/*! a */\nfn f() {}\n", SyntaxKind::FnDecl, "a"},
      {"CR LF lines", "/// a\r\n/// b\r\nfn f() {}\r\n", SyntaxKind::FnDecl, "a\nb"},
      {"lone CR lines", "/// a\r/// b\rfn f() {}\r", SyntaxKind::FnDecl, "a\nb"},
      {"lone CR blank line stops the walk", "/// a\r\rfn f() {}\r", SyntaxKind::FnDecl, std::nullopt},
      {"lone CR blank line between runs", "/// a\r\r/// b\rfn f() {}\r", SyntaxKind::FnDecl, "b"},
      {"lone CR ends a field's line", "struct S {\r    a: i64, // c\r    /// d\r    b: i64,\r}\r",
       SyntaxKind::FieldDecl, "d"},
      {"white space only", "///   \nfn f() {}\n", SyntaxKind::FnDecl, std::nullopt},
      {"no comment", "fn f() {}\n", SyntaxKind::FnDecl, std::nullopt},
  };
  for (const Case& c : cases) {
    const Parse parse = parse_source_file(c.source);
    const std::optional<SyntaxNode> node = last_of_kind(parse.root, c.kind);
    // The next line dereferences the node, so a source without one must end the test here; the
    // cases after it are then not run.
    ASSERT_TRUE(node) << c.name;
    EXPECT_EQ(documentation(*node), c.expected) << c.name;
  }
}

TEST(Documentation, TellsDocumentationCommentsApart) {
  struct Case {
    std::string comment;
    bool doc;
  };
  const std::vector<Case> cases = {
      {"///", true},         {"/// a", true},   {"//! a", true},   {"//// a", true},  {"  /// a \n", true},
      {"/**/", true},        {"/*!*/", true},   {"/***/", true},   {"/** a */", true}, {"// a", false},
      {"//", false},         {"/* a */", false}, {"/**", false},    {"/*", false},     {"/", false},
      {"\xC2\xA0/// a", true}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_doc_comment(c.comment), c.doc) << c.comment;
}

TEST(Documentation, RendersTheTrailingRun) {
  struct Case {
    std::string name;
    // The views point at string literals, which live as long as the program, so nothing here has
    // to own the text.
    std::vector<std::string_view> comments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, ""},
      {"last comment ordinary", {"/// a", "// b"}, ""},
      {"run after an ordinary comment", {"/// a", "// b", "/// c", "/// d"}, "c\nd"},
      {"block lines with stars", {"/**\n * a\n **  b\n */"}, "a\nb"},
      {"CR LF inside a block", {"/** a\r\n * b\r\n */"}, "a\nb"},
      {"empty lines inside a block are kept", {"/** a\n *\n * b */"}, "a\n\nb"},
      {"the four-byte block adds no line", {"/// a", "/**/", "/// b"}, "a\nb"},
      {"the five-byte block adds no line either", {"/// a", "/***/", "/// b"}, "a\nb"},
      {"a bare line adds an empty line", {"/// a", "///", "/// b"}, "a\n\nb"},
      {"unicode white space trimmed", {"///\xE3\x80\x80" "a\xC2\xA0"}, "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_doc(c.comments), c.expected) << c.name;
}

// One block comment alone renders as the compiler normalises it. The two
// differ only inside a run of several comments: the editor keeps a block's
// own first and last empty lines until the whole run is trimmed, so the
// normaliser is not shared.
TEST(Documentation, LoneBlockMatchesTheCompiler) {
  const std::vector<std::string> inners = {
      "", " a ", "\n * a\n * b\n ", "* a\n**b", "\n\n a\n\n", " a\r\n * b\r\n", "\xC2\xA0" "a\xE3\x80\x80", "a\n *\n * b",
  };
  for (const std::string& inner : inners) {
    // The joined string is a temporary that lives to the end of this statement, long enough for
    // the view render_doc gets; the result is a string of its own.
    EXPECT_EQ(render_doc({"/**" + inner + "*/"}), parser::normalize_doc_comment(inner)) << inner;
  }
  // The block gives an empty line, `a` and another empty line. After `x` that joins to "x\n\na\n",
  // and the trim removes only the outer line feed.
  EXPECT_EQ(render_doc({"/// x", "/**\n * a\n */"}), "x\n\na");
}

}  // namespace
}  // namespace kez::syntax
