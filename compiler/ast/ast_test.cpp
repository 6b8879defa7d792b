#include "compiler/ast/ast.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/large_stack.hpp"
#include "compiler/ast/dump.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::ast {
namespace {

Expr leaf(std::uint32_t local = 0) { return Expr(ExprKind::Path{{"a"}}, ExprId{0, local}, {}); }

Block block_with_tail(Expr tail) {
  Block b;
  b.tail = std::move(tail);
  return b;
}

// Each wrapper puts `inner` one level down in a different kind of node, the
// shapes that can grow without bound within the token budget (and a few
// that reach an expression through blocks, statements and patterns).
struct Wrapper {
  const char* label;
  std::function<Expr(Expr)> wrap;
};

std::vector<Wrapper> wrappers() {
  return {
      {"binary lhs", [](Expr e) { return Expr(ExprKind::Binary{BinOp::Add, std::move(e), leaf()}, {}, {}); }},
      {"call callee", [](Expr e) { return Expr(ExprKind::Call{std::move(e), {leaf()}}, {}, {}); }},
      {"method receiver",
       [](Expr e) { return Expr(ExprKind::MethodCall{std::move(e), {}, expr_kind::MethodCallExtra{"m", {}}}, {}, {}); }},
      {"field base", [](Expr e) { return Expr(ExprKind::Field{std::move(e), expr_kind::FieldExtra{"f", 0, 0, true}}, {}, {}); }},
      {"try", [](Expr e) { return Expr(ExprKind::Try{std::move(e)}, {}, {}); }},
      {"index base", [](Expr e) { return Expr(ExprKind::Index{std::move(e), leaf()}, {}, {}); }},
      {"else if", [](Expr e) {
         ElseBranch branch{ElseBranch::If{std::move(e)}};
         return Expr(ExprKind::If{leaf(), Block{}, std::move(branch)}, {}, {});
       }},
      {"block tail", [](Expr e) { return Expr(ExprKind::Block{block_with_tail(std::move(e))}, {}, {}); }},
      {"statement in block", [](Expr e) {
         Block b;
         b.stmts.push_back(Stmt::Expr{std::move(e)});
         b.blank_before.push_back(false);
         return Expr(ExprKind::Loop{std::move(b)}, {}, {});
       }},
      {"match arm body", [](Expr e) {
         std::vector<MatchArm> arms;
         arms.push_back(MatchArm{{Pattern::Wildcard{}}, std::move(e), std::nullopt});
         return Expr(ExprKind::Match{leaf(), std::move(arms)}, {}, {});
       }},
      {"closure body", [](Expr e) {
         return Expr(ExprKind::Closure{{}, std::nullopt, ClosureBody::Expr{std::move(e)}}, {}, {});
       }},
      {"vector element", [](Expr e) {
         std::vector<Expr> v;
         v.push_back(std::move(e));
         return Expr(ExprKind::VecLit{std::move(v)}, {}, {});
       }},
      {"pattern literal in if let", [](Expr e) {
         return Expr(ExprKind::IfLet{Pattern{Pattern::Literal{std::move(e)}}, leaf(), Block{}, {}}, {}, {});
       }},
  };
}

Expr chain(const Wrapper& w, std::size_t depth) {
  Expr e = leaf();
  for (std::size_t i = 0; i < depth; ++i) e = w.wrap(std::move(e));
  return e;
}

// The default 8 MiB stack of the test's main thread would overflow many
// times over if any of these freed recursively.
// 200,000 levels is already several times what that stack holds when
// every level costs a few destructor frames; the operator chain goes to the
// deepest the token budget admits.
TEST(ExprRelease, DeepChainsAreFreedWithoutRecursion) {
  { Expr e = chain(wrappers()[0], 500000); }
  for (const Wrapper& w : wrappers()) {
    SCOPED_TRACE(w.label);
    Expr e = chain(w, 200000);
  }
  Expr target = chain(wrappers()[1], 200000);
  target = leaf(7);  // assignment releases the old tree the same way
  EXPECT_EQ(target.id.local, 7u);
}

TEST(ExprRelease, ProgramHoldingDeepTreesIsFreed) {
  Program p;
  for (const Wrapper& w : wrappers()) {
    p.body.stmts.push_back(Stmt::Expr{chain(w, 50000)});
    p.body.blank_before.push_back(false);
  }
  FnDecl f;
  f.name = "f";
  f.body = block_with_tail(chain(wrappers()[0], 100000));
  p.items.push_back(std::move(f));
  p = Program{};
  EXPECT_TRUE(p.items.empty());
}

// At exit the main thread's thread-local objects are destroyed before the
// static ones; a static tree freed afterwards must not reuse the list that
// is already gone.
TEST(ExprReleaseDeathTest, StaticTreeIsFreedAfterThreadLocalsAtExit) {
  EXPECT_EXIT(
      {
        // Wide trees fill the list with thousands of entries at once: the
        // first leaves it with a large buffer, which is freed with the list;
        // freeing the second must not write into that buffer.
        auto wide = [] {
          std::vector<Expr> elements;
          for (int i = 0; i < 20000; ++i) elements.push_back(chain(wrappers()[0], 2));
          return Expr(ExprKind::VecLit{std::move(elements)}, {}, {});
        };
        { Expr warm_up = wide(); }
        static Expr kept = wide();
        std::exit(kept.id.local == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExprRelease, DeepCopyOnTheLargeStackIsIndependent) {
  const Wrapper& binary = wrappers()[0];
  std::size_t depth = core::run_with_large_stack([&] {
    Expr original = chain(binary, 200000);
    Expr copy = original;
    original = leaf();
    // Walk the copy's left spine: it must still be whole.
    std::size_t n = 0;
    const Expr* cur = &copy;
    while (const auto* b = std::get_if<ExprKind::Binary>(&cur->kind)) {
      ++n;
      cur = b->lhs.get();
    }
    return n;
  });
  EXPECT_EQ(depth, 200000u);
}

TEST(Box, CopiesDeeplyAndMovesOwnership) {
  Box<Type> a{Type::Named{"Vec", {Type::Unit{}}, TypeId{1, 2}}};
  Box<Type> b = a;
  std::get<Type::Named>(*a).name = "Changed";
  EXPECT_EQ(std::get<Type::Named>(*b).name, "Vec");
  EXPECT_EQ(std::get<Type::Named>(*b).args.size(), 1u);
  Box<Type> c = std::move(a);
  EXPECT_FALSE(a);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<Type::Named>(*c).name, "Changed");
  Box<Type> empty;
  Box<Type> empty_copy = empty;
  EXPECT_FALSE(empty_copy);
}

// Later phases compare tags numerically, so the variant order is part of the
// interface.
TEST(Tags, VariantOrderIsTheTag) {
  struct Case {
    std::size_t actual;
    std::size_t tag;
  };
  const std::vector<Case> cases = {
      {ExprKind(ExprKind::Int{}).index(), 0},       {ExprKind(ExprKind::Closure{}).index(), 5},
      {ExprKind(ExprKind::Path{}).index(), 6},      {ExprKind(ExprKind::Loop{}).index(), 9},
      {ExprKind(ExprKind::StructLit{}).index(), 13}, {ExprKind(ExprKind::Match{}).index(), 16},
      {ExprKind(ExprKind::If{}).index(), 19},       {ExprKind(ExprKind::IfLet{}).index(), 20},
      {ExprKind(ExprKind::Block{}).index(), 21},    {ExprKind(ExprKind::Assign{}).index(), 22},
      {Stmt(Stmt::Lua{}).index(), 0},               {Stmt(Stmt::Loop{}).index(), 5},
      {Stmt(Stmt::WhileLet{}).index(), 7},          {Stmt(Stmt::Continue{}).index(), 9},
      {Item(Item::Annotation{}).index(), 0},        {Item(Item::Fn{}).index(), 1},
      {Item(Item::Trait{}).index(), 5},             {Item(Item::Module{}).index(), 7},
      {Item(Item::Use{}).index(), 8},               {Pattern(Pattern::Literal{}).index(), 2},
      {Pattern(Pattern::Struct{}).index(), 6},      {Type(Type::Fn{}).index(), 2},
      {Type(Type::Unit{}).index(), 5},              {ChunkEntry(ChunkEntry::Stmt{}).index(), 1},
      {VariantKind(VariantKind::Struct{}).index(), 2},
      {static_cast<std::size_t>(BinOp::In), 14},    {static_cast<std::size_t>(BinOp::Coalesce), 13},
      {static_cast<std::size_t>(UnaryOp::Not), 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].actual, cases[i].tag) << "case " << i;
  }
}

TEST(Tags, BlockLikeKinds) {
  std::vector<std::size_t> block_like;
  const std::vector<ExprKind> all = {
      ExprKind::Int{},   ExprKind::Float{},     ExprKind::Str{},   ExprKind::Bool{},  ExprKind::VecLit{},
      ExprKind::Closure{}, ExprKind::Path{},    ExprKind::Unary{}, ExprKind::Binary{}, ExprKind::Loop{},
      ExprKind::Call{},  ExprKind::MethodCall{}, ExprKind::Field{}, ExprKind::StructLit{}, ExprKind::MapLit{},
      ExprKind::Try{},   ExprKind::Match{},     ExprKind::Range{}, ExprKind::Index{}, ExprKind::If{},
      ExprKind::IfLet{}, ExprKind::Block{},     ExprKind::Assign{}};
  ASSERT_EQ(all.size(), 23u);
  for (const ExprKind& k : all) {
    if (is_block_like(k)) block_like.push_back(k.index());
  }
  EXPECT_EQ(block_like, (std::vector<std::size_t>{9, 16, 19, 20, 21}));
}

TEST(Item, SetAttributesReplacesTheListOfEveryKind) {
  const std::vector<core::Attribute> old_attrs = {{"old", {}}};
  const std::vector<core::Attribute> new_attrs = {{"inline", {}},
                                                  {"cfg", {core::MetaItem{core::MetaItem::Word{"net"}}}}};
  std::vector<Item> items = {Item::Annotation{}, Item::Fn{}, Item::Struct{}, Item::Enum{}, Item::Impl{},
                             Item::Trait{},      Item::Extern{}, Item::Module{}, Item::Use{}};
  for (Item& item : items) {
    SCOPED_TRACE(item.index());
    item.set_attributes(old_attrs);
    EXPECT_EQ(item.attributes(), old_attrs);
    item.set_attributes(new_attrs);
    EXPECT_EQ(item.attributes(), new_attrs);
  }
  // The attributes land in the kind's own field, where later phases read them.
  EXPECT_EQ(std::get<FnDecl>(items[1]).attributes, new_attrs);
  EXPECT_EQ(std::get<TraitDecl>(items[5]).attributes, new_attrs);
  EXPECT_EQ(std::get<Item::Extern>(items[6]).abi, "C");
}

TEST(NodeId, OrdersByFileThenLocal) {
  std::vector<ExprId> ids = {{1, 0}, {0, 5}, {0, 2}, {1, 1}};
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<ExprId>{{0, 2}, {0, 5}, {1, 0}, {1, 1}}));
  EXPECT_NE((ExprId{0, 1}), (ExprId{1, 1}));
}

// The flags move from the object to a heap array at the 65th statement and
// grow in doublings; every flag must survive each move and copy.
TEST(BlankLines, KeepsEveryFlagAcrossGrowthCopiesAndMoves) {
  for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{63}, std::size_t{64},
                                  std::size_t{65}, std::size_t{128}, std::size_t{129}, std::size_t{1000}}) {
    SCOPED_TRACE(count);
    std::vector<bool> want;
    BlankLines lines;
    for (std::size_t i = 0; i < count; ++i) {
      const bool blank = (i * 7 + i / 3) % 5 < 2;
      want.push_back(blank);
      lines.push_back(blank);
    }
    ASSERT_EQ(lines.size(), count);
    EXPECT_EQ(lines.empty(), count == 0);
    EXPECT_EQ(std::vector<bool>(lines.begin(), lines.end()), want);

    BlankLines copy = lines;
    EXPECT_EQ(copy, lines);
    copy.push_back(true);
    EXPECT_EQ(copy.size(), count + 1);
    EXPECT_TRUE(copy[count]);
    EXPECT_EQ(std::vector<bool>(lines.begin(), lines.end()), want) << "the copy shares storage";

    BlankLines moved = std::move(lines);
    EXPECT_EQ(std::vector<bool>(moved.begin(), moved.end()), want);
    EXPECT_TRUE(lines.empty());
    lines.push_back(true);  // a moved-from list is empty and usable
    EXPECT_EQ(lines.size(), 1u);

    copy = moved;
    EXPECT_EQ(copy, moved);
    moved = BlankLines{};
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(std::vector<bool>(copy.begin(), copy.end()), want);
    copy.clear();
    EXPECT_TRUE(copy.empty());
  }
}

// Optional parts held in a Box read like the optional they replaced.
TEST(Box, StandsInForAnOptional) {
  std::optional<Type> written = Type::Named{"i64", {}, TypeId{0, 1}};
  Box<Type> from_optional = written;
  ASSERT_TRUE(from_optional.has_value());
  EXPECT_EQ(std::get<Type::Named>(*from_optional).name, "i64");
  Box<Type> absent = std::optional<Type>{};
  EXPECT_FALSE(absent.has_value());
  from_optional = std::nullopt;
  EXPECT_FALSE(from_optional);
  absent.emplace(Type::Unit{});
  EXPECT_TRUE(std::holds_alternative<Type::Unit>(*absent));
}

TEST(RareList, EmptyWithoutStorageAndCopiesDeeply) {
  RareList<Type> none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.size(), 0u);
  EXPECT_EQ(none.begin(), none.end());
  RareList<Type> from_empty = std::vector<Type>{};
  EXPECT_TRUE(from_empty.empty());

  RareList<Type> two = std::vector<Type>{Type::Named{"A", {}, {}}, Type::Unit{}};
  two.push_back(Type::Never{});
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(std::get<Type::Named>(two.front()).name, "A");
  std::vector<std::size_t> tags;
  for (const Type& t : two) tags.push_back(t.index());
  EXPECT_EQ(tags, (std::vector<std::size_t>{0, 5, 4}));

  RareList<Type> copy = two;
  std::get<Type::Named>(copy[0]).name = "B";
  EXPECT_EQ(std::get<Type::Named>(two[0]).name, "A");
  none.push_back(Type::Unit{});
  EXPECT_EQ(none.size(), 1u);
}

// A fixed list keeps its length beside its elements in one heap block; every
// length must read back in order through copies, moves and assignments, a
// copy must own its own elements, and each element must be destroyed exactly
// once whichever way the list ends.
TEST(List, EveryLengthReadsBackAndOwnsItsElements) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"x"}, {"a", "b"}, {"a_name_longer_than_the_small_string_buffer", "", "c"}};
  for (const auto& written : cases) {
    SCOPED_TRACE(testing::PrintToString(written));
    List<std::string> list(written);
    ASSERT_EQ(list.size(), written.size());
    EXPECT_EQ(list.empty(), written.empty());
    EXPECT_EQ(std::vector<std::string>(list.begin(), list.end()), written);
    std::span<const std::string> view = list;
    ASSERT_EQ(view.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(&view[i], &list[i]);
    if (written.empty()) {
      EXPECT_EQ(list.data(), nullptr);
      continue;
    }
    EXPECT_EQ(list.front(), written.front());
    EXPECT_EQ(list.back(), written.back());

    List<std::string> copy = list;
    EXPECT_EQ(copy, list);
    EXPECT_NE(copy.data(), list.data());
    copy[0] += "!";
    EXPECT_EQ(list[0], written[0]);
    EXPECT_NE(copy, list);

    List<std::string> moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved[0], written[0] + "!");
    moved = list;
    EXPECT_EQ(moved, list);
    moved = std::move(moved);
    EXPECT_EQ(moved, list);
    moved = List<std::string>{};
    EXPECT_TRUE(moved.empty());
  }
}

TEST(List, DestroysEachElementOnce) {
  auto counter = std::make_shared<int>(0);
  {
    List<std::shared_ptr<int>> list(std::vector<std::shared_ptr<int>>{counter, counter, counter});
    EXPECT_EQ(counter.use_count(), 4);
    List<std::shared_ptr<int>> copy = list;
    EXPECT_EQ(counter.use_count(), 7);
    copy = List<std::shared_ptr<int>>(std::vector<std::shared_ptr<int>>{counter});
    EXPECT_EQ(counter.use_count(), 5);
    List<std::shared_ptr<int>> moved = std::move(list);
    EXPECT_EQ(counter.use_count(), 5);
  }
  EXPECT_EQ(counter.use_count(), 1);
}

// A path holds one segment in place and longer paths on the heap; every
// shape must read back the same segments, contiguously, through copies and
// moves, and compare by content whichever storage it uses.
TEST(Segments, EveryLengthReadsBackInOrderThroughCopiesAndMoves) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"x"}, {"Event", "Added"}, {"a", "b", "c"}, {"a_name_longer_than_the_small_string_buffer"}};
  for (const auto& written : cases) {
    SCOPED_TRACE(testing::PrintToString(written));
    Segments segments(written);
    ASSERT_EQ(segments.size(), written.size());
    EXPECT_EQ(segments.empty(), written.empty());
    EXPECT_EQ(std::vector<std::string>(segments.begin(), segments.end()), written);
    std::span<const std::string> view = segments;
    ASSERT_EQ(view.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      EXPECT_EQ(segments[i], written[i]);
      EXPECT_EQ(&view[i], &segments[i]);
    }
    if (!written.empty()) {
      EXPECT_EQ(segments.front(), written.front());
      EXPECT_EQ(segments.back(), written.back());
    }

    Segments copy = segments;
    EXPECT_EQ(copy, segments);
    if (!written.empty()) {
      EXPECT_NE(copy.data(), segments.data());
    }
    Segments moved = std::move(copy);
    EXPECT_EQ(std::vector<std::string>(moved.begin(), moved.end()), written);
  }
}

TEST(Segments, OneSegmentFormEqualsTheListForm) {
  EXPECT_EQ(Segments(std::string("x")), Segments(std::vector<std::string>{"x"}));
  EXPECT_EQ(Segments(std::string("x")), (Segments{"x"}));
  EXPECT_NE(Segments(std::string("x")), (Segments{"x", "y"}));
  EXPECT_NE(Segments(std::string("x")), Segments(std::string("y")));
  EXPECT_NE(Segments(std::string("")), Segments());
  EXPECT_EQ(Segments(std::string("")).size(), 1u);
  // Built straight from the source text, the one segment is the same,
  // whether it fits the string's own buffer or not.
  const std::string source = "a_name_longer_than_a_small_string";
  EXPECT_EQ(Segments(std::in_place, std::string_view(source)), Segments(std::string(source)));
  EXPECT_EQ(Segments(std::in_place, std::string_view("x")), (Segments{"x"}));
  EXPECT_EQ(Segments(std::in_place, std::string_view()), Segments(std::string("")));
  // A default-built path has no segments, and its copies keep none.
  const Segments none;
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(Segments(none).empty());
  EXPECT_EQ(Segments(none), Segments(std::vector<std::string>{}));
}

// Expressions move on every box and list they join: every kind must arrive
// whole, with its id and range, and a kind that owns child expressions must
// leave a leaf behind, so that destroying the source frees nothing twice.
// Texts on either side of the string's own buffer are moved differently.
TEST(ExprMove, EveryKindArrivesWholeAndLeavesALeaf) {
  const std::vector<std::string> sources = {
      "12",
      "123456789012345678901234567890",
      "1.5",
      "\"s\"",
      "\"a string literal longer than the buffer\"",
      "true",
      "[1, x]",
      "|x| x + 1",
      "x",
      "a_name_of_exactly_16",
      "Event::Added",
      "-x",
      "a + b",
      "loop { break; }",
      "f(1, g)",
      "o.method(1)",
      "o.field",
      "P { a: 1, b }",
      "#{ 1: two }",
      "r?",
      "match x { A => 1, _ => 2 }",
      "a..b",
      "xs[0]",
      "if c { 1 } else { 2 }",
      "if let Some(v) = o { v } else { 0 }",
      "{ let y = 1; y }",
      "a = 1",
  };
  // Int, Float, Str, Bool and Path own no child expression.
  const std::set<std::size_t> leaves = {0, 1, 2, 3, 6};
  const DumpOptions exact{.ids = true, .ranges = true};
  std::set<std::size_t> tags;
  for (const std::string& source : sources) {
    SCOPED_TRACE(source);
    auto parser = parser::Parser::over_text(source, 3, parser::kFileNestingBudget);
    ASSERT_TRUE(parser.has_value());
    auto parsed = parser->parse_expr();
    ASSERT_TRUE(parsed.has_value());
    Expr& original = *parsed;
    const std::string tree = dump(original, exact);
    const std::size_t tag = original.kind.index();
    const ExprId id = original.id;
    const SourceRange range = original.range;
    tags.insert(tag);

    Expr moved(std::move(original));
    EXPECT_EQ(dump(moved, exact), tree);
    EXPECT_EQ(moved.kind.index(), tag);
    EXPECT_EQ(moved.id, id);
    EXPECT_EQ(moved.range, range);
    if (!leaves.contains(tag)) {
      EXPECT_EQ(original.kind.index(), 3u) << "the source keeps children";
    }

    // On through a box and a growing list, as the parser moves them.
    Box<Expr> boxed(std::move(moved));
    std::vector<Expr> list;
    list.push_back(std::move(*boxed));
    for (int i = 0; i < 8; ++i) list.emplace_back();
    EXPECT_EQ(dump(list.front(), exact), tree);
    Expr assigned;
    assigned = std::move(list.front());
    EXPECT_EQ(dump(assigned, exact), tree);
  }
  EXPECT_EQ(tags.size(), std::variant_size_v<ExprKind::variant>) << "a kind has no case above";
}

// Ranges are built from the size_t positions of the text; they must come
// out exact up to the 32-bit limit and never wrap past it.
TEST(SourceRange, BuiltFromWidePositionsWithoutWrapping) {
  constexpr std::size_t kMax = 0xFFFF'FFFFu;
  struct Case {
    std::size_t start, len, line;
    SourceRange want;
  };
  const std::vector<Case> cases = {
      {0, 0, 1, {0, 0, 1, 7}},
      {12, 5, 3, {12, 5, 3, 7}},
      {kMax - 1, 1, 9, {0xFFFF'FFFEu, 1, 9, 7}},
      // Only the line of a text of 4 GiB of line breaks can pass 32 bits:
      // it is held at the largest line rather than wrapped to a small one.
      {kMax, 0, kMax + 1, {0xFFFF'FFFFu, 0, 0xFFFF'FFFFu, 7}},
      {3, 0, std::size_t{1} << 40, {3, 0, 0xFFFF'FFFFu, 7}},
  };
  for (const Case& c : cases) {
    const SourceRange got = SourceRange::at(c.start, c.len, c.line, 7);
    EXPECT_EQ(got, c.want) << c.start << "+" << c.len;
    EXPECT_EQ(got.end(), c.start + c.len);
  }
  static_assert(sizeof(SourceRange) == 16);
}

TEST(SourceRangeDeathTest, OffsetsBeyond32BitsStopInsteadOfWrapping) {
  constexpr std::size_t kMax = 0xFFFF'FFFFu;
  EXPECT_DEATH(SourceRange::at(kMax + 1, 0, 1, 0), "source range beyond 32-bit offsets");
  EXPECT_DEATH(SourceRange::at(kMax, 1, 1, 0), "source range beyond 32-bit offsets");
  EXPECT_DEATH(SourceRange::at(0, kMax + 2, 1, 0), "source range beyond 32-bit offsets");
}

}  // namespace
}  // namespace kez::ast
