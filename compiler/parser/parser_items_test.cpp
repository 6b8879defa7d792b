// Items and their members, generic parameter lists and `where` clauses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ast/dump.hpp"
#include "compiler/parser/grammar_test_support.hpp"
#include "compiler/parser/parser.hpp"

// The expression tests' helpers print trees with dump functions of their
// own, which would clash with the AST's dump used here; so this file keeps
// its few helpers to itself.
namespace kez::parser {
namespace {

// Checks the item grammar by parsing short source texts and comparing the result with expected
// text. Most item tests go through item_dump or item_error_of, which turn a parse into its printed
// tree or its error message, so a case is a pair of strings. Tests of generics run a Parser
// directly on a fragment and also look at the token where it stopped. Properties the dump leaves
// out, such as source ranges, are read from the nodes, and the file number here must come back as
// the last member of those ranges.
constexpr std::uint32_t kItemsFile = 7;

using testing::error_text;

// One row of a table: the source to parse and the exact dump or error message it must give.
struct ItemCase {
  std::string text;
  std::string expected;
};

// Gives each text the same file number and the regular file budgets, so the limits on tokens and
// nesting are not what these cases exercise.
EntryResult<ast::Program> parse_items_file(const std::string& text) {
  return parse_with_semantic_file_and_budget(text, kItemsFile, kFileTokenBudget, kFileNestingBudget);
}

// The tree of a one-item file, with ids, or the error in display form.
std::string item_dump(const std::string& text) {
  auto program = parse_items_file(text);
  // The prefix keeps a failed parse from looking like a dump, and a mismatch then shows the
  // parser's message.
  if (!program) return "error " + error_text(program);
  // Guards the access to items[0] and rejects text that was partly read as statements or as
  // several items.
  if (program->items.size() != 1 || !program->body.stmts.empty()) return "not one item";
  // With ids on, the dump puts `#n` after numbered nodes, so the expected texts also fix the order
  // in which ids are handed out.
  return ast::dump(program->items[0], {.ids = true});
}

// Returns "ok" for input that parses, so a malformed form that is wrongly accepted shows up as a
// plain mismatch with the expected message.
std::string item_error_of(const std::string& text) {
  auto program = parse_items_file(text);
  return program ? "ok" : error_text(program);
}

// The numbers show how ids are drawn. In `a: i32, b: &mut Vec<T>` with result `T`, i32 gets 0, the
// inner T gets 1 before the Vec around it gets 2, and the result gets 3; the body's `b` starts
// again at 0 because expressions have their own counter. Some input leaves no trace in the dump:
// `pub` on fields and extern functions, the `&` of `&self`, and type arguments after an impl's
// names.
TEST(Items, EachFormWithItsMembers) {
  const std::vector<ItemCase> cases = {
      {"fn f() {}", "fn f() {}"},
      {"pub fn f(a: i32, b: &mut Vec<T>,) -> T { b }", "pub fn f(a: i32#0, b: &mut Vec<T#1>#2) -> T#3 { b#0 }"},
      {"fn f(self) {}", "fn f(self) {}"},
      {"fn f(&self) {}", "fn f(self) {}"},
      {"fn f(&mut self, x: X) {}", "fn f(&mut self, x: X#0) {}"},
      // The comma after a receiver may be left out.
      {"fn f(self a: A) {}", "fn f(self, a: A#0) {}"},
      {"fn f(self,) {}", "fn f(self) {}"},
      {"fn f() -> ! { loop {} }", "fn f() -> ! { (Loop {})#0 }"},
      {"struct S;", "struct S {  }"},
      {"struct S {}", "struct S {  }"},
      {"pub struct P<T> where T: Eq { pub x: T, y: i32, }", "pub struct P<T#0: Eq#0> { x: T#0, y: i32#1 }"},
      {"struct S<T> where T: A;", "struct S<T#0: A#0> {  }"},
      {"enum E { }", "enum E {  }"},
      {"enum E<T> { A, B(), C(i32, T,), D { x: i32, }, }", "enum E<T#0> { A, B(), C(i32#0, T#1), D { x: i32#2 } }"},
      {"pub enum E { A }", "pub enum E { A }"},
      {"trait T {}", "trait T { }"},
      {"pub trait T<U> { fn a(self); fn b(&mut self) -> U { x } }",
       "pub trait T<U#0> { fn a(self); fn b(&mut self) -> U#0 { x#0 } }"},
      {"impl T {}", "impl T { }"},
      // Both names may be paths into other modules.
      {"impl a::B {}", "impl a::B { }"},
      {"impl a::b::Tr<i32> for c::V<i32> {}", "impl a::b::Tr for c::V { }"},
      {"impl Tr for T { fn a() {} pub fn b(&self) {} }", "impl Tr for T { fn a() {} pub fn b(self) {} }"},
      // Generic arguments after both names are skipped, balanced, whatever
      // they hold; the impl's own parameters are kept.
      {"impl<A: X> Tr<Vec<A>, 1 + 2> for V<A, fn() -> i32> where A: Y {}", "impl<A#0: X#0 + Y#1> Tr for V { }"},
      {"extern { }", "extern \"C\" { }"},
      {"extern \"\" {}", "extern \"\" { }"},
      {"extern \"lua\" { pub fn print(t: String, ...); fn f(..) -> i32; fn g<T>(a: T,) where T: Z; }",
       "extern \"lua\" { fn print(t: String#0, ...); fn f(...) -> i32#1; fn g<T#0: Z#0>(a: T#2); }"},
      {"use a;", "use a;"},
      {"use self::a::b as c;", "use self::a::b as c;"},
      {"use a::b::{c, d as e, self,};", "use a::b::c, a::b::d as e, a::b::self;"},
      {"use a::{};", "use ;"},
      {"annotation Foo();", "annotation Foo()"},
      {"pub annotation Foo(x: i32, y: Vec<String>,);", "pub annotation Foo(x: i32#0, y: Vec<String#1>#2)"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed source text tells which
  // row failed.
  for (const ItemCase& c : cases) EXPECT_EQ(item_dump(c.text), c.expected) << c.text;
}

// Pairs with the end of parse_item_into. An extern block loses its `pub` but keeps its
// documentation, while impl and `use` lose both without an error. For members, documentation comes
// before the attributes and `pub` after them.
TEST(Items, DocAndVisibilityKeptOnlyWhereTheNodeHasThem) {
  const std::vector<ItemCase> cases = {
      {"/// d\npub fn f() {}", "/** d */ pub fn f() {}"},
      {"/// d\npub struct S;", "/** d */ pub struct S {  }"},
      {"/// d\npub enum E {}", "/** d */ pub enum E {  }"},
      {"/// d\npub trait T {}", "/** d */ pub trait T { }"},
      {"/// d\npub annotation A();", "/** d */ pub annotation A()"},
      {"/// d\npub extern {}", "/** d */ extern \"C\" { }"},
      {"/// d\npub impl X {}", "impl X { }"},
      {"/// d\npub use a;", "use a;"},
      // Members carry their own documentation and attributes.
      {"struct S { /// f\n #[a] x: i32 }", "struct S { /** f */ #[a] x: i32#0 }"},
      {"enum E { /// v\n #[a] V }", "enum E { /** v */ #[a] V }"},
      {"trait T { /// m\n #[a] fn m(); }", "trait T { /** m */ #[a] fn m(); }"},
      {"impl X { /// m\n #[a] pub fn m() {} }", "impl X { /** m */ #[a] pub fn m() {} }"},
      {"extern { /// m\n #[a] fn m(); }", "extern \"C\" { /** m */ #[a] fn m(); }"},
  };
  for (const ItemCase& c : cases) EXPECT_EQ(item_dump(c.text), c.expected) << c.text;
}

TEST(Items, RejectMalformedForms) {
  const std::vector<ItemCase> cases = {
      {"pub pub fn f() {}", "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `pub`"},
      {"pub let x = 1;", "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `let`"},
      {"pub mod m;", "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `mod`"},
      {"pub Annotation A();", "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `<ident>`"},
      {"pub", "1: expected item (`annotation`/`fn`/`struct`/`enum`/`impl`/`trait`/`extern`/`use`), found `<eof>`"},
      {"struct S(i32);", "1: expected `{`, found `(`"},
      {"enum E { pub A }", "1: expected identifier, found `pub`"},
      {"enum E { A B }", "1: expected `}`, found `<ident>`"},
      {"enum E { A = 1 }", "1: expected `}`, found `=`"},
      {"enum E { , }", "1: expected identifier, found `,`"},
      {"trait T { pub fn a(); }", "1: expected `fn`, found `pub`"},
      {"trait T: U {}", "1: expected `{`, found `:`"},
      {"trait T { fn a() }", "1: expected `;`, found `}`"},
      {"fn f();", "1: expected `{`, found `;`"},
      {"impl X { fn f(); }", "1: expected `{`, found `;`"},
      {"impl X { struct S; }", "1: expected `fn`, found `struct`"},
      {"impl a:: {}", "1: expected identifier, found `{`"},
      {"impl a::B for {}", "1: expected identifier, found `{`"},
      {"fn f(&x) {}", "1: expected `self`, found `<ident>`"},
      {"fn f(mut self) {}", "1: expected identifier, found `mut`"},
      {"fn f(,) {}", "1: expected identifier, found `,`"},
      {"fn f(a) {}", "1: expected `:`, found `)`"},
      {"fn f(a: i32 b: i32) {}", "1: expected `)`, found `<ident>`"},
      {"struct S { x: i32 y: i32 }", "1: expected `}`, found `<ident>`"},
      {"struct S { , }", "1: expected identifier, found `,`"},
      {"extern { fn f(.., a: i32); }", "1: expected `)`, found `,`"},
      {"extern { fn f(... a: i32); }", "1: expected `)`, found `<ident>`"},
      {"extern { fn f() {} }", "1: expected `;`, found `{`"},
      {"extern { struct S; }", "1: expected `fn`, found `struct`"},
      {"extern lua {}", "1: expected `{`, found `<ident>`"},
      {"use a::*;", "1: expected identifier, found `*`"},
      {"use a::{b::c};", "1: expected `}`, found `::`"},
      {"use a::{b} as c;", "1: expected `;`, found `as`"},
      {"use a::{b}", "1: expected `;`, found `<eof>`"},
      {"use a", "1: expected `;`, found `<eof>`"},
      {"annotation A;", "1: expected `(`, found `;`"},
      {"annotation A() {}", "1: expected `;`, found `{`"},
      {"trait T {", "1: expected `}`, found `<eof>`"},
      {"impl T {\n fn f() {}\n", "3: expected `}`, found `<eof>`"},
      {"extern {", "1: expected `}`, found `<eof>`"},
      {"fn f<T>(x: T\n) where T: {}", "2: expected identifier, found `{`"},
  };
  for (const ItemCase& c : cases) EXPECT_EQ(item_error_of(c.text), c.expected) << c.text;
}

// The two spellings must agree in the whole dump, ids included, so neither may draw an extra id
// along the way.
TEST(Items, EquivalentSpellingsGiveEqualNodes) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"struct S;", "struct S {}"},
      {"struct S<T> where T: A;", "struct S<T> where T: A {}"},
      {"fn f(self) {}", "fn f(&self) {}"},
      {"fn f(self a: A) {}", "fn f(self, a: A) {}"},
      {"extern { fn f(..); }", "extern { fn f(...); }"},
      {"extern { fn f(); }", "extern \"C\" { fn f(); }"},
      {"pub impl X {}", "impl X {}"},
  };
  // Each spelling is parsed on its own, so its ids start from zero and can be compared directly.
  for (const auto& [a, b] : pairs) EXPECT_EQ(item_dump(a), item_dump(b)) << a << " vs " << b;
}

// Reads the nodes themselves for facts the dump does not print. All four items share one source
// text, so the offsets count from its start across line breaks.
TEST(Items, NameRangesAndFlagsNotShownInTheDump) {
  auto program = parse_items_file("fn one() {}\nimpl X {\n  fn two(&mut self) {}\n}\nenum E { A() }\nextern { fn three(a: i32, ...); }");
  // ASSERT rather than EXPECT: the code below dereferences the result, which must not happen after
  // a failed parse.
  ASSERT_TRUE(program) << error_text(program);
  ASSERT_EQ(program->items.size(), 4u);

  const auto& one = std::get<ast::FnDecl>(program->items[0]);
  // The members are start offset, length, line and file: `one` begins after the three characters
  // of `fn ` and is three long.
  EXPECT_EQ(one.name_range, (token::SourceRange{3, 3, 1, kItemsFile}));
  EXPECT_FALSE(one.has_self);

  const auto& two = std::get<ast::Item::Impl>(program->items[1]).methods.at(0);
  EXPECT_EQ(two.name_range, (token::SourceRange{26, 3, 3, kItemsFile}));
  EXPECT_TRUE(two.has_self);
  EXPECT_TRUE(two.self_mut);

  // Empty parentheses make a tuple variant without types, not a unit one.
  const auto& variant = std::get<ast::Item::Enum>(program->items[2]).variants.at(0);
  // Must hold before the std::get below, which would throw for another alternative.
  ASSERT_TRUE(std::holds_alternative<ast::VariantKind::Tuple>(variant.kind));
  EXPECT_TRUE(std::get<ast::VariantKind::Tuple>(variant.kind).types.empty());

  const auto& three = std::get<ast::Item::Extern>(program->items[3]).functions.at(0);
  EXPECT_TRUE(three.variadic);
  // The dots set the variadic flag and are not counted as a parameter, so `a` stands alone in the
  // list.
  EXPECT_EQ(three.params.size(), 1u);
  // The `extern` line starts at offset 61, and `extern { fn three(` adds 18, which puts `a` at 79.
  EXPECT_EQ(three.params[0].name_range.start, 79u);
}

// An impl keeps where its names are written: reports about an impl without
// methods have nothing else to point at.
TEST(Items, ImplNameRanges) {
  // The first impl has a trait and a path for its type, the second neither, so both branches after
  // the optional `for` are covered.
  auto program = parse_items_file("impl<T> Show for a::P<T> {}\nimpl Q {}");
  ASSERT_TRUE(program) << error_text(program);
  ASSERT_EQ(program->items.size(), 2u);
  const auto& with_trait = std::get<ast::Item::Impl>(program->items[0]);
  EXPECT_EQ(with_trait.trait_range, (token::SourceRange{8, 4, 1, kItemsFile}));
  // Length 1, because the range covers the first segment `a` and not the whole of `a::P<T>`.
  EXPECT_EQ(with_trait.self_range, (token::SourceRange{17, 1, 1, kItemsFile}));
  const auto& inherent = std::get<ast::Item::Impl>(program->items[1]);
  EXPECT_EQ(inherent.self_range, (token::SourceRange{33, 1, 2, kItemsFile}));
  // Without a `for` nothing is written to trait_range, so it still equals a default range.
  EXPECT_EQ(inherent.trait_range, token::SourceRange{});
}

// ---- generics and where clauses

std::string show_generics(const std::vector<ast::GenericParam>& params) {
  // Writes a parameter as its name and local id, then its bounds with ids of their own, for
  // example `T#0: A#0 + b::C#1, U#1`. Arguments of a bound are not part of its path and do not
  // appear.
  std::string out;
  for (const ast::GenericParam& g : params) {
    // Works as a test for the first parameter, since each one adds at least a `#` and a number to
    // the text.
    if (!out.empty()) out += ", ";
    out += g.name + "#" + std::to_string(g.id.local);
    for (std::size_t i = 0; i < g.bounds.size(); ++i) {
      out += (i ? " + " : ": ") + g.bounds[i].path + "#" + std::to_string(g.bounds[i].id.local);
    }
  }
  return out;
}

// Parses bare parameter lists with no item around them. Text without a `<` is valid and gives an
// empty list, as does `<>`. In the row with two bounds, T draws parameter id 0 and U 1, while A
// and b::C draw 0 and 1 from the counter for bounds.
TEST(Generics, ParameterListsWithBounds) {
  const std::vector<ItemCase> cases = {
      {"", ""},
      {"<>", ""},
      {"<T>", "T#0"},
      {"<T,>", "T#0"},
      {"<self>", "self#0"},
      // A parameter's id comes after its bounds' ids are drawn; both counters
      // follow source order.
      {"<T: A + b::C<X<Y>>, U>", "T#0: A#0 + b::C#1, U#1"},
      {"<T: A<B, C>, U: D>", "T#0: A#0, U#1: D#1"},
      // `>=` and `->` are tokens of their own and close nothing.
      {"<T: A<x >= y -> z>>", "T#0: A#0"},
      {"<T: A<<B>>>", "T#0: A#0"},
  };
  for (const ItemCase& c : cases) {
    auto parser = Parser::over_text(c.text, kItemsFile, kFileNestingBudget);
    ASSERT_TRUE(parser) << c.text;
    auto result = parser->parse_generics();
    // Shows the error text in place of the list when parsing fails, so a failure is readable in
    // the mismatch.
    EXPECT_EQ(result ? show_generics(*result) : error_text(result), c.expected) << c.text;
    // The input must be used up: a closing `>` left over after nested arguments would otherwise go
    // unnoticed.
    EXPECT_EQ(parser->current_kind(), lex::TokenKind::Eof) << c.text;
  }
}

TEST(Generics, ParameterListErrors) {
  const std::vector<ItemCase> cases = {
      {"<,>", "1: expected identifier, found `,`"},
      {"<T:>", "1: expected identifier, found `>`"},
      {"<T: A +>", "1: expected identifier, found `>`"},
      {"<T = i32>", "1: expected `>`, found `=`"},
      {"<T U>", "1: expected `>`, found `<ident>`"},
      {"<T: A<B>", "1: expected `>`, found `<eof>`"},
      {"<T: A<B", "1: unterminated `<...>`"},
      {"<T: A<B<C>\n", "2: unterminated `<...>`"},
  };
  for (const ItemCase& c : cases) {
    auto parser = Parser::over_text(c.text, kItemsFile, kFileNestingBudget);
    ASSERT_TRUE(parser) << c.text;
    auto result = parser->parse_generics();
    EXPECT_EQ(error_text(result), c.expected) << c.text;
  }
}

// Skipping counts angle brackets alone, which is why `(2] )` passes without complaint. It ends at
// the `>` that balances the first `<`: in `<a >= b> >` the last one is left for the caller.
// Without a `<` nothing is consumed.
TEST(Generics, SkipsOnlyWhatStandsBetweenBalancedBrackets) {
  struct SkipCase {
    std::string text;
    lex::TokenKind next;  // the token after the skipped arguments
  };
  const std::vector<SkipCase> cases = {
      {"x", lex::TokenKind::Ident},
      {"<> x", lex::TokenKind::Ident},
      {"<a, fn() -> b> ;", lex::TokenKind::Semi},
      {"<a<b<c>>> {", lex::TokenKind::LBrace},
      {"<a >= b> >", lex::TokenKind::Gt},
      {"<1 + (2] ) > ,", lex::TokenKind::Comma},
  };
  for (const SkipCase& c : cases) {
    auto parser = Parser::over_text(c.text, kItemsFile, kFileNestingBudget);
    ASSERT_TRUE(parser) << c.text;
    // error_text gives "ok" for success, so one comparison covers both the outcome and the
    // message.
    EXPECT_EQ(error_text(parser->skip_generics()), "ok") << c.text;
    EXPECT_EQ(parser->current_kind(), c.next) << c.text;
  }
}

// The recorded list keeps one entry per argument, so positions still match when an argument is not
// a single name: `<i64, Vec<T>, (A)>` gives three entries and only the first carries a name. The
// comma inside `c<d, e>` does not start a new entry. A trailing comma adds none, but a leading one
// does.
TEST(Generics, SkippingRecordsWhichArgumentsAreSingleNames) {
  struct PlainCase {
    std::string text;
    std::vector<std::string> plain;
  };
  const std::vector<PlainCase> cases = {
      {"x", {}},
      {"<> x", {}},
      {"<B, A> {", {"B", "A"}},
      {"<i64, Vec<T>, (A)> {", {"i64", "", ""}},
      {"<fn() -> b, c> {", {"", "c"}},
      {"<a<b>, c<d, e>> {", {"", ""}},
      {"<A,> {", {"A"}},
      {"<, A> {", {"", "A"}},
  };
  for (const PlainCase& c : cases) {
    auto parser = Parser::over_text(c.text, kItemsFile, kFileNestingBudget);
    ASSERT_TRUE(parser) << c.text;
    // Made anew for every row, so names recorded for an earlier row cannot leak into this
    // comparison.
    std::vector<std::string> plain;
    EXPECT_EQ(error_text(parser->skip_generics(&plain)), "ok") << c.text;
    EXPECT_EQ(plain, c.plain) << c.text;
  }
}

// Numbers follow the source order of bounds, whichever parameter they end up with. In the method
// with `T: A, U: B, T: C, V: D` they run from 0 to 3: U keeps B#1 in its own list, and the
// method's where part shows T with A#0 and C#2 and V with D#3. Dropped bounds use up a number too,
// so after `X: A` the B on T is 1, whereas a bare `T` without a colon uses none and B stays 0. An
// empty clause is allowed.
TEST(Generics, WhereClausesMergeIntoParameters) {
  const std::vector<ItemCase> cases = {
      // Inline bounds first, then the clause's, in order.
      {"fn f<T: C, U>() where T: A, U: B + D, {}", "fn f<T#0: C#0 + A#1, U#1: B#2 + D#3>() {}"},
      {"fn f<T>() where T: A, T: B {}", "fn f<T#0: A#0 + B#1>() {}"},
      // Two parameters of one name: the first takes the bounds.
      {"fn f<T, T>() where T: A {}", "fn f<T#0: A#0, T#1>() {}"},
      // Bounds on anything else are read and numbered, then dropped.
      {"fn f<T>() where X: A, T: B {}", "fn f<T#0: B#1>() {}"},
      {"fn f<T>() where T::Item: A, T: B {}", "fn f<T#0: B#1>() {}"},
      {"fn f<T>() where T<X>: A, T: B {}", "fn f<T#0: B#1>() {}"},
      {"fn f<T>() where T, T: B {}", "fn f<T#0: B#0>() {}"},
      {"fn f<T>() where {}", "fn f<T#0>() {}"},
      {"fn f<T>() -> T where T: A { x }", "fn f<T#0: A#0>() -> T#0 { x#0 }"},
      {"struct S<T> where;", "struct S<T#0> {  }"},
      {"enum E<T> where T: A { V(T) }", "enum E<T#0: A#0> { V(T#0) }"},
      {"trait Tr<T> where T: A {}", "trait Tr<T#0: A#0> { }"},
      {"impl<T> X<T> where T: A {}", "impl<T#0: A#0> X { }"},
      // A method's bounds on its impl's or trait's parameters hold in that
      // method alone: kept apart, under the outer parameter's id; its own
      // parameter of the same name shadows the outer one.
      {"impl<T, V> X<T> { fn f<U>(&self) where T: A, U: B, T: C, V: D {} fn g() {} }",
       "impl<T#0, V#1> X { fn f<U#2: B#1>(self) where T#0: A#0 + C#2, V#1: D#3 {} fn g() {} }"},
      {"impl<T> X<T> { fn f<T>() where T: A {} }", "impl<T#0> X { fn f<T#1: A#0>() {} }"},
      {"trait Tr<T> { fn f(&self) where T: A; fn g(&self) where T: B {} }",
       "trait Tr<T#0> { fn f(self) where T#0: A#0; fn g(self) where T#0: B#1 {} }"},
      {"extern { fn g<T>() where T: A; }", "extern \"C\" { fn g<T#0: A#0>(); }"},
      // `where` is an identifier everywhere else.
      {"fn where() {}", "fn where() {}"},
  };
  // Goes through whole items rather than a bare clause, because the merge needs the parameters
  // that the item has already parsed.
  for (const ItemCase& c : cases) EXPECT_EQ(item_dump(c.text), c.expected) << c.text;
}

// An empty clause is not itself an error, so `struct S<T> where` fails later, when the struct
// looks for its `{`. A colon or a `+`, on the other hand, must be followed by a bound. In `T<X: A
// {}` the skipped arguments never close and the search runs to the end of the input.
TEST(Generics, WhereClauseErrors) {
  const std::vector<ItemCase> cases = {
      // Without a comma the clause ends; the caller then trips on what follows.
      {"fn f<T, U>() where T: A U: B {}", "1: expected `{`, found `<ident>`"},
      {"fn f<T>() where T: {}", "1: expected identifier, found `{`"},
      {"fn f<T>() where T: A + {}", "1: expected identifier, found `{`"},
      {"fn f<T>() where 1 {}", "1: expected identifier, found `<int>`"},
      {"struct S<T> where", "1: expected `{`, found `<eof>`"},
      {"fn f<T>() where T<X: A {}", "1: unterminated `<...>`"},
  };
  for (const ItemCase& c : cases) EXPECT_EQ(item_error_of(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace kez::parser
