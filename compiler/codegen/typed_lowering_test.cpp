// Lowering of whole programs that came through the type checker: what the
// checker and the resolver record (standard declarations, use counts) must
// not change what the generated Lua does.
#include <gtest/gtest.h>

#include "compiler/codegen/typed_test_support.hpp"

namespace kez::codegen {
namespace {

struct ProgramCase {
  const char* name;
  const char* source;
  const char* output;
};

void expect_runs(const ProgramCase& c) {
  auto run = testing::run_typed(c.source);
  if (!run) GTEST_SKIP() << "lua5.4 is not installed";
  ASSERT_TRUE(run->compiled) << c.name << ": " << run->lua;
  EXPECT_TRUE(run->ran) << c.name << "\n" << run->output << "\n" << run->lua;
  EXPECT_EQ(run->output, c.output) << c.name << "\n" << run->lua;
}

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

TEST(TypedLowering, AnUnreadPureLetLeavesNoLocal) {
  auto lua = testing::typed_bundle("let unused = 1 + 2;\nlet n = 1;\nlua! { print(n) }\n");
  ASSERT_TRUE(lua) << lua.error();
  EXPECT_EQ(lua->find("unused"), std::string::npos) << *lua;
  EXPECT_NE(lua->find("local n = 1"), std::string::npos) << *lua;
}

}  // namespace
}  // namespace kez::codegen
