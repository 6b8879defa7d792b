// Semantic tokens of small files: each token shown as its text, legend
// type and modifier names, in the order the editor receives them.
#include "server/ide/semantic_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

const FileId kMain{0};

std::string describe(const SemanticToken& token, std::string_view text) {
  std::string out(text.substr(token.range.start, token.range.end - token.range.start));
  out += ':';
  out += kSemanticTokenTypes[token.token_type];
  std::string modifiers;
  for (std::size_t bit = 0; bit < kSemanticTokenModifiers.size(); ++bit) {
    if ((token.modifiers & (1u << bit)) == 0) continue;
    if (!modifiers.empty()) modifiers += ',';
    modifiers += kSemanticTokenModifiers[bit];
  }
  if (!modifiers.empty()) out += "[" + modifiers + "]";
  return out;
}

std::vector<std::string> describe_all(const std::vector<SemanticToken>& tokens, std::string_view text) {
  std::vector<std::string> out;
  for (const SemanticToken& token : tokens) out.push_back(describe(token, text));
  return out;
}

// One file as the project's entry; the project enables the cfg flag "on".
AnalysisHost host_for(std::string_view text) {
  analysis::Change change = test::workspace_change({{0, "/w/main.kez", std::string(text)}});
  auto& set = std::get<analysis::ProjectChange::Set>(change.projects.front().change);
  core::CfgOptions cfg;
  cfg.flags.insert("on");
  set.data = analysis::ProjectData::with_cfg(std::move(set.data), std::move(cfg));
  AnalysisHost host;
  host.apply_change(std::move(change));
  return host;
}

std::vector<std::string> tokens_of(std::string_view text) {
  const AnalysisHost host = host_for(text);
  return describe_all(host.snapshot().semantic_tokens_in_project(kProject, kMain), text);
}

TEST(SemanticTokens, Classification) {
  struct Case {
    const char* source;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      // A leading underscore marks a name meant to go unused.
      {"fn main() { let _x = 1; _x }", {"1:number"}},
      {"fn main() { let x = 1; x + 1 }", {"x:variable[declaration]", "1:number", "x:variable", "1:number"}},
      // `mut` carries the mutable bit; the binding does not.
      {"fn main() { let mut x = 0; x = 1; }",
       {"mut:keyword[mutable]", "x:variable[declaration]", "0:number", "x:variable", "1:number"}},
      {"fn twice(n: i64) -> i64 { n + n }", {"n:parameter[declaration]", "n:parameter", "n:parameter"}},
      // A closure parameter is a variable by its binding and a parameter by
      // its closure, at the declaration and at every use.
      {"fn main() { let g = |v| v + 1; }",
       {"g:variable[declaration]", "v:variable[declaration]", "v:parameter[declaration]", "v:variable",
        "v:parameter", "1:number"}},
      // A method name at a call site; a field name gets nothing.
      {"fn f(a: String) { a.len(); a.len; }",
       {"a:parameter[declaration]", "a:parameter", "len:method", "a:parameter"}},
      // Only the range operators are operators.
      {"fn f(n: i64) { for i in 1..=n { i + 2; } }",
       {"n:parameter[declaration]", "i:variable[declaration]", "1:number", "..=:operator", "n:parameter",
        "i:variable", "2:number"}},
      {"fn f() { 0..3; }", {"0:number", "..:operator", "3:number"}},
      {"fn f() -> bool { true == false }", {"true:keyword[defaultLibrary]", "false:keyword[defaultLibrary]"}},
      // The receiver is a variable binding and a literal keyword at once.
      {"struct S {}\nimpl S { fn get(self) -> S { self } }",
       {"self:variable[declaration]", "self:keyword[defaultLibrary]", "self:variable",
        "self:keyword[defaultLibrary]"}},
      {"// line\nfn f() { let s = \"x\"; /* block */ 1.5 }",
       {"// line:comment", "s:variable[declaration]", "\"x\":string", "/* block */:comment", "1.5:number"}},
      // Top-level code belongs to the file's chunk.
      {"let top = 2;\ntop;", {"top:variable[declaration]", "2:number", "top:variable"}},
      // Patterns bind variables too.
      {"fn f(o: Option<i64>) { match o { Some(v) => v, None => 0 }; }",
       {"o:parameter[declaration]", "o:parameter", "v:variable[declaration]", "v:variable", "0:number"}},
      // Each alternative binds the name; the arm's use is a variable too.
      {"enum E { A(i64), B(i64) }\nfn f(e: E) -> i64 { match e { E::A(v) | E::B(v) => v + 1 } }",
       {"e:parameter[declaration]", "e:parameter", "v:variable[declaration]", "v:variable[declaration]",
        "v:variable", "1:number"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.source), c.tokens) << c.source;
}


// A fixture with "[[" and "]]" around the code that is switched off.
struct Gated {
  std::string text;
  std::vector<core::TextRange> inactive;
};

Gated gated(std::string_view source) {
  Gated out;
  std::uint32_t open = 0;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source.substr(i, 2) == "[[") {
      open = static_cast<std::uint32_t>(out.text.size());
      ++i;
    } else if (source.substr(i, 2) == "]]") {
      out.inactive.emplace_back(open, static_cast<std::uint32_t>(out.text.size()));
      ++i;
    } else {
      out.text += source[i];
    }
  }
  return out;
}

// The inactive tokens must be exactly the tokens (whitespace aside) of the
// marked ranges.
void expect_inactive_exactly(const Gated& fixture, const std::vector<SemanticToken>& tokens) {
  const syntax::Parse parse = syntax::parse_source_file(fixture.text);
  std::vector<std::string> expected;
  for (const syntax::SyntaxToken& token : parse.root.tokens()) {
    const core::TextRange range = token.text_range();
    if (token.kind() == syntax::SyntaxKind::Whitespace || range.start == range.end) continue;
    for (const core::TextRange& marked : fixture.inactive) {
      if (marked.start <= range.start && range.end <= marked.end) {
        expected.push_back(std::to_string(range.start) + ":" + std::string(token.text()));
      }
    }
  }
  std::vector<std::string> actual;
  for (const SemanticToken& token : tokens) {
    if ((token.modifiers & token_modifier::kInactive) == 0) continue;
    actual.push_back(std::to_string(token.range.start) + ":" +
                     fixture.text.substr(token.range.start, token.range.end - token.range.start));
  }
  EXPECT_EQ(actual, expected) << fixture.text;
}

TEST(SemanticTokens, InactiveDeclarations) {
  const std::vector<const char*> cases = {
      "[[#[cfg(off)]\nfn gone() { let x = true; x }]]\nfn kept() { let y = 1; }",
      "#[cfg(on)]\nfn kept() { 1 }\n[[#[cfg(not(on))] fn gone() {}]]",
      "struct S {\n    a: i64,\n    [[#[cfg(off)]\n    b: i64]],\n}",
      "enum E {\n    [[#[cfg(off)] A]],\n    B { [[#[cfg(off)] x: i64]], y: i64 },\n    C(i64),\n}",
      "struct S {}\nimpl S {\n    [[#[cfg(off)]\n    fn gone(self) {}]]\n    fn kept(self) {}\n}",
      "trait T {\n    [[#[cfg(off)]\n    fn gone(self);]]\n    fn kept(self);\n}",
      "extern {\n    [[#[cfg(off)]\n    fn gone();]]\n    fn kept();\n}",
      // Members of a switched-off item go with it, once.
      "[[#[cfg(off)]\nstruct S {\n    #[cfg(off)]\n    b: i64,\n}]]",
      // An attribute that cannot be read or evaluated never switches code off.
      "#[cfg(]\nfn a() {}\n#[cfg(on, off)]\nfn b() {}",
      // A comment, a string, a number and punctuation are all inactive there.
      "[[#[cfg(off)]\nfn gone() { /* c */ let s = \"t\" + 1.5; s?.x }]]",
  };
  for (const char* source : cases) {
    const Gated fixture = gated(source);
    const AnalysisHost host = host_for(fixture.text);
    expect_inactive_exactly(fixture, host.snapshot().semantic_tokens_in_project(kProject, kMain));
  }
}

TEST(SemanticTokens, InactiveTokensKeepTheirClassification) {
  // The switched-off function defines nothing, so its local is only an
  // inactive name; the literal keyword keeps its classification.
  const std::string text = "#[cfg(off)]\nfn gone() { let x = true; x + 1 }";
  const AnalysisHost host = host_for(text);
  const std::vector<std::string> tokens =
      describe_all(host.snapshot().semantic_tokens_in_project(kProject, kMain), text);
  EXPECT_EQ(tokens, (std::vector<std::string>{
                        "#:operator[inactive]", "[:operator[inactive]", "cfg:variable[inactive]",
                        "(:operator[inactive]", "off:variable[inactive]", "):operator[inactive]",
                        "]:operator[inactive]", "fn:keyword[inactive]", "gone:variable[inactive]",
                        "(:operator[inactive]", "):operator[inactive]", "{:operator[inactive]",
                        "let:keyword[inactive]", "x:variable[inactive]", "=:operator[inactive]",
                        // One token with both bits, not a second keyword token.
                        "true:keyword[defaultLibrary,inactive]", ";:operator[inactive]",
                        "x:variable[inactive]", "+:operator[inactive]", "1:number[inactive]",
                        "}:operator[inactive]"}));
}

TEST(SemanticTokens, ProjectsWithoutMapOrData) {
  const std::string text = "#[cfg(off)]\nfn gone() { 1 }\nfn kept() { 2 }";
  // The file lies outside the project's root: the project's map does not
  // hold it, so nothing is classified, but the project's configuration
  // still greys out what it switches off.
  analysis::Change change = test::workspace_change({{0, "/w/main.kez", "fn main() {}"}});
  change.roots.push_back(analysis::SourceRootChange::Set{analysis::SourceRootId(2), analysis::kWorkspaceRoot});
  change.set_file_with_path(FileId(5), analysis::SourceRootId(2), analysis::kSourceFile, "/elsewhere/loose.kez",
                            text);
  AnalysisHost host;
  host.apply_change(std::move(change));
  const Analysis snapshot = host.snapshot();
  ASSERT_FALSE(snapshot.db().project_def_map(kProject)->module_for_file(FileId(5)));
  const std::vector<SemanticToken> loose = snapshot.semantic_tokens_in_project(kProject, FileId(5));
  ASSERT_FALSE(loose.empty());
  for (const SemanticToken& token : loose) {
    EXPECT_NE(token.modifiers & token_modifier::kInactive, 0) << describe(token, text);
    EXPECT_LT(token.range.end, text.find("fn kept")) << describe(token, text);
  }

  // A project without data marks nothing, and without a map classifies
  // nothing; a file without text has no tokens at all.
  EXPECT_TRUE(snapshot.semantic_tokens_in_project(analysis::ProjectId(9), FileId(5)).empty());
  EXPECT_TRUE(snapshot.semantic_tokens_in_project(kProject, FileId(77)).empty());
}

TEST(SemanticTokens, AppendInactiveMarksTheFirstTokenOfARange) {
  const syntax::Parse parse = syntax::parse_source_file("fn f(v: i64) {}");
  const FileId file(3);
  const core::TextRange v(5, 6);
  std::vector<SemanticToken> tokens = {
      {v, FileId(4), 0, token_type::kParameter},  // same range, other file
      {v, file, token_modifier::kDeclaration, token_type::kVariable},
      {v, file, 0, token_type::kParameter},
  };
  append_inactive_node_tokens(parse.root, file, tokens);
  EXPECT_EQ(tokens[0].modifiers, 0);
  EXPECT_EQ(tokens[1].modifiers, token_modifier::kDeclaration | token_modifier::kInactive);
  EXPECT_EQ(tokens[2].modifiers, 0);
  // Every other token but whitespace and the end of the file is appended
  // with only the inactive bit: fn f ( : i64 ) { }.
  ASSERT_EQ(tokens.size(), 3u + 8u);
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    EXPECT_EQ(tokens[i].modifiers, token_modifier::kInactive);
    EXPECT_EQ(tokens[i].file, file);
    EXPECT_LT(tokens[i].range.start, tokens[i].range.end);
  }
}

TEST(SemanticTokens, EmptyRangesAreDropped) {
  // Error recovery can leave a source-map entry without text; such a token
  // is dropped instead of stopping the server.
  std::vector<SemanticToken> tokens;
  add_semantic_token(tokens, core::TextRange(4, 4), kMain, token_type::kVariable, 0);
  EXPECT_TRUE(tokens.empty());
  add_semantic_token(tokens, core::TextRange(4, 5), kMain, token_type::kVariable, token_modifier::kDeclaration);
  EXPECT_EQ(tokens, (std::vector<SemanticToken>{
                        {core::TextRange(4, 5), kMain, token_modifier::kDeclaration, token_type::kVariable}}));
}

TEST(SemanticTokens, HalfWrittenCodeKeepsEveryTokenNonEmpty) {
  const std::vector<std::string> sources = {
      "fn main() { let n = 1; let f = |a, | a + n; n.abs(\n",
      "fn f(x: ) { let = ; x. ; |",
      "let mut = ; for in 1..= { }",
      "impl { fn (self { self.",
  };
  for (const std::string& source : sources) {
    const AnalysisHost host = host_for(source);
    for (const SemanticToken& token : host.snapshot().semantic_tokens_in_project(kProject, kMain)) {
      EXPECT_LT(token.range.start, token.range.end) << source;
      EXPECT_LE(token.range.end, source.size()) << source;
    }
  }
}

}  // namespace
}  // namespace kez::ide
