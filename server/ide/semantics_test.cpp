// Locals and definitions at a cursor, over small workspaces with "$0"
// marking the cursor in one file.
#include "server/ide/semantics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/ide/host.hpp"
#include "server/ide/ide_test_support.hpp"

namespace kez::ide {
namespace {

using analysis::FileId;
using test::kProject;

// One small workspace with the cursor's place in it. `offset` and `text` belong to the text
// without the marker, so tests can search `text` and compare positions with `offset` directly. The
// helpers below take the fixture by const reference and build a new Semantics from it. Members are
// destroyed in reverse order, so the snapshot goes before the host it was taken from.
struct SemanticsFixture {
  AnalysisHost host;
  Analysis analysis;
  FileId file;
  std::uint32_t offset;
  std::string text;

  // Builds a Semantics over the definition map that the query data gives for the cursor's own
  // file, offset and project.
  Semantics semantics() const {
    auto data = semantic_query_data(analysis, {file, offset, kProject});
    // ADD_FAILURE records the failure but does not leave the function, so the next line must still
    // cope with missing data.
    if (!data) ADD_FAILURE() << "no query data";
    // Without query data the map comes straight from the database, which gives the caller a usable
    // object while the test is already marked as failed.
    return Semantics(analysis.db(), data ? data->def_map : analysis.db().def_map(file));
  }
};

// The files of one project; the one file whose text holds "$0" is where
// the cursor is. The first file is the project's entry.
SemanticsFixture fixture(std::vector<test::FileSpec> files) {
  // These keep their initial values when no file holds a marker. The loop has no early exit, so
  // with markers in several files the last one decides all three.
  FileId file;
  std::uint32_t offset = 0;
  std::string text;
  for (test::FileSpec& spec : files) {
    if (spec.text.find("$0") == std::string::npos) continue;
    const test::Marked cursor = test::marked(spec.text);
    // The marker has to go before the host is built, or the parser would see "$0" as part of the
    // program. `files` is the function's own copy, so the case tables keep their marked texts.
    spec.text = cursor.text;
    file = FileId(spec.id);
    offset = cursor.offset;
    text = cursor.text;
  }
  // Taken after the loop, because only then do all the texts have their final form.
  AnalysisHost host = test::host_with(files);
  Analysis analysis = host.snapshot();
  // The snapshot above is taken while `host` is still whole; only then are both moved into the
  // fixture.
  return SemanticsFixture{std::move(host), std::move(analysis), file, offset, std::move(text)};
}

// The short form for one file: it gets id 1 and is the entry, as it is the first and only one.
SemanticsFixture fixture(const char* main_text) { return fixture({{1, "/w/main.kez", main_text}}); }

// "name(kind)" of what `find_def_at` answers, or "none".
std::string found(const SemanticsFixture& f) {
  auto definition = f.semantics().find_def_at(f.file, f.offset);
  if (!definition) return "none";
  // The kind is printed as its enumerator's number, so renumbering the kinds changes the expected
  // strings. As the cases below show, 2 is a function, 3 a struct, 4 a field, 5 an enum, 6 a
  // variant, 7 a trait and 11 a module.
  return definition->name + "(" + std::to_string(static_cast<int>(definition->kind)) + ")";
}

// The local's name, "member", "not local" or "stopped".
std::string local(const SemanticsFixture& f) {
  const Semantics semantics = f.semantics();
  const LocalLookup lookup = semantics.local_at(f.file, f.offset);
  if (const auto* hit = lookup.get<LocalLookup::Local>()) {
    // A binding id has meaning only within one body, so the owner has to go along with it to reach
    // the name.
    auto data = semantics.current_local_data(hit->owner, hit->binding);
    // No case expects this string, so a local whose data can't be found fails its case and says
    // why.
    if (!data) return "local without data";
    // A binding may have no name; "?" then stands in for it.
    return "local " + data->body->binding(hit->binding).name.value_or("?");
  }
  if (const auto* miss = lookup.get<LocalLookup::NotLocal>()) return miss->member_name ? "member" : "not local";
  // What is left is neither a local nor a plain miss. The table below reaches it with `fn f(a:
  // i64, a: i64)`, where one parameter list binds the name twice.
  return "stopped";
}

TEST(FindDefAt, CursorTable) {
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    // "none" is also the answer for locals, generic parameters and names after a dot. Many such
    // cases therefore declare an item of the same name: if the lookup wrongly fell through to it,
    // the answer would be "foo(2)" or "T(3)" instead.
    const char* expected;
  };
  // Several cases put the cursor on the border of two tokens, as in `foo$0()` or `E$0::A`, where
  // the name has to win over the punctuation. For `a::b::c` the answer covers the path only up to
  // the cursor's segment: `a` gives a.kez, `b` gives a/b.kez, and `c` gives the function inside
  // it.
  const std::vector<Case> cases = {
      {"after an identifier, before (", {{1, "/w/main.kez", "fn foo() {}\nfn main() { foo$0() }"}}, "foo(2)"},
      {"before an identifier", {{1, "/w/main.kez", "fn foo() {}\nfn main() { $0foo() }"}}, "foo(2)"},
      {"identifier before ::", {{1, "/w/main.kez", "enum E { A, B }\nfn main() { let v = E$0::A; }"}}, "E(5)"},
      {"identifier after ::", {{1, "/w/main.kez", "enum E { A, B }\nfn main() { let v = E::$0A; }"}}, "A(6)"},
      {"the declaration answers to itself", {{1, "/w/main.kez", "fn fo$0o() {}"}}, "foo(2)"},
      {"a on a::b::c",
       {{1, "/w/main.kez", "fn main() { $0a::b::c(); }"}, {2, "/w/a.kez", ""}, {3, "/w/a/b.kez", "pub fn c() {}"}},
       "a(11)"},
      {"b on a::b::c",
       {{1, "/w/main.kez", "fn main() { a::b$0::c(); }"}, {2, "/w/a.kez", ""}, {3, "/w/a/b.kez", "pub fn c() {}"}},
       "b(11)"},
      {"c on a::b::c",
       {{1, "/w/main.kez", "fn main() { a::b::c$0(); }"}, {2, "/w/a.kez", ""}, {3, "/w/a/b.kez", "pub fn c() {}"}},
       "c(2)"},
      {"a broken path resolves nothing",
       {{1, "/w/main.kez", "fn main() { a::nope::c$0(); }"}, {2, "/w/a.kez", ""}}, "none"},
      {"a member through a type", {{1, "/w/main.kez", "struct P { x: i64 }\nfn main() { P::x$0; }"}}, "x(4)"},
      {"the parent module's name from a child module",
       {{1, "/w/main.kez", "fn top() {}"}, {2, "/w/util.kez", "fn helper() { to$0p() }"}}, "top(2)"},
      {"after x.", {{1, "/w/main.kez", "fn foo() {}\nfn main() { let x = 1; x.foo$0(); }"}}, "none"},
      {"after x?.", {{1, "/w/main.kez", "fn foo() {}\nfn main() { let x = 1; x?.fo$0o(); }"}}, "none"},
      {"a local shadows an item", {{1, "/w/main.kez", "fn foo() {}\nfn main() { let foo = 1; fo$0o }"}}, "none"},
      {"punctuation", {{1, "/w/main.kez", "fn main() { 1 +$0 2 }"}}, "none"},
      {"a name defined nowhere", {{1, "/w/main.kez", "fn main() { nowhe$0re() }"}}, "none"},
      {"past the end of the text is clamped", {{1, "/w/main.kez", "fn main() {}\nfn foo() {}\nfn f() { foo$0"}},
       "foo(2)"},
      // kezc refuses a path through `self`; it names nothing here either.
      {"a function after self::", {{1, "/w/main.kez", "fn foo() {}\nfn main() { self::fo$0o() }"}}, "none"},
      {"a module's own function after self::",
       {{1, "/w/main.kez", "fn main() {}"}, {2, "/w/util.kez", "fn own() {}\nfn f() { self::ow$0n() }"}}, "none"},
      {"an import through self::",
       {{1, "/w/main.kez", "use self::util::he$0lper;"}, {2, "/w/util.kez", "pub fn helper() {}"}}, "none"},
      {"a module of an import through self::",
       {{1, "/w/main.kez", "use self::ut$0il::helper;"}, {2, "/w/util.kez", "pub fn helper() {}"}}, "none"},
      // A generic parameter hides an item of its name, as in kezc: such a
      // name denotes no definition of the program.
      {"a generic parameter's declaration",
       {{1, "/w/main.kez", "struct T {}\ntrait Show {}\nfn f<T$0: Show>(x: T) {}"}}, "none"},
      {"a generic parameter in a parameter's type",
       {{1, "/w/main.kez", "struct T {}\nfn f<T>(x: T$0) {}"}}, "none"},
      {"a generic parameter inside a type's arguments",
       {{1, "/w/main.kez", "struct T {}\nfn f<T>(x: Vec<T$0>) {}"}}, "none"},
      {"a generic parameter of an impl in a method",
       {{1, "/w/main.kez", "struct A {}\nstruct P<A> { a: A }\nimpl<A> P<A> { fn get(self) -> A$0 { self.a } }"}},
       "none"},
      {"a struct's parameter in a field", {{1, "/w/main.kez", "struct A {}\nstruct P<A> { a: A$0 }"}}, "none"},
      {"a where subject", {{1, "/w/main.kez", "struct T {}\ntrait Show {}\nfn f<T>(x: T) where T$0: Show {}"}},
       "none"},
      {"a bound is still the trait", {{1, "/w/main.kez", "struct T {}\ntrait Show {}\nfn f<T: Sh$0ow>(x: T) {}"}},
       "Show(7)"},
      {"the type of a generic impl's header",
       {{1, "/w/main.kez", "struct T {}\ntrait Show {}\nimpl<T> Show for T$0 {}"}}, "none"},
      {"a parameter bounding another", {{1, "/w/main.kez", "trait U {}\nfn f<U, T: U$0>(x: T) {}"}}, "none"},
      {"the struct outside the generic function",
       {{1, "/w/main.kez", "struct T {}\nfn f<T>(x: T) {}\nfn g(t: T$0) {}"}}, "T(3)"},
      {"a path through a module is no parameter",
       {{1, "/w/main.kez", "fn f<T>(x: m::T$0) {}"}, {2, "/w/m.kez", "pub struct T {}"}}, "T(3)"},
      {"the same import without self",
       {{1, "/w/main.kez", "use util::he$0lper;"}, {2, "/w/util.kez", "pub fn helper() {}"}}, "helper(2)"},
  };
  // Every case gets a workspace of its own, so none can influence another. EXPECT_EQ lets the loop
  // go on after a mismatch, and the streamed name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(found(fixture(c.files)), c.expected) << c.name;
}

// kezc keeps values, types and modules apart: a function or struct and a
// module of one name live side by side, and what a name denotes depends
// on where it stands. A segment that more follow names a module (an import
// of the name first, in a body), the last one what its place asks for.
TEST(FindDefAt, NamesakesInTheirNamespaces) {
  const std::string fn_util = "fn util() -> i64 { 1 }\nfn main() { let n = util() + util::helper(); }\n";
  const std::string struct_util =
      "struct util { n: i64 }\nfn main() { let u = util { n: 1 }; let t: util = u; util::helper(); }\n";
  const std::string format = "fn main() { let s = format(\"{}\", format::twice(2)); }\n";
  // This file and the one below share id 2 and are never put into the same case; a case that
  // needed both would have to give one of them another id.
  const test::FileSpec util{2, "/w/util.kez", "pub fn helper() -> i64 { 2 }\n"};
  const test::FileSpec format_module{2, "/w/format.kez", "pub fn twice(n: i64) -> i64 { n * 2 }\n"};
  // The text with the cursor at the n-th occurrence of `needle`.
  const auto at = [](std::string text, const std::string& needle, int nth = 0) {
    // `nth` counts from 0, and the text is a copy, so the shared strings stay unmarked. In
    // `struct_util`, "util {" occurs first in the declaration and then in the literal, so `nth` 1
    // marks the literal. A needle that occurs nowhere leaves npos here, and the insert below then
    // throws std::out_of_range.
    std::size_t found = text.find(needle);
    while (nth-- > 0) found = text.find(needle, found + 1);
    return text.insert(found, "$0");
  };
  struct Case {
    const char* name;
    std::vector<test::FileSpec> files;
    // The number matters here as much as the name: "util(2)", "util(3)" and "util(11)" are the
    // function, the struct and the module of one name, which the name alone could not tell apart.
    const char* expected;
  };
  // A definition answers with its own name and not with the alias used to reach it, hence
  // "geom(11)" for a cursor on `util` after `use geom as util`. In the "none" cases through an
  // import or alias, util.kez does declare `helper`, so the answer is empty because of the lookup
  // order and not for want of the function.
  const std::vector<Case> cases = {
      {"a call of the function", {{1, "/w/main.kez", at(fn_util, "util()")}, util}, "util(2)"},
      {"the module before ::", {{1, "/w/main.kez", at(fn_util, "util::")}, util}, "util(11)"},
      {"the module's function", {{1, "/w/main.kez", at(fn_util, "helper")}, util}, "helper(2)"},
      {"the module in an import",
       {{1, "/w/main.kez", "fn util() {}\nuse $0util::helper;\n"}, util}, "util(11)"},
      {"the module's function in an import",
       {{1, "/w/main.kez", "fn util() {}\nuse util::$0helper;\n"}, util}, "helper(2)"},
      {"a struct literal", {{1, "/w/main.kez", at(struct_util, "util {", 1)}, util}, "util(3)"},
      {"a written type", {{1, "/w/main.kez", at(struct_util, "util =")}, util}, "util(3)"},
      {"the module beside the struct", {{1, "/w/main.kez", at(struct_util, "util::")}, util}, "util(11)"},
      {"the function of the module beside the struct", {{1, "/w/main.kez", at(struct_util, "helper")}, util},
       "helper(2)"},
      {"the standard function beside a module of its name",
       {{1, "/w/main.kez", at(format, "format(")}, format_module}, "none"},
      {"the module named like a standard function",
       {{1, "/w/main.kez", at(format, "format::")}, format_module}, "format(11)"},
      {"a function of the module named like a standard function",
       {{1, "/w/main.kez", at(format, "twice")}, format_module}, "twice(2)"},
      // An import comes before the modules: through a struct it names, the
      // path reaches the struct's members, and the module's function is
      // out of reach.
      {"an imported struct before the module of its name",
       {{1, "/w/main.kez", "use geom::util;\nfn main() { $0util::helper(); }\n"},
        util, {3, "/w/geom.kez", "pub struct util {}\n"}},
       "util(3)"},
      {"no module's function through an imported struct",
       {{1, "/w/main.kez", "use geom::util;\nfn main() { util::$0helper(); }\n"},
        util, {3, "/w/geom.kez", "pub struct util {}\n"}},
       "none"},
      {"an alias before the module of its name",
       {{1, "/w/main.kez", "use geom as util;\nfn main() { $0util::helper(); }\n"},
        util, {3, "/w/geom.kez", "pub fn other() {}\n"}},
       "geom(11)"},
      {"no module's function through an alias",
       {{1, "/w/main.kez", "use geom as util;\nfn main() { util::$0helper(); }\n"},
        util, {3, "/w/geom.kez", "pub fn other() {}\n"}},
       "none"},
      // A type's path is looked up without the imports.
      {"a type through the module despite an import",
       {{1, "/w/main.kez", "use geom::util;\nfn f(p: util::$0P) {}\n"},
        {2, "/w/util.kez", "pub struct P {}\n"}, {3, "/w/geom.kez", "pub struct util {}\n"}},
       "P(3)"},
  };
  for (const Case& c : cases) EXPECT_EQ(found(fixture(c.files)), c.expected) << c.name;
}

TEST(FindDefAt, AFileWithoutTextAnswersNone) {
  // The marker only gives the fixture a valid file, id 1, so that the definition map can be built.
  // The unknown id 77 goes to the lookup alone.
  const SemanticsFixture f = fixture("fn main() { $0 }");
  EXPECT_FALSE(f.semantics().find_def_at(FileId(77), 0));
}

TEST(LocalAt, CursorTable) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // A cursor touches a name at both of its ends. In `let val = 1; f(val$0);` the name spans 27 to
  // 30 and the cursor at 30 still finds it. In `f(val)$0` the cursor is at 31, past the
  // parenthesis, and the answer is "not local".
  const std::vector<Case> cases = {
      {"a let binding's name", "fn main() { let va$0l = 1; val }", "local val"},
      {"a use of it", "fn main() { let val = 1; v$0al }", "local val"},
      {"a parameter", "fn f($0p: i64) -> i64 { p }", "local p"},
      {"self", "struct S {}\nimpl S { fn m(&self) { sel$0f } }", "local self"},
      {"a top-level let in the chunk", "let top = 1;\nlet y = to$0p;", "local top"},
      {"a field after a dot", "fn main() { let x = 1; x.fie$0ld }", "member"},
      {"a method name", "fn main() { let x = 1; x.me$0thod() }", "member"},
      {"a struct literal's field", "struct P { x: i64 }\nfn main() { P { $0x: 1 }; }", "member"},
      {"a record pattern's shorthand binds", "struct P { x: i64 }\nfn f(p: P) { match p { P { $0x } => {} } }", "local x"},
      {"a function name", "fn foo() {}\nfn main() { fo$0o() }", "not local"},
      {"outside every body", "struct S { x$0: i64 }", "not local"},
      {"a name bound twice in one parameter list", "fn f(a: i64, a: i64) -> i64 { $0a }", "stopped"},
      // Each alternative binds it; the first alternative's binding answers.
      {"a use in an arm of alternatives",
       "enum E { A(i64), B(i64) }\nfn f(e: E) -> i64 { match e { E::A(a) | E::B(a) => $0a } }", "local a"},
      // Where an editor leaves the cursor once a name is typed or selected.
      {"right after a use, before punctuation", "fn main() { let val = 1; f(val$0); }", "local val"},
      {"right after a binding's name", "fn main() { let val$0 = 1; val }", "local val"},
      {"right after a use, before a space", "fn main() { let val = 1; val$0 + 1 }", "local val"},
      {"right after the last name of the file", "fn main() {\n  let val = 1;\n  val$0", "local val"},
      {"right after a field name", "fn main() { let x = 1; x.field$0; }", "member"},
      {"right after a receiver, before its dot", "fn main() { let a = 1; a$0.b }", "local a"},
      {"after punctuation that follows a name", "fn main() { let val = 1; f(val)$0; }", "not local"},
  };
  for (const Case& c : cases) EXPECT_EQ(local(fixture(c.text)), c.expected) << c.name;
}

TEST(LocalReferences, UsesWithFlagsAndTheDeclarationOnce) {
  const SemanticsFixture f = fixture("fn main() {\n  let mut v$0 = 1;\n  v = v + 1;\n  let w = |k: i64| v + k;\n}");
  const Semantics semantics = f.semantics();
  // The marker stands behind `v`, at 23, so one less is the first byte of the name.
  const LocalLookup lookup = semantics.local_at(f.file, f.offset - 1);
  const auto* local = lookup.get<LocalLookup::Local>();
  // ASSERT_NE ends the test here, because the pointer is dereferenced below.
  ASSERT_NE(local, nullptr);
  // The needle carries enough context to pick one occurrence; the range covers just its first
  // byte, which is the whole of a one-letter name.
  auto at = [&](std::string_view needle, std::size_t from) {
    const std::uint32_t start = static_cast<std::uint32_t>(f.text.find(needle, from));
    return core::TextRange(start, start + 1);
  };
  const core::TextRange declaration = at("v =", 0);
  const core::TextRange written = at("v = v", declaration.end);
  // In "v = v" the second name starts four bytes after the first: 31 and 35 in this text.
  const core::TextRange read = core::TextRange(written.start + 4, written.start + 5);
  const core::TextRange in_closure = at("v + k", 0);
  // The declaration is no use and is left out. The assigned `v` carries flag 1, while the `v` read
  // on the right and the one captured by the closure carry 0. Vectors compare element by element,
  // so the order in the text is checked too.
  EXPECT_EQ(semantics.local_uses(local->owner, local->binding),
            (std::vector<LocalUse>{{written, f.file, 1}, {read, f.file, 0}, {in_closure, f.file, 0}}));
  EXPECT_EQ(semantics.local_references(local->owner, local->binding, false),
            (std::vector<LocalReference>{{written, f.file}, {read, f.file}, {in_closure, f.file}}));
  // The last argument adds the declaration, at 22, ahead of the same three uses.
  EXPECT_EQ(semantics.local_references(local->owner, local->binding, true),
            (std::vector<LocalReference>{{declaration, f.file}, {written, f.file}, {read, f.file}, {in_closure, f.file}}));
  // A binding of another body, or past the body's bindings, has no data.
  EXPECT_TRUE(semantics.local_uses(local->owner, analysis::BindingId(999)).empty());
  EXPECT_TRUE(semantics.local_uses(analysis::DefId(999999), local->binding).empty());
}

TEST(LocalReferences, ADeclarationSharingItsRangeIsListedOnce) {
  // The shorthand field of the pattern is both the field's name and the
  // binding's declaration.
  const SemanticsFixture f = fixture("struct P { x: i64 }\nfn f(p: P) -> i64 {\n  match p { P { $0x } => x }\n}");
  const Semantics semantics = f.semantics();
  const LocalLookup lookup = semantics.local_at(f.file, f.offset);
  const auto* local = lookup.get<LocalLookup::Local>();
  ASSERT_NE(local, nullptr);
  // Here the marker stands before the name, so the offset is already its start.
  const std::uint32_t declaration = f.offset;
  // The arm's `x` is the last one in the text, so a search from the end finds it.
  const std::uint32_t use = static_cast<std::uint32_t>(f.text.rfind('x'));
  // Two entries are expected, 56 to 57 and 63 to 64. Listing the shorthand once as the field's
  // name and once as the declaration would give three.
  EXPECT_EQ(semantics.local_references(local->owner, local->binding, true),
            (std::vector<LocalReference>{{core::TextRange(declaration, declaration + 1), f.file},
                                         {core::TextRange(use, use + 1), f.file}}));
}

TEST(SignificantTokens, SkipTrivia) {
  // Both gaps around `::` hold white space and a comment, a block comment before it and a line
  // comment after it, so a walk that skipped only white space would stop too early.
  const SemanticsFixture f = fixture("fn main() { $0a /* c */ :: // line\n b }");
  const auto parsed = f.analysis.db().parse(f.file);
  // The cursor lies on the border between a space and `a`; the token on the right is the name, the
  // one on the left is trivia.
  const auto a = parsed->root.token_at_offset(f.offset).right_biased();
  ASSERT_TRUE(a);
  const auto separator = next_significant(*a);
  ASSERT_TRUE(separator);
  EXPECT_EQ(separator->text(), "::");
  EXPECT_EQ(next_significant(*separator)->text(), "b");
  EXPECT_EQ(previous_significant(*separator)->text(), "a");
  // The text ends with the closing brace, so nothing significant follows, and the walk has to end
  // with an empty result.
  const auto last = parsed->root.last_token();
  ASSERT_TRUE(last);
  EXPECT_FALSE(next_significant(*last));
}

}  // namespace
}  // namespace kez::ide
