#include "compiler/parser/lexer/lexer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::lexer {
namespace {

using lex::TokenKind;
using token::SourceRange;

std::expected<KezLexer, CursorError> open(std::string_view text) {
  return KezLexer::from_stream(lex::lex(text), text);
}

// Advances until the current token's text is `word` (or end of file).
void seek(KezLexer& cursor, std::string_view word) {
  while (cursor.current().kind != TokenKind::Eof && cursor.current_text() != word) {
    ASSERT_TRUE(cursor.bump().has_value());
  }
}

TEST(Cursor, CountsLinesAcrossEveryLineEnd) {
  struct Case {
    const char* text;
    std::size_t line_of_b;
  };
  const std::vector<Case> cases = {
      {"a\nb", 2},          {"a\r\nb", 2},          {"a\rb", 2},
      {"a\n\r\nb", 3},      {"a\r\r\nb", 3},        {"a\n\nb", 3},
      {"a\n\rb", 3},        {"a // c\r\nb", 2},     {"a /* \n\r\n */ b", 3},
      {"a\tb", 1},          {"a /* \r */\rb", 3},   {"lua! { x\n }\nb", 3},
      {"\"x\\\ny\" b", 2},   {"\"s\\\r\nt\"\rb", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cursor = open(c.text);
    ASSERT_TRUE(cursor.has_value());
    EXPECT_EQ(cursor->current().range.line, 1u);
    seek(*cursor, "b");
    EXPECT_EQ(cursor->current_text(), "b");
    EXPECT_EQ(cursor->current().range.line, c.line_of_b);
  }
}

TEST(Cursor, LeadingTriviaRunStartsAfterThePreviousToken) {
  const std::string_view text = "a /*\n*/ x";
  auto cursor = open(text);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->current().leading, (SourceRange{0, 0, 1, 0}));
  const CursorToken& x = cursor->lookahead();
  EXPECT_EQ(x.kind, TokenKind::Ident);
  EXPECT_EQ(x.range, (SourceRange{8, 1, 2, 0}));
  EXPECT_EQ(x.leading, (SourceRange{1, 7, 1, 0}));
}

TEST(Cursor, EmptyTextIsEndOfFileTwice) {
  auto cursor = open("");
  ASSERT_TRUE(cursor.has_value());
  for (const CursorToken* t : {&cursor->current(), &cursor->lookahead()}) {
    EXPECT_EQ(t->kind, TokenKind::Eof);
    EXPECT_EQ(t->range, (SourceRange{0, 0, 1, 0}));
    EXPECT_EQ(t->leading, (SourceRange{0, 0, 1, 0}));
  }
  EXPECT_FALSE(cursor->previous().has_value());
}

TEST(Cursor, EndOfFileKeepsTrailingTriviaAndStays) {
  const std::string_view text = "a  \n// end";
  auto cursor = open(text);
  ASSERT_TRUE(cursor.has_value());
  const CursorToken eof = cursor->lookahead();
  EXPECT_EQ(eof.kind, TokenKind::Eof);
  EXPECT_EQ(eof.range, (SourceRange::at(text.size(), 0, 2, 0)));
  EXPECT_EQ(eof.leading, (SourceRange::at(1, text.size() - 1, 1, 0)));
  ASSERT_TRUE(cursor->bump().has_value());
  EXPECT_EQ(cursor->previous(), (SourceRange{0, 1, 1, 0}));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(cursor->bump().has_value());
    EXPECT_EQ(cursor->current().kind, TokenKind::Eof);
    EXPECT_EQ(cursor->lookahead().kind, TokenKind::Eof);
    EXPECT_EQ(cursor->current().range, eof.range);
  }
}

TEST(Cursor, ReportsErrorMarksWhereTheyStand) {
  struct Case {
    const char* text;
    bool fails_at_open;  // within the first two significant tokens
    SourceRange range;
    lex::LexErrorKind error;
  };
  const std::vector<Case> cases = {
      {"a /* x", true, {2, 4, 1, 0}, lex::LexErrorKind::UnterminatedBlockComment},
      {"/* /* */", true, {0, 8, 1, 0}, lex::LexErrorKind::UnterminatedBlockComment},
      {"a \"bc", true, {2, 3, 1, 0}, lex::LexErrorKind::UnterminatedString},
      {"a\n\"bc\nd", true, {2, 3, 2, 0}, lex::LexErrorKind::UnterminatedString},
      {"lua! { x", true, {0, 8, 1, 0}, lex::LexErrorKind::UnterminatedLuaBlock},
      {"a b c\n\n d \"x", false, {10, 2, 3, 0}, lex::LexErrorKind::UnterminatedString},
      {"a b c /* \n", false, {6, 4, 1, 0}, lex::LexErrorKind::UnterminatedBlockComment},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cursor = open(c.text);
    std::optional<CursorError> error;
    if (!cursor) {
      error = cursor.error();
    } else {
      while (cursor->current().kind != TokenKind::Eof && !error) {
        auto moved = cursor->bump();
        if (!moved) error = moved.error();
      }
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(!cursor.has_value(), c.fails_at_open);
    EXPECT_EQ(error->range, c.range);
    EXPECT_EQ(error->error, c.error);
  }
}

TEST(Cursor, UnknownCharacterIsAnOrdinaryToken) {
  auto cursor = open("a ` b");
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->lookahead().kind, TokenKind::Unknown);
  ASSERT_TRUE(cursor->bump().has_value());
  EXPECT_EQ(cursor->current_text(), "`");
}

TEST(Cursor, FailedAdvanceHasAlreadyMoved) {
  auto cursor = open("a b \"x");
  ASSERT_TRUE(cursor.has_value());
  auto moved = cursor->bump();
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(cursor->current_text(), "b");
  EXPECT_EQ(cursor->previous(), (SourceRange{0, 1, 1, 0}));
}

}  // namespace
}  // namespace kez::lexer
