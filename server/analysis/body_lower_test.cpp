/*
 * Feeds small function sources, many of them incomplete, through the parser and the lowering, then
 * compares a text rendering of the lowered root expression with the expected string in a table
 * row. What matters is as much where a placeholder sits as that it exists, so offsets are part of
 * the compared text. The rows carry all the variation, while one parameterized test body runs the
 * same steps for each of them. A new syntax form is therefore covered by adding a row, with no new
 * test code.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/body.hpp"
#include "server/analysis/body_test_support.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using testing::BodyPrinter;
using testing::fixture;
using testing::lower_first_fn;

// One row of the table. The members are plain pointers to string literals, which live as long as
// the program, so gtest can copy rows freely without any ownership to manage.
struct Case {
  // Must be non-null and still unique once its punctuation has become underscores, because the
  // gtest name is built from it.
  const char* name;
  // With the marker, `a +$0 ;` wants the missing operand at offset 12, directly after the plus and
  // before the blank. Rows without a marker spell the position out in the expected string instead.
  const char* source;  // `$0` marks where the one placeholder must sit
  const char* root;    // the rendered root expression
};

// gtest finds this overload through the namespace of `Case`, so it has to stay beside the struct.
// Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Holds no state; `TEST_P` needs a class derived from `TestWithParam` to hand each row to the test
// body.
class LowerFnBody : public ::testing::TestWithParam<Case> {};

TEST_P(LowerFnBody, RendersRootWithPlaceholdersAtTheirPositions) {
  const Case& c = GetParam();
  const auto f = fixture(c.source);
  // Parses `f.text` rather than `c.source`, so expected offsets count in the fixture's text.
  const auto parse = syntax::parse_source_file(f.text);
  // Each source in the table declares exactly one function, so the first one is the one under
  // test.
  const LoweredBody lowered = lower_first_fn(parse);
  // The whole rendering has to match, separators included: `{ a; b }` ends in a tail expression,
  // while `{ a; b; }` does not. The text is printed on failure so that offsets can be counted in
  // it.
  EXPECT_EQ(BodyPrinter(lowered, f.at).root(), c.root) << f.text;
}

// Missing pieces and each form, as the editor's parser leaves them.
const Case kCases[] = {
    {"binary without right operand", "fn f() { a +$0 ; }", "{ (+ a ?) }"},
    {"binary operators", "fn f() { a ?? b in c || d }", "{ (?? a (|| (in b c) d)) }"},
    {"assignment without value", "fn f() { x =$0 ; }", "{ (= x ?) }"},
    {"compound assignment", "fn f() { x += 1; y %= 2; }", "{ (+= x 1); (%= y 2); }"},
    {"unary forms", "fn f() { &x; -1; !a; }", "{ (Missing x); (Negate 1); (Not a); }"},
    {"call argument error node kept", "fn f() { g(a, =, b); }", "{ (call g a ?@14..15 b); }"},
    {"array error node dropped", "fn f() { [a, =, b]; }", "{ [a b]; }"},
    {"field without name", "fn f() { obj.$0 ; }", "{ (.? obj); }"},
    {"optional method call with type arguments", "fn f() { x?.foo::<i64, T>(1); }",
     "{ (?.foo::<i64, T> x 1); }"},
    {"optional field", "fn f() { x?.y.z; }", "{ (.z (?.y x)); }"},
    {"struct literal with shorthand", "fn f() { Point { x, y: 1 }; }", "{ (struct Point {x ~ x, y: 1}); }"},
    {"struct literal with self path", "fn f() { self { x:$0 } ; }", "{ (struct self {x: ?}); }"},
    {"if let", "fn f() { if let Some(v) = opt { v } }", "{ (if (let Some(v) opt) { v }) }"},
    {"if let without pattern", "fn f() { if let = x { } }", "{ (if (let ?@16..17 x) { }) }"},
    {"else with nothing after it", "fn f() { if x { } else$0", "{ (if x { } else ?) }"},
    {"if without else", "fn f() { if x { } }", "{ (if x { }) }"},
    {"else if chain", "fn f() { if a { 1 } else if b { 2 } else { 3 } }",
     "{ (if a { 1 } else (if b { 2 } else { 3 })) }"},
    {"empty block is a block", "fn f() { {} }", "{ { } }"},
    {"match arm forms", "fn f() { match x { a if$0 => 2, b if c => 3, _ => {} } }",
     "{ (match x [a if ? => 2] [b if c => 3] [_ => { }]) }"},
    {"match arm with error where the pattern goes", "fn f() { match x { => 1 } }",
     "{ (match x [?@19..21 => 1]) }"},
    {"match arm without arrow and body", "fn f() { match x { a } }", "{ (match x [a => ?@22]) }"},
    {"match alternatives", "fn f() { match x { A | B => 1 } }", "{ (match x [A | B => 1]) }"},
    {"string literal as written", R"(fn f() { "a\"b\n" })", R"({ "a\"b\n" })"},
    {"literal kinds", "fn f() { [1, 2.5, true, false] }", "{ [1 2.5 true false] }"},
    {"let without initializer", "fn f() { let x; }", "{ let x = ?@15; }"},
    {"let with missing initializer before semicolon", "fn f() { let x = $0; }", "{ let x = ?; }"},
    {"let with equals at the end of the text", "fn f() { let x =$0", "{ let x = ?; }"},
    {"let without name", "fn f() { let $0= 5; }", "{ let ? = 5; }"},
    {"let without name with type", "fn f() { let $0: i64 = 5; }", "{ let ?: i64 = 5; }"},
    {"let mut with type", "fn f() { let mut x: i64 = 1; }", "{ let mut x: i64 = 1; }"},
    {"tail without semicolon", "fn f() { a; b }", "{ a; b }"},
    {"last statement with semicolon", "fn f() { a; b; }", "{ a; b; }"},
    {"return without value", "fn f() { return; }", "{ return; }"},
    {"return last without semicolon", "fn f() { return }", "{ return ?@17; }"},
    {"return with value", "fn f() { return a + 1; }", "{ return (+ a 1); }"},
    {"lua block statement", "fn f() { lua! { print(1) } }", "{ ?@9..26; }"},
    {"while let", "fn f() { while let Some(x) = it.next() { } }", "{ while (let Some(x) (.next it)) { } }"},
    {"while", "fn f() { while a < b { a += 1; } }", "{ while (< a b) { (+= a 1); } }"},
    // The parser reads a block right after `while` as the condition; the
    // body it then expects is a block without `{`, which lowers as missing.
    {"while followed by a block only", "fn f() { while { } }", "{ while { } ?@18..20 }"},
    {"for without name", "fn f() { for $0in xs { } }", "{ for ? in xs { } }"},
    {"for", "fn f() { for x in xs { break; continue; } }", "{ for x in xs { break; continue; } }"},
    {"loop in statement position", "fn f() { loop { break 1; } let v = loop { }; }",
     "{ (loop { break 1; }) let v = (loop { }); }"},
    {"negative literal pattern", "fn f() { match x { -1 => 0 } }", "{ (match x [lit -1 => 0]) }"},
    {"negative literal pattern with blank", "fn f() { match x { - 1 => 0 } }", "{ (match x [lit -1 => 0]) }"},
    {"inclusive range pattern", "fn f() { match x { 1..=5 => 0, 10..20 => 1 } }",
     "{ (match x [1..=5 => 0] [10..20 => 1]) }"},
    {"one-sided range patterns", "fn f() { match x { 1.. => 0 } }", "{ (match x [?@19..25 => 0]) }"},
    {"tuple-struct pattern", "fn f() { match x { Some(x) => x, a::B(_, 2) => 0 } }",
     "{ (match x [Some(x) => x] [a::B(_, lit 2) => 0]) }"},
    {"record pattern with rest", "fn f() { match p { Point { x, y: 0, .. } => x } }",
     "{ (match p [Point { x ~ x, y: lit 0, .. } => x]) }"},
    {"record pattern field without pattern", "fn f() { match p { Point { y: } => 0 } }",
     "{ (match p [Point { y: ?@30..31 } => 0]) }"},
    {"path pattern", "fn f() { match p { Color::Red => 0, None => 1 } }",
     "{ (match p [Color::Red => 0] [None => 1]) }"},
    {"paren without inner", "fn f() { ($0); }", "{ (paren ?); }"},
    {"index without index", "fn f() { x[$0]; }", "{ (index x ?); }"},
    {"try", "fn f() { x?; }", "{ (? x); }"},
    {"ranges", "fn f() { 1..2; a..=b; }", "{ (.. 1 2); (..= a b); }"},
    {"closure", "fn f() { |a: i64, b| -> i64 { a } }", "{ (closure [a: i64, b] -> i64 { a }) }"},
    {"closure with expression body", "fn f() { |x| x + 1 }", "{ (closure [x] (+ x 1)) }"},
    {"table literal", "fn f() { #{ a: 1, b: 2 } }", "{ (table [a 1] [b 2]) }"},
    {"table entries missing key or value", "fn f() { #{ : 1, a: } }", "{ (table [?@12 1] [a ?@19]) }"},
    {"method call on path", "fn f() { a::b.c(d, e) }", "{ (.c a::b d e) }"},
    {"field on call", "fn f() { g().x }", "{ (.x (call g)) }"},
};

// Registers one test per row, so a failing form is reported by itself and can be selected with a
// filter.
INSTANTIATE_TEST_SUITE_P(Cases, LowerFnBody, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // gtest accepts only letters, digits and underscores here and rejects
                           // duplicates. Characters are replaced one for one, so "if let" becomes
                           // `if_let`, and names differing only in punctuation would collide.
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             // The cast matters because `isalnum` is undefined for negative
                             // values, which a plain `char` can hold.
                             name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace kez::analysis
