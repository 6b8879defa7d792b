#include "server/ide/diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using analysis::ProjectId;
using analysis::SourceRootId;
using core::DiagnosticCode;

Diagnostic finding(std::string message, std::uint32_t start, std::uint32_t end, std::optional<DiagnosticCode> code,
                   DiagnosticClass diagnostic_class, FileId file = FileId(0)) {
  return Diagnostic{std::move(message), core::TextRange(start, end), file, code, diagnostic_class};
}

// One project rooted at /w, its entry /w/main.kez; `files` are (path, text,
// kind) below it.
struct Workspace {
  struct File {
    std::string path;
    std::string text;
    std::uint8_t kind = analysis::kSourceFile;
  };

  explicit Workspace(std::vector<File> files) {
    analysis::Change change;
    change.roots.emplace_back(analysis::SourceRootChange::Set{SourceRootId(1), analysis::kWorkspaceRoot});
    for (std::size_t i = 0; i < files.size(); ++i) {
      change.set_file_with_path(FileId(static_cast<std::uint32_t>(i)), SourceRootId(1), files[i].kind,
                                std::string_view(files[i].path), files[i].text);
    }
    change.projects.emplace_back(analysis::ProjectChange::Set{
        analysis::ProjectData::make(FileId(0), {analysis::ProjectRoot{"/w", SourceRootId(1)}}, {}), ProjectId(0)});
    host.apply_change(std::move(change));
  }

  std::vector<Diagnostic> diagnostics(std::uint32_t file) const {
    return diagnostics_in_project(host.snapshot(), ProjectId(0), FileId(file));
  }

  AnalysisHost host;
};

std::vector<std::string> messages(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::string> out;
  for (const Diagnostic& d : diagnostics) out.push_back(d.message);
  return out;
}

TEST(DeclarationFiles, TheRulesOfBodiesAndStatements) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"empty bodies", "fn f() {}\nfn g() { // only a comment\n}\nextern \"lua\" {\n    fn h();\n}\n", {}},
      {"an expression body", "fn f() { 1 }\n", {"function `f` in a declaration file must have an empty body"}},
      {"a statement body", "fn f() { let x = 1; }\n", {"function `f` in a declaration file must have an empty body"}},
      {"trait method", "trait T {\n    fn ok(self);\n    fn bad(self) { 1 }\n}\n",
       {"trait method `bad` in a declaration file must have an empty body"}},
      {"impl method", "impl P {\n    fn ok() {}\n    fn bad() { return; }\n}\n",
       {"method `bad` in a declaration file must have an empty body"}},
      {"not checked", "struct S { a: i64 }\nenum E { A }\nuse a::b;\n", {}},
  };
  for (const Case& c : cases) {
    syntax::Parse parse = syntax::parse_source_file(c.text);
    std::vector<Diagnostic> found = declaration_file_diagnostics(parse.root, FileId(3));
    EXPECT_EQ(messages(found), c.expected) << c.name;
    for (const Diagnostic& d : found) {
      EXPECT_EQ(d.code, DiagnosticCode::NameInvalidDeclaration);
      EXPECT_EQ(d.diagnostic_class, DiagnosticClass::Syntax);
      EXPECT_EQ(d.file, FileId(3));
    }
  }
}

TEST(DeclarationFiles, RangesOfTheFirstStatementAndOfNames) {
  const std::string text = "fn f() { 1 }\nlet a = 1;\nlet b = 2;\n";
  syntax::Parse parse = syntax::parse_source_file(text);
  std::vector<Diagnostic> found = declaration_file_diagnostics(parse.root, FileId(0));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "declaration files cannot contain top-level executable statements");
  std::uint32_t let = static_cast<std::uint32_t>(text.find("let a"));
  EXPECT_EQ(found[0].range, core::TextRange(let, let + 10));
  // The function's name, not the whole item.
  EXPECT_EQ(found[1].range, core::TextRange(3, 4));
}

TEST(FileDiagnostics, DeclarationRulesApplyToDeclarationFilesOnly) {
  const std::string text = "fn f() { 1 }\nlet a = 1;\n";
  Workspace w({{"/w/main.kez", "fn main() {}\n"},
               {"/w/decl.kez", text, analysis::kDeclarationFile},
               {"/w/plain.kez", text}});
  std::vector<Diagnostic> declared = w.diagnostics(1);
  ASSERT_EQ(declared.size(), 2u);
  // Sorted by range: the function comes first.
  EXPECT_EQ(declared[0].message, "function `f` in a declaration file must have an empty body");
  EXPECT_EQ(declared[0].code, DiagnosticCode::NameInvalidDeclaration);
  EXPECT_EQ(declared[1].message, "declaration files cannot contain top-level executable statements");
  EXPECT_TRUE(w.diagnostics(2).empty());
}

TEST(FileDiagnostics, ParseErrorsAreEmptyRangesInTheText) {
  Workspace w({Workspace::File{"/w/main.kez", "fn main() {\n    let x = ;\n}\n"}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], finding("parse error: expected expression", 24, 24, DiagnosticCode::ParseUnexpectedToken,
                              DiagnosticClass::Syntax));

  // An offset past the end is clamped to it.
  syntax::Parse parse = syntax::parse_source_file("fn");
  parse.errors = {syntax::ParseError{"late", 90, DiagnosticCode::ParseUnexpectedToken}};
  EXPECT_EQ(parse_diagnostics(parse, "fn", FileId(4)),
            std::vector<Diagnostic>{finding("parse error: late", 2, 2, DiagnosticCode::ParseUnexpectedToken,
                                            DiagnosticClass::Syntax, FileId(4))});
}

TEST(FileDiagnostics, OnlyFilesOfTheProjectsMap) {
  Workspace w({{"/w/main.kez", "fn main( {}\n"}, {"/elsewhere/x.kez", "fn x( {}\n"}});
  EXPECT_FALSE(w.diagnostics(0).empty());
  EXPECT_TRUE(w.diagnostics(1).empty());
  EXPECT_TRUE(diagnostics_in_project(w.host.snapshot(), ProjectId(7), FileId(0)).empty());
}

TEST(DiagnosticOrder, SortedWithOneOfEachDuplicate) {
  std::vector<Diagnostic> list = {
      finding("b", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic),
      finding("z", 5, 6, std::nullopt, DiagnosticClass::Semantic),
      finding("a", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic),  // duplicate of "b"
      finding("c", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Lint),
      finding("d", 5, 7, DiagnosticCode::ParseUnexpectedToken, DiagnosticClass::Syntax),
      finding("e", 1, 9, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic, FileId(1)),
      finding("f", 2, 3, DiagnosticCode::LintUnusedVariable, DiagnosticClass::Lint),
  };
  sort_and_dedup(list);
  EXPECT_EQ(messages(list), (std::vector<std::string>{"f", "z", "c", "a", "d", "e"}));
}

TEST(DiagnosticOrder, FindingsOnALineWithASyntaxErrorAreDropped) {
  const std::string text = "fn main() {\n  let x: i64 = (;\n  let y: i64 = true;\n}\n";
  std::uint32_t line3 = static_cast<std::uint32_t>(text.find("let x"));
  std::uint32_t line4 = static_cast<std::uint32_t>(text.find("let y"));
  std::vector<Diagnostic> list = {
      finding("parse error: x", line3 + 14, line3 + 14, DiagnosticCode::ParseUnexpectedToken,
              DiagnosticClass::Syntax),
      finding("mismatch on the error's line", line3 + 4, line3 + 5, DiagnosticCode::TypeMismatch,
              DiagnosticClass::Semantic),
      finding("unused on the error's line", line3 + 4, line3 + 5, DiagnosticCode::LintUnusedVariable,
              DiagnosticClass::Lint),
      finding("mismatch on the next line", line4 + 13, line4 + 17, DiagnosticCode::TypeMismatch,
              DiagnosticClass::Semantic),
      finding("declaration rule", line3, line3 + 3, DiagnosticCode::NameInvalidDeclaration, DiagnosticClass::Syntax),
  };
  suppress_cascade(list, text);
  EXPECT_EQ(messages(list),
            (std::vector<std::string>{"parse error: x", "mismatch on the next line", "declaration rule"}));

  std::vector<Diagnostic> no_syntax = {finding("kept", 0, 1, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic)};
  suppress_cascade(no_syntax, text);
  EXPECT_EQ(no_syntax.size(), 1u);
}

TEST(NamedRange, TheFirstIdentifierElseTheNode) {
  syntax::Parse parse = syntax::parse_source_file("fn name() {}\nimpl {}\n");
  std::vector<syntax::SyntaxNode> items;
  for (const syntax::SyntaxNode& child : parse.root.children()) items.push_back(child);
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(named_range(items[0]), core::TextRange(3, 7));
  EXPECT_EQ(named_range(items[1]), items[1].text_range());
}

}  // namespace
}  // namespace kez::ide
