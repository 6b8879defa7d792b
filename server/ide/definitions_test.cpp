// Definitions, built-in targets and implementations at a cursor, over
// small workspaces with "$0" marking the cursor in one file.
#include "server/ide/definitions.hpp"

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

// "file:text" of a target, the text cut from the fixture's file.
std::string describe(const Fixture& f, const NavigationTarget& target) {
  // Finds the fixture's file by its id and cuts the target's range out of it. The result also ends
  // in `@` and the range's start, so two equal names in one file can be told apart: `2:helper@7`
  // is `helper` in file 2, at byte 7, right after `pub fn `.
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != target.file) continue;
    // Checked before the cut, because `substr` throws when the start lies past the end of the
    // text. A wrong range then shows up as a failed comparison that names its case, and the rest
    // of the table still runs.
    if (target.range.end > spec.text.size() || target.range.start > target.range.end) return "bad range";
    return std::to_string(spec.id) + ":" + spec.text.substr(target.range.start, target.range.length()) + "@" +
           std::to_string(target.range.start);
  }
  return "unknown file";
}

// Turns the optional answer into a string, with "none" for no target, so that a table row needs a
// single expected text for both outcomes.
std::string definition(const Fixture& f) {
  auto target = goto_definition(f.analysis, f.position);
  return target ? describe(f, *target) : "none";
}

std::string implementations(const Fixture& f) {
  // The targets are joined by single spaces in the order they came back. Nothing is sorted here,
  // so the expected strings check the order of `goto_implementation` as well as its contents.
  std::string out;
  for (const NavigationTarget& target : goto_implementation(f.analysis, f.position)) {
    if (!out.empty()) out += " ";
    out += describe(f, target);
  }
  return out.empty() ? "empty" : out;
}

// Each row holds a whole workspace with one `$0` in it. Expected offsets count bytes with the
// marker taken out: in the shorthand pattern row the struct's line takes 20 bytes and `fn f(p: P)
// -> i64 { match p { P { ` another 34, which puts `x` at 54.
TEST(GotoDefinition, CursorTable) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    // Either the form `describe` writes or "none".
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a function used in another module",
       {{1, "/w/main.kez", "fn main() { util::hel$0per() }"}, {2, "/w/util.kez", "pub fn helper() {}"}},
       "2:helper@7"},
      {"a declaration answers to itself", {{1, "/w/main.kez", "fn fo$0o() {}"}}, "1:foo@3"},
      // An import serves the module that writes it, `pub` or not: kezc
      // resolves no path through it.
      {"a path through another module's import",
       {{1, "/w/main.kez", "fn main() { let p = shapes::$0P {}; }"}, {2, "/w/shapes.kez", "pub use geo::P;"},
        {3, "/w/geo.kez", "pub struct P {}"}},
       "none"},
      {"an import through another module's import",
       {{1, "/w/main.kez", "use shapes::$0P;"}, {2, "/w/shapes.kez", "pub use geo::P;"},
        {3, "/w/geo.kez", "pub struct P {}"}},
       "none"},
      {"the import itself", {{1, "/w/main.kez", "fn main() {}"}, {2, "/w/shapes.kez", "pub use geo::$0P;"},
                             {3, "/w/geo.kez", "pub struct P {}"}},
       "3:P@11"},
      // Where an editor leaves the cursor once the name is typed or
      // selected: right after it, before punctuation.
      {"right after a field's declared name", {{1, "/w/main.kez", "struct P {\n    pub x$0: i64,\n}"}}, "1:x@19"},
      {"right after a variant's name", {{1, "/w/main.kez", "enum E { A$0, B(i64) }"}}, "1:A@9"},
      {"right after a tuple variant's name", {{1, "/w/main.kez", "enum E { A, B$0(i64) }"}}, "1:B@12"},
      {"right after a record variant's field",
       {{1, "/w/main.kez", "enum E { C { w$0: i64 } }"}}, "1:w@13"},
      {"right after a trait method's name", {{1, "/w/main.kez", "trait T { fn t$0(&self) -> i64; }"}}, "1:t@13"},
      {"right after an impl method's name",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get$0(&self) -> i64 { 1 } }"}}, "1:get@24"},
      {"the type of an impl's header", {{1, "/w/main.kez", "struct P {}\nimpl $0P {}"}}, "1:P@7"},
      {"the type of a trait impl's header", {{1, "/w/main.kez", "trait T {}\nstruct P {}\nimpl T for $0P {}"}},
       "1:P@18"},
      {"the type of an impl in another module",
       {{1, "/w/main.kez", "impl shapes::$0Sq {}"}, {2, "/w/shapes.kez", "pub struct Sq {}"}}, "2:Sq@11"},
      {"a field after a dot",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn main() { let p = P { x: 1 }; p.$0x; }"}}, "1:x@11"},
      {"a field named in a struct literal",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn main() { let p = P { $0x: 1 }; }"}}, "1:x@11"},
      {"a field written out in a struct pattern",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn f(p: P) -> i64 { match p { P { $0x: v } => v } }"}}, "1:x@11"},
      {"a field of a struct variant in an if let",
       {{1, "/w/main.kez",
         "enum E { A { x: i64 }, B { x: i64 } }\nfn f(e: E) -> i64 { if let E::B { $0x: 1 } = e { 1 } else { 0 } }"}},
       "1:x@27"},
      {"a shorthand in a pattern is the local it binds",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn f(p: P) -> i64 { match p { P { $0x } => x } }"}}, "1:x@54"},
      {"a name in a pattern that no field has",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn f(p: P) -> i64 { match p { P { $0z: 1, .. } => 0 } }"}}, "none"},
      {"an impl method called after a dot",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn main() { let p = P {}; p.$0get(); }"}},
       "1:get@24"},
      {"a method named after a dot without a call",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn main() { let p = P {}; p.$0get; }"}},
       "1:get@24"},
      {"a field after `?.`",
       {{1, "/w/main.kez", "struct P { x: i64 }\nfn f(p: Option<P>) { p?.$0x; }"}}, "1:x@11"},
      {"a local's use answers its binding",
       {{1, "/w/main.kez", "fn main() { let value = 1; let y = val$0ue; }"}}, "1:value@16"},
      {"a local's own declaration", {{1, "/w/main.kez", "fn main() { let va$0lue = 1; }"}}, "1:value@16"},
      {"a parameter", {{1, "/w/main.kez", "fn f(count: i64) -> i64 { cou$0nt }"}}, "1:count@5"},
      // Each alternative binds the name; the first stands for them.
      {"a use in an arm of alternatives",
       {{1, "/w/main.kez", "enum E { A(i64), B(i64) }\nfn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => $0x + 1 } }"}},
       "1:x@61"},
      {"a use in an inner match of an arm of alternatives",
       {{1, "/w/main.kez",
         "enum E { A(i64), B(i64) }\nfn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => match e { _ => $0x } } }"}},
       "1:x@61"},
      {"a standard function is not a project definition", {{1, "/w/main.kez", "fn main() { pri$0nt(\"a\") }"}},
       "none"},
      {"a standard method is not a project definition",
       {{1, "/w/main.kez", "fn f(v: Vec<i64>) { v.$0push(1); }"}}, "none"},
      {"punctuation", {{1, "/w/main.kez", "fn main() { 1 +$0 2 }"}}, "none"},
      {"a name defined nowhere", {{1, "/w/main.kez", "fn main() { nowh$0ere() }"}}, "none"},
  };
  // EXPECT and not ASSERT, so that one failing row does not hide the rows after it; the row's name
  // is printed with the failure.
  for (const Case& c : cases) EXPECT_EQ(definition(cursor_fixture(c.files)), c.expected) << c.name;
}

// A cursor on any token of the attribute's path leads to the annotation, one on an argument's name
// leads to the parameter, and values, brackets and built-in attributes lead nowhere.
TEST(GotoDefinition, AttributesAndTheirArguments) {
  // `note` is declared at 36 and its parameter `level` at 41.
  const test::FileSpec util{2, "/w/util.kez", "#[targets(function)]\npub annotation note(level: i64);"};
  struct Case {
    const char* name;
    // The text of file 1, which holds the cursor. The declaring file `util` is the same for every
    // row, so 36 and 41 hold throughout.
    const char* main;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the annotation's name", "#[util::no$0te(level = 1)]\nfn f() {}", "2:note@36"},
      {"a module segment of its path", "#[ut$0il::note(level = 1)]\nfn f() {}", "2:note@36"},
      {"the path separator", "#[util:$0:note(level = 1)]\nfn f() {}", "2:note@36"},
      {"an argument's name", "#[util::note(lev$0el = 1)]\nfn f() {}", "2:level@41"},
      {"an argument's value", "#[util::note(level = $01)]\nfn f() {}", "none"},
      {"an argument the declaration lacks", "#[util::note(ot$0her = 1)]\nfn f() {}", "none"},
      {"a bare word argument", "#[util::note(lev$0el)]\nfn f() {}", "none"},
      {"the brackets", "#$0[util::note(level = 1)]\nfn f() {}", "none"},
      {"the first character after the bracket", "#[$0util::note(level = 1)]\nfn f() {}", "2:note@36"},
      {"an argument's first character", "#[util::note($0level = 1)]\nfn f() {}", "2:level@41"},
      {"a cfg attribute", "#[c$0fg(feature = \"x\")]\nfn f() {}", "none"},
      {"a targets attribute", "#[tar$0gets(function)]\nannotation a();", "none"},
      {"a name that is no annotation", "#[util::no$0te2]\nfn f() {}\nfn note2() {}", "none"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(definition(cursor_fixture({{1, "/w/main.kez", c.main}, util})), c.expected) << c.name;
  }
}

// Calls the annotation lookups directly, without `goto_definition`, to see both ranges of a
// parameter and its hover text, which a navigation target does not carry.
TEST(AnnotationLookups, ArgumentsParameterTypesAndAttributesThatDoNotLower) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "#[note(lev$0el = 1, tag = 2)]\nfn f() {}\nannotation note(level: Vec<i64>, tag);"}});
  const auto data = semantic_query_data(f.analysis, f.position);
  // The lookups below dereference `data`, so the test has to end here without it.
  ASSERT_TRUE(data);
  const auto level = annotation_parameter_at(f.analysis, f.position.file, f.position.offset, *data);
  ASSERT_TRUE(level);
  const std::string& text = f.files[0].text;
  EXPECT_EQ(level->text, "annotation parameter level: Vec<i64>");
  EXPECT_EQ(level->usage_range, (core::TextRange{7, 12}));
  // The second `level` in the text is the declared one; the first is the argument in the
  // attribute.
  EXPECT_EQ(level->declaration_range.start, test::at(text, "level", 1));
  EXPECT_EQ(level->declaration_file, FileId(1));
  // One byte into `tag`, an argument other than the one the fixture's cursor is on. Its parameter
  // is declared without a type, which the text shows as `?`.
  const auto tag = annotation_parameter_at(f.analysis, f.position.file, test::at(text, "tag", 0, 1), *data);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->text, "annotation parameter tag: ?");

  // The definition under the cursor for references and rename: the
  // annotation itself, from its name only.
  const auto annotation = definition_at(f.analysis, f.position.file, test::at(text, "note") + 1, *data);
  ASSERT_TRUE(annotation);
  EXPECT_EQ(annotation->kind, analysis::DefinitionKind::Annotation);
  // The offset that named a parameter above gives no definition here, so a query that starts from
  // a definition does not mistake the argument for the annotation.
  EXPECT_FALSE(definition_at(f.analysis, f.position.file, f.position.offset, *data));

  // An attribute that does not lower names nothing, on its name or on an
  // argument.
  Fixture broken = cursor_fixture({{1, "/w/main.kez", "#[no$0te(level = )]\nfn f() {}\nannotation note(level: i64);"}});
  // The argument `level = ` has no value. The query data must still be there, so that the two
  // refusals below come from the lookups themselves.
  const auto broken_data = semantic_query_data(broken.analysis, broken.position);
  ASSERT_TRUE(broken_data);
  EXPECT_FALSE(annotation_definition_at(broken.analysis, broken.position.file, broken.position.offset,
                                        *broken_data->def_map));
  EXPECT_FALSE(annotation_parameter_at(broken.analysis, broken.position.file,
                                       test::at(broken.files[0].text, "level", 0, 1), *broken_data));
  // The same lookup answers for the intact attribute of the first fixture, which shows that the
  // refusals above are due to the broken argument.
  EXPECT_TRUE(annotation_definition_at(f.analysis, f.position.file, test::at(text, "note") + 1, *data->def_map));
}

// The lookup gives the written name and the receiver's type without asking whether the type has
// such a member: `v.nothing` still answers `nothing: Vec<i64>`. After `?.` the receiver is what
// the option holds, so `Option<P>` shows as `P`.
TEST(ResolveDotAccess, TheNameAfterADotAndItsReceiversType) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;  // "name: receiver" or "none"
  };
  const std::vector<Case> cases = {
      {"a field", "struct P { x: i64 }\nfn f(p: P) { p.$0x; }", "x: P"},
      {"after `?.` the option's content", "struct P { x: i64 }\nfn f(p: Option<P>) { p?.$0x; }", "x: P"},
      {"a standard method", "fn f(v: Vec<i64>) { v.pu$0sh(1); }", "push: Vec<i64>"},
      {"a name the receiver does not have", "fn f(v: Vec<i64>) { v.$0nothing; }", "nothing: Vec<i64>"},
      {"no dot before the name", "fn f(v: Vec<i64>) { $0v; }", "none"},
      {"the dot itself", "fn f(v: Vec<i64>) { v$0.push(1); }", "none"},
  };
  for (const Case& c : cases) {
    Fixture f = cursor_fixture({{1, "/w/main.kez", c.text}});
    const auto data = semantic_query_data(f.analysis, f.position);
    ASSERT_TRUE(data) << c.name;
    const auto access = resolve_dot_access(f.analysis, f.position.file, f.position.offset, *data->def_map);
    // Name and type are compared as one string, so a row where both are wrong fails once and shows
    // both.
    EXPECT_EQ(access ? access->name + ": " + access->receiver.to_string() : "none", c.expected) << c.name;
  }

  // For the queries that start from a definition, a member after a dot
  // ends the search: a standard method is none, a project method its
  // declaration.
  Fixture f = cursor_fixture({{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&self) -> i64 { 1 } }\nfn f(p: P, v: Vec<i64>) { p.get; v.$0push; }"}});
  const auto data = semantic_query_data(f.analysis, f.position);
  ASSERT_TRUE(data);
  EXPECT_FALSE(definition_at(f.analysis, f.position.file, f.position.offset, *data));
  // Three bytes into `p.get` is the `e`, inside the name and past the dot. The method is found
  // although `p.get` is not a call.
  const auto get = definition_at(f.analysis, f.position.file, test::at(f.files[0].text, "p.get", 0, 3), *data);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->name, "get");
  EXPECT_EQ(get->kind, analysis::DefinitionKind::Method);
}

// File 77 is in no fixture. All three entry points must answer with an empty result for it and
// must not fail.
TEST(GotoDefinition, UnknownFileOrProjectAnswersNone) {
  Fixture f = cursor_fixture({{1, "/w/main.kez", "fn fo$0o() {}"}});
  EXPECT_FALSE(goto_definition(f.analysis, ProjectPosition{FileId(77), 0, kProject}));
  EXPECT_FALSE(goto_builtin_definition(f.analysis, ProjectPosition{FileId(77), 0, kProject}));
  EXPECT_TRUE(goto_implementation(f.analysis, ProjectPosition{FileId(77), 0, kProject}).empty());
}

// Rows without a path cover names that have no standard declaration: a single letter, a function
// of the project and a keyword. The other rows put the cursor at the start, in the middle and
// right after the end of a name.
TEST(GotoBuiltinDefinition, StandardNamesAnswerTheirDeclarationFile) {
  struct Case {
    const char* name;
    const char* text;
    const char* path;  // empty: none
    // The length of the declared name, compared in place of an offset, so that the rows do not
    // depend on where the name stands in the library's file.
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {"a standard function", "fn main() { form$0at(\"a\") }", "fmt.kezi", 6},
      {"a standard type", "fn f(v: V$0ec<i64>) {}", "vec.kezi", 3},
      {"a cursor right after the name", "fn main() { print$0(\"a\") }", "fmt.kezi", 5},
      {"a cursor on the name's first character", "fn main() { $0print(\"a\") }", "fmt.kezi", 5},
      {"a one-letter name after punctuation", "fn f(v: Option<$0T>) {}", "", 0},
      {"a type's first character after punctuation", "fn f(v: Option<$0Vec<i64>>) {}", "vec.kezi", 3},
      {"a standard method after a dot", "fn f(v: Vec<i64>) { v.$0push(1); }", "vec.kezi", 4},
      {"a project name", "fn main() { ma$0in() }", "", 0},
      {"a keyword", "f$0n main() {}", "", 0},
  };
  for (const Case& c : cases) {
    Fixture f = cursor_fixture({{1, "/w/main.kez", c.text}});
    auto target = goto_builtin_definition(f.analysis, f.position);
    // An empty path marks a row that expects no target. The `continue` is needed because the
    // checks after it dereference the target.
    if (std::string(c.path).empty()) {
      EXPECT_FALSE(target) << c.name;
      continue;
    }
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(target->path, c.path) << c.name;
    EXPECT_EQ(target->range.length(), c.length) << c.name;
    // A target that only named the file, with a range starting at its first byte, would pass the
    // length check by chance but fail here.
    EXPECT_GT(target->range.start, 0u) << c.name;
  }
}

TEST(GotoImplementation, TraitMethodsAndOthers) {
  // The impl of `Shape` for `Sq` writes its methods in the other order than the trait does, so a
  // match by position instead of by name would pick the wrong one: `name` is at 102 and `area` at
  // 130.
  const char* const trait_file =
      "pub trait Shape { fn area(&self) -> i64; fn name(&self) -> i64; }\n"
      "struct Sq {}\n"
      "impl Shape for Sq { fn name(&self) -> i64 { 1 } fn area(&self) -> i64 { 2 } }\n";
  // `Ci` has two methods called `area`, of which only the one in the trait's impl, at 36, may be
  // listed. Its impl leaves out `name`, so a search for that method finds `Sq` alone.
  const char* const other_file =
      "struct Ci {}\n"
      "impl Shape for Ci { fn area(&self) -> i64 { 3 } }\n"
      "impl Ci { fn area(&self) -> i64 { 4 } }\n";
  struct Case {
    const char* name;
    std::string main;
    std::string other;
    const char* expected;
  };
  // `replace` with a length of 0 inserts the marker in front of the name it finds. In the trait's
  // file the first `area` is the declaration; in the other file the first is the trait impl's
  // method and the last, found by `rfind`, the inherent one.
  const std::vector<Case> cases = {
      {"on the trait's method, every impl's in file order",
       std::string(trait_file).replace(std::string(trait_file).find("area"), 0, "$0"), other_file,
       "1:area@130 2:area@36"},
      {"another method of the trait", std::string(trait_file).replace(std::string(trait_file).find("name"), 0, "$0"),
       other_file, "1:name@102"},
      {"an inherent method", trait_file,
       std::string(other_file).replace(std::string(other_file).rfind("area"), 0, "$0"), "empty"},
      {"an impl's method", trait_file,
       std::string(other_file).replace(std::string(other_file).find("area"), 0, "$0"), "empty"},
      {"a function", std::string(trait_file) + "fn f$0ree() {}", other_file, "empty"},
  };
  // Both files are always part of the workspace, so a row that expects "empty" has implementations
  // it could wrongly return.
  for (const Case& c : cases) {
    EXPECT_EQ(implementations(cursor_fixture({{1, "/w/main.kez", c.main}, {2, "/w/other.kez", c.other}})), c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace kez::ide
