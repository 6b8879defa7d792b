// The editor parser refuses a file for its number of tokens where kezc's
// parser does, at the same token: past the budget kezc reads nothing of the
// file, and an editor that analysed it anyway showed findings of a program
// the build never reads, holding many times what kezc holds to refuse it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/parser/parser.hpp"
#include "server/syntax/parser.hpp"

namespace kez::syntax {
namespace {

std::string repeated(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

constexpr std::string_view kBomBytes = "\xEF\xBB\xBF";

// Where a parser refuses the text for its tokens, if it does.
std::optional<std::uint32_t> compiler_refusal(std::string text) {
  // kezc's reader blanks a byte-order mark before parsing.
  if (text.starts_with(kBomBytes)) text.replace(0, kBomBytes.size(), "   ");
  auto program = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                              parser::kFileNestingBudget);
  if (program) return std::nullopt;
  const core::StructuredDiagnostic& d = program.error().diagnostic;
  if (d.code != core::DiagnosticCode::ParseResourceLimit) return std::nullopt;
  EXPECT_EQ(program.error().message, "token budget exceeded (limit 1000000)");
  return d.range ? std::optional(d.range->start) : std::nullopt;
}

std::optional<std::uint32_t> editor_refusal(const std::string& text) {
  const Parse p = parse_source_file(text);
  for (const ParseError& e : p.errors) {
    if (e.code != core::DiagnosticCode::ParseResourceLimit) continue;
    EXPECT_EQ(e.message, "token budget exceeded (limit 1000000)");
    return e.offset;
  }
  return std::nullopt;
}

TEST(ParserTokenBudgetTest, EditorAndCompilerRefuseTheSameTextsAtTheSameToken) {
  ASSERT_EQ(PARSER_TOKEN_BUDGET, parser::kFileTokenBudget);
  // `x ` is two tokens, a name and a blank.
  const std::size_t pairs = PARSER_TOKEN_BUDGET / 2;
  struct Case {
    const char* name;
    std::string text;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"exactly the budget", repeated("x ", pairs), false},
      {"one token past", repeated("x ", pairs) + "y", true},
      {"one token short", repeated("x ", pairs - 1) + "y", false},
      {"a mark joined to the blank after it", std::string(kBomBytes) + " " + repeated("x ", pairs - 1) + "x", false},
      {"a mark before a name", std::string(kBomBytes) + repeated("x ", pairs), true},
      {"far past, over many lines", repeated("let value = total + 1;\n", PARSER_TOKEN_BUDGET / 9), true},
      {"a long text of few tokens", "// " + repeated("x", 3 * PARSER_TOKEN_BUDGET) + "\nfn f() {}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::uint32_t> kezc = compiler_refusal(c.text);
    EXPECT_EQ(kezc.has_value(), c.refused);
    EXPECT_EQ(editor_refusal(c.text), kezc);
  }
}

// A refused text is still the whole tree of its text, as every parse is,
// with nothing declared in it and the refusal its one error; one token
// fewer parses as usual.
TEST(ParserTokenBudgetTest, RefusedTextIsOneTokenWithNoItems) {
  // `fn f() {}` and its line break are nine tokens.
  const std::string fits = repeated("fn f() {}\n", PARSER_TOKEN_BUDGET / 9) + "x";
  const std::string refused = fits + " y";
  const Parse kept = parse_source_file(fits);
  EXPECT_TRUE(kept.root.first_child().has_value());

  const Parse p = parse_source_file(refused);
  EXPECT_EQ(p.root.kind(), SyntaxKind::SourceFile);
  EXPECT_EQ(p.root.text(), refused);
  EXPECT_FALSE(p.root.first_child().has_value());
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0].code, core::DiagnosticCode::ParseResourceLimit);
  EXPECT_EQ(p.errors[0].offset, fits.size());
}

}  // namespace
}  // namespace kez::syntax
