// Scope completion through the whole engine: the candidates of the match,
// struct literal and pattern around the cursor, locals with their use
// counts, the module's definitions and other modules' public ones, type
// positions, the type expected by a call argument, and replace ranges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/completion.hpp"
#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;
using test::find;

Fixture scope_fixture(std::string source) { return cursor_fixture({{1, "/w/main.kez", std::move(source)}}); }

std::vector<CompletionItem> complete(const Fixture& f) { return completion::completions(f.analysis, f.position); }

// "label kind score detail", the fields most cases check.
std::string describe(const CompletionItem* item) {
  if (item == nullptr) return "absent";
  return item->label + " " + std::to_string(static_cast<int>(item->kind)) + " " + std::to_string(item->score()) +
         " " + item->detail.value_or("-");
}

std::string describe(const std::vector<CompletionItem>& items, std::string_view label) {
  return describe(find(items, label));
}

bool callable_without_parameters(const CompletionItem& item) {
  if (!item.insert) return false;
  const auto* call = std::get_if<CompletionInsert::Callable>(&item.insert->value);
  return call != nullptr && call->name == item.label && call->params.empty();
}

// ---- candidates from the code around the cursor

constexpr const char* kShape = "enum Shape<T> { Dot, Pair(T, T) }\n";

TEST(ScopeCompletion, MatchOffersTheScrutineesVariantsAnywhereInside) {
  for (const char* body : {"match s { $0 }", "match s { Shape::Dot => $0, _ => 1 }",
                           "match s { Shape::Dot => { let q = 1; $0 } }"}) {
    const Fixture f = scope_fixture(std::string(kShape) + "fn f(s: Shape<i64>) { " + body + " }");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(describe(items, "Dot"), "Dot 9 93 Shape<T>") << body;
    EXPECT_EQ(describe(items, "Pair"), "Pair 9 93 fn(T, T) -> Shape<T>") << body;
    ASSERT_TRUE(find(items, "Pair")) << body;
    EXPECT_TRUE(callable_without_parameters(*find(items, "Pair"))) << body;
    ASSERT_TRUE(find(items, "Dot")->resolve_target);
    EXPECT_EQ(f.text.substr(find(items, "Dot")->resolve_target->start, 3), "Dot");
  }
}

TEST(ScopeCompletion, MatchOnANonEnumOffersNoVariants) {
  const Fixture f = scope_fixture(std::string(kShape) + "fn f(n: i64) { match n { $0 } }");
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_FALSE(find(items, "Dot"));
  EXPECT_TRUE(find(items, "n")) << "the parameter is still a local";
}

TEST(ScopeCompletion, StructLiteralFieldsSkipAnEnumLiteral) {
  const std::string decls =
      "struct P { x: i64, y: f64 }\nenum E { R { a: i64 } }\n";
  {
    const Fixture f = scope_fixture(decls + "fn f() { let p = P { $0 }; }");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(describe(items, "x"), "x 6 93 i64");
    EXPECT_EQ(describe(items, "y"), "y 6 93 f64");
    ASSERT_TRUE(find(items, "x")->resolve_target);
    EXPECT_FALSE(find(items, "x")->insert);
  }
  {
    // A standard struct's literal names the library's fields.
    const Fixture f = scope_fixture(decls + "fn f() { let t = AnnotationTarget { kind: \"fn\", $0 }; }");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(describe(items, "module"), "module 6 93 String");
    EXPECT_EQ(describe(items, "path"), "path 6 93 Vec<String>");
    EXPECT_FALSE(find(items, "x"));
  }
  {
    // The record variant's literal is passed over; the struct around it is used.
    const Fixture f = scope_fixture(decls + "fn f() { let p = P { x: E::R { $0 } }; }");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(describe(items, "x"), "x 6 93 i64");
    EXPECT_FALSE(find(items, "a"));
  }
}

// A record pattern names fields of its struct or variant, in a match, an
// `if let` or a `let`, however deep it sits; its values are patterns of
// their own, where no field is named.
TEST(ScopeCompletion, RecordPatternsOfferTheirFields) {
  const std::string decls =
      "struct P { x: i64, y: f64 }\nstruct Q { p: P, z: i64 }\n"
      "enum E { R { a: i64, b: bool }, S }\n";
  struct Case {
    const char* body;
    std::vector<std::string> offered;  // described as "label kind score detail"
    std::vector<const char*> absent;
  };
  const std::vector<Case> cases = {
      {"fn f(p: P) -> i64 { match p { P { $0 } => 1 } }", {"x 6 93 x: i64", "y 6 93 y: f64"}, {"a"}},
      {"fn f(p: P) -> i64 { match p { P { x, y$0 } => x } }", {"y 6 93 y: f64"}, {}},
      {"fn f(e: E) -> i64 { match e { E::R { a, $0 } => a, _ => 0 } }", {"b 6 93 b: bool"}, {"x"}},
      {"fn f(e: E) -> i64 { if let E::R { $0 } = e { 1 } else { 0 } }", {"a 6 93 a: i64", "b 6 93 b: bool"}, {}},
      {"fn f(q: Q) -> i64 { match q { Q { p: P { $0 }, z } => z } }", {"x 6 93 x: i64"}, {"p"}},
      {"fn f(q: Q) -> i64 { match q { Q { $0 } => 1 } }", {"p 6 93 p: P", "z 6 93 z: i64"}, {"x"}},
      // A field's pattern is no field's place.
      {"fn f(p: P) -> i64 { match p { P { x: $0 } => 1 } }", {}, {"x", "y"}},
      // A standard struct's fields come from the library.
      {"fn f(e: AnnotationEntry) -> i64 { match e { AnnotationEntry { target, $0 } => 1 } }",
       {"annotation 6 93 annotation: String", "args 6 93 args: HashMap<String, ?>"}, {"x", "module"}},
  };
  for (const Case& c : cases) {
    const std::vector<CompletionItem> items = complete(scope_fixture(decls + c.body));
    for (const std::string& expected : c.offered) {
      EXPECT_EQ(describe(items, expected.substr(0, expected.find(' '))), expected) << c.body;
    }
    for (const char* label : c.absent) EXPECT_FALSE(find(items, label)) << c.body << " " << label;
  }
}

TEST(ScopeCompletion, IfLetAndWhileLetPatternsOfferVariants) {
  const std::string decls = "enum Color { Red, Green }\nfn pick(c: Color, n: i64) -> Color { c }\n";
  {
    const Fixture f = scope_fixture(decls + "fn f(c: Color) { if let $0 = c { } }");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(describe(items, "Red"), "Red 9 94 Color");
    EXPECT_FALSE(find(items, "Red")->insert);
  }
  {
    const Fixture f = scope_fixture(decls + "fn f(c: Color) { if let Color::Red = c { $0 } }");
    EXPECT_EQ(describe(complete(f), "Green"), "Green 9 94 Color") << "inside the blocks too";
  }
  {
    const Fixture f = scope_fixture(decls + "fn f(c: Color) { while let $0 = c { } }");
    EXPECT_EQ(describe(complete(f), "Green"), "Green 9 94 Color");
  }
  {
    // More than 100 bytes between the cursor and the loop body.
    std::string far = "1";
    while (far.size() < 110) far += " + 1";
    const Fixture f = scope_fixture(decls + "fn f(c: Color) { while let $0 = pick(c, " + far + ") { } }");
    EXPECT_FALSE(find(complete(f), "Green"));
  }
  // The 100 bytes are counted to the body's `{`, not to the blank before it.
  for (const std::size_t gap : {100u, 101u}) {
    const std::string blank(gap - std::string(" = c").size(), ' ');
    const Fixture f = scope_fixture(decls + "fn f(c: Color) { while let $0 = c" + blank + "{ } }");
    EXPECT_EQ(find(complete(f), "Green") != nullptr, gap == 100u) << gap;
  }
}

// ---- locals

TEST(ScopeCompletion, LocalsScoreByUseCountAndHideLaterOnes) {
  const Fixture f = scope_fixture(
      "fn f(p: f64) {\n"
      "  let a = 1;\n  let b = \"s\";\n"
      "  a + a + a;\n"
      "  b; b; b; b; b; b; b; b; b;\n"
      "  $0\n"
      "  let later = 2;\n"
      "}");
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_EQ(describe(items, "a"), "a 2 100 a: i64");  // 95 + 3 uses + 2 local
  EXPECT_EQ(describe(items, "b"), "b 2 102 b: String");  // the use bonus stops at 5
  EXPECT_EQ(describe(items, "p"), "p 2 97 p: f64");
  EXPECT_TRUE(find(items, "a")->local_value);
  EXPECT_FALSE(find(items, "later"));
}

// While the last function of a file is being typed it has no closing brace
// and its range ends at its last token, before the cursor. The cursor is
// still in it; past a function that is closed, it is not.
TEST(ScopeCompletion, FunctionStillOpenAtTheEndOfTheFile) {
  struct Case {
    const char* source;
    bool locals;
  };
  const std::vector<Case> cases = {
      {"fn f(ap: f64) {\n  let a = 1;\n  $0", true},
      {"fn f(ap: f64) {\n  let a = 1;\n  $0\n\n", true},
      {"fn f(ap: f64) {\n  let a = 1;\n  a$0", true},
      {"fn f(ap: f64) {\n  let a = 1;\n  if a > 0 {\n  }\n  $0", true},
      {"struct S {}\nimpl S {\n  fn m(&self, ap: f64) {\n    let a = 1;\n    $0", true},
      {"trait T {\n  fn m(&self, ap: f64) {\n    let a = 1;\n    $0", true},
      {"fn f(ap: f64) {\n  let a = 1;\n}\n$0", false},
      // Top-level statements: the end of the file is still in its chunk.
      {"let ap = 1.5;\nlet a = 1;\n$0", true},
      {"let ap = 1.5;\nlet a = 1;\na$0", true},
      {"fn f(ap: f64) {\n  let a = 1;\n}\nfn g() {\n  $0", false},
  };
  for (const Case& c : cases) {
    const std::vector<CompletionItem> items = complete(scope_fixture(c.source));
    EXPECT_EQ(find(items, "a") != nullptr, c.locals) << c.source;
    EXPECT_EQ(find(items, "ap") != nullptr, c.locals) << c.source;
  }
}

// What holds the cursor in such a function ends at its last token too: the
// match being written, the struct literal being filled.
TEST(ScopeCompletion, OpenFunctionOffersWhatTheClosedOneDoes) {
  const std::string point = "struct Pt { x: i64, y: i64 }\n";
  const std::vector<std::string> bodies = {
      "fn f(s: Shape<i64>) {\n  match s {\n    $0",
      "fn f() {\n  let p = Pt { $0",
      "fn f() {\n  let p = Pt { x: 1, $0",
  };
  const auto labels = [](const std::string& source) {
    std::vector<std::string> out;
    for (const CompletionItem& item : complete(scope_fixture(source))) out.push_back(item.label);
    return out;
  };
  for (const std::string& body : bodies) {
    const std::vector<std::string> closed = labels(kShape + point + body + "\n}\n}\n");
    EXPECT_FALSE(closed.empty()) << body;
    EXPECT_EQ(labels(kShape + point + body + "\n"), closed) << body;
  }
}

TEST(ScopeCompletion, InnerBindingShadowsAndALocalHidesAFunction) {
  const Fixture f = scope_fixture(
      "fn print() {}\n"
      "fn f() { let x = 1; let print = 2.5; { let x = \"s\"; $0 } }");
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_EQ(describe(items, "x"), "x 2 97 x: String");
  EXPECT_EQ(describe(items, "print"), "print 2 97 print: f64");
  int prints = 0;
  for (const CompletionItem& item : items) prints += item.label == "print";
  EXPECT_EQ(prints, 1);
}

// An arm's bindings are in scope in its guard and body, and in no other arm.
TEST(ScopeCompletion, MatchArmBindingsInTheirGuardAndBody) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Some(value) => value + $0,\n    None => 0,", true},
      {"Some(value) if $0 => 1,\n    _ => 0,", true},
      {"Some(value) if $0 => { 1 }\n    _ => 0,", true},
      {"Some(value) if $0 < 0 => {\n      value\n    }\n    _ => 0,", true},
      {"Some(value) => { $0 }\n    None => 0,", true},
      {"Some(value) => { let w = 1; $0 }\n    None => 0,", true},
      {"Some(value) => 1,\n    None => $0,", false},
  };
  for (const auto& [arms, offered] : cases) {
    const Fixture f = scope_fixture("fn f(o: Option<i64>) -> i64 {\n  let base = 1;\n  match o {\n    " + arms +
                                     "\n  }\n}");
    const std::vector<CompletionItem> items = complete(f);
    EXPECT_EQ(find(items, "value") != nullptr, offered) << arms;
    if (offered) {
      EXPECT_EQ(find(items, "value")->detail, "value: i64") << arms;
    }
    EXPECT_TRUE(find(items, "base")) << arms;
  }
}

// Which locals are in scope where: a `let` covers what follows its
// statement in its own block, and no more.
TEST(ScopeCompletion, LetsOfClosedBlocksAndUnfinishedStatementsAreOutOfScope) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> offered;
    std::vector<std::string> hidden;
  };
  const std::vector<Case> cases = {
      {"a let of a closed block", "let label = { let base = 1; base + 1 };\n  $0", {"label", "v"}, {"base"}},
      {"inside its own initializer, in a long closure",
       "let total = v.iter().fold(0, |sum, x| sum + ($0) + x + x + x + x + x + x + x + x + x + x + x + x + x + x);",
       {"sum", "x", "v"},
       {"total"}},
      {"a for variable after its loop", "for item in v.iter() { }\n  let after = 1;\n  $0", {"after", "v"}, {"item"}},
      {"a for variable in its body", "for item in v.iter() {\n    let inner = item;\n    $0\n  }", {"item", "inner"}, {}},
      {"the block's lets after a nested one", "let a = 1;\n  { let b = 2; }\n  let c = 3;\n  $0", {"a", "c"}, {"b"}},
  };
  for (const Case& c : cases) {
    const Fixture f = scope_fixture("fn f(v: Vec<i64>) {\n  " + c.body + "\n}");
    const std::vector<CompletionItem> items = complete(f);
    for (const std::string& name : c.offered) EXPECT_TRUE(find(items, name)) << c.name << ": " << name;
    for (const std::string& name : c.hidden) EXPECT_FALSE(find(items, name)) << c.name << ": " << name;
  }
}

// ---- definitions

TEST(ScopeCompletion, DefinitionsOfTheModuleAndPublicOnesOfOthers) {
  const Fixture f = cursor_fixture({
      {1, "/w/main.kez", "/// Makes one.\nfn make() -> i64 { 1 }\nstruct Here {}\nfn main() { $0 }"},
      {2, "/w/util.kez", "pub fn clamp(v: i64) -> i64 { v }\nfn hidden() {}\npub struct Range {}\n"},
      {3, "/w/a.kez", "pub fn nested_owner() {}\n"},
      {4, "/w/a/deep.kez", "pub fn clamp_deep() {}\n"},
  });
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_EQ(describe(items, "make"), "make 4 88 fn make() -> i64");
  EXPECT_TRUE(find(items, "make")->same_module);
  EXPECT_EQ(find(items, "make")->documentation, "Makes one.");
  EXPECT_FALSE(find(items, "make")->import_text);
  EXPECT_EQ(describe(items, "Here"), "Here 7 88 struct Here");

  EXPECT_EQ(describe(items, "clamp"), "clamp 4 75 fn clamp(i64) -> i64");
  EXPECT_EQ(find(items, "clamp")->import_text, "use util::clamp;");
  EXPECT_FALSE(find(items, "clamp")->same_module);
  ASSERT_TRUE(find(items, "clamp")->resolve_target);
  EXPECT_EQ(find(items, "clamp")->resolve_target->file, FileId(2));
  EXPECT_EQ(find(items, "Range")->import_text, "use util::Range;");
  // A nested module is named by its whole path: `deep` alone names
  // nothing here.
  EXPECT_EQ(find(items, "clamp_deep")->import_text, "use a::deep::clamp_deep;");
  EXPECT_FALSE(find(items, "hidden"));
  EXPECT_FALSE(find(items, "<chunk>"));
}

// What a `use` brings in is in scope under the name it gives: variants,
// aliases and functions of other modules, without an import of their own.
TEST(ScopeCompletion, ImportedNamesAreInScope) {
  const std::vector<test::FileSpec> workspace = {
      {2, "/w/colors.kez", "pub enum Color { Red, Green }\npub fn mix(a: Color) -> Color { a }\n"},
      {3, "/w/shapes.kez", "pub struct Square { pub side: i64 }\n"},
  };
  const std::string imports =
      "use colors::Color::{Red, Green as Go};\nuse colors::mix;\nuse shapes::Square as Sq;\n";
  struct Case {
    const char* code;
    std::vector<std::string> offered;
    std::vector<const char*> absent;
  };
  const std::vector<Case> cases = {
      {"fn main() { $0 }",
       {"Red 9 85 Red: Color", "Go 9 85 Green: Color", "mix 4 85 fn mix(Color) -> Color", "Sq 7 85 struct Square"},
       {"Green"}},
      {"fn f(s: $0) {}", {"Sq 7 85 struct Square"}, {"Red"}},
  };
  for (const Case& c : cases) {
    const std::vector<CompletionItem> items = complete(test::main_file_fixture(imports + c.code, workspace));
    for (const std::string& expected : c.offered) {
      EXPECT_EQ(describe(items, expected.substr(0, expected.find(' '))), expected) << c.code;
    }
    for (const char* label : c.absent) EXPECT_FALSE(find(items, label)) << c.code << " " << label;
    if (!c.offered.empty() && c.offered[0].starts_with("Red")) {
      ASSERT_TRUE(find(items, "mix"));
      EXPECT_FALSE(find(items, "mix")->import_text) << "already imported";
    }
  }
}

// Deeper down, the import still starts at the root; the root module's own
// definitions have no module to import them from, and every module reaches
// them, private ones too. A private item of the parent is out of reach.
TEST(ScopeCompletion, ImportsFromANestedModule) {
  const Fixture f = cursor_fixture({
      {1, "/w/main.kez", "pub fn top() {}\nfn main() {}"},
      {2, "/w/a.kez", "pub fn near() {}\nfn near_private() {}\n"},
      {3, "/w/a/b.kez", "fn g() { $0 }\n"},
      {4, "/w/a/c.kez", "pub fn sibling() {}\n"},
  });
  const std::vector<CompletionItem> items = complete(f);
  ASSERT_TRUE(find(items, "sibling"));
  EXPECT_EQ(find(items, "sibling")->import_text, "use a::c::sibling;");
  ASSERT_TRUE(find(items, "near"));
  EXPECT_EQ(find(items, "near")->import_text, "use a::near;");
  ASSERT_TRUE(find(items, "top"));
  EXPECT_FALSE(find(items, "top")->import_text);
  ASSERT_TRUE(find(items, "main"));
  EXPECT_FALSE(find(items, "main")->import_text);
  EXPECT_FALSE(find(items, "near_private"));
}

TEST(ScopeCompletion, InsideTheDeclaringModuleNoImport) {
  const Fixture f = cursor_fixture({
      {1, "/w/main.kez", "fn main() {}"},
      {2, "/w/util.kez", "pub fn clamp(v: i64) -> i64 { v }\nfn g() { $0 }\n"},
  });
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_EQ(describe(items, "clamp"), "clamp 4 88 fn clamp(i64) -> i64");
  EXPECT_TRUE(find(items, "clamp")->same_module);
  EXPECT_FALSE(find(items, "clamp")->import_text);
}

// A standard function imported under another name is offered by that
// name, as a call of it; the library lists it only under its own.
TEST(ScopeCompletion, StandardFunctionByItsImportedName) {
  struct Case {
    const char* source;
    const char* expected;  // `describe` of "say"
  };
  const std::vector<Case> cases = {
      {"use print as say;\nfn main() { s$0 }", "say 4 85 fn say(template: String, ...) -> ()"},
      {"use format as say;\nlet x = s$0", "say 4 85 fn say(template: String, ...) -> String"},
      {"use print as say;\nfn main() { let v: s$0 }", "absent"},
      {"use no_such_function as say;\nfn main() { s$0 }", "absent"},
      {"use print;\nfn main() { s$0 }", "absent"},
  };
  for (const Case& c : cases) {
    const std::vector<CompletionItem> items = complete(scope_fixture(c.source));
    EXPECT_EQ(describe(items, "say"), c.expected) << c.source;
    const CompletionItem* say = find(items, "say");
    if (say == nullptr) continue;
    ASSERT_TRUE(say->insert) << c.source;
    const auto* call = std::get_if<CompletionInsert::Callable>(&say->insert->value);
    ASSERT_NE(call, nullptr) << c.source;
    EXPECT_EQ(call->name, "say") << c.source;
    EXPECT_EQ(call->params.front(), "template: String") << c.source;
    EXPECT_TRUE(say->documentation) << c.source;
  }
  // The program's own `print` is what the import names then.
  const std::vector<CompletionItem> own =
      complete(scope_fixture("fn print(n: i64) {}\nuse print as say;\nfn main() { s$0 }"));
  const CompletionItem* say = find(own, "say");
  EXPECT_TRUE(say == nullptr || say->detail != "fn say(template: String, ...) -> ()") << describe(say);
}

// The imports are read from the tree the project's map was built from: a
// completion after an edit lowers no item tree of its own, where each first
// completion after a keystroke lowered the whole file again.
TEST(ScopeCompletion, ReadsImportsWithoutLoweringTheFileAgain) {
  const Fixture f = scope_fixture("use print as say;\nfn main() { s$0 }");
  const analysis::BaseDb& db = f.analysis.db();
  (void)f.analysis.member_index_for_project(kProject);
  const std::uint64_t lowered = db.stats_for_test().item_trees;
  EXPECT_EQ(describe(complete(f), "say"), "say 4 85 fn say(template: String, ...) -> ()");
  EXPECT_EQ(db.stats_for_test().item_trees, lowered);
}

TEST(ScopeCompletion, TypePositionOffersTypesOnly) {
  const Fixture f = cursor_fixture({
      {1, "/w/main.kez",
       "struct Here {}\nenum Kind { A }\ntrait Show {}\nfn helper() {}\nfn main() { let a = 1; let v: $0 }"},
      {2, "/w/util.kez", "pub fn clamp() {}\n"},
  });
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_TRUE(find(items, "Here"));
  EXPECT_TRUE(find(items, "Kind"));
  EXPECT_TRUE(find(items, "Show"));
  EXPECT_FALSE(find(items, "helper"));
  EXPECT_FALSE(find(items, "a")) << "no locals in a type";
  EXPECT_TRUE(find(items, "clamp")) << "other modules' definitions are not narrowed";
  for (const CompletionItem& item : items) {
    if (item.kind == CompletionKind::Keyword) {
      EXPECT_TRUE(item.label == "if let" || item.label == "while let") << item.label;
    }
  }
}

TEST(ScopeCompletion, PositionDecidesTheVocabulary) {
  struct Case {
    const char* source;
    std::vector<std::string> present;  // "label score"
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"fn main() { let a = 1; let v: $0 }", {"i64 90", "bool 90", "if let 51", "while let 51"}, {"let", "a", "Some"}},
      {"fn main() { let a = 1; let v = a + $0 }", {"i64 88", "f64 88", "bool 40", "a 98", "let 50"}, {"fn", "struct"}},
      {"fn main() { $0 }", {"fn 50", "struct 50", "self 50", "Some 35"}, {}},
      {"struct P {}\nimpl P { fn m(&self) { $0 } }", {"self 98"}, {}},
      // Methods are reached through their type or a value; an impl's name
      // is no name to write.
      {"struct P {}\nimpl P { fn put(&self) {} fn make() -> P { P {} } }\nfn main() { $0 }", {"P 88", "main 88"},
       {"put", "make", "impl P"}},
      // After `->` comes a return type, and nothing else.
      {"struct Here {}\nfn helper() {}\nfn f() -> $0", {"Here 88", "i64 90", "Vec 90"}, {"helper", "let", "if", "Some"}},
      {"struct Here {}\nfn helper() {}\nfn f(a: i64) ->$0 {}", {"Here 88", "i64 90"}, {"helper", "a", "return"}},
      {"struct Here {}\nfn helper() {}\nfn f() -> He$0 {}", {"Here 88"}, {"helper"}},
      {"fn main() { let c = |x: i64| -> $0 }", {"i64 90"}, {"x", "c", "let"}},
      {"fn apply(g: fn(i64) -> $0) {}", {"i64 90"}, {"apply", "fn"}},
  };
  for (const Case& c : cases) {
    const std::vector<CompletionItem> items = complete(scope_fixture(c.source));
    for (const std::string& wanted : c.present) {
      const std::string label = wanted.substr(0, wanted.rfind(' '));
      const CompletionItem* item = find(items, label);
      ASSERT_NE(item, nullptr) << c.source << ": " << label;
      EXPECT_EQ(label + " " + std::to_string(item->score()), wanted) << c.source;
    }
    for (const std::string& label : c.absent) EXPECT_FALSE(find(items, label)) << c.source << ": " << label;
  }
}

// After the colon of a struct literal's field comes its value.
TEST(ScopeCompletion, StructLiteralFieldValueIsAnExpressionPosition) {
  for (const char* value : {"$0", "w$0", "1, b: w$0", "w$0 + 1"}) {
    const std::vector<CompletionItem> items = complete(scope_fixture(
        std::string("struct P { a: i64, b: i64 }\nfn f(width: i64) -> P {\n  P { a: ") + value + " }\n}"));
    EXPECT_TRUE(find(items, "width")) << value;
  }
}

TEST(ScopeCompletion, FieldDeclarationIsATypePosition) {
  const Fixture f = scope_fixture("struct Here {}\nfn helper() {}\nstruct P { x: H$0 }");
  const std::vector<CompletionItem> items = complete(f);
  EXPECT_TRUE(find(items, "Here"));
  EXPECT_FALSE(find(items, "helper"));
}

// ---- the expected type

TEST(ScopeCompletion, CallArgumentMarksFittingTypes) {
  // The argument being typed is what finds the parameter: "v" is typed in
  // each case, and every local's name contains it.
  const std::string decls =
      "struct P {}\nimpl P { fn put(&self, flag: bool, n: i64) {} }\nfn take(n: i64, s: String) {}\n";
  struct Case {
    const char* call;
    const char* exact;
    const char* compatible;
    const char* neither;
  };
  const std::vector<Case> cases = {
      {"take(v$0)", "v_int", "v_float", "v_str"},
      {"take(1, v$0)", "v_str", "-", "v_int"},
      {"take(take(v$0, \"a\"), 2)", "v_int", "v_float", "v_str"},
      {"p.put(true, v$0)", "v_int", "v_float", "v_str"},
      {"p.put(v$0)", "v_flag", "-", "v_int"},
  };
  for (const Case& c : cases) {
    const Fixture f = scope_fixture(decls + "fn f(p: P, v_flag: bool) { let v_int = 1; let v_float = 1.5; "
                                      "let v_str = \"a\"; " + c.call + " }");
    const std::vector<CompletionItem> items = complete(f);
    const CompletionItem* exact = find(items, c.exact);
    ASSERT_NE(exact, nullptr) << c.call;
    EXPECT_TRUE(exact->exact_type_match) << c.call;
    EXPECT_FALSE(exact->compatible_type) << c.call;
    if (std::string_view(c.compatible) != "-") {
      ASSERT_TRUE(find(items, c.compatible)) << c.call;
      EXPECT_TRUE(find(items, c.compatible)->compatible_type) << c.call;
      EXPECT_FALSE(find(items, c.compatible)->exact_type_match) << c.call;
    }
    ASSERT_TRUE(find(items, c.neither)) << c.call;
    EXPECT_FALSE(find(items, c.neither)->exact_type_match || find(items, c.neither)->compatible_type) << c.call;
  }
}

TEST(ScopeCompletion, ArgumentPastTheParametersExpectsNothing) {
  const Fixture f = scope_fixture("fn take(n: i64) {}\nfn f() { let v = 1; take(1, v$0) }");
  const CompletionItem* v = find(complete(f), "v");
  ASSERT_NE(v, nullptr);
  EXPECT_FALSE(v->exact_type_match || v->compatible_type);
}

// ---- ranges and order

TEST(ScopeCompletion, TypedPrefixIsTheReplaceRange) {
  const Fixture f = scope_fixture("fn main() { let value = 1; let other = 2; va$0 }");
  const std::vector<CompletionItem> items = complete(f);
  ASSERT_TRUE(find(items, "value"));
  EXPECT_FALSE(find(items, "other"));
  for (const CompletionItem& item : items) {
    ASSERT_TRUE(item.replace_range) << item.label;
    EXPECT_EQ(f.text.substr(item.replace_range->start, item.replace_range->length()), "va") << item.label;
  }
  const Fixture empty = scope_fixture("fn main() { let value = 1; $0 }");
  for (const CompletionItem& item : complete(empty)) EXPECT_FALSE(item.replace_range) << item.label;
}

TEST(ScopeCompletion, OrderIsRankedAndRepeatable) {
  const Fixture f = scope_fixture("fn zeta() {}\nfn alpha() {}\nfn main() { let mid = 1; mid; $0 }");
  const std::vector<CompletionItem> first = complete(f);
  EXPECT_EQ(first, complete(f));
  std::vector<std::string> ours;
  for (const CompletionItem& item : first) {
    if (item.label == "mid" || item.label == "alpha" || item.label == "zeta" || item.label == "main") {
      ours.push_back(item.label);
    }
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"mid", "alpha", "main", "zeta"}));
}

}  // namespace
}  // namespace kez::ide
