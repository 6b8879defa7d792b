// Deep input: long operator chains and else-if chains lower without
// exhausting the stack.
#include "compiler/codegen/codegen_test_support.hpp"

namespace kez::codegen {
namespace {

using testing::Fixture;

// Without blanks: trivia counts against the parser's token budget.
std::string chain(const char* head, const char* link, std::size_t n, const char* tail) {
  std::string out = head;
  for (std::size_t i = 0; i < n; ++i) out += link;
  return out + tail;
}

TEST(DeepInput, LongChainsLower) {
  constexpr std::size_t kLinks = 40000;
  Fixture f;
  f.declarations = "struct C {}\nimpl C { fn m(self) -> C { self } }\nfn f(x: i64) -> C { C {} }\n";
  ASSERT_TRUE(f.prepare("let x = 1; " + chain("let a = x", "+x", kLinks, ";") + chain(" x", "*x", kLinks, ";") +
                        chain(" let b = if x > 0 { 0 }", "else if x>1{1}", kLinks / 10, " else { 2 };") +
                        chain(" let c = f(x)", ".m()", kLinks / 2, ";")));
  f.lower_statements();
  const lua_ir::Block block = std::exchange(f.codegen->builder, lua_ir::Builder()).finish();
  // x, a, b declared and then assigned by its `if`, the temporaries that cut
  // the `.m()` chain, c: the statement of `x * x * ...` is dropped.
  ASSERT_GT(block.entries.size(), 5u);
  const auto& a = std::get<lua_ir::Statement::Local>(block.entries[1].statement->statement.node);
  std::size_t depth = 0;
  for (const Expr* e = &a.values.at(0); const auto* bin = e->as<Expr::Binary>(); e = bin->left.get()) ++depth;
  EXPECT_EQ(depth, kLinks);
  // Each static call takes the call before it as its first argument, one
  // level of Lua's parser per link: no local nests more than Lua reads.
  std::size_t links = 0;
  for (std::size_t i = 4; i < block.entries.size(); ++i) {
    const auto& local = std::get<lua_ir::Statement::Local>(block.entries[i].statement->statement.node);
    std::size_t nested = 0;
    for (const Expr* e = &local.values.at(0); const auto* call = e->as<Expr::Call>(); e = &call->arguments.at(0)) {
      ++nested;
    }
    EXPECT_LT(nested, 100u) << local.names.at(0);
    links += nested;
  }
  EXPECT_EQ(links, kLinks / 2 + 1);  // and the call of f
}

}  // namespace
}  // namespace kez::codegen
