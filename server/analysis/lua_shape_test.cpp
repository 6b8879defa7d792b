/*
 * Checks which functions lua_shape records and at what depth, and that the database hands back one
 * result per file until that file's text changes. Source snippets are built as text, parsed, and
 * summed up into a single string that is compared whole, so an extra or absent function fails a
 * case as surely as a wrong depth. The walk looks at syntax alone, so the snippets need not
 * type-check. The last test goes through a BaseDb, where the nesting limit decides what is kept.
 */
#include "server/analysis/lua_shape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/analysis/db.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

// "name@line:depth" for each function the shape counts.
std::string counted(std::string_view text) {
  // The default deeper_than of 0 filters nothing, since a body already counts 2. A text in which
  // no function is settled gives an empty string.
  const syntax::Parse parse = syntax::parse_source_file(text);
  std::string out;
  for (const FunctionNesting& f : lua_shape(parse.root).functions) {
    if (!out.empty()) out += " ";
    out += f.name + "@" + std::to_string(f.line) + ":" + std::to_string(f.depth);
    EXPECT_EQ(text.substr(f.name_range.start, f.name_range.end - f.name_range.start), f.name);
  }
  return out;
}

// The names are distinct, and each statement adds one to the walk's count of live locals.
std::string lets(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "let v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
  return text;
}

// Each loop opens one Lua block, so loops(2, ...) in a function's body puts inner at depth 4.
std::string loops(std::size_t n, std::string_view inner) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "while x < 1 { ";
  text += inner;
  for (std::size_t i = 0; i < n; ++i) text += " }";
  return text;
}

// What the lowering may shape otherwise leaves the function out, wherever
// it stands; what it writes one way is counted. kezc's own verdicts on
// these shapes are held in the differential tests.
TEST(LuaShape, CountsWhatTheTreeSettlesAndLeavesOutTheRest) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // Depths start from 2 for the body. Three loops give 5; a return inside two loops also gives 5,
  // being 4 for the loops and one more for its do block. On locals, 2 parameters and 198 lets make
  // exactly 200, which passes, while 199 lets make 201.
  const Case cases[] = {
      {"an empty body is the body's level", "fn f() {}\n", "f@1:2"},
      {"each loop a level", "fn f() {\n    let mut x = 0;\n    " + loops(3, "x += 1;") + "\n}\n", "f@1:5"},
      {"siblings do not add up", "fn f() { let mut x = 0; " + loops(2, "x = 1;") + " " + loops(4, "x = 2;") + " }",
       "f@1:6"},
      {"a return is a block of its own", "fn f() -> i64 { let mut x = 0; " + loops(2, "return x;") + " x }", "f@1:5"},
      {"jumps and a tail", "fn f() -> i64 { let mut x = 0; " + loops(1, "x -= 1; continue;") + " " +
                               loops(1, "break;") + " -x }",
       "f@1:3"},
      {"lines of several functions", "fn a() {}\n\n// c\nfn b() {}\nfn\nc() {}\n", "a@1:2 b@4:2 c@6:2"},
      {"an if", "fn f() { let x = 1; if x > 0 { } }\nfn g() {}\n", "g@2:2"},
      {"a block of its own", "fn f() { { } }\n", ""},
      {"a call", "fn f() { g(); }\nfn g() {}\n", "g@2:2"},
      {"a while let", "fn f() { while let Some(x) = None { } }\n", ""},
      {"a field assigned", "fn f() { let mut x = 0; x.y = 1; }\n", ""},
      {"a division", "fn f() { let x = 4 / 2; }\n", ""},
      {"a string", "fn f() { let x = \"s\"; }\n", ""},
      {"a statement after a return", "fn f() -> i64 { return 1; let y = 2; }\n", ""},
      {"a break with a value", "fn f() { let mut x = 0; " + loops(1, "break 1;") + " }", ""},
      {"an attribute", "#[cfg(test)]\nfn f() {}\n", ""},
      {"a closure", "fn f() { let c = |x: i64| x; }\n", ""},
      {"a method's body", "struct S {}\nimpl S { fn m(&self) {} }\n", ""},
      {"a broken body", "fn f() { let = ; }\nfn g() {}\n", "g@2:2"},
      // kezc would refuse these for their locals, before their nesting.
      {"parameters and lets at Lua's limit of locals", "fn f(a: i64, b: i64) { " + lets(198) + "}", "f@1:2"},
      {"parameters and lets past it", "fn f(a: i64, b: i64) { " + lets(199) + "}", ""},
      {"lets of loops that have ended are not live",
       "fn f() { let mut x = 0; " + loops(1, lets(150)) + " " + loops(1, lets(150)) + " }", "f@1:3"},
      {"lets of the loops around are", "fn f() { let mut x = 0; " + loops(1, lets(150) + loops(1, lets(50))) + " }",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(counted(c.text), c.expected);
  }
}

// Loops nested as deep as the parser allows walk without the stack.
TEST(LuaShape, DeepNestingIsWalkedWithoutRecursion) {
  const std::string text = "fn f() { let mut x = 0; " + loops(250, "x += 1;") + " }\n";
  // The body's 2 plus 250 loops.
  EXPECT_EQ(counted(text), "f@1:252");
}

// Kept per file until the file's text changes, as its item tree is.
TEST(LuaShape, CachedPerFileUntilItsTextChanges) {
  auto db = BaseDb::create();
  const SourceRootId root{0};
  const FileId a{1};
  const FileId b{2};
  Change change;
  change.roots.push_back(SourceRootChange::Set{root, kWorkspaceRoot});
  change.set_file_with_path(a, root, kSourceFile, "/w/a.kez", "fn a() {}");
  change.set_file_with_path(b, root, kSourceFile, "/w/b.kez", "fn b() {}");
  db->apply_change(std::move(change));
  const auto shape_a = db->lua_shape(a);
  const auto shape_b = db->lua_shape(b);
  // LuaShape defines no comparison, so this compares handles: an unchanged file must give back the
  // same object.
  EXPECT_EQ(db->lua_shape(a), shape_a);

  // It keeps only what nests past the limit.
  EXPECT_TRUE(shape_a->functions.empty());

  Change edit;
  // The body's 2 plus 179 loops is 181, the first depth past the limit of 180.
  edit.set_file_text(a, "fn a() { let mut x = 0; " + loops(179, "x += 1;") + " }");
  db->apply_change(std::move(edit));
  EXPECT_EQ(db->lua_shape(b), shape_b);
  ASSERT_EQ(db->lua_shape(a)->functions.size(), 1u);
  EXPECT_EQ(db->lua_shape(a)->functions.front().depth, 181u);
}

}  // namespace
}  // namespace kez::analysis
