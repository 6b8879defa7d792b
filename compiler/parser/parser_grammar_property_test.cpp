// Properties of ids and ranges over many generated function bodies: every
// expression, pattern and type id of a parse is drawn exactly once (0..n-1,
// none lost), a node's id is larger than the ids of the expressions inside
// it, a child's range lies inside its parent's, and every range starts and
// ends on a token with the line counted from the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "compiler/parser/grammar_test_support.hpp"

namespace kez::parser {
namespace {

// Random but well-formed Kez text. Depth keeps the texts small and inside
// the nesting budget.
class Generator {
 public:
  // A seed repeats its text only within one build: the distribution's results depend on the
  // standard library, and the order in which the operands of `+` draw their numbers is up to the
  // compiler. That is why failures print the text as well as the seed.
  explicit Generator(unsigned seed) : rng_(seed) {}

  // Zero to three statements and, half of the time, a tail expression, all one level shallower.
  // Blocks reached through a statement or an expression therefore get ever smaller depths, and the
  // recursion ends.
  std::string block(int depth) {
    std::string out = "{";
    int n = pick(4);
    for (int i = 0; i < n; ++i) out += sep() + stmt(depth - 1);
    if (pick(2)) out += sep() + expr(depth - 1);
    return out + sep() + "}";
  }

 private:
  // Gives 0 to `n - 1`, so `n` must be at least 1 and must equal the number of cases or table
  // entries it chooses from.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  // The `//` comment carries its own line feed, as otherwise it would swallow the text that
  // follows. The mix of line ends exercises the line counting in `Checker::range`.
  std::string sep() {
    static const char* kSeps[] = {" ", "\n", "\n\n", " /* c */ ", "\n// c\n", "\r\n"};
    return kSeps[pick(6)];
  }
  std::string name() {
    static const char* kNames[] = {"a", "b", "self", "x_1", "Foo", "_t"};
    return kNames[pick(6)];
  }
  std::string literal() {
    static const char* kLits[] = {"1", "0x1f", "2.5", "\"s\\n\"", "true", "false", "1_000"};
    return kLits[pick(7)];
  }

  std::string type(int depth) {
    // At depth 0 only leaves are produced, which ends the recursion.
    if (depth <= 0) return pick(2) ? "i64" : "T";
    switch (pick(7)) {
      case 0: return "Vec<" + type(depth - 1) + ">";
      case 1: return "Map<" + type(depth - 1) + ", " + type(depth - 1) + ",>";
      case 2: return std::string(pick(2) ? "&mut " : "&dyn ") + type(depth - 1);
      case 3: return "fn(" + type(depth - 1) + ") -> " + type(depth - 1);
      case 4: return "(" + type(depth - 1) + ", " + type(depth - 1) + ")";
      case 5: return pick(2) ? "!" : "()";
      default: return "a::B<" + type(depth - 1) + ">";
    }
  }

  std::string pattern(int depth) {
    if (depth <= 0) return pick(2) ? "_" : "v";
    switch (pick(7)) {
      case 0: return "Some(" + pattern(depth - 1) + ", " + pattern(depth - 1) + ")";
      case 1: return "P { f: " + pattern(depth - 1) + ", g, .. }";
      case 2: return "-1..=5";
      case 3: return "E::V";
      case 4: return literal();
      case 5: return "-" + std::string(pick(2) ? "2" : "2.5");
      default: return "Q {}";
    }
  }

  // The text only has to fit the grammar, not make sense: a `break` may stand outside a loop and a
  // literal may be assigned to.
  std::string stmt(int depth) {
    if (depth <= 0) return pick(2) ? expr(0) + ";" : "break;";
    switch (pick(8)) {
      // The type has a fixed small depth of its own, so annotations do not grow with the
      // statement.
      case 0: return "let mut " + name() + ": " + type(2) + " = " + expr(depth) + ";";
      case 1: return "let " + name() + " = " + expr(depth) + ";";
      case 2: return "while " + cond(depth) + " " + block(depth);
      case 3: return "while let " + pattern(2) + " = " + cond(depth) + " " + block(depth);
      case 4: return "for " + name() + " in " + cond(depth) + " " + block(depth);
      case 5: return pick(2) ? "return;" : "return " + expr(depth) + ";";
      case 6: return pick(2) ? "break;" : "continue;";
      default: return expr(depth) + ";";
    }
  }

  // A condition. Struct literals, and closures (whose expression bodies lift
  // the restriction), go inside parentheses there.
  std::string cond(int depth) {
    std::string e = expr(depth);
    // Deliberately coarse: a `{` or `|` anywhere in the text brings the parentheses, so `a || b`
    // becomes `(a || b)` although it does not need them.
    return e.find_first_of("{|") == std::string::npos ? e : "(" + e + ")";
  }

  std::string expr(int depth) {
    if (depth <= 0) return pick(2) ? literal() : name();
    // The table has 20 entries, matching the `pick(20)` in case 0.
    static const char* kOps[] = {"+",  "-",  "*",  "/",  "%",  "==", "!=",  "<", "<=", ">",
                                 ">=", "&&", "||", "??", "in", "..", "..=", "=", "+=", "%="};
    switch (pick(18)) {
      // Operands are not parenthesised, so the parser's precedence decides the tree. The checks
      // depend on ids and ranges, not on which operator ends up on top.
      case 0: return expr(depth - 1) + " " + kOps[pick(20)] + " " + expr(depth - 1);
      case 1: return std::string(pick(2) ? "-" : "!") + expr(depth - 1);
      case 2: return "(" + expr(depth - 1) + ")";
      case 3: return name() + "(" + expr(depth - 1) + ", " + expr(depth - 1) + ",)";
      case 4: return expr(depth - 1) + ".m::<" + type(1) + ">(" + expr(depth - 1) + ")";
      case 5: return expr(depth - 1) + (pick(2) ? "?.f" : ".f") + (pick(2) ? "?" : "");
      case 6: return expr(depth - 1) + "[" + expr(depth - 1) + "]";
      case 7: return "[" + expr(depth - 1) + ", " + expr(depth - 1) + "]";
      case 8: return "#{ " + expr(depth - 1) + ": " + expr(depth - 1) + " }";
      case 9: return "P { f: " + expr(depth - 1) + ", g }";
      case 10: return "|p: " + type(1) + ", q| " + expr(depth - 1);
      case 11: return "|| -> i64 " + block(depth - 1);
      case 12:
        // Has both an `else if let` and a final `else`, so both alternatives of `ElseBranch` occur
        // in the trees.
        return "if " + cond(depth - 1) + " " + block(depth - 1) + " else if let " + pattern(2) +
               " = " + cond(depth - 1) + " " + block(depth - 1) + " else " + block(depth - 1);
      case 13:
        return "match " + cond(depth - 1) + " { " + pattern(2) + " | " + pattern(1) + " if " +
               cond(depth - 1) + " => " + expr(depth - 1) + ", _ => " + block(depth - 1) + " }";
      case 14: return "loop " + block(depth - 1);
      case 15: return block(depth - 1);
      case 16: return "a::b::c";
      default: return literal();
    }
  }

  std::mt19937 rng_;
};

// Walks a parsed tree with an explicit stack of work and checks the
// properties against the text.
class Checker {
 public:
  // Keeps a reference, so the text must outlive the checker.
  explicit Checker(const std::string& text) : text_(text) {}

  // The block's own range is not looked at. Its contents are checked against `outer`, the range of
  // the nearest enclosing expression, or the whole text at the top.
  void block(const ast::Block& b, const token::SourceRange& outer) {
    EXPECT_EQ(b.blank_before.size(), b.stmts.size());
    for (const auto& s : b.stmts) stmt(s, outer);
    // `~0u` is the largest value and stands for "no parent": id order is not compared across a
    // block boundary.
    if (b.tail) expr(*b.tail, outer, ~0u);
  }

  // Call this once, after the whole tree has been walked; until then the id lists are incomplete
  // and would look as if ids were lost.
  void finish() {
    expect_dense(expr_ids_, "expression");
    expect_dense(pattern_ids_, "pattern");
    expect_dense(type_ids_, "type");
  }

 private:
  // Ids are dense when none repeats and the largest plus one equals their number. For 0, 2, 1 that
  // is 3 and 3. For 0, 2 it is 3 against 2, so id 1 was lost. An empty list passes.
  void expect_dense(const std::vector<std::uint32_t>& ids, const char* what) {
    std::set<std::uint32_t> unique(ids.begin(), ids.end());
    EXPECT_EQ(unique.size(), ids.size()) << what << " ids repeat in " << text_;
    if (!unique.empty()) {
      EXPECT_EQ(*unique.rbegin() + 1, ids.size()) << what << " ids in " << text_;
    }
  }

  void range(const token::SourceRange& r, const token::SourceRange& outer) {
    // Fatal, so this function returns before the lines below index past the end of the text.
    ASSERT_LE(r.end(), text_.size());
    EXPECT_GE(r.start, outer.start) << text_;
    EXPECT_LE(r.end(), outer.end()) << text_;
    EXPECT_EQ(r.file, testing::kFile);
    EXPECT_GT(r.len, 0u) << text_;
    // White space at either end would mean the range took in trivia next to its tokens. The cast
    // is needed because `std::isspace` is undefined for negative values.
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text_[r.start]))) << text_;
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text_[r.end() - 1]))) << text_;
    std::size_t line = 1;
    for (std::size_t i = 0; i < r.start; ++i) {
      if (text_[i] == '\n' ||
          (text_[i] == '\r' && (i + 1 >= text_.size() || text_[i + 1] != '\n'))) {
        ++line;
      }
    }
    EXPECT_EQ(r.line, line) << text_;
  }

  void type(const ast::Type& t) {
    if (auto* n = std::get_if<ast::Type::Named>(&t)) {
      for (const auto& a : n->args) {
        type(a);
        // Only named types have an id. Named types directly inside another must have the smaller
        // id; those below a reference, function or tuple are only collected.
        if (auto* inner = std::get_if<ast::Type::Named>(&a)) {
          EXPECT_LT(inner->id.local, n->id.local);
        }
      }
      EXPECT_EQ(n->id.file, testing::kFile);
      type_ids_.push_back(n->id.local);
    } else if (auto* r = std::get_if<ast::Type::Ref>(&t)) {
      type(*r->inner);
    } else if (auto* f = std::get_if<ast::Type::Fn>(&t)) {
      for (const auto& p : f->params) type(p);
      type(*f->ret);
    } else if (auto* tu = std::get_if<ast::Type::Tuple>(&t)) {
      for (const auto& e : tu->elements) type(e);
    }
  }

  void pattern(const ast::Pattern& p, const token::SourceRange& outer, std::uint32_t parent) {
    using P = ast::Pattern;
    // Bindings have a range but no pattern id, and a wildcard has neither, so it matches no branch
    // here.
    if (auto* b = std::get_if<P::Binding>(&p)) {
      range(b->name_range, outer);
    } else if (auto* l = std::get_if<P::Literal>(&p)) {
      // Literals and range ends are expressions and draw expression ids. Leaving them out would
      // show up as a gap in `finish`.
      expr(*l->expr, outer, parent);
    } else if (auto* r = std::get_if<P::Range>(&p)) {
      expr(*r->lo, outer, parent);
      expr(*r->hi, outer, parent);
    } else if (auto* pa = std::get_if<P::Path>(&p)) {
      pattern_ids_.push_back(pa->id.local);
    } else if (auto* ts = std::get_if<P::TupleStruct>(&p)) {
      for (const auto& e : ts->elements) pattern(e, outer, parent);
      pattern_ids_.push_back(ts->id.local);
    } else if (auto* s = std::get_if<P::Struct>(&p)) {
      for (const auto& f : s->fields) pattern(f.second, outer, parent);
      pattern_ids_.push_back(s->id.local);
    }
  }

  void stmt(const ast::Stmt& s, const token::SourceRange& outer) {
    using S = ast::Stmt;
    // Statements without expressions, patterns or types, such as `continue`, match no branch, as
    // there is nothing to collect from them.
    if (auto* x = std::get_if<S::Let>(&s)) {
      range(x->name_range, outer);
      if (x->ty) type(*x->ty);
      expr(x->init, outer, ~0u);
    } else if (auto* x = std::get_if<S::Expr>(&s)) {
      expr(x->expr, outer, ~0u);
    } else if (auto* x = std::get_if<S::Return>(&s)) {
      if (x->value) expr(*x->value, outer, ~0u);
    } else if (auto* x = std::get_if<S::While>(&s)) {
      expr(x->cond, outer, ~0u);
      block(x->body, outer);
    } else if (auto* x = std::get_if<S::For>(&s)) {
      range(x->name_range, outer);
      expr(*x->iterable, outer, ~0u);
      block(x->body, outer);
    } else if (auto* x = std::get_if<S::WhileLet>(&s)) {
      pattern(*x->pattern, outer, ~0u);
      expr(x->value, outer, ~0u);
      block(x->body, outer);
    } else if (auto* x = std::get_if<S::Break>(&s)) {
      if (x->value) expr(*x->value, outer, ~0u);
    }
  }

  void expr(const ast::Expr& e, const token::SourceRange& outer, std::uint32_t parent) {
    range(e.range, outer);
    EXPECT_EQ(e.id.file, testing::kFile);
    // A parent draws its id after its children: in `a + b`, `a` gets 0, `b` gets 1 and the sum
    // gets 2.
    EXPECT_LT(e.id.local, parent) << text_;
    expr_ids_.push_back(e.id.local);
    const auto& r = e.range;
    const auto id = e.id.local;
    // Children are held to this node's range and id, so nesting and order are checked one level at
    // a time and hold for the whole depth.
    auto sub = [&](const ast::Expr& child) { expr(child, r, id); };
    using K = ast::ExprKind;
    // Kinds without children match no branch. A new kind with children needs a branch here:
    // without one their ids are never collected, and `finish` reports a gap below the parent's id.
    std::visit(
        [&](const auto& k) {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<T, K::VecLit>) {
            for (const auto& x : k.elements) sub(x);
          } else if constexpr (std::is_same_v<T, K::Closure>) {
            for (const auto& p : k.params) {
              range(p.name_range, r);
              if (p.ty) type(*p.ty);
            }
            // Parameter and return types draw type ids, so they must be visited even though only
            // their ids are checked.
            if (k.return_type) type(*k.return_type);
            if (auto* b = std::get_if<ast::ClosureBody::Block>(&k.body))
              block(*b->block, r);
            else
              sub(*std::get<ast::ClosureBody::Expr>(k.body).expr);
          } else if constexpr (std::is_same_v<T, K::Unary>) {
            sub(*k.operand);
          } else if constexpr (std::is_same_v<T, K::Binary>) {
            sub(*k.lhs);
            sub(*k.rhs);
          } else if constexpr (std::is_same_v<T, K::Loop>) {
            block(*k.body, r);
          } else if constexpr (std::is_same_v<T, K::Call>) {
            sub(*k.callee);
            for (const auto& x : k.args) sub(x);
          } else if constexpr (std::is_same_v<T, K::MethodCall>) {
            sub(*k.receiver);
            // The name's range is requested with the expression's file id and must lie inside the
            // whole call.
            range(k.method_range(e.range.file), r);
            for (const auto& t : k.extra->turbofish) type(t);
            for (const auto& x : k.args) sub(x);
          } else if constexpr (std::is_same_v<T, K::Field>) {
            sub(*k.base);
            range(k.name_range(e.range.file), r);
          } else if constexpr (std::is_same_v<T, K::StructLit>) {
            for (const auto& f : k.fields) sub(f.second);
          } else if constexpr (std::is_same_v<T, K::MapLit>) {
            for (const auto& f : k.entries) {
              sub(f.first);
              sub(f.second);
            }
          } else if constexpr (std::is_same_v<T, K::Try>) {
            sub(*k.inner);
          } else if constexpr (std::is_same_v<T, K::Match>) {
            sub(*k.scrutinee);
            for (const auto& arm : k.arms) {
              // Patterns get the id of the match because the literals inside them are expressions
              // that must be numbered before it.
              for (const auto& p : arm.patterns) pattern(p, r, id);
              if (arm.guard) sub(*arm.guard);
              sub(arm.body);
            }
          } else if constexpr (std::is_same_v<T, K::Range>) {
            sub(*k.lo);
            sub(*k.hi);
          } else if constexpr (std::is_same_v<T, K::Index>) {
            sub(*k.base);
            sub(*k.index);
          } else if constexpr (std::is_same_v<T, K::If> || std::is_same_v<T, K::IfLet>) {
            // Both kinds share the blocks and the else branch and differ only in their head: a
            // condition, or a pattern with a value.
            if constexpr (std::is_same_v<T, K::If>) {
              sub(*k.cond);
            } else {
              pattern(*k.pattern, r, id);
              sub(*k.value);
            }
            block(*k.then_block, r);
            if (k.else_branch) {
              if (auto* b = std::get_if<ast::ElseBranch::Block>(&*k.else_branch))
                block(b->block, r);
              else
                sub(std::get<ast::ElseBranch::If>(*k.else_branch).expr);
            }
          } else if constexpr (std::is_same_v<T, K::Block>) {
            block(*k.block, r);
          } else if constexpr (std::is_same_v<T, K::Assign>) {
            sub(*k.target);
            sub(*k.value);
          }
        },
        e.kind);
  }

  const std::string& text_;
  // Separate lists, because each kind of id counts from zero on its own; in a single list the
  // numbers would repeat.
  std::vector<std::uint32_t> expr_ids_;
  std::vector<std::uint32_t> pattern_ids_;
  std::vector<std::uint32_t> type_ids_;
};

TEST(GrammarProperties, IdsAreDenseAndPostOrderAndRangesNest) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Generator gen(seed);
    const std::string text = gen.block(5);
    auto result = testing::parse_text(text, testing::block_entry);
    ASSERT_TRUE(result) << "seed " << seed << ": " << testing::error_text(result) << "\n" << text;
    Checker checker(text);
    // Only the start and end of this outer range are read, so its file id of 0 need not match that
    // of the parse.
    checker.block(*result, token::SourceRange::at(0, text.size(), 1, 0));
    checker.finish();
    // Stops at the first failing seed, so its text is not buried under later ones. The leading
    // `::` is needed because plain `testing` here means the parser's own test support namespace.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "seed " << seed << "\n" << text;
      return;
    }
  }
}

}  // namespace
}  // namespace kez::parser
