/*
 * Tests the lowering of syntax trees to bodies: the ids given out, the source map between ids and
 * ranges, the equality of bodies, the compact storage of literals and expressions, and the depth
 * limit. Source text goes through the parser and then `lower_text`, `lower_fn_body` or
 * `lower_chunk_body`, and the result is compared as ids, ranges or printed text; trees the parser
 * does not build are put together from `El` values. Ids are handed out children first, so expected
 * ids and orders follow from reading the source from the inside out.
 */
#include "server/analysis/body.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "server/analysis/body_test_support.hpp"
#include "server/analysis/depth.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using syntax::SyntaxKind;
using syntax::SyntaxNode;
using testing::BodyPrinter;
using testing::fixture;
using testing::lower_first_fn;
using testing::on_ordinary_stack;
using K = SyntaxKind;

// Turns ids into strings such as `Expr(1)`, so that expected lists can be written as text and a
// failed comparison prints readable ids.
std::vector<std::string> forms(const std::vector<SourceId>& ids) {
  std::vector<std::string> out;
  for (const SourceId& id : ids) out.push_back(debug_form(id));
  return out;
}

// Lowers the first top-level function of `text`. Its owner is definition 7, which expectations
// such as `Owner(7)` spell out and which tests calling `lower_fn_body` themselves must pass again
// to get an equal source map.
LoweredBody lower_text(const std::string& text, FileId file = FileId(1)) {
  return lower_first_fn(syntax::parse_source_file(text), file);
}

// ---- the source map

TEST(BodySourceMap, IdsAtListsInnermostFirstUpToTheOwner) {
  // `$0` marks the offset under test and is not part of the lowered text. In `fn f() { f(x); }`
  // that offset is 11, the range of `x` is 11..12, and the body block starts at 7.
  const auto f = fixture("fn f() { f($0x); }");
  const LoweredBody lowered = lower_text(f.text);
  // f: NameRef 0, Expr 0; x: NameRef 1, Expr 1; the call 2; the root block 3.
  EXPECT_EQ(forms(lowered.source_map.ids_at(FileId(1), *f.at)),
            (std::vector<std::string>{"Expr(1)", "NameRef(1)", "Expr(2)", "Expr(3)", "Owner(7)"}));
  // The offset at the end of `x` is outside it, still inside the call.
  EXPECT_EQ(forms(lowered.source_map.ids_at(FileId(1), *f.at + 1)),
            (std::vector<std::string>{"Expr(2)", "Expr(3)", "Owner(7)"}));
  // Outside the body block, only the owner.
  EXPECT_EQ(forms(lowered.source_map.ids_at(FileId(1), 0)), (std::vector<std::string>{"Owner(7)"}));
  // The same offset under another file's id finds nothing, because an offset has a meaning only
  // together with its file.
  EXPECT_TRUE(lowered.source_map.ids_at(FileId(2), *f.at).empty());
  // Past the owner's end nothing.
  EXPECT_TRUE(lowered.source_map.ids_at(FileId(1), static_cast<std::uint32_t>(f.text.size())).empty());
}

// A block's range runs from its `{` to its `}`, whatever stands between its
// header and the `{` (the tree keeps that blank inside the block node); a
// block without its `}` ends at its last token.
TEST(BodySourceMap, BlocksRangeFromBraceToBrace) {
  // The comment and line break before the inner `{` lie inside the block node, so a range taken
  // straight from the node would start too early and fail here.
  const std::string text = "fn f()\n{\n    if a  /* c */\n    {\n        1\n    } else {}\n    loop { 2 }\n}\n";
  const LoweredBody lowered = lower_text(text);
  std::vector<std::string> blocks;
  for (std::uint32_t id = 0; id < lowered.body.exprs.size(); ++id) {
    if (lowered.body.expr(ExprId(id)).get<Expr::Block>() == nullptr) continue;
    const SourceRange range = lowered.source_map.expr_range(ExprId(id));
    blocks.push_back(text.substr(range.start, range.end - range.start));
  }
  // The blocks were gathered in id order, which is children first: the two branches of the `if`,
  // then the loop's body, and the function's own block last.
  EXPECT_EQ(blocks, (std::vector<std::string>{"{\n        1\n    }", "{}", "{ 2 }",
                                              text.substr(text.find('{'), text.rfind('}') + 1 - text.find('{'))}));
  // Neither block is closed here. The last token is `1`, so the blank and the line break after it
  // stay outside the root's range.
  const std::string open = "fn f() { if a { 1 \n";
  const LoweredBody unclosed = lower_text(open);
  const SourceRange root = unclosed.source_map.expr_range(unclosed.body.root);
  EXPECT_EQ(open.substr(root.start, root.end - root.start), "{ if a { 1");
}

TEST(BodySourceMap, ZeroWidthPlaceholderIsFoundOnlyAtItsOffset) {
  // The missing initializer sits at offset 17 with the range 17..17. A half-open range of that
  // shape contains no offset by the usual `start <= offset < end`, so the lookup has to treat
  // empty ranges on their own; without that the placeholder could never be found from a position.
  const auto f = fixture("fn f() { let x = $0; }");
  const LoweredBody lowered = lower_text(f.text);
  const Stmt::Let& let = std::get<Stmt::Let>(lowered.body.expr(lowered.body.root).get<Expr::Block>()->stmts[0].kind);
  ASSERT_NE(lowered.body.expr(let.init).get<Expr::Missing>(), nullptr);
  const SourceId missing = SourceId::expr(let.init);
  auto has_missing = [&](std::uint32_t offset) {
    const auto ids = lowered.source_map.ids_at(FileId(1), offset);
    return std::find(ids.begin(), ids.end(), missing) != ids.end();
  };
  EXPECT_TRUE(has_missing(*f.at));
  // Being the narrowest range at this offset, the placeholder also has to come first in the
  // answer, ahead of the block around it.
  EXPECT_EQ(lowered.source_map.ids_at(FileId(1), *f.at).front(), missing);
  EXPECT_FALSE(has_missing(*f.at - 1));
  EXPECT_FALSE(has_missing(*f.at + 1));
}

// A chunk's owner and its root block both span the whole file. Each keeps an entry of its own over
// that range, and this test fixes the order of the two, which the ranges alone cannot decide.
TEST(BodySourceMap, ChunkOwnerAndRootBlockShareOneEntry) {
  const std::string text = "let a = 1;\nfn g() { let hidden = 2; }\nprint(a)\n";
  const auto parse = syntax::parse_source_file(text);
  const LoweredBody lowered = lower_chunk_body(DefId(3), FileId(4), parse.root);
  const BodyPrinter printer(lowered, std::nullopt);
  // The nested `fn g` leaves no statement behind, so `hidden` is not part of the chunk's body.
  // `print(a)` has no semicolon and so becomes the block's tail.
  EXPECT_EQ(printer.root(), "{ let a = 1; (call print a) }");
  EXPECT_TRUE(lowered.body.params.empty());

  const auto whole = static_cast<std::uint32_t>(text.size());
  std::vector<SourceId> spanning;
  for (const SourceEntry& entry : lowered.source_map.entries_by_start()) {
    if (entry.start == 0 && entry.end == whole) spanning.push_back(entry.id);
  }
  // With equal ranges the owner's entry comes first in start order, the outer one before the
  // inner.
  EXPECT_EQ(spanning, (std::vector<SourceId>{SourceId::owner(DefId(3)), SourceId::expr(lowered.body.root)}));

  // Offset 14 is the name `g` of the nested function, which the chunk's body does not hold; the
  // owner and the root block must still be found there. In a chunk the root block comes after the
  // owner, whereas in a function the owner ends the list.
  for (std::uint32_t offset : {0u, 5u, 14u, static_cast<std::uint32_t>(text.find("print"))}) {
    const auto ids = lowered.source_map.ids_at(FileId(4), offset);
    ASSERT_GE(ids.size(), 2u) << offset;
    EXPECT_EQ(ids[ids.size() - 2], SourceId::owner(DefId(3))) << offset;
    EXPECT_EQ(ids.back(), SourceId::expr(lowered.body.root)) << offset;
  }
}

// The whole file is the range 0..0, so both the owner and the root block are zero-width and are
// still found at offset 0. The root block exists even without any statement, which leaves exactly
// one expression with id 0.
TEST(BodySourceMap, EmptyFileGivesAnEmptyRootBlock) {
  const auto parse = syntax::parse_source_file("");
  const LoweredBody lowered = lower_chunk_body(DefId(0), FileId(1), parse.root);
  EXPECT_EQ(BodyPrinter(lowered, std::nullopt).root(), "{ }");
  EXPECT_EQ(lowered.body.exprs.size(), 1u);
  EXPECT_EQ(forms(lowered.source_map.ids_at(FileId(1), 0)), (std::vector<std::string>{"Owner(0)", "Expr(0)"}));
}

// Of a lookup's answer, the bindings and name references, in its order.
std::vector<std::string> name_forms(const std::vector<SourceId>& ids) {
  std::vector<SourceId> names;
  for (const SourceId& id : ids) {
    if (id.kind == SourceIdKind::Binding || id.kind == SourceIdKind::NameRef) names.push_back(id);
  }
  return forms(names);
}

// The indexed lookups answer what a scan of every range answers, at every
// offset of bodies with nested, equal, zero-width and broken ranges; the
// lookup of names alone answers the names of the whole answer.
TEST(BodySourceMap, IndexedLookupAgreesWithAScanEverywhere) {
  // The second text is broken on purpose, to give placeholders and ranges that recovery produced;
  // the others bring shorthand fields, closures in closures, chains and loops.
  const std::vector<std::string> texts = {
      "let a = 1;\nlet s = S { a, b: a + a + a };\nlet f = |x: i64| |y: i64| { x + y };\n"
      "match s { S { a, .. } => f(a)(2), _ => 0 };\nif let Some(v) = o { v } else if a > 1 { 2 } else { 3 };\n",
      "let x = ;\nfn g( { ]\nlet y = x.;\nwhile { }\nlet z = [1, , 3];\nmatch { => }\n",
      "a.b().c?.d[0] ?? e;\nfor i in 0..10 { if i == 2 { continue; } break; }\n",
  };
  for (const std::string& text : texts) {
    const auto parse = syntax::parse_source_file(text);
    const LoweredBody lowered = lower_chunk_body(DefId(2), FileId(1), parse.root);
    // One entry per id, the owner's included.
    const Body& body = lowered.body;
    // Parameters add nothing to the sum, since `params` holds ids of entries already counted in
    // `bindings`. Exit ranges have no ids and so no entry either.
    ASSERT_EQ(lowered.source_map.entries_by_start().size(),
              1 + body.exprs.size() + body.pats.size() + body.bindings.size() + body.name_refs.size());
    const BodySourceMap& map = lowered.source_map;
    // The loop runs one past the text's length, so it covers the end offset, where a zero-width
    // range may still lie, and one offset beyond the text.
    for (std::uint32_t offset = 0; offset <= text.size() + 1; ++offset) {
      // The plain scan is the reference answer. The comparison includes the order of the ids, not
      // just which ones are found.
      const std::vector<SourceId> scanned = map.ids_at_by_scan(FileId(1), offset);
      EXPECT_EQ(forms(map.ids_at(FileId(1), offset)), forms(scanned)) << text << " at " << offset;
      EXPECT_EQ(forms(map.name_ids_at(FileId(1), offset)), name_forms(scanned)) << text << " at " << offset;
    }
    EXPECT_TRUE(lowered.source_map.ids_at(FileId(2), 0).empty());
    EXPECT_TRUE(lowered.source_map.name_ids_at(FileId(2), 0).empty());
  }
}

// Every name of a chunk of 20,000 calls is looked up at its own place, as
// the reference index does: each answer holds that name. A scan of all
// ranges per lookup made this the square of the chunk's size.
TEST(BodySourceMap, EveryNameOfALargeChunkIsFoundAtItsPlace) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "f(" + std::to_string(i) + ");\n";
  const auto parse = syntax::parse_source_file(text);
  const LoweredBody lowered = lower_chunk_body(DefId(0), FileId(1), parse.root);
  // The arguments are number literals, so the only name in each call is `f`, and name `i` belongs
  // to call `i`.
  ASSERT_EQ(lowered.body.name_refs.size(), 20000u);
  for (std::uint32_t i = 0; i < lowered.body.name_refs.size(); ++i) {
    const SourceRange range = lowered.source_map.name_ref_range(NameRefId(i));
    const auto ids = lowered.source_map.ids_at(FileId(1), range.start);
    ASSERT_EQ(ids.size(), 5u) << i;  // its path, the name, the call, the chunk's block and its owner
    EXPECT_EQ(ids[1], SourceId::name_ref(NameRefId(i))) << i;
  }
}

// ---- ids: dense, children first

std::vector<ExprId> child_exprs(const Expr& e) {
  // Collects the direct child expressions of `e`. Statements have no expression id, so the
  // expressions in a block's statements count as children of the block itself. Kinds not handled
  // below are taken as leaves: a new kind that holds expressions has to be added here, or its
  // operands are reported as having no parent. The callers mark, add up or take the minimum, so
  // the order of the result does not matter to them.
  std::vector<ExprId> out;
  // A condition is either a `let` with a value or a plain expression. The pattern of the `let` is
  // left out, as patterns have an id list of their own.
  auto cond = [&](const Condition& c) {
    if (const auto* let = std::get_if<Condition::Let>(&c.value)) {
      out.push_back(let->value);
    } else {
      out.push_back(std::get<Condition::Expr>(c.value).expr);
    }
  };
  auto stmt = [&](const Stmt& s) {
    std::visit(
        [&](const auto& k) {
          using T = std::decay_t<decltype(k)>;
          // The tests have to be `if constexpr`: the visitor is compiled once for every statement
          // kind, and a plain `if` would need each kind to have a field such as `init`.
          if constexpr (std::is_same_v<T, Stmt::Let>) out.push_back(k.init);
          if constexpr (std::is_same_v<T, Stmt::Expr>) out.push_back(k.expr);
          if constexpr (std::is_same_v<T, Stmt::Return> || std::is_same_v<T, Stmt::Break>) {
            // `return` and `break` may stand without a value and then add no child.
            if (k.value) out.push_back(*k.value);
          }
          if constexpr (std::is_same_v<T, Stmt::While>) {
            cond(k.condition);
            out.push_back(k.body);
          }
          if constexpr (std::is_same_v<T, Stmt::Loop>) out.push_back(k.body);
          if constexpr (std::is_same_v<T, Stmt::For>) {
            out.push_back(k.iterable);
            out.push_back(k.body);
          }
        },
        s.kind);
  };
  e.visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, Expr::Unary> || std::is_same_v<T, Expr::Try>) out.push_back(k.operand);
        if constexpr (std::is_same_v<T, Expr::Binary>) out.insert(out.end(), {k.lhs, k.rhs});
        if constexpr (std::is_same_v<T, Expr::Range>) out.insert(out.end(), {k.low, k.high});
        if constexpr (std::is_same_v<T, Expr::Closure> || std::is_same_v<T, Expr::Loop>) out.push_back(k.body);
        if constexpr (std::is_same_v<T, Expr::Assign>) out.insert(out.end(), {k.target, k.value});
        if constexpr (std::is_same_v<T, Expr::Call>) {
          out.push_back(k.callee);
          out.insert(out.end(), k.args.begin(), k.args.end());
        }
        if constexpr (std::is_same_v<T, Expr::MethodCall>) {
          out.push_back(k.receiver);
          out.insert(out.end(), k.args.begin(), k.args.end());
        }
        if constexpr (std::is_same_v<T, Expr::Field>) out.push_back(k.receiver);
        if constexpr (std::is_same_v<T, Expr::Index>) out.insert(out.end(), {k.base, k.index});
        if constexpr (std::is_same_v<T, Expr::Paren>) out.push_back(k.inner);
        if constexpr (std::is_same_v<T, Expr::If>) {
          cond(k.condition);
          out.push_back(k.then_branch);
          if (k.else_branch) out.push_back(*k.else_branch);
        }
        if constexpr (std::is_same_v<T, Expr::Match>) {
          out.push_back(k.scrutinee);
          // An arm gives up to two children, its guard and its body, and they hang directly below
          // the match because an arm has no expression id.
          for (const MatchArm& arm : k.arms) {
            if (arm.guard) out.push_back(*arm.guard);
            out.push_back(arm.body);
          }
        }
        if constexpr (std::is_same_v<T, Expr::StructLit>) {
          for (const FieldInit& f : k.fields) out.push_back(f.value);
        }
        if constexpr (std::is_same_v<T, Expr::Table>) {
          // A table's keys are expressions too, so each entry adds two children.
          for (const auto& [key, value] : k.entries) out.insert(out.end(), {key, value});
        }
        if constexpr (std::is_same_v<T, Expr::Array>) out.insert(out.end(), k.elements.begin(), k.elements.end());
        if constexpr (std::is_same_v<T, Expr::Block>) {
          for (const Stmt& s : k.stmts) stmt(s);
          if (k.tail) out.push_back(*k.tail);
        }
      });
  return out;
}

// Checks the numbering that other code builds on: each list has exactly one range per item,
// children come before their parent, the expressions form one tree, and each subtree takes up one
// unbroken run of ids.
TEST(BodyIds, DenseAndAllocatedChildrenFirst) {
  // The sources together use many of the expression and statement kinds. The last one is
  // malformed, so that the rules are also checked on bodies with placeholders.
  const char* sources[] = {
      "fn f(a: i64) { let b = a + 1 * 2; if let Some(c) = g(b)? { c.m::<i64>(1, [2, 3]) } else { -b } }",
      "fn f() { match x { Some(y) if y > 0 => #{ k: y }, P { q, r: 1 } => q, _ => 0 } }",
      "fn f() { for i in 0..10 { while i < 3 { x[i] += 1; } } let h = |p| p.f; return h(P { s }); }",
      "fn f() { let = ; match { => } if { } else obj. ?. ( ) }",
  };
  for (const char* source : sources) {
    const LoweredBody lowered = lower_text(source);
    const Body& body = lowered.body;
    const BodySourceMap& map = lowered.source_map;
    ASSERT_EQ(map.expr_ranges.size(), body.exprs.size()) << source;
    ASSERT_EQ(map.pat_ranges.size(), body.pats.size()) << source;
    ASSERT_EQ(map.binding_ranges.size(), body.bindings.size()) << source;
    ASSERT_EQ(map.name_ref_ranges.size(), body.name_refs.size()) << source;
    // The root is lowered after everything below it and so has the last id.
    EXPECT_EQ(body.root.value + 1, body.exprs.size()) << source;
    std::vector<bool> seen(body.exprs.size(), false);
    for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
      for (ExprId child : child_exprs(body.exprs[i])) {
        // A child's id has to be below its parent's, which also rules out cycles.
        EXPECT_LT(child.value, i) << source;
        EXPECT_FALSE(seen[child.value]) << "expression " << child.value << " has two parents in " << source;
        seen[child.value] = true;
      }
    }
    // Every expression but the root hangs below exactly one parent.
    for (std::uint32_t i = 0; i + 1 < body.exprs.size(); ++i) EXPECT_TRUE(seen[i]) << i << " in " << source;
    // And a subtree's ids run without a gap up to its root, so the ids a
    // block's later statements hold are one range: inference reads the
    // calls after a `let` that way.
    std::vector<std::uint32_t> lowest(body.exprs.size());
    // One forward pass is enough, because a child's id is lower and its `lowest` and `size` are
    // final when the parent is reached. For `a + b` with ids 0, 1 and 2, the sum has `lowest` 0
    // and `size` 3.
    std::vector<std::uint32_t> size(body.exprs.size(), 1);
    for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
      lowest[i] = i;
      for (ExprId child : child_exprs(body.exprs[i])) {
        lowest[i] = std::min(lowest[i], lowest[child.value]);
        size[i] += size[child.value];
      }
      // The run from the lowest id to the subtree's root must be as long as the subtree. If
      // expression 4 had just the leaves 1 and 3 below it, the run would be 4 long and the size 3,
      // which shows a foreign id in between.
      EXPECT_EQ(i - lowest[i] + 1, size[i]) << "expression " << i << " in " << source;
    }
  }
}

// Pins the exact ids of the smallest case: `a` is 0, `b` is 1 and the sum 2. The sum is the
// block's tail because no semicolon follows it.
TEST(BodyIds, OperandsBeforeTheirExpression) {
  const LoweredBody lowered = lower_text("fn f() { a + b }");
  const Expr::Block* root = lowered.body.expr(lowered.body.root).get<Expr::Block>();
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(root->tail);
  const Expr::Binary* binary = lowered.body.expr(*root->tail).get<Expr::Binary>();
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->lhs, ExprId(0));
  EXPECT_EQ(binary->rhs, ExprId(1));
  EXPECT_EQ(*root->tail, ExprId(2));
}

// An id is checked against the length of the list it indexes, and going past it ends the process
// instead of reading foreign memory. The body has two expressions, `a` and the block, so 2 is the
// first bad id; it has no bindings or patterns, so there even 0 is out of range.
TEST(BodyIdsDeathTest, IdFromAnotherBodyStops) {
  const LoweredBody small = lower_text("fn f() { a }");
  const auto big_id = ExprId(static_cast<std::uint32_t>(small.body.exprs.size()));
  EXPECT_DEATH((void)small.body.expr(big_id), "body id out of range");
  EXPECT_DEATH((void)small.body.binding(BindingId(0)), "body id out of range");
  EXPECT_DEATH((void)small.source_map.pat_range(PatId(0)), "body id out of range");
}

// ---- equality

TEST(BodyEquality, StructuralAndBlindToPositions) {
  // `BaseDb::body_with_source_map` keeps the earlier `Body` object when the new one compares
  // equal, and with it the local resolution built on it. That pays off only if an edit that merely
  // moves text leaves the body equal, while a changed operator, name or type must make it differ,
  // or stale results would be served.
  const LoweredBody a = lower_text("fn f(x: i64) { let y = x + 1; y }");
  const LoweredBody moved = lower_text("\n\n  fn f( x : i64 )\n{\n  let y=x   +1 ;\n  y\n}");
  const LoweredBody other_op = lower_text("fn f(x: i64) { let y = x - 1; y }");
  const LoweredBody other_name = lower_text("fn f(x: i64) { let z = x + 1; z }");
  const LoweredBody other_type = lower_text("fn f(x: f64) { let y = x + 1; y }");
  EXPECT_EQ(a.body, moved.body);
  // The positions live in the source map alone, which is why it differs here although the bodies
  // are equal.
  EXPECT_NE(a.source_map.expr_ranges, moved.source_map.expr_ranges);
  EXPECT_NE(a.body, other_op.body);
  EXPECT_NE(a.body, other_name.body);
  EXPECT_NE(a.body, other_type.body);
}

// An earlier lowering of the same definition, given when it is lowered
// again after an edit, sizes the lists and nothing else: a larger, a
// smaller and an unrelated earlier body all give what lowering afresh does.
TEST(BodyEquality, AnEarlierBodyOnlySizesTheLists) {
  // Two hundred `let` statements make this body far longer than the others, so the pairs below
  // include a step from long to short and one from short to long.
  std::string large = "fn f(x: i64) {\n";
  for (int i = 0; i < 200; ++i) large += "  let v" + std::to_string(i) + " = x + " + std::to_string(i) + ";\n";
  large += "  x\n}\n";
  const std::string sources[] = {
      "fn f(x: i64) { let y = x + 1; y }",
      "fn f(x: i64) { match x { 1 | 2 => { let [a, b] = g(); a }, _ => |c: i64| c * x } }",
      "fn f() { while let Some(v) = it.next() { if v { break; } else { continue; } } }",
      "fn f() {}",
      large,
  };
  for (const std::string& now : sources) {
    const LoweredBody fresh = lower_text(now);
    // Each text is also paired with itself, which is the case of a file edited somewhere outside
    // this body.
    for (const std::string& before : sources) {
      const LoweredBody earlier = lower_text(before);
      const auto parse = syntax::parse_source_file(now);
      const syntax::SyntaxNode fn = *parse.root.first_child();
      // The definition and file ids must be the ones `lower_text` uses, because the owner's id is
      // part of the entries compared below.
      const LoweredBody again = lower_fn_body(DefId(7), FileId(1), fn, &earlier.body);
      SCOPED_TRACE(now + " after " + before);
      EXPECT_EQ(again.body, fresh.body);
      EXPECT_EQ(again.source_map.expr_ranges, fresh.source_map.expr_ranges);
      EXPECT_EQ(again.source_map.pat_ranges, fresh.source_map.pat_ranges);
      EXPECT_EQ(again.source_map.binding_ranges, fresh.source_map.binding_ranges);
      EXPECT_EQ(again.source_map.name_ref_ranges, fresh.source_map.name_ref_ranges);
      // Exits have no ids and do not show up among the entries, so a stale exit would be noticed
      // only by comparing this list.
      EXPECT_EQ(again.source_map.exit_ranges, fresh.source_map.exit_ranges);
      EXPECT_EQ(again.source_map.entries_by_start(), fresh.source_map.entries_by_start());
      EXPECT_EQ(again.source_map.name_entries_by_start(), fresh.source_map.name_entries_by_start());
    }
  }
}

// The room each list of a lowered body holds, in items.
std::vector<std::size_t> list_room(const LoweredBody& lowered) {
  // Reads capacities, not sizes, in a fixed order, so two results can be compared list by list.
  const Body& body = lowered.body;
  const BodySourceMap& map = lowered.source_map;
  return {body.params.capacity(),         body.exprs.capacity(),          body.pats.capacity(),
          body.bindings.capacity(),       body.name_refs.capacity(),      map.expr_ranges.capacity(),
          map.pat_ranges.capacity(),      map.binding_ranges.capacity(),  map.name_ref_ranges.capacity(),
          map.exit_ranges.capacity()};
}

// Every edit of a file lowers each of its bodies again with the one before
// as the earlier lowering. A body of short lists then holds the room it held
// when first lowered, however often its file is edited; a body whose lists
// are long enough to be given room ahead holds no more after ten edits than
// after one, and that room is a sliver of its items.
TEST(BodyEquality, LoweringAgainAndAgainHoldsNoMoreRoom) {
  // Each `let` here gives three expressions, the name `x`, the number and the sum. With the tail
  // and the block that makes 3 * 600 + 2 = 1802.
  std::string long_body = "fn f(x: i64) {\n";
  for (int i = 0; i < 600; ++i) long_body += "  let v" + std::to_string(i) + " = x + " + std::to_string(i) + ";\n";
  long_body += "  x\n}\n";
  struct Case {
    std::string name;
    std::string text;
    // Whether the body's lists are long enough to be given room ahead. If not, lowering again must
    // hold exactly the room of the first lowering.
    bool given_room;
  };
  const std::vector<Case> cases = {
      {"one let", "fn f(x: i64) { let y = x + 1; y }", false},
      {"match, closure, slice pattern",
       "fn f(x: i64) { match x { 1 | 2 => { let [a, b] = g(); a }, _ => |c: i64| c * x } }", false},
      {"loop with exits", "fn f() { while let Some(v) = it.next() { if v { break; } else { continue; } } }", false},
      {"empty", "fn f() {}", false},
      {"lists past the reserved length", long_body, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parse = syntax::parse_source_file(c.text);
    const syntax::SyntaxNode fn = *parse.root.first_child();
    const LoweredBody fresh = lower_fn_body(DefId(7), FileId(1), fn, nullptr);
    // The first lowering that has an earlier body to go by. Its room is the measure for the later
    // ones: if the room grew with what the earlier lists held, it would creep up with every edit.
    LoweredBody previous = lower_fn_body(DefId(7), FileId(1), fn, &fresh.body);
    const std::vector<std::size_t> after_one = list_room(previous);
    for (int edit = 2; edit <= 10; ++edit) {
      // `next` is finished before `previous` is replaced, since the lowering reads the earlier
      // body. It is then moved and not copied, because a copied vector need not keep its capacity
      // and the measurement would be lost.
      LoweredBody next = lower_fn_body(DefId(7), FileId(1), fn, &previous.body);
      previous = std::move(next);
    }
    EXPECT_EQ(list_room(previous), after_one);
    if (!c.given_room) {
      EXPECT_EQ(after_one, list_room(fresh));
      continue;
    }
    // Makes sure the long case really reaches the reserved length; otherwise the bound below would
    // say nothing about reserved room.
    EXPECT_GE(fresh.body.exprs.size(), kReservedListItems);
    const std::size_t exprs = previous.body.exprs.size();
    // The spare room may be a thirty-second of the items plus 16. For 1802 expressions that is
    // 1802 + 56 + 16 = 1874.
    EXPECT_LE(previous.body.exprs.capacity(), exprs + exprs / 32 + 16);
  }
}

// ---- compact records

// A literal's text is kept in place up to 12 bytes and on the heap beyond:
// each length around that edge reads back as written through copies,
// moves and assignments between the two forms.
TEST(LiteralText, KeepsEveryLengthThroughCopiesAndMoves) {
  // The quotes count towards the length: the third text has 12 bytes and is the longest one kept
  // in place, the fourth has 13 and is the shortest one on the heap.
  const std::vector<std::string> texts = {"", "1", "\"abcdefghij\"", "\"abcdefghijk\"", "1234567890123",
                                          std::string(200, 'x')};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    LiteralText held(text);
    EXPECT_EQ(held.view(), text);
    EXPECT_EQ(held.size(), text.size());
    LiteralText copy = held;
    // Overwriting `held` after the copy shows that `copy` has its own text and does not share
    // storage.
    held = LiteralText("other");
    EXPECT_EQ(copy, text);
    EXPECT_EQ(held, "other");
    LiteralText moved = std::move(copy);
    EXPECT_EQ(moved, text);
    // Pairs each text with each other one, so assignment is tried in all four directions between
    // the in-place and the heap form.
    for (const std::string& other : texts) {
      LiteralText target(other);
      target = moved;
      EXPECT_EQ(target, text);
      LiteralText source(other);
      // `target` now holds `text` and has to give it up for `other`; the move brings it back from
      // one form to the other.
      target = std::move(source);
      EXPECT_EQ(target, other);
    }
    // Assigning through a const reference to the same object picks the copy assignment. An
    // assignment that released the old text before reading the new one would lose it here.
    const LiteralText& same = moved;
    moved = same;
    EXPECT_EQ(moved, text);
    EXPECT_EQ(static_cast<std::string>(moved), text);
  }
  // The two texts differ in their last byte alone, beyond what fits in place, so equality must
  // read the text on the heap. The next pair shows that a shared prefix does not make texts equal.
  EXPECT_NE(LiteralText("1234567890123"), LiteralText("1234567890124"));
  EXPECT_NE(LiteralText("12"), LiteralText("123"));
}

// Calls, blocks, closures and the other kinds kept out of line read back
// through `get` as the lowering made them, and a copied body is equal to
// its original and stays whole once the original is gone.
TEST(ExprKinds, OutOfLineKindsReadBackAndCopyDeeply) {
  const std::string text =
      "fn f(p: P) { let c = |v: i64| -> i64 { v }; if p.ok() { g(1, 2) } else { m(); "
      "match p { P { x } => x, _ => 0 } }; P { x: 1 }.x; \"a string longer than twelve\" }";
  // Held by pointer so that the original can be destroyed below while the copy is still in use.
  auto lowered = std::make_unique<LoweredBody>(lower_text(text));
  const Body copy = lowered->body;
  EXPECT_EQ(copy, lowered->body);
  // One counter per kind, in the order of the lines below. Some add up arguments, arms or fields,
  // so that the contents are checked and not just the presence of the kind.
  std::vector<int> seen(8, 0);
  for (const Expr& e : lowered->body.exprs) {
    if (const auto* call = e.get<Expr::Call>()) seen[0] += static_cast<int>(call->args.size());
    if (const auto* method = e.get<Expr::MethodCall>()) seen[1] += method->args.empty();
    if (const auto* closure = e.get<Expr::Closure>()) seen[2] += closure->params.size() == 1 && closure->ret_type;
    if (const auto* branch = e.get<Expr::If>()) seen[3] += branch->else_branch.has_value();
    if (const auto* m = e.get<Expr::Match>()) seen[4] += static_cast<int>(m->arms.size());
    if (const auto* s = e.get<Expr::StructLit>()) seen[5] += static_cast<int>(s->fields.size());
    seen[6] += e.get<Expr::Block>() != nullptr;
    if (const auto* l = e.get<Expr::Literal>()) seen[7] += l->text == "\"a string longer than twelve\"";
    // A kind held in place is never read as one kept out of line.
    if (e.get<Expr::Path>() != nullptr) {
      EXPECT_EQ(e.get<Expr::Call>(), nullptr);
    }
  }
  // g(1, 2) and m(); the method call; the closure; the if; two arms; one
  // field; the blocks of f, the closure, both branches; the long literal.
  EXPECT_EQ(seen, (std::vector<int>{2, 1, 1, 1, 2, 1, 4, 1}));
  const std::string printed = BodyPrinter(*lowered, std::nullopt).expr(lowered->body.root);
  // The printer takes a body together with its source map, so the map is copied as well before the
  // original goes.
  const BodySourceMap map = lowered->source_map;
  // From here on a copy that shared out-of-line parts with the original would read freed memory or
  // print something else.
  lowered.reset();
  const LoweredBody copied{copy, map};
  EXPECT_EQ(BodyPrinter(copied, std::nullopt).expr(copy.root), printed);
}

// ---- entry points: parameters and receivers

struct ParamCase {
  // `params` and `root` are what `BodyPrinter` prints for the source. In them `?@5` is a
  // placeholder at offset 5, as in `fn f(: i64) {}`, where the parameter's name should stand right
  // after the `(`.
  const char* source;
  const char* params;
  const char* root;
};

// The receiver is printed as the first parameter. `&self` and `self` print alike, while `&mut
// self` shows its `mut`. A function without a block still gets a root, a placeholder at the end of
// its text: offset 6 for `fn f()`.
TEST(LowerFnBodyEntry, ParametersReceiversAndRoot) {
  const ParamCase cases[] = {
      {"fn f(a: i64, b) { a }", "a: i64, b: <missing type>", "{ a }"},
      {"impl S { fn m(&mut self, x: i64) {} }", "mut self, x: i64", "{ }"},
      {"impl S { fn m(&self) { self } }", "self", "{ self }"},
      {"impl S { fn m(self) {} }", "self", "{ }"},
      {"fn f(: i64) {}", "?@5: i64", "{ }"},
      {"fn f()", "", "?@6"},
  };
  for (const ParamCase& c : cases) {
    const auto parse = syntax::parse_source_file(c.source);
    std::optional<SyntaxNode> fn;
    // A method lies inside its `impl` and is not a child of the root, so the function is searched
    // for in the whole tree and the first one found is taken.
    for (const auto& ev : parse.root.preorder()) {
      if (ev.kind == syntax::WalkEventKind::Enter && ev.element.kind() == K::FnDecl) {
        fn = ev.element;
        break;
      }
    }
    ASSERT_TRUE(fn) << c.source;
    const LoweredBody lowered = lower_fn_body(DefId(1), FileId(1), *fn);
    const BodyPrinter printer(lowered, std::nullopt);
    EXPECT_EQ(printer.params(), c.params) << c.source;
    EXPECT_EQ(printer.root(), c.root) << c.source;
  }
}

TEST(LowerFnBodyEntry, BindingAndNameKinds) {
  // `lower_text` passes over the `impl` and takes `h`, so the first half of this test sees the
  // names of `h` alone. The method is lowered separately further down.
  const LoweredBody lowered = lower_text(
      "impl S { fn m(self, a: i64) { let b = 1; for c in d {} match e { f => 0 } |g| g; } }\n"
      "fn h() { a::b; x.m(); x.f; P { g: 1, h }; match y { Q::R { s, t: 1 } => 0 } }");
  std::vector<BindingKind> kinds;
  for (const Binding& b : lowered.body.bindings) kinds.push_back(b.kind);
  // lower_first_fn takes the first top-level function: `h`.
  std::vector<NameRefKind> names;
  for (const NameRef& n : lowered.body.name_refs) names.push_back(n.kind);
  // The names come in source order. The shorthand `h` in the struct literal counts twice, as the
  // field and as the path of its value, while the shorthand `s` in the pattern counts once as a
  // name and also makes a binding.
  EXPECT_EQ(names, (std::vector<NameRefKind>{
                       NameRefKind::PathSegment, NameRefKind::PathSegment,   // a::b
                       NameRefKind::PathSegment, NameRefKind::MethodName,    // x.m()
                       NameRefKind::PathSegment, NameRefKind::FieldName,     // x.f
                       NameRefKind::StructPath, NameRefKind::StructField,    // P { g: 1
                       NameRefKind::StructField, NameRefKind::PathSegment,   // h }
                       NameRefKind::PathSegment,                             // y
                       NameRefKind::PatternPath, NameRefKind::PatternPath,   // Q::R
                       NameRefKind::PatternField, NameRefKind::PatternField  // s, t
                   }));
  EXPECT_EQ(kinds, (std::vector<BindingKind>{BindingKind::Pattern}));  // the shorthand s

  const auto parse = syntax::parse_source_file("impl S { fn m(self, a: i64) { let b = 1; for c in d {} "
                                               "match e { f => 0 } |g| g; } }");
  std::optional<SyntaxNode> fn;
  for (const auto& ev : parse.root.preorder()) {
    // There is no `break`, so the last function of the tree would win; this text has just one.
    if (ev.kind == syntax::WalkEventKind::Enter && ev.element.kind() == K::FnDecl) fn = ev.element;
  }
  ASSERT_TRUE(fn);
  const LoweredBody method = lower_fn_body(DefId(1), FileId(1), *fn);
  kinds.clear();
  for (const Binding& b : method.body.bindings) kinds.push_back(b.kind);
  // The bindings are numbered in source order with the receiver first: `self`, `a`, `b`, `c`, then
  // `f` from the match arm and `g` from the closure.
  EXPECT_EQ(kinds, (std::vector<BindingKind>{BindingKind::SelfParam, BindingKind::Param, BindingKind::Let,
                                             BindingKind::For, BindingKind::Pattern, BindingKind::ClosureParam}));
  // The parameters are ids into the same list of bindings, not records of their own, and they come
  // before the bindings of the block.
  EXPECT_EQ(method.body.params, (std::vector<BindingId>{BindingId(0), BindingId(1)}));
}

// ---- trees the parser does not build, made by hand

struct El {
  // One element of a hand-made tree. A token uses `text` and has no `kids`; a node uses `kids`,
  // and its text is that of the tokens below it. `token` tells them apart, since an empty `text`
  // or an empty `kids` would not.
  SyntaxKind kind;
  std::string text;
  std::vector<El> kids;
  bool token = false;
};
El tok(SyntaxKind kind, std::string text) { return El{kind, std::move(text), {}, true}; }
El node(SyntaxKind kind, std::vector<El> kids) { return El{kind, "", std::move(kids), false}; }

// Feeds the elements to the builder depth first, so the tokens arrive in source order and an
// offset is the sum of the token lengths before it. Each `start_node` needs its `finish_node`
// after the children, or the following siblings would end up inside the node.
void build(syntax::TreeBuilder& b, const El& e) {
  if (e.token) {
    b.token(e.kind, e.text);
    return;
  }
  b.start_node(e.kind);
  for (const El& k : e.kids) build(b, k);
  b.finish_node();
}

// `fn f() { <stmts> }` around hand-made statements; returns the fn node.
SyntaxNode fn_around(std::vector<El> stmts) {
  // `fn f()` takes six bytes, so the first statement starts at offset 7. The offsets in the
  // expected texts below count on this header and shift if it is changed.
  std::vector<El> block{tok(K::LBrace, "{")};
  for (El& s : stmts) block.push_back(std::move(s));
  block.push_back(tok(K::RBrace, "}"));
  syntax::TreeBuilder b;
  build(b, node(K::SourceFile, {node(K::FnDecl, {tok(K::KwFn, "fn"), tok(K::Whitespace, " "), tok(K::Ident, "f"),
                                                   tok(K::LParen, "("), tok(K::RParen, ")"),
                                                   node(K::Block, std::move(block))})}));
  // The builder and the finished root are gone when the caller uses the node, so the node itself
  // has to keep the tree alive.
  return *b.finish().first_child();
}

// A path and a literal made of a single token each; the length of the text moves the offsets of
// what follows.
El path(const char* name) { return node(K::PathExpr, {tok(K::Ident, name)}); }
El lit(const char* text) { return node(K::LiteralExpr, {tok(K::Int, text)}); }

TEST(LowerHandBuiltTrees, FormsTheParserLeavesOut) {
  struct HandCase {
    const char* name;
    std::vector<El> stmts;  // the fn's block starts at offset 6 with `{`
    // The printed body. `?@7..9` is a placeholder for the text between these offsets, `?@14` one
    // of zero width where something is absent.
    const char* root;
  };
  // The tokens follow each other without blanks, as in `matchx{`, and have the kinds written here,
  // so offsets can be added up directly. For `while` without a condition, the keyword covers 7..12
  // and the placeholder stands at 12, just before the block. A lone blank as a block is the text
  // 7..8, which comes back as a placeholder with that range.
  const HandCase cases[] = {
      {"path of `::` only", {node(K::ExprStmt, {node(K::PathExpr, {tok(K::ColonColon, "::")}), tok(K::Semi, ";")})},
       "{ ?@7..9; }"},
      {"arm without pattern",
       {node(K::ExprStmt, {node(K::MatchExpr, {tok(K::KwMatch, "match"), path("x"), tok(K::LBrace, "{"),
                                               node(K::MatchArm, {tok(K::FatArrow, "=>"), lit("1")}),
                                               tok(K::RBrace, "}")})})},
       // match@7 x@12 {@13 =>@14
       "{ (match x [?@14 => 1]) }"},
      {"arm with guard keyword and no pattern",
       {node(K::ExprStmt, {node(K::MatchExpr, {tok(K::KwMatch, "match"), path("x"), tok(K::LBrace, "{"),
                                               node(K::MatchArm, {tok(K::KwIf, "if"), path("c"),
                                                                  tok(K::FatArrow, "=>"), lit("1")}),
                                               tok(K::RBrace, "}")})})},
       "{ (match x [?@14 if c => 1]) }"},
      {"record pattern field without a sub-pattern",
       {node(K::ExprStmt,
             {node(K::MatchExpr,
                   {tok(K::KwMatch, "match"), path("x"), tok(K::LBrace, "{"),
                    node(K::MatchArm, {node(K::Pattern, {tok(K::Ident, "Point"), tok(K::LBrace, "{"),
                                                         tok(K::Ident, "y"), tok(K::Colon, ":"),
                                                         tok(K::RBrace, "}")}),
                                       tok(K::FatArrow, "=>"), lit("0")}),
                    tok(K::RBrace, "}")})})},
       // Point@14 {@19 y@20 :@21
       "{ (match x [Point { y: ?@22 } => 0]) }"},
      {"struct literal without path",
       {node(K::ExprStmt, {node(K::StructLitExpr, {tok(K::LBrace, "{"),
                                                   node(K::StructLitField, {tok(K::Ident, "a")}),
                                                   tok(K::RBrace, "}")})})},
       "{ (struct ?@7 {a ~ a}) }"},
      {"loop as a statement", {node(K::LoopExpr, {tok(K::KwLoop, "loop"), node(K::Block, {tok(K::LBrace, "{"),
                                                                                         tok(K::RBrace, "}")})})},
       "{ loop { } }"},
      {"while with a body and no condition",
       {node(K::WhileStmt, {tok(K::KwWhile, "while"), node(K::Block, {tok(K::LBrace, "{"), tok(K::RBrace, "}")})})},
       // while@7 {@12
       "{ while ?@12 { } }"},
      {"block without brace or statements", {node(K::ExprStmt, {node(K::Block, {tok(K::Whitespace, " ")})})},
       "{ ?@7..8 }"},
  };
  for (const HandCase& c : cases) {
    // The statements are copied out of the const case, because `fn_around` takes its list by value
    // and moves from it.
    const SyntaxNode fn = fn_around(c.stmts);
    const LoweredBody lowered = lower_fn_body(DefId(1), FileId(1), fn);
    EXPECT_EQ(BodyPrinter(lowered, std::nullopt).root(), c.root) << c.name << ": " << fn.text();
  }
}

// ---- depth: deep source lowers on an ordinary stack

struct DepthStats {
  // What the depth tests count in a body: the placeholders, the `if` expressions, and the range of
  // the placeholder with the lowest id.
  std::size_t missing = 0;
  std::size_t ifs = 0;
  std::optional<SourceRange> first_missing;
};

DepthStats stats_of(const LoweredBody& lowered) {
  DepthStats s;
  // Walks the flat list of expressions and does not recurse, so the check itself needs no deep
  // stack. The index also picks the matching range, as `exprs` and `expr_ranges` run in parallel.
  for (std::uint32_t i = 0; i < lowered.body.exprs.size(); ++i) {
    const Expr& e = lowered.body.exprs[i];
    if (e.get<Expr::If>()) ++s.ifs;
    if (!e.get<Expr::Missing>()) continue;
    if (!s.first_missing) s.first_missing = lowered.source_map.expr_ranges[i];
    ++s.missing;
  }
  return s;
}

// In `a + a + a` the first `a` is the innermost operand, so a long chain is a tree as deep as it
// has links. Lowering must stop at a limit and leave a placeholder for the rest instead of
// exhausting the stack.
TEST(LowerDepth, LongLeftNestedChainsBecomeMissingPastTheLimit) {
  struct ChainCase {
    const char* name;
    const char* head;
    const char* link;
  };
  const ChainCase cases[] = {
      {"binary", "a", " + a"},
      {"field access", "a", ".f"},
      {"method call", "a", ".m()"},
      {"call", "f", "()"},
      {"index", "a", "[0]"},
  };
  for (const ChainCase& c : cases) {
    std::string text = "fn f() { ";
    // The chain starts right after the opening brace and blank, at offset 9. As the nesting is to
    // the left, every partial chain starts there as well.
    const std::uint32_t start = static_cast<std::uint32_t>(text.size());
    text += c.head;
    // With the head this makes 100,000 parts, 99,999 of them links.
    for (int i = 1; i < 100000; ++i) text += c.link;
    text += " }";
    on_ordinary_stack([&] {
      const LoweredBody lowered = lower_text(text);
      const DepthStats s = stats_of(lowered);
      // The innermost link's operands are cut off whole: the rest of the
      // chain, and beside it at most the one operand of the same depth.
      EXPECT_GE(s.missing, 1u) << c.name;
      EXPECT_LE(s.missing, 2u) << c.name;
      // `ASSERT_TRUE` returns from the enclosing function, here the lambda, so a failure skips the
      // remaining checks of this case and the loop goes on with the next one.
      ASSERT_TRUE(s.first_missing) << c.name;
      // The part cut off is the inner end of the chain, so its placeholder begins where the chain
      // does; the check after it demands a range that is not empty and so covers the text left
      // out.
      EXPECT_EQ(s.first_missing->start, start) << c.name;
      EXPECT_GT(s.first_missing->end, start) << c.name;
      // The two bounds hold the size to the limit and not to the source: the body must not grow
      // with the 100,000 parts, and it must not be cut long before the limit either.
      EXPECT_LE(lowered.body.exprs.size(), 4u * kAnalysisDepthLimit) << c.name;
      EXPECT_GE(lowered.body.exprs.size(), kAnalysisDepthLimit / 2) << c.name;
    });
  }
}

// The counterpart of the test above. The chain has `kAnalysisDepthLimit / 2` operands, one fewer
// operators, and stays well below the limit, so nothing may be replaced by a placeholder.
TEST(LowerDepth, ChainWithinTheLimitLowersWhole) {
  std::string text = "fn f() { a";
  for (std::uint32_t i = 1; i < kAnalysisDepthLimit / 2; ++i) text += " + a";
  text += " }";
  const DepthStats s = stats_of(lower_text(text));
  EXPECT_EQ(s.missing, 0u);
}

// Each `else if` is the else branch of the `if` before it, so the last one lies 498 levels deep.
// The loop adds 497 to the first `if`, and the count at the end shows that none was dropped.
TEST(LowerDepth, DeepElseIfChainLowersWhole) {
  constexpr int kDepth = 498;
  std::string text = "fn f(x: i64) -> i64 { if x == 0 { 0 }";
  for (int i = 1; i < kDepth; ++i) text += " else if x == " + std::to_string(i) + " { " + std::to_string(i) + " }";
  text += " else { -1 } }";
  on_ordinary_stack([&] {
    const auto parse = syntax::parse_source_file(text);
    // The parser has to accept the text in full first; otherwise a placeholder could come from a
    // parse error and not from the lowering.
    EXPECT_TRUE(parse.errors.empty()) << syntax::debug_string(parse.errors);
    const DepthStats s = stats_of(lower_text(text));
    EXPECT_EQ(s.missing, 0u);
    EXPECT_EQ(s.ifs, static_cast<std::size_t>(kDepth));
  });
}

}  // namespace
}  // namespace kez::analysis
