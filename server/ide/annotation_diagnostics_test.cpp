#include "server/ide/annotation_diagnostics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;

// The annotation `ann` allowed on functions, with parameters `x` and `y`.
constexpr const char* kAnn = "#[targets(function)]\nannotation ann(x: i64, y: i64);\n";

std::vector<std::string> render(const std::vector<Diagnostic>& diagnostics, std::string_view text) {
  return test::render(diagnostics, text, DiagnosticClass::Semantic);
}
using test::at;
using test::expect;

struct Checked {
  std::vector<Diagnostic> diagnostics;
  std::vector<std::string> rendered;
};

// The findings of /w/main.kez in a workspace of `files` (main first).
Checked check(const std::vector<test::FileSpec>& files, const core::CfgOptions& cfg = {}) {
  AnalysisHost host = test::host_with(files);
  const Analysis analysis = host.snapshot();
  auto def_map = analysis.db().project_def_map(test::kProject);
  EXPECT_TRUE(def_map);
  if (!def_map) return {};
  Checked out;
  out.diagnostics = annotation_diagnostics(analysis, FileId(files.front().id), *def_map, cfg);
  out.rendered = render(out.diagnostics, files.front().text);
  return out;
}

Checked check(const std::string& text, const core::CfgOptions& cfg = {}) {
  return check({{1, "/w/main.kez", text}}, cfg);
}

TEST(AnnotationDiagnostics, ArgumentFindingsComeInArgumentOrderThenTheMissingOnes) {
  const std::string text = std::string(kAnn) + "#[ann(1, y = 2, y = 3, z = 4)]\nfn f() {}\n";
  const std::uint32_t use = at(text, "ann(1");
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                expect("E0253", "1", at(text, "1, y"), "annotation `ann` requires named arguments"),
                expect("E0253", "y", at(text, "y = 3"), "duplicate annotation argument `y`"),
                expect("E0253", "z", at(text, "z = 4"), "unknown annotation argument `z`"),
                expect("E0253", "ann", use, "missing annotation argument `x`"),
            }));
}

TEST(AnnotationDiagnostics, ArgumentsThatAreNotNameValuePairs) {
  struct Case {
    std::string use;
    std::vector<std::string> messages;  // in order, every one at `ann` unless its argument is named below
  };
  const Case cases[] = {
      // A bare word is not a named argument, even when it is a parameter's name.
      {"#[ann(x)]", {"annotation `ann` requires named arguments", "missing annotation argument `x`",
                     "missing annotation argument `y`"}},
      // Without arguments every parameter is missing, each its own finding.
      {"#[ann]", {"missing annotation argument `x`", "missing annotation argument `y`"}},
      {"#[ann()]", {"missing annotation argument `x`", "missing annotation argument `y`"}},
      {"#[ann(y = 1, x = 2)]", {}},
      {"#[ann(x = 1, y = 2, inner(a = 1), \"s\")]",
       {"annotation `ann` requires named arguments", "annotation `ann` requires named arguments"}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string(kAnn) + c.use + "\nfn f() {}\n";
    std::vector<std::string> messages;
    for (const Diagnostic& d : check(text).diagnostics) {
      EXPECT_EQ(d.code, core::DiagnosticCode::AnnotationInvalidArguments) << c.use;
      messages.push_back(d.message);
    }
    EXPECT_EQ(messages, c.messages) << c.use;
  }
  // The bare word `x` is reported where it stands, the missing `x` at the name.
  const std::string text = std::string(kAnn) + "#[ann(x)]\nfn f() {}\n";
  const std::vector<std::string> rendered = check(text).rendered;
  ASSERT_EQ(rendered.size(), 3u);
  EXPECT_EQ(rendered[0], expect("E0253", "x", at(text, "x)]"), "annotation `ann` requires named arguments"));
  EXPECT_EQ(rendered[1], expect("E0253", "ann", at(text, "ann(x)"), "missing annotation argument `x`"));
}

// A value of another type than its parameter's is refused at the value;
// an f64 takes no integer, and a list checks every element at every depth.
TEST(AnnotationDiagnostics, ArgumentsOfTheWrongType) {
  const std::string decl =
      "enum Color { Red }\n#[targets(function)]\n"
      "annotation typed(s: String, b: bool, n: i64, f: f64, grid: Vec<Vec<f64>>, c: Color);\n";
  struct Case {
    std::string args;
    std::vector<std::string> wrong;  // the parameters refused, in order
  };
  const Case cases[] = {
      {"s = \"a\", b = true, n = 1, f = 1.5, grid = [[0.5], []], c = Color::Red", {}},
      {"s = 1, b = \"t\", n = 1.5, f = 1, grid = [[0.5], []], c = 3", {"s", "b", "n", "f", "c"}},
      {"s = \"a\", b = true, n = 1, f = 1.5, grid = [[0.5, 2]], c = Color::Red", {"grid"}},
      {"s = \"a\", b = true, n = 1, f = 1.5, grid = [0.5], c = Color::Red", {"grid"}},
      {"s = [\"a\"], b = true, n = 1, f = 1.5, grid = [], c = Color::Red", {"s"}},
  };
  for (const Case& c : cases) {
    const std::string text = decl + "#[typed(" + c.args + ")]\nfn f() {}\n";
    std::vector<std::string> messages;
    for (const Diagnostic& d : check(text).diagnostics) {
      EXPECT_EQ(d.code, core::DiagnosticCode::AnnotationInvalidArguments) << c.args;
      messages.push_back(d.message);
    }
    std::vector<std::string> expected;
    for (const std::string& name : c.wrong) expected.push_back("annotation argument `" + name + "` has the wrong type");
    EXPECT_EQ(messages, expected) << c.args;
  }
}

TEST(AnnotationDiagnostics, BuiltInAndSchemaAttributesAreNeverChecked) {
  const std::string text =
      "#[targets(function)]\n#[retention(runtime)]\n#[repeatable]\nannotation ann();\n"
      "#[cfg(not(test))]\n#[cfg_attr(test, ann)]\n#[targets(struct)]\n#[retention(x)]\n#[repeatable]\nfn f() {}\n"
      "#[cfg(not(test))]\nstruct S { #[repeatable] #[targets] a: i64 }\n";
  EXPECT_EQ(check(text).rendered, std::vector<std::string>{});
}

TEST(AnnotationDiagnostics, AttributesOnInactiveCodeAreNotChecked) {
  const std::string text =
      "#[cfg(feature = \"x\")]\n#[nothing]\nfn f() {}\n"
      "#[cfg(feature = \"x\")]\nstruct S { #[nothing] a: i64 }\n"
      "#[nothing_here]\nfn g() {}\n";
  // Only the active function's attribute is checked.
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{expect("E0250", "nothing_here", at(text, "nothing_here"),
                                             "unresolved annotation `nothing_here`")}));
  // With the feature on, all three are.
  core::CfgOptions cfg;
  cfg.insert_value("feature", "x");
  EXPECT_EQ(check(text, cfg).diagnostics.size(), 3u);
}

TEST(AnnotationDiagnostics, NamesThatAreNoAnnotations) {
  const std::string text =
      "#[a::b]\nfn f() {}\n#[nope]\nfn g() {}\n#[S]\nfn h() {}\nstruct S {}\n#[a::missing]\nfn i() {}\n";
  const Checked checked = check({{1, "/w/main.kez", text}, {2, "/w/a.kez", "pub struct b {}\n"}});
  EXPECT_EQ(checked.rendered,
            (std::vector<std::string>{
                expect("E0250", "b", at(text, "b]"), "`a::b` does not name an annotation"),
                expect("E0250", "nope", at(text, "nope"), "unresolved annotation `nope`"),
                expect("E0250", "S", at(text, "S]"), "`S` does not name an annotation"),
                expect("E0250", "missing", at(text, "missing"), "unresolved annotation `a::missing`"),
            }));
}

TEST(AnnotationDiagnostics, AnnotationsOfOtherModulesResolveByPath) {
  const std::string text = "#[a::tag(n = 1)]\nfn f() {}\n#[a::tag]\nstruct S {}\n";
  const Checked checked = check(
      {{1, "/w/main.kez", text}, {2, "/w/a.kez", "#[targets(function)]\npub annotation tag(n: i64);\n"}});
  EXPECT_EQ(checked.rendered,
            (std::vector<std::string>{expect("E0251", "tag", at(text, "tag]"),
                                             "annotation `a::tag` cannot target this declaration")}));
}

TEST(AnnotationDiagnostics, TargetsDecideWhereAnAnnotationMayStand) {
  const std::string text =
      "#[targets(function, method, struct)]\nannotation ok();\n"
      "annotation nowhere();\n"
      "#[ok]\nfn f() {}\n"
      "#[ok]\nstruct S {}\n"
      "#[ok]\nimpl S {\n  #[ok]\n  fn m(&self) {}\n}\n"
      "#[nowhere]\nfn g() {}\n"
      "#[ok]\nenum E { A }\n";
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                // Without `targets` the declaration is refused, and with it
                // every use.
                expect("E0252", "nowhere", at(text, "nowhere();"), "annotation declaration requires `#[targets(...)]`"),
                // An impl block has no target word: nothing may target it.
                expect("E0251", "ok", at(text, "ok]\nimpl", 0), "annotation `ok` cannot target this declaration"),
                expect("E0250", "nowhere", at(text, "nowhere]"), "`nowhere` does not name an annotation"),
                expect("E0251", "ok", at(text, "ok]\nenum"), "annotation `ok` cannot target this declaration"),
            }));
}

// A declaration kezc refuses: each fault at the declaration's name (a
// parameter's at the parameter), and a use of it names no annotation.
TEST(AnnotationDiagnostics, DeclarationsKezcRefuses) {
  struct Case {
    std::string decl;  // declares `a`, used once on a function
    std::vector<std::string> messages;
  };
  const std::string refused_use = "`a` does not name an annotation";
  const Case cases[] = {
      {"#[targets(function)]\n#[retention(runtime)]\n#[repeatable]\nannotation a();", {}},
      {"#[targets(function, widget)]\n#[retention(format)]\nannotation a();",
       {"unknown annotation target `widget`", "unknown annotation retention `format`", refused_use}},
      {"#[targets(function, \"struct\")]\n#[retention(\"build\")]\nannotation a();",
       {"`targets` only accepts target names", "`retention` requires one of source, build, or runtime", refused_use}},
      {"#[targets(function)]\n#[targets(struct)]\n#[retention(runtime, build)]\nannotation a();",
       {"duplicate `targets` schema attribute", "`retention` requires one of source, build, or runtime",
        refused_use}},
      {"#[targets(function)]\n#[retention]\n#[repeatable(2)]\n#[doc]\nannotation a();",
       {"`retention` requires one of source, build, or runtime",
        "unsupported annotation schema attribute `repeatable`", "unsupported annotation schema attribute `doc`",
        refused_use}},
      // Without `targets` nothing else is asked.
      {"#[retention(nowhere)]\nannotation a(x: i64, x: i64);",
       {"unknown annotation retention `nowhere`", "annotation declaration requires `#[targets(...)]`", refused_use}},
      // The parameters are read once the attributes are sound.
      {"#[targets(function)]\n#[retention(never)]\nannotation a(x: i64, x: i64);",
       {"unknown annotation retention `never`", refused_use}},
      {"#[targets(function)]\nannotation a(x: i64, x: bool, o: Option<i64>, v: Vec<i64, i64>, b: Vec, s: S, r: &i64);",
       {"duplicate annotation parameter `x`", "unsupported type for annotation parameter `o`",
        "unsupported type for annotation parameter `v`", "unsupported type for annotation parameter `b`",
        "unsupported type for annotation parameter `s`", "unsupported type for annotation parameter `r`", refused_use}},
      {"#[targets(function)]\nannotation a(c: Color, l: List<List<String>>, g: Vec<Vec<f64>>, t: bool);", {}},
      // A name that resolves to nothing is the name check's finding.
      {"#[targets(function)]\nannotation a(m: Missing);", {}},
      // `cfg` and `cfg_attr` are no part of the schema.
      {"#[targets(function)]\n#[cfg_attr(debug, repeatable)]\n#[cfg(not(debug))]\nannotation a();", {}},
  };
  for (const Case& c : cases) {
    const std::string text = "enum Color { Red }\nstruct S {}\n" + c.decl + "\n#[a]\nfn f() {}\n";
    std::vector<std::string> messages;
    for (const Diagnostic& d : check(text).diagnostics) {
      if (d.code == core::DiagnosticCode::AnnotationInvalidArguments) continue;
      messages.push_back(d.message);
    }
    EXPECT_EQ(messages, c.messages) << c.decl;
  }
  // Where each is shown: the declaration's name, or the parameter's.
  const std::string text =
      "#[targets(function)]\n#[retention(format)]\nannotation a();\n#[targets(function)]\nannotation b(x: i64, x: i64);\n";
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                expect("E0252", "a", at(text, "a();"), "unknown annotation retention `format`"),
                expect("E0252", "x", at(text, "x: i64);"), "duplicate annotation parameter `x`"),
            }));
}

// A declaration `cfg` leaves out is not read, and one of another module
// refused there makes its uses name nothing here.
TEST(AnnotationDiagnostics, DeclarationsLeftOutOrOfOtherModules) {
  const std::string text = "#[cfg(feature = \"x\")]\n#[targets(nothing)]\nannotation off();\n#[a::tag]\nfn f() {}\n";
  const std::string other = "#[targets(function)]\n#[retention(forever)]\npub annotation tag();\n";
  EXPECT_EQ(check({{1, "/w/main.kez", text}, {2, "/w/a.kez", other}}).rendered,
            (std::vector<std::string>{
                expect("E0250", "tag", at(text, "tag]"), "`a::tag` does not name an annotation"),
            }));
}

TEST(AnnotationDiagnostics, ATargetErrorEndsTheChecksOfThatUse) {
  // Wrong arguments are not reported and the three uses are not counted
  // as repetitions.
  const std::string text =
      "#[targets(struct)]\nannotation only_structs(a: i64);\n"
      "#[only_structs(1)]\n#[only_structs(1)]\n#[only_structs(z = 2)]\nfn f() {}\n";
  std::vector<std::string> messages;
  for (const Diagnostic& d : check(text).diagnostics) messages.push_back(d.message);
  EXPECT_EQ(messages, std::vector<std::string>(3, "annotation `only_structs` cannot target this declaration"));
}

TEST(AnnotationDiagnostics, RepetitionsAreReportedOncePerDeclarationAtTheFirstUse) {
  const std::string text =
      "#[targets(function, field)]\nannotation once();\n"
      "#[targets(function)]\n#[repeatable]\nannotation many();\n"
      "#[once]\n#[once]\n#[once]\nfn three() {}\n"
      "#[once]\nfn a() {}\n#[once]\nfn b() {}\n"
      "#[many]\n#[many]\n#[many]\nfn repeated() {}\n"
      "struct S { #[once] #[once] x: i64, #[once] y: i64 }\n";
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                expect("E0254", "once", at(text, "once]\n#[once]\n#[once]"), "annotation is not repeatable"),
                expect("E0254", "once", at(text, "once] #[once] x"), "annotation is not repeatable"),
            }));
}

TEST(AnnotationDiagnostics, FilesOutsideTheMapHaveNone) {
  AnalysisHost host = test::host_with({{1, "/w/main.kez", "#[nope]\nfn f() {}\n"},
                                       {2, "/lib/other.kezi", "#[nope]\nfn g();\n", analysis::kDeclarationFile}});
  const Analysis analysis = host.snapshot();
  auto def_map = analysis.db().project_def_map(test::kProject);
  ASSERT_TRUE(def_map);
  EXPECT_EQ(annotation_diagnostics(analysis, FileId(1), *def_map, {}).size(), 1u);
  EXPECT_TRUE(annotation_diagnostics(analysis, FileId(9), *def_map, {}).empty());
}

// The checks as a file's diagnostics show them: sorted by position, every
// finding kept even when several share a range, and kept on a line with a
// syntax error.
TEST(AnnotationDiagnostics, ThroughTheFileDiagnostics) {
  const std::string text = std::string(kAnn) +
                           "#[ann(1, y = 2, y = 3, z = 4)]\nfn f() {}\n"
                           "#[ann]\nfn g() {}\n"
                           "#[nope] fn h() { let a = (; }\n";
  AnalysisHost host = test::host_with({{1, "/w/main.kez", text}});
  const std::vector<Diagnostic> found = diagnostics_in_project(host.snapshot(), test::kProject, FileId(1));
  std::vector<std::string> semantic;
  std::vector<Diagnostic> annotation_findings;
  bool parse_error = false;
  for (const Diagnostic& d : found) {
    if (d.diagnostic_class == DiagnosticClass::Syntax) parse_error = true;
    if (d.diagnostic_class == DiagnosticClass::Semantic) annotation_findings.push_back(d);
  }
  EXPECT_TRUE(parse_error);
  const std::uint32_t g = at(text, "ann]");
  EXPECT_EQ(render(annotation_findings, text),
            (std::vector<std::string>{
                expect("E0253", "ann", at(text, "ann(1"), "missing annotation argument `x`"),
                expect("E0253", "1", at(text, "1, y"), "annotation `ann` requires named arguments"),
                expect("E0253", "y", at(text, "y = 3"), "duplicate annotation argument `y`"),
                expect("E0253", "z", at(text, "z = 4"), "unknown annotation argument `z`"),
                expect("E0253", "ann", g, "missing annotation argument `x`"),
                expect("E0253", "ann", g, "missing annotation argument `y`"),
                expect("E0250", "nope", at(text, "nope"), "unresolved annotation `nope`"),
            }));
}

TEST(AnnotationDiagnostics, TheProjectsConfigurationDecidesWhatIsActive) {
  const std::string text = "#[cfg(feature = \"x\")]\n#[nothing]\npub fn f() {}\n";
  analysis::Change change = test::workspace_change({{1, "/w/main.kez", text}});
  AnalysisHost off;
  off.apply_change(change);
  EXPECT_TRUE(diagnostics_in_project(off.snapshot(), test::kProject, FileId(1)).empty());
  core::CfgOptions cfg;
  cfg.insert_value("feature", "x");
  for (auto& project : change.projects) {
    auto& set = std::get<analysis::ProjectChange::Set>(project.change);
    set.data = analysis::ProjectData::with_cfg(set.data, cfg);
  }
  AnalysisHost on;
  on.apply_change(change);
  const std::vector<Diagnostic> found = diagnostics_in_project(on.snapshot(), test::kProject, FileId(1));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].message, "unresolved annotation `nothing`");
}

}  // namespace
}  // namespace kez::ide
