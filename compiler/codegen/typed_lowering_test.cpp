// Lowering of whole programs that came through the type checker: what the
// checker and the resolver record (standard declarations, use counts) must
// not change what the generated Lua does.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/codegen/typed_test_support.hpp"

namespace kez::codegen {
namespace {

struct ProgramCase {
  const char* name;
  const char* source;
  const char* output;
};

// Runs a program and holds it to what it must print; gives back its Lua for
// the checks a test adds, or nothing when it could not be compiled or run.
std::optional<std::string> run_and_expect(std::string_view name, const std::string& source,
                                          std::string_view output) {
  auto run = testing::run_typed(source);
  if (!run) {
    ADD_FAILURE() << "could not run lua5.4";
    return std::nullopt;
  }
  if (!run->compiled) {
    ADD_FAILURE() << name << ": " << run->lua;
    return std::nullopt;
  }
  EXPECT_TRUE(run->ran) << name << "\n" << run->output << "\n" << run->lua;
  EXPECT_EQ(run->output, output) << name << "\n" << run->lua;
  return std::move(run->lua);
}

void expect_runs(const ProgramCase& c) { run_and_expect(c.name, c.source, c.output); }

// A top-level local that only embedded Lua reads stays a local under its
// source name, also when a standard declaration has a parameter of that
// name (`n`, `s`, `x`, `sep`).
TEST(TypedLowering, TopLevelLetsReadOnlyByEmbeddedLua) {
  const ProgramCase cases[] = {
      {"a name the standard library uses for parameters", "let n = 5;\nlua! { print(n) }\n", "5\n"},
      {"an unread call result still bound",
       "fn twice(n: i64) -> i64 { n * 2 }\nlet n = twice(2);\nlua! { print(n) }\n", "4\n"},
      {"several standard parameter names",
       "let s = \"a\";\nlet x = Some(3);\nlet sep = \",\";\nlua! { print(s .. sep .. x) }\n", "a,3\n"},
      {"read by Kez code and by embedded Lua",
       "let mut total = 0;\nfor i in 0..4 { total += i; }\nlua! { print(total) }\n", "6\n"},
  };
  for (const auto& c : cases) expect_runs(c);
}

// A `for` steps through lists by index and through iterators with `next`,
// also where the checker leaves the iterable's type open or plans the
// iterable as a chain of its own.
TEST(TypedLowering, ForLoopsOverEveryKindOfValue) {
  const ProgramCase cases[] = {
      {"an Iter<T> parameter",
       "fn total(it: Iter<i64>) -> i64 {\n    let mut s = 0;\n    for x in it { s += x; }\n    s\n}\n"
       "let v = [1, 2, 3];\nprint(\"{}\", total(v.iter()));\n",
       "6\n"},
      {"an Iter<T> parameter fed by a chain",
       "fn total(it: Iter<i64>) -> i64 {\n    let mut s = 0;\n    for x in it { if x == 4 { continue; } s += x; }\n"
       "    s\n}\nlet v = [1, 2, 3];\nprint(\"{}\", total(v.iter().map(|x| x * 2)));\n",
       "8\n"},
      {"a collected chain as the iterable",
       "let text = \"a,b,c\";\nfor w in text.split(\",\").collect() { print(\"{}\", w); }\n", "a\nb\nc\n"},
      {"a list and an iterator over it",
       "let v = [4, 5];\nlet mut s = 0;\nfor x in v { s += x; }\nfor x in v.iter() { s += x * 10; }\n"
       "print(\"{}\", s);\n",
       "99\n"},
  };
  for (const auto& c : cases) expect_runs(c);
}

std::string long_concatenation(std::size_t operands) {
  std::string out = "let s = \"a\"";
  for (std::size_t i = 1; i < operands; ++i) out += " + \"b\"";
  return out + ";\nprint(\"{}\", s.len());\n";
}

// Chains of String `+` keep their value and the order in which their
// operands run, and stay loadable however long they are.
TEST(TypedLowering, StringConcatenationChains) {
  const std::string long_chain = long_concatenation(600);
  const ProgramCase cases[] = {
      {"operands run left to right",
       "fn tag(s: String) -> String { print(\"{}\", s); s }\n"
       "let t = tag(\"x\") + tag(\"y\") + tag(\"z\") + tag(\"w\") + tag(\"v\");\nprint(\"{}\", t);\n",
       "x\ny\nz\nw\nv\nxyzwv\n"},
      {"a grouped right operand", "let a = \"1\";\nlet t = a + (\"2\" + \"3\") + \"4\";\nprint(\"{}\", t);\n",
       "1234\n"},
      {"six hundred operands", long_chain.c_str(), "600\n"},
  };
  for (const auto& c : cases) expect_runs(c);
}

// A type parameter's value may be a number, a string or a bool, which
// have no methods in Lua, or a table whose type may have its own.
TEST(TypedLowering, TextAndClonesOfGenericValues) {
  const std::string generic =
      "struct S { n: i64 }\nimpl ToString for S { fn to_string(&self) -> String { format(\"S{}\", self.n) } }\n"
      "impl Clone for S { fn clone(&self) -> S { S { n: self.n + 1 } } }\n"
      "fn text<T: ToString>(x: T) -> String { x.to_string() }\nfn copy<T: Clone>(x: T) -> T { x.clone() }\n";
  const std::string texts = generic +
                            "print(\"{} {} {} {}\", text(5), text(2.5), text(false), text(\"s\"));\n"
                            "print(\"{}\", text(S { n: 1 }));\n";
  const std::string clones = generic +
                             "print(\"{} {} {}\", copy(5), copy(\"s\"), copy(true));\n"
                             "print(\"{}\", copy(S { n: 1 }).n);\nprint(\"{}\", copy(Some(S { n: 4 })).unwrap().n);\n";
  const std::string evaluated_once = generic +
                                     "fn make() -> i64 { print(\"made\"); 7 }\n"
                                     "fn both<T: ToString + Clone>(x: T) -> String { x.clone().to_string() }\n"
                                     "print(\"{}\", both(make()));\n";
  const ProgramCase cases[] = {
      {"texts", texts.c_str(), "5 2.5 false s\nS1\n"},
      {"clones", clones.c_str(), "5 s true\n2\n5\n"},
      {"the receiver runs once", evaluated_once.c_str(), "made\n7\n"},
  };
  for (const auto& c : cases) expect_runs(c);
}

TEST(TypedLowering, AnUnreadPureLetLeavesNoLocal) {
  auto lua = testing::compile_program("let unused = 1 + 2;\nlet n = 1;\nlua! { print(n) }\n");
  ASSERT_TRUE(lua) << lua.error();
  EXPECT_EQ(lua->find("unused"), std::string::npos) << *lua;
  EXPECT_NE(lua->find("local n = 1"), std::string::npos) << *lua;
}

// Pairs of the same prefix operator on a bool or a number cancel, so a long
// run of them stays within what Lua's parser nests; an odd run keeps one.
// A user type's negation is its operator call and is never dropped.
TEST(TypedLowering, RunsOfPrefixOperators) {
  const std::string many_nots(301, '!');
  std::string many_minus;
  for (int i = 0; i < 300; ++i) many_minus += "- ";
  const std::string nots = "let b = false;\nlet x = " + many_nots + "b;\nprint(\"{}\", x);\n";
  const std::string minus = "let y = 3;\nlet x = " + many_minus + "y;\nprint(\"{}\", x);\n";
  const ProgramCase cases[] = {
      {"an odd run of not", nots.c_str(), "true\n"},
      {"an even run of minus", minus.c_str(), "3\n"},
      {"three minus", "let y = 4;\nprint(\"{}\", - - -y);\n", "-4\n"},
      {"user negation twice calls the operator twice",
       "struct V { x: i64 }\nimpl Neg for V { fn neg(self) -> V { print(\"neg\"); V { x: 0 - self.x } } }\n"
       "let v = V { x: 2 };\nlet w = - -v;\nprint(\"{}\", w.x);\n",
       "neg\nneg\n2\n"},
  };
  for (const auto& c : cases) expect_runs(c);
}

// `==` and `!=` are Lua's own where one side can never be a table (a
// number, string or flag, or an option of one), and go through the
// runtime's equality by value wherever a table may meet a table. Both give
// the same answers; the case fails if a compare of tables loses its helper
// or a compare of plain values keeps it.
TEST(TypedLowering, EqualityIsPlainWhereNoTableCanMeetATable) {
  struct EqualityCase {
    const char* name;
    const char* source;
    const char* output;
    bool plain;
  };
  const EqualityCase cases[] = {
      {"options of integers",
       "fn at(s: String, i: i64) -> Option<i64> { s.byte(i) }\n"
       "let a = at(\"abc\", 2);\nlet b = at(\"xbz\", 2);\nlet c = at(\"abc\", 9);\n"
       "print(\"{} {} {} {}\", a == b, a != b, a == c, c == at(\"\", 1));\n",
       "true false false true\n", true},
      {"an option of a string against a string",
       "fn pick(f: bool) -> Option<String> { if f { Some(\"k\") } else { None } }\n"
       "print(\"{} {}\", pick(true) == Some(\"k\"), pick(false) == Some(\"k\"));\n",
       "true false\n", true},
      {"integers", "let x = 4;\nprint(\"{} {}\", x == 4, x != 4);\n", "true false\n", true},
      {"structs compare by value",
       "struct P { x: i64 }\nlet a = P { x: 1 };\nlet b = P { x: 1 };\nlet c = P { x: 2 };\n"
       "print(\"{} {}\", a == b, a != c);\n",
       "true true\n", false},
      {"options of structs compare by value",
       "struct P { x: i64 }\nfn find(f: bool) -> Option<P> { if f { Some(P { x: 1 }) } else { None } }\n"
       "print(\"{} {}\", find(true) == Some(P { x: 1 }), find(true) == find(false));\n",
       "true false\n", false},
  };
  for (const auto& c : cases) {
    const auto lua = run_and_expect(c.name, c.source, c.output);
    if (!lua) continue;
    EXPECT_EQ(lua->find("number.eq(") == std::string::npos, c.plain) << c.name << "\n" << *lua;
  }
}

// getmetatable (a dispatch through the receiver's metatable), rawget (a
// field that may hold nil, of a value with a metatable) and setmetatable
// (a value of a type with impls) are read from locals of the file's head,
// each declared once and before its first call, in a function body and at
// top level alike, and only when the file calls it.
TEST(TypedLowering, HeadGlobalsAreLocalsOfTheHead) {
  struct HeadCase {
    const char* name;
    const char* source;
    const char* output;
    std::vector<std::string> aliased;
  };
  const HeadCase cases[] = {
      {"trait objects in a function and at top level",
       "trait Shape { fn area(&self) -> i64; }\n"
       "struct Sq { s: i64 }\nstruct Re { w: i64, h: i64 }\n"
       "impl Shape for Sq { fn area(&self) -> i64 { self.s * self.s } }\n"
       "impl Shape for Re { fn area(&self) -> i64 { self.w * self.h } }\n"
       "fn total(v: Vec<&dyn Shape>) -> i64 { let mut t = 0; for s in v { t += s.area(); } t }\n"
       "let v: Vec<&dyn Shape> = [Sq { s: 3 }, Re { w: 2, h: 5 }];\n"
       "let first = v[1];\n"
       "print(\"{} {}\", total(v), first.area());\n",
       "19 9\n", {"getmetatable", "setmetatable"}},
      {"a list of trait implementors with optional links",
       "struct Node { value: i64, next: Option<Node> }\n"
       "trait Valued { fn get(&self) -> i64; }\nimpl Valued for Node { fn get(&self) -> i64 { self.value } }\n"
       "impl Node { fn new(value: i64, next: Option<Node>) -> Node { Node { value: value, next: next } } }\n"
       "fn sum(head: Option<Node>) -> i64 {\n"
       "    let mut total = 0;\n    let mut cur = head;\n"
       "    while let Some(n) = cur { total += n.value; cur = n.next; }\n    total\n}\n"
       "let mut head: Option<Node> = None;\nfor i in 0..4 { head = Some(Node::new(i, head)); }\n"
       "print(\"{}\", sum(head));\n",
       "6\n", {"rawget", "setmetatable"}},
      {"structs without a metatable, one with static methods",
       "struct Sq { s: i64 }\nimpl Sq { fn area(&self) -> i64 { self.s * self.s } }\n"
       "struct Link { next: Option<Sq> }\n"
       "let q = Sq { s: 4 };\nlet l = Link { next: Some(q) };\nprint(\"{} {}\", q.area(), l.next.is_some());\n",
       "16 true\n", {}},
  };
  for (const auto& c : cases) {
    const auto lua = run_and_expect(c.name, c.source, c.output);
    if (!lua) continue;
    for (const std::string_view global : kHeadGlobalNames) {
      const std::string alias = "local " + std::string(global) + " = " + std::string(global) + "\n";
      const bool expected = std::ranges::find(c.aliased, global) != c.aliased.end();
      const std::size_t declared = lua->find(alias);
      EXPECT_EQ(declared != std::string::npos, expected) << c.name << ": " << global << "\n" << *lua;
      if (declared == std::string::npos) {
        EXPECT_EQ(lua->find(std::string(global) + "("), std::string::npos)
            << c.name << ": " << global << " is called without its alias\n" << *lua;
        continue;
      }
      EXPECT_EQ(lua->find(alias, declared + 1), std::string::npos) << c.name << "\n" << *lua;
      EXPECT_LT(declared, lua->find(std::string(global) + "(")) << c.name << "\n" << *lua;
    }
  }
}

// The aliases are more locals of the main chunk: a program that Lua's
// local limit would refuse with them is refused by kezc, and every program
// kezc accepts loads. Around the limit, one count of functions fits and
// the next does not.
TEST(TypedLowering, HeadGlobalsCountAgainstTheChunksLocals) {
  bool accepted = false;
  bool refused = false;
  for (int functions = 185; functions <= 200; ++functions) {
    std::string source =
        "trait Shape { fn area(&self) -> i64; }\nstruct Sq { s: i64 }\n"
        "impl Shape for Sq { fn area(&self) -> i64 { self.s } }\n"
        "let v: Vec<&dyn Shape> = [Sq { s: 3 }];\nlet first = v[1];\nprint(\"{}\", first.area());\n";
    for (int i = 0; i < functions; ++i) source += "fn f" + std::to_string(i) + "() {}\n";
    auto lua = testing::compile_program(source);
    if (!lua) {
      EXPECT_NE(lua.error().find("locals, more than Lua's limit"), std::string::npos) << lua.error();
      refused = true;
      continue;
    }
    accepted = true;
    ASSERT_NE(lua->find("local getmetatable = getmetatable\n"), std::string::npos);
    ASSERT_NE(lua->find("local setmetatable = setmetatable\n"), std::string::npos);
    auto check = lua_ir::testing::luac_parse(*lua);
    ASSERT_TRUE(check) << "could not run luac5.4";
    EXPECT_EQ(check->status, 0) << functions << " functions\n" << check->output;
  }
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(refused);
}

// The last value of `lo..hi` is written inline for a bound Lua can read
// twice and asked of the runtime for any other; both count the same
// rounds, forwards and backwards, fused or not, down to the smallest
// integer, before which there is no value and the loop runs no round. A
// loop past its end stops after six rounds, so a wrong bound fails the
// case instead of running for ever.
TEST(TypedLowering, ExclusiveBoundsInlineOrByTheRuntime) {
  struct BoundCase {
    const char* name;
    const char* loop;  // counts the rounds of one loop over 0..hi into c, at most 6
    bool inline_bound;
  };
  const BoundCase cases[] = {
      {"a local bound", "for i in 0..hi { c += 1; if c > 5 { break; } }", true},
      {"a field bound", "let b = B { hi: hi }; for i in 0..b.hi { c += 1; if c > 5 { break; } }", true},
      {"an arithmetic bound", "for i in 0..hi * 1 + 0 { c += 1; if c > 5 { break; } }", true},
      {"a negated bound", "let m = 0 - hi; for i in 0..-m { c += 1; if c > 5 { break; } }", true},
      {"a fused forward chain", "c = (0..hi).map(|x| x + 1).take(6).count();", true},
      {"a reversed loop", "for i in (0..hi).rev() { c += 1; if c > 5 { break; } }", true},
      {"a bound from a call", "for i in 0..same(hi) { c += 1; if c > 5 { break; } }", false},
  };
  const char* bounds[][2] = {{"3", "3"}, {"0", "0"}, {"-2", "0"}, {"-9223372036854775807", "0"},
                             {"-9223372036854775807 - 1", "0"}};
  for (const auto& c : cases) {
    std::string source = "struct B { hi: i64 }\nfn same(x: i64) -> i64 { x }\nfn rounds(hi: i64) -> i64 {\n"
                         "    let mut c = 0;\n    ";
    source += c.loop;
    source += "\n    c\n}\n";
    std::string expected;
    for (const auto& bound : bounds) {
      source += std::string("print(\"{}\", rounds(") + bound[0] + "));\n";
      expected += std::string(bound[1]) + "\n";
    }
    const auto lua = run_and_expect(c.name, source, expected);
    if (!lua) continue;
    EXPECT_EQ(lua->find("last_before(") == std::string::npos, c.inline_bound) << c.name << "\n" << *lua;
  }
}

}  // namespace
}  // namespace kez::codegen
