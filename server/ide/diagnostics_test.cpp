#include "server/ide/diagnostics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/analysis/member_index.hpp"
#include "server/ide/host.hpp"
#include "tests/support/paths.hpp"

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

// "line: message" of every error (lints left out) of the workspace's first
// file, whose text is `text`.
std::vector<std::string> errors_by_line(const Workspace& w, const std::string& text) {
  std::vector<std::string> out;
  for (const Diagnostic& d : w.diagnostics(0)) {
    if (d.diagnostic_class == DiagnosticClass::Lint) continue;
    const auto line = 1 + std::count(text.begin(), text.begin() + d.range.start, '\n');
    out.push_back(std::to_string(line) + ": " + d.message);
  }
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
  const std::string text = "fn f() { let b = 1; }\nlet a = 1;\n";
  Workspace w({{"/w/main.kez", "fn main() {}\n"},
               {"/w/decl.kez", text, analysis::kDeclarationFile},
               {"/w/plain.kez", text}});
  std::vector<Diagnostic> declared = w.diagnostics(1);
  ASSERT_EQ(declared.size(), 2u);
  // Sorted by range: the function comes first.
  EXPECT_EQ(declared[0].message, "function `f` in a declaration file must have an empty body");
  EXPECT_EQ(declared[0].code, DiagnosticCode::NameInvalidDeclaration);
  EXPECT_EQ(declared[1].message, "declaration files cannot contain top-level executable statements");
  // The workspace file keeps its lints (the unused `a`), but no rule of
  // declaration files.
  for (const Diagnostic& d : w.diagnostics(2)) EXPECT_NE(d.code, DiagnosticCode::NameInvalidDeclaration) << d.message;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::optional<DiagnosticCode>> codes(const std::vector<Diagnostic>& diagnostics) {
  std::vector<std::optional<DiagnosticCode>> out;
  for (const Diagnostic& d : diagnostics) out.push_back(d.code);
  return out;
}

// A declaration file's empty bodies declare functions: neither inference
// nor the lints read them as code, whether the file is held as a library's
// or is any file named ".kezi" (kezc reads both as declarations). The
// standard library's own files therefore show nothing.
TEST(FileDiagnostics, DeclarationFilesGetTheDeclarationRulesOnly) {
  const std::string hashmap = read_file((test_support::source_dir() / "common/resources/std/hashmap.kezi").string());
  ASSERT_NE(hashmap.find("pub fn len(&self) -> i64 {}"), std::string::npos);
  const std::string text = "pub fn count() -> i64 {}\npub fn twice(x: i64) -> i64 { x + 1 }\nfn idle() {}\n";
  Workspace w({{"/w/main.kez", "fn main() {}\n"},
               {"/w/hashmap.kezi", hashmap},
               {"/w/decl.kezi", text},
               {"/w/lib.kez", text, analysis::kDeclarationFile},
               {"/w/plain.kez", text}});
  EXPECT_EQ(messages(w.diagnostics(1)), std::vector<std::string>{});
  for (std::uint32_t file : {2u, 3u}) {
    EXPECT_EQ(messages(w.diagnostics(file)),
              std::vector<std::string>{"function `twice` in a declaration file must have an empty body"})
        << file;
  }
  // The same text as a source file: the empty body of `count` gives no
  // `i64`, and nothing calls `idle`.
  const std::vector<std::optional<DiagnosticCode>> source = codes(w.diagnostics(4));
  EXPECT_NE(std::find(source.begin(), source.end(), DiagnosticCode::TypeMismatch), source.end());
  EXPECT_EQ(std::find(source.begin(), source.end(), DiagnosticCode::NameInvalidDeclaration), source.end());
}

TEST(FileDiagnostics, ParseErrorsAreEmptyRangesInTheText) {
  Workspace w({Workspace::File{"/w/main.kez", "pub fn main() {\n    let x = ;\n}\n"}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], finding("parse error: expected expression, found `;`", 28, 28,
                              DiagnosticCode::ParseUnexpectedToken, DiagnosticClass::Syntax));

  // An offset past the end is clamped to it.
  syntax::Parse parse = syntax::parse_source_file("fn");
  parse.errors = {syntax::ParseError{"late", 90, DiagnosticCode::ParseUnexpectedToken}};
  EXPECT_EQ(parse_diagnostics(parse, "fn", FileId(4)),
            std::vector<Diagnostic>{finding("parse error: late", 2, 2, DiagnosticCode::ParseUnexpectedToken,
                                            DiagnosticClass::Syntax, FileId(4))});
}

// The editor's parser takes a prefix `&` where kezc's stops: the editor
// says what kezc says, once, at the outer `&`, and gives the refused value
// no type to be found wrong later. `&` in types and before `self` stays
// legal, and `&&` is an operator.
TEST(FileDiagnostics, APrefixAmpersandIsRefusedAsKezcRefusesIt) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // "line: message" of every error
  };
  const std::string refused = "parse error: expected expression, found `&`";
  const Case cases[] = {
      {"an argument", "fn f(x: i64) {}\nlet y = 1;\nf(&y);\n", {"3: " + refused}},
      {"the outer of two, on one line or two", "let x = 1;\nlet z = & &x;\nlet w = &\n    &x;\n",
       {"2: " + refused, "3: " + refused}},
      {"under a negation in a body", "fn g(v: i64) -> i64 {\n    -&v\n}\n", {"2: " + refused}},
      {"a value used on later lines", "let y = 1;\nlet z = &y;\nprint(\"{}\", z + 1);\nlet w: String = z;\n",
       {"2: " + refused}},
      {"`&mut`, whose `mut` the editor's parser refuses too", "let mut v = 1;\nlet z = &mut v;\n",
       {"2: " + refused, "2: parse error: expected expression, found `mut`",
        "2: parse error: expected `;`, found `<ident>`"}},
      {"types, receivers and `&&`",
       "trait Shape {\n    fn area(&self) -> i64;\n}\nstruct C {\n    n: i64,\n}\nimpl C {\n"
       "    fn add(&mut self, by: &i64) {\n        self.n = self.n + by;\n    }\n}\n"
       "fn total(v: &Vec<i64>, s: &dyn Shape) -> i64 {\n    v.len() + s.area()\n}\n"
       "let both = true && false;\nprint(\"{}\", both);\n",
       {}},
  };
  for (const Case& c : cases) {
    Workspace w({{"/w/main.kez", c.text}});
    EXPECT_EQ(errors_by_line(w, c.text), c.expected) << c.name;
  }
}

TEST(FileDiagnostics, OnlyFilesOfTheProjectsMap) {
  Workspace w({{"/w/main.kez", "fn main( {}\n"}, {"/elsewhere/x.kez", "fn x( {}\n"}});
  EXPECT_FALSE(w.diagnostics(0).empty());
  EXPECT_TRUE(w.diagnostics(1).empty());
  EXPECT_TRUE(diagnostics_in_project(w.host.snapshot(), ProjectId(7), FileId(0)).empty());
}

// Given up at any of its checks, the work leaves the caches only what is
// whole: asked again without giving up, every cut gives the list an
// uninterrupted run gives. Given up before it starts, it infers nothing.
TEST(FileDiagnostics, GivenUpBetweenPhasesAndAskedAgain) {
  const std::string text =
      "struct S { x: i64 }\n"
      "impl S { fn get(&self) -> i64 { self.x } }\n"
      "fn one() -> i64 { let unused = 1; S { x: 1 }.get() }\n"
      "fn two() -> String { let s: String = 2; s }\n"
      "fn three() -> i64 { one() + 1 }\n";
  const std::vector<std::string> expected = messages(Workspace({{"/w/main.kez", text}}).diagnostics(0));
  ASSERT_GE(expected.size(), 2u);

  Workspace untouched({{"/w/main.kez", text}});
  const Analysis before = untouched.host.snapshot();
  EXPECT_TRUE(diagnostics_in_project(before, ProjectId(0), FileId(0), [] { return true; }).empty());
  EXPECT_EQ(before.db().stats_for_test().inferences, 0u);

  // Given up from the first check on, from the second on, ... until a run
  // ends before its cut.
  for (int cut = 0;; ++cut) {
    Workspace w({{"/w/main.kez", text}});
    int checks = 0;
    const std::vector<Diagnostic> cut_short =
        diagnostics_in_project(w.host.snapshot(), ProjectId(0), FileId(0), [&] { return checks++ >= cut; });
    EXPECT_EQ(messages(w.diagnostics(0)), expected) << "cut at check " << cut;
    if (checks <= cut) {
      EXPECT_EQ(messages(cut_short), expected);
      ASSERT_GE(cut, 4) << "the work checks too seldom to be cut between its phases";
      break;
    }
    EXPECT_TRUE(cut_short.empty()) << "cut at check " << cut;
  }
}

// A root file whose private `main` calls into every module. Its own
// diagnostics infer its own bodies alone, however many modules there are:
// the unused-function lint asks only the files that can name `main`. And
// across every file's diagnostics, the impls tried against receivers grow
// with the program, not with the program times its impls (each module
// brings its own).
TEST(FileDiagnostics, ARootFileCallingEveryModuleCostsWhatItsOwnBodiesCost) {
  struct Work {
    std::uint64_t root_inferences = 0;
    std::uint64_t impls_tried = 0;
  };
  const auto work_for = [](int modules) {
    std::vector<Workspace::File> files{{"/w/main.kez", "fn main() {\n"}};
    for (int m = 0; m < modules; ++m) {
      const std::string name = "m" + std::to_string(m);
      files[0].text += "    print(\"{}\", " + name + "::report(" + std::to_string(m) + "));\n";
      files.push_back({"/w/" + name + ".kez",
                       "pub struct Crate { mass: f64 }\n"
                       "pub trait Weighted { fn weight(&self) -> f64; }\n"
                       "pub enum Event { Added(i64), Cleared }\n"
                       "impl Crate {\n"
                       "    pub fn new(mass: f64) -> Crate { Crate { mass: mass } }\n"
                       "    pub fn heavier(&self, other: &Crate) -> bool { self.mass > other.mass }\n"
                       "}\n"
                       "impl Weighted for Crate { fn weight(&self) -> f64 { self.mass * 2.0 } }\n"
                       "pub fn report(n: i64) -> bool {\n"
                       "    let c = Crate::new(1.5);\n"
                       "    let d = Crate::new(2.5);\n"
                       "    let e = Event::Added(n);\n"
                       "    c.heavier(d) && c.weight() > d.weight()\n"
                       "}\n"});
    }
    files[0].text += "}\n\nmain();\n";
    Work work;
    Workspace w(files);
    EXPECT_TRUE(w.diagnostics(0).empty());
    work.root_inferences = w.host.snapshot().db().stats_for_test().inferences;
    const std::uint64_t before = analysis::member::impls_tried_on_this_thread();
    for (std::size_t file = 1; file < files.size(); ++file) {
      // Only the unused `e`: everything else resolved.
      EXPECT_EQ(w.diagnostics(static_cast<std::uint32_t>(file)).size(), 1u) << files[file].path;
    }
    work.impls_tried = analysis::member::impls_tried_on_this_thread() - before;
    return work;
  };
  const Work small = work_for(8);
  const Work large = work_for(32);
  EXPECT_GT(small.root_inferences, 0u);
  EXPECT_EQ(large.root_inferences, small.root_inferences);
  ASSERT_GT(small.impls_tried, 0u);
  EXPECT_LE(large.impls_tried, 4 * small.impls_tried + small.impls_tried / 4)
      << small.impls_tried << " impls tried for 8 modules, " << large.impls_tried << " for 32";
}

TEST(DiagnosticOrder, SortedWithOneOfEachDuplicate) {
  std::vector<Diagnostic> list = {
      finding("b", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic),
      finding("z", 5, 6, std::nullopt, DiagnosticClass::Semantic),
      finding("a", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic),  // differs from "b" by its text
      finding("b", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic),  // duplicate of "b"
      finding("c", 5, 6, DiagnosticCode::TypeMismatch, DiagnosticClass::Lint),
      finding("d", 5, 7, DiagnosticCode::ParseUnexpectedToken, DiagnosticClass::Syntax),
      finding("e", 1, 9, DiagnosticCode::TypeMismatch, DiagnosticClass::Semantic, FileId(1)),
      finding("f", 2, 3, DiagnosticCode::LintUnusedVariable, DiagnosticClass::Lint),
  };
  sort_and_dedup(list);
  EXPECT_EQ(messages(list), (std::vector<std::string>{"f", "z", "c", "a", "b", "d", "e"}));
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

  // Lines ended by lone carriage returns are lines as the editor shows them.
  const std::string cr = "fn f() {\r    let x = ;\r    let y: i64 = true;\r}\r";
  const auto error_at = static_cast<std::uint32_t>(cr.find(" ;"));
  const auto mismatch_at = static_cast<std::uint32_t>(cr.find("true"));
  std::vector<Diagnostic> cr_list = {
      finding("parse error: x", error_at, error_at, DiagnosticCode::ParseUnexpectedToken, DiagnosticClass::Syntax),
      finding("mismatch on the next line", mismatch_at, mismatch_at + 4, DiagnosticCode::TypeMismatch,
              DiagnosticClass::Semantic),
  };
  suppress_cascade(cr_list, cr);
  EXPECT_EQ(messages(cr_list), (std::vector<std::string>{"parse error: x", "mismatch on the next line"}));
}

// A mismatch context naming the place its value goes.
analysis::MismatchContext named_place(analysis::MismatchContext::Kind kind, std::string name) {
  analysis::MismatchContext context{kind};
  context.callee = std::move(name);
  return context;
}

TEST(InferenceDiagnostics, MessagesCodesAndPlaces) {
  using analysis::BindingId;
  using analysis::ExprId;
  using analysis::InferenceDiagnostic;
  using analysis::MismatchContext;
  using analysis::PatId;
  using analysis::Ty;
  analysis::BodySourceMap map;
  // Expression n spans [10n, 10n + 5); the binding and the pattern apart.
  for (std::uint32_t i = 0; i < 3; ++i) map.expr_ranges.push_back({10 * i, 10 * i + 5, FileId(6)});
  map.binding_ranges.push_back({40, 41, FileId(6)});
  map.pat_ranges.push_back({50, 52, FileId(6)});
  // Expression 1 starts on line 3.
  const std::string text = "one\ntwo\nthree\n";
  const Ty i64 = Ty::i64();
  const Ty boolean = Ty::boolean();
  const Ty named = Ty::named(analysis::NamedTy::make(analysis::DefId(4), "Money", {}));
  struct Case {
    InferenceDiagnostic::Kind finding;
    const char* message;
    DiagnosticCode code;
    core::TextRange range;
  };
  const Case cases[] = {
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::ReturnPosition}, i64, boolean},
       "expected return type `i64`, found `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::BindingMismatch{BindingId(0), {MismatchContext::LetAnnotation}, i64, Ty::string()},
       "type mismatch: expected `i64`, found `String` in let annotation", DiagnosticCode::TypeMismatch, {40, 41}},
      // The places kezc words by what goes there: a named local or field,
      // a closure's result, an assignment, a list's element.
      {InferenceDiagnostic::ExprMismatch{ExprId(1), named_place(MismatchContext::LetAnnotation, "`n`"), i64, boolean},
       "`n` annotated as `i64` but initialized with `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), named_place(MismatchContext::Field, "`x`"), i64, boolean},
       "field `x` is declared `i64` but given `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::ClosureReturn}, i64, boolean},
       "closure expects return type `i64`, found `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::ClosureValues}, i64, boolean},
       "closure returns both `i64` and `bool`; its values must have one type", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::Assignment}, i64, boolean},
       "cannot assign `bool` to `i64`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::CompoundAssignment}, i64, Ty::f64()},
       "compound assignment produces `f64` for target `i64`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::Element}, i64, boolean},
       "Vec element expects `i64`, found `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      // An index names the indexed type; without it the context is a suffix.
      {InferenceDiagnostic::ExprMismatch{ExprId(1), named_place(MismatchContext::Index, "`Vec<i64>`"), i64, boolean},
       "index of `Vec<i64>` must be `i64`, found `bool`", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::Index}, i64, boolean},
       "type mismatch: expected `i64`, found `bool` in index", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::ExprMismatch{ExprId(1), {MismatchContext::TableEntry}, i64, boolean},
       "type mismatch: expected `i64`, found `bool` in assignment", DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::PatMismatch{PatId(0), {MismatchContext::Argument, 1}, Ty::option(i64), Ty::unit()},
       "type mismatch: expected `Option<i64>`, found `()` in argument 2", DiagnosticCode::TypeMismatch, {50, 52}},
      {InferenceDiagnostic::ExpectedBool{i64, ExprId(2)}, "expected `bool`, found `i64`",
       DiagnosticCode::TypeExpectedBool, {20, 25}},
      {InferenceDiagnostic::ExpectedBool{i64, ExprId(2), "`while` condition"},
       "`while` condition must be `bool`, found `i64`", DiagnosticCode::TypeExpectedBool, {20, 25}},
      {InferenceDiagnostic::ArgumentCount{2, 3, ExprId(0)}, "expected 2 arguments, found 3",
       DiagnosticCode::TypeArgumentCount, {0, 5}},
      {InferenceDiagnostic::ArgumentCount{2, 3, ExprId(0), "method `Point::dist`"},
       "method `Point::dist` expects 2 argument(s), got 3", DiagnosticCode::TypeArgumentCount, {0, 5}},
      {InferenceDiagnostic::ArgumentCount{1, 0, ExprId(0), "function `__kez_builtin::print`", true},
       "function `__kez_builtin::print` expects 1 or more argument(s), got 0", DiagnosticCode::TypeArgumentCount,
       {0, 5}},
      {InferenceDiagnostic::NotCallable{i64, ExprId(0)}, "cannot call a value of type `i64`",
       DiagnosticCode::TypeNotCallable, {0, 5}},
      {InferenceDiagnostic::NotCallable{Ty::option(Ty::unknown()), ExprId(0), "enum `Option`"},
       "cannot call enum `Option`", DiagnosticCode::TypeNotCallable, {0, 5}},
      {InferenceDiagnostic::UnknownField{"z", Ty::i64(), ExprId(0)}, "type `i64` has no field `z`",
       DiagnosticCode::TypeUnknownField, {0, 5}},
      {InferenceDiagnostic::UnknownField{"z", Ty::unknown(), ExprId(0), "struct `Point`"},
       "struct `Point` has no field `z`", DiagnosticCode::TypeUnknownField, {0, 5}},
      {InferenceDiagnostic::MissingField{"v", Ty::unknown(), ExprId(0), "variant `E::A`"},
       "variant `E::A` is missing field `v`", DiagnosticCode::TypeUnknownField, {0, 5}},
      {InferenceDiagnostic::NotIterable{boolean, ExprId(0)}, "type `bool` is not iterable",
       DiagnosticCode::TypeNotIterable, {0, 5}},
      {InferenceDiagnostic::UnknownMethod{"m", Ty::vec(i64), ExprId(0)}, "type `Vec<i64>` has no method `m`",
       DiagnosticCode::TypeUnknownMethod, {0, 5}},
      {InferenceDiagnostic::InvalidUnary{boolean, ExprId(0), analysis::UnaryOp::Negate}, "cannot negate `bool`",
       DiagnosticCode::TypeInvalidUnary, {0, 5}},
      {InferenceDiagnostic::InvalidUnary{named, ExprId(0), analysis::UnaryOp::Negate},
       "type `Money` does not implement operator trait `Neg`", DiagnosticCode::TypeInvalidUnary, {0, 5}},
      {InferenceDiagnostic::InvalidUnary{named, ExprId(0), analysis::UnaryOp::Negate, true},
       "type `Money` does not implement operator trait `Neg`: its impl has no method `neg`",
       DiagnosticCode::TypeInvalidUnary, {0, 5}},
      {InferenceDiagnostic::InvalidUnary{i64, ExprId(0), analysis::UnaryOp::Not},
       "operand of `!` must be `bool`, found `i64`", DiagnosticCode::TypeInvalidUnary, {0, 5}},
      {InferenceDiagnostic::InvalidBinary{i64, boolean, ExprId(0), analysis::BinaryOp::Coalesce},
       "cannot apply binary `??` to `i64` and `bool`", DiagnosticCode::TypeInvalidBinary, {0, 5}},
      {InferenceDiagnostic::InvalidBinary{i64, boolean, ExprId(0), analysis::BinaryOp::Missing},
       "cannot apply binary `<missing>` to `i64` and `bool`", DiagnosticCode::TypeInvalidBinary, {0, 5}},
      {InferenceDiagnostic::InvalidTry{i64, ExprId(0)}, "`?` operator requires `Result` or `Option`, found `i64`",
       DiagnosticCode::TypeInvalidTry, {0, 5}},
      {InferenceDiagnostic::BreakWithValue{ExprId(0)}, "`break` with a value is only allowed in `loop`",
       DiagnosticCode::TypeInvalidBreak, {0, 5}},
      {InferenceDiagnostic::InvalidOptionalChain{i64, ExprId(0)}, "optional chaining requires `Option`, found `i64`",
       DiagnosticCode::TypeInvalidOptionalChain, {0, 5}},
      {InferenceDiagnostic::UnsatisfiedTraitBound{i64, ExprId(0), analysis::DefId(3)},
       "`i64` does not satisfy required trait bound", DiagnosticCode::TypeUnsatisfiedTraitBound, {0, 5}},
      // A bound of the callee's own parameter, in kezc's words.
      {InferenceDiagnostic::UnsatisfiedTraitBound{i64, ExprId(0), analysis::DefId(3), "S", "Shape", "needs"},
       "type `i64` does not implement trait `Shape` (required by bound `S: Shape` of `needs`)",
       DiagnosticCode::TypeUnsatisfiedTraitBound, {0, 5}},
      {InferenceDiagnostic::ImmutableAssignment{"x", ExprId(0), BindingId(0)},
       "cannot assign to immutable binding `x`", DiagnosticCode::TypeImmutableAssignment, {0, 5}},
      {InferenceDiagnostic::UnsafeTableMutation{ExprId(0), analysis::TableMutationKind::ArrayRemove},
       "deleting an array element while iterating may shift elements and skip values",
       DiagnosticCode::LintUnsafeTableMutation, {0, 5}},
      {InferenceDiagnostic::PrivateMethod{"hidden", "module `a::b`", ExprId(2)}, "`hidden` is private to module `a::b`",
       DiagnosticCode::NamePrivateAccess, {20, 25}},
      {InferenceDiagnostic::RepeatedMapKey{"\"a\"", ExprId(2), ExprId(1)},
       "map literal repeats the key `\"a\"` (first at line 3); a map keeps one value per key",
       DiagnosticCode::TypeMismatch, {20, 25}},
      // A template's faulty group is shown at its bytes; one reaching past
      // the literal, or none, shows the whole literal.
      {InferenceDiagnostic::FormatTemplate{"group", ExprId(2), std::pair<std::uint32_t, std::uint32_t>{1, 3}},
       "group", DiagnosticCode::TypeMismatch, {21, 24}},
      {InferenceDiagnostic::FormatTemplate{"past", ExprId(2), std::pair<std::uint32_t, std::uint32_t>{3, 3}}, "past",
       DiagnosticCode::TypeMismatch, {20, 25}},
      {InferenceDiagnostic::FormatTemplate{"count", ExprId(1), std::nullopt}, "count", DiagnosticCode::TypeMismatch,
       {10, 15}},
      {InferenceDiagnostic::StandardBound{Ty::vec(i64), true, "T", "copy", ExprId(1)},
       "type `Vec<i64>` does not implement trait `Clone` (required by bound `T: Clone` of `copy`)",
       DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::StandardBound{Ty::option(i64), false, {}, {}, ExprId(1)},
       "type `Option<i64>` has no method `to_string`: add the bound `Option<i64>: ToString`",
       DiagnosticCode::TypeMismatch, {10, 15}},
      {InferenceDiagnostic::UnsafeTableMutation{ExprId(0), analysis::TableMutationKind::ArrayRemoveCurrent},
       "deleting the current array element while iterating may corrupt the iterator and skip elements",
       DiagnosticCode::LintUnsafeTableMutation, {0, 5}},
      {InferenceDiagnostic::UnsafeTableMutation{ExprId(0), analysis::TableMutationKind::ArrayResize},
       "changing an array's length while iterating may skip elements or visit newly added values",
       DiagnosticCode::LintUnsafeTableMutation, {0, 5}},
      {InferenceDiagnostic::UnsafeTableMutation{ExprId(0), analysis::TableMutationKind::HashAssign},
       "assigning a value while iterating a hash table may add a new key and trigger rehashing",
       DiagnosticCode::LintUnsafeTableMutation, {0, 5}},
      {InferenceDiagnostic::UnsafeTableMutation{ExprId(0), analysis::TableMutationKind::HashInsert},
       "inserting a key while iterating a hash table may trigger rehashing and invalidate the iterator",
       DiagnosticCode::LintUnsafeTableMutation, {0, 5}},
  };
  for (const Case& c : cases) {
    auto diagnostic = inference_diagnostic(InferenceDiagnostic{c.finding}, map, text);
    ASSERT_TRUE(diagnostic) << c.message;
    // Every inference finding, the table-mutation lint included, is semantic.
    EXPECT_EQ(*diagnostic, finding(c.message, c.range.start, c.range.end, c.code, DiagnosticClass::Semantic,
                                   FileId(6)));
  }
  // An element the source map holds no range for drops the finding.
  EXPECT_EQ(inference_diagnostic(InferenceDiagnostic{InferenceDiagnostic::BreakWithValue{ExprId(3)}}, map, text),
            std::nullopt);
  EXPECT_EQ(inference_diagnostic(InferenceDiagnostic{InferenceDiagnostic::BindingMismatch{
                                     BindingId(1), {MismatchContext::Assignment}, i64, i64}},
                                 map, text),
            std::nullopt);
}

TEST(InferenceDiagnostics, FromTheBodiesOfTheFile) {
  struct Case {
    const char* name;
    std::string body;  // the statements of `fn f()`, on line 2 of the file
    const char* message;
    DiagnosticCode code;
  };
  const Case cases[] = {
      {"let annotation", "let y: i64 = true;", "`y` annotated as `i64` but initialized with `bool`",
       DiagnosticCode::TypeMismatch},
      {"condition", "if 1 { }", "`if` condition must be `bool`, found `i64`", DiagnosticCode::TypeExpectedBool},
      {"binary", "let z = 1 + true;", "cannot apply binary `+` to `i64` and `bool`", DiagnosticCode::TypeInvalidBinary},
      // A container's kind is known while what it holds is still open.
      {"equality with an empty list", "let z = 5 == [];", "cannot apply binary `==` to `i64` and `Vec<?>`",
       DiagnosticCode::TypeInvalidBinary},
      {"equality with `None`", "let z = None != 2;", "cannot apply binary `!=` to `Option<?>` and `i64`",
       DiagnosticCode::TypeInvalidBinary},
      {"unary", "let z = -true;", "cannot negate `bool`", DiagnosticCode::TypeInvalidUnary},
      {"assignment", "let x = 1; x = 2;", "cannot assign to immutable binding `x`",
       DiagnosticCode::TypeImmutableAssignment},
      {"break", "while true { break 1; }", "`break` with a value is only allowed in `loop`",
       DiagnosticCode::TypeInvalidBreak},
      {"a standard method as a value", "let u = Option::unwrap;",
       "`Option::unwrap` cannot be used as a value; call it as a method, or wrap it in a closure",
       DiagnosticCode::TypeMismatch},
      {"a method taking self called through its path", "let n = Vec::len([1]);",
       "method `Vec::len` takes `self`; call it on a value, as `value.len(...)`", DiagnosticCode::TypeMismatch},
      {"an option's `?` in a function returning nothing", "let o = Some(1); let v = o?;",
       "`?` on `Option` requires the enclosing function to return `Option`, found `()`", DiagnosticCode::TypeMismatch},
      {"a result's `?` in a closure returning an option",
       "let r: Result<i64, String> = Ok(1); let g = || -> Option<i64> { Some(r?) }; g();",
       "`?` on `Result` requires the enclosing function to return `Result`, found `Option<i64>`",
       DiagnosticCode::TypeMismatch},
      {"a result's `?` with another error type",
       "let r: Result<i64, String> = Ok(1); let g = || -> Result<i64, i64> { Ok(r?) }; g();",
       "`?` passes on an error of type `String`, but the enclosing function returns `Result<i64, i64>`",
       DiagnosticCode::TypeMismatch},
      {"a tuple pattern of the wrong length", "let o: Option<i64> = None; if let Some(a, b) = o { }",
       "`Some` pattern takes exactly 1 element", DiagnosticCode::TypeArgumentCount},
      {"a unit variant with a payload", "let o: Option<i64> = None; if let None(a) = o { }",
       "unit variant `Option::None` has no tuple payload", DiagnosticCode::TypeMismatch},
      {"break outside a loop", "if true { break; }", "`break` outside of a loop", DiagnosticCode::TypeInvalidBreak},
      {"a match without a catch-all", "let n = 1; let m = match n { 0 => 1, };", "non-exhaustive match",
       DiagnosticCode::TypeMissingMatchArm},
      {"an iterator step with other arguments", "let v = [1]; let w = v.iter().filter();",
       "iterator adapter `filter` has invalid arguments", DiagnosticCode::TypeMismatch},
      {"continue in a closure bound by let", "loop { let g = || { continue; }; g(); break; }",
       "`continue` outside of a loop", DiagnosticCode::TypeInvalidBreak},
      {"break in a step of a chain nothing consumes",
       "let v = [1]; loop { let w = v.iter().filter(|y| { if y > 1 { break; } true }); break; }",
       "`break` has no loop to leave in the Lua it compiles to: a closure's body is not part of the loops around the "
       "closure, so leave the closure with `return` instead",
       DiagnosticCode::TypeInvalidBreak},
      {"an alternative without the name", "let o: Option<i64> = None; match o { Some(x) | None => x, };",
       "`x` is not bound in every alternative of the pattern", DiagnosticCode::TypeMismatch},
      {"alternatives of other types", "let r: Result<i64, String> = Ok(1); match r { Ok(v) | Err(v) => 1, };",
       "`v` has type `i64` in one alternative of the pattern and `String` in another", DiagnosticCode::TypeMismatch},
      {"an option's `?` in a closure whose body gives a plain value", "let o = Some(1); let g = || o? + 1; g();",
       "`?` on `Option` requires the closure to return `Option`, found `i64`", DiagnosticCode::TypeMismatch},
      {"a result's `?` in a closure whose values carry another error type",
       "let r: Result<i64, String> = Ok(1); let g = || { let n = r?; let k: Result<i64, i64> = Ok(n); k }; g();",
       "`?` passes on an error of type `String`, but the closure returns `Result<i64, i64>`",
       DiagnosticCode::TypeMismatch},
      {"a template with a placeholder too many", "print(\"{} {}\", 1);",
       "template of `print` has 2 placeholders but 1 argument is given", DiagnosticCode::TypeMismatch},
  };
  for (const Case& c : cases) {
    Workspace w({Workspace::File{"/w/main.kez", "fn main() {}\nfn f() {\n    " + c.body + "\n}\n"}});
    // The lints of the same body (the unused `y`, `z`) are not looked at here.
    std::vector<Diagnostic> found = w.diagnostics(0);
    std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
    ASSERT_EQ(found.size(), 1u) << c.name << ": " << ::testing::PrintToString(messages(found));
    EXPECT_EQ(found[0].message, c.message) << c.name;
    EXPECT_EQ(found[0].code, c.code) << c.name;
    EXPECT_EQ(found[0].diagnostic_class, DiagnosticClass::Semantic);
    EXPECT_GE(found[0].range.start, 27u) << c.name;  // inside the body's line
  }
}

// kezc resolves every name before it checks a type, and refuses the
// program at the first it cannot: each must show, with kezc's words, at
// the name as written, in the file that writes it.
TEST(NameDiagnostics, WhatKezcCannotResolveShowsWhereItIsWritten) {
  struct Case {
    const char* name;
    std::vector<Workspace::File> files;  // the first is main.kez
    std::vector<std::string> expected;    // "line: message" of every error of main.kez
  };
  const Case cases[] = {
      {"a typo of a local",
       {{"/w/main.kez", "let total = 1;\nprint(\"{}\", totl + 1);\n"}},
       {"2: cannot resolve name `totl`"}},
      {"a function renamed in another file",
       {{"/w/main.kez", "print(\"{}\", util::helper());\n"}, {"/w/util.kez", "pub fn helpr() -> i64 { 1 }\n"}},
       {"1: `util` has no member `helper`"}},
      {"a path through nothing",
       {{"/w/main.kez", "let n = nowhere::f();\n"}},
       {"1: cannot resolve name `nowhere::f`"}},
      // The path does not reach through another module to a module of the
      // root, but kezc names that module as the owner it found nothing in;
      // a name the root has no module of, or a function, names no owner.
      {"a module of the root named through another module",
       {{"/w/main.kez", "let a = m::n::f();\nlet b = m::n::nope();\nlet c = m::q::f();\nlet d = m::k::f();\n"},
        {"/w/m.kez", "use n;\npub fn k() -> i64 { 1 }\n"},
        {"/w/n.kez", "pub fn f() -> i64 { 1 }\n"}},
       {"1: `n` has no member `f`", "2: `n` has no member `nope`", "3: cannot resolve name `m::q::f`",
        "4: cannot resolve name `m::k::f`"}},
      {"an enum without the variant, a struct without the function",
       {{"/w/main.kez", "enum C { Red }\nstruct P { x: i64 }\nlet c = C::Blue;\nlet p = P::make();\n"}},
       {"3: enum `C` has no variant `Blue`", "4: `P` has no member `make`"}},
      // A field is no member to a path, in an expression, a call or a
      // pattern; a method of the field's name is one.
      {"a struct's field named through the struct",
       {{"/w/main.kez",
         "struct P { name: i64, x: i64 }\nimpl P {\n    fn x(&self) -> i64 { self.x }\n}\n"
         "let p = P { name: 1, x: 2 };\nlet f = P::name;\nlet g = P::x;\nlet h = P::name(p);\n"
         "match p { P::name => 1, _ => 2 };\n"}},
       {"6: `P` has no member `name`", "8: `P` has no member `name`", "9: `P` has no member `name`"}},
      // A standard type's members are its declared variants and methods;
      // a field, a method of Lua's string library or of a trait it
      // implements is none, in an expression or a pattern.
      {"a standard type without the member",
       {{"/w/main.kez",
         "let s = String::Open;\nlet o = Option::Nah;\nlet u = String::upper;\nlet c = Vec::clone;\n"
         "let a = AnnotationEntry::target;\nmatch 1 { Vec::Square => 1, _ => 2 };\n"
         "trait Tr {\n    fn tr(&self) -> i64;\n}\nlet t = String::tr;\n"}},
       {"1: `String` has no member `Open`", "2: enum `Option` has no variant `Nah`", "3: `String` has no member `upper`",
        "4: `Vec` has no member `clone`", "5: `AnnotationEntry` has no member `target`",
        "6: `Vec` has no member `Square`", "10: `String` has no member `tr`"}},
      // kezc refuses an impl of a standard type at the impl; its methods
      // are members to the path until then.
      {"a standard type's members, and one an impl of the program adds",
       {{"/w/main.kez",
         "trait Tr {\n    fn tr(&self) -> i64;\n}\nimpl Tr for Vec {\n    fn tr(&self) -> i64 { 1 }\n}\n"
         "let a = String::len;\nlet b = HashMap::new;\nlet c = Result::Ok;\nlet d = Vec::tr;\nlet e = Iter::map;\n"}},
       {"5: cannot implement methods for the standard type `Vec`"}},
      {"a trait named as a value, called or not",
       {{"/w/main.kez",
         "trait Task {\n    fn end(&self) -> i64;\n}\nlet a = Task;\nlet b = Task(1);\n"
         "fn run<T: Task>(t: T) -> i64 { t.end() }\n"}},
       {"4: cannot resolve name `Task`", "5: cannot resolve name `Task`"}},
      // Through a type's member kezc finds nothing and names the member; a
      // struct literal's name that is no type is looked up among values,
      // where a standard function is found and refused as no struct.
      {"paths through a type's member, literals of standard functions",
       {{"/w/main.kez",
         "enum Color { Red }\nstruct P { x: i64 }\nimpl P {\n    fn new() -> P { P { x: 1 } }\n}\n"
         "let a = format { x: 1 };\nlet b = print {};\nlet c = Result::unwrap_or::Mul(1);\nlet d = P::new::x;\n"
         "let e = Color::Red::y;\nlet f = Vec::len::z;\nlet g = P::nope::z;\n"}},
       {"6: struct literal `format` does not name a struct or an enum variant",
        "7: struct literal `print` does not name a struct or an enum variant", "8: `unwrap_or` has no member `Mul`",
        "9: `new` has no member `x`", "10: `Red` has no member `y`", "11: `len` has no member `z`",
        "12: cannot resolve name `P::nope::z`"}},
      {"a struct literal and a pattern of nothing",
       {{"/w/main.kez", "let p = Pointt { x: 1 };\nmatch 1 { Shape::Round => 1, _ => 2 };\n"}},
       {"1: cannot resolve name `Pointt`", "2: cannot resolve name `Shape::Round`"}},
      {"an import of a variant or a method the type lacks",
       {{"/w/main.kez",
         "use util::Color::Green;\nuse util::Color::Blue;\nuse util::Color::paint;\nuse util::Color::dry;\n"},
        {"/w/util.kez", "pub enum Color { Blue }\nimpl Color {\n    pub fn paint(self) -> i64 { 1 }\n}\n"}},
       {"1: cannot resolve name `util::Color::Green`", "4: cannot resolve name `util::Color::dry`"}},
      // A method is the type's whose impl names it, or the default of a
      // trait the type implements: one of another type reaches nothing.
      {"an import of another type's method",
       {{"/w/main.kez",
         "use util::Event::add;\nuse util::Counter::add as plus;\nuse util::Cat::loud;\nuse util::Pair::swap;\n"
         "use util::Pair::loud;\n"},
        {"/w/util.kez",
         "pub enum Event { Click }\npub struct Counter { n: i64 }\nimpl Counter {\n    pub fn add(&self) -> i64 { 1 }\n}\n"
         "pub trait Speak {\n    fn loud(&self) -> String { \"x\" }\n}\npub struct Cat {}\nimpl Speak for Cat {}\n"
         "pub struct Pair<T> { a: T }\nimpl<T> Pair<T> {\n    pub fn swap(self) -> i64 { 1 }\n}\n"}},
       {"1: cannot resolve name `util::Event::add`", "5: cannot resolve name `util::Pair::loud`"}},
      // Behind a standard name lie only a standard type's variants and
      // methods.
      {"an import through a standard name of what it lacks",
       {{"/w/main.kez",
         "use print::Color;\nuse Vec::foo;\nuse Option::Some::x;\nuse Vec::new;\nuse Option::Some;\n"
         "use HashMap::new as mk;\nuse print;\n"}},
       {"1: cannot resolve name `print::Color`", "2: cannot resolve name `Vec::foo`",
        "3: cannot resolve name `Option::Some::x`"}},
      // An import kezc cannot resolve, or may not reach, binds its name to
      // nothing, even where the import names a private definition: a path
      // through the name is refused where it is written as well, and so is
      // the name as a type; a bare value is not, and a type's path never
      // reads imports.
      {"paths through an import that failed",
       {{"/w/main.kez",
         "use util::missing;\nuse util::gone as g;\nuse util::Nope;\nuse util::secret as sec;\n"
         "print(\"{}\", missing() + g + sec());\nprint(\"{}\", missing::deep() + g::h() + sec::x());\n"
         "let p = Nope { a: 1 };\nlet q = g::Point { x: 1 };\nmatch 1 { Nope::A => 1, _ => 2 };\n"
         "fn k(n: Nope, t: g::T) {}\nlet z = missing::a::b();\n"
         "use util::Hid;\nfn m(h: Hid, s: sec) -> i64 { 1 }\nlet w = Hid::A;\nmatch w {\n    Hid::B { x } => 1,\n"
         "    _ => 2,\n}\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 2 }\nfn secret() -> i64 { 1 }\nenum Hid { A, B { x: i64 } }\n"}},
       {"1: cannot resolve name `util::missing`", "2: cannot resolve name `util::gone`",
        "3: cannot resolve name `util::Nope`", "4: `secret` is private to module `util`",
        "6: `missing` has no member `deep`", "6: `g` has no member `h`", "6: `sec` has no member `x`",
        "8: `g` has no member `Point`", "9: `Nope` has no member `A`", "10: cannot resolve name `Nope`",
        "10: cannot resolve name `g::T`", "11: cannot resolve name `missing::a::b`",
        "12: `Hid` is private to module `util`", "13: cannot resolve name `Hid`", "13: cannot resolve name `sec`",
        "14: `Hid` has no member `A`", "16: `Hid` has no member `B`"}},
      // kezc binds an import to a value before a module of its name, and a
      // function has no members: it names the function, or an extern
      // function by the name the import gives it.
      {"paths through an imported function beside its namesake module",
       {{"/w/main.kez",
         "use geo::shapes;\nuse geo::shapes as sh;\nuse clock::ticks as t;\nuse geo::Kind;\n"
         "print(\"{}\", shapes::area(2) + shapes() + sh::area(1) + t::x());\nlet k = Kind::A;\n"},
        {"/w/geo.kez", "pub fn shapes() -> i64 { 1 }\npub enum Kind { A }\n"},
        {"/w/geo/shapes.kez", "pub fn area(n: i64) -> i64 { n * n }\n"},
        {"/w/clock.kezi", "extern \"lua\" {\n    pub fn ticks(n: i64) -> i64;\n}\n", analysis::kDeclarationFile}},
       {"5: `shapes` has no member `area`", "5: `shapes` has no member `area`", "5: `t` has no member `x`"}},
      // Of a module's two values of one name (refused there), kezc's table
      // keeps the later, and an import reaches that one.
      {"imports of a name a module declares twice",
       {{"/w/main.kez", "use colors::Color;\nuse shades::Shade;\nlet c = Color::Red;\nlet s = Shade::Dark;\n"},
        {"/w/colors.kez", "pub enum Color { Red }\npub fn Color() -> i64 { 1 }\n"},
        {"/w/shades.kez", "pub fn Shade() -> i64 { 1 }\npub enum Shade { Dark }\n"}},
       {"3: `Color` has no member `Red`"}},
      // A path that reaches a method through its type is held to the
      // method's own `pub`, a trait impl's too; a default body to its
      // trait's.
      {"methods named by path outside their module",
       {{"/w/main.kez",
         "use zoo::Animal::speak;\nuse zoo::Animal::name;\nuse zoo::Animal::greet;\nuse zoo::Animal::shout;\n"
         "use zoo::Animal as Beast;\nprint(\"{}\", zoo::Animal::make().n + Beast::make().n);\n"
         "print(\"{}\", zoo::Animal::open().n + zoo::Animal::twirl());\n"},
        {"/w/zoo.kez",
         "pub trait Speak {\n    fn speak(&self) -> String;\n    fn greet(&self) -> String { \"hi\" }\n}\n"
         "pub trait Maker {\n    fn make() -> Animal;\n}\ntrait Trick {\n    fn twirl() -> i64 { 1 }\n}\n"
         "pub struct Animal { pub n: i64 }\nimpl Speak for Animal {\n    fn speak(&self) -> String { \"moo\" }\n}\n"
         "impl Maker for Animal {\n    fn make() -> Animal { Animal { n: 1 } }\n}\nimpl Trick for Animal {}\n"
         "impl Animal {\n    fn name(&self) -> String { \"cow\" }\n    pub fn shout(&self) -> String { \"MOO\" }\n"
         "    pub fn open() -> Animal { Animal { n: 2 } }\n}\n"}},
       {"1: `speak` is private to module `zoo`", "2: `name` is private to module `zoo`",
        "6: `make` is private to module `zoo`", "6: `make` is private to module `zoo`",
        "7: `twirl` is private to module `zoo`"}},
      {"an import of nothing, a type of nothing",
       {{"/w/main.kez", "use util::missing;\nstruct A {\n    b: Strng,\n}\nfn f(x: i64) -> Optio<i64> { None }\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 1 }\n"}},
       {"1: cannot resolve name `util::missing`", "3: cannot resolve name `Strng`", "5: cannot resolve name `Optio`"}},
      // Through a standard name kezc reaches a variant or a method at most,
      // so a type written through one names nothing.
      {"a type through a standard name",
       {{"/w/main.kez",
         "struct Point { x: i64 }\nfn a(p: print::Point) {}\nfn b(p: Vec::foo) {}\nfn c(p: Vec::len::x) {}\n"
         "fn d(p: String::Point) {}\n"}},
       {"2: cannot resolve name `print::Point`", "3: cannot resolve name `Vec::foo`",
        "4: cannot resolve name `Vec::len::x`", "5: cannot resolve name `String::Point`"}},
      {"what resolves: locals, imports, the root, standard names, generics, unit variants",
       {{"/w/main.kez",
         "use util::helper as h;\nenum C { Red }\nfn id<T>(x: T) -> T { x }\nfn top() -> i64 { 1 }\n"
         "let c = Red;\nlet v: Vec<i64> = Vec::new();\nlet o: Option<i64> = None;\n"
         "print(\"{}\", id(h()) + util::inner::deep() + top() + format(\"x\").len());\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 1 }\n"},
        {"/w/util/inner.kez", "pub fn deep() -> i64 { top() }\n"}},
       {}},
      // A module is no value and no type to kezc, though its name is in
      // scope for paths: a sibling file named like a library (`table`)
      // makes no bare name resolve.
      {"a module named as a value or a type",
       {{"/w/main.kez", "let n = table::rows() + table(1);\nlet t = table { };\n"},
        {"/w/table.kez", "pub fn rows() -> i64 { 3 }\n"}},
       {"1: cannot resolve name `table`", "2: cannot resolve name `table`"}},
      {"a function beside the module of its name",
       {{"/w/main.kez", "fn util() -> i64 { 1 }\nlet n: i64 = util() + util::helper();\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 2 }\n"}},
       {}},
      // An import binds its name before any module of it: a body's path
      // through the name goes through what the import names.
      {"an imported struct hides the module of its name",
       {{"/w/main.kez", "use geom::util;\nlet n: i64 = util::helper();\nlet u = util::make();\n"},
        {"/w/geom.kez", "pub struct util {}\nimpl util {\n    pub fn make() -> util { util {} }\n}\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 2 }\n"}},
       {"2: `util` has no member `helper`"}},
      {"an imported enum hides the module of its name",
       {{"/w/main.kez", "use shapes::util;\nlet n: i64 = util::helper();\nlet r = util::Round;\n"},
        {"/w/shapes.kez", "pub enum util { Round }\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 2 }\n"}},
       {"2: enum `util` has no variant `helper`"}},
      {"an alias hides the module of its name",
       {{"/w/main.kez", "use geom as util;\nlet n: i64 = util::helper() + util::other();\n"},
        {"/w/geom.kez", "pub fn other() -> i64 { 1 }\n"},
        {"/w/util.kez", "pub fn helper() -> i64 { 2 }\n"}},
       {"2: `geom` has no member `helper`"}},
      // A written type's path is read without the imports.
      {"a type through the module an import's name hides from bodies",
       {{"/w/main.kez", "use geom::util;\nfn f(p: util::P) {}\n"},
        {"/w/geom.kez", "pub struct util {}\n"},
        {"/w/util.kez", "pub struct P {}\n"}},
       {}},
      // An impl's type arguments are types resolved in the impl's scope,
      // after its type and after its trait, at any depth.
      {"names in an impl's type arguments",
       {{"/w/main.kez",
         "struct W<T> { x: T }\ntrait Tr<T> {}\nfn helper() {}\nenum E { A }\n"
         "impl<T> Tr<T> for W<values> {}\nimpl<T> W<Vec<(T, &Strng)>> {}\nimpl W<T> {}\n"
         "impl Tr<Missing> for W<i64> {}\nimpl W<helper> {}\nimpl W<E::A> {}\n"}},
       {"5: cannot resolve name `values`", "6: cannot resolve name `Strng`", "7: cannot resolve name `T`",
        "8: cannot resolve name `Missing`", "9: cannot resolve name `helper`", "10: `E::A` is a variant, not a type"}},
      // Where kezc reads a bound's arguments, it reports what they fail to
      // name at the function's name or the impl's type.
      {"names in the arguments of a signature's bounds",
       {{"/w/main.kez",
         "trait Conv<T> {}\nstruct S {}\nfn helper() {}\nfn a<T: Conv<Strng>>(x: T) {}\nfn b<T>(x: T)\nwhere\n"
         "    T: Conv<Vec<Intt>>,\n{}\nfn c<T: Conv<helper> + Conv<Nah>>(x: T) {}\n"
         "impl<T: Conv<Nothing>>\n    S {\n    fn m<U: Conv<Missing>>(&self, u: U) {}\n}\n"
         "trait Tr {\n    fn n<U>(u: U)\n    where\n        U: Conv<Absent>;\n}\n"
         "extern \"lua\" {\n    fn tostring<T: Conv<Gone>, U>(value: T, other: U) -> String;\n"
         "    fn type<V>(value: V) -> String where V: Conv<Lost>;\n}\n"}},
       {"4: cannot resolve name `Strng`", "5: cannot resolve name `Intt`", "9: cannot resolve name `Nah`",
        "9: cannot resolve name `helper`", "11: cannot resolve name `Nothing`", "12: cannot resolve name `Missing`",
        "15: cannot resolve name `Absent`", "20: cannot resolve name `Gone`", "21: cannot resolve name `Lost`"}},
      // kezc drops a `where` bound on anything but the item's own
      // parameter written alone, trait and all, and reads no arguments of
      // a struct's, an enum's or a trait's own bounds.
      {"bounds kezc does not read, and arguments that name types",
       {{"/w/main.kez",
         "trait Conv<T> {}\nstruct W<T: Conv<Nope>> { x: T }\nenum E<T: Conv<Nope>> { A(T) }\n"
         "trait Tr<T: Conv<Nope>> {\n    fn m<U: Conv<Self>>(u: U) where T: Conv<Nope>;\n}\n"
         "fn f<T>(x: T)\nwhere\n    Q: Nothing,\n    T::Item: Conv<Nope>,\n{}\n"
         "impl<T> W<T> {\n    fn g<U: Conv<T> + Conv<1 + 2>>(u: U) where U: Conv<Vec<i64>> {}\n}\n"
         "extern \"lua\" {\n    fn h<A: Conv<Vec<B>>, B>(a: A) -> B;\n}\n"}},
       {}},
      // kezc looks a name up in a module a path leads to as a bare name
      // there: the module's own names and unit variants, the root's, then
      // the standard ones; a type found so is looked into for its members.
      {"names a module reaches by looking further out",
       {{"/w/main.kez",
         "use colors::helper;\nuse colors::print;\nuse shapes::Green as G;\nuse colors::Vec::new;\n"
         "struct Point { x: i64 }\nimpl Point {\n    fn origin() -> Point { Point { x: 0 } }\n}\n"
         "fn helper() -> i64 { 2 }\nenum Mode { On }\nlet a = colors::helper() + helper();\n"
         "let b = colors::Point::origin();\nlet c = colors::On;\nlet d = shapes::Red;\n"
         "let e: Vec<i64> = colors::Vec::new();\nlet f = colors::None;\nlet g = colors::format(\"{}\", a);\n"
         "let h = private::Dim;\nlet i = colors::Point::nope();\nlet j = colors::Vec::nope();\n"
         "let k = shapes::Blue;\nuse colors::nothing;\n"},
        {"/w/colors.kez", "pub fn red() -> i64 { 1 }\n"},
        {"/w/shapes.kez", "pub enum Color { Red, Green }\n"},
        {"/w/private.kez", "enum Light { Dim }\n"}},
       {"18: `Dim` is private to module `private`", "19: `Point` has no member `nope`",
        "20: `Vec` has no member `nope`", "21: `shapes` has no member `Blue`",
        "22: cannot resolve name `colors::nothing`"}},
      {"what resolves in an impl's type arguments",
       {{"/w/main.kez",
         "use util::Shade;\nstruct W<T> { x: T }\ntrait Named {}\ntrait Tr<T> {}\n"
         "impl<T> W<fn(T) -> Vec<T>> {}\nimpl<K, V> W<HashMap<K, Option<V>>> {}\nimpl W<Box<dyn Named>> {}\n"
         "impl Tr<i64> for W<util::Shade> {}\nimpl W<Shade> {}\nimpl W<Self> {}\n"
         "impl W<&first Named> {}\nimpl W<i64 bool junk> {}\nimpl Tr<dyn Nothing> for W<i64> {}\n"},
        {"/w/util.kez", "pub enum Shade { Dark }\n"}},
       {}},
  };
  for (const Case& c : cases) {
    Workspace w(c.files);
    EXPECT_EQ(errors_by_line(w, c.files.front().text), c.expected) << c.name;
  }
}

// kezc keeps one table of a type's methods, whichever impl gives them: a
// name given twice is refused at the later one, once per type and name.
TEST(NameDiagnostics, ATypeHasOneMethodOfAName) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::string prelude =
      "trait A {\n    fn size(&self) -> i64;\n}\ntrait B {\n    fn size(&self) -> i64;\n}\nstruct S {}\n"
      "struct W<T> { x: T }\n";
  const Case cases[] = {
      {"the type's own impl and a trait's",
       "impl S {\n    fn size(&self) -> i64 { 1 }\n}\nimpl A for S {\n    fn size(&self) -> i64 { 2 }\n}\n",
       {"13: duplicate method `size` of `S` (first at line 10)"}},
      {"two traits' impls, for two instances of one type",
       "impl A for W<i64> {\n    fn size(&self) -> i64 { 1 }\n}\nimpl B for W<bool> {\n    fn size(&self) -> i64 { 2 }\n}\n",
       {"13: duplicate method `size` of `W` (first at line 10)"}},
      {"twice in one trait's impl",
       "impl A for S {\n    fn size(&self) -> i64 { 1 }\n    fn size(&self) -> i64 { 2 }\n}\n",
       {"11: duplicate method `size` of `S` (first at line 10)"}},
      {"one trait's impls for two types", "impl A for S {\n    fn size(&self) -> i64 { 1 }\n}\n"
       "impl A for W<i64> {\n    fn size(&self) -> i64 { 2 }\n}\n",
       {}},
  };
  for (const Case& c : cases) {
    const std::string text = prelude + c.text;
    Workspace w({{"/w/main.kez", text}});
    EXPECT_EQ(errors_by_line(w, text), c.expected) << c.name;
  }
}

// Inside a method's module, and the modules nested in it, a path may name
// the method whatever its `pub`: neither the module nor its child shows an
// error.
TEST(NameDiagnostics, MethodsNamedByPathWithinTheirModule) {
  Workspace w({{"/w/main.kez", "print(\"{} {}\", zoo::talk(), zoo::pen::fence());\n"},
               {"/w/zoo.kez",
                "use zoo::Animal::sound;\npub trait Speak {\n    fn sound() -> String;\n}\n"
                "trait Maker {\n    fn make() -> Animal;\n    fn twirl() -> i64 { 1 }\n}\n"
                "pub struct Animal { pub n: i64 }\nimpl Speak for Animal {\n    fn sound() -> String { \"moo\" }\n}\n"
                "impl Maker for Animal {\n    fn make() -> Animal { Animal { n: 1 } }\n}\n"
                "impl Animal {\n    fn hidden() -> i64 { 3 }\n}\n"
                "pub fn talk() -> String { format(\"{} {}\", sound(), Animal::make().n) }\n"},
               {"/w/zoo/pen.kez",
                "use zoo::Animal::sound as say;\npub fn fence() -> i64 {\n"
                "    zoo::Animal::make().n + zoo::Animal::twirl() + zoo::Animal::hidden() + say().len()\n}\n"}});
  for (std::uint32_t file = 0; file < 3; ++file) {
    std::vector<Diagnostic> found = w.diagnostics(file);
    std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
    EXPECT_EQ(messages(found), std::vector<std::string>{}) << "file " << file;
  }
}

// kezc reads a written type's arguments by position: one left out is
// unknown and one too many is never looked at, wherever the type is
// written. None of these programs is refused, so none shows an error; the
// arguments that are there still count.
TEST(NameDiagnostics, TypesWrittenWithOtherArgumentCounts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
  };
  const std::string prelude = "struct W<T> { x: T }\nenum E<T> { A(T), B }\nstruct S { x: i64 }\n";
  const Case cases[] = {
      {"parameters and returns",
       "fn f(w: W, e: E<i64, i64>, s: S<bool>) -> W<i64, bool> { W { x: s.x } }\nlet w = f(W { x: 1 }, E::B, S { x: 1 });\n"
       "print(\"{}\", w.x);\n",
       {}},
      {"let annotations", "let a: W = W { x: 1 };\nlet b: W<i64, bool> = W { x: 2 };\nlet c: S<i64> = S { x: 3 };\n"
                          "let d: Vec<W<i64, i64>> = [W { x: 4 }];\nprint(\"{} {} {} {}\", a.x, b.x, c.x, d.len());\n",
       {}},
      {"fields and impl headers",
       "struct H { w: W, e: E<bool, bool> }\nimpl W<i64, bool> {\n    fn get(self) -> i64 { self.x }\n}\n"
       "let h = H { w: W { x: 1 }, e: E::B };\nprint(\"{}\", h.w.get());\n",
       {}},
      // kezc passes over an impl's arguments unread unless all are types,
      // keeping only a name written alone: these impls serve every W and E.
      {"impl headers whose arguments are not all types",
       "trait Named {\n    fn n(&self) -> i64;\n}\nimpl W<&first Named> {\n    fn total(&self) -> i64 { 1 }\n}\n"
       "impl E<i64 bool junk> {\n    fn k(&self) -> i64 { 2 }\n}\nimpl W<dyn Named> {\n    fn m(&self) -> i64 { 3 }\n}\n"
       "let w: W<i64> = W { x: 1 };\nlet e: E<bool> = E::B;\nprint(\"{} {} {}\", w.total(), e.k(), w.m());\n",
       {}},
      {"the written arguments count by position",
       "let b: W<i64, bool> = W { x: 2 };\nlet s: String = b.x;\n",
       {"5: `s` annotated as `String` but initialized with `i64`"}},
  };
  for (const Case& c : cases) {
    const std::string text = prelude + c.text;
    Workspace w({{"/w/main.kez", text}});
    EXPECT_EQ(errors_by_line(w, text), c.expected) << c.name;
  }
}

// An argument of the wrong type names what it is given to as kezc names
// it: a function by its path, a method by its type, a local holding a
// function (or a method named by its path) as a closure.
TEST(InferenceDiagnostics, ArgumentsNameWhatTheyAreGivenTo) {
  struct Case {
    const char* name;
    std::vector<Workspace::File> files;  // the first is main.kez
    std::vector<std::string> expected;    // "line: message" of every error of main.kez
  };
  const std::string point = "struct P { x: i64 }\nimpl P { fn dist(self, o: i64) -> i64 { self.x + o } }\n";
  const Case cases[] = {
      {"a function, directly and through a local",
       {{"/w/main.kez", "fn add(a: i64, b: i64) -> i64 { a + b }\nlet g = add;\nlet r = g(1, \"x\") + add(1, true);\n"}},
       {"3: argument 2 of closure `g` expects `i64`, found `String`",
        "3: argument 2 of `add` expects `i64`, found `bool`"}},
      {"a method, called and named by its path",
       {{"/w/main.kez", point + "let p = P { x: 1 };\nlet m = P::dist;\nlet r = m(p, \"3\") + p.dist(\"4\");\n"}},
       {"5: argument 2 of closure `m` expects `i64`, found `String`",
        "5: argument 1 of `P::dist` expects `i64`, found `String`"}},
      {"a function of another module and an associated function there",
       {{"/w/main.kez", "let r = util::add(1, \"x\") + util::Q::make(true).v;\n"},
        {"/w/util.kez",
         "pub fn add(a: i64, b: i64) -> i64 { a + b }\npub struct Q { pub v: i64 }\n"
         "impl Q { pub fn make(v: i64) -> Q { Q { v: v } } }\n"}},
       {"1: argument 2 of `util::add` expects `i64`, found `String`",
        "1: argument 1 of `util::Q::make` expects `i64`, found `bool`"}},
      {"a variant, a standard method, a function value that is no local",
       {{"/w/main.kez",
         "enum E { A(i64) }\nfn make() -> fn(i64) -> i64 { double }\nfn double(x: i64) -> i64 { x * 2 }\n"
         "let e = E::A(\"s\");\nlet v: Vec<i64> = [1];\nlet n = v.contains(\"s\");\nlet k = make()(\"s\");\n"}},
       {"4: argument 1 of `E::A` expects `i64`, found `String`",
        "6: argument 1 of `Vec::contains` expects `i64`, found `String`",
        "7: argument 1 of closure `closure` expects `i64`, found `String`"}},
      {"a method through the bound of a type parameter",
       {{"/w/main.kez", "trait Shape { fn area(self, k: i64) -> i64; }\nfn total<T: Shape>(s: T) -> i64 { s.area(\"k\") }\n"}},
       {"2: argument 1 of `Shape::area` expects `i64`, found `String`"}},
      {"print through a local and directly",
       {{"/w/main.kez", "let p = print;\np(1);\nprint(2);\n"}},
       {"2: argument 1 of `p` expects `String`, found `i64`",
        "3: argument 1 of `__kez_builtin::print` expects `String`, found `i64`"}},
  };
  for (const Case& c : cases) {
    Workspace w(c.files);
    EXPECT_EQ(errors_by_line(w, c.files.front().text), c.expected) << c.name;
  }
}

// A value whose branches, elements or payload do not fit the place it goes
// to is refused in that place's words, at the branch that does not fit,
// with the whole type the branch gives the place; the other rules kezc
// words its own way, in its words too. Each expectation is kezc's line.
TEST(InferenceDiagnostics, RefusalsInKezcsWords) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // "line: message" of every error
  };
  const Case cases[] = {
      {"a let annotation", "let c = true;\nlet x: i64 = if c { 1 } else { \"s\" };\n",
       {"2: `x` annotated as `i64` but initialized with `String`"}},
      // A kind that is no number or flag, whatever of it is still open.
      {"unary operators on open containers", "let a = -[];\nlet b = !None;\nlet m = HashMap::new();\nlet c = -m;\n",
       {"1: cannot negate `Vec<?>`", "2: operand of `!` must be `bool`, found `Option<?>`",
        "4: cannot negate `HashMap<?, ?>`"}},
      // However the variant is named; a local of the enum's type that shares
      // a variant's name is a value that cannot be called.
      {"a unit variant called",
       "enum Color { Green }\nuse Color::Green as Go;\nlet a = Color::Green();\nlet b = Go();\nlet n = None();\n"
       "let Green = Color::Green;\nlet d = Green();\n",
       {"3: unit variant `Color::Green` is not called with `()`", "4: unit variant `Color::Green` is not called with `()`",
        "5: unit variant `Option::None` is not called with `()`", "7: cannot call a value of type `Color`"}},
      {"an argument", "fn g(n: i64) -> i64 { n }\nlet c = true;\nlet n = g(match c { true => 1, false => \"t\" });\n",
       {"3: argument 1 of `g` expects `i64`, found `String`"}},
      {"a body's value", "fn f(c: bool) -> i64 {\n    if c { 1 } else { \"s\" }\n}\n",
       {"2: expected return type `i64`, found `String`"}},
      {"a field", "struct P { x: i64 }\nlet c = true;\nlet p = P { x: if c { 1 } else { \"s\" } };\n",
       {"3: field `x` is declared `i64` but given `String`"}},
      {"an assignment", "let c = true;\nlet mut x = 1;\nx = if c { 2 } else { \"s\" };\nprint(\"{}\", x);\n",
       {"3: cannot assign `String` to `i64`"}},
      {"a closure's written result", "let c = true;\nlet f = |n: i64| -> i64 { if c { n } else { \"s\" } };\nf(1);\n",
       {"2: closure expects return type `i64`, found `String`"}},
      {"an index", "let c = true;\nlet v = [1, 2];\nlet n = v[if c { 1 } else { true }];\n",
       {"3: index of `Vec<i64>` must be `i64`, found `bool`"}},
      {"an `if` without `else` among the branches", "fn f(c: bool) -> i64 {\n    if c { 1 } else if !c { 2 }\n}\n",
       {"2: `if` without `else` has no value when its condition fails; add an `else` branch"}},
      // Inside a list, a map or a payload the branch gives the whole type.
      {"a list given as an argument",
       "fn total(v: Vec<i64>) -> i64 { v.len() }\nlet c = true;\nlet n = total([1, if c { 2 } else { \"s\" }]);\n",
       {"3: argument 1 of `total` expects `Vec<i64>`, found `Vec<String>`"}},
      {"a map's value", "fn codes(c: bool) -> HashMap<String, i64> {\n    #{\"ok\": if c { 1 } else { \"one\" }}\n}\n",
       {"2: expected return type `HashMap<String, i64>`, found `HashMap<String, String>`"}},
      {"a payload", "let c = true;\nlet o: Option<i64> = Some(if c { 1 } else { \"s\" });\n",
       {"2: `o` annotated as `Option<i64>` but initialized with `Option<String>`"}},
      // A list a `let` declares holds its elements as elements.
      {"the elements of a declared list", "let c = true;\nlet v: Vec<i64> = [if c { 1 } else { \"s\" }];\n",
       {"2: Vec element expects `i64`, found `String`"}},
      {"a generic literal, typed by its fields", "struct P<T> { a: T }\nlet p: P<i64> = P { a: \"s\" };\n",
       {"2: `p` annotated as `P<i64>` but initialized with `P<String>`"}},
      {"a trait object", "trait Shape { fn area(&self) -> i64; }\nfn f(v: Vec<&dyn Shape>) {\n    let n: Vec<String> = v;\n}\n",
       {"3: `n` annotated as `Vec<String>` but initialized with `Vec<dyn Shape>`"}},
      {"a bound of the callee's parameter",
       "trait Shape { fn area(&self) -> i64; }\nfn needs<S: Shape>(s: S) -> i64 { s.area() }\n"
       "fn other<T>(x: T) -> i64 { needs(x) }\n",
       {"3: type `T` does not implement trait `Shape` (required by bound `S: Shape` of `needs`)"}},
      {"a method of an impl over other arguments",
       "struct W<T> { a: T }\nimpl W<i64> { fn get(&self) -> i64 { self.a } }\nlet w = W { a: \"s\" };\nw.get();\n",
       {"4: `W::get` is a method of `W<i64>`, not of `W<String>`"}},
      {"an operator impl without its method",
       "struct M { c: i64 }\nimpl Neg for M { fn flip(self) -> M { self } }\nlet m = M { c: 1 };\nlet n = -m;\n",
       {"4: type `M` does not implement operator trait `Neg`: its impl has no method `neg`"}},
      {"both sides of `??`", "fn f(a: Option<i64>) -> i64 { a ?? \"s\" }\nlet n = 1 ?? 2;\n",
       {"1: right operand of `??` must be `i64`, found `String`", "2: left operand of `??` must be `Option`, found `i64`"}},
      {"`in`", "let v = [\"a\"];\nlet b = 1 in v;\n", {"2: `in` expects `String`, found `i64`"}},
      {"a pattern of another enum",
       "enum A { X }\nenum B { Y }\nfn f(a: A) -> i64 {\n    match a {\n        B::Y => 1,\n        _ => 2,\n    }\n}\n",
       {"5: pattern `B::Y` cannot match `A`"}},
      {"`?` among a module's statements", "fn find() -> Option<i64> { Some(1) }\nlet n = find()?;\n",
       {"2: `?` cannot be used at the top level of a module"}},
  };
  for (const Case& c : cases) {
    Workspace w({{"/w/main.kez", c.text}});
    EXPECT_EQ(errors_by_line(w, c.text), c.expected) << c.name;
  }
}

// A call keeps its callee's type when a module shares the function's name:
// the lookup of a value passes over the module, the path's head over the
// function.
TEST(NameDiagnostics, NamesakeFunctionsAndModulesKeepTheirTypes) {
  Workspace w({{"/w/main.kez",
                "fn util() -> i64 { 1 }\nlet a: String = util();\nlet b: String = util::helper();\n"
                "let c: i64 = format(\"{}\", 1);\n"},
               {"/w/util.kez", "pub fn helper() -> i64 { 2 }\n"},
               {"/w/format.kez", "pub fn twice(n: i64) -> i64 { n * 2 }\n"}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
  EXPECT_EQ(messages(found),
            (std::vector<std::string>{"`a` annotated as `String` but initialized with `i64`",
                                      "`b` annotated as `String` but initialized with `i64`",
                                      "`c` annotated as `i64` but initialized with `String`"}));
}

// The statements outside every function are a Lua chunk of their own: a
// `break` there has no loop either. Shown at the statement.
TEST(InferenceDiagnostics, LoopExitsAtTheTopLevel) {
  const std::string text = "fn main() {}\nbreak;\nfor i in 0..2 {\n    continue;\n}\ncontinue;\n";
  Workspace w({Workspace::File{"/w/main.kez", text}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(messages(found));
  EXPECT_EQ(found[0].message, "`break` outside of a loop");
  EXPECT_EQ(text.substr(found[0].range.start, found[0].range.end - found[0].range.start), "break;");
  EXPECT_EQ(found[1].message, "`continue` outside of a loop");
  EXPECT_EQ(text.substr(found[1].range.start, found[1].range.end - found[1].range.start), "continue;");
  EXPECT_EQ(found[1].code, DiagnosticCode::TypeInvalidBreak);
}

// A bare unit variant is a value of its enum, found where kezc finds it: the
// module's own names first (its enums' unit variants among them), then the
// root's, then the standard declarations, which a program's `None` or `Some`
// therefore hides. Each expectation is kezc's line.
TEST(InferenceDiagnostics, BareUnitVariantsAreValuesOfTheirEnum) {
  struct Case {
    const char* name;
    std::vector<Workspace::File> files;
    std::vector<std::vector<std::string>> expected;  // "line: message" of every error, per file
  };
  const Case cases[] = {
      {"a value and a pattern that kezc builds",
       {{"/w/main.kez",
         "enum Token { Foo, Other(i64) }\nlet t = Foo;\nlet n = match t { Foo => 1, Token::Other(k) => k };\n"
         "let v: Vec<Token> = [Foo, Token::Other(2)];\n"}},
       {std::vector<std::string>{}}},
      {"a value where another type is wanted",
       {{"/w/main.kez", "enum Token { Foo, Other(i64) }\nlet x: i64 = Foo;\n"}},
       {{"2: `x` annotated as `i64` but initialized with `Token`"}}},
      {"a program's `Some` called and matched with a payload",
       {{"/w/main.kez",
         "enum Token { Some, Other }\nlet made = Some(1);\nlet t = Token::Other;\n"
         "let n = match t {\n    Some(v) => 1,\n    _ => 2,\n};\n"}},
       {{"2: unit variant `Token::Some` is not called with `()`", "5: unit variant `Token::Some` has no tuple payload"}}},
      {"the module's own before the root's, the root's before the standard",
       {{"/w/main.kez",
         "enum Mode { Quiet, Loud(i64) }\nenum Slot { None, Full(i64) }\nlet o: Option<i64> = None;\n"
         "let k = util::pick();\n"},
        {"/w/util.kez",
         "enum Level { Quiet }\npub fn pick() -> i64 {\n    let m: Mode = Quiet;\n    let s: i64 = None;\n    1\n}\n"}},
       {{"3: `o` annotated as `Option<i64>` but initialized with `Slot`"},
        {"3: `m` annotated as `Mode` but initialized with `Level`", "4: `s` annotated as `i64` but initialized with `Slot`"}}},
  };
  for (const Case& c : cases) {
    Workspace w(c.files);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const std::string& text = c.files[i].text;
      std::vector<std::string> found;
      for (const Diagnostic& d : w.diagnostics(static_cast<std::uint32_t>(i))) {
        if (d.diagnostic_class == DiagnosticClass::Lint) continue;
        const auto line = 1 + std::count(text.begin(), text.begin() + d.range.start, '\n');
        found.push_back(std::to_string(line) + ": " + d.message);
      }
      EXPECT_EQ(found, c.expected[i]) << c.name << " in " << c.files[i].path;
    }
  }
}

// A tuple pattern of the program's own variant, shown with kezc's words at
// the pattern.
TEST(InferenceDiagnostics, VariantPatternsOfTheWrongShape) {
  const std::string text =
      "enum Msg {\n    Move(i64, i64),\n    Quit,\n}\nfn f(m: Msg) -> i64 {\n    match m {\n"
      "        Msg::Move(x) => x,\n        Msg::Quit(c) => 0,\n        _ => 1,\n    }\n}\n";
  Workspace w({Workspace::File{"/w/main.kez", text}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
  ASSERT_EQ(found.size(), 2u) << ::testing::PrintToString(messages(found));
  EXPECT_EQ(found[0].message, "variant `Msg::Move` expects 2 element(s) in pattern, got 1");
  EXPECT_EQ(found[0].code, DiagnosticCode::TypeArgumentCount);
  EXPECT_EQ(text.substr(found[0].range.start, found[0].range.end - found[0].range.start), "Msg::Move(x)");
  EXPECT_EQ(found[1].message, "unit variant `Msg::Quit` has no tuple payload");
  EXPECT_EQ(found[1].code, DiagnosticCode::TypeMismatch);
  EXPECT_EQ(text.substr(found[1].range.start, found[1].range.end - found[1].range.start), "Msg::Quit(c)");
}

// kezc refuses an impl that does not match its trait; the editor shows the
// same texts at the impl's methods, and what it leaves out on its `impl`
// line, at the trait's name.
TEST(TraitImplDiagnostics, AtTheMethodsOfTheImpl) {
  const std::string text =
      "trait Shape {\n    fn area(&self) -> f64;\n    fn name(&self) -> String;\n}\n"
      "struct Sq {}\nimpl Shape for Sq {\n    fn area(&self) -> String { \"a\" }\n}\n"
      "let s = Sq {};\nprint(s.area());\n";
  Workspace w({Workspace::File{"/w/main.kez", text}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  std::erase_if(found, [](const Diagnostic& d) { return d.diagnostic_class == DiagnosticClass::Lint; });
  EXPECT_EQ(messages(found), (std::vector<std::string>{
                                 "impl of trait `Shape` for `Sq` is missing method `name`",
                                 "method `area` returns `String` but trait `Shape` declares `f64`",
                             }));
  const auto area = static_cast<std::uint32_t>(text.find("area(&self) -> String"));
  const auto header = static_cast<std::uint32_t>(text.find("Shape for Sq"));
  for (const Diagnostic& d : found) {
    EXPECT_EQ(d.code, DiagnosticCode::TypeMismatch);
    EXPECT_EQ(d.diagnostic_class, DiagnosticClass::Semantic);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].range, core::TextRange(header, header + 5));
  EXPECT_EQ(found[1].range, core::TextRange(area, area + 4));
}

TEST(InferenceDiagnostics, ALineWithAParseErrorShowsOnlyThatError) {
  const std::string text = "fn main() {\n    let a: i64 = true; let x: = 1;\n    let y: i64 = true;\n}\n";
  Workspace w({Workspace::File{"/w/main.kez", text}});
  std::vector<Diagnostic> found = w.diagnostics(0);
  std::vector<std::string> on_line_2;
  std::vector<std::string> on_line_3;
  std::uint32_t line3 = static_cast<std::uint32_t>(text.find("    let y"));
  for (const Diagnostic& d : found) {
    if (d.diagnostic_class == DiagnosticClass::Lint) continue;  // the unused `y` of line 3
    if (d.range.start >= line3) {
      on_line_3.push_back(d.message);
    } else if (d.range.start > 12) {
      on_line_2.push_back(d.message);
    }
  }
  EXPECT_EQ(on_line_2, std::vector<std::string>{"parse error: expected identifier, found `=`"});
  EXPECT_EQ(on_line_3,
            std::vector<std::string>{"`y` annotated as `i64` but initialized with `bool`"});
}

// Publication runs after every keystroke: it must reuse the database's
// inference of bodies the edit left alone.
TEST(InferenceDiagnostics, ReuseTheCachedInferenceOfUneditedBodies) {
  const std::string text = "fn main() {}\nfn f() {\n    let y: i64 = true;\n}\nfn g() {\n    let z = 1;\n}\n";
  Workspace w({Workspace::File{"/w/main.kez", text}});
  const auto inferences = [&w] { return w.host.snapshot().db().stats_for_test().inferences; };
  const std::vector<Diagnostic> first = w.diagnostics(0);
  const std::uint64_t after_first = inferences();
  EXPECT_EQ(after_first, 4u);  // main, f, g and the file's top-level code
  EXPECT_EQ(w.diagnostics(0), first);
  EXPECT_EQ(inferences(), after_first);

  // Same length, so the map survives and only g's body changes.
  std::string edited = text;
  edited.replace(edited.find("z = 1"), 5, "z = 2");
  analysis::Change change;
  change.set_file_with_path(FileId(0), SourceRootId(1), analysis::kSourceFile, std::string_view("/w/main.kez"), edited);
  w.host.apply_change(std::move(change));
  EXPECT_EQ(messages(w.diagnostics(0)), messages(first));
  EXPECT_EQ(inferences(), after_first + 1);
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
