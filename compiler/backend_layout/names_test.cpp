/*
 * Pins the exact Lua names the naming functions give for chosen inputs, so a change to the escape
 * rule, the clash suffixes or the casing shows up as a changed string. Tables of input and
 * expected output cover the functions that keep no state. The allocation and alias tests instead
 * make a sequence of calls on one shared set, where each result depends on the names recorded
 * before it, so their calls cannot be reordered.
 */
#include "compiler/backend_layout/names.hpp"

#include <gtest/gtest.h>

#include "compiler/lua_ir/expr.hpp"

namespace kez::backend_layout {
namespace {

// The kept names sit right beside the reserved ones: "__kez" lacks the last underscore of the
// "__kez_" prefix, "_t" has one underscore less than "__t", and "rtx" merely begins like "rt". The
// empty name has no bytes to write, so its escape is the bare prefix.
TEST(UserIdentifier, KeepsPlainNamesAndEscapesTheRest) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"x1", "x1"},
      {"__index", "__index"},
      {"While", "While"},
      {"_t", "_t"},
      {"__kez", "__kez"},
      {"errors", "errors"},
      {"Error", "Error"},
      {"rtx", "rtx"},
      {"end", "__kez_user_656e64"},
      {"while", "__kez_user_7768696c65"},
      {"nil", "__kez_user_6e696c"},
      {"rt", "__kez_user_7274"},
      {"tbcreate", "__kez_user_7462637265617465"},
      {"", "__kez_user_"},
      {"__tostring", "__kez_user_5f5f746f737472696e67"},
      {"__t", "__kez_user_5f5f74"},
      {"__t1", "__kez_user_5f5f7431"},
      {"__kez_", "__kez_user_5f5f6b657a5f"},
      {"caf\xc3\xa9", "__kez_user_636166c3a9"},
      {"a\x01", "__kez_user_6101"},
      // Globals the generated code calls by name.
      {"error", "__kez_user_6572726f72"},
      {"assert", "__kez_user_617373657274"},
      {"require", "__kez_user_72657175697265"},
      {"setmetatable", "__kez_user_7365746d6574617461626c65"},
      {"tostring", "__kez_user_746f737472696e67"},
      {"type", "__kez_user_74797065"},
      {"select", "__kez_user_73656c656374"},
      {"_G", "__kez_user_5f47"},
      {"_ENV", "__kez_user_5f454e56"},
      // A keyword of Lua 5.5, the version the output is for.
      {"global", "__kez_user_676c6f62616c"},
      {"globals", "globals"},
  };
  for (const Case& c : cases) {
    const std::string got = user_identifier(c.name);
    EXPECT_EQ(got, c.expected) << c.name;
    EXPECT_TRUE(lua_ir::is_lua_identifier(got)) << got;
    if (got != c.name) {
      // The prefix is 11 characters and each byte adds two digits, so "end" gives 11 + 6 = 17.
      EXPECT_EQ(got.size(), 11 + 2 * c.name.size());
    }
  }
}

// A user name that generated code relies on must never reach Lua unchanged:
// `local error = ...` would make every later "non-exhaustive match" raise
// call the user's function.
TEST(UserIdentifier, NoUserNameEqualsAReservedOne) {
  // "__kez_user_41" already looks like an escape; its "__kez_" prefix makes it reserved, so it is
  // escaped a second time and cannot meet the output for another name.
  for (std::string_view name : {"rt", "tbcreate", "__t9", "__kez_user_41", "error", "assert", "require",
                                "setmetatable", "getmetatable", "tostring", "type", "select", "pcall", "package",
                                "_G", "_ENV"}) {
    EXPECT_TRUE(is_reserved_name(name)) << name;
    EXPECT_FALSE(is_reserved_name(user_identifier(name)) && user_identifier(name) == name) << name;
    EXPECT_NE(user_identifier(name), name) << name;
  }
}

TEST(AllocateName, FirstComeKeepsTheName) {
  UsedNames used;
  EXPECT_EQ(allocate_name(used, 0, "name", 3), "name");
  EXPECT_EQ(allocate_name(used, 0, "name", 4), "name__4");
  // Module 1 has a set of its own, so the name taken twice in module 0 is free again here.
  EXPECT_EQ(allocate_name(used, 1, "name", 5), "name");
  EXPECT_EQ(allocate_name(used, 1, "end", 6), "__kez_user_656e64");
  // The identity is appended to the escaped form, not to the source name before escaping.
  EXPECT_EQ(allocate_name(used, 1, "end", 7), "__kez_user_656e64__7");
  EXPECT_EQ(used[0], (NameSet{"name", "name__4"}));
}

// A source name may already have the shape of a second choice: `value__7`
// declared before `value` with identity 7. Valid programs must compile.
TEST(AllocateName, SecondChoiceTakenInSourceStillFindsAFreeName) {
  UsedNames used;
  EXPECT_EQ(allocate_name(used, 0, "value", 1), "value");
  EXPECT_EQ(allocate_name(used, 0, "value__7", 2), "value__7");
  EXPECT_EQ(allocate_name(used, 0, "value__7_", 3), "value__7_");
  // Tries "value", "value__7" and "value__7_", all taken by the calls above, and stops at the
  // second extra underscore.
  EXPECT_EQ(allocate_name(used, 0, "value", 7), "value__7__");
  EXPECT_EQ(used[0].size(), 4u);
}

TEST(ModuleTableIdentifier, PascalCase) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"string_utils", "StringUtils"},
      {"a.b_c", "BC"},
      {"__x", "X"},
      {"IOError", "IOError"},
      {"", "Module"},
      {"_", "Module"},
      {"__", "Module"},
      {"a.", "Module"},
      {"a_", "A"},
      {"a.end", "End"},
      {"a__b", "AB"},
      {"x9_y", "X9Y"},
      {"mIxed_case", "MIxedCase"},
      // Non-ASCII letters are upper-cased by character, then escaped.
      {"\xc3\xbc" "ber", user_identifier("\xc3\x9c" "ber")},
      {"\xc3\x9f" "a", "SSa"},
      {"\xd1\x91\xd0\xb6", user_identifier("\xd0\x81\xd0\xb6")},
      {"\xce\xb1_\xce\xb2", user_identifier("\xce\x91\xce\x92")},
      {"\xc4\x81", user_identifier("\xc4\x80")},
      {"\xff" "a", user_identifier("\xff" "a")},
  };
  // The name is printed on failure because the loop runs all cases from one source line.
  for (const Case& c : cases) EXPECT_EQ(module_table_identifier(c.name), c.expected) << c.name;
}

TEST(ModuleClassName, KeepsThePrefix) {
  // Just the last part is recased; "a.b." passes through as it is.
  EXPECT_EQ(module_class_name("a.b.c_d"), "a.b.CD");
  EXPECT_EQ(module_class_name("foo"), "Foo");
  EXPECT_EQ(module_class_name("x.end"), "x.End");
}

TEST(ModuleDependencyAlias, ConcatenatesAndDisambiguates) {
  NameSet aliases;
  EXPECT_EQ(module_dependency_alias({"std", "string_utils"}, 5, aliases), "StdStringUtils");
  EXPECT_EQ(module_dependency_alias({"std", "string_utils"}, 6, aliases), "StdStringUtils_6");
  // Different paths can join to one alias: "StdString" + "Utils" equals "Std" + "StringUtils".
  // Identity 6 was used by the call before, so an underscore follows.
  EXPECT_EQ(module_dependency_alias({"std_string", "utils"}, 6, aliases), "StdStringUtils_6_");
  EXPECT_EQ(module_dependency_alias({}, 1, aliases), "Module");
  // Here "Module" comes from the segment "_", which has nothing left after its underscore is
  // dropped, while the empty path above has no segment at all.
  EXPECT_EQ(module_dependency_alias({"_"}, 2, aliases), "Module_2");
  EXPECT_EQ(aliases.size(), 5u);
}

}  // namespace
}  // namespace kez::backend_layout
