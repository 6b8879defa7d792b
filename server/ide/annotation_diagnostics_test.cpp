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

// On the line kezc names each finding stands where its argument does.
TEST(AnnotationDiagnostics, ArgumentFindingsComeInArgumentOrderThenTheMissingOnes) {
  const std::string text = std::string(kAnn) + "#[ann(1, y = 2, y = 3, z = 4)] fn f() {}\n";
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
  const std::string text = std::string(kAnn) + "#[ann(x)] fn f() {}\n";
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

// A path given for an enum parameter, read as kezc reads it: a bare name
// through the module's imports, a longer path only through the modules and
// types the program declares, and the variant must be the parameter's
// enum's.
TEST(AnnotationDiagnostics, EnumArgumentsNamedThroughImportsAndModules) {
  const std::string library = "pub enum Level { Low, High }\npub enum Other { Slow }\npub fn pick() -> i64 { 1 }\n";
  const std::string decl =
      "use m::Level;\nuse m::Other;\nuse m::Level::Low;\nuse m::Level::High as Top;\nuse m::Other::Slow;\n"
      "enum Own { Here, There(i64) }\n#[targets(function)]\nannotation log(l: Level, own: Own);\n";
  struct Case {
    std::string level;
    std::string own;
    std::vector<std::string> wrong;  // the parameters refused
  };
  const Case cases[] = {
      {"Low", "Own::Here", {}},
      {"Top", "Here", {}},
      {"m::Level::High", "Own::There", {}},
      // kezc looks no import up past a path's head.
      {"Level::Low", "Own::Here", {"l"}},
      {"Other::Slow", "Own::Here", {"l"}},
      {"Slow", "Level", {"l", "own"}},
      {"m::Level::Lowest", "Own::Gone", {"l", "own"}},
      {"m::pick", "None", {"l", "own"}},
      {"m::Level", "Own", {"l", "own"}},
  };
  for (const Case& c : cases) {
    const std::string text = decl + "#[log(l = " + c.level + ", own = " + c.own + ")] fn f() {}\n";
    std::vector<std::string> messages;
    for (const Diagnostic& d : check({{1, "/w/main.kez", text}, {2, "/w/m.kez", library}}).diagnostics) {
      messages.push_back(d.message);
    }
    std::vector<std::string> expected;
    for (const std::string& name : c.wrong) expected.push_back("annotation argument `" + name + "` has the wrong type");
    EXPECT_EQ(messages, expected) << c.level << ", " << c.own;
  }
}

TEST(AnnotationDiagnostics, ArgumentTargetsOfPaths) {
  AnalysisHost host = test::host_with(
      {{1, "/w/main.kez", "use m::Level;\nuse m::Level::Low as L;\nenum Own { Here }\n"},
       {2, "/w/m.kez", "pub enum Level { Low, High }\n"},
       {3, "/w/m/deep.kez", "pub enum Far { Away }\n"}});
  const Analysis analysis = host.snapshot();
  auto def_map = analysis.db().project_def_map(test::kProject);
  ASSERT_TRUE(def_map);
  const analysis::ModuleId root = def_map->root_module();
  struct Case {
    std::string written;
    std::string found;  // the name of what it reaches; empty for nothing
  };
  const Case cases[] = {
      {"L", "Low"},          {"Here", "Here"},          {"Own::Here", "Here"},     {"m::Level::High", "High"},
      {"m::deep::Far::Away", "Away"}, {"Level::Low", ""}, {"deep::Far::Away", ""}, {"m::Level::High::x", ""},
      {"Level", "Level"},    {"m::Level", "Level"},     {"Own::Gone", ""},
  };
  for (const Case& c : cases) {
    const analysis::Definition* found = annotation_argument_target(*def_map, root, c.written);
    EXPECT_EQ(found != nullptr ? found->name : std::string(), c.found) << c.written;
  }
}

// kezc reports a use's faults at the declaration it stands on: a
// function's, method's, field's, extern function's, enum's, variant's or
// field-less struct's name, a struct's first field `cfg` keeps. A fault
// already on that line stays where it stands; an impl, a trait or a `use`
// is no target, and kezc names no line for it.
TEST(AnnotationDiagnostics, UseFaultsStandOnTheLinesKezcNames) {
  const std::string decl = "#[targets(function)]\nannotation ann(x: i64);\n";
  struct Case {
    std::string code;
    std::string message;
    std::string at;  // the text the finding covers, first written after the declaration
    std::size_t nth = 0;
  };
  const Case cases[] = {
      {"#[ann(x = 1, z = 2)]\nfn f() {}\n", "unknown annotation argument `z`", "f", 1},
      {"#[ann(x = 1, z = 2)] fn f() {}\n", "unknown annotation argument `z`", "z"},
      {"struct S { a: i64 }\nimpl S {\n    #[ann(x = 1)]\n    fn m(&self) {}\n}\n",
       "annotation `ann` cannot target Method", "m", 1},
      {"#[ann(x = 1)]\nstruct P {\n    #[cfg(feature = \"x\")]\n    hidden: i64,\n    shown: i64,\n}\n",
       "annotation `ann` cannot target Struct", "shown"},
      {"struct P {\n    #[ann(x = 1)]\n    x: i64,\n}\n", "annotation `ann` cannot target Field", "x", 1},
      {"extern \"lua\" {\n    #[ann(x = 1)]\n    fn clock() -> f64;\n}\n", "annotation `ann` cannot target ExternFunction",
       "clock"},
      {"trait T {\n    #[ann(x = 1)]\n    fn name(&self) -> String;\n}\n", "annotation `ann` cannot target Method",
       "name"},
      {"#[ann(x = 1)]\nenum E { A }\n", "annotation `ann` cannot target Enum", "E"},
      {"#[ann(x = 1)] enum E { A }\n", "annotation `ann` cannot target Enum", "ann"},
      {"enum E {\n    #[ann(x = 1)]\n    A,\n}\n", "annotation `ann` cannot target Variant", "A"},
      {"#[ann(x = 1)]\nstruct Empty {}\n", "annotation `ann` cannot target Struct", "Empty"},
      {"#[ann(x = 1)]\npub struct Unit;\n", "annotation `ann` cannot target Struct", "Unit"},
      {"#[ann(x = 1)]\nimpl i64 {}\n", "annotation `ann` cannot target impl", "ann"},
      {"#[nothing]\ntrait T {}\n", "annotation `nothing` cannot target trait", "nothing"},
      {"#[ann(x = 1)]\nuse f as g;\n", "annotation `ann` cannot target use", "ann"},
      // Schema attributes are a declaration's; on a use they name nothing.
      {"#[targets(function)]\nfn f() {}\n", "unresolved annotation `targets`", "f", 2},
  };
  for (const Case& c : cases) {
    const std::string text = decl + c.code;
    const std::size_t from = decl.size();
    std::size_t at = text.find(c.at, from);
    for (std::size_t i = 0; i < c.nth && at != std::string::npos; ++i) at = text.find(c.at, at + 1);
    ASSERT_NE(at, std::string::npos) << c.code;
    const std::string code = c.message.starts_with("unknown") ? "E0253"
                             : c.message.starts_with("unresolved") ? "E0250"
                                                                    : "E0251";
    EXPECT_EQ(check(text).rendered,
              (std::vector<std::string>{expect(code, c.at, static_cast<std::uint32_t>(at), c.message)}))
        << c.code;
  }
  // The same in a module's file as in the entry file: kezc names the file
  // and the line the declaration stands in.
  const std::pair<std::string, std::string> in_another_file[] = {
      {"#[ann(x = 1)]\nenum E { A }\n", "E"},
      {"enum E {\n    #[ann(x = 1)]\n    A,\n}\n", "A"},
      {"#[ann(x = 1)]\nstruct Empty {}\n", "Empty"},
  };
  for (const auto& [code, name] : in_another_file) {
    const std::string text = decl + code;
    AnalysisHost host = test::host_with({{1, "/w/main.kez", "print(\"{}\", 1);\n"}, {2, "/w/m.kez", text}});
    const Analysis analysis = host.snapshot();
    auto def_map = analysis.db().project_def_map(test::kProject);
    ASSERT_TRUE(def_map);
    const std::vector<Diagnostic> found = annotation_diagnostics(analysis, FileId(2), *def_map, {});
    ASSERT_EQ(found.size(), 1u) << code;
    EXPECT_EQ(found[0].range.start, text.find(name, decl.size())) << code;
  }
}

// A runtime annotation needs a public declaration the generated Lua can
// find: a trait's method and an extern function have no such place.
TEST(AnnotationDiagnostics, RuntimeAnnotationsNeedPublicTargetsTheLuaCanFind) {
  const std::string decl =
      "#[targets(function, method, struct, field, extern_function)]\n#[retention(runtime)]\nannotation rt();\n";
  struct Case {
    std::string code;
    std::string message;  // empty: no finding
  };
  const Case cases[] = {
      {"#[rt] pub fn f() {}\n", ""},
      {"#[rt] fn f() {}\n", "runtime annotation `rt` requires a public target"},
      {"pub struct S { #[rt] x: i64 }\n", ""},
      {"struct S { #[rt] pub x: i64 }\n", "runtime annotation `rt` requires a public target"},
      {"pub struct S {}\nimpl S { #[rt] pub fn m(&self) {} }\n", ""},
      {"pub struct S {}\nimpl S { #[rt] fn m(&self) {} }\n", "runtime annotation `rt` requires a public target"},
      {"pub trait T { #[rt] fn m(&self); }\n", "runtime annotation `rt` has no stable Lua target locator"},
      {"trait T { #[rt] fn m(&self); }\n", "runtime annotation `rt` requires a public target"},
      {"extern \"lua\" { #[rt] fn clock() -> f64; }\n", "runtime annotation `rt` has no stable Lua target locator"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> messages;
    for (const Diagnostic& d : check(decl + c.code).diagnostics) messages.push_back(d.message);
    EXPECT_EQ(messages, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message}) << c.code;
  }
}

// `cfg` and `cfg_attr` are settled before kezc reads a use; the schema
// attributes are a declaration's, and on any other declaration they name
// no annotation.
TEST(AnnotationDiagnostics, CfgAttributesAreSettledAndSchemaAttributesOfUsesNameNothing) {
  const std::string text =
      "#[targets(function)]\n#[retention(runtime)]\n#[repeatable]\nannotation ann();\n"
      "#[cfg(not(test))]\n#[cfg_attr(test, ann)]\n#[targets(struct)]\n#[retention(x)]\n#[repeatable]\nfn f() {}\n"
      "#[cfg(not(test))]\nstruct S { #[repeatable] #[targets] a: i64 }\n";
  const std::uint32_t f = at(text, "f() {}");
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                expect("E0250", "f", f, "unresolved annotation `targets`"),
                expect("E0250", "f", f, "unresolved annotation `retention`"),
                expect("E0250", "f", f, "unresolved annotation `repeatable`"),
                expect("E0250", "repeatable", at(text, "repeatable] #[targets]"), "unresolved annotation `repeatable`"),
                expect("E0250", "targets", at(text, "targets] a"), "unresolved annotation `targets`"),
            }));
}

TEST(AnnotationDiagnostics, AttributesOnInactiveCodeAreNotChecked) {
  const std::string text =
      "#[cfg(feature = \"x\")]\n#[nothing]\nfn f() {}\n"
      "#[cfg(feature = \"x\")]\nstruct S { #[nothing] a: i64 }\n"
      "#[nothing_here]\nfn g() {}\n";
  // Only the active function's attribute is checked.
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{expect("E0250", "g", at(text, "g() {}"), "unresolved annotation `nothing_here`")}));
  // With the feature on, all three are.
  core::CfgOptions cfg;
  cfg.insert_value("feature", "x");
  EXPECT_EQ(check(text, cfg).diagnostics.size(), 3u);
}

TEST(AnnotationDiagnostics, NamesThatAreNoAnnotations) {
  const std::string text =
      "#[a::b] fn f() {}\n#[nope] fn g() {}\n#[S] fn h() {}\nstruct S {}\n#[a::missing] fn i() {}\n";
  const Checked checked = check({{1, "/w/main.kez", text}, {2, "/w/a.kez", "pub struct b {}\n"}});
  // A definition of another kind is no annotation, as one of no name is not.
  EXPECT_EQ(checked.rendered,
            (std::vector<std::string>{
                expect("E0250", "b", at(text, "b]"), "unresolved annotation `a::b`"),
                expect("E0250", "nope", at(text, "nope"), "unresolved annotation `nope`"),
                expect("E0250", "S", at(text, "S]"), "unresolved annotation `S`"),
                expect("E0250", "missing", at(text, "missing"), "unresolved annotation `a::missing`"),
            }));
}

TEST(AnnotationDiagnostics, AnnotationsOfOtherModulesResolveByPath) {
  const std::string text = "#[a::tag(n = 1)]\nfn f() {}\n#[a::tag] struct S { x: i64 }\n";
  const Checked checked = check(
      {{1, "/w/main.kez", text}, {2, "/w/a.kez", "#[targets(function)]\npub annotation tag(n: i64);\n"}});
  // kezc names the annotation by its path from the root.
  EXPECT_EQ(checked.rendered,
            (std::vector<std::string>{expect("E0251", "tag", at(text, "tag]"),
                                             "annotation `a::tag` cannot target Struct")}));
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
                expect("E0251", "ok", at(text, "ok]\nimpl", 0), "annotation `ok` cannot target impl"),
                expect("E0250", "g", at(text, "g() {}"), "`nowhere` does not name an annotation"),
                // An enum's at its name.
                expect("E0251", "E", at(text, "E { A }"), "annotation `ok` cannot target Enum"),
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
    // A public target, which a runtime annotation needs.
    const std::string text = "enum Color { Red }\nstruct S {}\n" + c.decl + "\n#[a]\npub fn f() {}\n";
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
                expect("E0250", "f", at(text, "f() {}"), "`a::tag` does not name an annotation"),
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
  EXPECT_EQ(messages, std::vector<std::string>(3, "annotation `only_structs` cannot target Function"));
}

// As kezc does, every use after the first on one declaration is refused,
// and its arguments go unread.
TEST(AnnotationDiagnostics, RepetitionsAreReportedAtEveryUseAfterTheFirst) {
  const std::string text =
      "#[targets(function, field)]\nannotation once();\n"
      "#[targets(function)]\n#[repeatable]\nannotation many();\n"
      "#[once]\n#[once]\n#[once(x = 1)]\nfn three() {}\n"
      "#[once]\nfn a() {}\n#[once]\nfn b() {}\n"
      "#[many]\n#[many]\n#[many]\nfn repeated() {}\n"
      "struct S { #[once] #[once] x: i64, #[once] y: i64 }\n";
  EXPECT_EQ(check(text).rendered,
            (std::vector<std::string>{
                expect("E0254", "three", at(text, "three"), "annotation `once` is not repeatable"),
                expect("E0254", "three", at(text, "three"), "annotation `once` is not repeatable"),
                expect("E0254", "once", at(text, "once] x"), "annotation `once` is not repeatable"),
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
  // The uses' findings stand at the functions' names, where kezc names
  // them; those sharing a range are ordered by message.
  const std::uint32_t f = at(text, "f() {}");
  const std::uint32_t g = at(text, "g() {}");
  EXPECT_EQ(render(annotation_findings, text),
            (std::vector<std::string>{
                expect("E0253", "f", f, "annotation `ann` requires named arguments"),
                expect("E0253", "f", f, "duplicate annotation argument `y`"),
                expect("E0253", "f", f, "missing annotation argument `x`"),
                expect("E0253", "f", f, "unknown annotation argument `z`"),
                expect("E0253", "g", g, "missing annotation argument `x`"),
                expect("E0253", "g", g, "missing annotation argument `y`"),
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
