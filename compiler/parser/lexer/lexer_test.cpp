/*
 * Exercises the parser's cursor on line counting, token and trivia ranges, the end of the text,
 * error marks, and copies and moves. The small cases open a short text, walk it with bump() and
 * compare ranges worked out by hand. Two larger tests compare the cursor with a second reader in
 * step: one with a model that reads tokens out singly, the other with the cursor's other source on
 * random texts. Expected ranges begin with start, length and line, where offsets count from 0 and
 * lines from 1.
 */
#include "compiler/parser/lexer/lexer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kez::lexer {
namespace {

using lex::TokenKind;
using token::SourceRange;

// The cursor reads either a token list lexed beforehand or the text itself;
// every test runs over both.
enum class Source { List, Text };

// The cursor keeps only a view of the text, so the caller's string must outlive the result. The
// List branch lexes the whole text before the cursor exists, while the Text branch hands over the
// raw text.
std::expected<KezLexer, CursorError> open(std::string_view text, Source source) {
  if (source == Source::List) return KezLexer::from_stream(lex::lex(text), text);
  return KezLexer::from_text(text);
}

class Cursor : public ::testing::TestWithParam<Source> {
 protected:
  // The qualified call is needed: inside the class a plain `open` finds this one-argument member
  // and hides the free function.
  std::expected<KezLexer, CursorError> open(std::string_view text) const { return lexer::open(text, GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(Sources, Cursor, ::testing::Values(Source::List, Source::Text),
                         [](const auto& info) { return info.param == Source::List ? "List" : "Text"; });

// Advances until the current token's text is `word` (or end of file).
void seek(KezLexer& cursor, std::string_view word) {
  // A word that never turns up leaves the cursor at end of file, and a failed assertion returns
  // from this helper only, so callers check the current text afterwards.
  while (cursor.current().kind != TokenKind::Eof && cursor.current_text() != word) {
    ASSERT_TRUE(cursor.bump().has_value());
  }
}

TEST_P(Cursor, CountsLinesAcrossEveryLineEnd) {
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
      // Line ends on either side of a sixteen-byte block boundary, counted
      // from the start of a blank run or a comment.
      {"a               \r\nb", 2},     {"a               \r\rb", 3},
      {"a /*xxxxxxxxxxxxx\r\n */ b", 2}, {"a /*xxxxxxxxxxxxx\rx */ b", 2},
      {"a /*xxxxxxxxxxxxx\r\r\n\r\n\n\n\r\rxxxxxxxxxx\r\n\n */ b", 10},
      {"a \n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n  b", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto cursor = open(c.text);
    ASSERT_TRUE(cursor.has_value());
    // A token's line is the one it starts on, so the string and lua cases that run over a line end
    // still report 1 here.
    EXPECT_EQ(cursor->current().range.line, 1u);
    seek(*cursor, "b");
    // Also catches a walk that ran to the end of file, where the current text is empty.
    EXPECT_EQ(cursor->current_text(), "b");
    EXPECT_EQ(cursor->current().range.line, c.line_of_b);
  }
}

TEST_P(Cursor, LeadingTriviaRunStartsAfterThePreviousToken) {
  const std::string_view text = "a /*\n*/ x";
  auto cursor = open(text);
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->current().leading, (SourceRange{0, 0, 1, 0}));
  const CursorToken& x = cursor->lookahead();
  EXPECT_EQ(x.kind, TokenKind::Ident);
  EXPECT_EQ(x.range, (SourceRange{8, 1, 2, 0}));
  EXPECT_EQ(x.leading, (SourceRange{1, 7, 1, 0}));
}

TEST_P(Cursor, EmptyTextIsEndOfFileTwice) {
  auto cursor = open("");
  ASSERT_TRUE(cursor.has_value());
  for (const CursorToken* t : {&cursor->current(), &cursor->lookahead()}) {
    EXPECT_EQ(t->kind, TokenKind::Eof);
    EXPECT_EQ(t->range, (SourceRange{0, 0, 1, 0}));
    EXPECT_EQ(t->leading, (SourceRange{0, 0, 1, 0}));
  }
  EXPECT_FALSE(cursor->previous().has_value());
}

TEST_P(Cursor, EndOfFileKeepsTrailingTriviaAndStays) {
  const std::string_view text = "a  \n// end";
  auto cursor = open(text);
  ASSERT_TRUE(cursor.has_value());
  // Taken by value because the advances below may overwrite the slot that lookahead() refers to.
  const CursorToken eof = cursor->lookahead();
  EXPECT_EQ(eof.kind, TokenKind::Eof);
  EXPECT_EQ(eof.range, (SourceRange::at(text.size(), 0, 2, 0)));
  EXPECT_EQ(eof.leading, (SourceRange::at(1, text.size() - 1, 1, 0)));
  ASSERT_TRUE(cursor->bump().has_value());
  // Checked before the loop, since the next advance makes the end of file itself the previous
  // token.
  EXPECT_EQ(cursor->previous(), (SourceRange{0, 1, 1, 0}));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(cursor->bump().has_value());
    EXPECT_EQ(cursor->current().kind, TokenKind::Eof);
    EXPECT_EQ(cursor->lookahead().kind, TokenKind::Eof);
    EXPECT_EQ(cursor->current().range, eof.range);
  }
}

TEST_P(Cursor, ReportsErrorMarksWhereTheyStand) {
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
      // Stops at the first error, or at end of file so that a mark the cursor missed fails the
      // assertion below instead of looping.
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

TEST_P(Cursor, UnknownCharacterIsAnOrdinaryToken) {
  auto cursor = open("a ` b");
  ASSERT_TRUE(cursor.has_value());
  EXPECT_EQ(cursor->lookahead().kind, TokenKind::Unknown);
  ASSERT_TRUE(cursor->bump().has_value());
  EXPECT_EQ(cursor->current_text(), "`");
}

TEST_P(Cursor, FailedAdvanceHasAlreadyMoved) {
  // Opening reads a and b. The first advance makes b current and only then meets the open string
  // while reading the new lookahead.
  auto cursor = open("a b \"x");
  ASSERT_TRUE(cursor.has_value());
  auto moved = cursor->bump();
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(cursor->current_text(), "b");
  EXPECT_EQ(cursor->previous(), (SourceRange{0, 1, 1, 0}));
}

// The cursor keeps its place in the tokenizer's buffer instead of copying
// tokens out. Checked against a cursor built from plain reads, on texts whose
// errors and end of file fall at every position around the buffer's
// boundaries, and bumping on after each error and past the end.
TEST_P(Cursor, WindowMatchesTokenByTokenReads) {
  struct ByReads {
    tokenize::KezTokenize tokens;
    CursorToken current;
    CursorToken lookahead;
    std::optional<SourceRange> previous;
    // The order matters: the old current is saved before the lookahead replaces it, and both have
    // moved before a read can fail. At end of file nothing more is read, so the lookahead remains
    // a copy of it.
    std::expected<void, CursorError> bump() {
      previous = current.range;
      current = lookahead;
      if (current.kind == TokenKind::Eof) return {};
      return tokens.read(lookahead);
    }
  };
  const auto same = [](const CursorToken& a, const CursorToken& b) {
    return a.range == b.range && a.leading == b.leading && a.kind == b.kind &&
           a.blank_line_before == b.blank_line_before && a.comment_before == b.comment_before;
  };
  for (std::string_view breaker : {"", "\"open\n", "/* open"}) {
    // Two buffers' worth of words and a few more, so the breaker or the end of the text falls at
    // each slot in turn, across more than one refill.
    for (int before = 0; before <= 2 * static_cast<int>(tokenize::KezTokenize::kBuffered) + 6; ++before) {
      std::string text;
      // A blank line follows x3, x7 and so on, which makes blank_line_before differ between
      // tokens.
      for (int i = 0; i < before; ++i) text += "x" + std::to_string(i) + (i % 4 == 3 ? "\n\n" : " ");
      text += breaker;
      // Only the string breaker can have tokens after it, because its mark ends at the line break
      // while an open comment takes the rest of the text. The second open string tests an error
      // met after recovering from the first.
      if (!breaker.empty() && breaker[0] == '"') {
        for (int i = 0; i < 40; ++i) text += " y" + std::to_string(i);
        text += " \"again\n z";
      }
      SCOPED_TRACE(testing::PrintToString(text));
      ByReads model{GetParam() == Source::List ? tokenize::KezTokenize(lex::lex(text), text)
                                               : tokenize::KezTokenize(text),
                    {}, {}, std::nullopt};
      auto cursor = open(text);
      // Mirrors the opening of the cursor, which needs two tokens; the second read is skipped on
      // failure so that `first` keeps the earlier error. With a breaker, `before` at 0 or 1 ends
      // here.
      auto first = model.tokens.read(model.current);
      if (first) first = model.tokens.read(model.lookahead);
      ASSERT_EQ(cursor.has_value(), first.has_value());
      if (!cursor) {
        EXPECT_EQ(cursor.error().range, first.error().range);
        continue;
      }
      int eofs = 0;
      // Three rounds at end of file cover arriving there and advancing past it twice, when
      // previous() becomes the end of file too. The guard only bounds a walk that never gets
      // there, which the count after the loop reports.
      for (int guard = 0; eofs < 3 && guard < 1000; ++guard) {
        ASSERT_TRUE(same(cursor->current(), model.current)) << "step " << guard;
        ASSERT_TRUE(same(cursor->lookahead(), model.lookahead)) << "step " << guard;
        ASSERT_EQ(cursor->previous(), model.previous) << "step " << guard;
        if (model.current.kind == TokenKind::Eof) ++eofs;
        auto a = cursor->bump();
        auto b = model.bump();
        ASSERT_EQ(a.has_value(), b.has_value()) << "step " << guard;
        // No break here: the walk goes on after an error, so the next round compares the slots
        // that the failed advance left behind.
        if (!a) {
          EXPECT_EQ(a.error().range, b.error().range);
        }
      }
      EXPECT_EQ(eofs, 3);
    }
  }
}

// A copy or a move mid-walk, past a refill of the buffer, goes on from the
// same token as the original, and the copy advances without moving the
// original.
TEST_P(Cursor, CopiesAndMovesKeepTheirPlace) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "w" + std::to_string(i) + " ";
  auto cursor = open(text);
  ASSERT_TRUE(cursor.has_value());
  seek(*cursor, "w40");
  KezLexer copy = *cursor;
  ASSERT_TRUE(copy.bump().has_value());
  EXPECT_EQ(copy.current_text(), "w41");
  EXPECT_EQ(copy.lookahead().range, (SourceRange::at(text.find("w42"), 3, 1, 0)));
  // A copy that still pointed into the original's buffer would fail around here, so both cursors
  // are checked after only one has moved.
  EXPECT_EQ(cursor->current_text(), "w40");
  KezLexer moved = std::move(copy);
  EXPECT_EQ(moved.current_text(), "w41");
  EXPECT_EQ(moved.previous(), (SourceRange::at(text.find("w40"), 3, 1, 0)));
  // Assigning to the moved-from cursor must make it fully usable again, with its place taken from
  // the original.
  copy = *cursor;
  // The original walks on past a refill of its buffer; the copy stays put.
  seek(*cursor, "w90");
  EXPECT_EQ(copy.current_text(), "w40");
  EXPECT_EQ(copy.lookahead().range, (SourceRange::at(text.find("w41"), 3, 1, 0)));
  moved = std::move(copy);
  seek(moved, "w99");
  EXPECT_EQ(moved.lookahead().kind, TokenKind::Eof);
  EXPECT_EQ(cursor->current_text(), "w90");
}

// Both sources give the same walk, token for token and error for error, on
// random texts made of pieces that sit at the lexer's decision points, long
// blank runs and line ends that straddle the scanner's sixteen-byte blocks,
// and raw bytes.
TEST(CursorSources, ListAndTextAgreeOnRandomTexts) {
  // Joined pieces can form new tokens, such as "/" and "*" opening a comment or "lua" and "!"
  // meeting. Some pieces are broken UTF-8: a cut-off sequence, a lone continuation byte and 0xFF.
  const std::string_view fragments[] = {
      " ", "\n", "\r\n", "\r", "\t", "\v", "\f", "/", "*", "//", "/*", "*/", "\"", "\\", "'",
      "lua!", "lua! {", "lua", "!", "{", "}", "[[", "]]", "--", "-", ".", "..", "0", "1.5", "0x",
      "e", "_", "a", "fn", "let", "x1", "?", ":", "#", ";", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82",
      "\x80", "\xFF", "$", "`", "               ", "\n        ", "\r\n\r\n    ", "\n\n\n\n\n\n\n\n\n",
      "/* \r\n\r */", "// note\r\n", "\"a\\\r\nb\"", "\"ab\\\rc\"",
  };
  // A fixed seed repeats the same texts from run to run, so a failure can be reproduced.
  std::mt19937 rng(20261213);
  // The bounds are inclusive, hence the minus one. A length of 0 below gives an empty text.
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) text += fragments[pick(rng)];
    SCOPED_TRACE(testing::PrintToString(text));
    auto listed = open(text, Source::List);
    auto scanned = open(text, Source::Text);
    ASSERT_EQ(listed.has_value(), scanned.has_value());
    if (!listed) {
      EXPECT_EQ(listed.error().range, scanned.error().range);
      EXPECT_EQ(listed.error().error, scanned.error().error);
      continue;
    }
    for (;;) {
      // The addresses are taken afresh each round, as an advance may move the current token to
      // another slot or overwrite it.
      for (auto [a, b] : {std::pair{&listed->current(), &scanned->current()},
                          std::pair{&listed->lookahead(), &scanned->lookahead()}}) {
        ASSERT_EQ(a->range, b->range);
        ASSERT_EQ(a->leading, b->leading);
        ASSERT_EQ(a->kind, b->kind);
        ASSERT_EQ(a->blank_line_before, b->blank_line_before);
        ASSERT_EQ(a->comment_before, b->comment_before);
      }
      // Tested after the comparison, so the end-of-file token and its trivia are compared too.
      if (listed->current().kind == TokenKind::Eof) break;
      auto a = listed->bump();
      auto b = scanned->bump();
      ASSERT_EQ(a.has_value(), b.has_value());
      if (!a) {
        EXPECT_EQ(a.error().range, b.error().range);
        EXPECT_EQ(a.error().error, b.error().error);
        break;
      }
    }
  }
}

}  // namespace
}  // namespace kez::lexer
