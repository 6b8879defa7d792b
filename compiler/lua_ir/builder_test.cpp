/*
 * Checks the builder that assembles Lua statements into nested blocks, by driving it through
 * sequences of calls and then inspecting the tree that `finish()` hands back. A begin call opens a
 * frame, appended statements go into the innermost open block, and `end_block` closes the frame
 * into its parent as one entry. Anchors sit on a separate stack and label the statements appended
 * while they are on top. Marks remember a position in an open block for a later insertion. The
 * last test covers wrong call orders and bad arguments, which end the process with a fixed
 * message.
 */
#include "compiler/lua_ir/builder.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "compiler/lua_ir/printer.hpp"

namespace kez::lua_ir {
namespace {

Expr name_expr(std::string_view name) { return Expr::name(name); }
// A call is the one kind of expression accepted as a statement, so this serves as the smallest
// valid statement, while a bare `name_expr` serves as an invalid one.
Expr f_call() { return Expr::call(Expr::name("f"), {}); }

// Five appends leave three entries: blank, call, blank. A blank is dropped only when the entry
// before it is blank too, so single blanks at the start and end of a block survive.
TEST(Builder, BlankNeverDoubles) {
  Builder b;
  b.blank();
  b.blank();
  b.expression(f_call());
  b.blank();
  b.blank();
  Block block = std::move(b).finish();
  ASSERT_EQ(block.entries.size(), 3u);
  EXPECT_TRUE(block.entries[0].is_blank());
  EXPECT_FALSE(block.entries[1].is_blank());
  EXPECT_TRUE(block.entries[2].is_blank());
}

// The else body is kept apart from `branches`, which holds only the conditional bodies: one branch
// with one call here, and two calls in `else_block`. One `end_block` closes both, since they share
// a frame.
TEST(Builder, IfWithElseIsOneStatement) {
  Builder b;
  b.begin_if(name_expr("c"));
  b.expression(f_call());
  b.begin_else();
  b.expression(f_call());
  b.expression(f_call());
  b.end_block();
  Block block = std::move(b).finish();
  ASSERT_EQ(block.entries.size(), 1u);
  const auto* s = std::get_if<Statement::If>(&block.entries[0].statement->statement.node);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->branches.size(), 1u);
  EXPECT_EQ(s->branches[0].body.entries.size(), 1u);
  ASSERT_TRUE(s->else_block.has_value());
  EXPECT_EQ(s->else_block->entries.size(), 2u);
}

TEST(Builder, ElseIfBodiesGoToTheirOwnBranch) {
  Builder b;
  b.begin_if(name_expr("a"));
  b.begin_else_if(name_expr("b"));
  b.expression(f_call());
  b.begin_else_if(name_expr("c"));
  b.end_block();
  Block block = std::move(b).finish();
  // `std::get` throws if the entry holds another kind of statement, so a wrong node fails the test
  // here before the branch counts are read.
  const auto& s = std::get<Statement::If>(block.entries[0].statement->statement.node);
  ASSERT_EQ(s.branches.size(), 3u);
  EXPECT_EQ(s.branches[0].body.entries.size(), 0u);
  EXPECT_EQ(s.branches[1].body.entries.size(), 1u);
  EXPECT_EQ(s.branches[2].body.entries.size(), 0u);
  EXPECT_FALSE(s.else_block.has_value());
}

// The block being filled is remembered across appends: it must follow the
// frames and branches as their lists grow and move, and move with the
// builder itself.
TEST(Builder, StatementsLandInTheOpenBlockAsFramesAndBranchesGrow) {
  constexpr int kDepth = 40;
  constexpr int kBranches = 33;
  Builder b;
  for (int d = 0; d < kDepth; ++d) {
    b.begin_do();
    b.expression(f_call());
  }
  b.begin_if(name_expr("c0"));
  for (int i = 1; i < kBranches; ++i) {
    b.begin_else_if(name_expr("c" + std::to_string(i)));
    // Branches get 0, 1 or 2 calls in turn, so a statement landing in a neighbouring branch
    // changes a count. Branch 0 comes from `begin_if` and stays empty, which also fits 0 % 3.
    for (int k = 0; k < i % 3; ++k) b.expression(f_call());
  }
  b.begin_else();
  b.assign(name_expr("x"), name_expr("y"));
  // Moved while the else block and all 40 `do` frames are still open, so the new builder has to
  // carry on closing them: first the if, then each `do`.
  Builder moved = std::move(b);
  moved.end_block();
  for (int d = 0; d < kDepth; ++d) moved.end_block();
  Block block = std::move(moved).finish();

  ASSERT_EQ(block.entries.size(), 1u);
  const Block* inner = &block;
  for (int d = 0; d < kDepth; ++d) {
    // Each `do` body holds its call first and the nested statement last, so `back()` leads one
    // level down; after the innermost body it leads to the if.
    const auto& body = std::get<Statement::Do>(inner->entries.back().statement->statement.node).body;
    ASSERT_EQ(body.entries.size(), 2u) << "depth " << d;
    EXPECT_NE(std::get_if<Statement::Call>(&body.entries[0].statement->statement.node), nullptr);
    inner = &body;
  }
  const auto& chain = std::get<Statement::If>(inner->entries.back().statement->statement.node);
  ASSERT_EQ(chain.branches.size(), static_cast<std::size_t>(kBranches));
  for (int i = 0; i < kBranches; ++i) {
    EXPECT_EQ(chain.branches[i].body.entries.size(), static_cast<std::size_t>(i % 3)) << "branch " << i;
  }
  ASSERT_TRUE(chain.else_block.has_value());
  ASSERT_EQ(chain.else_block->entries.size(), 1u);
  EXPECT_NE(std::get_if<Statement::Assign>(&chain.else_block->entries[0].statement->statement.node), nullptr);
}

// The call precedes both pushes and gets no anchor, the local takes the inner one, and after one
// pop the return falls back to the outer one.
TEST(Builder, StatementsTakeTheTopAnchor) {
  Builder b;
  b.expression(f_call());
  b.push_anchor({1, 2, 3, 4});
  b.push_anchor({5, 6, 7, 8});
  b.local({"x"}, {});
  b.pop_anchor();
  b.return_table({});
  // An anchor may outlive the frame it was pushed in, and finish() ignores
  // what is left on the stack.
  Block block = std::move(b).finish();
  ASSERT_EQ(block.entries.size(), 3u);
  EXPECT_FALSE(block.entries[0].statement->anchor.has_value());
  EXPECT_EQ(block.entries[1].statement->anchor, (SourceRange{5, 6, 7, 8}));
  EXPECT_EQ(block.entries[2].statement->anchor, (SourceRange{1, 2, 3, 4}));
  // `return_table` wraps its fields in a single table expression, so even an empty list returns
  // one value rather than none.
  const auto& ret = std::get<Statement::Return>(block.entries[2].statement->statement.node);
  ASSERT_EQ(ret.values.size(), 1u);
  EXPECT_NE(std::get_if<Expr::Table>(&ret.values[0].node()), nullptr);
}

TEST(Builder, ReplayedStatementsKeepTheirAnchorOrTakeTheCurrentOne) {
  Builder aside;
  aside.expression(f_call());
  aside.push_anchor({1, 2, 3, 4});
  aside.local({"x"}, {});
  aside.blank();
  aside.blank();
  const Block lowered = std::move(aside).finish();
  ASSERT_EQ(lowered.entries.size(), 3u);

  // No anchor open: every statement comes over as it is.
  Builder plain;
  for (const Entry& e : lowered.entries) plain.replay(e);
  const Block kept = std::move(plain).finish();
  ASSERT_EQ(kept.entries.size(), 3u);
  EXPECT_FALSE(kept.entries[0].statement->anchor.has_value());
  EXPECT_EQ(kept.entries[1].statement->anchor, (SourceRange{1, 2, 3, 4}));
  EXPECT_TRUE(kept.entries[2].is_blank());

  // An open anchor goes to the statement that had none, not to the other;
  // a blank line after a blank line is still dropped.
  Builder anchored;
  anchored.push_anchor({5, 6, 7, 8});
  // This leading blank is followed by a call, so it stays and shifts the three replayed entries by
  // one, giving four.
  anchored.blank();
  for (const Entry& e : lowered.entries) anchored.replay(e);
  const Block moved = std::move(anchored).finish();
  ASSERT_EQ(moved.entries.size(), 4u);
  EXPECT_EQ(moved.entries[1].statement->anchor, (SourceRange{5, 6, 7, 8}));
  EXPECT_EQ(moved.entries[2].statement->anchor, (SourceRange{1, 2, 3, 4}));
  EXPECT_TRUE(moved.entries[3].is_blank());
  EXPECT_NE(std::get_if<Statement::Call>(&moved.entries[1].statement->statement.node), nullptr);
  EXPECT_NE(std::get_if<Statement::Local>(&moved.entries[2].statement->statement.node), nullptr);

  // Replaying a blank entry obeys the same rule as `blank()`: directly after another blank it adds
  // nothing.
  Builder twice;
  twice.blank();
  twice.replay(lowered.entries[2]);
  EXPECT_EQ(std::move(twice).finish().entries.size(), 1u);
}

TEST(Builder, LocalWithoutValuesDeclaresOnly) {
  Builder b;
  b.local({"x"}, {});
  Block block = std::move(b).finish();
  const auto& local = std::get<Statement::Local>(block.entries[0].statement->statement.node);
  EXPECT_EQ(local.names, std::vector<std::string>{"x"});
  EXPECT_TRUE(local.values.empty());
}

TEST(Builder, InsertedLocalLandsAtItsMarkInTheMarkedBlock) {
  Builder b;
  b.expression(Expr::call(name_expr("first"), {}));
  b.begin_if(name_expr("c"));
  b.expression(Expr::call(name_expr("a"), {}));
  const Builder::Mark after_a = b.mark();
  // The mark sits after `a`, and nothing has followed it yet; appending `b` below turns the answer
  // to true.
  EXPECT_FALSE(b.appended_since(after_a));
  b.expression(Expr::call(name_expr("b"), {}));
  EXPECT_TRUE(b.appended_since(after_a));
  // Inserting at the mark pushes `b` back, so the branch reads `a`, `local t = x`, `b`. The root
  // keeps its two entries, because the mark belongs to the branch body.
  b.insert_local(after_a, "t", name_expr("x"));
  b.end_block();
  Block block = std::move(b).finish();
  ASSERT_EQ(block.entries.size(), 2u);
  const auto& branch = std::get<Statement::If>(block.entries[1].statement->statement.node).branches.at(0).body;
  ASSERT_EQ(branch.entries.size(), 3u);
  const auto& local = std::get<Statement::Local>(branch.entries[1].statement->statement.node);
  EXPECT_EQ(local.names, std::vector<std::string>{"t"});
  ASSERT_EQ(local.values.size(), 1u);
  EXPECT_EQ(local.values[0].as<Expr::Name>()->text, "x");
}

TEST(BuilderDeathTest, MisuseStopsWithItsMessage) {
  struct Case {
    // Used as part of a regular expression below, so a message containing pattern characters would
    // need escaping.
    const char* message;
    std::function<void()> misuse;
  };
  const Case cases[] = {
      {"Lua expression statements must be function calls", [] { Builder().expression(name_expr("x")); }},
      {"Lua expression statements must be function calls", [] { InlineStatement::expression(Expr::integer("1")); }},
      {"Lua local declaration needs a name", [] { Builder().local({}, {}); }},
      {"Lua local declaration has more values than names",
       [] { Builder().local({"x"}, {Expr::nil(), Expr::nil()}); }},
      {"compact if needs a body", [] { Builder().compact_if(name_expr("c"), {}); }},
      {"elseif outside an if frame", [] { Builder().begin_else_if(name_expr("c")); }},
      {"elseif outside an if frame",
       [] {
         // An open frame is not enough for an elseif: the innermost one must be an if.
         Builder b;
         b.begin_do();
         b.begin_else_if(name_expr("c"));
       }},
      {"elseif after else",
       [] {
         Builder b;
         b.begin_if(name_expr("c"));
         b.begin_else();
         b.begin_else_if(name_expr("d"));
       }},
      {"else outside an if frame",
       [] {
         Builder b;
         b.begin_while(name_expr("c"));
         b.begin_else();
       }},
      {"a builder mark outlives its block",
       [] {
         // The root block still exists here, but the `do` body is now the open one, and a mark is
         // accepted only for the open block.
         Builder b;
         const Builder::Mark mark = b.mark();
         b.begin_do();
         b.appended_since(mark);
       }},
      {"a builder mark outlives its block",
       [] {
         Builder b;
         b.expression(f_call());
         const Builder::Mark mark = b.mark();
         Builder fresh;
         fresh.insert_local(mark, "t", name_expr("x"));
       }},
      {"root frame exists",
       [] {
         // Moving takes the root frame along, so the source can no longer accept statements.
         Builder b;
         Builder taker = std::move(b);
         b.expression(f_call());
       }},
      {"duplicate else",
       [] {
         Builder b;
         b.begin_if(name_expr("c"));
         b.begin_else();
         b.begin_else();
       }},
      {"cannot close the root Lua block", [] { Builder().end_block(); }},
      {"Lua source anchor stack underflow", [] { Builder().pop_anchor(); }},
      {"Lua source anchor stack underflow",
       [] {
         // One push allows one pop; the second pop stops just as it does on a builder that never
         // had an anchor.
         Builder b;
         b.push_anchor({});
         b.pop_anchor();
         b.pop_anchor();
       }},
      {"unclosed Lua IR frame",
       [] {
         // Unlike leftover anchors, an open frame makes `finish()` stop.
         Builder b;
         b.begin_while(name_expr("c"));
         (void)std::move(b).finish();
       }},
  };
  // Each misuse runs in a child process, so its stop ends only that child and the loop goes on to
  // the next case.
  for (const Case& c : cases) {
    // Whole-line match: the message is the stop's fixed text, nothing more.
    EXPECT_DEATH(c.misuse(), std::string(": ") + c.message + "\n$") << c.message;
  }
}

}  // namespace
}  // namespace kez::lua_ir
