#include "common/lex/lex.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <array>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "common/lex/scan.hpp"
#include "common/lex/unlimited.hpp"
#include "tests/bench_support/bench_program.hpp"

namespace kez::lex {
namespace {

std::string_view error_name(LexErrorKind error) {
  switch (error) {
    case LexErrorKind::UnknownCharacter: return "unknown";
    case LexErrorKind::UnterminatedString: return "unterminated-string";
    case LexErrorKind::UnterminatedBlockComment: return "unterminated-comment";
    case LexErrorKind::UnterminatedLuaBlock: return "unterminated-lua";
    case LexErrorKind::None: return "";
  }
  return "?";
}

// Checks the invariants every token list must satisfy and fails the test at
// the first broken one.
void expect_tiles(std::string_view text, const std::vector<LexToken>& tokens) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const LexToken& t = tokens[i];
    ASSERT_EQ(t.start, at) << "gap or overlap before token " << i;
    ASSERT_LT(t.start, t.end) << "empty token " << i;
    ASSERT_LT(static_cast<std::size_t>(t.kind), TOKEN_KIND_COUNT);
    ASSERT_NE(t.kind, TokenKind::Eof);
    // Each error mark belongs to one kind, and Unknown always carries its mark.
    switch (t.error) {
      case LexErrorKind::None: ASSERT_NE(t.kind, TokenKind::Unknown); break;
      case LexErrorKind::UnknownCharacter: ASSERT_EQ(t.kind, TokenKind::Unknown); break;
      case LexErrorKind::UnterminatedString: ASSERT_EQ(t.kind, TokenKind::Str); break;
      case LexErrorKind::UnterminatedBlockComment: ASSERT_EQ(t.kind, TokenKind::BlockComment); break;
      case LexErrorKind::UnterminatedLuaBlock: ASSERT_EQ(t.kind, TokenKind::LuaBlock); break;
      default: FAIL() << "error mark out of range";
    }
    at = t.end;
  }
  ASSERT_EQ(at, text.size()) << "tokens do not reach the end of the text";
}

// "Kind text" per token, with "!mark" appended for tokens with an error mark.
// Every text described is also lexed into one vector kept across all of
// them, as the editor keeps its array, which must then hold exactly `lex`'s
// tokens: the texts of the tables before it leave it holding more tokens,
// fewer, error tokens or none.
std::vector<std::string> describe(std::string_view text) {
  const std::vector<LexToken> tokens = lex(text);
  expect_tiles(text, tokens);
  static std::vector<LexToken> kept;
  lex_into(text, kept);
  EXPECT_EQ(kept, tokens) << "lex_into parts from lex on \"" << text << '"';
  std::vector<std::string> out;
  for (const LexToken& t : tokens) {
    std::string line(kind_name(t.kind));
    line += ' ';
    line += t.text(text);
    if (t.has_error()) {
      line += " !";
      line += error_name(t.error);
    }
    out.push_back(std::move(line));
  }
  return out;
}

struct Case {
  std::string_view text;
  std::vector<std::string> tokens;
};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(describe(c.text), c.tokens) << "input: \"" << c.text << '"';
  }
}

TEST(Lex, TriviaAndComments) {
  run_cases({
      {"", {}},
      {"  \n \r\n\t ", {"Whitespace   \n \r\n\t "}},
      {"\v", {"Whitespace \v"}},
      {"\f", {"Whitespace \f"}},
      {"//", {"LineComment //"}},
      {"// note", {"LineComment // note"}},
      {"/// doc", {"LineComment /// doc"}},
      {"// a\r\nx", {"LineComment // a", "Whitespace \r\n", "Ident x"}},
      {"// a\rx", {"LineComment // a", "Whitespace \r", "Ident x"}},
      {"/", {"Slash /"}},
      {"/=", {"SlashEq /="}},
      {"/*", {"BlockComment /* !unterminated-comment"}},
      {"/*/", {"BlockComment /*/ !unterminated-comment"}},
      {"/**/", {"BlockComment /**/"}},
      {"/* /* */ */", {"BlockComment /* /* */ */"}},
      {"/* /* */", {"BlockComment /* /* */ !unterminated-comment"}},
      {"/**/*/", {"BlockComment /**/", "Star *", "Slash /"}},
      {"/* \xC3\xA9 */x", {"BlockComment /* \xC3\xA9 */", "Ident x"}},
      {"/* // */x", {"BlockComment /* // */", "Ident x"}},
      {"// /* \nx", {"LineComment // /* ", "Whitespace \n", "Ident x"}},
  });
}

TEST(Lex, Strings) {
  run_cases({
      {R"("ab")", {R"(Str "ab")"}},
      {R"("")", {R"(Str "")"}},
      {"\"ab\ncd \"x", {"Str \"ab !unterminated-string", "Whitespace \n", "Ident cd",
                        "Whitespace  ", "Str \"x !unterminated-string"}},
      {"\"a\r\nb", {"Str \"a !unterminated-string", "Whitespace \r\n", "Ident b"}},
      {"\"a\\", {"Str \"a\\ !unterminated-string"}},
      {"\"", {"Str \" !unterminated-string"}},
      {"\"a\\\nb\"", {"Str \"a\\\nb\""}},
      {"\"a\\\rb\"", {"Str \"a\\\rb\""}},
      // A backslash before CR LF keeps the string open just like before LF.
      {"\"a\\\r\nb\" x", {"Str \"a\\\r\nb\"", "Whitespace  ", "Ident x"}},
      {"\"a\\\r\n\\\r\nb\"", {"Str \"a\\\r\n\\\r\nb\""}},
      {R"("a\"b")", {R"(Str "a\"b")"}},
      {R"("a\\" x)", {R"(Str "a\\")", "Whitespace  ", "Ident x"}},
      {"\"\xC3\xA9\\\xC3\xA9\"", {"Str \"\xC3\xA9\\\xC3\xA9\""}},
      {"\"// /* lua! {\"", {"Str \"// /* lua! {\""}},
  });
}

TEST(Lex, BackslashLineContinuationLexesAlikeWithLfAndCrLf) {
  const std::string lf = "let s = \"one\\\n  two\";\nlet t = 1;\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto kinds = [](std::string_view text) {
    std::vector<TokenKind> out;
    for (const LexToken& t : lex(text)) {
      EXPECT_FALSE(t.has_error()) << t.text(text);
      out.push_back(t.kind);
    }
    return out;
  };
  EXPECT_EQ(kinds(lf), kinds(crlf));
}

TEST(Lex, UnknownCharacters) {
  run_cases({
      {"\xC3\xA9", {"Unknown \xC3\xA9 !unknown"}},
      {"\xF0\x9F\x98\x80", {"Unknown \xF0\x9F\x98\x80 !unknown"}},
      {"\xE2\x82\xAC", {"Unknown \xE2\x82\xAC !unknown"}},
      {"a\xC3\xA9", {"Ident a", "Unknown \xC3\xA9 !unknown"}},
      {"'a'", {"Unknown ' !unknown", "Ident a", "Unknown ' !unknown"}},
      {"$@\\^`~", {"Unknown $ !unknown", "Unknown @ !unknown", "Unknown \\ !unknown",
                   "Unknown ^ !unknown", "Unknown ` !unknown", "Unknown ~ !unknown"}},
      {std::string_view("\0\x01\x0e\x1f\x7f", 5),
       {std::string("Unknown ") + '\0' + " !unknown", "Unknown \x01 !unknown",
        "Unknown \x0e !unknown", "Unknown \x1f !unknown", "Unknown \x7f !unknown"}},
      // A byte-order mark is not skipped.
      {"\xEF\xBB\xBF" "fn", {"Unknown \xEF\xBB\xBF !unknown", "KwFn fn"}},
  });
}

TEST(Lex, MalformedUtf8NeverSwallowsAsciiBytes) {
  // Lead bytes whose continuation bytes are missing take only themselves.
  run_cases({
      {"\xC3(", {"Unknown \xC3 !unknown", "LParen ("}},
      {"\xF0\x9F\x98", {"Unknown \xF0\x9F\x98 !unknown"}},
      {"\xF0\x9F)", {"Unknown \xF0\x9F !unknown", "RParen )"}},
      {"\x80\x80", {"Unknown \x80 !unknown", "Unknown \x80 !unknown"}},
      {"\xFF\"", {"Unknown \xFF !unknown", "Str \" !unterminated-string"}},
      {"\"\\\xE2\"", {"Str \"\\\xE2\""}},
  });
}

TEST(Lex, LuaBlockRecognition) {
  run_cases({
      {"lua! { x }", {"LuaBlock lua! { x }"}},
      {"lua!{}", {"LuaBlock lua!{}"}},
      {"lua!\t\n{ }", {"LuaBlock lua!\t\n{ }"}},
      {"lua!\r\n\f {}", {"LuaBlock lua!\r\n\f {}"}},
      {"(lua! {})", {"LParen (", "LuaBlock lua! {}", "RParen )"}},
      {" lua! {}", {"Whitespace  ", "LuaBlock lua! {}"}},
      {"\xC3\xA9lua!{}", {"Unknown \xC3\xA9 !unknown", "LuaBlock lua!{}"}},
      {"lua!\v{}", {"Ident lua", "Bang !", "Whitespace \v", "LBrace {", "RBrace }"}},
      {"lua! x", {"Ident lua", "Bang !", "Whitespace  ", "Ident x"}},
      {"lua!= 1", {"Ident lua", "BangEq !=", "Whitespace  ", "Int 1"}},
      {"lua!", {"Ident lua", "Bang !"}},
      {"lua! \n", {"Ident lua", "Bang !", "Whitespace  \n"}},
      {"alua!{}", {"Ident alua", "Bang !", "LBrace {", "RBrace }"}},
      {"1lua!{}", {"Int 1", "Ident lua", "Bang !", "LBrace {", "RBrace }"}},
      {"_lua!{}", {"Ident _lua", "Bang !", "LBrace {", "RBrace }"}},
      {"lua {}", {"Ident lua", "Whitespace  ", "LBrace {", "RBrace }"}},
      {"luax!{}", {"Ident luax", "Bang !", "LBrace {", "RBrace }"}},
      {"lua!{}}", {"LuaBlock lua!{}", "RBrace }"}},
      {"lua!{}lua!{}", {"LuaBlock lua!{}", "LuaBlock lua!{}"}},
  });
}

TEST(Lex, LuaBlockInnerScanner) {
  run_cases({
      {"lua! { \"}\" }", {"LuaBlock lua! { \"}\" }"}},
      {"lua! { '}' }", {"LuaBlock lua! { '}' }"}},
      {"lua! { \"a\n}\" }", {"LuaBlock lua! { \"a\n}\" }"}},
      {"lua! { '\\'}' }", {"LuaBlock lua! { '\\'}' }"}},
      {"lua! { \"'}\" }", {"LuaBlock lua! { \"'}\" }"}},
      {"lua! { -- }\n }", {"LuaBlock lua! { -- }\n }"}},
      {"lua! { -- }\r}", {"LuaBlock lua! { -- }\r}"}},
      {"lua! { --[[ } ]] }", {"LuaBlock lua! { --[[ } ]] }"}},
      {"lua! { --[==[ } ]] ]=] ]==] }", {"LuaBlock lua! { --[==[ } ]] ]=] ]==] }"}},
      {"lua! { [[ } ]] }", {"LuaBlock lua! { [[ } ]] }"}},
      {"lua! { [=[ } ]] ]==] ]=] }", {"LuaBlock lua! { [=[ } ]] ]==] ]=] }"}},
      {"lua! { a[1] = {} }", {"LuaBlock lua! { a[1] = {} }"}},
      {"lua! { [=x } y", {"LuaBlock lua! { [=x }", "Whitespace  ", "Ident y"}},
      {"lua! { x - -1 }", {"LuaBlock lua! { x - -1 }"}},
      {"lua! { { } } }", {"LuaBlock lua! { { } }", "Whitespace  ", "RBrace }"}},
  });
}

TEST(Lex, UnterminatedLuaBlocks) {
  run_cases({
      {"lua! { {", {"LuaBlock lua! { { !unterminated-lua"}},
      {"lua! { -- }", {"LuaBlock lua! { -- } !unterminated-lua"}},
      {"lua! { \"}", {"LuaBlock lua! { \"} !unterminated-lua"}},
      {"lua! { \"\\", {"LuaBlock lua! { \"\\ !unterminated-lua"}},
      {"lua! { --[[ }", {"LuaBlock lua! { --[[ } !unterminated-lua"}},
      {"lua! { [==[ } ]=]", {"LuaBlock lua! { [==[ } ]=] !unterminated-lua"}},
      {"lua! { [=", {"LuaBlock lua! { [= !unterminated-lua"}},
  });
}

TEST(Lex, Numbers) {
  run_cases({
      {"1_000", {"Int 1_000"}},
      {"1__", {"Int 1__"}},
      {"00", {"Int 00"}},
      {"1_.5", {"Float 1_.5"}},
      {"1.5_", {"Float 1.5_"}},
      {"0e5", {"Float 0e5"}},
      {"1.5E-3x", {"Float 1.5E-3", "Ident x"}},
      {"5.f64", {"Int 5", "Dot .", "Ident f64"}},
      {"x.0.1", {"Ident x", "Float .0.1"}},
      {"0x", {"Int 0x"}},
      {"0b102", {"Int 0b102"}},
      {"0xg", {"Int 0xg"}},
      {"0XfF_1", {"Int 0XfF_1"}},
      {"0B1", {"Int 0B1"}},
      {"0xff.5", {"Int 0xff", "Float .5"}},
      {"0x1e+5", {"Int 0x1e", "Plus +", "Int 5"}},
      {"0o7", {"Int 0", "Ident o7"}},
      {"1.5", {"Float 1.5"}},
      {"1. ", {"Float 1.", "Whitespace  "}},
      {"1.)", {"Float 1.", "RParen )"}},
      {"1.", {"Float 1."}},
      {"1.\n", {"Float 1.", "Whitespace \n"}},
      {"1.\xC3\xA9", {"Float 1.", "Unknown \xC3\xA9 !unknown"}},
      {"1..2", {"Int 1", "DotDot ..", "Int 2"}},
      {"1..=2", {"Int 1", "DotDotEq ..=", "Int 2"}},
      {"1.x", {"Int 1", "Dot .", "Ident x"}},
      {"1._5", {"Int 1", "Dot .", "Ident _5"}},
      {"1.e5", {"Int 1", "Dot .", "Ident e5"}},
      {"1e5", {"Float 1e5"}},
      {"1E+5", {"Float 1E+5"}},
      {"1e", {"Float 1e"}},
      {"1e+", {"Float 1e+"}},
      {"1e-_", {"Float 1e-_"}},
      {"1ex", {"Float 1e", "Ident x"}},
      {"1e5.5", {"Float 1e5", "Float .5"}},
      {"1.5.3", {"Float 1.5", "Float .3"}},
      {".5.3", {"Float .5.3"}},
      {".5", {"Float .5"}},
      {".5e2.1", {"Float .5e2", "Float .1"}},
      {"123abc", {"Int 123", "Ident abc"}},
      {"1.5.", {"Float 1.5", "Dot ."}},
  });
}

TEST(Lex, PunctuationLongestMatch) {
  run_cases({
      {"<<", {"Lt <", "Lt <"}},
      {">>=", {"Gt >", "GtEq >="}},
      {"===", {"EqEq ==", "Eq ="}},
      {"=>=", {"FatArrow =>", "Eq ="}},
      {"&&&", {"AndAnd &&", "Amp &"}},
      {"|||", {"OrOr ||", "Pipe |"}},
      {"->=", {"Arrow ->", "Eq ="}},
      {"-=>", {"MinusEq -=", "Gt >"}},
      {"...", {"DotDot ..", "Dot ."}},
      {"..==", {"DotDotEq ..=", "Eq ="}},
      {"???", {"QuestionQuestion ??", "Question ?"}},
      {"?..", {"QuestionDot ?.", "Dot ."}},
      {"?.5", {"QuestionDot ?.", "Int 5"}},
      {":::", {"ColonColon ::", "Colon :"}},
      {"!!=", {"Bang !", "BangEq !="}},
      {"#[x]", {"Hash #", "LBracket [", "Ident x", "RBracket ]"}},
      {"a?.b", {"Ident a", "QuestionDot ?.", "Ident b"}},
  });
}

// Every keyword and punctuation kind displays as its own spelling, and that
// spelling lexes back to exactly one token of the kind.
TEST(Lex, DisplayTextsOfFixedSpellingsLexBack) {
  for (std::size_t i = 0; i < TOKEN_KIND_COUNT; ++i) {
    const auto kind = static_cast<TokenKind>(i);
    if (kind < TokenKind::KwFn || kind == TokenKind::LuaBlock ||
        (kind >= TokenKind::Ident && kind <= TokenKind::Str) || kind >= TokenKind::Eof) {
      continue;
    }
    const std::string_view spelling = user_string(kind);
    const std::vector<LexToken> tokens = lex(spelling);
    ASSERT_EQ(tokens.size(), 1u) << spelling;
    EXPECT_EQ(tokens[0].kind, kind) << spelling;
    if (is_keyword(kind)) {
      EXPECT_EQ(keyword_kind(spelling), kind) << spelling;
    }
  }
}

TEST(Lex, DisplayTextsOfOtherKinds) {
  const std::pair<TokenKind, std::string_view> cases[] = {
      {TokenKind::Whitespace, "<whitespace>"}, {TokenKind::LineComment, "<comment>"},
      {TokenKind::BlockComment, "<comment>"},  {TokenKind::LuaBlock, "lua! { ... }"},
      {TokenKind::Ident, "<ident>"},           {TokenKind::Int, "<int>"},
      {TokenKind::Float, "<float>"},           {TokenKind::Str, "<string>"},
      {TokenKind::Eof, "<eof>"},               {TokenKind::Unknown, "<unknown>"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(user_string(kind), text);
  EXPECT_EQ(static_cast<int>(TokenKind::Unknown), 76);
  EXPECT_EQ(static_cast<int>(TokenKind::KwExtern), 28);
}

TEST(Lex, KeywordKindIsExact) {
  const std::pair<std::string_view, TokenKind> cases[] = {
      {"fn", TokenKind::KwFn},       {"self", TokenKind::KwSelf},
      {"extern", TokenKind::KwExtern}, {"continue", TokenKind::KwContinue},
      {"Fn", TokenKind::Ident},      {"fnx", TokenKind::Ident},
      {"self_", TokenKind::Ident},   {"Self", TokenKind::Ident},
      {"lua", TokenKind::Ident},     {"f", TokenKind::Ident},
      {"continues", TokenKind::Ident}, {"", TokenKind::Ident},
      {"i", TokenKind::Ident},       {"type", TokenKind::Ident},
  };
  for (const auto& [word, kind] : cases) EXPECT_EQ(keyword_kind(word), kind) << word;
  EXPECT_EQ(describe("if x else_y"),
            (std::vector<std::string>{"KwIf if", "Whitespace  ", "Ident x", "Whitespace  ",
                                      "Ident else_y"}));
}

TEST(SkipLuaLongBracket, Cases) {
  struct BracketCase {
    std::string_view text;
    std::size_t pos;
    std::optional<std::size_t> after;
  };
  const BracketCase cases[] = {
      {"[[x]]", 0, 5},
      {"[[]]tail", 0, 4},
      {"[=[x]]]=]", 0, 9},
      {"[==[ ]=] ]===] ]==]", 0, 19},
      {"[[x", 0, 3},
      {"[=[x]]", 0, 6},
      {"a[[]]", 1, 5},
      {"[=", 0, std::nullopt},
      {"[=x", 0, std::nullopt},
      {"[ [", 0, std::nullopt},
      {"x[[", 0, std::nullopt},
      {"[[", 2, std::nullopt},
      {"[[", 7, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const BracketCase& c : cases) {
    EXPECT_EQ(skip_lua_long_bracket(c.text, c.pos), c.after) << c.text << " @" << c.pos;
  }
}

TEST(LexWithLimit, Budget) {
  struct BudgetCase {
    std::string_view text;
    std::size_t max_tokens;
    std::optional<core::TextRange> refused;  // nothing: succeeds
    std::size_t count = 0;
  };
  const BudgetCase cases[] = {
      {"a b", 0, core::TextRange(0, 1)},
      {"a b", 1, core::TextRange(1, 2)},
      {"a b", 2, core::TextRange(2, 3)},
      {"a b", 3, std::nullopt, 3},
      {"a b", 100, std::nullopt, 3},
      {"", 0, std::nullopt, 0},
      {"/* long */ x", 0, core::TextRange(0, 10)},
      {"x /* unterminated", 2, core::TextRange(2, 17)},
  };
  for (const BudgetCase& c : cases) {
    auto result = lex_with_limit(c.text, c.max_tokens);
    if (c.refused) {
      ASSERT_FALSE(result.has_value()) << c.text << " / " << c.max_tokens;
      EXPECT_EQ(result.error().range, *c.refused) << c.text << " / " << c.max_tokens;
      EXPECT_EQ(result.error().reason, LexRefusal::TokenBudget);
    } else {
      ASSERT_TRUE(result.has_value()) << c.text << " / " << c.max_tokens;
      EXPECT_EQ(result->size(), c.count);
    }
  }
}

// A read-only mapping of zero pages: address space only, nothing is touched
// unless the lexer reads it.
class HugeText {
 public:
  explicit HugeText(std::size_t size) : size_(size) {
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<const char*>(p);
  }
  ~HugeText() {
    if (data_) munmap(const_cast<char*>(data_), size_);
  }
  HugeText(const HugeText&) = delete;
  HugeText& operator=(const HugeText&) = delete;
  bool ok() const { return data_ != nullptr; }
  std::string_view view() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_;
};

TEST(LexWithLimit, TextsOfFourGibibytesAreRefusedBeforeLexing) {
  HugeText huge(MAX_TEXT_BYTES + 1);
  if (!huge.ok()) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  auto result = lex_with_limit(huge.view(), 10);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, LexRefusal::TextTooLarge);
  EXPECT_EQ(result.error().range, core::TextRange(0, 0));
}

TEST(LexWithLimit, LongestRepresentableTextIsAccepted) {
  HugeText huge(MAX_TEXT_BYTES);
  if (!huge.ok()) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  // Zero bytes are one Unknown token each; the budget stops after the first.
  auto result = lex_with_limit(huge.view(), 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().reason, LexRefusal::TokenBudget);
  EXPECT_EQ(result.error().range, core::TextRange(1, 2));
}

TEST(LexDeathTest, OversizedTextStopsTheUnlimitedLexer) {
  HugeText huge(MAX_TEXT_BYTES + 1);
  if (!huge.ok()) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  EXPECT_DEATH(lex(huge.view()), "the lexer was given a text of 4 GiB or more");
}

TEST(LexDeathTest, ExhaustedBudgetStopsTheUnlimitedLexer) {
  EXPECT_DEATH(detail::unwrap_unlimited(std::unexpected(
                   TokenLimitError{core::TextRange(0, 1), LexRefusal::TokenBudget})),
               "an unlimited lexer cannot exhaust its token budget");
}

// Random texts built from fragments that sit near the lexer's decision
// points, plus raw bytes: every result tiles its text, and the budget
// refuses at exactly the token past it.
TEST(LexProperty, RandomTextsTileAndRespectTheBudget) {
  const std::string_view fragments[] = {
      " ", "\n", "\r\n", "\r", "\t", "\v", "/", "*", "//", "/*", "*/", "\"", "\\", "'",
      "lua!", "lua", "!", "{", "}", "[", "[[", "]]", "[=[", "]=]", "=", "--", "-", ".",
      "..", "0", "1", "0x", "e", "E", "+", "_", "a", "fn", "x1", "?", ":", "<", ">",
      "&", "|", "#", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82", "\x80", "\xFF", "$",
  };
  std::mt19937 rng(20261212);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(fragments) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) text += fragments[pick(rng)];
    const std::vector<LexToken> tokens = lex(text);
    expect_tiles(text, tokens);
    if (HasFatalFailure()) {
      ADD_FAILURE() << "input: \"" << text << '"';
      return;
    }
    auto exact = lex_with_limit(text, tokens.size());
    ASSERT_TRUE(exact.has_value()) << text;
    EXPECT_EQ(*exact, tokens);
    if (!tokens.empty()) {
      auto short_by_one = lex_with_limit(text, tokens.size() - 1);
      ASSERT_FALSE(short_by_one.has_value()) << text;
      EXPECT_EQ(short_by_one.error().range, tokens.back().range()) << text;
    }
    // A view that stops inside the text must lex exactly like a copy of its
    // bytes alone: the bytes after the view are a real continuation there
    // (so a look past the end would see them), while the copy has none.
    for (std::size_t cut_back = 1; cut_back <= 3 && cut_back <= text.size(); ++cut_back) {
      const std::string_view view = std::string_view(text).substr(0, text.size() - cut_back);
      const std::string copy(view);
      ASSERT_EQ(lex(view), lex(copy)) << "input: \"" << view << "\" followed by \""
                                      << text.substr(view.size()) << '"';
    }
  }
}

// Texts of several megabytes take the path for large token arrays (sized to
// whole large pages, advised and collapsed): their tokens are those of the
// repeated unit, shifted, and the budget still refuses at the exact token.
TEST(Lex, LargeTextsLexLikeTheirRepeatedUnit) {
  const std::string unit = "fn f(x: i64) -> i64 { x * 2 } // note\n\t\"s\" 1.5 /* c */\n";
  const std::vector<LexToken> unit_tokens = lex(unit);
  ASSERT_FALSE(unit_tokens.empty());
  for (const std::size_t megabytes : {1u, 3u}) {
    const std::size_t copies = (megabytes << 20) / unit.size() + 1;
    std::string text;
    text.reserve(copies * unit.size());
    for (std::size_t i = 0; i < copies; ++i) text += unit;
    const std::vector<LexToken> tokens = lex(text);
    ASSERT_EQ(tokens.size(), copies * unit_tokens.size()) << megabytes << " MiB";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      const LexToken& want = unit_tokens[i % unit_tokens.size()];
      const auto shift = static_cast<std::uint32_t>(i / unit_tokens.size() * unit.size());
      ASSERT_EQ(tokens[i], (LexToken{want.start + shift, want.end + shift, want.kind, want.error}))
          << "token " << i << " of " << megabytes << " MiB";
    }
    auto exact = lex_with_limit(text, tokens.size());
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(*exact, tokens);
    auto short_by_one = lex_with_limit(text, tokens.size() - 1);
    ASSERT_FALSE(short_by_one.has_value());
    EXPECT_EQ(short_by_one.error().range, tokens.back().range());
  }
}

// One vector lexed into again and again: each time it holds exactly what
// `lex` returns, whatever it held before (more tokens, fewer, an error
// token, none), and a text that fits what the vector already holds is lexed
// in that storage instead of a fresh array, over the old tokens.
TEST(LexInto, ReusedVectorHoldsExactlyTheTokensOfEachText) {
  std::string large;
  while (large.size() < (3u << 20)) large += "fn f(x: i64) -> i64 { x * 2 } // note\n\t\"s\" 1.5 /* c */\n";
  // As long as `large` but a token per byte: lexed after it, its first
  // tokens overwrite the old ones in place and the rest are appended.
  std::string dense(large.size(), ' ');
  for (std::size_t i = 0; i < dense.size(); i += 2) dense[i] = 'a';
  const std::string texts[] = {
      "let x = 1;",
      large,
      dense,
      large.substr(0, large.size() / 3),
      large,
      "a",
      "",
      "\"unterminated",
      large.substr(0, large.size() / 2) + "lua! { x",
      "pub fn g() {}\r\n",
  };
  std::vector<LexToken> reused;
  for (const std::string& text : texts) {
    const LexToken* const before = reused.data();
    const std::size_t capacity = reused.capacity();
    lex_into(text, reused);
    ASSERT_EQ(reused, lex(text)) << "text of " << text.size() << " bytes";
    if (capacity >= text.size() / 2 + 16) {
      EXPECT_EQ(reused.data(), before) << "text of " << text.size() << " bytes took a fresh array";
    }
  }
  // Tokens that are not the lexer's own are dropped too.
  std::vector<LexToken> stale = {LexToken{0, 99, TokenKind::Ident, LexErrorKind::None}};
  lex_into("x y", stale);
  EXPECT_EQ(stale, lex("x y"));
}

// A generated program past 8 MiB, the size where token arrays take large
// pages and the array ahead of the writes is asked for, with an error token
// of each kind spread through it: lex_into makes exactly `lex`'s tokens,
// errors and offsets from whatever its vector held before, and so does the
// scanning loop built for baseline processors.
TEST(LexInto, AgreesWithLexOnALargeProgramFromEveryStartingArray) {
  std::string text;
  for (int module = 0; text.size() < (9u << 20); ++module) {
    text += bench_support::module_text(module, bench_support::STANDARD_GROUPS);
    switch (module % 4) {
      case 0: text += "\n$ \xFF\n"; break;
      case 1: text += "\nlet s = \"open\n"; break;
      case 2: text += "\n\xE2\x82 x\n"; break;
      default: break;
    }
  }
  text += "\nlua! { open /* never closed";
  const std::vector<LexToken> want = lex(text);
  expect_tiles(text, want);
  std::size_t errors = 0;
  for (const LexToken& t : want) errors += t.has_error() ? 1 : 0;
  ASSERT_GT(errors, 100u) << "the program lost its error tokens";

  // A text as long with a token per byte: its array holds more tokens than
  // the program's, all overwritten in place and the rest dropped.
  std::string dense(text.size(), ' ');
  for (std::size_t i = 0; i < dense.size(); i += 2) dense[i] = 'a';
  struct Start {
    const char* name;
    std::string_view before;
  };
  const Start starts[] = {
      {"an empty vector", ""},
      {"the tokens of a denser text", dense},
      {"the tokens of a third of the program", std::string_view(text).substr(0, text.size() / 3)},
      {"the program's own tokens", text},
  };
  for (const Start& start : starts) {
    std::vector<LexToken> tokens;
    lex_into(start.before, tokens);
    lex_into(text, tokens);
    EXPECT_TRUE(tokens == want) << "lex_into from " << start.name;
    lex_into(start.before, tokens);
    scan::lex_into_baseline(text, tokens);
    EXPECT_TRUE(tokens == want) << "the baseline build from " << start.name;
  }
}

TEST(LexDeathTest, OversizedTextStopsTheReusingLexer) {
  HugeText huge(MAX_TEXT_BYTES + 1);
  if (!huge.ok()) GTEST_SKIP() << "no address space for a 4 GiB mapping";
  std::vector<LexToken> tokens;
  EXPECT_DEATH(lex_into(huge.view(), tokens), "the lexer was given a text of 4 GiB or more");
}

// Blank runs of every length around the sixteen-byte steps of the scanner,
// each between two tokens and at the very end of the text.
TEST(Lex, BlankRunsOfEveryLength) {
  const std::string_view blanks[] = {" ", "\n", "\t", "\r\n"};
  for (std::string_view blank : blanks) {
    for (std::size_t count = 1; count <= 40; ++count) {
      std::string run;
      for (std::size_t i = 0; i < count; ++i) run += blank;
      for (std::string_view after : {"", "b", "..=", "?."}) {
        const std::string text = "a" + run + std::string(after);
        std::vector<std::string> want = {"Ident a", "Whitespace " + run};
        if (after == "b") want.push_back("Ident b");
        if (after == "..=") want.push_back("DotDotEq ..=");
        if (after == "?.") want.push_back("QuestionDot ?.");
        EXPECT_EQ(describe(text), want) << "blank run of " << count;
      }
    }
  }
}

#if defined(__SSE2__)
// The vector run scans test a byte's class sixteen lanes at a time; every
// byte in every lane must land in the class the byte table gives it, and
// touch no other lane's bit.
TEST(ScanClasses, VectorBitsAgreeWithTheByteTable) {
  struct Class {
    const char* name;
    std::uint8_t table_class;
    unsigned (*bits)(__m128i);
  };
  const Class classes[] = {{"space", scan::kSpace, scan::space_bits}, {"word", scan::kContinue, scan::word_bits}};
  for (const Class& c : classes) {
    for (int byte = 0; byte < 256; ++byte) {
      const bool in_class = scan::has_class(static_cast<scan::Byte>(byte), c.table_class);
      for (unsigned lane = 0; lane < 16; ++lane) {
        std::array<scan::Byte, 16> bytes;
        bytes.fill('+');  // in neither class
        bytes[lane] = static_cast<scan::Byte>(byte);
        EXPECT_EQ(c.bits(scan::load16(bytes.data())), in_class ? 1u << lane : 0u)
            << c.name << " byte " << byte << " lane " << lane;
      }
    }
  }
}
#endif

// The 64-byte windows of run ends: every byte in every lane gives the bits
// the byte table gives it and touches no other lane, by the baseline
// vectors and, where the processor has them, the wide ones; random blocks
// agree between the two.
TEST(ScanClasses, RunEndsAgreeWithTheByteTable) {
  using Fn = scan::RunEnds (*)(const scan::Byte*);
  std::vector<std::pair<const char*, Fn>> variants = {{"baseline", scan::run_ends}};
#if KEZ_LEX_WIDE_RUN_ENDS
  if (scan::wide_run_ends_supported()) variants.emplace_back("wide", scan::run_ends_wide);
#endif
  for (const auto& [name, fn] : variants) {
    for (int byte = 0; byte < 256; ++byte) {
      const auto b = static_cast<scan::Byte>(byte);
      for (unsigned lane = 0; lane < 64; ++lane) {
        std::array<scan::Byte, 64> block;
        block.fill('+');  // in neither class
        block[lane] = b;
        const std::uint64_t bit = std::uint64_t{1} << lane;
        const scan::RunEnds got = fn(block.data());
        EXPECT_EQ(~got.not_word, scan::has_class(b, scan::kContinue) ? bit : 0)
            << name << " byte " << byte << " lane " << lane;
        EXPECT_EQ(~got.not_space, scan::has_class(b, scan::kSpace) ? bit : 0)
            << name << " byte " << byte << " lane " << lane;
      }
    }
  }
  std::mt19937 rng(64);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::array<scan::Byte, 64> block;
    for (scan::Byte& b : block) b = static_cast<scan::Byte>(byte(rng));
    for (const auto& [name, fn] : variants) {
      EXPECT_EQ(fn(block.data()), scan::run_ends(block.data())) << name << " round " << round;
    }
  }
}

#if KEZ_LEX_WIDE_RUN_ENDS
// The token windows by 64-byte vectors and by 32-byte ones agree on every
// byte in every lane (and on the byte before the window, which pairs with
// the first), and on random windows of the bytes that matter to them.
TEST(ScanClasses, TokenWindowsAgreeBetweenVectorWidths) {
  if (!scan::wide512_supported()) GTEST_SKIP() << "no 64-byte vectors on this processor";
  const auto agree = [](const std::array<scan::Byte, 65>& bytes, const std::string& where) {
    EXPECT_EQ(scan::token_window_512(bytes.data() + 1), scan::token_window_wide(bytes.data() + 1)) << where;
  };
  for (int byte = 0; byte < 256; ++byte) {
    for (unsigned lane = 0; lane < 65; ++lane) {
      std::array<scan::Byte, 65> bytes;
      bytes.fill('a');
      bytes[lane] = static_cast<scan::Byte>(byte);
      agree(bytes, "byte " + std::to_string(byte) + " at " + std::to_string(lane));
      bytes.fill('=');
      bytes[lane] = static_cast<scan::Byte>(byte);
      agree(bytes, "byte " + std::to_string(byte) + " among '=' at " + std::to_string(lane));
    }
  }
  constexpr std::string_view kAlphabet = "=>-.?&|:!+*/%<#(){}[];,\"'$ \t\n\r_09azAZlue\x80\xC3";
  std::mt19937 rng(65);
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::array<scan::Byte, 65> bytes;
    for (scan::Byte& b : bytes) b = static_cast<scan::Byte>(kAlphabet[pick(rng)]);
    agree(bytes, "round " + std::to_string(round));
  }
}
#endif

// Words and blank runs of every length up to past the scanner's 64-byte
// window, and keywords, starting at every offset within it: each run ends
// exactly where the next token starts, however the window falls, and a
// blank or a word ends the text.
TEST(Lex, WordAndBlankRunsOfEveryLengthAcrossTheScanWindow) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n : {100, 127, 128, 129, 200}) lengths.push_back(n);
  const auto cycle = [](std::string_view unit, std::size_t n) {
    std::string run;
    while (run.size() < n) run += unit;
    run.resize(n);
    return run;
  };
  for (std::size_t lead = 0; lead <= 64; ++lead) {
    std::string text(lead, ' ');
    std::vector<std::string> want;
    if (lead > 0) want.push_back("Whitespace " + text);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::string word = cycle("ab_9", lengths[i]);
      const std::string blank = cycle(" \t\n \r\n\v\f", lengths[(i * 13) % lengths.size()]);
      text += word + blank;
      want.push_back("Ident " + word);
      want.push_back("Whitespace " + blank);
      if (i % 3 == 1) {
        text += "(";
        want.emplace_back("LParen (");
      }
      if (i % 5 == 2) {
        text += ".";
        want.emplace_back("Dot .");
      }
      if (i % 7 == 3) {
        text += "continue fn(";
        for (std::string_view w : {"KwContinue continue", "Whitespace  ", "KwFn fn", "LParen ("}) want.emplace_back(w);
      }
    }
    // A word ends the text too.
    if (lead % 2 == 1) {
      text += cycle("ab_9", lead);
      want.push_back("Ident " + cycle("ab_9", lead));
    }
    EXPECT_EQ(describe(text), want) << "lead " << lead;
  }
}

// The tokens of a plain loop of the one-token scanner, each scan starting
// where the last token ended: what the compiler's cursor sees.
std::vector<LexToken> scan_one_by_one(std::string_view text) {
  const auto* const begin = reinterpret_cast<const scan::Byte*>(text.data());
  const scan::Byte* const end = begin + text.size();
  std::vector<LexToken> tokens;
  for (const scan::Byte* p = begin; p < end;) {
    const scan::Scanned token = scan::scan_token(begin, p, end);
    if (token.end <= p || token.end > end) {
      ADD_FAILURE() << "scan_token made no progress or ran past the end";
      break;
    }
    tokens.push_back(LexToken{static_cast<std::uint32_t>(p - begin), static_cast<std::uint32_t>(token.end - begin),
                              token.kind, token.error});
    p = token.end;
  }
  return tokens;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\') {
      out += c;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// Empty when `lex` and the one-token loop agree on `text`, else where and
// how they part. The scanning loops built for baseline processors and for
// 32-byte vectors must agree as well: on a processor with wider vectors
// `lex` runs another build, and this is where the others are held to the
// same tokens.
std::string lex_against_scanner(std::string_view text) {
  std::vector<LexToken> lexed = lex(text);
  const std::vector<LexToken> scanned = scan_one_by_one(text);
  if (lexed == scanned) {
    scan::lex_into_baseline(text, lexed);
    if (lexed != scanned) return "the baseline build parts from scan_token in \"" + escaped(text) + "\"";
#if KEZ_LEX_WIDE_RUN_ENDS
    if (scan::wide_run_ends_supported()) {
      scan::lex_into_wide(text, lexed);
      if (lexed != scanned) return "the 32-byte build parts from scan_token in \"" + escaped(text) + "\"";
    }
#endif
    return {};
  }
  std::size_t i = 0;
  while (i < lexed.size() && i < scanned.size() && lexed[i] == scanned[i]) ++i;
  const auto show = [&](const std::vector<LexToken>& tokens) -> std::string {
    if (i >= tokens.size()) return "nothing";
    const LexToken& t = tokens[i];
    return std::string(kind_name(t.kind)) + " " + std::to_string(t.start) + ".." + std::to_string(t.end) +
           (t.has_error() ? " !" + std::string(error_name(t.error)) : "");
  };
  return "token " + std::to_string(i) + ": lex made " + show(lexed) + ", scan_token made " + show(scanned) +
         " in \"" + escaped(text) + "\"";
}

// Every token `lex` makes is the token scan_token makes at its start, and
// the other way round: the compiler's cursor and every reader of the token
// list see one text alike. Each awkward piece sits after leads of every
// length up to past two 64-byte windows, so it straddles every 16-, 32- and
// 64-byte step of the vector scans; the lead is one long blank, one long
// word, or runs of short tokens, and the piece is followed by nothing, a blank, a
// word or a long text. Every cut of the text inside the piece is lexed too, as a view whose
// following bytes are still readable: texts that end inside a word, a blank,
// a string, a comment, a number or a Lua block.
TEST(LexAgainstScanner, EveryPieceAtEveryOffsetAndEveryCut) {
  const std::string_view pieces[] = {
      // Words and keywords, short and across a window.
      "x", "ab_9", "continue", "continues", "fn", "self_", "lu", "lua", "luax", "_",
      "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz",
      // Blanks, CR LF and the vertical tab.
      " ", "\t\n", "\r\n", "\r", "\v\f", "                                                                      ",
      "\r\n\r\n  \t",
      // Strings.
      "\"abc\"", "\"unterminated", "\"a\\\"b\"", "\"a\\\r\nb\"", "\"a\\\nb\"", "\"a\nb\"", "\"\\", "\"\xC3\xA9\\\xC3\xA9\"",
      // Comments.
      "// note\n", "// note", "//\r\n", "/* a /* b */ c */", "/* open", "/*/", "/**/*/", "/",
      // Numbers.
      "0x1F", "0b", "1_000.5e-2", "1.", "1..2", ".5", "1e", "1e+", "1.e5", "9abc", "0", "1.5.6",
      // Lua blocks.
      "lua! { x }", "lua!{", "lua! \v{}", "lua!", "lua! ", "lua! {[[ } ]]}", "lua! { -- }\n }", "lua! { \"}\" }",
      "xlua! {}", "lua! { [==[ ]] ]==] }", "lua! { --[[ } ]] }",
      // Operators, longest match and chains of them.
      "..=", "..", "...", "?.", "??", "?", "->", "=>", "==", "===", "::", ":::", "&&&", "|||", "!==", "/=", "+=",
      "-=-", ".?.", "#[a]", "(){}[];,", "!=", "x!", "x!=y", ".=", "a.=", "..=.", "=>=", "->=", "?..", "::=", "&&=",
      "||>", "?.5", "..5", "=.5",
      // Whole numbers and the numbers beside them.
      "1_000", "42", "7_", "x.0", "1_2.", "12e", "0_x", "12.x", "3..", "9 .5",
      // Bytes outside the grammar and outside ASCII, well-formed or not.
      "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82", "\x80", "\xFF", "$", "@", std::string_view("\x00", 1), "\x7F", "\\",
  };
  const auto lead = [](int style, std::size_t n) {
    std::string text;
    switch (style) {
      case 0: text.assign(n, ' '); break;
      case 1: text.assign(n, 'w'); break;
      case 2:
        while (text.size() < n) text += "a(b, c) ";
        text.resize(n);
        break;
      default:
        // Runs of two and three bytes, which start at every offset of
        // the scanner's windows in turn.
        while (text.size() < n) text += "ab cde\t";
        text.resize(n);
        break;
    }
    return text;
  };
  // The vector scans take their fast paths only where a window of bytes
  // follows, so each piece is also lexed with a long text after it.
  constexpr std::string_view kLongTail = "z ab cde\tfn(x, y) -> i64 { x + 1 }\n\tlet q = \"s\"; // c\n ab cde fgh ijk lmn opq rst";
  int failures = 0;
  for (std::string_view piece : pieces) {
    for (int style = 0; style < 4; ++style) {
      for (std::size_t n = 0; n <= 136; ++n) {
        for (std::string_view tail : {std::string_view(""), std::string_view(" "), std::string_view("z"), kLongTail}) {
          const std::string text = lead(style, n) + std::string(piece) + std::string(tail);
          for (std::size_t cut = n + 1; cut <= text.size(); ++cut) {
            // Only the whole text takes a tail; a cut inside the piece is
            // a text that ends there.
            if (!tail.empty() && cut != text.size()) continue;
            const std::string failure = lex_against_scanner(std::string_view(text).substr(0, cut));
            if (!failure.empty() && ++failures <= 10) ADD_FAILURE() << failure;
          }
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Every keyword and operator, and words and runs of operators that come
// close to one, inside a text long enough for the 64-byte token windows,
// starting at every offset of a window and with every kind of neighbour:
// each lexes as the scanner lexes it, and a spelling standing alone takes
// its own kind.
TEST(LexAgainstScanner, FixedSpellingsAndNearMissesAtEveryWindowOffset) {
  std::vector<std::pair<std::string, TokenKind>> spellings;
  for (std::size_t i = static_cast<std::size_t>(TokenKind::KwFn); i <= static_cast<std::size_t>(TokenKind::RBracket);
       ++i) {
    const auto kind = static_cast<TokenKind>(i);
    if (kind == TokenKind::LuaBlock || (kind >= TokenKind::Ident && kind <= TokenKind::Str)) continue;
    const std::string spelling(user_string(kind));
    spellings.emplace_back(spelling, kind);
    // Near misses: one byte longer, one shorter, another case, doubled.
    spellings.emplace_back(spelling + spelling.back(), TokenKind::Eof);
    if (spelling.size() > 1) spellings.emplace_back(spelling.substr(0, spelling.size() - 1), TokenKind::Eof);
    if (is_keyword(kind)) {
      std::string upper = spelling;
      upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      spellings.emplace_back(upper, TokenKind::Eof);
      spellings.emplace_back(spelling + "_1", TokenKind::Eof);
    }
    spellings.emplace_back(spelling + spelling, TokenKind::Eof);
  }
  constexpr std::string_view kAfter = " ab(cd, ef) -> gh { ij + 1 }\n\tlet kl = mn;  op.qr(st) ?? uv\n  wx yz ab cd ef";
  int failures = 0;
  for (const auto& [spelling, kind] : spellings) {
    for (std::string_view before : {" ", "(", "a", "=", ".", "\n    "}) {
      for (std::size_t lead = 0; lead <= 70; ++lead) {
        std::string text(lead, ' ');
        if (lead % 3 == 1) {
          for (std::size_t i = 0; i < lead; ++i) text[i] = "ab cd\t(e)"[i % 10];
        }
        text += before;
        const std::size_t at = text.size();
        text += spelling;
        text += kAfter;
        const std::string failure = lex_against_scanner(text);
        if (!failure.empty() && ++failures <= 10) ADD_FAILURE() << failure;
        if (kind == TokenKind::Eof || before != " " || (lead % 3 == 1)) continue;
        bool found = false;
        for (const LexToken& t : lex(text)) {
          if (t.start == at) {
            found = true;
            EXPECT_EQ(t.kind, kind) << spelling << " at " << at;
            EXPECT_EQ(t.end, at + spelling.size()) << spelling << " at " << at;
          }
        }
        EXPECT_TRUE(found) << spelling << " at " << at;
      }
    }
  }
  EXPECT_EQ(failures, 0);
}

// Lexes `rounds` texts of `min_pieces` to `max_pieces` fragments drawn at
// random, each held to the one-token scanner; the first ten disagreements
// are shown.
void expect_random_texts_agree(std::span<const std::string_view> fragments, std::uint32_t seed, int min_pieces,
                               int max_pieces, int rounds) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
  std::uniform_int_distribution<int> length(min_pieces, max_pieces);
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) text += fragments[pick(rng)];
    const std::string failure = lex_against_scanner(text);
    if (!failure.empty() && ++failures <= 10) ADD_FAILURE() << failure;
  }
  EXPECT_EQ(failures, 0);
}

// Long random texts dense in operators, numbers and short words, where the
// token windows meet runs that pair up in more than one way, numbers that
// take a point, an exponent or a prefix, and words before `!`.
TEST(LexAgainstScanner, RandomTextsDenseInOperatorsAndNumbers) {
  const std::string_view fragments[] = {
      "=", "==", ">", "<", "-", "+", "*", "%", "!", "&", "|", "?", ":", ".", "..", "/", " ", "  ", "\n", "\t", "(",
      ")", "{", "}", "[", "]", ";", ",", "#", "0", "1", "9", "_", "x", "e", "E", "b", "fn", "if", "in", "lua",
      "self", "match", "continue", "1_0", "0x", "\"", "\xC3\xA9",
  };
  expect_random_texts_agree(fragments, 20261216, 60, 400, 3000);
}

// Random texts from the same awkward pieces, long enough to span several
// windows, agree too.
TEST(LexAgainstScanner, RandomTextsOfAwkwardPieces) {
  const std::string_view fragments[] = {
      " ", "\n", "\r\n", "\t", "\v", "  ", "/", "*", "//", "/*", "*/", "\"", "\\", "lua!", "lua", "lu", "!", "{", "}",
      "[[", "]]", "=", "--", "-", ".", "..", "0", "1", "0x", "e", "+", "_", "a", "fn", "continue", "x1", "?", ":",
      "<", ">", "&", "|", "#", "(", ")", ",", ";", "\xC3\xA9", "\xE2\x82", "\x80", "\xFF", "$",
      "abcdefghijklmnopqrstuvwxyz0123456789", "                                        ",
  };
  expect_random_texts_agree(fragments, 20261215, 0, 120, 4000);
}

}  // namespace
}  // namespace kez::lex
