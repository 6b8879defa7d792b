/*
 * Checks the building blocks of source formatting against exact strings. The table tests parse
 * each case's text and take the first node of a wanted kind. They then either render its tokens
 * straight to a string, or split its children into entries, turn those into member documents and
 * print them in braces. Other tests look at the entries and at the comment documents directly,
 * where a wrong attachment shows before any layout is applied. The tests share helpers but no
 * state, so they may run in any order.
 */
#include "server/syntax/format/lower.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/syntax/parser.hpp"

namespace kez::format {
namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;

// The first node of `kind` in the file, in preorder.
SyntaxNode first_of_kind(const SyntaxNode& root, SyntaxKind kind) {
  // Preorder reaches a parent before its descendants and an earlier sibling before a later one, so
  // with nested blocks the outermost is returned.
  for (const auto& event : root.preorder()) {
    if (event.kind == syntax::WalkEventKind::Enter && event.element.kind() == kind) return event.element;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so some node must still
  // be returned. The root stands in, and the caller's own comparisons go on with it.
  ADD_FAILURE() << "no " << syntax::kind_name(kind) << " in " << root.text();
  return root;
}

// Both expected strings describe the first node of `kind`, not the whole source. They are equal
// when that node holds no `{` token, as in the let statements. The header is cut at the first `{`
// whatever its role, so a use declaration with a group gives just `use a::b::`.
struct RenderCase {
  std::string name;
  std::string source;
  SyntaxKind kind;
  std::string rendered;  // ser_node
  std::string header;    // decl_header
};

// White space of the source has no say in the result, since trivia is skipped and spaces are
// chosen from neighbouring token kinds. `{ a }` becomes `{a}` because nothing is put after `{` or
// before `}`, and `1 .max(2)` becomes `1.max(2)`. `fn(i32)` gains a space because `fn` is not
// among the tokens that pull a following `(` close, as a name or `>` does.
TEST(TokenRendering, SpacesTokensByClass) {
  const std::vector<RenderCase> cases = {
      {"signature", "fn f<T: Tr>(a: i32, b: &T) -> Option<i32> { a }", SyntaxKind::FnDecl,
       "fn f<T: Tr>(a: i32, b: &T) -> Option<i32> {a}", "fn f<T: Tr>(a: i32, b: &T) -> Option<i32>"},
      {"function type keeps its keyword apart", "fn f(g: fn(i32) -> i32) {}", SyntaxKind::FnDecl,
       "fn f(g: fn (i32) -> i32) {}", "fn f(g: fn (i32) -> i32)"},
      {"attribute as written", "#[cfg(feature = \"x\", not(test))]\nfn f() {}", SyntaxKind::Attribute,
       "#[cfg(feature = \"x\", not(test))]", "#[cfg(feature = \"x\", not(test))]"},
      {"own attributes skipped", "#[inline]\n#[x(1)]\npub fn f() {}", SyntaxKind::FnDecl, "pub fn f() {}",
       "pub fn f()"},
      {"use path with a group", "use a::b::{c, d as e};", SyntaxKind::UseDecl, "use a::b::{c, d as e};",
       "use a::b::"},
      {"struct header with where clause", "pub struct S<T> where T: Tr { x: i32 }", SyntaxKind::StructDecl,
       "pub struct S<T> where T: Tr {x: i32}", "pub struct S<T> where T: Tr"},
      {"impl header", "impl<T> Tr for S<T> { fn f(self) {} }", SyntaxKind::ImplDecl,
       "impl<T> Tr for S<T> {fn f(self) {}}", "impl<T> Tr for S<T>"},
      {"no brace renders whole", "extern \"lua\" { fn print(x: i32); }", SyntaxKind::ExternFnDecl,
       "fn print(x: i32);", "fn print(x: i32);"},
      {"comments inside are dropped", "fn f(a /* c */: i32, // d\n b: i32) {}", SyntaxKind::FnDecl,
       "fn f(a: i32, b: i32) {}", "fn f(a: i32, b: i32)"},
      {"calls, indexing and paths", "fn f() { a::b::<T>(x)[0].c(self.d); }", SyntaxKind::ExprStmt,
       "a::b::<T>(x)[0].c(self.d);", "a::b::<T>(x)[0].c(self.d);"},
      {"closure bars keep their spaces", "fn f() { let g = |x| x + 1; }", SyntaxKind::LetStmt,
       "let g = | x | x + 1;", "let g = | x | x + 1;"},
      // Tokens that would fuse into others keep a space between them.
      {"reference to a reference type", "fn f(x: & &T) {}", SyntaxKind::FnDecl, "fn f(x: & &T) {}",
       "fn f(x: & &T)"},
      {"reference to a reference", "fn f() { let y = & &x; }", SyntaxKind::LetStmt, "let y = & &x;",
       "let y = & &x;"},
      {"field after a try", "fn f() { let y = x? .z; }", SyntaxKind::LetStmt, "let y = x ? .z;",
       "let y = x ? .z;"},
      {"method on an integer stays tight", "fn f() { let y = 1 .max(2); }", SyntaxKind::LetStmt,
       "let y = 1.max(2);", "let y = 1.max(2);"},
  };
  for (const RenderCase& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.source);
    const SyntaxNode node = first_of_kind(parse.root, c.kind);
    // All rows share these two checks, so the case name is the part of a failure message that
    // tells which row broke.
    EXPECT_EQ(ser_node(node), c.rendered) << c.name;
    EXPECT_EQ(decl_header(node), c.header) << c.name;
  }
}

// An attribute counts only for the node it is a direct child of. `#[b]` lies within the text of
// the impl but hangs on `g`, so asking about its tokens with the impl as the node must give false.
TEST(TokenRendering, FindsTokensOfDirectAttributesOnly) {
  const syntax::Parse parse = syntax::parse_source_file("#[a]\nfn f() {}\nimpl S {\n    #[b]\n    fn g() {}\n}\n");
  const SyntaxNode f = first_of_kind(parse.root, SyntaxKind::FnDecl);
  const SyntaxNode impl = first_of_kind(parse.root, SyntaxKind::ImplDecl);
  std::vector<std::string> in_f;
  for (const syntax::SyntaxToken& token : f.tokens()) {
    // The walk covers the function's whole subtree, so `fn`, the name and the body are asked about
    // too. The exact list below therefore also proves that none of them is taken for part of the
    // attribute.
    if (token_in_attribute(f, token) && !syntax::is_trivia(token.kind())) in_f.emplace_back(token.text());
  }
  EXPECT_EQ(in_f, (std::vector<std::string>{"#", "[", "a", "]"}));
  for (const syntax::SyntaxToken& token : impl.tokens()) {
    EXPECT_FALSE(token_in_attribute(impl, token)) << token.text();
  }
}

// Lowers a list node's entries with the token rendering as the member
// rendering, in a brace container, and prints it.
std::string print_list(const SyntaxNode& list, bool spaced, bool keep_blank_lines,
                       std::optional<SyntaxKind> only = std::nullopt) {
  std::vector<Entry> entries;
  for (Entry& entry : extract_children(list)) {
    // A node that is filtered out takes its leading and trailing comments with it, while a comment
    // that is an entry of its own stays. Declarations are lowered with the same rule.
    if (const NodeEntry* node = std::get_if<NodeEntry>(&entry); node && only && node->node.kind() != *only) {
      continue;
    }
    entries.push_back(std::move(entry));
  }
  // Members are rendered by their tokens alone, so the separating commas of fields and variants
  // are absent from the expected strings: `a: i32, // one` prints as `a: i32 // one`.
  std::vector<Doc> members =
      list_members(entries, keep_blank_lines, [](const SyntaxNode& node) { return Doc::text(ser_node(node)); });
  // The layout is made of hard line breaks and unbreakable text, so the width of 100 does not
  // shape the result.
  return print(spaced ? brace_block_spaced(std::move(members)) : brace_block(std::move(members)), 100);
}

// `printed` starts at the brace because the list is the function's block, without its header.
struct ListCase {
  std::string name;
  std::string source;
  std::string printed;
};

// An entry has one flag for blank lines before it, and list_members prints that line above the
// leading comments. So three empty lines come out as one, and an empty line between `// c` and
// `let b` moves above `// c`.
TEST(CommentAttachment, KeepsCommentsAroundStatements) {
  const std::vector<ListCase> cases = {
      {"empty block", "fn f() {}", "{}"},
      {"comments only; blank lines between them not kept", "fn f() {\n    // a\n\n    /* b */\n}",
       "{\n    // a\n    /* b */\n}"},
      {"trailing line comment", "fn f() {\n    let a = 1;   // c\n    let b = 2;\n}",
       "{\n    let a = 1; // c\n    let b = 2;\n}"},
      {"trailing then leading", "fn f() {\n    let a = 1; // c\n    // d\n    let b = 2;\n}",
       "{\n    let a = 1; // c\n    // d\n    let b = 2;\n}"},
      {"two comments on one line", "fn f() {\n    let a = 1; /* x */ // y\n    let b = 2;\n}",
       "{\n    let a = 1; /* x */ // y\n    let b = 2;\n}"},
      {"comment on the line of the brace", "fn f() { // c\n    let a = 1;\n}", "{\n    // c\n    let a = 1;\n}"},
      {"three empty lines print as one", "fn f() {\n    let a = 1;\n\n\n\n    let b = 2;\n}",
       "{\n    let a = 1;\n\n    let b = 2;\n}"},
      {"blank line above a comment line", "fn f() {\n    let a = 1;\n\n    // c\n    let b = 2;\n}",
       "{\n    let a = 1;\n\n    // c\n    let b = 2;\n}"},
      {"blank line below a comment line", "fn f() {\n    let a = 1;\n    // c\n\n    let b = 2;\n}",
       "{\n    let a = 1;\n\n    // c\n    let b = 2;\n}"},
      {"no blank line before the first statement", "fn f() {\n\n    let a = 1;\n}", "{\n    let a = 1;\n}"},
      {"comment before the closing brace", "fn f() {\n    let a = 1;\n    // end\n}",
       "{\n    let a = 1;\n    // end\n}"},
      {"trailing comment of the last statement", "fn f() {\n    let a = 1; // end\n}", "{\n    let a = 1; // end\n}"},
      {"multi-line block comment keeps its inner lines", "fn f() {\n        /* a\n           b */\n    let a = 1;\n}",
       "{\n    /* a\n           b */\n    let a = 1;\n}"},
  };
  for (const ListCase& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.source);
    // A failed ASSERT leaves the test at once, skipping the later rows, while a failed EXPECT lets
    // them run.
    ASSERT_TRUE(parse.errors.empty()) << c.name;
    EXPECT_EQ(print_list(first_of_kind(parse.root, SyntaxKind::Block), false, true), c.printed) << c.name;
  }
}

TEST(CommentAttachment, MembersCarryTheirComments) {
  // `members` is needed where the list node is the declaration itself: an impl or a trait also has
  // its header's nodes as children, and these would print as members. Without a value, each node
  // of the list is kept.
  struct Case {
    std::string name;
    std::string source;
    SyntaxKind list;
    std::optional<SyntaxKind> members;
    bool spaced;
    bool keep_blank_lines;
    std::string printed;
  };
  const std::vector<Case> cases = {
      // A comment after a field's comma is found in the next field's trivia;
      // after the last field it dangles below it.
      {"fields", "struct S {\n    a: i32, // one\n\n\n    b: i32, // two\n}", SyntaxKind::FieldList, std::nullopt,
       false, true, "{\n    a: i32 // one\n\n    b: i32\n    // two\n}"},
      {"variants with a leading comment", "enum E {\n    A,\n    // b\n    B,\n}", SyntaxKind::VariantList,
       std::nullopt, false, true, "{\n    A\n    // b\n    B\n}"},
      {"impl methods spaced, blank lines not kept",
       "impl S {\n    fn a() {} // one\n\n\n    // two\n    fn b() {}\n    fn c() {}\n}", SyntaxKind::ImplDecl,
       SyntaxKind::FnDecl, true, false, "{\n    fn a() {} // one\n\n    // two\n    fn b() {}\n\n    fn c() {}\n}"},
      // Comments on the line of the body's brace, after a header that the
      // rendering skips, lead the first member instead of being lost.
      {"impl with generics, comment on the brace line", "impl<T> S<T> { // c\n    fn f() {}\n}",
       SyntaxKind::ImplDecl, SyntaxKind::FnDecl, true, false, "{\n    // c\n    fn f() {}\n}"},
      {"trait with a where clause", "trait T where Self: X { // c\n    fn f();\n}", SyntaxKind::TraitDecl,
       SyntaxKind::TraitMethodSig, true, false, "{\n    // c\n    fn f();\n}"},
      {"comment between the header and its brace", "impl<T> Tr for S<T> where T: X // c\n{\n    fn f() {}\n}",
       SyntaxKind::ImplDecl,
       SyntaxKind::FnDecl, true, false, "{\n    // c\n    fn f() {}\n}"},
  };
  for (const Case& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.source);
    ASSERT_TRUE(parse.errors.empty()) << c.name;
    EXPECT_EQ(print_list(first_of_kind(parse.root, c.list), c.spaced, c.keep_blank_lines, c.members), c.printed)
        << c.name;
  }
}

// Every comment of a list comes out exactly once, in source order.
TEST(CommentAttachment, TakesEveryCommentOnce) {
  const std::string source =
      "// head\n\nfn a() {} // t1 /* t2 */\n// l1\n\n/* l2 */ fn b() {} // t3\nfn c() {}\n// end1\n\n// end2\n";
  const syntax::Parse parse = syntax::parse_source_file(source);
  ASSERT_TRUE(parse.errors.empty());
  std::vector<std::string> seen;
  std::vector<bool> blank;
  for (const Entry& entry : extract_children(parse.root)) {
    if (const Comment* comment = std::get_if<Comment>(&entry)) {
      seen.push_back("dangling " + comment->text);
      continue;
    }
    const NodeEntry& node = std::get<NodeEntry>(entry);
    // Pushing leading comments, then the node, then trailing ones rebuilds source order, so one
    // comparison catches a comment that is lost, doubled or moved.
    for (const Comment& c : node.leading) seen.push_back("leading " + c.text);
    // Four characters are enough to tell `fn a`, `fn b` and `fn c` apart.
    seen.push_back(std::string(node.node.text().substr(0, 4)));
    for (const Comment& c : node.trailing) seen.push_back("trailing " + c.text);
    blank.push_back(node.blank_before);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"leading // head", "fn a", "trailing // t1 /* t2 */", "leading // l1",
                                             "leading /* l2 */", "fn b", "trailing // t3", "fn c", "dangling // end1",
                                             "dangling // end2"}));
  // One flag per function. The first is true although only a comment precedes it: extraction
  // reports the blank line, and list_members is what ignores it for a first node. The blank line
  // between the two end comments leaves no flag here.
  EXPECT_EQ(blank, (std::vector<bool>{true, true, false}));
}

TEST(CommentAttachment, RendersAttachedComments) {
  // Each leading comment brings its own line break, the last one included, so the node that
  // follows starts on a fresh line.
  EXPECT_EQ(print(Doc::concat(leading_doc({{"// a"}, {"/* b */"}})), 80), "// a\n/* b */\n");
  // Without comments the result is Nil, which lets callers append it unconditionally.
  EXPECT_EQ(trailing_doc({}).kind(), Doc::Kind::Nil);
  const Doc suffix = trailing_doc({{"// a"}, {"/* b */"}});
  EXPECT_EQ(suffix.kind(), Doc::Kind::LineSuffix);
  EXPECT_EQ(suffix.string(), " // a /* b */");
  EXPECT_EQ(print(brace_block({Doc::text("x"), Doc::text("y")}), 80), "{\n    x\n    y\n}");
  // The empty line separates members and is not printed after the last one.
  EXPECT_EQ(print(brace_block_spaced({Doc::text("x"), Doc::text("y")}), 80), "{\n    x\n\n    y\n}");
  EXPECT_EQ(print(brace_block_spaced({}), 80), "{}");
}

}  // namespace
}  // namespace kez::format
