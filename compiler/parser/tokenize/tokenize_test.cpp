#include "compiler/parser/tokenize/tokenize.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kez::tokenize {
namespace {

TEST(CountLineBreaks, TreatsCrLfAsOne) {
  struct Case {
    const char* text;
    std::size_t breaks;
  };
  for (const Case& c : std::vector<Case>{{"", 0}, {"x", 0}, {"\n", 1}, {"\r", 1}, {"\r\n", 1},
                                         {"\n\r", 2}, {"\r\n\r\n", 2}, {"\r\r\n", 2}, {"a\nb\rc\r\nd", 3}}) {
    EXPECT_EQ(count_line_breaks(c.text), c.breaks) << '"' << c.text << '"';
  }
}

std::string describe_range(const token::SourceRange& r) {
  return std::to_string(r.start) + "+" + std::to_string(r.len) + "@" + std::to_string(r.line);
}

// Every read of a walk, one line each, up to and including the second
// end-of-file token (reads past the end must keep yielding it).
std::vector<std::string> walk(KezTokenize tokens) {
  std::vector<std::string> reads;
  int eofs = 0;
  for (int guard = 0; eofs < 2 && guard < 10'000; ++guard) {
    CursorToken token;
    if (auto read = tokens.read(token); !read) {
      reads.push_back("error " + describe_range(read.error().range) + " mark " +
                      std::to_string(static_cast<int>(read.error().error)));
      continue;
    }
    reads.push_back(std::string(lex::kind_name(token.kind)) + " " + describe_range(token.range) + " after " +
                    describe_range(token.leading) + (token.blank_line_before ? " blank" : "") +
                    (token.comment_before ? " comment" : ""));
    if (token.kind == lex::TokenKind::Eof) ++eofs;
  }
  return reads;
}

// Texts of many tokens with error marks at every position around the
// scanner's batch boundaries: the walk over the text hands out the same
// tokens, errors and lines, in the same order, as the walk over the token
// list lexed from it.
TEST(KezTokenize, ScannedWalkMatchesListedWalkAroundErrors) {
  const std::string_view breakers[] = {
      "\"open string\n",  // an unterminated string ends at its line end
      "/* open comment",  // an unterminated comment runs to the end
      "lua! { open",      // so does an unterminated Lua block
  };
  for (std::string_view breaker : breakers) {
    // Past the second buffer's end: every fill after the first starts
    // behind the slots it keeps, so its end falls elsewhere.
    for (int before = 0; before <= 2 * static_cast<int>(KezTokenize::kBuffered) + 6; ++before) {
      std::string text;
      for (int i = 0; i < before; ++i) {
        text += "x" + std::to_string(i);
        text += i % 5 == 4 ? (i % 10 == 9 ? "\r\n\n" : "\n") : " ";
        if (i % 7 == 6) text += "// note\n";
      }
      text += breaker;
      for (int i = 0; i < 40; ++i) text += "y" + std::to_string(i) + (i % 3 == 2 ? "\n" : " ");
      text += "\"second open\n z";
      const std::vector<std::string> scanned = walk(KezTokenize(text));
      const std::vector<std::string> listed = walk(KezTokenize(lex::lex(text), text));
      ASSERT_EQ(scanned, listed) << "breaker \"" << breaker << "\" after " << before << " tokens";
      // The first error comes after exactly the tokens in front of it.
      std::size_t first_error = 0;
      while (first_error < scanned.size() && scanned[first_error].rfind("error", 0) != 0) ++first_error;
      EXPECT_EQ(first_error, static_cast<std::size_t>(before)) << "breaker \"" << breaker << '"';
    }
  }
}

TEST(KezTokenize, ScannedWalkMatchesListedWalkOnCleanTexts) {
  const std::string_view texts[] = {
      "",
      "   \n\n  ",
      "fn main() { let x = 1; }",
      "// only a comment",
      "a\r\n\r\nb /* c */ d\r\re",
  };
  for (std::string_view text : texts) {
    EXPECT_EQ(walk(KezTokenize(text)), walk(KezTokenize(lex::lex(text), text))) << '"' << text << '"';
  }
  // Long enough to take several batches, with a blank line in every fifth.
  std::string long_text;
  for (int i = 0; i < 500; ++i) long_text += "item" + std::to_string(i) + (i % 5 == 0 ? ";\n\n" : ", ");
  const std::vector<std::string> reads = walk(KezTokenize(long_text));
  EXPECT_EQ(reads, walk(KezTokenize(lex::lex(long_text), long_text)));
  EXPECT_EQ(reads.size(), 1000u + 2u);
}

}  // namespace
}  // namespace kez::tokenize
