/*
 * Sends code action requests to a server in a harness and compares the JSON that comes back. The
 * small builders at the top put together requests and expected edits, so a case needs only
 * positions and text. Columns are counted from 0 in the sources written inside the tests, which
 * means that a change to such a source moves the numbers beside it. Table-driven cases that need
 * different sources open each in a fresh directory and harness. Where the whole answer is
 * compared, an extra action fails the test just as a missing one does.
 */
#include "server/lsp/code_actions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/lsp/server_test_support.hpp"

namespace kez::lsp {
namespace {

Json position(std::uint32_t line, std::uint32_t character) { return {{"line", line}, {"character", character}}; }

// Covers one line only; ranges over several lines are built from two positions.
Json range(std::uint32_t line, std::uint32_t start, std::uint32_t end) {
  return {{"start", position(line, start)}, {"end", position(line, end)}};
}

// The code is passed as JSON so that a test can send a number where the server looks for a string.
Json diagnostic(Json range, Json code) {
  return {{"range", std::move(range)}, {"code", std::move(code)}, {"message", "m"}, {"severity", 2}};
}

// Without diagnostics the fixes have nothing to start from, so only match arms and the comma can
// come back.
Json code_actions(testing::Harness& h, const std::string& uri, Json requested, Json diagnostics = Json::array()) {
  return testing::result_of(h, "textDocument/codeAction",
                            {{"textDocument", {{"uri", uri}}},
                             {"range", std::move(requested)},
                             {"context", {{"diagnostics", std::move(diagnostics)}}}});
}

Json one_edit(const std::string& uri, Json range, std::string new_text) {
  return {{"changes", {{uri, Json::array({{{"range", std::move(range)}, {"newText", std::move(new_text)}}})}}}};
}

// For tests about which actions come and in what order, where the edits themselves are checked
// elsewhere.
std::vector<std::string> titles(const Json& actions) {
  std::vector<std::string> out;
  for (const Json& action : actions) out.push_back(action["title"].get<std::string>());
  return out;
}

TEST(CodeActionRequest, UnusedVariableRenamesTheDiagnosticRangeOnly) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri, "fn main() {\n    let count = 1;\n}\n");
  const Json unused = diagnostic(range(1, 8, 13), "W0300");
  const Json expected = Json::array({{{"title", "Rename to `_count` (suppress warning)"},
                                      {"kind", "quickfix"},
                                      {"diagnostics", Json::array({unused})},
                                      {"isPreferred", true},
                                      {"edit", one_edit(uri, range(1, 8, 13), "_count")}}});
  EXPECT_EQ(code_actions(h, uri, range(1, 8, 8), Json::array({unused})), expected);

  // A stale range running past the end of the text renames what it covers
  // inside the text, and the edit stays inside it.
  const Json stale = diagnostic({{"start", position(2, 0)}, {"end", position(9, 4)}}, "W0300");
  const Json renamed = code_actions(h, uri, range(2, 0, 0), Json::array({stale}));
  ASSERT_EQ(renamed.size(), 1u) << renamed.dump();
  EXPECT_EQ(renamed[0]["edit"], one_edit(uri, {{"start", position(2, 0)}, {"end", position(3, 0)}}, "_}\n"));

  // Nothing to rename: an empty range, a numeric code, another code, a code
  // of another length.
  for (const Json& other : {diagnostic(range(1, 8, 8), "W0300"), diagnostic(range(1, 8, 13), 300),
                            diagnostic(range(1, 8, 13), "W0301"), diagnostic(range(1, 8, 13), "W03000")}) {
    EXPECT_EQ(code_actions(h, uri, range(1, 8, 8), Json::array({other})), Json::array()) << other.dump();
  }
}

// A binding that also names its field keeps the field's name, or the
// pattern would ask for a field that does not exist.
TEST(CodeActionRequest, UnusedShorthandBindingKeepsItsField) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "enum E { A(i64), B { s: String, n: i64 } }\n"
         "struct P { x: i64, y: i64 }\n"
         "fn f(e: E, p: P) -> i64 {\n"
         "    let a = match e {\n"
         "        E::A(k) => 1,\n"            // line 4
         "        E::B { s, n: m } => 2,\n"   // line 5
         "        E::B { n: 0, s } => 3,\n"   // line 6
         "    };\n"
         "    match p {\n"
         "        P {\n"
         "            x,\n"                   // line 10
         "            y } => a,\n"
         "    }\n"
         "}\n");
  struct Case {
    Json range;
    std::string new_text;
  };
  // `k` stands for a tuple field and `m` already has its field name before it, so both just get
  // the underscore. A lone `s` or `x` is field and binding in one and must be written out.
  const std::vector<Case> cases = {
      {range(4, 13, 14), "_k"},
      {range(5, 15, 16), "s: _s"},
      {range(5, 21, 22), "_m"},
      // After a field with a sub-pattern of its own.
      {range(6, 21, 22), "s: _s"},
      {range(10, 12, 13), "x: _x"},
  };
  for (const Case& c : cases) {
    const Json unused = diagnostic(c.range, "W0300");
    const Json actions = code_actions(h, uri, c.range, Json::array({unused}));
    // Exactly one action also means that no arms are offered, though the ranges lie inside
    // matches: the arms over `e` name both variants, and `p` is a struct.
    ASSERT_EQ(actions.size(), 1u) << c.new_text << actions.dump();
    EXPECT_EQ(actions[0]["edit"], one_edit(uri, c.range, c.new_text)) << c.new_text;
  }
}

TEST(CodeActionRequest, ImmutableAssignmentAddsMutAtTheDeclaration) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "fn main() {\n"
         "    let total = 1;\n"
         "    total = 2;\n"  // line 2
         "    let n = 0;\n"
         "}\n");
  const Json assigned = diagnostic(range(2, 4, 9), "E0212");
  const Json expected = Json::array({{{"title", "Add `mut` to variable"},
                                      {"kind", "quickfix"},
                                      {"diagnostics", Json::array({assigned})},
                                      {"isPreferred", true},
                                      {"edit", one_edit(uri, range(1, 8, 8), "mut ")}}});
  EXPECT_EQ(code_actions(h, uri, range(2, 4, 4), Json::array({assigned})), expected);
  // Nothing to declare mutable at a keyword; a numeric code is not the error's.
  EXPECT_EQ(code_actions(h, uri, range(3, 4, 4), Json::array({diagnostic(range(3, 4, 7), "E0212")})),
            Json::array());
  // The range is the one that gave a fix above; only the type of the code differs.
  EXPECT_EQ(code_actions(h, uri, range(2, 4, 4), Json::array({diagnostic(range(2, 4, 9), 212)})), Json::array());
}

// "mut " may only go where the language accepts it: after `let`, and between
// `&` and `self`. Elsewhere the edit would leave code that does not parse.
TEST(CodeActionRequest, AddMutOnlyWhereTheLanguageWritesIt) {
  // Each case is one place where a name can be declared, with an assignment to it.
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t line;  // of the assignment, which starts the diagnostic
    std::uint32_t column;
    std::optional<Json> insert_at;  // none: no action
  };
  // In the receiver case `&` is at column 11 and `self` at 12, so the insertion at 12 gives `&mut
  // self`.
  const std::vector<Case> cases = {
      {"let in the file's chunk", "let s = 1;\ns = 2;\n", 1, 0, range(0, 4, 4)},
      {"borrowed receiver", "struct P { x: i64 }\nimpl P {\n    fn set(&self) {\n        self.x = 1;\n    }\n}\n", 3,
       8, range(2, 12, 12)},
      {"function parameter", "fn f(x: i64) -> i64 {\n    x = 2;\n    x\n}\n", 1, 4, std::nullopt},
      {"receiver by value", "struct P { x: i64 }\nimpl P {\n    fn own(self) {\n        self.x = 1;\n    }\n}\n", 3,
       8, std::nullopt},
      {"for binding", "fn f(v: Vec<i64>) {\n    for it in v.iter() {\n        it = 1;\n    }\n}\n", 2, 8, std::nullopt},
      {"closure parameter", "fn f() {\n    let g = |c| {\n        c = 1;\n    };\n    g(2);\n}\n", 2, 8, std::nullopt},
      {"match binding", "match Some(1) {\n    Some(v) => {\n        v = 2;\n    }\n    None => {}\n}\n", 2, 8,
       std::nullopt},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    testing::Harness h;
    const std::string uri = dir.uri("main.kez");
    h.open(uri, c.text);
    // One column is wide enough, because add_mut looks only at where the diagnostic starts.
    const Json assigned = diagnostic(range(c.line, c.column, c.column + 1), "E0212");
    const Json actions = code_actions(h, uri, range(c.line, c.column, c.column), Json::array({assigned}));
    if (!c.insert_at) {
      // An empty list of titles also shows that the match case offers no arms: `Some` and `None`
      // are both written there.
      EXPECT_EQ(titles(actions), std::vector<std::string>{}) << c.name;
      continue;
    }
    ASSERT_EQ(titles(actions), std::vector<std::string>{"Add `mut` to variable"}) << c.name;
    EXPECT_EQ(actions[0]["edit"], one_edit(uri, *c.insert_at, "mut ")) << c.name;
  }
}

// One source with the arms expected for it. In a case without an action the edit range is null and
// the title empty, and neither is read.
struct ArmCase {
  const char* name;
  std::string text;
  Json requested;
  Json expected_edit_range;
  std::string expected_text;  // empty: no action
  std::string title;
};

TEST(CodeActionRequest, FillMatchArms) {
  const std::string unit_enum = "enum C { A, B }\n";
  // The edit's column is the one right after the opening brace: `    match c {` is 13 characters
  // long, so the insertion is at 13; with a tab for indentation it is 10. Expected texts end in
  // the match's indentation unless a line break already follows the brace.
  const std::vector<ArmCase> cases = {
      {"empty match indented four", unit_enum + "fn f(c: C) {\n    match c {}\n}\n", range(2, 6, 6), range(2, 13, 13),
       "\n        C::A => todo(),\n        C::B => todo(),\n    ", "Fill match arms (2 missing)"},
      {"a newline after the brace", unit_enum + "fn f(c: C) {\n    match c {\n    }\n}\n", range(2, 4, 4),
       range(2, 13, 13), "\n        C::A => todo(),\n        C::B => todo(),", "Fill match arms (2 missing)"},
      // Arms put above a catch-all would take the values it handles.
      {"a wildcard arm leaves nothing missing", unit_enum + "fn f(c: C) -> i64 {\n    match c { C::A => 2, _ => 1 }\n}\n",
       range(2, 4, 4), nullptr, "", ""},
      {"a binding arm leaves nothing missing", unit_enum + "fn f(c: C) -> i64 {\n    match c { other => 1 }\n}\n",
       range(2, 4, 4), nullptr, "", ""},
      {"a guarded wildcard catches only some", unit_enum + "fn f(c: C, b: bool) -> i64 {\n    match c { _ if b => 1 }\n}\n",
       range(2, 4, 4), range(2, 13, 13), "\n        C::A => todo(),\n        C::B => todo(),\n    ",
       "Fill match arms (2 missing)"},
      {"a named variant is covered", unit_enum + "fn f(c: C) -> i64 {\n\tmatch c { C::B => 1 }\n}\n", range(2, 1, 1),
       range(2, 10, 10), "\n\t    C::A => todo(),\n\t", "Fill match arms (1 missing)"},
      // A bare name in a pattern would bind anything: the arms say how the
      // enum is named here.
      {"the arms' own qualifier", unit_enum + "use C as K;\nfn f(c: C) -> i64 {\n    match c { K::B => 1 }\n}\n",
       range(3, 4, 4), range(3, 13, 13), "\n        K::A => todo(),\n    ", "Fill match arms (1 missing)"},
      {"every shape", "enum S { P(i64, i64), R { x: i64 }, U }\nfn f(s: S) {\nmatch s {}\n}\n", range(2, 0, 0),
       range(2, 9, 9), "\n    S::P(_, _) => todo(),\n    S::R { .. } => todo(),\n    S::U => todo(),\n",
       "Fill match arms (3 missing)"},
      {"all covered", unit_enum + "fn f(c: C) -> i64 {\n    match c { C::A => 1, C::B => 2 }\n}\n", range(2, 4, 4),
       nullptr, "", ""},
      {"not an enum", "fn f(n: i64) -> i64 {\n    match n { 1 => 1 }\n}\n", range(1, 4, 4), nullptr, "", ""},
      {"range before the match", unit_enum + "fn f(c: C) {\n    let x = 1;\n    match c {}\n}\n", range(2, 4, 6),
       nullptr, "", ""},
  };
  for (const ArmCase& c : cases) {
    testing::TempDir dir;
    testing::Harness h;
    const std::string uri = dir.uri("main.kez");
    h.open(uri, c.text);
    // Sent without diagnostics, so only actions found from the position itself can appear.
    const Json actions = code_actions(h, uri, c.requested);
    if (c.expected_text.empty()) {
      // An open document with nothing to offer gives an empty array, not null.
      EXPECT_EQ(actions, Json::array()) << c.name;
      continue;
    }
    // The whole action is compared, so it must carry neither diagnostics nor a preferred mark,
    // unlike the fixes.
    const Json expected = Json::array({{{"title", c.title},
                                        {"kind", "quickfix"},
                                        {"edit", one_edit(uri, c.expected_edit_range, c.expected_text)}}});
    EXPECT_EQ(actions, expected) << c.name;
  }
}

TEST(CodeActionRequest, TrailingCommaBeforeAClosingBracket) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  h.open(uri,
         "fn g(a: i64, b: i64) {}\n"
         "fn main() {\n"
         "    g(1, 2,);\n"      // line 2
         "    g(1, 2);\n"       // line 3
         "    let v = [1,\n"    // line 4
         "\n"
         "    \u3000 ];\n"      // an ideographic space is white space too
         "}\n");
  // In `    g(1, 2,);` the second comma is at column 10, and the edit deletes that one character.
  const Json removal = Json::array({{{"title", "Remove trailing comma"},
                                     {"kind", "refactor.rewrite"},
                                     {"edit", one_edit(uri, range(2, 10, 11), "")}}});
  EXPECT_EQ(code_actions(h, uri, range(2, 10, 10)), removal);
  EXPECT_EQ(code_actions(h, uri, range(3, 7, 7)), Json::array());   // the comma of g(1, 2)
  EXPECT_EQ(code_actions(h, uri, range(2, 9, 9)), Json::array());   // not on a comma
  // Between the comma at column 14 and the bracket lie two line breaks, spaces and an ideographic
  // space, which the scan must all pass.
  EXPECT_EQ(titles(code_actions(h, uri, range(4, 14, 14))), std::vector<std::string>{"Remove trailing comma"});
}

TEST(CodeActionRequest, FixesThenArmsThenComma) {
  testing::TempDir dir;
  testing::Harness h;
  const std::string uri = dir.uri("main.kez");
  // `    match c { C::A => 1, }` has its comma at column 23, which lies inside the match too, so
  // one position brings out both actions.
  h.open(uri,
         "enum C { A, B }\n"
         "fn f(c: C) -> i64 {\n"
         "    let count = 1;\n"
         "    let other = 2;\n"
         "    match c { C::A => 1, }\n"  // line 4; the comma at 23
         "}\n");
  const Json diagnostics = Json::array({diagnostic(range(3, 8, 13), "W0300"), diagnostic(range(2, 8, 13), "W0300")});
  EXPECT_EQ(titles(code_actions(h, uri, range(4, 23, 23), diagnostics)),
            (std::vector<std::string>{"Rename to `_other` (suppress warning)", "Rename to `_count` (suppress warning)",
                                      "Fill match arms (1 missing)", "Remove trailing comma"}));
}

// A document that was never opened gets null as a result. Parameters without a range and a context
// are an error instead.
TEST(CodeActionRequest, UnknownDocumentsAndBadParams) {
  testing::TempDir dir;
  testing::Harness h;
  EXPECT_EQ(code_actions(h, dir.uri("never-opened.kez"), range(0, 0, 0)), nullptr);
  testing::expect_invalid_params(h, "textDocument/codeAction", {{"textDocument", {{"uri", dir.uri("a.kez")}}}},
                                  "invalid code-action params: textDocument/codeAction: ");
}

}  // namespace
}  // namespace kez::lsp
