#include "compiler/lua_ir/expr.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler/lua_ir/printer.hpp"

namespace kez::lua_ir {
namespace {

TEST(LuaIdentifier, AcceptsAndRejects) {
  struct Case {
    std::string_view text;
    bool expected;
  };
  const Case cases[] = {
      {"x", true},         {"_", true},       {"_1", true},      {"A9", true},     {"global", true},
      {"goto_", true},     {"While", true},   {"__index", true}, {"", false},      {"goto", false},
      {"end", false},      {"nil", false},    {"1a", false},     {"a-b", false},   {"caf\xc3\xa9", false},
      {"\xc3\xa9", false}, {"a b", false},    {"a\n", false},    {"until", false}, {"elseif", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_lua_identifier(c.text), c.expected) << '"' << c.text << '"';
}

TEST(LuaIdentifier, EveryKeywordIsRejected) {
  const std::vector<std::string_view> keywords = {"and",  "break", "do",     "else",   "elseif", "end",   "false", "for",
                                                  "function", "goto", "if", "in",     "local",  "nil",   "not",   "or",
                                                  "repeat", "return", "then", "true", "until", "while"};
  auto is_keyword = [&](std::string_view text) {
    return std::find(keywords.begin(), keywords.end(), text) != keywords.end();
  };
  for (std::string_view kw : keywords) {
    EXPECT_FALSE(is_lua_identifier(kw)) << kw;
    EXPECT_TRUE(is_lua_identifier(std::string(kw) + "_")) << kw;
    // Near misses share the first letter with a keyword and must stay names.
    for (std::size_t n = 1; n < kw.size(); ++n) {
      if (is_keyword(kw.substr(0, n))) continue;
      EXPECT_TRUE(is_lua_identifier(kw.substr(0, n))) << kw.substr(0, n);
    }
    std::string capital(kw);
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    EXPECT_TRUE(is_lua_identifier(capital)) << capital;
    std::string last_changed(kw);
    last_changed.back() = last_changed.back() == 'z' ? 'y' : 'z';
    EXPECT_TRUE(is_lua_identifier(last_changed)) << last_changed;
  }
}

TEST(LuaString, EscapesOnlyBackslashQuoteAndLineBreaks) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"abc", "\"abc\""},
      {"", "\"\""},
      {"\\", "\"\\\\\""},
      {"\"", "\"\\\"\""},
      {"a\nb", "\"a\\nb\""},
      {"a\rb", "\"a\\rb\""},
      {"\t", "\"\t\""},
      {std::string("a\0b", 3), std::string("\"a\0b\"", 5)},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      // The backslash inserted for the quote is not doubled again.
      {"\\\"", "\"\\\\\\\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(lua_string(c.text), c.expected);
}

TEST(Member, IdentifierGivesFieldOtherNamesGiveQuotedIndex) {
  struct Case {
    std::string name;
    std::string expr_text;
    std::string member_text;
  };
  const Case cases[] = {
      {"x", "t.x", "t.x"},
      {"end", "t[\"end\"]", "t[\"end\"]"},
      {"a-b", "t[\"a-b\"]", "t[\"a-b\"]"},
      {"a\nb", "t[\"a\\nb\"]", "t[\"a\\nb\"]"},
      {"", "t[\"\"]", "t[\"\"]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printer::expression_at(Expr::member(Expr::name("t"), c.name), 0, false), c.expr_text);
    EXPECT_EQ(lua_member("t", c.name), c.member_text);
  }
  EXPECT_NE(Expr::member(Expr::name("t"), "x").as<Expr::Field>(), nullptr);
  EXPECT_NE(Expr::member(Expr::name("t"), "end").as<Expr::Index>(), nullptr);
}

TEST(Member, NamedTableKeepsOrderAndNames) {
  std::vector<std::pair<std::string, Expr>> pairs;
  pairs.emplace_back("b", Expr::integer("1"));
  pairs.emplace_back("end", Expr::integer("2"));
  pairs.emplace_back("a", Expr::integer("3"));
  EXPECT_EQ(Printer::expression_at(Expr::named_table(std::move(pairs)), 0, false), "{ b = 1, [\"end\"] = 2, a = 3 }");
}

TEST(ExprConstructors, IntegerTakesAnyTextOnTrust) {
  EXPECT_EQ(Printer::expression_at(Expr::integer("not a number"), 0, false), "not a number");
}

TEST(ExprConstructorsDeathTest, InvalidNamesStop) {
  EXPECT_DEATH(Expr::name(""), "invalid Lua identifier ``");
  EXPECT_DEATH(Expr::name("end"), "invalid Lua identifier `end`");
  EXPECT_DEATH(Expr::name("goto"), "invalid Lua identifier `goto`");
  EXPECT_DEATH(Expr::name("9x"), "invalid Lua identifier `9x`");
  EXPECT_DEATH(Expr::field(Expr::name("t"), "a-b"), "invalid Lua field identifier `a-b`");
  EXPECT_DEATH(Expr::method_call(Expr::name("t"), "end", {}), "invalid Lua method identifier `end`");
  EXPECT_DEATH(lua_member("a.b", "c"), "invalid Lua identifier `a.b`");
}

TEST(FunctionTargetTest, TextOfEachForm) {
  EXPECT_EQ(FunctionTarget::local("f").text(), "f");
  EXPECT_EQ(FunctionTarget::path({"a", "b", "c"}).text(), "a.b.c");
  EXPECT_EQ(FunctionTarget::method({"a", "b"}, "m").text(), "a.b:m");
}

TEST(FunctionTargetDeathTest, ChecksInOrder) {
  EXPECT_DEATH(FunctionTarget::local("end"), "invalid Lua function name `end`");
  EXPECT_DEATH(FunctionTarget::path({}), "Lua function path cannot be empty");
  EXPECT_DEATH(FunctionTarget::path({"a", "b-c"}), "invalid Lua function path");
  // The empty receiver is reported even when the method name is bad too.
  EXPECT_DEATH(FunctionTarget::method({}, "end"), "Lua method receiver cannot be empty");
  EXPECT_DEATH(FunctionTarget::method({"a"}, "end"), "invalid Lua method target");
  EXPECT_DEATH(FunctionTarget::method({"a", "1"}, "m"), "invalid Lua method target");
}

// Lowered operator chains are as long as the source; building, copying,
// printing and freeing one must not need a stack frame per link.
TEST(DeepExpressions, LongChainsPrintAndFreeWithoutRecursion) {
  constexpr int kLinks = 200000;
  Expr chain = Expr::name("x");
  for (int i = 0; i < kLinks; ++i) chain = Expr::binary(std::move(chain), BinaryOp::Add, Expr::integer("1"));
  Expr copy = chain;  // shares the nodes
  std::string text = Printer::expression_at(copy, 0, false);
  EXPECT_EQ(text.size(), 1 + 4 * static_cast<std::size_t>(kLinks));
  EXPECT_EQ(text.substr(0, 9), "x + 1 + 1");

  Expr nested = Expr::name("y");
  for (int i = 0; i < kLinks; ++i) nested = Expr::call(Expr::name("f"), {std::move(nested)});
  EXPECT_EQ(Printer::expression_at(nested, 0, false).size(), 1 + 3 * static_cast<std::size_t>(kLinks));

  Expr tables = Expr::nil();
  for (int i = 0; i < kLinks; ++i) tables = Expr::table({TableField::positional(std::move(tables))});
  EXPECT_EQ(Printer::expression_at(tables, 0, false).substr(0, 6), "{ { { ");
}

// Nodes are shared between expressions; releasing one owner must leave
// every node another owner still reaches whole, down to list elements and
// table fields held by value.
TEST(DeepExpressions, ReleasingOneOwnerKeepsSharedNodes) {
  Expr shared = Expr::binary(Expr::name("a"), BinaryOp::Mul, Expr::call(Expr::name("g"), {Expr::name("b")}));
  Expr chain = Expr::name("x");
  for (int i = 0; i < 1000; ++i) chain = Expr::binary(std::move(chain), BinaryOp::Add, shared);
  Expr table = Expr::table({TableField::positional(chain), TableField::keyed(shared, Expr::integer("1"))});
  Expr call = Expr::method_call(Expr::name("t"), "m", {table, shared});
  const std::string whole = Printer::expression_at(call, 0, false);

  Expr survivor = Expr::field(Expr::parenthesized(call), "f");
  call = Expr::nil();
  table = Expr::nil();
  chain = Expr::nil();
  EXPECT_EQ(Printer::expression_at(survivor, 0, false), "(" + whole + ").f");
  survivor = Expr::nil();
  EXPECT_EQ(Printer::expression_at(shared, 0, false), "a * g(b)");
}

// An expression assigned something it alone keeps alive (itself, or one of
// its own children) must take its new value before letting go of the old.
TEST(SharedNodes, AssigningFromWhatTheTargetOwnsKeepsTheValue) {
  struct Case {
    const char* name;
    void (*assign)(Expr& target);
    std::string expected;
  };
  const Case cases[] = {
      {"itself by copy", [](Expr& e) { e = *&e; }, "f(a + b).x"},
      {"its own left child", [](Expr& e) { e = *e.as<Expr::Field>()->base; }, "f(a + b)"},
      {"a grandchild by move",
       [](Expr& e) {
         Expr grandchild = e.as<Expr::Field>()->base->as<Expr::Call>()->arguments[0];
         e = std::move(grandchild);
       },
       "a + b"},
      {"a moved-from value", [](Expr& e) { e = Expr(std::move(e)); }, "f(a + b).x"},
  };
  for (const Case& c : cases) {
    Expr target = Expr::field(
        Expr::call(Expr::name("f"), {Expr::binary(Expr::name("a"), BinaryOp::Add, Expr::name("b"))}), "x");
    c.assign(target);
    EXPECT_EQ(Printer::expression_at(target, 0, false), c.expected) << c.name;
  }
}

// A copy shares the node; dropping the original leaves the copy whole, and
// a moved-from expression reads as nil.
TEST(SharedNodes, CopiesOutliveTheOriginalAndMovedFromIsNil) {
  Expr original = Expr::index(Expr::name("t"), Expr::string("\"k\""));
  Expr copy = original;
  EXPECT_EQ(copy.as<Expr::Index>(), original.as<Expr::Index>());
  Expr taken = std::move(original);
  EXPECT_EQ(original.kind(), 0u);
  EXPECT_NE(original.as<Expr::Nil>(), nullptr);
  taken = Expr::nil();
  EXPECT_EQ(Printer::expression_at(copy, 0, false), "t[\"k\"]");
}

// Every link of a long chain is held twice, by the list and by the link
// above it: dropping the list frees no node, only references; afterwards
// the top alone owns the whole chain and must still free it without
// recursing once per link.
TEST(DeepExpressions, DroppingSecondOwnersThenTheLastFreesTheChain) {
  constexpr int kLinks = 100000;
  std::vector<Expr> links{Expr::name("x")};
  links.reserve(kLinks + 1);
  for (int i = 0; i < kLinks; ++i) links.push_back(Expr::binary(links.back(), BinaryOp::Add, Expr::integer("1")));
  EXPECT_EQ(Printer::expression_at(links[3], 0, false), "x + 1 + 1 + 1");
  Expr top = links.back();
  Expr moved = std::move(links[kLinks / 2]);
  links.clear();
  EXPECT_EQ(Printer::expression_at(moved, 0, false).size(), 1 + 4 * static_cast<std::size_t>(kLinks / 2));
  moved = Expr::nil();
  EXPECT_EQ(Printer::expression_at(top, 0, false).size(), 1 + 4 * static_cast<std::size_t>(kLinks));
  top = Expr::nil();
  EXPECT_EQ(top.kind(), 0u);
}

// At exit the main thread's thread-local objects go before the static
// ones; a static expression freed afterwards must not use the released
// list that is already gone.
TEST(DeepExpressionsDeathTest, StaticExpressionIsFreedAfterThreadLocalsAtExit) {
  EXPECT_EXIT(
      {
        auto wide = [] {
          std::vector<TableField> fields;
          for (int i = 0; i < 20000; ++i) {
            fields.push_back(TableField::positional(Expr::unary(UnaryOp::Neg, Expr::name("v"))));
          }
          return Expr::table(std::move(fields));
        };
        { Expr warm_up = wide(); }
        static Expr kept = wide();
        std::exit(kept.kind() == 12 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kez::lua_ir
