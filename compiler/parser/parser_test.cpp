/*
 * Exercises the parser's low-level operations directly, without going through grammar rules:
 * stepping and matching tokens, building nodes with ranges and ids, counting nesting levels and
 * spotting blank lines. The tests open a parser over a short text under a fixed file id, advance
 * it by hand and compare what it reports with offsets counted in that text. Errors are compared
 * field by field through a shared helper, so a change to a message, code or location shows up here
 * first. The nesting tests imitate recursive rules with a small recursive function in place of
 * real syntax.
 */
#include "compiler/parser/parser.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kez::parser {
namespace {

using core::DiagnosticCode;
using lex::TokenKind;
using token::SourceRange;

// Not zero, so a range, id or error that lost its file and fell back to zero would be noticed.
constexpr std::uint32_t kPrimitivesFile = 7;

// Meant for texts whose opening tokens are well formed. Opening a parser already reads one token
// past the first, so a text with an unterminated string in second place fails here; tests of such
// texts call `over_text` themselves.
Parser open(std::string_view text, std::size_t budget = kFileNestingBudget) {
  auto parser = Parser::over_text(text, kPrimitivesFile, budget);
  if (!parser) ADD_FAILURE() << to_string(parser.error());
  return std::move(*parser);
}

// Checks every field of an error at once: code, message, the location in the
// diagnostic (with the parser's file id) and the line.
void expect_error(const ParseError& e, DiagnosticCode code, const std::string& message, std::uint32_t start,
                  std::uint32_t len, std::size_t line) {
  EXPECT_EQ(e.diagnostic.code, code);
  EXPECT_EQ(e.message, message);
  EXPECT_EQ(e.line, line);
  EXPECT_EQ(e.diagnostic.file, std::optional<std::uint32_t>(kPrimitivesFile));
  EXPECT_EQ(e.diagnostic.range, std::optional(core::TextRange::at(start, len)));
  // The message travels twice, as a field of the error and as the diagnostic's single argument.
  // The count is asserted fatally because the next lines index the list.
  ASSERT_EQ(e.diagnostic.arguments.size(), 1u);
  EXPECT_EQ(e.diagnostic.arguments[0].name, "message");
  EXPECT_EQ(e.diagnostic.arguments[0].value, message);
}

TEST(ParseError, DisplaysLineAndMessage) {
  auto with_line = ParseError::at_code({4, 1, 3, 0}, DiagnosticCode::ParseUnexpectedToken,
                                       "expected `;`, found `<ident>`");
  EXPECT_EQ(to_string(with_line), "3: expected `;`, found `<ident>`");
  std::ostringstream out;
  out << with_line;
  EXPECT_EQ(out.str(), "3: expected `;`, found `<ident>`");
  auto no_line = ParseError::at_code({0, 0, 0, 0}, DiagnosticCode::ParseResourceLimit, "token budget exceeded");
  EXPECT_EQ(to_string(no_line), "token budget exceeded");
}

TEST(ParseError, CursorMarksMapToTheirCodes) {
  struct Case {
    const char* text;
    DiagnosticCode code;
    const char* message;
    std::uint32_t start, len;
    std::size_t line;
  };
  const std::vector<Case> cases = {
      {"a\n\"bc", DiagnosticCode::ParseUnterminatedString, "unterminated string", 2, 3, 2},
      {"x /* never closed", DiagnosticCode::ParseUnterminatedComment, "unterminated block comment", 2, 15, 1},
      {"lua! { if x then", DiagnosticCode::ParseUnexpectedToken, "unterminated lua block", 0, 16, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parser = Parser::over_text(c.text, kPrimitivesFile, kFileNestingBudget);
    ASSERT_FALSE(parser.has_value());
    expect_error(parser.error(), c.code, c.message, c.start, c.len, c.line);
  }
  // Met later, through Parser::bump.
  Parser p = open("a b c \"x");
  // The first bump makes `b` current with `c` read ahead. The second has to read the token after
  // `c`, so the broken string at offset 6 is reported before it becomes current.
  ASSERT_TRUE(p.bump().has_value());
  auto moved = p.bump();
  ASSERT_FALSE(moved.has_value());
  expect_error(moved.error(), DiagnosticCode::ParseUnterminatedString, "unterminated string", 6, 2, 1);
}

TEST(Primitives, ExpectFailsAtTheCurrentTokenAndConsumesNothing) {
  Parser p = open("x\n\n  foo bar");
  ASSERT_TRUE(p.expect(TokenKind::Ident).has_value());
  auto r = p.expect(TokenKind::Semi);
  ASSERT_FALSE(r.has_value());
  expect_error(r.error(), DiagnosticCode::ParseUnexpectedToken, "expected `;`, found `<ident>`", 5, 3, 3);
  EXPECT_EQ(to_string(r.error()), "3: expected `;`, found `<ident>`");
  EXPECT_EQ(p.current_text(), "foo");
}

// A mismatch is not an error: the call succeeds and holds false. That is why the result is checked
// first and the flag inside it second.
TEST(Primitives, AcceptConsumesOnlyAMatch) {
  Parser p = open("( x");
  auto no = p.accept(TokenKind::LBrace);
  ASSERT_TRUE(no.has_value());
  EXPECT_FALSE(*no);
  EXPECT_EQ(p.current_kind(), TokenKind::LParen);
  auto yes = p.accept(TokenKind::LParen);
  ASSERT_TRUE(yes.has_value());
  EXPECT_TRUE(*yes);
  EXPECT_EQ(p.current_text(), "x");
}

// `self` and `_` pass as identifiers, while `mut` is refused as a keyword. `lua` without its `!`
// is an ordinary name.
TEST(Primitives, ExpectIdentAcceptsIdentifiersAndSelf) {
  struct Case {
    const char* text;
    std::string result;  // empty: expect the error below
    std::string error;
  };
  const std::vector<Case> cases = {
      {"self", "self", ""},
      {"snake_case", "snake_case", ""},
      {"_", "_", ""},
      {"mut", "", "expected identifier, found `mut`"},
      {"42", "", "expected identifier, found `<int>`"},
      {"\"s\"", "", "expected identifier, found `<string>`"},
      {"", "", "expected identifier, found `<eof>`"},
      {"`", "", "expected identifier, found `<unknown>`"},
      {"lua", "lua", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parser p = open(c.text);
    auto r = p.expect_ident();
    // An empty `error` selects the success branch, so a row for a failure must spell out its
    // message.
    if (c.error.empty()) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.result);
      EXPECT_EQ(p.current_kind(), TokenKind::Eof);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error()->message, c.error);
      EXPECT_EQ(r.error()->diagnostic.code, DiagnosticCode::ParseUnexpectedToken);
    }

    // The form that writes into a kept name replaces what the name held,
    // and leaves it and the token alone on an error.
    Parser q = open(c.text);
    const TokenKind before = q.current_kind();
    // Starts with text in it, so that a version that appended to the name instead of replacing it
    // would be caught.
    std::string name = "stale name";
    auto written = q.expect_ident_into(name);
    if (c.error.empty()) {
      ASSERT_TRUE(written.has_value());
      EXPECT_EQ(name, c.result);
      EXPECT_EQ(q.current_kind(), TokenKind::Eof);
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_EQ(written.error()->message, c.error);
      EXPECT_EQ(name, "stale name");
      EXPECT_EQ(q.current_kind(), before);
    }
  }
}

TEST(Primitives, MkRangesRunToTheEndOfTheLastConsumedToken) {
  Parser p = open("  foo . bar   baz");
  // Nothing consumed yet: no end to measure to.
  ast::Expr empty = p.mk(ast::ExprKind::Bool{}, p.current().range.start, 1);
  EXPECT_EQ(empty.range, (SourceRange{2, 0, 1, kPrimitivesFile}));
  const std::size_t start = p.current().range.start;
  // Consumes `foo`, `.` and `bar`, so the last consumed token ends at 11 and the node started at 2
  // gets length 9.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(p.bump().has_value());
  ast::Expr node = p.mk(ast::ExprKind::Path{{"foo", "bar"}}, start, 1);
  // Trivia after `bar` is not covered.
  EXPECT_EQ(node.range, (SourceRange{2, 9, 1, kPrimitivesFile}));
  // A start past the previous token's end gives an empty range.
  ast::Expr later = p.mk(ast::ExprKind::Bool{}, p.current().range.start, 1);
  // `baz` starts at 14 but the last consumed token ends at 11. The length must be held at zero,
  // since an unsigned 11 - 14 would wrap to a huge value.
  EXPECT_EQ(later.range.len, 0u);
  EXPECT_EQ(later.range.start, 14u);
}

// Each kind of id has its own counter starting at zero. The final `mk` still gets 2, although
// type, pattern, trait and generic ids were drawn in between.
TEST(Primitives, IdsAreDrawnPerKindInOrder) {
  Parser p = open("x");
  EXPECT_EQ(p.mk(ast::ExprKind::Bool{}, 0, 1).id, (ast::ExprId{kPrimitivesFile, 0}));
  EXPECT_EQ(p.mk(ast::ExprKind::Bool{}, 0, 1).id, (ast::ExprId{kPrimitivesFile, 1}));
  EXPECT_EQ(p.next_type_id(), (ast::TypeId{kPrimitivesFile, 0}));
  EXPECT_EQ(p.next_pattern_id(), (ast::PatternId{kPrimitivesFile, 0}));
  EXPECT_EQ(p.next_pattern_id(), (ast::PatternId{kPrimitivesFile, 1}));
  EXPECT_EQ(p.next_trait_ref_id(), (ast::TraitRefId{kPrimitivesFile, 0}));
  EXPECT_EQ(p.next_generic_param_id(), (ast::GenericParamId{kPrimitivesFile, 0}));
  EXPECT_EQ(p.next_type_id(), (ast::TypeId{kPrimitivesFile, 1}));
  EXPECT_EQ(p.mk(ast::ExprKind::Bool{}, 0, 1).id, (ast::ExprId{kPrimitivesFile, 2}));
}

// Enters `levels` nested levels through with_nesting, as recursive grammar
// rules do, and reports the depth reached at the innermost one.
ParseResult<std::size_t> descend(Parser& p, std::size_t levels) {
  // Reads the depth while the enclosing levels are still open; after they return it would be zero
  // again.
  if (levels == 0) return p.depth();
  return p.with_nesting([&] { return descend(p, levels - 1); });
}

TEST(Nesting, BudgetAllowsExactlyItsLevels) {
  struct Case {
    std::size_t budget;
    std::size_t levels;
    bool ok;
  };
  // The limit is inclusive: 512 levels fit in a budget of 512 and the 513th fails. A budget of
  // zero allows work at the top but not a single nested level.
  const std::vector<Case> cases = {{512, 512, true}, {512, 513, false}, {512, 600, false},
                                   {3, 3, true},     {3, 4, false},     {0, 0, true},
                                   {0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.budget) + " budget, " + std::to_string(c.levels) + " levels");
    Parser p = open("\n{ x", c.budget);
    ASSERT_TRUE(p.bump().has_value());  // the error is located at `x`
    auto r = descend(p, c.levels);
    EXPECT_EQ(p.depth(), 0u) << "depth is restored on every exit";
    if (c.ok) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.levels);
      continue;
    }
    // The message quotes the budget, not the depth asked for, so 513 and 600 levels produce the
    // same text.
    ASSERT_FALSE(r.has_value());
    expect_error(r.error(), DiagnosticCode::ParseResourceLimit,
                 "parser nesting budget exceeded (limit " + std::to_string(c.budget) + ")", 3, 1, 2);
  }
}

// An error raised inside the step comes back without added wording, and the level is given up on
// that path as well.
TEST(Nesting, StepErrorsPassThroughAndRestoreDepth) {
  Parser p = open("x");
  auto r = p.with_nesting([&]() -> ParseResult<int> {
    EXPECT_EQ(p.depth(), 1u);
    return std::unexpected(p.error_here("inner"));
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()->message, "inner");
  EXPECT_EQ(p.depth(), 0u);
}

// Only the whitespace directly before the token counts, so breaks inside a comment or before it
// are ignored. `\r\n` is one break and a lone `\r` is one too. The break that ends a line comment
// belongs to the whitespace after it, which makes `// c\n\nb` blank.
TEST(BlankLine, SeesTwoBreaksInOneWhitespaceRun) {
  struct Case {
    const char* text;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"a;\n\nb;", true},         {"a;\nb;", false},         {"a;\r\n\r\nb;", true},
      {"a;\r\nb;", false},        {"a;\r\rb;", true},        {"a;\n \t\nb;", true},
      {"a;\n// c\nb;", false},    {"a;\n/* c */\nb;", false}, {"a; /* \n\n */ b;", false},
      {"a;\n// c\n\nb;", true},   {"a;b;", false},           {"a;\n\r\nb;", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parser p = open(c.text);
    while (p.current_text() != "b") ASSERT_TRUE(p.bump().has_value());
    EXPECT_EQ(p.blank_line_before_current(), c.blank);
  }
  // Holds for the first token of a text as well, where no token comes before the breaks.
  EXPECT_TRUE(open("\n\n\nfirst").blank_line_before_current());
}

// Only the first character decides, and `_` counts as lowercase, so `_Foo` is a binding. An empty
// text, a digit and the non-ASCII `É` do not.
TEST(StartsLowercase, TellsBindingsFromPaths) {
  struct Case {
    const char* text;
    bool lower;
  };
  for (const Case& c : std::vector<Case>{{"x", true}, {"_", true}, {"_Foo", true}, {"foo_bar", true},
                                         {"Foo", false}, {"", false}, {"1x", false}, {"Éa", false}}) {
    EXPECT_EQ(starts_lowercase(c.text), c.lower) << c.text;
  }
}

}  // namespace
}  // namespace kez::parser
