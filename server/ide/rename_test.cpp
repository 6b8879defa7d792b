// Prepare-rename and rename at a cursor: which name would change, the
// identifier rule for the new name, and the files a rename may not touch.
#include "server/ide/rename.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;

// "name 1@16" or "none".
std::string prepared(const Fixture& f) {
  const auto target = prepare_rename(f.analysis, f.position);
  if (!target) return "none";
  return target->name + " " + std::to_string(target->file.value) + "@" + std::to_string(target->range.start) + "-" +
         std::to_string(target->range.end);
}

const char* const kLibrary = "pub fn shared() -> i64;\n";

TEST(PrepareRename, CursorTable) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a local's use", {{1, "/w/main.kez", "fn main() { let value = 1; val$0ue; }"}}, "value 1@16-21"},
      {"a function's use in another file",
       {{1, "/w/main.kez", "fn main() { util::he$0lp(); }"}, {2, "/w/util.kez", "pub fn help() {}"}},
       "help 2@7-11"},
      {"a declaration", {{1, "/w/main.kez", "struct Po$0int {}"}}, "Point 1@7-12"},
      {"an impl header's type", {{1, "/w/main.kez", "struct Point {}\nimpl Poi$0nt {}"}}, "Point 1@7-12"},
      {"white space", {{1, "/w/main.kez", "fn main() { $0 }"}}, "none"},
      {"a standard function", {{1, "/w/main.kez", "fn main() { pri$0nt(\"a\"); }"}}, "none"},
      {"a module of its own file",
       {{1, "/w/main.kez", "fn main() { ut$0il::help(); }"}, {2, "/w/util.kez", "pub fn help() {}"}},
       "none"},
      {"the cursor in a read-only file",
       {{1, "/w/main.kez", "fn main() {}"}, {2, "/lib/dep.kezi", "pub fn sh$0ared() -> i64;\n", analysis::kDeclarationFile}},
       "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(prepared(cursor_fixture(c.files)), c.expected) << c.name;
}

TEST(Rename, NewNamesMustBeAsciiIdentifiers) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "fn main() { let $0x = 1; x; }"}});
  // Keywords are spelled like names but would not parse as one; words
  // that only look like keywords (a prefix, another case) are names.
  for (const char* bad : {"1x", "a-b", "\xc3\xa9", "", "a b", "fn", "self", "true", "match", "extern", "let"}) {
    EXPECT_EQ(rename(f.analysis, f.position, bad), std::unexpected(RenameError{RenameError::NotAnIdentifier{bad}}))
        << bad;
  }
  for (const char* good : {"_", "x2", "_Ab_9", "fns", "True", "matches"}) {
    const auto change = rename(f.analysis, f.position, good);
    ASSERT_TRUE(change) << good;
    ASSERT_EQ(change->file_edits.size(), 1u);
    EXPECT_EQ(change->file_edits[0].edits,
              (std::vector<TextEdit>{{core::TextRange(16, 17), good}, {core::TextRange(23, 24), good}}));
  }
}

// The texts of the files a rename edits, with its edits applied, in file
// order; "refused" when the rename fails.
std::vector<std::string> renamed_texts(const Fixture& f, const char* new_name) {
  const auto change = rename(f.analysis, f.position, new_name);
  if (!change) return {"refused"};
  std::vector<std::string> out;
  for (const FileEdit& edit : change->file_edits) {
    std::string text;
    for (const test::FileSpec& spec : f.files) {
      if (spec.id == edit.file.value) text = spec.text;
    }
    // Ascending and disjoint, so applying from the end keeps the earlier
    // ranges valid.
    for (auto it = edit.edits.rbegin(); it != edit.edits.rend(); ++it) {
      text.replace(it->range.start, it->range.length(), it->new_text);
    }
    out.push_back(std::move(text));
  }
  return out;
}

TEST(Rename, TypesAreRenamedWhereverTypeSyntaxNamesThem) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"a struct in fields, signatures, impl headers and annotations",
       {{1, "/w/main.kez",
         "struct Po$0int { x: i64 }\n"
         "struct Line { a: Point, b: Vec<Point> }\n"
         "impl Point { fn flip(&self) -> Point { let p: Point = Point { x: 1 }; p } }\n"
         "fn f(p: Option<Point>, g: fn(Point) -> (Point, i64)) -> Point { Point::make() }\n"}},
       {"struct Spot { x: i64 }\n"
        "struct Line { a: Spot, b: Vec<Spot> }\n"
        "impl Spot { fn flip(&self) -> Spot { let p: Spot = Spot { x: 1 }; p } }\n"
        "fn f(p: Option<Spot>, g: fn(Spot) -> (Spot, i64)) -> Spot { Spot::make() }\n"}},
      {"a trait in impl headers, bounds and where clauses",
       {{1, "/w/main.kez",
         "trait Speak { fn speak(&self) -> i64; }\n"
         "struct Cat {}\n"
         "impl Speak for Cat { fn speak(&self) -> i64 { 1 } }\n"
         "fn talk<T: Sp$0eak>(t: T) -> i64 where T: Speak { t.speak() }\n"}},
       {"trait Spot { fn speak(&self) -> i64; }\n"
        "struct Cat {}\n"
        "impl Spot for Cat { fn speak(&self) -> i64 { 1 } }\n"
        "fn talk<T: Spot>(t: T) -> i64 where T: Spot { t.speak() }\n"}},
      {"from the type named by an inherent impl's header",
       {{1, "/w/main.kez", "struct Point {}\nimpl Po$0int { fn at() -> Point { Point {} } }\n"}},
       {"struct Spot {}\nimpl Spot { fn at() -> Spot { Spot {} } }\n"}},
      {"from the trait named by a trait impl's header",
       {{1, "/w/main.kez", "trait Speak {}\nstruct Cat {}\nimpl Spe$0ak for Cat {}\nfn f<T: Speak>(t: T) {}\n"}},
       {"trait Spot {}\nstruct Cat {}\nimpl Spot for Cat {}\nfn f<T: Spot>(t: T) {}\n"}},
      {"a generic parameter spelled like the struct is left alone",
       {{1, "/w/main.kez",
         "struct $0T {}\nfn id<T>(x: T) -> T { x }\n"
         "struct Pair<T> { a: T }\nimpl<T> Pair<T> { fn get(&self) -> T { self.a } }\n"
         "fn g(t: T) -> T { t }\n"}},
       {"struct Spot {}\nfn id<T>(x: T) -> T { x }\n"
        "struct Pair<T> { a: T }\nimpl<T> Pair<T> { fn get(&self) -> T { self.a } }\n"
        "fn g(t: Spot) -> Spot { t }\n"}},
      {"a struct reached by a path, in a function with a parameter of its name",
       {{1, "/w/main.kez", "fn f<T>(x: m::T, y: T) {}\n"}, {2, "/w/m.kez", "pub struct $0T {}\n"}},
       {"fn f<T>(x: m::Spot, y: T) {}\n", "pub struct Spot {}\n"}},
      {"imports by path and in braced lists; an alias stays",
       {{1, "/w/main.kez", "use geo::Point;\nuse geo::{Line, Point as P};\nfn f(p: Po$0int, q: P) {}\n"},
        {2, "/w/geo.kez", "pub struct Point {}\npub struct Line {}\n"}},
       {"use geo::Spot;\nuse geo::{Line, Spot as P};\nfn f(p: Spot, q: P) {}\n",
        "pub struct Spot {}\npub struct Line {}\n"}},
      {"an imported variant, by path and in a braced list",
       {{1, "/w/main.kez", "use colors::Color::Red;\nuse colors::Color::{Green, Red};\n"},
        {2, "/w/colors.kez", "pub enum Color { R$0ed, Green }\n"}},
       {"use colors::Color::Spot;\nuse colors::Color::{Green, Spot};\n", "pub enum Color { Spot, Green }\n"}},
      {"an imported variant used in a body and a pattern",
       {{1, "/w/main.kez",
         "use colors::Color::{Red};\nfn f(c: colors::Color) -> colors::Color { match c { Red => Red, _ => c } }\n"},
        {2, "/w/colors.kez", "pub enum Color { R$0ed, Green }\n"}},
       {"use colors::Color::{Spot};\nfn f(c: colors::Color) -> colors::Color { match c { Spot => Spot, _ => c } }\n",
        "pub enum Color { Spot, Green }\n"}},
      // A bare unit variant is named by the enum's module and, from the
      // root, by every module.
      {"a bare unit variant in its module and in another, as a value and a pattern",
       {{1, "/w/main.kez", "enum Color { R$0ed, Green }\nlet c = Red;\nlet n = util::f();\n"},
        {2, "/w/util.kez", "pub fn f() -> i64 { let c = Red; match c { Red => 1, _ => 2 } }\n"}},
       {"enum Color { Spot, Green }\nlet c = Spot;\nlet n = util::f();\n",
        "pub fn f() -> i64 { let c = Spot; match c { Spot => 1, _ => 2 } }\n"}},
      {"an imported function, from its declaration",
       {{1, "/w/main.kez", "use util::help;\nfn main() { help(); }\n"}, {2, "/w/util.kez", "pub fn he$0lp() {}\n"}},
       {"use util::Spot;\nfn main() { Spot(); }\n", "pub fn Spot() {}\n"}},
      {"a struct of another module named by path",
       {{1, "/w/main.kez", "fn f(p: geo::Po$0int) -> Vec<geo::Point> { [p] }\n"},
        {2, "/w/geo.kez", "pub struct Point {}\nimpl Point {}\n"}},
       {"fn f(p: geo::Spot) -> Vec<geo::Spot> { [p] }\n", "pub struct Spot {}\nimpl Spot {}\n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(renamed_texts(cursor_fixture(c.files), "Spot"), c.expected) << c.name;
}

// A member's uses are found through the types inference gives their
// receivers; each row is one receiver that must be typed.
TEST(Rename, MembersReachedThroughInferredReceivers) {
  struct Case {
    const char* name;
    std::string source;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Where an editor leaves the cursor once the name is selected.
      {"a field, the cursor right after its name in a literal",
       "struct P { x: i64 }\nfn f() -> i64 { let p = P { x$0: 1 }; p.x }\n",
       "struct P { Spot: i64 }\nfn f() -> i64 { let p = P { Spot: 1 }; p.Spot }\n"},
      {"a method, the cursor right after its name in a call",
       "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn f(p: P) -> i64 { p.get$0() }\n",
       "struct P {}\nimpl P { fn Spot(&self) -> i64 { 1 } }\nfn f(p: P) -> i64 { p.Spot() }\n"},
      {"a bound's method called on a closure parameter",
       "trait Describe { fn desc$0ribe(&self) -> String; }\nstruct M {}\n"
       "impl Describe for M { fn describe(&self) -> String { \"m\" } }\n"
       "fn all<T: Describe>(items: Vec<T>) -> Vec<String> { items.iter().map(|item| item.describe()).collect() }\n",
       "trait Describe { fn Spot(&self) -> String; }\nstruct M {}\n"
       "impl Describe for M { fn Spot(&self) -> String { \"m\" } }\n"
       "fn all<T: Describe>(items: Vec<T>) -> Vec<String> { items.iter().map(|item| item.Spot()).collect() }\n"},
      {"a field of a negated value",
       "struct Money { ce$0nts: i64 }\nimpl Neg for Money { fn neg(self) -> Money { Money { cents: 0 - self.cents } } }\n"
       "fn f(m: Money) -> i64 { (-m).cents }\n",
       "struct Money { Spot: i64 }\nimpl Neg for Money { fn neg(self) -> Money { Money { Spot: 0 - self.Spot } } }\n"
       "fn f(m: Money) -> i64 { (-m).Spot }\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(renamed_texts(cursor_fixture({{1, "/w/main.kez", c.source}}), "Spot"),
              std::vector<std::string>{c.expected})
        << c.name;
  }
}

// Its name is its file's path: a text edit would only write the new name
// in front of the file's first item.
TEST(Rename, ModulesOfTheirOwnFilesAreNotRenamed) {
  for (const char* main : {"fn main() { ut$0il::help(); }", "fn main() { util::help(); }\nfn f(p: ut$0il::P) {}"}) {
    const Fixture f =
        cursor_fixture({{1, "/w/main.kez", main}, {2, "/w/util.kez", "pub fn help() {}\npub struct P {}\n"}});
    EXPECT_EQ(rename(f.analysis, f.position, "tools"), std::unexpected(RenameError{RenameError::NothingToRename{}}))
        << main;
  }
}

// Each alternative of an arm binds the name once; the arm's uses stand for
// all of them.
TEST(Rename, BindingsOfAnArmsAlternativesAreNotRenamed) {
  const char* const kEnum = "enum E { A(i64), B(i64) }\n";
  for (const char* body : {"fn f(e: E) -> i64 { match e { E::A($0x) | E::B(x) => x + 1 } }",
                           "fn f(e: E) -> i64 { match e { E::A(x) | E::B($0x) => x + 1 } }",
                           "fn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => $0x + 1 } }"}) {
    const Fixture f = cursor_fixture({{1, "/w/main.kez", std::string(kEnum) + body}});
    EXPECT_EQ(prepared(f), "none") << body;
    EXPECT_EQ(rename(f.analysis, f.position, "y"), std::unexpected(RenameError{RenameError::NothingToRename{}}))
        << body;
  }
  // An arm of one pattern binds the name once.
  const Fixture f = cursor_fixture(
      {{1, "/w/main.kez", std::string(kEnum) + "fn f(e: E) -> i64 { match e { E::A($0x) => x + 1, E::B(x) => x } }"}});
  EXPECT_EQ(renamed_texts(f, "y"),
            (std::vector<std::string>{std::string(kEnum) +
                                      "fn f(e: E) -> i64 { match e { E::A(y) => y + 1, E::B(x) => x } }"}));
}

// `a + b` runs the `add` of the `Add` impl by that name: the method and
// the operator must keep meeting. Each row puts the cursor somewhere on such
// a method; the controls are methods of the same name that no operator calls.
TEST(Rename, MethodsThatOperatorsCallKeepTheirNames) {
  const std::string program =
      "struct M { v: i64 }\n"
      "impl Add for M { fn a@dd(self, o: M) -> M { M { v: self.v + o.v } } }\n"
      "impl Sub for M { fn s@ub(self, o: M) -> M { M { v: self.v - o.v } } }\n"
      "impl Mul for M { fn m@ul(self, o: M) -> M { o } }\n"
      "impl Div for M { fn d@iv(self, o: M) -> M { o } }\n"
      "impl Rem for M { fn r@em(self, o: M) -> M { o } }\n"
      "impl Neg for M { fn n@eg(self) -> M { M { v: 0 - self.v } } }\n"
      "impl PartialEq for M { fn e@q(self, o: M) -> bool { self.v == o.v } }\n"
      "impl M { fn t@otal(self, o: M) -> M { self.a@dd(o) } }\n"
      "struct Bag {}\nimpl Bag { fn a@dd(&self, n: i64) -> i64 { n } }\n"
      "trait Sum { fn a@dd(&self) -> i64; }\nimpl Sum for Bag { fn add(&self) -> i64 { 1 } }\n"
      "fn f(a: M, b: M) -> M { -(a + b) }\n"
      "impl ToString for M { fn t@o_string(&self) -> String { \"m\" } }\n"
      "impl Clone for M { fn c@lone(&self) -> M { M { v: self.v } } }\n"
      "fn text<T: ToString + Clone>(x: T) -> String { x.clone().to_string() }\n";
  struct Case {
    int marker;  // the n-th "@" is the cursor
    const char* refused;  // the method's name, or "" when the rename goes ahead
  };
  const std::vector<Case> cases = {
      {0, "add"}, {1, "sub"}, {2, "mul"}, {3, "div"}, {4, "rem"}, {5, "neg"}, {6, "eq"},
      {8, "add"},  // a call of the operator's method by its name
      {7, ""},     // a method of the type that no operator calls
      {9, ""},     // an inherent `add` of another type
      {10, ""},    // a trait's `add`, the program's own trait
      // What a type parameter's value is asked for by name.
      {11, "to_string"}, {12, "clone"},
  };
  for (const Case& c : cases) {
    std::string source;
    int seen = 0;
    for (const char ch : program) {
      if (ch != '@') {
        source += ch;
      } else if (seen++ == c.marker) {
        source += "$0";
      }
    }
    const Fixture f = cursor_fixture({{1, "/w/main.kez", source}});
    const auto change = rename(f.analysis, f.position, "plus");
    if (*c.refused != '\0') {
      EXPECT_EQ(prepared(f), "none") << c.marker;
      EXPECT_EQ(change, std::unexpected(RenameError{RenameError::OperatorMethod{c.refused}})) << c.marker;
    } else {
      EXPECT_NE(prepared(f), "none") << c.marker;
      EXPECT_TRUE(change) << c.marker;
    }
  }
}

TEST(Rename, EditsEveryFileThatUsesTheDefinition) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "fn main() { util::f$0(); util::f(); }"},
                       {2, "/w/util.kez", "pub fn f() {}\nfn g() { f(); }"}});
  const auto change = rename(f.analysis, f.position, "run");
  ASSERT_TRUE(change);
  const std::vector<FileEdit> expected{
      {FileId(1), {{core::TextRange(18, 19), "run"}, {core::TextRange(29, 30), "run"}}},
      {FileId(2), {{core::TextRange(7, 8), "run"}, {core::TextRange(23, 24), "run"}}},
  };
  EXPECT_EQ(change->file_edits, expected);
}

// `P { x }` names a field and a local at once; renaming either keeps the
// other's name by writing the field out in full.
TEST(Rename, ShorthandFieldsAreWrittenOut) {
  struct Case {
    const char* name;
    const char* source;
    const char* renamed;  // the whole text after the rename to `n`
  };
  const std::vector<Case> cases = {
      {"the field, used in a literal's shorthand", "struct P { $0x: i64 }\nfn m(x: i64) -> P { P { x } }",
       "struct P { n: i64 }\nfn m(x: i64) -> P { P { n: x } }"},
      {"the local that fills a literal's shorthand", "struct P { x: i64 }\nfn m($0x: i64) -> P { P { x } }",
       "struct P { x: i64 }\nfn m(n: i64) -> P { P { x: n } }"},
      {"the local a pattern's shorthand binds",
       "struct P { x: i64 }\nfn g(p: P) -> i64 { match p { P { x, .. } => $0x } }",
       "struct P { x: i64 }\nfn g(p: P) -> i64 { match p { P { x: n, .. } => n } }"},
      {"the local a pattern's shorthand binds after a field with a sub-pattern",
       "struct P { x: i64, y: i64 }\nfn g(p: P) -> i64 { match p { P { x: 0, y } => $0y, _ => 0 } }",
       "struct P { x: i64, y: i64 }\nfn g(p: P) -> i64 { match p { P { x: 0, y: n } => n, _ => 0 } }"},
      {"a field whose shorthand follows a nested pattern",
       "struct In { a: i64 }\nstruct P { i: In, $0y: i64 }\nfn g(p: P) -> i64 { match p { P { i: In { a }, y } => a + y } }",
       "struct In { a: i64 }\nstruct P { i: In, n: i64 }\nfn g(p: P) -> i64 { match p { P { i: In { a }, n: y } => a + y } }"},
      {"a field written out stays as it is", "struct P { $0x: i64 }\nfn m(v: i64) -> P { P { x: v } }",
       "struct P { n: i64 }\nfn m(v: i64) -> P { P { n: v } }"},
  };
  for (const Case& c : cases) {
    Fixture f = cursor_fixture({{1, "/w/main.kez", c.source}});
    const auto change = rename(f.analysis, f.position, "n");
    ASSERT_TRUE(change) << c.name;
    ASSERT_EQ(change->file_edits.size(), 1u) << c.name;
    std::string text = f.text;
    const std::vector<TextEdit>& edits = change->file_edits[0].edits;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
      text.replace(edit->range.start, edit->range.length(), edit->new_text);
    }
    EXPECT_EQ(text, c.renamed) << c.name;
  }
}

// Every file's text after the change: the fixture's texts with the edits
// applied, in file order.
std::vector<std::string> applied(const Fixture& f, const SourceChange& change) {
  std::vector<std::string> out;
  for (const test::FileSpec& spec : f.files) {
    std::string text = spec.text;
    for (const FileEdit& file_edit : change.file_edits) {
      if (file_edit.file != FileId(spec.id)) continue;
      for (auto edit = file_edit.edits.rbegin(); edit != file_edit.edits.rend(); ++edit) {
        text.replace(edit->range.start, edit->range.length(), edit->new_text);
      }
    }
    out.push_back(std::move(text));
  }
  return out;
}

// Record patterns name fields too: renaming a field rewrites them, and a
// shorthand keeps its local by being written out; renaming the local a
// shorthand binds keeps the field. The types live in another file.
TEST(Rename, FieldsInRecordPatterns) {
  const std::string geo =
      "pub struct P { pub x: i64, pub y: i64 }\n"
      "pub struct In { pub a: i64 }\npub struct Out { pub inner: In, pub b: i64 }\n"
      "pub enum Shape { Rect { w: i64, h: i64 }, Line { w: i64 }, Dot }\n";
  struct Case {
    const char* name;
    std::string geo;   // "$0" may mark the cursor here
    std::string main;  // or here; the project's entry
    std::vector<std::string> renamed;  // main, geo after the rename to `n`
  };
  const std::vector<Case> cases = {
      {"a struct's field from its declaration",
       "pub struct P { pub $0x: i64, pub y: i64 }\n",
       "fn f(p: geo::P) -> i64 { match p { geo::P { x: 0, y } => y, geo::P { x, .. } => x } }\n"
       "let q = geo::P { x: 1, y: 2 };",
       {"fn f(p: geo::P) -> i64 { match p { geo::P { n: 0, y } => y, geo::P { n: x, .. } => x } }\n"
        "let q = geo::P { n: 1, y: 2 };",
        "pub struct P { pub n: i64, pub y: i64 }\n"}},
      {"a struct's field from a pattern that writes it out",
       geo,
       "fn f(p: geo::P) -> i64 { match p { geo::P { $0x: v, .. } => v } }\nfn g(p: geo::P) -> i64 { p.x }",
       {"fn f(p: geo::P) -> i64 { match p { geo::P { n: v, .. } => v } }\nfn g(p: geo::P) -> i64 { p.n }",
        "pub struct P { pub n: i64, pub y: i64 }\n"
        "pub struct In { pub a: i64 }\npub struct Out { pub inner: In, pub b: i64 }\n"
        "pub enum Shape { Rect { w: i64, h: i64 }, Line { w: i64 }, Dot }\n"}},
      {"a variant's field, in an if let and a literal",
       "pub enum Shape { Rect { $0w: i64, h: i64 }, Line { w: i64 }, Dot }\n",
       "fn f(s: geo::Shape) -> i64 { if let geo::Shape::Rect { w, h } = s { return w * h; } 0 }\n"
       "fn g(s: geo::Shape) -> i64 { match s { geo::Shape::Line { w } => w, _ => 0 } }\n"
       "let s = geo::Shape::Rect { w: 3, h: 4 };",
       {"fn f(s: geo::Shape) -> i64 { if let geo::Shape::Rect { n: w, h } = s { return w * h; } 0 }\n"
        "fn g(s: geo::Shape) -> i64 { match s { geo::Shape::Line { w } => w, _ => 0 } }\n"
        "let s = geo::Shape::Rect { n: 3, h: 4 };",
        "pub enum Shape { Rect { n: i64, h: i64 }, Line { w: i64 }, Dot }\n"}},
      {"a field of a nested pattern",
       "pub struct In { pub $0a: i64 }\npub struct Out { pub inner: In, pub b: i64 }\n",
       "fn f(o: geo::Out) -> i64 { match o { geo::Out { inner: geo::In { a }, b } => a + b } }",
       {"fn f(o: geo::Out) -> i64 { match o { geo::Out { inner: geo::In { n: a }, b } => a + b } }",
        "pub struct In { pub n: i64 }\npub struct Out { pub inner: In, pub b: i64 }\n"}},
  };
  for (const Case& c : cases) {
    Fixture f = cursor_fixture({{1, "/w/main.kez", c.main}, {2, "/w/geo.kez", c.geo}});
    const auto change = rename(f.analysis, f.position, "n");
    if (!change) {
      ADD_FAILURE() << c.name;
      continue;
    }
    EXPECT_EQ(applied(f, *change), c.renamed) << c.name;
  }
}

// A trait's method and the methods implementing it keep one name, from
// whichever of them the rename starts; a method of no trait renames alone.
TEST(Rename, TraitMethodsAndTheirImplementationsTogether) {
  const std::string program =
      "trait Area { fn ar@ea(&self) -> i64; }\n"
      "struct P {}\nstruct Q {}\n"
      "impl Area for P { fn ar@ea(&self) -> i64 { 1 } }\n"
      "impl Area for Q { fn ar@ea(&self) -> i64 { 2 } }\n"
      "impl P { fn ar@ea2(&self) -> i64 { self.area() } }\n"
      "fn show(a: &dyn Area) -> i64 { a.area() }\n";
  const std::string renamed_family =
      "trait Area { fn size(&self) -> i64; }\n"
      "struct P {}\nstruct Q {}\n"
      "impl Area for P { fn size(&self) -> i64 { 1 } }\n"
      "impl Area for Q { fn size(&self) -> i64 { 2 } }\n"
      "impl P { fn area2(&self) -> i64 { self.size() } }\n"
      "fn show(a: &dyn Area) -> i64 { a.size() }\n";
  // The n-th "@" marks where the rename starts; the others are taken out.
  for (int start = 0; start < 4; ++start) {
    std::string source;
    int seen = 0;
    for (const char c : program) {
      if (c != '@') {
        source += c;
      } else if (seen++ == start) {
        source += "$0";
      }
    }
    Fixture f = cursor_fixture({{1, "/w/main.kez", source}});
    const auto change = rename(f.analysis, f.position, "size");
    ASSERT_TRUE(change) << start;
    ASSERT_EQ(change->file_edits.size(), 1u) << start;
    std::string text = f.text;
    const std::vector<TextEdit>& edits = change->file_edits[0].edits;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
      text.replace(edit->range.start, edit->range.length(), edit->new_text);
    }
    if (start < 3) {
      EXPECT_EQ(text, renamed_family) << start;
    } else {
      EXPECT_EQ(edits.size(), 1u) << "a method of no trait renames alone";
    }
  }
}

// What a rename does: every edited file's text after it, or, when the new
// name is taken, the text of the file that holds what is in the way, with
// that name bracketed.
std::vector<std::string> rename_outcome(const Fixture& f, const char* new_name) {
  const auto change = rename(f.analysis, f.position, new_name);
  if (change) return renamed_texts(f, new_name);
  const auto* taken = std::get_if<RenameError::NameConflict>(&change.error().value);
  if (taken == nullptr) return {"refused otherwise: " + std::to_string(change.error().value.index())};
  EXPECT_EQ(taken->name, new_name);
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != taken->file) continue;
    std::string text = spec.text;
    text.insert(taken->range.end, "]");
    text.insert(taken->range.start, "[");
    return {"taken: " + text};
  }
  return {"taken in an unknown file"};
}

// Renames at the fixture's cursor, each with its outcome as
// `rename_outcome` renders it.
struct OutcomeCase {
  const char* name;
  std::vector<test::FileSpec> files;
  const char* new_name;
  std::vector<std::string> expected;
};
void expect_outcomes(const std::vector<OutcomeCase>& cases) {
  for (const OutcomeCase& c : cases) {
    EXPECT_EQ(rename_outcome(cursor_fixture(c.files), c.new_name), c.expected) << c.name;
  }
}

// A new name already in reach would change what some use names: a use of
// the renamed name would come to mean the other thing, or the other
// thing's uses the renamed one. Such renames are refused, pointing at what
// is in the way; a name that shadows nothing in reach is taken.
TEST(Rename, NamesAlreadyInReachAreRefused) {
  const std::vector<OutcomeCase> cases = {
      // Locals.
      {"a later local visible at a use",
       {{1, "/w/main.kez", "fn f() -> i64 { let $0a = 1; let b = 2; a + b }"}},
       "b",
       {"taken: fn f() -> i64 { let a = 1; let [b] = 2; a + b }"}},
      {"an outer local the renamed one would hide",
       {{1, "/w/main.kez", "fn f() -> i64 { let b = 2; let $0a = 1; a }"}},
       "b",
       {"taken: fn f() -> i64 { let [b] = 2; let a = 1; a }"}},
      {"a parameter, renamed from a use",
       {{1, "/w/main.kez", "fn f(b: i64) -> i64 { let a = 1; $0a + b }"}},
       "b",
       {"taken: fn f([b]: i64) -> i64 { let a = 1; a + b }"}},
      {"a closure's parameter named like a captured local",
       {{1, "/w/main.kez", "fn f() -> i64 { let a = 1; let g = |$0x: i64| x + a; g(2) }"}},
       "a",
       {"taken: fn f() -> i64 { let [a] = 1; let g = |x: i64| x + a; g(2) }"}},
      {"a function called where the local is in scope",
       {{1, "/w/main.kez", "fn g() -> i64 { 1 }\nfn f() -> i64 { let $0a = 1; a + g() }"}},
       "g",
       {"taken: fn g() -> i64 { 1 }\nfn f() -> i64 { let a = 1; a + [g]() }"}},
      {"a local of an ended block is out of reach",
       {{1, "/w/main.kez", "fn f() -> i64 { { let b = 2; b; } let $0a = 1; a }"}},
       "b",
       {"fn f() -> i64 { { let b = 2; b; } let b = 1; b }"}},
      {"a local declared inside the reach keeps its uses",
       {{1, "/w/main.kez", "fn f() -> i64 { let $0a = 1; let c = a; { let b = 2; b + c } }"}},
       "b",
       {"fn f() -> i64 { let b = 1; let c = b; { let b = 2; b + c } }"}},
      {"a local of another function",
       {{1, "/w/main.kez", "fn g() { let b = 1; }\nfn f() -> i64 { let $0a = 1; a }"}},
       "b",
       {"fn g() { let b = 1; }\nfn f() -> i64 { let b = 1; b }"}},
      {"the name it already has", {{1, "/w/main.kez", "fn f() -> i64 { let $0a = 1; a }"}}, "a",
       {"fn f() -> i64 { let a = 1; a }"}},
      // Definitions of a module.
      {"another function of the module",
       {{1, "/w/main.kez", "fn $0f() {}\nfn g() {}\nfn main() { f(); g(); }"}},
       "g",
       {"taken: fn f() {}\nfn [g]() {}\nfn main() { f(); g(); }"}},
      {"a type of the module",
       {{1, "/w/main.kez", "struct $0P {}\nenum E { A }\n"}},
       "E",
       {"taken: struct P {}\nenum [E] { A }\n"}},
      {"a name the module imports",
       {{1, "/w/main.kez", "use util::help;\nfn $0f() {}\nfn main() { help(); f(); }"},
        {2, "/w/util.kez", "pub fn help() {}\n"}},
       "help",
       {"taken: pub fn [help]() {}\n"}},
      {"a local in sight where the function is called",
       {{1, "/w/main.kez", "fn $0g() -> i64 { 1 }\nfn f() -> i64 { let a = 1; a + g() }"}},
       "a",
       {"taken: fn g() -> i64 { 1 }\nfn f() -> i64 { let [a] = 1; a + g() }"}},
      {"a function of another module that this one does not import",
       {{1, "/w/main.kez", "fn $0f() {}\nfn main() { f(); }"}, {2, "/w/util.kez", "pub fn g() {}\n"}},
       "g",
       {"fn g() {}\nfn main() { g(); }"}},
      // Variants are named beside their module's top-level items.
      {"a variant named like a function of its module",
       {{1, "/w/main.kez", "enum E { $0A }\nfn B() {}\n"}},
       "B",
       {"taken: enum E { A }\nfn [B]() {}\n"}},
      {"a function named like a variant of its module",
       {{1, "/w/main.kez", "fn $0f() {}\nenum E { B }\n"}},
       "B",
       {"taken: fn f() {}\nenum E { [B] }\n"}},
      {"a variant named like a variant of another enum",
       {{1, "/w/main.kez", "enum E { $0A }\nenum F { B }\n"}},
       "B",
       {"taken: enum E { A }\nenum F { [B] }\n"}},
      {"a variant named like a function of another module",
       {{1, "/w/main.kez", "enum E { $0A }\nfn main() { let e = E::A; }"}, {2, "/w/util.kez", "pub fn B() {}\n"}},
       "B",
       {"enum E { B }\nfn main() { let e = E::B; }"}},
      // Modules that use the definition. An import binds the new name in
      // its module; a bare name is looked up from its module outwards.
      {"a module that imports the function has a function of the new name",
       {{1, "/w/main.kez", "use util::f;\nfn g() {}\nfn main() { f(); g(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "g",
       {"taken: use util::f;\nfn [g]() {}\nfn main() { f(); g(); }"}},
      {"a module that imports the function imports the new name too",
       {{1, "/w/main.kez", "use util::f;\nuse other::g;\nfn main() { f(); g(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"},
        {3, "/w/other.kez", "pub fn g() {}\n"}},
       "g",
       {"taken: pub fn [g]() {}\n"}},
      {"a module that imports the struct has an enum of the new name",
       {{1, "/w/main.kez", "use shapes::P;\nenum Q { X }\nfn main() { let p = P {}; }"},
        {2, "/w/shapes.kez", "pub struct $0P {}\n"}},
       "Q",
       {"taken: use shapes::P;\nenum [Q] { X }\nfn main() { let p = P {}; }"}},
      {"a module that imports the trait imports another type of the new name",
       {{1, "/w/main.kez", "use a::N;\nuse b::M;\nfn f(m: M) {}\nimpl N for M {}"},
        {2, "/w/a.kez", "pub trait $0N {}\n"},
        {3, "/w/b.kez", "pub struct M {}\n"}},
       "M",
       {"taken: pub struct [M] {}\n"}},
      {"a module that imports the variant has a function of the new name",
       {{1, "/w/main.kez", "use colors::C::{Red};\nfn Blue() {}\nfn main() { let c = Red; Blue(); }"},
        {2, "/w/colors.kez", "pub enum C { $0Red }\n"}},
       "Blue",
       {"taken: use colors::C::{Red};\nfn [Blue]() {}\nfn main() { let c = Red; Blue(); }"}},
      {"a local in sight where an importing module calls the function",
       {{1, "/w/main.kez", "use util::f;\nfn main() { let g = 1; f(); }"}, {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "g",
       {"taken: use util::f;\nfn main() { let [g] = 1; f(); }"}},
      {"a module that reaches the root's function outwards has its own of the new name",
       {{1, "/w/main.kez", "fn $0f() {}\nfn main() { f(); }"}, {2, "/w/util.kez", "fn g() {}\npub fn h() { f(); g(); }"}},
       "g",
       {"taken: fn [g]() {}\npub fn h() { f(); g(); }"}},
      {"the renamed function's module calls the root's function of the new name",
       {{1, "/w/main.kez", "fn g() {}\nfn main() { util::f(); g(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\nfn h() { g(); }"}},
       "g",
       {"taken: pub fn f() {}\nfn h() { [g](); }"}},
      {"an importing module calls the root's function of the new name",
       {{1, "/w/main.kez", "fn g() {}\nfn main() { util::h(); g(); }"},
        {2, "/w/util.kez", "use other::f;\npub fn h() { f(); g(); }"},
        {3, "/w/other.kez", "pub fn $0f() {}\n"}},
       "g",
       {"taken: use other::f;\npub fn h() { f(); [g](); }"}},
      {"a module imports the trait by the name of the root's function, which the import would bind",
       {{1, "/w/main.kez", "fn helper() {}\nfn main() { helper(); }"},
        {2, "/w/util.kez", "use shapes::P as Q;\npub fn g<T: Q>(t: T) {}\n"},
        {3, "/w/shapes.kez", "pub trait $0P {}\n"}},
       "helper",
       {"taken: fn [helper]() {}\nfn main() { helper(); }"}},
      {"an import under an alias binds the alias, not the new name",
       {{1, "/w/main.kez", "use util::f as h;\nfn g() {}\nfn main() { h(); g(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "g",
       {"use util::g as h;\nfn g() {}\nfn main() { h(); g(); }", "pub fn g() {}\n"}},
      {"a qualified use is not captured by a local or a function of the new name",
       {{1, "/w/main.kez", "fn g() {}\nfn main() { let g = 1; util::f(); g(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "g",
       {"fn g() {}\nfn main() { let g = 1; util::g(); g(); }", "pub fn g() {}\n"}},
      {"a module that uses the new name of a module it does not reach",
       {{1, "/w/main.kez", "use util::f;\nfn main() { f(); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"},
        {3, "/w/other.kez", "fn g() {}\nfn h() { g(); }"}},
       "g",
       {"use util::g;\nfn main() { g(); }", "pub fn g() {}\n"}},
      // Members.
      {"another field of the struct",
       {{1, "/w/main.kez", "struct P { $0x: i64, y: i64 }\n"}},
       "y",
       {"taken: struct P { x: i64, [y]: i64 }\n"}},
      {"a field of another struct",
       {{1, "/w/main.kez", "struct P { $0x: i64 }\nstruct Q { y: i64 }\n"}},
       "y",
       {"struct P { y: i64 }\nstruct Q { y: i64 }\n"}},
      {"a field written in a literal, named like a function of another module",
       {{1, "/w/main.kez", "fn y() {}\nfn main() { let p = geo::P { x: 1 }; y(); }"},
        {2, "/w/geo.kez", "pub struct P { $0x: i64 }\n"}},
       "y",
       {"fn y() {}\nfn main() { let p = geo::P { y: 1 }; y(); }", "pub struct P { y: i64 }\n"}},
      {"another variant of the enum",
       {{1, "/w/main.kez", "enum E { $0A, B }\n"}},
       "B",
       {"taken: enum E { A, [B] }\n"}},
      {"a method of the type in another impl",
       {{1, "/w/main.kez",
         "struct P {}\nimpl P { fn $0a(&self) -> i64 { 1 } }\nimpl P { fn b(&self) -> i64 { 2 } }\n"}},
       "b",
       {"taken: struct P {}\nimpl P { fn a(&self) -> i64 { 1 } }\nimpl P { fn [b](&self) -> i64 { 2 } }\n"}},
      {"an associated function of the type",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn $0a(&self) {}\n fn make() -> P { P {} } }\n"}},
       "make",
       {"taken: struct P {}\nimpl P { fn a(&self) {}\n fn [make]() -> P { P {} } }\n"}},
      {"a trait's method named like a method of a type implementing it",
       {{1, "/w/main.kez",
         "trait T { fn $0a(&self) -> i64; }\nstruct P {}\nimpl T for P { fn a(&self) -> i64 { 1 } }\n"
         "impl P { fn b(&self) -> i64 { 2 } }\n"}},
       "b",
       {"taken: trait T { fn a(&self) -> i64; }\nstruct P {}\nimpl T for P { fn a(&self) -> i64 { 1 } }\n"
        "impl P { fn [b](&self) -> i64 { 2 } }\n"}},
      {"a method of another type",
       {{1, "/w/main.kez",
         "struct P {}\nstruct Q {}\nimpl P { fn $0a(&self) -> i64 { 1 } }\nimpl Q { fn b(&self) -> i64 { 2 } }\n"}},
       "b",
       {"struct P {}\nstruct Q {}\nimpl P { fn b(&self) -> i64 { 1 } }\nimpl Q { fn b(&self) -> i64 { 2 } }\n"}},
  };
  expect_outcomes(cases);
}

// kezc finds a bare name in its module, then in the root, and only then
// among the standard declarations and built-in names: an item that takes
// such a name hides the standard one wherever it is found first. Refused
// where a bare use of the name would change what it means, pointing at
// that use; taken where nothing reads the standard item through it.
TEST(Rename, StandardNamesAreRefusedWhereAUseWouldMeanTheRenamedItem) {
  const std::vector<OutcomeCase> cases = {
      {"a function named like a standard function its module calls",
       {{1, "/w/main.kez", "fn $0f() {}\nfn main() { f(); print(\"a\"); }"}},
       "print",
       {"taken: fn f() {}\nfn main() { f(); [print](\"a\"); }"}},
      {"a struct named like a built-in type written in a signature",
       {{1, "/w/main.kez", "struct $0P {}\nfn f(v: Vec<i64>) -> i64 { v.len() }"}},
       "Vec",
       {"taken: struct P {}\nfn f(v: [Vec]<i64>) -> i64 { v.len() }"}},
      {"a struct named like a scalar type its own field has",
       {{1, "/w/main.kez", "fn main() {}"}, {2, "/w/util.kez", "pub struct $0P { x: i64 }\n"}},
       "i64",
       {"taken: pub struct P { x: [i64] }\n"}},
      // The standard declarations name their scalar types through the root.
      {"the root's struct named like a scalar type no source writes",
       {{1, "/w/main.kez", "struct $0P {}\nfn main() { let v = [1]; v.get(0); }"}},
       "i64",
       {"taken: struct [P] {}\nfn main() { let v = [1]; v.get(0); }"}},
      // An import's path is resolved among values first, where the root and
      // then the standard declarations are searched after the module.
      {"a type imported by the name of a standard value",
       {{1, "/w/main.kez", "use shapes::P;\nfn f<T: P>(t: T) {}"}, {2, "/w/shapes.kez", "pub trait $0P {}\n"}},
       "None",
       {"taken: use shapes::[P];\nfn f<T: P>(t: T) {}"}},
      {"a type imported by the name of a standard type, which an impl's header would name",
       {{1, "/w/main.kez", "use shapes::P;\nimpl P {}"}, {2, "/w/shapes.kez", "pub struct $0P {}\n"}},
       "Vec",
       {"taken: use shapes::[P];\nimpl P {}"}},
      {"a struct named like a built-in trait in a bound",
       {{1, "/w/main.kez", "struct $0P {}\nfn f<T: Display>(t: T) {}"}},
       "Display",
       {"taken: struct P {}\nfn f<T: [Display]>(t: T) {}"}},
      {"a struct named like a built-in trait an impl implements",
       {{1, "/w/main.kez", "struct $0P {}\nstruct M {}\nimpl Add for M { fn add(self, o: M) -> M { o } }"}},
       "Add",
       {"taken: struct P {}\nstruct M {}\nimpl [Add] for M { fn add(self, o: M) -> M { o } }"}},
      {"the root's function, named like a standard variant another module builds",
       {{1, "/w/main.kez", "fn $0f(x: i64) -> i64 { x }\nfn main() { f(1); }"},
        {2, "/w/util.kez", "pub fn g() -> Option<i64> { Some(1) }\n"}},
       "Some",
       {"taken: pub fn g() -> Option<i64> { [Some](1) }\n"}},
      {"a unit variant named like the standard None its module returns",
       {{1, "/w/main.kez", "enum E { $0A, B }\nfn f() -> Option<i64> { None }"}},
       "None",
       {"taken: enum E { A, B }\nfn f() -> Option<i64> { [None] }"}},
      {"a standard type at the head of a path",
       {{1, "/w/main.kez", "fn $0f() {}\nfn g() -> i64 { let m = HashMap::new(); m.len() }"}},
       "HashMap",
       {"taken: fn f() {}\nfn g() -> i64 { let m = [HashMap]::new(); m.len() }"}},
      {"a function another module imports, where that module calls the standard one",
       {{1, "/w/main.kez", "use util::f;\nfn main() { f(); format(\"a\"); }"},
        {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "format",
       {"taken: use util::f;\nfn main() { f(); [format](\"a\"); }"}},
      // Harmless: nothing reads the standard item through the new name.
      {"a standard name nothing uses",
       {{1, "/w/main.kez", "fn $0f() {}\nfn main() { f(); }"}},
       "print",
       {"fn print() {}\nfn main() { print(); }"}},
      {"a function of a module that the root's standard calls do not reach",
       {{1, "/w/main.kez", "fn main() { util::f(); print(\"a\"); }"}, {2, "/w/util.kez", "pub fn $0f() {}\n"}},
       "print",
       {"fn main() { util::print(); print(\"a\"); }", "pub fn print() {}\n"}},
      {"a local, a field and a method of the name keep theirs",
       {{1, "/w/main.kez",
         "struct Q { format: i64 }\nimpl Q { fn format(&self) -> i64 { self.format } }\n"
         "fn g() -> i64 { let format = 1; format }\n"
         "fn $0f(q: Q) -> i64 { let r = Q { format: 2 }; q.format() + r.format }\n"}},
       "format",
       {"struct Q { format: i64 }\nimpl Q { fn format(&self) -> i64 { self.format } }\n"
        "fn g() -> i64 { let format = 1; format }\n"
        "fn format(q: Q) -> i64 { let r = Q { format: 2 }; q.format() + r.format }\n"}},
      {"a method named like a standard function",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn $0a(&self) {} }\nfn main() { print(\"x\"); }"}},
       "print",
       {"struct P {}\nimpl P { fn print(&self) {} }\nfn main() { print(\"x\"); }"}},
  };
  expect_outcomes(cases);
}

// A one-file rename at the fixture's cursor that is either taken or refused
// because the new name could not stand where the old one does.
struct TakenCase {
  const char* source;
  const char* new_name;
  bool taken;
};
void expect_taken_or_not_an_identifier(const std::vector<TakenCase>& cases) {
  for (const TakenCase& c : cases) {
    const Fixture f = cursor_fixture({{1, "/w/main.kez", c.source}});
    const auto change = rename(f.analysis, f.position, c.new_name);
    if (c.taken) {
      EXPECT_TRUE(change) << c.source << " -> " << c.new_name;
    } else {
      EXPECT_EQ(change, std::unexpected(RenameError{RenameError::NotAnIdentifier{c.new_name}}))
          << c.source << " -> " << c.new_name;
    }
  }
}

// In type syntax `Self` is the impl's type and `_` a type to infer: a
// struct, enum or trait so named could no longer be written. A function,
// a field or a variant may carry these names.
TEST(Rename, TypesAreNotNamedSelfOrUnderscore) {
  const std::vector<TakenCase> cases = {
      {"struct $0P {}\nfn f(p: P) {}", "Self", false},
      {"struct $0P {}\nfn f(p: P) {}", "_", false},
      {"enum $0E { A }\nfn f() -> E { E::A }", "_", false},
      {"enum $0E { A }\nfn f() -> E { E::A }", "Self", false},
      {"trait $0T {}\nfn f(t: &dyn T) {}", "Self", false},
      {"trait $0T {}\nfn f(t: &dyn T) {}", "_", false},
      {"fn $0f() {}\nfn main() { f(); }", "_", true},
      {"fn $0f() {}\nfn main() { f(); }", "Self", true},
      {"struct P { $0x: i64 }", "Self", true},
      {"enum E { $0A }\nfn f() -> E { E::A }", "_", true},
  };
  expect_taken_or_not_an_identifier(cases);
}

// A pattern that is one name alone binds it when it starts with `_` or a
// lower-case letter and names a unit variant otherwise: a rename must not
// carry such a name across, nor give a pattern's local a name that would
// read as a variant when a shorthand field is written out.
TEST(Rename, PatternsKeepTellingBindingsFromVariants) {
  const char* const kArm = "enum E { $0A, B }\nfn f(e: E) -> i64 { match e { A => 1, _ => 2 } }";
  const char* const kSome = "fn f(o: Option<i64>) -> i64 { match o { Some($0n) => n, None => 0 } }";
  const char* const kIfLet = "fn f(o: Option<i64>) -> i64 { if let Some(n) = o { $0n } else { 0 } }";
  const char* const kShorthand = "struct P { x: i64 }\nfn g(p: P) -> i64 { match p { P { x } => $0x } }";
  const std::vector<TakenCase> cases = {
      {kArm, "a", false},
      {kArm, "_", false},
      {kArm, "_A", false},
      {kArm, "C", true},
      // Written with its enum, the variant is a path whatever its name.
      {"enum E { $0A, B }\nfn f(e: E) -> i64 { match e { E::A => 1, _ => 2 } }", "a", true},
      {kSome, "N", false},
      {kSome, "_", false},
      {kSome, "m", true},
      {kSome, "_m", true},
      {kIfLet, "N", false},
      {kShorthand, "X", false},
      {kShorthand, "y", true},
      // `let` and parameters bind a name, never a path.
      {"fn f(n: i64) -> i64 { let $0m = n; m }", "M", true},
      {"fn f($0n: i64) -> i64 { n }", "N", true},
  };
  expect_taken_or_not_an_identifier(cases);
}

// Kez locals and top-level items are Lua names of the same spelling, which
// embedded Lua reads and binds by text: a rename is refused where a `lua!`
// block writes the old name or the new one, pointing at that word.
TEST(Rename, NamesEmbeddedLuaWritesAreRefused) {
  const auto main_file = [](const char* source) { return std::vector<test::FileSpec>{{1, "/w/main.kez", source}}; };
  const std::vector<OutcomeCase> cases = {
      {"a local the block reads", main_file("let $0shown = 3;\nlua! { print(shown) }\n"), "count",
       {"taken: let shown = 3;\nlua! { print([shown]) }\n"}},
      {"a function named like a Lua global the block calls",
       main_file("fn $0f() {}\nf();\nlua! { print(string.format(\"%d\", 1)) }\n"), "string",
       {"taken: fn f() {}\nf();\nlua! { print([string].format(\"%d\", 1)) }\n"}},
      {"a local named like one the block binds", main_file("let $0n = 1;\nlua! { local total = 2 }\nn;\n"), "total",
       {"taken: let n = 1;\nlua! { local [total] = 2 }\nn;\n"}},
      {"a name the block does not write", main_file("fn $0f() {}\nf();\nlua! { print(string.format(\"%d\", 1)) }\n"),
       "show", {"fn show() {}\nshow();\nlua! { print(string.format(\"%d\", 1)) }\n"}},
      {"a field, which is no Lua name of its own",
       main_file("struct P { $0string: i64 }\nlua! { print(string.rep(\"a\", 2)) }\n"),
       "table", {"struct P { table: i64 }\nlua! { print(string.rep(\"a\", 2)) }\n"}},
  };
  expect_outcomes(cases);
}

// An annotation is named by its qualified text at run time
// (`Annotations::find("Route")`) and in the build's metadata, which no
// edit can follow. From its declaration or from a use, nothing is renamed.
TEST(Rename, AnnotationsKeepTheirNames) {
  const std::string head = "#[targets(function)]\n#[retention(runtime)]\npub annotation ";
  const std::string tail = "\npub fn handler() {}\nlet found = Annotations::find(\"Route\");\n";
  const std::string sources[] = {
      head + "Ro$0ute(path: String);\n#[Route(path = \"/\")]" + tail,
      head + "Route(path: String);\n#[Ro$0ute(path = \"/\")]" + tail,
  };
  for (const std::string& source : sources) {
    const Fixture f = cursor_fixture({{1, "/w/main.kez", source}});
    EXPECT_EQ(prepared(f), "none") << source;
    EXPECT_EQ(rename(f.analysis, f.position, "Path"), std::unexpected(RenameError{RenameError::NothingToRename{}}))
        << source;
  }
  // The function it marks is still renamed.
  const Fixture marked = cursor_fixture(
      {{1, "/w/main.kez", head + "Route(path: String);\n#[Route(path = \"/\")]\npub fn han$0dler() {}\n"}});
  EXPECT_NE(prepared(marked), "none");
  EXPECT_TRUE(rename(marked.analysis, marked.position, "Path"));
}

// An extern function is the Lua global of its name; a rename would bind
// another global. From the declaration or from a call, nothing is renamed.
TEST(Rename, ExternFunctionsKeepTheirLuaNames) {
  const char* const sources[] = {
      "extern \"lua\" {\n    fn to$0string(value: f64) -> String;\n}\nfn main() { tostring(1.0); }",
      "extern \"lua\" {\n    fn tostring(value: f64) -> String;\n}\nfn main() { tostr$0ing(1.0); }",
  };
  for (const char* source : sources) {
    const Fixture f = cursor_fixture({{1, "/w/main.kez", source}});
    EXPECT_EQ(prepared(f), "none") << source;
    EXPECT_EQ(lua_name_at(f.analysis, f.position), (RenameError{RenameError::KeptByLua{"tostring", false}})) << source;
    EXPECT_EQ(rename(f.analysis, f.position, "show"),
              std::unexpected(RenameError{RenameError::KeptByLua{"tostring", false}}))
        << source;
  }
  // A Kez function of the same file is still renamed.
  const Fixture own = cursor_fixture(
      {{1, "/w/main.kez", "extern \"lua\" {\n    fn tostring(value: f64) -> String;\n}\nfn sh$0ow() {}\n"}});
  EXPECT_TRUE(rename(own.analysis, own.position, "display"));
}

// A declaration file describes what a Lua file defines: kezc compiles it
// to nothing, and the Lua file keeps its functions', methods' and fields'
// names whatever the sources call them. Renamed, the program would build
// and fail in Lua. From the declaration or from a use, nothing of these is
// renamed; the struct's own name, which Lua never sees, and the program's
// own functions still are.
TEST(Rename, NamesLuaCodeDefinesKeepThem) {
  const std::string declarations =
      "pub struct Point { pub x: i64 }\nimpl Point {\n    pub fn norm(&self) -> i64 {}\n}\n"
      "pub fn ticks(n: i64) -> i64 {}\npub fn origin() -> Point {}\n";
  const std::string uses =
      "fn main() {\n    let p: clock::Point = clock::origin();\n    let n = clock::ticks(p.x) + p.norm();\n}\n";
  const auto at = [](std::string text, const std::string& needle) {
    return text.insert(text.find(needle), "$0");
  };
  struct Case {
    std::string main;
    std::string kezi;
    const char* name;
  };
  const std::vector<Case> kept = {
      {at(uses, "ticks"), declarations, "ticks"},   {uses, at(declarations, "ticks"), "ticks"},
      {at(uses, "origin"), declarations, "origin"}, {at(uses, "x)"), declarations, "x"},
      {uses, at(declarations, "x:"), "x"},          {at(uses, "norm"), declarations, "norm"},
      {uses, at(declarations, "norm"), "norm"},
  };
  for (const Case& c : kept) {
    const Fixture f =
        cursor_fixture({{1, "/w/main.kez", c.main}, {2, "/w/clock.kezi", c.kezi, analysis::kDeclarationFile}});
    const RenameError refusal{RenameError::KeptByLua{c.name, true}};
    EXPECT_EQ(prepared(f), "none") << c.main << c.kezi;
    EXPECT_EQ(lua_name_at(f.analysis, f.position), refusal) << c.main << c.kezi;
    EXPECT_EQ(rename(f.analysis, f.position, "fresh"), std::unexpected(refusal)) << c.main << c.kezi;
  }
  const std::vector<Case> renamed = {
      {at(uses, "Point"), declarations, "Point"},
      {at(uses, "main"), declarations, "main"},
  };
  for (const Case& c : renamed) {
    const Fixture f =
        cursor_fixture({{1, "/w/main.kez", c.main}, {2, "/w/clock.kezi", c.kezi, analysis::kDeclarationFile}});
    EXPECT_NE(prepared(f), "none") << c.main;
    EXPECT_EQ(lua_name_at(f.analysis, f.position), std::nullopt) << c.main;
    EXPECT_TRUE(rename(f.analysis, f.position, "Fresh")) << c.main;
  }
  // A declaration file has no chunk around its items, yet its impl's
  // header names the struct too.
  const Fixture point = cursor_fixture(
      {{1, "/w/main.kez", at(uses, "Point")}, {2, "/w/clock.kezi", declarations, analysis::kDeclarationFile}});
  const auto change = rename(point.analysis, point.position, "Spot");
  ASSERT_TRUE(change);
  std::vector<std::uint32_t> in_declarations;
  for (const FileEdit& edit : change->file_edits) {
    if (edit.file != FileId(2)) continue;
    for (const TextEdit& text : edit.edits) in_declarations.push_back(text.range.start);
  }
  const auto start_of = [&](const std::string& needle) {
    return static_cast<std::uint32_t>(declarations.find(needle));
  };
  EXPECT_EQ(in_declarations,
            (std::vector<std::uint32_t>{start_of("Point {"), start_of("Point {\n"), start_of("Point {}\n")}));
}

TEST(Rename, NothingToRenameAndReadOnlyFiles) {
  Fixture space = cursor_fixture({{1, "/w/main.kez", "fn main() { $0 }"}});
  EXPECT_EQ(rename(space.analysis, space.position, "x"), std::unexpected(RenameError{RenameError::NothingToRename{}}));

  // A project without a map has no index: a definition there has nothing
  // to rename.
  Fixture unmapped = cursor_fixture({{1, "/w/main.kez", "fn f$0() {}\nfn main() { f(); }"}});
  ProjectPosition elsewhere = unmapped.position;
  elsewhere.project = analysis::ProjectId(9);
  EXPECT_EQ(rename(unmapped.analysis, elsewhere, "g"), std::unexpected(RenameError{RenameError::NothingToRename{}}));

  // The declaration of a library function lies in a read-only file.
  Fixture library = cursor_fixture({{1, "/w/main.kez", "fn main() { dep::sha$0red(); }"},
                             {2, "/lib/dep.kezi", kLibrary, analysis::kDeclarationFile}});
  const auto refused = rename(library.analysis, library.position, "other");
  ASSERT_FALSE(refused);
  const auto* read_only = std::get_if<RenameError::ReadOnlyFile>(&refused.error().value);
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(read_only->file, FileId(2));
}

// A method called on a value of a bounded type parameter is the bound's
// trait's method: renaming it renames those calls too, however the value
// reaches the body (a parameter, a list's element, a loop's binding).
TEST(Rename, MethodsCalledThroughATypeParametersBound) {
  const std::vector<test::FileSpec> files = {
      {1, "/w/main.kez",
       "trait Shape { fn ar$0ea(self) -> i64; }\n"
       "struct Sq { s: i64 }\n"
       "impl Shape for Sq { fn area(self) -> i64 { self.s } }\n"
       "fn one<T: Shape>(s: T) -> i64 { s.area() }\n"
       "fn total<T: Shape>(items: Vec<T>) -> i64 {\n"
       "    let mut n = 0;\n"
       "    for s in items.iter() { n += s.area(); }\n"
       "    n + items[1].area()\n"
       "}\n"
       "fn bounded<T>(s: T) -> i64 where T: Shape { s.area() }\n"
       "fn mapped<T: Shape>(items: Vec<T>) -> i64 { items.iter().map(|s| s.area()).fold(0, |a, b| a + b) }\n"
       "struct W<T> { v: T }\n"
       "impl<T: Shape> W<T> { fn get(self) -> i64 { self.v.area() } }\n"
       "fn first<T: Shape>(items: Vec<T>) -> i64 { match items.iter().next() { Some(s) => s.area(), None => 0 } }\n"
       "fn through<U: Shape>(w: W<U>) -> i64 { w.v.area() + one(w.v) }\n"}};
  EXPECT_EQ(renamed_texts(cursor_fixture(files), "size"),
            (std::vector<std::string>{"trait Shape { fn size(self) -> i64; }\n"
                                      "struct Sq { s: i64 }\n"
                                      "impl Shape for Sq { fn size(self) -> i64 { self.s } }\n"
                                      "fn one<T: Shape>(s: T) -> i64 { s.size() }\n"
                                      "fn total<T: Shape>(items: Vec<T>) -> i64 {\n"
                                      "    let mut n = 0;\n"
                                      "    for s in items.iter() { n += s.size(); }\n"
                                      "    n + items[1].size()\n"
                                      "}\n"
                                      "fn bounded<T>(s: T) -> i64 where T: Shape { s.size() }\n"
                                      "fn mapped<T: Shape>(items: Vec<T>) -> i64 { items.iter().map(|s| s.size()).fold(0, |a, b| a + b) }\n"
                                      "struct W<T> { v: T }\n"
                                      "impl<T: Shape> W<T> { fn get(self) -> i64 { self.v.size() } }\n"
                                      "fn first<T: Shape>(items: Vec<T>) -> i64 { match items.iter().next() { Some(s) => s.size(), None => 0 } }\n"
                                      "fn through<U: Shape>(w: W<U>) -> i64 { w.v.size() + one(w.v) }\n"}));
}

}  // namespace
}  // namespace kez::ide
