// The editor parser and kezc's parser reach their nesting limit on the same
// inputs and at the same token: an editor that stays silent on a file the
// build refuses (or the reverse) reports success for a failure.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "compiler/parser/parser.hpp"
#include "server/syntax/parser.hpp"

namespace kez::syntax {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// What one parser says about a text: whether it parses without any error,
// and where it reports the nesting limit, if it does.
struct Verdict {
  bool clean = false;
  std::optional<std::uint32_t> limit_at;
};

Verdict compiler_verdict(const std::string& text) {
  auto program = parser::parse_with_semantic_file_and_budget(text, 0, parser::kFileTokenBudget,
                                                              parser::kFileNestingBudget);
  if (program) return Verdict{true, std::nullopt};
  const core::StructuredDiagnostic& d = program.error().diagnostic;
  if (d.code != core::DiagnosticCode::ParseResourceLimit) return Verdict{false, std::nullopt};
  EXPECT_EQ(program.error().message, "parser nesting budget exceeded (limit 512)");
  return Verdict{false, d.range ? std::optional(d.range->start) : std::nullopt};
}

Verdict editor_verdict(const std::string& text) {
  const Parse p = parse_source_file(text);
  Verdict out{p.errors.empty(), std::nullopt};
  for (const ParseError& e : p.errors) {
    if (e.code != core::DiagnosticCode::ParseResourceLimit) continue;
    EXPECT_EQ(e.message, "parser nesting budget exceeded (limit 512)");
    out.limit_at = e.offset;
    break;
  }
  return out;
}

// `before`, then `open` n times, `inner`, `close` n times and `after`.
struct Shape {
  const char* name;
  const char* before;
  const char* open;
  const char* inner;
  const char* close;
  const char* after;

  std::string text(std::size_t n) const {
    return before + repeat(open, n) + inner + repeat(close, n) + after;
  }
};

TEST(ParserNestingTest, EditorAndCompilerStopAtTheSameDepth) {
  const std::vector<Shape> shapes = {
      {"parentheses", "fn main() { let x = ", "(", "1", ")", "; }"},
      {"top-level parentheses", "let x = ", "(", "1", ")", ";"},
      {"blocks", "fn main() { ", "{ ", "", "} ", "}"},
      {"negations", "fn main() { let x = ", "- ", "1", "", "; }"},
      {"nots", "fn main() { let x = ", "!", "true", "", "; }"},
      {"assignments", "fn main() { ", "a = ", "1", "", "; }"},
      {"right operands", "fn main() { let x = ", "1 + (", "1", ")", "; }"},
      {"precedence ladder", "fn main() { let x = ", "a || b && c == d + e * (", "1", ")", "; }"},
      {"ranges", "fn main() { let x = ", "a..(", "b", ")", "; }"},
      {"calls", "fn main() { ", "f(", "1", ")", "; }"},
      {"indexes", "fn main() { ", "a[", "0", "]", "; }"},
      {"method arguments", "fn main() { ", "a.m(", "0", ")", "; }"},
      {"arrays", "fn main() { let x = ", "[", "", "]", "; }"},
      {"closures", "fn main() { let f = ", "|| ", "1", "", "; }"},
      {"closure blocks", "fn main() { let f = ", "|x: i64| { ", "", "} ", "; }"},
      {"ifs", "fn main() { ", "if c { ", "", "} ", "}"},
      {"conditions", "fn main() { while ", "(", "c", ")", " {} }"},
      {"matches", "fn main() { ", "match x { _ => ", "1", " }", " }"},
      {"struct literals", "fn main() { let s = ", "S { a: ", "1", " }", "; }"},
      {"tables", "fn main() { let t = ", "#{ 1: ", "1", " }", "; }"},
      {"loops", "fn main() { ", "loop { ", "", "} ", "}"},
      {"returns", "fn main() { return ", "(", "1", ")", "; }"},
      {"turbofish inside", "fn main() { let x = ", "(", "v.m::<i64>()", ")", "; }"},
      {"reference types", "fn f(x: ", "& ", "i64", "", ") {}"},
      {"tuple types", "fn f(x: ", "(", "i64", ")", ") {}"},
      {"generic types", "fn f() -> ", "Option<", "i64", " >", " {}"},
      {"function types", "struct S { f: ", "fn() -> ", "i64", "", " }"},
      {"let types", "fn main() { let x: ", "Vec<", "i64", " >", " = v; }"},
      {"patterns", "fn main() { match x { ", "S(", "y", ")", " => 1, } }"},
      {"record patterns", "fn main() { if let ", "S { a: ", "y", " }", " = x {} }"},
      {"negative literal patterns", "fn main() { match x { ", "- ", "1", "", " => 1, _ => 2, } }"},
      {"range patterns", "fn main() { match x { 1..=", "- ", "1", "", " => 1, _ => 2, } }"},
      {"attribute lists", "#[", "a(", "b", ")", "] fn f() {}"},
      {"attribute values", "#[a = ", "[", "1", "]", "] fn f() {}"},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::optional<std::size_t> first_refused;
    for (std::size_t n = 1; n <= 560; ++n) {
      const std::string text = shape.text(n);
      const Verdict kezc = compiler_verdict(text);
      const Verdict editor = editor_verdict(text);
      ASSERT_EQ(editor.limit_at, kezc.limit_at) << "at " << n << " repetitions";
      if (!kezc.limit_at) {
        // Below the limit the shape is a valid program to both, so the
        // comparison is about nesting alone.
        ASSERT_TRUE(kezc.clean) << "the shape is not valid at " << n << " repetitions";
        ASSERT_TRUE(editor.clean) << "at " << n << " repetitions";
      } else if (!first_refused) {
        first_refused = n;
      }
    }
    EXPECT_TRUE(first_refused.has_value()) << "the shape never reaches the limit";
  }
}

// The counts the two parsers agree on, spelled out: 512 levels fit and the
// 513th does not, and a parenthesised expression costs three levels.
TEST(ParserNestingTest, TheLimitFallsWhereEachConstructCountsIt) {
  struct Case {
    const char* name;
    std::string fits;
    std::string refused;
  };
  const std::vector<Case> cases = {
      // The function body is one level; a block written as a statement is
      // an expression (three levels) and a block (one more).
      {"blocks", "fn f() {" + repeat("{", 127) + repeat("}", 127) + "}",
       "fn f() {" + repeat("{", 128) + repeat("}", 128) + "}"},
      // A top-level statement is an expression of three levels; each
      // parenthesis adds three more.
      {"parentheses", repeat("(", 169) + "x" + repeat(")", 169), repeat("(", 170) + "x" + repeat(")", 170)},
      {"attribute lists", "#[" + repeat("a(", 512) + repeat(")", 512) + "] fn f() {}",
       "#[" + repeat("a(", 513) + repeat(")", 513) + "] fn f() {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(parse_source_file(c.fits).errors.empty());
    EXPECT_TRUE(compiler_verdict(c.fits).clean);
    EXPECT_TRUE(editor_verdict(c.refused).limit_at.has_value());
    EXPECT_TRUE(compiler_verdict(c.refused).limit_at.has_value());
  }
}

}  // namespace
}  // namespace kez::syntax
