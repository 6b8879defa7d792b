// Hovers at a cursor over small workspaces, and the text builders they
// are made of.
#include "server/ide/hover.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/hover_messages.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

using Fixture = test::CursorFixture;
using test::cursor_fixture;

// "signature | context | documentation | file:covered text", with "-" for
// what is absent, so a case shows every part of the answer at once.
std::string describe(const Fixture& f, const std::optional<HoverResult>& hover) {
  // A missing hover has a word of its own, so it cannot be confused with a hover whose context and
  // documentation are both absent.
  if (!hover) return "none";
  std::string out = hover->signature + " | " + hover->context.value_or("-") + " | " +
                    hover->documentation.value_or("-") + " | ";
  // The hover may name a file other than the cursor's, so the text is cut from the file with the
  // matching id. The fixture's files have the "$0" marker already taken out, which is why expected
  // texts never contain it.
  for (const test::FileSpec& spec : f.files) {
    if (FileId(spec.id) != hover->file) continue;
    // Must come before the slice: substr throws when its start is past the end of the text. This
    // way a bad range shows up as a readable mismatch in the failing case instead of an exception.
    if (hover->range.end > spec.text.size() || hover->range.start > hover->range.end) return out + "bad range";
    return out + std::to_string(spec.id) + ":" + spec.text.substr(hover->range.start, hover->range.length());
  }
  // Reached only when no file of the fixture has the id that the hover names.
  return out + "unknown file";
}

// Turns marked files into the text that describe builds. The files come by value because the
// fixture takes them over, and the fixture stays alive until the answer has been described, since
// describe reads its files.
std::string hover_at(std::vector<test::FileSpec> files) {
  Fixture f = cursor_fixture(std::move(files));
  return describe(f, hover(f.analysis, f.position));
}

// One row of a table test: the files with a "$0" at the cursor in one of them, and the answer in
// the format of describe. The name is used only to label a failure.
struct Case {
  const char* name;
  std::vector<test::FileSpec> files;
  std::string expected;
};

// EXPECT_EQ does not stop the loop, so one run reports all the failing rows. The files are copied
// for each call because the table is const.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(hover_at(c.files), c.expected) << c.name;
}

// The fixture's project makes a, b and feature = "x" false, and so not(a) true. An inactive answer
// has no context or documentation and covers the whole item with its attribute, even when the
// cursor is on a name that would otherwise resolve, such as the call to helper.
TEST(Hover, InactiveCode) {
  // Spelled out here instead of taken from kHoverInactive, so a change of that wording fails these
  // cases.
  const std::string inactive = " is false for the current project configuration";
  // The condition is quoted as the source writes it, so cfg( b ) keeps its inner spaces. In the
  // nested case both a and b are false around the cursor, and the text names b. In the field case
  // not(a) holds for x itself, yet the answer names a and covers the struct: a true condition on
  // an inner item does not switch it back on.
  check({
      {"a name inside a switched-off function",
       {{1, "/w/main.kez", "fn helper() {}\n#[cfg(feature = \"x\")]\nfn f() { hel$0per() }"}},
       "inactive: `#[cfg(feature = \"x\")]`" + inactive +
           " | - | - | 1:#[cfg(feature = \"x\")]\nfn f() { helper() }"},
      {"the innermost switched-off item wins",
       {{1, "/w/main.kez", "struct P {}\n#[cfg(a)]\nimpl P {\n    #[cfg( b )]\n    fn g(&self) { $0 }\n}"}},
       // The leading white space belongs to the function's node.
       "inactive: `#[cfg( b )]`" + inactive + " | - | - | 1:\n    #[cfg( b )]\n    fn g(&self) {  }"},
      {"an active item inside a switched-off one",
       {{1, "/w/main.kez", "#[cfg(a)]\nstruct P {\n    #[cfg(not(a))]\n    x$0: i64,\n}"}},
       "inactive: `#[cfg(a)]`" + inactive + " | - | - | 1:#[cfg(a)]\nstruct P {\n    #[cfg(not(a))]\n    x: i64,\n}"},
      {"a true condition leaves the chain to answer",
       {{1, "/w/main.kez", "#[cfg(not(a))]\nfn f() { let va$0lue = 1; }"}}, "let value: i64 | - | - | 1:value"},
      {"an attribute that does not lower never switches code off",
       {{1, "/w/main.kez", "#[cfg(a)]\n#[cfg(]\nfn f() { let va$0lue = 1; }"}}, "let value: i64 | - | - | 1:value"},
  });
}

// Asks the same offset of the same file twice and changes only the project id, so a difference
// between the answers comes from the project's flags alone.
TEST(Hover, UnknownProjectSkipsTheInactiveCheck) {
  // The project sets `a`, so the function is off in the project; a file
  // analysed on its own map has no flags, and there it is on.
  const test::Marked cursor = test::marked("#[cfg(not(a))]\nfn f() { let va$0lue = 1; }");
  // The change is built by hand, not through cursor_fixture, because the project needs a cfg flag
  // of its own.
  analysis::Change change = test::workspace_change({{1, "/w/main.kez", cursor.text}}, false);
  core::CfgOptions cfg;
  // Setting a makes not(a) false, the reverse of the tables above, where no such flag is set.
  cfg.flags.insert("a");
  // The project joins the change that carries the file, so a single apply_change brings in both.
  // The flag has to be in cfg before the project data is made from it.
  change.projects.emplace_back(analysis::ProjectChange::Set{
      analysis::ProjectData::with_cfg(analysis::ProjectData::make(FileId(1), {analysis::ProjectRoot{"/w", test::kWorkspaceRootId}}, {}),
                                      cfg),
      kProject});
  AnalysisHost host;
  host.apply_change(std::move(change));
  // Taken after the change is applied. Both queries use this one snapshot.
  const Analysis analysis = host.snapshot();

  const auto in_project = hover(analysis, ProjectPosition{FileId(1), cursor.offset, kProject});
  // ASSERT and not EXPECT: the next line reads through the optional, which must not happen when it
  // is empty.
  ASSERT_TRUE(in_project);
  EXPECT_EQ(in_project->signature, "inactive: `#[cfg(not(a))]` is false for the current project configuration");
  // The change sets only kProject, so 99 is an id without a project. The finders are reached and
  // answer the local that the first query hid.
  const auto unknown = hover(analysis, ProjectPosition{FileId(1), cursor.offset, analysis::ProjectId(99)});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->signature, "let value: i64");
}

// The answer's range is that of the declaration, not of the use: a cursor on Red in main.kez gives
// "2:Red", from colors.kez. In a single-file case the covered text reads the same for both, so
// only the cases with a second file tell them apart. Items of the root module have a bare context
// such as "P"; those of util.kez get "util::P".
TEST(Hover, ProjectDefinitions) {
  // A variant's signature is its constructor shape. E::A gives "A", a payload of i64 and String
  // gives "B(i64, String)", and named fields give "C { x: i64, y: Vec<i64> }". The lone comma in
  // B(,) still counts as one payload whose type is unknown, hence "B(?)". An empty record leaves
  // the two spaces around its hole, hence "C {  }".
  check({
      {"unit, tuple and record variants",
       {{1, "/w/main.kez", "enum E { A, B(i64, String), C { x: i64, y: Vec<i64> } }\nfn f() { E::$0A; }"}},
       "A | E | - | 1:A"},
      {"a tuple variant",
       {{1, "/w/main.kez", "enum E { A, B(i64, String), C { x: i64 } }\nfn f() { E::$0B(1, \"s\"); }"}},
       "B(i64, String) | E | - | 1:B"},
      {"a record variant",
       {{1, "/w/main.kez", "enum E { A, C { x: i64, y: Vec<i64> } }\nfn f(e: E) { match e { E::$0C { x, y } => {} _ => {} } }"}},
       "C { x: i64, y: Vec<i64> } | E | - | 1:C"},
      {"a tuple variant with a payload type not written", {{1, "/w/main.kez", "enum E { $0B(,) }"}},
       "B(?) | E | - | 1:B"},
      {"a record variant without fields", {{1, "/w/main.kez", "enum E { $0C {} }"}}, "C {  } | E | - | 1:C"},
      {"a struct named at a use answers its declaration",
       {{1, "/w/main.kez", "/// A point.\nstruct P {}\nfn main() { let p = $0P {}; }"}},
       "struct P | P | A point. | 1:P"},
      {"a struct of another module",
       {{1, "/w/main.kez", "fn main() { let p = util::$0P {}; }"}, {2, "/w/util.kez", "pub struct P {}"}},
       "struct P | util::P | - | 2:P"},
      // The member index gives a record variant's field no type of its own.
      {"a field of a record variant is placed with its enum",
       {{1, "/w/main.kez", "fn main() {}"}, {2, "/w/geo.kez", "pub enum Shape { Rect { wi$0de: i64 } }"}},
       "wide | geo::Shape | - | 2:wide"},
      {"a variant in an import's braced list",
       {{1, "/w/main.kez", "use colors::Color::{$0Red, Green};\n"}, {2, "/w/colors.kez", "pub enum Color { Red, Green }"}},
       "Red | colors::Color | - | 2:Red"},
      {"a name before its alias in a braced list",
       {{1, "/w/main.kez", "use colors::{$0Palette as Pal};\n"}, {2, "/w/colors.kez", "pub struct Palette {}"}},
       "struct Palette | colors::Palette | - | 2:Palette"},
      {"a variant imported into scope, used in a body",
       {{1, "/w/main.kez", "use colors::Color::{Red};\nfn f() -> colors::Color { $0Red }\n"},
        {2, "/w/colors.kez", "pub enum Color { Red, Green }"}},
       "Red | colors::Color | - | 2:Red"},
      // The path decides, not a same-named item in scope.
      {"an import of a missing variant",
       {{1, "/w/main.kez", "fn Blue() {}\nuse colors::Color::{$0Blue};\n"}, {2, "/w/colors.kez", "pub enum Color { Red }"}},
       "none"},
      {"an impl", {{1, "/w/main.kez", "struct P {}\nim$0pl P {}"}}, "none"},
      // An impl is named after the type its header writes; that type is
      // what the name there shows.
      {"the type of an impl's header", {{1, "/w/main.kez", "/// A point.\nstruct P {}\nimpl $0P {}"}},
       "struct P | P | A point. | 1:P"},
      {"the type of a trait impl's header", {{1, "/w/main.kez", "trait T {}\nstruct P {}\nimpl T for $0P {}"}},
       "struct P | P | - | 1:P"},
      {"an impl for a type of no definition", {{1, "/w/main.kez", "trait T {}\nimpl T for $0i64 {}"}},
       "impl T for i64 | - | - | 1:i64"},
      {"a method declared in an impl",
       {{1, "/w/main.kez", "struct P {}\nimpl P {\n    /// Gets.\n    fn g$0et(&self) -> i64 { 1 }\n}"}},
       "fn get() -> i64 | P | Gets. | 1:get"},
  });
}

// A standard item is answered with the name under the cursor in file 1, while its context tells
// where the library declares it. For a local, the context describes its type and not the local: p
// of type util::P shows "let p: P" with "util::P", and a local of type i64 has none. A cursor
// directly after a name still counts as on it, as in get$0(1), but one between "+" and a space
// finds nothing.
TEST(Hover, MembersAndLocals) {
  // A project method that inference resolved shows no receiver, "fn get(i64) -> bool", while one
  // found through the receiver's members shows "&mut self". Generic parameters are filled from the
  // use: on Vec<i64> the closure x > 1 makes map return Iterator<bool>, and without a closure the
  // result stays "?". Likewise the field v: T reads "v: i64" through Box<i64>, but keeps T inside
  // the impl of Box<T>, where nothing has filled it.
  check({
      {"a local", {{1, "/w/main.kez", "fn main() { let x = 1; let y = $0x; }"}}, "let x: i64 | - | - | 1:x"},
      {"a use in an arm of alternatives",
       {{1, "/w/main.kez", "enum E { A(i64), B(i64) }\nfn f(e: E) -> i64 { match e { E::A(x) | E::B(x) => $0x + 1 } }"}},
       "let x: i64 | - | - | 1:x"},
      {"a local of a project struct gets its qualified name",
       {{1, "/w/main.kez", "fn main() { let $0p = util::P {}; }"}, {2, "/w/util.kez", "pub struct P {}"}},
       "let p: P | util::P | - | 1:p"},
      {"a field after a dot",
       {{1, "/w/main.kez", "struct P {\n    /// The x.\n    x: i64,\n}\nfn f(p: P) -> i64 { p.$0x }"}},
       "x: i64 | P | The x. | 1:x"},
      {"a field written out in a struct pattern",
       {{1, "/w/main.kez", "struct P {\n    /// The x.\n    x: i64,\n}\nfn f(p: P) -> i64 { match p { P { $0x: v } => v } }"}},
       "x: i64 | P | The x. | 1:x"},
      // The name binds a local too, and the local is what the cursor is on.
      {"a shorthand in a variant's pattern",
       {{1, "/w/main.kez", "enum E { A { x: i64 } }\nfn f(e: E) -> i64 { match e { E::A { $0x } => x } }"}},
       "let x: i64 | - | - | 1:x"},
      // Inference resolved the call: the method's own signature line.
      {"a method called after a dot",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&mut self, n: i64) -> bool { true } }\nfn f(p: P) { p.$0get(1); }"}},
       "fn get(i64) -> bool | P | - | 1:get"},
      {"a method called after a dot, the cursor right after its name",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&mut self, n: i64) -> bool { true } }\nfn f(p: P) { p.get$0(1); }"}},
       "fn get(i64) -> bool | P | - | 1:get"},
      // Inference recorded nothing for the name: the receiver's member.
      {"a method named after a dot without a call",
       {{1, "/w/main.kez", "struct P {}\nimpl P { fn get(&mut self, n: i64) -> bool { true } }\nfn f(p: P) { p.$0get; }"}},
       "fn get(&mut self, i64) -> bool | P | - | 1:get"},
      {"a standard method on Vec<i64>", {{1, "/w/main.kez", "fn f(v: Vec<i64>) { v.$0push(1); }"}},
       "fn push(&mut self, i64) -> () | std::vec::Vec | Append `value`. | 1:push"},
      {"a standard free function", {{1, "/w/main.kez", "fn main() { pri$0nt(\"a\") }"}},
       "fn print(template: String, ...) -> () | std::fmt | Print one formatted line. | 1:print"},
      {"a standard function from its name's first character", {{1, "/w/main.kez", "fn main() { $0print(\"a\") }"}},
       "fn print(template: String, ...) -> () | std::fmt | Print one formatted line. | 1:print"},
      {"a standard type", {{1, "/w/main.kez", "fn f(o: Opt$0ion<i64>) {}"}}, "enum Option<T> | std::option::Option | An optional value. | 1:Option"},
      {"a field of a standard struct",
       {{1, "/w/main.kez", "fn f(entry: AnnotationEntry) { let a = entry.$0args; }"}},
       "args: HashMap<String, ?> | std::annotations::AnnotationEntry | - | 1:args"},
      {"a field in a chain through standard structs",
       {{1, "/w/main.kez", "fn f(entry: AnnotationEntry) { let n = entry.target.$0path.len(); }"}},
       "path: Vec<String> | std::annotations::AnnotationTarget | - | 1:path"},
      // Inference recorded nothing for the name: the standard member of the
      // receiver, with where it is declared.
      {"a standard method named after a dot without a call",
       {{1, "/w/main.kez", "fn f(v: Vec<i64>) { v.$0push; }"}},
       "fn push(&mut self, i64) -> () | std::vec::Vec | Append `value`. | 1:push"},
      {"a local of a standard struct",
       {{1, "/w/main.kez", "fn f() { for $0entry in Annotations::find(\"R\") {} }"}},
       "let entry: AnnotationEntry | std::annotations::AnnotationEntry | - | 1:entry"},
      {"a local made by a standard struct's literal",
       {{1, "/w/main.kez",
         "fn f(t: AnnotationTarget) { let $0e = AnnotationEntry { annotation: \"R\", target: t }; }"}},
       "let e: AnnotationEntry | std::annotations::AnnotationEntry | - | 1:e"},
      {"a field named in a standard struct's literal",
       {{1, "/w/main.kez", "fn f() { let t = AnnotationTarget { $0kind: \"fn\" }; }"}},
       "kind: String | std::annotations::AnnotationTarget | - | 1:kind"},
      {"a local bound by a standard struct's pattern",
       {{1, "/w/main.kez", "fn f(e: AnnotationEntry) { match e { AnnotationEntry { target: $0t, .. } => {} } }"}},
       "let t: AnnotationTarget | std::annotations::AnnotationTarget | - | 1:t"},
      // A generic member shows the types this call gave it.
      {"an iterator adapter filled in by its closure",
       {{1, "/w/main.kez", "fn f(xs: Vec<i64>) { let ys = xs.iter().$0map(|x| x > 1); }"}},
       "fn map(self, fn(i64) -> bool) -> Iterator<bool> | std::iter::Iter | Transform each element. | 1:map"},
      {"a consumer filled in by what it collects",
       {{1, "/w/main.kez", "fn f(xs: Vec<i64>) { let ys = xs.iter().map(|x| x > 1).$0collect(); }"}},
       "fn collect(self) -> Vec<bool> | std::iter::Iter | Collect into a collection type. | 1:collect"},
      {"an option's map filled in by its closure",
       {{1, "/w/main.kez", "fn f(o: Option<i64>) { let s = o.$0map(|x| \"a\"); }"}},
       "fn map(self, fn(i64) -> String) -> Option<String> | std::option::Option | Apply a function to a present value. | 1:map"},
      {"an adapter still being written keeps its holes",
       {{1, "/w/main.kez", "fn f(xs: Vec<i64>) { let ys = xs.iter().$0map(); }"}},
       "fn map(self, fn(i64) -> ?) -> Iterator<?> | std::iter::Iter | Transform each element. | 1:map"},
      {"a field through a generic struct",
       {{1, "/w/main.kez", "struct Box<T> {\n    v: T,\n}\nfn f(b: Box<i64>) -> i64 { b.$0v }"}},
       "v: i64 | Box | - | 1:v"},
      {"a field named in a generic struct's literal",
       {{1, "/w/main.kez", "struct Box<T> {\n    v: T,\n}\nfn f() { let b = Box { $0v: \"s\" }; }"}},
       "v: String | Box | - | 1:v"},
      {"a field named in a literal of a generic function's parameter",
       {{1, "/w/main.kez", "struct Box<T> {\n    v: T,\n}\nfn wrap<U>(u: U) -> Box<U> { Box { $0v: u } }"}},
       "v: U | Box | - | 1:v"},
      {"a field named in a literal the value's parameter fills",
       {{1, "/w/main.kez", "struct Box<T> {\n    v: T,\n}\nfn wrap<U>(u: U) { let b = Box { $0v: u }; }"}},
       "v: U | Box | - | 1:v"},
      {"a field through the generic struct's own parameter",
       {{1, "/w/main.kez", "struct Box<T> {\n    v: T,\n}\nimpl<T> Box<T> { fn get(&self) -> T { self.$0v } }"}},
       "v: T | Box | - | 1:v"},
      {"a variadic extern function",
       {{1, "/w/main.kez", "extern \"lua\" {\n    fn select(n: String, ...) -> i64;\n}\nfn f() { sel$0ect(\"#\", 1, 2); }"}},
       "fn select(String, ...) -> i64 | - | - | 1:select"},
      {"a variadic extern function without fixed parameters",
       {{1, "/w/main.kez", "extern \"lua\" {\n    fn $0pack(...);\n}"}},
       "fn pack(...) -> () | - | - | 1:pack"},
      {"punctuation", {{1, "/w/main.kez", "fn main() { 1 +$0 2 }"}}, "none"},
      {"a name defined nowhere", {{1, "/w/main.kez", "fn main() { nowh$0ere() }"}}, "none"},
  });
}

// Unlike a project definition, an annotation is answered at its use: the range lies in file 1
// although note is declared in file 2. The signature spans several lines, and "repeatable: false"
// appears even though the declaration does not mention it.
TEST(Hover, Annotations) {
  // Shared by the cases that write util::note. It carries no cursor marker, since each case puts
  // its own in main.kez. The parameter tag has no type on purpose, to show the "?".
  const test::FileSpec util{2, "/w/util.kez",
                            "#[targets(function)]\n#[retention(runtime)]\npub annotation note(level: i64, tag);"};
  // The same declaration answers differently by cursor: on note the whole annotation, on an
  // argument's name only that parameter, such as "annotation parameter level: i64". The last case
  // needs no second file, because targets is built in and has no hover.
  check({
      {"the attribute's name",
       {{1, "/w/main.kez", "#[util::no$0te(level = 1)]\nfn f() {}"}, util},
       "annotation note(level: i64, tag: ?)\ntargets: function\nretention: runtime\nrepeatable: false | - | - | "
       "1:note"},
      {"an argument's name",
       {{1, "/w/main.kez", "#[util::note(lev$0el = 1)]\nfn f() {}"}, util},
       "annotation parameter level: i64 | - | - | 1:level"},
      {"an argument without a type", {{1, "/w/main.kez", "#[util::note(t$0ag = 1)]\nfn f() {}"}, util},
       "annotation parameter tag: ? | - | - | 1:tag"},
      {"a built-in attribute", {{1, "/w/main.kez", "#[tar$0gets(function)]\nannotation a();"}}, "none"},
  });
}

// These builders work on the path text alone, so no workspace is needed. The .kezi suffix goes and
// each slash becomes "::".
TEST(HoverText, StandardContexts) {
  // The file's own name counts as a module: vec.kezi gives vec, and the type's name follows it.
  EXPECT_EQ(standard_context("vec.kezi", "Vec"), "std::vec::Vec");
  // Directories come before the file's name, so collections/map.kezi gives collections::map.
  EXPECT_EQ(standard_context("collections/map.kezi", "Map"), "std::collections::map::Map");
  // mod.kezi stands for the library's top level, so it adds no module between std and the name.
  EXPECT_EQ(standard_context("mod.kezi", "Top"), "std::Top");
  // A path without the .kezi suffix names no module either, and its stem must not leak into the
  // context.
  EXPECT_EQ(standard_context("notes.txt", "Top"), "std::Top");
  // For a function the context stops at the module; the function's own name is not part of it.
  EXPECT_EQ(standard_function_context("fmt.kezi"), "std::fmt");
  EXPECT_EQ(standard_function_context("mod.kezi"), "std");
  // An empty path falls back to the root just as mod.kezi does, without leaving a trailing "::".
  EXPECT_EQ(standard_function_context(""), "std");
}

// The keyword follows the item kind, and the type parameters are joined inside angle brackets.
TEST(HoverText, BuiltinTypes) {
  // StdType is filled by position, so these initialisers depend on the order of its fields. The
  // ones that matter here are the name, the type parameters and the item kind.
  analysis::StdType option{"Option", {"T"}, "option.kezi", std::nullopt, {}, analysis::ItemKind::Enum, std::nullopt};
  EXPECT_EQ(builtin_type_hover_text(option), "enum Option<T>");
  // Two parameters, to check the separator: K and V give "<K, V>".
  analysis::StdType map{"HashMap", {"K", "V"}, "hashmap.kezi", std::nullopt, {}, analysis::ItemKind::Struct,
                           std::nullopt};
  EXPECT_EQ(builtin_type_hover_text(map), "struct HashMap<K, V>");
  // A kind that is neither struct nor enum falls back to the keyword "type". With no parameters
  // the brackets are left out altogether, so the result is "type X" and not "type X<>".
  analysis::StdType other{"X", {}, "x.kezi", std::nullopt, {}, analysis::ItemKind::Trait, std::nullopt};
  EXPECT_EQ(builtin_type_hover_text(other), "type X");
}

// The receiver is not one of the callable's parameters. It comes as a separate argument and is put
// in front of them.
TEST(HoverText, MethodsByReceiverAndType) {
  using analysis::ReceiverKind;
  // Two parameters of different types, so a wrong order or a missing separator would show.
  const analysis::Ty callable = analysis::Ty::function(analysis::CallableTy::make({analysis::Ty::i64(), analysis::Ty::string()}, analysis::Ty::boolean()));
  const analysis::Ty no_params = analysis::Ty::function(analysis::CallableTy::make({}, analysis::Ty::unit()));
  // The same callable is used with several receivers, so only the first entry of the list changes:
  // "self", then "&self", then nothing.
  EXPECT_EQ(method_hover_text("m", callable, ReceiverKind::Value), "fn m(self, i64, String) -> bool");
  EXPECT_EQ(method_hover_text("m", callable, ReceiverKind::Ref), "fn m(&self, i64, String) -> bool");
  // A receiver with no parameters after it must not leave a trailing comma.
  EXPECT_EQ(method_hover_text("m", no_params, ReceiverKind::RefMut), "fn m(&mut self) -> ()");
  // Without a receiver the list starts directly with the first parameter.
  EXPECT_EQ(method_hover_text("m", callable, std::nullopt), "fn m(i64, String) -> bool");
  // A member whose type is not callable.
  EXPECT_EQ(method_hover_text("m", analysis::Ty::i64(), ReceiverKind::Ref), "fn m(&self) -> ?");
  // An unknown type is treated like one that is not callable: empty brackets and "?" as the return
  // type.
  EXPECT_EQ(method_hover_text("m", analysis::Ty::unknown(), std::nullopt), "fn m() -> ?");
}

// Only an opening brace directly followed by a closing one is a hole; other braces are copied as
// they are.
TEST(HoverMessages, FillsHolesInOrder) {
  // A literal and a std::string can be mixed, since each part is viewed as a string_view. The
  // views are read before the call ends, so temporaries are fine as parts.
  EXPECT_EQ(fill_message(kHoverLocal, "x", std::string("i64")), "let x: i64");
  // An empty part still uses up its hole. In "{} { {} }" the first hole takes C, the brace
  // followed by a space is copied, and the second hole becomes nothing, which leaves two spaces.
  EXPECT_EQ(fill_message(kHoverRecordVariant, "C", ""), "C {  }");
  EXPECT_EQ(fill_message(kHoverRecordVariant, "C", "a: i64"), "C { a: i64 }");
  // The backticks belong to the shape, so the caller passes the bare attribute text.
  EXPECT_EQ(fill_message(kHoverInactive, "#[cfg(x)]"),
            "inactive: `#[cfg(x)]` is false for the current project configuration");
  // A part may hold "{}" itself; it is not filled again.
  EXPECT_EQ(fill_message(kHoverQualifiedName, "{}", "b"), "{}::b");
  // Too few parts leave the rest of the shape as written.
  EXPECT_EQ(fill_message(kHoverMethod, "f"), "fn f({}) -> {}");
}

}  // namespace
}  // namespace kez::ide
