/*
 * Pins down what the formatter gives back for whole texts, which rewrites same_program accepts,
 * and how compact squeezes a single statement. Expectations come from golden files on disk or from
 * tables of input and output in the code, and are compared byte for byte. Since a text the
 * formatter cannot handle comes back unchanged, many inputs carry extra spaces, so that a kept
 * text cannot pass for a formatted one. Further tests cover nesting depth, small thread stacks and
 * very long chains.
 */
#include "server/syntax/format/format.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/syntax/format/lowering.hpp"
#include "server/syntax/parser.hpp"
#include "tests/support/paths.hpp"

namespace kez::format {
namespace {

namespace fs = std::filesystem;

// Points into the source tree, so an update run rewrites the expectations that sit beside the
// inputs.
const fs::path kGolden = test_support::source_dir() / "tests/format/golden";

// Binary mode keeps `\r\n` as it is on disk, which matters because line ends are part of what is
// compared. A file that cannot be opened reads as an empty string, so the golden test checks that
// an expectation exists before reading it.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value must be exactly `1`; an unset variable, an empty one or `true` leaves the checks on.
bool updating() {
  const char* value = std::getenv("KEZ_UPDATE_GOLDEN");
  return value != nullptr && std::string_view(value) == "1";
}

// tests/format/golden/<name>.kez formats at width 100 to <name>.expected;
// KEZ_UPDATE_GOLDEN=1 rewrites the expectations from the output. Every
// expectation is also a fixed point, and formatting never fell back to the
// input for these files unless the name says so.
TEST(FormatGolden, FilesFormatAsExpected) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(kGolden)) {
    if (entry.path().extension() == ".kez") inputs.push_back(entry.path());
  }
  // Directory iteration has no specified order; sorting makes failures appear in the same order on
  // each run.
  std::sort(inputs.begin(), inputs.end());
  // With no inputs the loop below would check nothing and the test would pass, so an empty list is
  // a failure.
  ASSERT_FALSE(inputs.empty()) << "no golden files under " << kGolden;
  for (const fs::path& input : inputs) {
    const std::string text = slurp(input);
    const std::string formatted = format_str_width(text, 100);
    fs::path expected_path = input;
    expected_path.replace_extension(".expected");
    // Updating skips all the checks for the file, the fixed point included, so a normal run is
    // needed afterwards to test the new expectations.
    if (updating()) {
      std::ofstream(expected_path, std::ios::binary) << formatted;
      continue;
    }
    ASSERT_TRUE(fs::exists(expected_path)) << expected_path << " is missing; run with KEZ_UPDATE_GOLDEN=1";
    EXPECT_EQ(formatted, slurp(expected_path)) << input.filename();
    EXPECT_EQ(format_str_width(formatted, 100), formatted) << input.filename() << " is not a fixed point";
    const bool unchanged_on_purpose = input.stem().string().starts_with("kept_");
    // Works in both directions: a `kept_` input must come back as it was, and any other input must
    // change. An input that is already well formatted therefore fails here unless its name starts
    // with `kept_`.
    EXPECT_EQ(formatted == text, unchanged_on_purpose) << input.filename();
  }
}

}  // namespace
}  // namespace kez::format

namespace kez::format {
namespace {

struct EntryCase {
  std::string name;
  std::string input;
  std::string expected;
};

TEST(FormatEntry, WholeTextRules) {
  // Two rules here follow from the safety net. Block comments and Lua blocks keep their inner
  // `\r\n` because token texts are compared exactly, while the line ends around them become `\n`.
  // A line comment may lose trailing spaces because the comparison trims them. In the cases that
  // keep the text, the odd spacing, such as the two spaces in `fn f()  {`, shows that nothing was
  // laid out.
  const std::vector<EntryCase> cases = {
      {"empty text gives one newline", "", "\n"},
      {"white space only gives one newline", "  \n\n\t\n", "\n"},
      {"several final newlines become one", "fn f() {}\n\n\n\n", "fn f() {}\n"},
      {"a missing final newline is added", "fn f() {}", "fn f() {}\n"},
      {"syntax error: byte for byte", "fn f(  {\n  let x = ;\n", "fn f(  {\n  let x = ;\n"},
      {"syntax error without final newline", "struct   S", "struct   S"},
      {"lexer error: byte for byte", "fn f() { \"open }", "fn f() { \"open }"},
      {"line ends become LF", "fn f() {\r\n    let x = 1; // c\r\n\r\n    x\r\n}\r\n",
       "fn f() {\n    let x = 1; // c\n\n    x\n}\n"},
      {"multi-line tokens keep their CR LF", "/* a\r\n b */\r\nlua! {\r\n  x()\r\n}\r\nfn f() {}\r\n",
       "/* a\r\n b */\nlua! {\r\n  x()\r\n}\n\nfn f() {}\n"},
      {"a line comment loses its trailing spaces", "fn f() {}   // c   \n// d  \n", "fn f() {} // c\n// d\n"},
      {"a comment inside an operation keeps the text as it is", "fn f()  { g(1 + /* c */ 2) }",
       "fn f()  { g(1 + /* c */ 2) }"},
      {"an opening comment set apart keeps its empty line", "// header\n\nfn f() {}\n", "// header\n\nfn f() {}\n"},
      {"an opening comment set apart from the first declaration's comment",
       "// header\n\n// about f\nfn f() {}\n", "// header\n\n// about f\nfn f() {}\n"},
      {"one empty line kept below the opening comment", "// a\n\n// b\n\n// c\nstruct S {}\n",
       "// a\n\n// b\n// c\nstruct S {}\n"},
      {"an empty line above every comment opens nothing", "\n\n// about f\nfn f() {}\n", "// about f\nfn f() {}\n"},
      {"an opening comment of an attributed declaration", "// header\n\n/// about f\n#[test]\nfn f() {}\n",
       "// header\n\n/// about f\n#[test]\nfn f() {}\n"},
      {"a comment among arguments breaks the list", "fn f() { g(1, /* c */ 2) }",
       "fn f() {\n    g(\n        1, /* c */\n        2,\n    )\n}\n"},
  };
  for (const EntryCase& c : cases) EXPECT_EQ(format_str_width(c.input, 100), c.expected) << c.name;
}

// A lone `\r` ends a line as `\n` does: comments keep their own lines,
// documentation stays above its declaration and blank lines are kept.
TEST(FormatEntry, LoneCarriageReturnsFormatAsLineFeeds) {
  const std::vector<std::string> twins = {
      "let x: i64 = 1;\n// own line\n",
      "let x: i64 = 1;\n/// about f\nfn f() {}\n",
      "fn f() {\n    let x = 1;\n    // own line\n    x\n}\n",
      "fn f() {\n    let x = 1; // same line\n\n    // after a blank line\n    x\n}\n",
      "struct S {\n    a: i64,\n    // about b\n    b: i64,\n}\n",
      "fn f() {}\n\n\n// between\n\nfn g() {}\n",
      "fn f() {\n    g(\n        1,\n        // about 2\n        2,\n    )\n}\n",
  };
  for (const std::string& lf : twins) {
    std::string cr = lf;
    std::replace(cr.begin(), cr.end(), '\n', '\r');
    std::string crlf;
    // Built one character at a time because each `\n` grows into two bytes; the lone `\r` variant
    // above can be replaced in place.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string expected = format_str_width(lf, 100);
    // The expected text holds no `\r`, so a variant that was merely kept as written would fail
    // here too.
    EXPECT_EQ(format_str_width(cr, 100), expected) << lf;
    EXPECT_EQ(format_str_width(crlf, 100), expected) << lf;
  }
  // The loop compares the variants with one another; this line also fixes the exact bytes for one
  // of them.
  EXPECT_EQ(format_str_width("let x: i64 = 1;\r// own line\r", 100), "let x: i64 = 1;\n// own line\n");
}

// The call line is 29 columns wide with its indentation, so it fits in 100 but not in 20. Once
// broken, the list puts one argument on each line and gains a trailing comma. The function body
// goes on its own line even at width 100, where the whole function would fit.
TEST(FormatEntry, WidthDecidesWhereListsBreak) {
  const std::string text = "fn f() { call(alpha, beta, gamma); }\n";
  EXPECT_EQ(format_str_width(text, 100), "fn f() {\n    call(alpha, beta, gamma);\n}\n");
  EXPECT_EQ(format_str_width(text, 20), "fn f() {\n    call(\n        alpha,\n        beta,\n        gamma,\n    );\n}\n");
}

std::string repeat(std::string_view piece, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

TEST(FormatEntry, DeepTreesComeBackUnchanged) {
  // Nested blocks within the parser's budget but past the formatter's limit.
  const std::string deep = "fn f()   { " + repeat("{ ", 300) + repeat("} ", 300) + "}";
  EXPECT_EQ(format_str_width(deep, 100), deep);
  const std::string shallow = "fn f()   { " + repeat("{ ", 20) + "1" + repeat(" }", 20) + " }";
  // The same construct at 20 levels is laid out, so it is the depth that keeps the longer text
  // unchanged, not the nested blocks as such.
  EXPECT_NE(format_str_width(shallow, 100), shallow);
}

// The language server formats on threads whose stacks may be small (512 KiB
// on some platforms); the deepest tree the formatter still lays out must
// fit in such a stack, parse included.
TEST(FormatEntry, DeepestFormattedTreeFitsASmallThreadStack) {
  // The counts differ because the constructs reach the depth limit at different rates: 95 nested
  // ifs against 165 calls. They are tied to the formatter's limit; if it is lowered, these texts
  // come back unchanged and the checks below fail.
  const std::vector<std::string> texts = {
      "fn f() { let x =  " + repeat("g(", 165) + "1" + repeat(")", 165) + "; }",
      "fn f() { let x =  " + repeat("[", 165) + "1" + repeat("]", 165) + "; }",
      "fn f() {  " + repeat("if c { ", 95) + "1" + repeat(" }", 95) + " }",
      "fn f() { match x {  " + repeat("Some(", 190) + "y" + repeat(")", 190) + " => 1 } }",
  };
  for (const std::string& text : texts) {
    struct Job {
      const std::string* text;
      std::string result;
    } job{&text, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The default thread stack is usually far larger and would hide a formatter that needs too
    // much. An overflow here crashes the test program instead of failing an expectation.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so the lambda captures nothing and gets its
    // input and its place for the result through the void pointer.
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                    auto* j = static_cast<Job*>(arg);
                    j->result = format_str_width(*j->text, 100);
                    return nullptr;
                  },
                  &job),
              0);
    // The job lives on this thread's stack and is written by the other one, so the join must come
    // before the result is read and before this round of the loop ends.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_NE(job.result, text) << "kept as written: " << text.substr(0, 40);
    // The inputs end in `}` without a newline, so the final newline is a second sign that the text
    // was formatted.
    EXPECT_TRUE(job.result.ends_with("}\n")) << text.substr(0, 40);
  }
}

TEST(FormatEntry, LongChainsFormatWithoutDepth) {
  // Chains the parser builds as deep trees: else-if links, operator runs,
  // postfix chains. Each is formatted, not given back for being deep.
  std::string chain = "fn f(x: i32) -> i32 {   if x == 0 { 0 }";
  // Together with the first `if` this gives 2000 conditions before the final `else`, far more than
  // the nesting that plain blocks are allowed.
  for (int i = 1; i < 2000; ++i) chain += " else if x == " + std::to_string(i) + " { " + std::to_string(i) + " }";
  chain += " else { 1 } }";
  const std::string formatted = format_str_width(chain, 100);
  EXPECT_TRUE(formatted.starts_with("fn f(x: i32) -> i32 {\n    if x == 0 {\n        0\n    } else if x == 1 {\n"));
  EXPECT_EQ(format_str_width(formatted, 100), formatted);

  const std::string sum = "let s =   a" + repeat(" + a", 5000) + ";";
  // The sum comes out as a single line of 20010 characters: a long operator run is not broken at
  // the width. The change that proves formatting is the three spaces after `=` becoming one, along
  // with the added final newline.
  EXPECT_EQ(format_str_width(sum, 100), "let s = a" + repeat(" + a", 5000) + ";\n");
  const std::string calls = "let s =   a" + repeat(".b()", 5000) + ";";
  EXPECT_EQ(format_str_width(calls, 100), "let s = a" + repeat(".b()", 5000) + ";\n");
}

// The output is written by hand, not produced by the formatter, so the net can be shown rewrites
// that the formatter should never make.
struct NetCase {
  std::string name;
  std::string input;
  std::string output;
  bool same;
};

TEST(FormatSafetyNet, AllowsLayoutAndSeparatorsOnly) {
  // Semicolons are left out of the token comparison, so the two dropped-semicolon cases are caught
  // by the reparsed tree alone. In `if c {1} else {2};` the body has no value, and without the
  // semicolon the `if` becomes its value. After `if c {}` followed by `g()` the semicolon may go,
  // since `g()` is the value either way. Comments must match in text and order, so one more space
  // after `//` is already a difference.
  const std::vector<NetCase> cases = {
      {"layout only", "fn f() { g(1,2) }", "fn f() {\n    g(1, 2)\n}\n", true},
      {"trailing comma added", "fn f() { g(1, 2) }", "fn f() { g(1, 2,) }", true},
      {"statement semicolon added", "fn f() { g(1); h() }", "fn f() { g(1); h() }", true},
      {"optional semicolon dropped", "fn f() { if c {} ; g() }", "fn f() { if c {} g() }", true},
      {"try then field fused", "fn f() { x? .y }", "fn f() { x?.y }", false},
      {"reference to a reference fused", "fn f() { & &x }", "fn f() { &&x }", false},
      {"block value changed by a dropped semicolon", "fn f() { if c {1} else {2}; }",
       "fn f() { if c {1} else {2} }", false},
      {"next statement joined by a dropped semicolon", "fn f() { match x { _ => 1 }; [1].len(); }",
       "fn f() { match x { _ => 1 } [1].len(); }", false},
      {"comment lost", "fn f() { g() } // c", "fn f() { g() }", false},
      {"comment changed", "fn f() { g() } // c", "fn f() { g() } //  c", false},
      {"comments reordered", "// a\n// b\nfn f() {}", "// b\n// a\nfn f() {}", false},
      {"token changed", "fn f() { g(1) }", "fn f() { g(2) }", false},
      {"output does not parse", "fn f() {}", "fn f() {", false},
      {"name lost", "fn f() { let self = 1; }", "fn f() { let  = 1; }", false},
  };
  for (const NetCase& c : cases) EXPECT_EQ(same_program(c.input, c.output), c.same) << c.name;
}

}  // namespace
}  // namespace kez::format

namespace kez::format {
namespace {

struct CompactCase {
  std::string name;
  std::string source;  // the first statement of f's body is compacted
  std::string expected;
};

TEST(Compact, CollapsesWhiteSpaceUnlessATokenWouldChange) {
  // Where a line comment, a string or a Lua block is present, the whole statement keeps its
  // spacing, as the two spaces in `let x  =` show. Joining the lines of the comment case would
  // pull `1;` into the comment.
  const std::vector<CompactCase> cases = {
      {"runs of white space become one space", "fn f() { let   x =\n\t  1; }", "let x = 1;"},
      {"a line comment keeps the text", "fn f() { let x = // c\n  1; }", "let x = // c\n  1;"},
      {"a string keeps the text", "fn f() { let x  = \"a   b\"; }", "let x  = \"a   b\";"},
      {"a Lua block keeps the text", "fn f() { lua! {  x  =  1 } }", "lua! {  x  =  1 }"},
  };
  for (const CompactCase& c : cases) {
    const syntax::Parse parse = syntax::parse_source_file(c.source);
    std::optional<syntax::SyntaxNode> stmt;
    // Preorder visits a node before its descendants, so the first match is the outermost statement
    // and not one nested inside it. Leave events are skipped, as they would visit the same nodes
    // again.
    for (const auto& event : parse.root.preorder()) {
      if (event.kind != syntax::WalkEventKind::Enter) continue;
      if (syntax::ast::Stmt::cast(event.element)) {
        stmt = event.element;
        break;
      }
    }
    // Must be an ASSERT: the next line dereferences the optional, which is invalid if no statement
    // was found.
    ASSERT_TRUE(stmt) << c.name;
    EXPECT_EQ(compact(*stmt), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kez::format
