// The walker is the one definition of a node's children: these cases pin
// its order and its reach (types inside bodies, patterns, the statements of
// a block), stopping, closures left out, and the writing variant.
#include "compiler/ast/walk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compiler/ast/dump.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::ast {
namespace {

// A failed block parse marks the test as failed but does not end it: the caller goes on with an
// empty block.
ast::Block parse_block(const std::string& text) {
  auto parser = parser::Parser::over_text(text, 3, parser::kFileNestingBudget);
  EXPECT_TRUE(parser.has_value());
  auto block = parser->parse_block();
  EXPECT_TRUE(block.has_value()) << text;
  return block ? std::move(*block) : ast::Block{};
}

// Records every node in pre-order: expressions by their source text,
// types and patterns by their dump, blocks and statements by a mark.
struct Trace : Visitor {
  // Keeps a reference, so the text must outlive the trace, and it has to be the text that was
  // parsed, because ranges are byte offsets into it.
  explicit Trace(const std::string& text) : text(text) {}
  bool expr(const Expr& e) override {
    out.push_back("e:" + text.substr(e.range.start, e.range.len));
    // Recorded before it is compared, so the node that stops the walk is the last entry and its
    // children are not visited.
    if (out.back() == stop_at) return true;
    return expr_children(e, *this);
  }
  bool block(const Block& b) override {
    out.push_back("{");
    return block_children(b, *this);
  }
  bool stmt(const Stmt& s) override {
    out.push_back(";");
    return stmt_children(s, *this);
  }
  bool pattern(const Pattern& p) override {
    out.push_back("p:" + dump(p));
    return pattern_children(p, *this);
  }
  bool type(const Type& t) override {
    out.push_back("t:" + dump(t));
    return type_children(t, *this);
  }
  bool enter_closures() const override { return closures; }

  const std::string& text;
  std::vector<std::string> out;
  std::string stop_at;
  bool closures = true;
};

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : " | ") + part;
  return out;
}

TEST(Walk, VisitsEveryChildInSourceOrder) {
  struct Case {
    std::string text;
    std::string trace;
  };
  // Each trace lists a node before its children. In the first case the annotation and its argument
  // i64 come before the call, and the callee f before 1 and x. A closure's types come before its
  // body, an else if arrives as an expression without a { of its own, and continue leaves only its
  // ; mark.
  const Case cases[] = {
      {"{ let v: Vec<i64> = f(1, x); }", "{ | ; | t:Vec<i64> | t:i64 | e:f(1, x) | e:f | e:1 | e:x"},
      {"{ xs.map::<(bool, &str)>(|a: i64| -> bool { a }) }",
       "{ | e:xs.map::<(bool, &str)>(|a: i64| -> bool { a }) | e:xs | t:(bool, &str) | t:bool | t:&str | t:str | "
       "e:|a: i64| -> bool { a } | t:i64 | t:bool | { | e:a"},
      {"{ while let Some(1..=2) = o { break 3; } }",
       "{ | ; | p:(TupleStruct Some (PatRangeInclusive 1 2)) | p:(PatRangeInclusive 1 2) | e:1 | e:2 | e:o | { | ; | "
       "e:3"},
      {"{ match x { A(y) | B if g => h, _ => 0 } }",
       "{ | e:match x { A(y) | B if g => h, _ => 0 } | e:x | p:(TupleStruct A y) | p:y | p:(Path B) | e:g | e:h | "
       "p:_ | e:0"},
      {"{ if let S { k: 4 } = s { a } else if c { b } else { d } }",
       "{ | e:if let S { k: 4 } = s { a } else if c { b } else { d } | p:(Struct S (k 4)) | p:4 | e:4 | e:s | { | e:a | "
       "e:if c { b } else { d } | e:c | { | e:b | { | e:d"},
      {"{ m[k] += #{ 1: [2], }; for i in 0..n { continue; } }",
       "{ | ; | e:m[k] += #{ 1: [2], } | e:m[k] | e:m | e:k | e:#{ 1: [2], } | e:1 | e:[2] | e:2 | ; | e:0..n | e:0 | "
       "e:n | { | ;"},
      {"{ let f: fn(i64) -> &mut T = g; return -P { a: q?, }.b; }",
       "{ | ; | t:fn(i64) -> &mut T | t:i64 | t:&mut T | t:T | e:g | ; | e:-P { a: q?, }.b | e:P { a: q?, }.b | "
       "e:P { a: q?, } | e:q? | e:q"},
  };
  for (const Case& c : cases) {
    const Block block = parse_block(c.text);
    Trace trace(c.text);
    // Started through the visitor's own callback and not block_children, so the outer { is
    // recorded too.
    EXPECT_FALSE(trace.block(block));
    EXPECT_EQ(joined(trace.out), c.trace) << c.text;
  }
}

// Once g(b) answers true, nothing after it appears: not its own g and b, not the argument c, not
// the tail d. The true travels up through the call and the statement to the outer block.
TEST(Walk, StopsAtTheFirstVisitorThatAnswersTrue) {
  const std::string text = "{ f(a, g(b), c); d }";
  const Block block = parse_block(text);
  Trace trace(text);
  trace.stop_at = "e:g(b)";
  EXPECT_TRUE(trace.block(block));
  EXPECT_EQ(joined(trace.out), "{ | ; | e:f(a, g(b), c) | e:f | e:a | e:g(b)");
}

TEST(Walk, ClosuresCanBeLeftOut) {
  const std::string text = "{ h(|x: i64| x + 1, y) }";
  const Block block = parse_block(text);
  Trace trace(text);
  trace.closures = false;
  EXPECT_FALSE(trace.block(block));
  // The closure itself is still recorded, but nothing from inside it, and the walk goes on to y.
  EXPECT_EQ(joined(trace.out), "{ | e:h(|x: i64| x + 1, y) | e:h | e:|x: i64| x + 1 | e:y");
}

// Walks skip their call into a leaf; that is only sound while a leaf has
// nothing below it, types included.
TEST(Walk, LeavesAreExactlyTheExpressionsWithoutChildren) {
  // Does not recurse, so count holds the direct children only. The comma expression counts and
  // then answers false, so the next child is visited. The pattern and type callbacks are
  // overridden because their defaults answer false without counting.
  struct Children : Visitor {
    bool expr(const Expr&) override { return ++count, false; }
    bool block(const Block&) override { return ++count, false; }
    bool pattern(const Pattern&) override { return ++count, false; }
    bool type(const Type&) override { return ++count, false; }
    int count = 0;
  };
  struct Check : Visitor {
    explicit Check(const std::string& text) : text(text) {}
    bool expr(const Expr& e) override {
      Children children;
      expr_children(e, children);
      // Checked both ways, so the text may hold no empty list, map or struct literal: such a node
      // has no children and yet is no leaf.
      EXPECT_EQ(is_leaf(e), children.count == 0) << text.substr(e.range.start, e.range.len);
      leaves += is_leaf(e) ? 1 : 0;
      return expr_children(e, *this);
    }
    bool block(const Block& b) override { return block_children(b, *this); }
    const std::string& text;
    int leaves = 0;
  };
  const std::string text =
      "{ let v = xs.map::<i64>(Vec::new); f(1, 2.5, \"s\", true, a::b) + -x.y[0]; "
      "let g = |q: i64| q; P { k: m } }";
  const Block block = parse_block(text);
  Check check(text);
  EXPECT_FALSE(check.block(block));
  // The exact total shows that the walk went all the way down, as the check in expr says nothing
  // of nodes it never reached.
  EXPECT_EQ(check.leaves, 12);  // xs Vec::new f 1 2.5 "s" true a::b x 0 q m
}

// The writing walk reaches the same nodes as the reading one.
TEST(Walk, WritingVisitorReachesEveryNodeTheReadingOneDoes) {
  // Writes 9 into the ids of expressions, tuple-struct patterns and named types; other patterns
  // and types are only walked through.
  struct Renumber : MutableVisitor {
    bool expr(Expr& e) override {
      e.id.file = 9;
      return expr_children(e, *this);
    }
    bool block(Block& b) override { return block_children(b, *this); }
    bool pattern(Pattern& p) override {
      if (auto* tuple = std::get_if<Pattern::TupleStruct>(&p)) tuple->id.file = 9;
      return pattern_children(p, *this);
    }
    bool type(Type& t) override {
      if (auto* named = std::get_if<Type::Named>(&t)) named->id.file = 9;
      return type_children(t, *this);
    }
  };
  // Reads the ids of the same three kinds of node, so one the writing walk missed shows up with
  // the file id the parser gave it.
  struct Files : Visitor {
    bool expr(const Expr& e) override {
      files.push_back(e.id.file);
      return expr_children(e, *this);
    }
    bool block(const Block& b) override { return block_children(b, *this); }
    bool pattern(const Pattern& p) override {
      if (auto* tuple = std::get_if<Pattern::TupleStruct>(&p)) files.push_back(tuple->id.file);
      return pattern_children(p, *this);
    }
    bool type(const Type& t) override {
      if (auto* named = std::get_if<Type::Named>(&t)) files.push_back(named->id.file);
      return type_children(t, *this);
    }
    std::vector<std::uint32_t> files;
  };
  Block block = parse_block(
      "{ let v: Vec<Option<i64>> = xs.iter().map(|p: P| match p { Some(q) => q, _ => 0 }).collect::<Vec<i64>>(); "
      "while let Some(Some(z)) = v.pop() { if z > 1 { break; } } }");
  Renumber renumber;
  renumber.block(block);
  Files files;
  files.block(block);
  // These are 15 expressions, 3 tuple-struct patterns and 6 named types. Fixing the number keeps
  // the next comparison from passing when both walks miss the same nodes.
  EXPECT_EQ(files.files.size(), 24u);
  EXPECT_EQ(files.files, std::vector<std::uint32_t>(files.files.size(), 9u));
}

}  // namespace
}  // namespace kez::ast
