#include "compiler/codegen/lua_limits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/lua_ir/lua_check.hpp"
#include "compiler/lua_ir/printer.hpp"
#include "compiler/lua_ir/statement.hpp"

namespace kez::codegen {
namespace {

using lua_ir::Block;
using lua_ir::FunctionTarget;
using lua_ir::Statement;

void add(Block& block, Statement statement, std::size_t line = 0) {
  std::optional<lua_ir::SourceRange> anchor;
  if (line > 0) anchor = lua_ir::SourceRange::at(0, 1, line, 0);
  block.entries.push_back({std::make_shared<const lua_ir::AnchoredStatement>(
      lua_ir::AnchoredStatement{std::move(statement), anchor})});
}

Block locals(std::size_t n, const std::string& prefix = "v") {
  Block block;
  for (std::size_t i = 0; i < n; ++i) add(block, Statement{Statement::Local{{prefix + std::to_string(i)}, {}}});
  return block;
}

Block with_for(Block block) {
  add(block, Statement{Statement::NumericFor{"i", nullptr, Block{}}});
  return block;
}

Block in_do(Block outer, Block inner) {
  add(outer, Statement{Statement::Do{std::move(inner)}});
  return outer;
}

Block function(FunctionTarget target, std::size_t parameters, Block body, std::size_t line = 7) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < parameters; ++i) names.push_back("p" + std::to_string(i));
  Block chunk;
  add(chunk, Statement{Statement::Function{std::move(target), std::move(names), std::move(body)}}, line);
  return chunk;
}

TEST(LuaLimits, CountsWhatLuaHoldsActiveAtOnce) {
  struct Case {
    const char* name;
    Block chunk;
    std::size_t chunk_base;
    std::optional<std::string> function;  // none: fits
    std::size_t locals;
  };
  Block closure_host = locals(10, "h");
  {
    Block closure_chunk = function(FunctionTarget::local("inner"), 0, locals(201));
    closure_host.entries.insert(closure_host.entries.end(), closure_chunk.entries.begin(), closure_chunk.entries.end());
  }
  Case cases[] = {
      {"exactly the limit with a parameter", function(FunctionTarget::local("f"), 1, locals(199)), 0, std::nullopt, 0},
      {"one past the limit", function(FunctionTarget::local("f"), 1, locals(200)), 0, "function `f`", 201},
      // A numeric for holds three hidden locals besides its variable.
      {"a for at the limit", function(FunctionTarget::local("f"), 1, with_for(locals(195))), 0, std::nullopt, 0},
      {"a for past the limit", function(FunctionTarget::local("f"), 1, with_for(locals(196))), 0, "function `f`", 201},
      {"sibling blocks do not add up",
       function(FunctionTarget::local("f"), 0, in_do(in_do(Block{}, locals(150)), locals(150))), 0, std::nullopt, 0},
      {"nested blocks add up", function(FunctionTarget::local("f"), 0, in_do(locals(60), locals(150))), 0,
       "function `f`", 210},
      {"a method counts its receiver", function(FunctionTarget::method({"Shape"}, "area"), 200, Block{}), 0,
       "function `Shape::area`", 201},
      {"a module table's path is left out", function(FunctionTarget::path({"Main", "__kez_user_656e64"}), 201, Block{}),
       0, "function `end`", 201},
      {"a function's locals are not its chunk's", in_do(locals(150), function(FunctionTarget::local("f"), 0, locals(150))),
       0, std::nullopt, 0},
      {"a closure names its host", function(FunctionTarget::local("outer"), 0, std::move(closure_host)), 0,
       "closure `inner` in function `outer`", 201},
      {"the chunk counts its prelude", locals(150), 51, "the main chunk", 201},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto overflow = find_local_overflow(c.chunk, c.chunk_base);
    ASSERT_EQ(overflow.has_value(), c.function.has_value());
    if (!overflow) continue;
    EXPECT_EQ(overflow->function, *c.function);
    EXPECT_EQ(overflow->locals, c.locals);
  }
}

TEST(LuaLimits, MessageNamesTheFunctionAndItsLine) {
  auto overflow = find_local_overflow(function(FunctionTarget::local("many"), 2, locals(250)));
  ASSERT_TRUE(overflow.has_value());
  EXPECT_EQ(overflow->line, 7u);
  EXPECT_EQ(local_overflow_message(*overflow),
            "function `many` (line 7) would need 252 Lua locals at once, more than Lua's limit of 200; split it into "
            "smaller functions or scope some of its lets in blocks");
}

// `levels` blocks inside one another around one local.
Block nested(std::size_t levels) {
  Block block = locals(1);
  for (std::size_t i = 0; i < levels; ++i) block = in_do(Block{}, std::move(block));
  return block;
}

TEST(LuaLimits, StatementNestingCountsFromTheChunk) {
  struct Case {
    const char* name;
    Block chunk;
    std::optional<std::string> function;  // none: fits
    std::size_t depth;
  };
  Case cases[] = {
      {"the chunk at the limit", nested(179), std::nullopt, 0},
      {"the chunk one past it", nested(180), "the main chunk", 181},
      // A body nests inside the statement that defines its function.
      {"a function at the limit", function(FunctionTarget::local("f"), 0, nested(178)), std::nullopt, 0},
      {"a function one past it", function(FunctionTarget::local("f"), 0, nested(179)), "function `f`", 181},
      {"siblings do not add up", in_do(nested(170), nested(170)), std::nullopt, 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto overflow = find_nesting_overflow(c.chunk);
    ASSERT_EQ(overflow.has_value(), c.function.has_value());
    if (!overflow) continue;
    EXPECT_EQ(overflow->function, *c.function);
    EXPECT_EQ(overflow->depth, c.depth);
  }
}

// Jumps Lua refuses to load: a `break` with no loop of its own function
// around it, a `goto continue` that sees no label. Loops and labels of an
// enclosing function do not count for a function defined inside them.
TEST(LuaLimits, JumpsNeedALoopOrLabelOfTheirOwnFunction) {
  auto one = [](Statement statement, std::size_t line = 0) {
    Block block;
    add(block, std::move(statement), line);
    return block;
  };
  auto brk = [&](std::size_t line = 0) { return one(Statement{Statement::Break{}}, line); };
  auto skip = [&](std::size_t line = 0) { return one(Statement{Statement::Goto{"continue"}}, line); };
  auto loop = [&](Block body) { return one(Statement{Statement::While{lua_ir::Expr::boolean(true), std::move(body)}}); };
  auto numeric = [&](Block body) { return one(Statement{Statement::NumericFor{"i", nullptr, std::move(body)}}); };
  auto labeled = [&](Block body) {
    add(body, Statement{Statement::Label{"continue"}});
    return body;
  };
  auto compact_break = [&](std::size_t line) {
    return one(Statement{Statement::CompactIf{lua_ir::Expr::name("x"), {lua_ir::InlineStatement::break_loop()}}},
               line);
  };
  auto closure_in = [&](Block host_body, Block closure_body) {
    add(host_body, Statement{Statement::Function{FunctionTarget::local("__t1"), {}, std::move(closure_body)}}, 9);
    return function(FunctionTarget::path({"M", "outer"}), 0, std::move(host_body));
  };
  struct Case {
    const char* name;
    Block chunk;
    std::optional<std::string> keyword;  // none: loads
    std::string function;
    std::size_t line;
  };
  Case cases[] = {
      {"break in a loop", loop(brk()), std::nullopt, "", 0},
      {"break deep in a numeric for", numeric(in_do(Block{}, in_do(Block{}, brk()))), std::nullopt, "", 0},
      {"continue to the label closing its loop", loop(labeled(in_do(Block{}, skip()))), std::nullopt, "", 0},
      {"continue out of an inner loop to an outer label", loop(labeled(numeric(skip()))), std::nullopt, "", 0},
      {"break in the chunk", brk(3), "break", "the top-level code", 3},
      {"compact break in the chunk", compact_break(4), "break", "the top-level code", 4},
      {"continue in a loop without a label", loop(skip(5)), "continue", "the top-level code", 5},
      // Lua lets a jump leave blocks for a label later in one around them.
      {"a label later in an enclosing block", [&] {
         Block chunk = loop(skip(6));
         add(chunk, Statement{Statement::Label{"continue"}});
         return chunk;
       }(), std::nullopt, "", 0},
      {"closure break with the loop outside it",
       loop(closure_in(Block{}, brk(8))), "break", "function `outer`", 8},
      {"closure continue with the label outside it",
       loop(labeled(closure_in(Block{}, skip(11)))), "continue", "function `outer`", 11},
      // A closure at the top level is a local function of the chunk.
      {"closure of the top-level code", loop(function(FunctionTarget::local("__t4"), 1, skip(12))), "continue",
       "the top-level code", 12},
      {"closure with loops of its own", closure_in(Block{}, loop(labeled(in_do(brk(), skip())))), std::nullopt, "", 0},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stray = find_stray_jump(c.chunk);
    ASSERT_EQ(stray.has_value(), c.keyword.has_value());
    if (!stray) continue;
    EXPECT_EQ(stray->keyword, *c.keyword);
    EXPECT_EQ(stray->function, c.function);
    EXPECT_EQ(stray->line, c.line);
    // The statement's place goes with it, so that it is reported there.
    EXPECT_EQ(stray->at.has_value(), c.line > 0);
    if (stray->at) {
      EXPECT_EQ(stray->at->line, c.line);
    }
  }
  // Shown at its place, the message names neither line nor function.
  EXPECT_EQ(stray_jump_message(StrayJump{"continue", "function `outer`", 11, lua_ir::SourceRange::at(40, 8, 11, 2)}),
            "`continue` has no loop to continue in the Lua it compiles to: a closure's body is not part of the loops "
            "around the closure, so leave the closure with `return` instead");
  EXPECT_EQ(stray_jump_message(StrayJump{"continue", "function `outer`", 11, std::nullopt}),
            "`continue` (line 11, function `outer`) has no loop to continue in the Lua it compiles to: a closure's "
            "body is not part of the loops around the closure, so leave the closure with `return` instead");
  EXPECT_TRUE(stray_jump_message(StrayJump{"break", "the top-level code", 0, std::nullopt})
                  .starts_with("`break` (the top-level code) has no loop to leave in the Lua it compiles to:"));
}

// The register count must never exceed what Lua's own code generator
// needs: a function it reports is one Lua refuses to load. Each shape is
// tried at sizes around Lua's limit, beside enough locals to reach it, and
// the count must agree with luac on every one.
TEST(LuaLimits, RegisterCountAgreesWithLua) {
  using lua_ir::Expr;
  using lua_ir::ExprList;
  auto name = [](std::size_t i) { return Expr::name("v" + std::to_string(i % 150)); };
  auto names = [&](std::size_t n) {
    ExprList out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(name(i));
    return out;
  };
  auto call = [&](std::size_t n) { return Expr::call(Expr::name("f"), names(n)); };
  auto concat = [&](std::size_t n) {
    Expr chain = name(n - 1);
    for (std::size_t i = n - 1; i-- > 0;) chain = Expr::binary(name(i), lua_ir::BinaryOp::Concat, chain);
    return chain;
  };
  using Shape = std::function<Statement(std::size_t)>;
  struct Case {
    const char* name;
    Shape statement;
    std::size_t crossing;  // the first size Lua refuses beside 151 locals
  };
  const Case cases[] = {
      {"call statement", [&](std::size_t n) { return Statement{Statement::Call{call(n)}}; }, 103},
      {"method call", [&](std::size_t n) {
         return Statement{Statement::Call{Expr::method_call(Expr::name("v0"), "m", names(n))}};
       }, 102},
      {"call as a local's value", [&](std::size_t n) { return Statement{Statement::Local{{"r"}, {call(n)}}}; }, 103},
      {"second of two values", [&](std::size_t n) {
         return Statement{Statement::Local{{"r", "s"}, {name(0), call(n)}}};
       }, 102},
      {"returned sum", [&](std::size_t n) {
         return Statement{Statement::Return{{Expr::binary(call(n), lua_ir::BinaryOp::Add, name(1))}}};
       }, 103},
      {"right operand of a sum", [&](std::size_t n) {
         return Statement{Statement::Return{{Expr::binary(call(2), lua_ir::BinaryOp::Add, call(n))}}};
       }, 102},
      {"argument of a call", [&](std::size_t n) {
         return Statement{Statement::Call{Expr::call(Expr::name("f"), {name(0), name(1), call(n)})}};
       }, 100},
      {"value in a table", [&](std::size_t n) {
         return Statement{Statement::Local{{"r"}, {Expr::table({lua_ir::TableField::positional(name(0)),
                                                                  lua_ir::TableField::positional(call(n))})}}};
       }, 101},
      {"chain of ..", [&](std::size_t n) { return Statement{Statement::Call{Expr::call(Expr::name("f"), {concat(n)})}}; },
       103},
      {"field of a call", [&](std::size_t n) {
         return Statement{Statement::Local{{"r"}, {Expr::field(call(n), "x")}}};
       }, 103},
      {"condition", [&](std::size_t n) {
         Block body;
         add(body, Statement{Statement::Break{}});
         return Statement{Statement::While{Expr::binary(call(n), lua_ir::BinaryOp::Eq, name(0)), std::move(body)}};
       }, 103},
  };
  for (const Case& c : cases) {
    for (std::size_t n = c.crossing - 2; n <= c.crossing + 1; ++n) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(n));
      Block body = locals(150);
      add(body, c.statement(n), 3);
      // A parameter beside the 150 locals: the limit falls within reach of
      // every shape above.
      Block chunk = function(FunctionTarget::local("g"), 1, std::move(body));
      ChunkLimits limits;
      limits.add(chunk);
      const auto overflow = limits.register_overflow();
      auto run = lua_ir::testing::luac_parse(lua_ir::print_with_source_map(chunk).text);
      ASSERT_TRUE(run) << "could not run luac5.4";
      const bool refused = run->status != 0;
      if (refused) {
        EXPECT_NE(run->output.find("too many registers"), std::string::npos) << run->output;
      }
      EXPECT_EQ(overflow.has_value(), refused) << run->output;
      EXPECT_EQ(refused, n >= c.crossing);
      if (overflow) {
        EXPECT_EQ(overflow->function, "function `g`");
        EXPECT_EQ(overflow->statement_line, 3u);
        EXPECT_GT(overflow->registers, kLuaRegisterLimit);
      }
    }
  }
}

// Upvalues are the locals of the functions around a function that it, or a
// function inside it, reads, and `_ENV` for a global. The count agrees with
// luac around Lua's limit of 255, with names from the chunk passed through
// a function to a closure inside it, and from an earlier piece of the chunk.
TEST(LuaLimits, UpvalueCountAgreesWithLua) {
  using lua_ir::Expr;
  // `f(name)` for each name: f is a global.
  auto reads = [](const std::vector<std::string>& names) {
    Block body;
    for (const std::string& name : names) add(body, Statement{Statement::Call{Expr::call(Expr::name("f"), {Expr::name(name)})}});
    return body;
  };
  auto named = [](const std::string& prefix, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
  };
  // The chunk declares `chunk_locals` o's, then g declares 150 v's and a
  // closure h reading `read` of the o's and every v.
  auto program = [&](std::size_t chunk_locals, std::size_t read, Block extra_in_h) {
    std::vector<std::string> names = named("o", read);
    const std::vector<std::string> vs = named("v", 150);
    names.insert(names.end(), vs.begin(), vs.end());
    Block h = reads(names);
    h.entries.insert(h.entries.end(), extra_in_h.entries.begin(), extra_in_h.entries.end());
    Block g = locals(150, "v");
    add(g, Statement{Statement::Function{FunctionTarget::local("h"), {}, std::move(h)}}, 4);
    Block chunk = locals(chunk_locals, "o");
    add(chunk, Statement{Statement::Function{FunctionTarget::local("g"), {}, std::move(g)}}, 2);
    return chunk;
  };
  struct Case {
    const char* name;
    Block chunk;
    std::optional<std::size_t> upvalues;  // none: loads
  };
  Block shadowing;
  add(shadowing, Statement{Statement::Local{{"o0"}, {}}});
  add(shadowing, Statement{Statement::Call{Expr::call(Expr::name("f"), {Expr::name("o0")})}});
  Case cases[] = {
      // 150 v's, the o's and `_ENV` for f.
      {"one under the limit", program(180, 103, Block{}), std::nullopt},
      {"at the limit", program(180, 104, Block{}), std::nullopt},
      {"one past it", program(180, 105, Block{}), 256},
      {"names read twice count once", program(180, 104, reads({"o0", "v1", "o2"})), std::nullopt},
      // A later local of h named like an outer one is h's own from there on.
      {"reading after shadowing", program(180, 104, std::move(shadowing)), std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkLimits limits;
    limits.add(c.chunk);
    const auto overflow = limits.upvalue_overflow();
    auto run = lua_ir::testing::luac_parse(lua_ir::print_with_source_map(c.chunk).text);
    ASSERT_TRUE(run) << "could not run luac5.4";
    EXPECT_EQ(run->status != 0, c.upvalues.has_value()) << run->output;
    if (run->status != 0) {
      EXPECT_NE(run->output.find("too many upvalues"), std::string::npos) << run->output;
    }
    ASSERT_EQ(overflow.has_value(), c.upvalues.has_value());
    if (!overflow) continue;
    EXPECT_EQ(overflow->upvalues, *c.upvalues);
    EXPECT_EQ(overflow->function, "closure `h` in function `g`");
    EXPECT_EQ(overflow->line, 4u);
  }

  // The chunk's locals declared in an earlier piece are in scope too.
  Block whole = program(180, 105, Block{});
  Block first;
  Block rest;
  for (std::size_t i = 0; i < whole.entries.size(); ++i) (i < 180 ? first : rest).entries.push_back(whole.entries[i]);
  ChunkLimits pieces;
  pieces.add(first);
  pieces.add(rest);
  const auto overflow = pieces.upvalue_overflow();
  ASSERT_TRUE(overflow.has_value());
  EXPECT_EQ(overflow->upvalues, 256u);
  EXPECT_EQ(upvalue_overflow_message(*overflow),
            "closure `h` in function `g` (line 4) would need 256 Lua upvalues (locals of the functions around it that it "
            "reads), more than Lua's limit of 255; pass some of them as arguments or move top-level functions into "
            "modules");
}

// The code generator checks a long chunk a piece at a time as it prints it;
// the answer must be the one the whole chunk gives.
TEST(LuaLimits, ChunkInPiecesAnswersAsTheWhole) {
  struct Case {
    const char* name;
    std::vector<Block> pieces;
    std::size_t chunk_base;
    std::size_t top_level;
    std::optional<std::string> crowded;  // local overflow, none: fits
    std::optional<std::string> deep;     // nesting overflow, none: fits
  };
  std::vector<Case> cases;
  auto piece_list = [](auto... blocks) {
    std::vector<Block> out;
    (out.push_back(std::move(blocks)), ...);
    return out;
  };
  cases.push_back({"a later block sees the earlier pieces' locals",
                   piece_list(locals(150), in_do(Block{}, locals(60))), 0, 150, "the main chunk", std::nullopt});
  cases.push_back({"top-level locals add up with the base", piece_list(locals(100), locals(100)), 1, 200,
                   "the main chunk", std::nullopt});
  cases.push_back({"a function in a later piece", piece_list(function(FunctionTarget::local("f"), 0, locals(10)),
                                                             function(FunctionTarget::path({"M", "g"}), 201, Block{})),
                   0, 1, "function `g`", std::nullopt});
  cases.push_back({"the deeper function wins", piece_list(nested(185), function(FunctionTarget::local("f"), 0, nested(186))),
                   0, 1, std::nullopt, "function `f`"});
  cases.push_back({"the chunk wins a tie", piece_list(function(FunctionTarget::local("f"), 0, nested(185)), nested(186)),
                   0, 1, std::nullopt, "the main chunk"});
  // The pieces' answer, the whole's answer and the expected function agree;
  // `count` is the figure both must report alike.
  auto agree = [](const auto& pieces, const auto& whole, const std::optional<std::string>& expected, auto count) {
    ASSERT_EQ(pieces.has_value(), expected.has_value());
    ASSERT_EQ(whole.has_value(), expected.has_value());
    if (!expected) return;
    EXPECT_EQ(pieces->function, *expected);
    EXPECT_EQ(whole->function, *expected);
    EXPECT_EQ((*pieces).*count, (*whole).*count);
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChunkLimits limits;
    Block whole;
    for (const Block& piece : c.pieces) {
      limits.add(piece);
      whole.entries.insert(whole.entries.end(), piece.entries.begin(), piece.entries.end());
    }
    EXPECT_EQ(limits.top_level_locals(), c.top_level);
    agree(limits.local_overflow(c.chunk_base), find_local_overflow(whole, c.chunk_base), c.crowded,
          &LocalOverflow::locals);
    agree(limits.nesting_overflow(), find_nesting_overflow(whole), c.deep, &NestingOverflow::depth);
  }
}

}  // namespace
}  // namespace kez::codegen
