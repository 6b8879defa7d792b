// Outer attributes (meta items, values, their range checks and nesting
// limit) and documentation comments in front of items and members.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "compiler/parser/grammar_test_support.hpp"

namespace kez::parser {
namespace {

using testing::error_text;
using testing::nesting_budget_message;
using testing::parse_text;

// A typed text form: unlike the AST dump it tells an Int 1 from a Float 1,
// a Word from a Path and a Literal from a NameValue.
std::string show(const core::MetaValue& v);

// Calls show() for every element, and show() calls back here for a nested list, which is why
// show() is declared ahead of it. An empty list gives an empty string, so its caller prints `[]`.
std::string show_list(const std::vector<core::MetaValue>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out;
}

// Tests the alternatives one by one and treats what remains as a List. A new alternative in
// MetaValue needs a branch of its own above the last line, because std::get throws
// std::bad_variant_access on any other kind.
std::string show(const core::MetaValue& v) {
  using V = core::MetaValue;
  if (auto* s = std::get_if<V::String>(&v.kind)) return "Str(" + s->text + ")";
  if (auto* b = std::get_if<V::Bool>(&v.kind)) return b->value ? "Bool(true)" : "Bool(false)";
  if (auto* i = std::get_if<V::Int>(&v.kind)) return "Int(" + std::to_string(i->value) + ")";
  // The Float is printed from its stored text, not from a number, so the expectations compare
  // spelling: `.5` and `1.` stay as they are, while `1_0.5` shows as `10.5`.
  if (auto* f = std::get_if<V::Float>(&v.kind)) return "Float(" + f->text + ")";
  if (auto* p = std::get_if<V::Path>(&v.kind)) return "Path(" + p->text + ")";
  return "[" + show_list(std::get<V::List>(v.kind).items) + "]";
}

// Declared first because show_items and this overload call each other; with only the MetaValue
// overload visible, show_items could not print an item.
std::string show(const core::MetaItem& m);

std::string show_items(const std::vector<core::MetaItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + show(items[i]);
  return out;
}

// A NameValue prints as `c = Float(2.0)` with no wrapper, while a bare value gets `Lit(...)` and a
// bare name `Word(...)`. That keeps `x(y)`, whose argument is a Word, apart from `x = y`, whose
// argument is a Lit holding a Path.
std::string show(const core::MetaItem& m) {
  using M = core::MetaItem;
  if (auto* w = std::get_if<M::Word>(&m.kind)) return "Word(" + w->name + ")";
  if (auto* nv = std::get_if<M::NameValue>(&m.kind)) return nv->name + " = " + show(nv->value);
  if (auto* l = std::get_if<M::List>(&m.kind)) return l->name + "(" + show_items(l->items) + ")";
  return "Lit(" + show(std::get<M::Literal>(m.kind).value) + ")";
}

std::string show(const std::vector<core::Attribute>& attributes) {
  std::string out;
  for (const core::Attribute& a : attributes) {
    // Every attribute writes at least `#` and a pair of brackets, so `out` is empty only before
    // the first one and can serve as the separator test.
    if (!out.empty()) out += " ";
    out += "#" + a.name + "[" + show_items(a.args) + "]";
  }
  return out;
}

auto attributes_entry = [](Parser& p) { return p.parse_outer_attributes(); };

// A failure becomes text starting with `error `, so a row that unexpectedly fails shows its
// message in the comparison and the result is not dereferenced.
std::string parse_attributes(const std::string& text) {
  auto result = parse_text(text, attributes_entry);
  return result ? show(*result) : "error " + error_text(result);
}

// Shared by the attribute table and the block comment table: input and expected text.
struct Case {
  std::string text;
  std::string expected;
};

// The rows go through the reader and then attribute_from_meta, so they show the final record. In
// `#[a(b, c = 2.0)]` the outer item is a List named `a`; its name becomes the attribute's name and
// its items become the arguments.
TEST(Attributes, ReadIntoTypedRecords) {
  const std::vector<Case> cases = {
      {"#[inline]", "#inline[]"},
      {"#[cfg(feature = \"x\")]", "#cfg[feature = Str(x)]"},
      {"#[a::b]", "#a::b[]"},
      {"#[a::b::c(d::e)]", "#a::b::c[Word(d::e)]"},
      // The escape stays as written, backslash included.
      {R"(#[doc = "a\"b"])", R"(#doc[Lit(Str(a\"b))])"},
      {"#[x = 1_000]", "#x[Lit(Int(1000))]"},
      {"#[x = 9223372036854775807]", "#x[Lit(Int(9223372036854775807))]"},
      {"#[x = 1_0.5]", "#x[Lit(Float(10.5))]"},
      {"#[x = 1.5e-3]", "#x[Lit(Float(1.5e-3))]"},
      {"#[x(.5, 1.)]", "#x[Lit(Float(.5)), Lit(Float(1.))]"},
      // Too large for a double, but only the text is kept, so nothing is lost.
      {"#[x = 1e400]", "#x[Lit(Float(1e400))]"},
      {"#[x = [1, \"a\", true]]", "#x[Lit([Int(1), Str(a), Bool(true)])]"},
      {"#[x = []]", "#x[Lit([])]"},
      {"#[x = [1,]]", "#x[Lit([Int(1)])]"},
      {"#[x = [[a::b], [false]]]", "#x[Lit([[Path(a::b)], [Bool(false)]])]"},
      {"#[x = y::z]", "#x[Lit(Path(y::z))]"},
      // `name = value` and `name(value)` give the same attribute.
      {"#[a = 1]", "#a[Lit(Int(1))]"},
      {"#[a(1)]", "#a[Lit(Int(1))]"},
      {"#[self]", "#self[]"},
      {"#[fn]", "#fn[]"},
      {"#[self::x]", "#self::x[]"},
      {"#[x(true)]", "#x[Lit(Bool(true))]"},
      {"#[a()]", "#a[]"},
      {"#[a(b,)]", "#a[Word(b)]"},
      {"#[a(b, c = 2.0, d(e, \"f\"), 7)]", "#a[Word(b), c = Float(2.0), d(Word(e), Lit(Str(f))), Lit(Int(7))]"},
      // Only the token kinds count: blanks and comments may stand between.
      {"# [a]", "#a[]"},
      {"#[a] /* c */ #[b]\n#[c(d)]", "#a[] #b[] #c[Word(d)]"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_attributes(c.text), c.expected) << c.text;
}

// A position is that of the current token when the error is made. In `#[x = 0x10]` the literal
// starts at byte 6, and read_int reports before moving past it. attribute_from_meta runs after `]`
// has been consumed, so for `#["a"] fn` the position is 7, where `fn` starts.
TEST(Attributes, ReportTheirErrorsAtTheOffendingToken) {
  struct ErrorCase {
    std::string text;
    std::string message;
    std::size_t start;  // byte offset of the reported token
  };
  const std::vector<ErrorCase> cases = {
      {"#[x = 0x10]", "attribute integer is outside the i64 range", 6},
      {"#[x = 0b1]", "attribute integer is outside the i64 range", 6},
      {"#[x = 9223372036854775808]", "attribute integer is outside the i64 range", 6},
      {"#[x(99999999999999999999)]", "attribute integer is outside the i64 range", 4},
      {"#[x = 1e]", "invalid attribute float", 6},
      {"#[x = 2E+]", "invalid attribute float", 6},
      {"#[x = self]", "attribute value must be a literal, path, or homogeneous list", 6},
      {"#[x = ]", "attribute value must be a literal, path, or homogeneous list", 6},
      {"#[x = (1)]", "attribute value must be a literal, path, or homogeneous list", 6},
      // A bare literal is no name; reported at the token after `]`.
      {"#[\"a\"] fn", "attribute name must be an identifier", 7},
      {"#[true]", "attribute name must be an identifier", 7},
      {"#[7]", "attribute name must be an identifier", 4},
      {"#[false = 1]", "expected `]`, found `=`", 8},
      {"#[a(b c)]", "expected `)`, found `<ident>`", 6},
      {"#[a(-1)]", "expected attribute identifier", 4},
      {"#[a::]", "expected attribute identifier", 5},
      {"#[a::true]", "expected attribute identifier", 5},
      {"#[x = [1 2]]", "expected `]`, found `<int>`", 9},
      {"#[x = [1", "expected `]`, found `<eof>`", 8},
      {"#[a", "expected `]`, found `<eof>`", 3},
      {"#[a(", "expected `)`, found `<eof>`", 4},
      {"#[a b]", "expected `]`, found `<ident>`", 4},
  };
  for (const ErrorCase& c : cases) {
    auto result = parse_text(c.text, attributes_entry);
    // ASSERT, because error() may not be called on a result that holds a value. It leaves the
    // whole test, so the rows after a failing one are not run.
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().message, c.message) << c.text;
    EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseUnexpectedToken) << c.text;
    ASSERT_TRUE(result.error().diagnostic.range) << c.text;
    EXPECT_EQ(result.error().diagnostic.range->start, c.start) << c.text;
    EXPECT_EQ(result.error().diagnostic.file, testing::kFile) << c.text;
  }
}

// For example, nested("a(", "b", ")", 2) gives `a(a(b))`.
std::string nested(const std::string& open, const std::string& inner, const std::string& close, std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// Meta items nest without taking expression levels but stop at the same
// budget with code 6, at the token that would open one level too many.
TEST(Attributes, NestingStopsAtTheBudget) {
  struct DepthCase {
    std::string open, inner, close;
  };
  // One shape for each recursion in MetaReader: `a(` nests through item(), `[` through value().
  // Both count their levels in enter().
  const std::vector<DepthCase> shapes = {{"a(", "b", ")"}, {"[", "1", "]"}};
  for (const DepthCase& shape : shapes) {
    // A `[` is accepted only as a value, so that shape needs a name and `=` in front. These take
    // no nesting level, so both shapes can use the same depths.
    const std::string prefix = shape.open == "[" ? "#[x = " : "#[";
    // Exactly the budget must still pass: enter() refuses once depth_ has reached it. With a
    // budget of 3, the openers met at depths 0, 1 and 2 pass and the fourth fails.
    const std::string fits = prefix + nested(shape.open, shape.inner, shape.close, kFileNestingBudget) + "]";
    EXPECT_EQ(error_text(parse_text(fits, attributes_entry)), "ok") << shape.open;

    const std::string deep = prefix + nested(shape.open, shape.inner, shape.close, kFileNestingBudget + 1) + "]";
    auto result = parse_text(deep, attributes_entry);
    ASSERT_FALSE(result) << shape.open;
    EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
    EXPECT_EQ(result.error().message, nesting_budget_message());
    const std::size_t opener = shape.open == "[" ? 1 : 2;  // `a(` puts the `(` second
    // The refused opener follows kFileNestingBudget complete copies of `open`. With a budget of 3
    // and `a(`, that is 2 + 3 * 2 + 2 - 1 = 9, the fourth `(` in `#[a(a(a(a(`. enter() runs before
    // the bracket is consumed, so the error points at the bracket itself.
    EXPECT_EQ(result.error().diagnostic.range->start, prefix.size() + kFileNestingBudget * shape.open.size() + opener - 1);
  }
  // Far deeper than any stack could take by recursion.
  auto result = parse_text("#[" + nested("a(", "", ")", 400000) + "]", attributes_entry);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().diagnostic.code, core::DiagnosticCode::ParseResourceLimit);
}

// ---- documentation

std::optional<std::string> doc_of(const std::string& prefix) {
  // The struct gives the comments something to stand before: they become the leading trivia of its
  // first token, or of the `#` when the prefix holds an attribute.
  const std::string text = prefix + "struct S;";
  auto program = parse_with_semantic_file_and_budget(text, testing::kFile, kFileTokenBudget, kFileNestingBudget);
  // EXPECT rather than ASSERT, since ASSERT needs a function returning void. The check below
  // therefore has to stop a failed parse from being dereferenced, and its `<no item>` matches no
  // expected value.
  EXPECT_TRUE(program) << text << ": " << error_text(program);
  if (!program || program->items.size() != 1) return "<no item>";
  return std::get<ast::Item::Struct>(program->items[0]).doc;
}

TEST(Documentation, GathersTheCommentsDirectlyBeforeAnItem) {
  struct DocCase {
    std::string prefix;
    std::optional<std::string> doc;
  };
  const std::vector<DocCase> cases = {
      {"", std::nullopt},
      {"/// a\n/// b\n", "a\nb"},
      {"///a\n", "a"},
      {"/// a\r\n/// b\r\n", "a\nb"},
      {"/**\n * a\n * b\n */\n", "a\nb"},
      {"/** one line */\n", "one line"},
      {"/**\n ** starred\n  no star\n*/\n", "starred\nno star"},
      {"//// x\n", "/ x"},
      {"/// a\n///\n/// b\n", "a\n\nb"},
      {"/// a\n/** b */ /// c\n", "a\nb\nc"},
      {"///   \n/// a\n///\n", "a"},
      // A blank line or a plain comment cuts off what came before it.
      {"/// a\n\n", std::nullopt},
      {"/// a\r\n\r\n", std::nullopt},
      {"/// a\n// plain\n", std::nullopt},
      {"/// old\n\n/// new\n", "new"},
      {"/// old\n/* plain */\n/// new\n", "new"},
      {"//! module text\n", std::nullopt},
      {"/// a\n//! inner\n", std::nullopt},
      {"/**/\n", std::nullopt},
      {"/***/\n", std::nullopt},
      {"///\n", std::nullopt},
      // Unicode white space is trimmed too (no-break space, ideographic space).
      {"///\u00a0a\u3000\n", "a"},
      {"/// \u00e9t\u00e9 \n", "\u00e9t\u00e9"},
      {"///a\u3000\n", "a"},
      {"///\u00e9\n", "\u00e9"},
      // The ASCII blanks at either end go; other control bytes stay.
      {"///\va\f\n", "a"},
      {"///\x7f\x01" "a\x01\x7f\n", "\x7f\x01" "a\x01\x7f"},
      // Documentation stands before the attributes; after them it is ignored.
      {"/// early\n#[x]\n", "early"},
      {"#[x]\n/// late\n", std::nullopt},
  };
  // Compares optionals, so missing documentation must be nullopt; an empty string would not match.
  for (const DocCase& c : cases) EXPECT_EQ(doc_of(c.prefix), c.doc) << c.prefix;
}

TEST(Documentation, NormalizesBlockCommentInsides) {
  const std::vector<Case> cases = {
      {"", ""},
      {"   ", ""},
      {" a ", "a"},
      {"\n * a\n * b\n ", "a\nb"},
      {"\r\n * a\r\n *b\r\n", "a\nb"},
      {"**a\n\n** b", "a\n\nb"},
      {"a\n*\nb", "a\n\nb"},
      {" * keeps * inner stars", "keeps * inner stars"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_doc_comment(c.text), c.expected) << c.text;
}

TEST(Documentation, IsReadWithoutMovingTheParser) {
  const std::string text = "/// a\nfn";
  auto parser = Parser::over_text(text, testing::kFile, kFileNestingBudget);
  ASSERT_TRUE(parser);
  EXPECT_EQ(parser->leading_documentation(), "a");
  // The second call must find the same comment, and the token after it must still be current:
  // reading the documentation consumes nothing.
  EXPECT_EQ(parser->leading_documentation(), "a");
  EXPECT_EQ(parser->current_kind(), lex::TokenKind::KwFn);
}

}  // namespace
}  // namespace kez::parser
