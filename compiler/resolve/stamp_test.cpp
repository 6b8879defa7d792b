// File-id stamping over parsed Kez text: every id and range of the file
// must name it afterwards, however deep the tree.
#include "compiler/resolve/decl_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/core/large_stack.hpp"
#include "compiler/parser/parser.hpp"

namespace kez::resolve {
namespace {

// Parses `text` with `file` as its id. A failure is recorded with `ADD_FAILURE`, since gtest's
// fatal checks cannot be used in a function that returns a value; the caller then goes on with an
// empty program.
ast::Program parse(const std::string& text, std::uint32_t file = 0) {
  auto program = parser::parse_with_semantic_file_and_budget(text, file, parser::kFileTokenBudget, parser::kFileNestingBudget);
  if (!program) {
    ADD_FAILURE() << "parse failed: " << program.error().message;
    return {};
  }
  return std::move(*program);
}

// Collects every file id the tree carries. Ids are also checked for being
// dense per kind, so a subtree the collector never entered shows as a gap.
struct Census {
  // File ids met in ids and in ranges alike. A fully stamped tree leaves exactly one element here,
  // and a single missed node adds a second.
  std::set<std::uint32_t> files;
  // Local numbers by kind of id. The kinds are counted apart, so a gap in one cannot be hidden by
  // numbers from another.
  std::map<std::string, std::set<std::uint32_t>> locals;
  // Ranges have no local number that could show a gap, so their count is the only sign of how many
  // the walk reached.
  std::size_t ranges = 0;

  template <class Id>
  void id(const char* kind, const Id& id) {
    files.insert(id.file);
    locals[kind].insert(id.local);
  }
  void range(const ast::SourceRange& r) {
    files.insert(r.file);
    ++ranges;
  }
  // References, function types and tuples add no id of their own here, only those of the types
  // inside them.
  void type(const ast::Type& t) {
    if (auto* n = std::get_if<ast::Type::Named>(&t)) {
      id("type", n->id);
      for (auto& a : n->args) type(a);
    } else if (auto* r = std::get_if<ast::Type::Ref>(&t)) {
      type(*r->inner);
    } else if (auto* f = std::get_if<ast::Type::Fn>(&t)) {
      for (auto& p : f->params) type(p);
      type(*f->ret);
    } else if (auto* tu = std::get_if<ast::Type::Tuple>(&t)) {
      for (auto& e : tu->elements) type(e);
    }
  }
  // At most one of these tests succeeds, as a pattern holds one alternative. A form not listed
  // adds nothing.
  void pattern(const ast::Pattern& p) {
    if (auto* b = std::get_if<ast::Pattern::Binding>(&p)) range(b->name_range);
    if (auto* l = std::get_if<ast::Pattern::Literal>(&p)) expr(*l->expr);
    if (auto* r = std::get_if<ast::Pattern::Range>(&p)) {
      // The ends of a range pattern are expressions, so `1..=5` adds to the "expr" ids and not to
      // the "pattern" ones.
      expr(*r->lo);
      expr(*r->hi);
    }
    if (auto* pa = std::get_if<ast::Pattern::Path>(&p)) id("pattern", pa->id);
    if (auto* t = std::get_if<ast::Pattern::TupleStruct>(&p)) {
      id("pattern", t->id);
      for (auto& e : t->elements) pattern(e);
    }
    if (auto* s = std::get_if<ast::Pattern::Struct>(&p)) {
      id("pattern", s->id);
      for (auto& f : s->fields) pattern(f.second);
    }
  }
  void block(const ast::Block& b) {
    for (const ast::Stmt& s : b.stmts) stmt(s);
    // The tail expression is stored apart from the statements; without this step its ids would be
    // missing and show as a gap.
    if (b.tail) expr(*b.tail);
  }
  void stmt(const ast::Stmt& s) {
    // The lambda is compiled once for each statement type, and `if constexpr` drops the branches
    // whose members that type lacks. A new statement type compiles without a branch here, so one
    // has to be added by hand.
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, ast::Stmt::Lua>) range(v.range);
          if constexpr (std::is_same_v<V, ast::Stmt::Let>) {
            range(v.name_range);
            if (v.ty) type(*v.ty);
            expr(v.init);
          }
          if constexpr (std::is_same_v<V, ast::Stmt::Expr>) expr(v.expr);
          if constexpr (std::is_same_v<V, ast::Stmt::Return> || std::is_same_v<V, ast::Stmt::Break>) {
            if (v.value) expr(*v.value);
          }
          // `Break` matches here and in the test above, which is why these are separate tests and
          // not an else chain: `break 3` gives both a value and a range.
          if constexpr (std::is_same_v<V, ast::Stmt::Break> || std::is_same_v<V, ast::Stmt::Continue>) range(v.range);
          if constexpr (std::is_same_v<V, ast::Stmt::While>) {
            expr(v.cond);
            block(v.body);
          }
          if constexpr (std::is_same_v<V, ast::Stmt::For>) {
            range(v.name_range);
            expr(*v.iterable);
            block(v.body);
          }
          if constexpr (std::is_same_v<V, ast::Stmt::WhileLet>) {
            pattern(*v.pattern);
            expr(v.value);
            block(v.body);
          }
        },
        s);
  }
  // Records the node's own id and range, then goes into its children. The recursion is as deep as
  // the expression, so this walk suits the sample text but not the long chain in the last test.
  void expr(const ast::Expr& e) {
    id("expr", e.id);
    range(e.range);
    std::visit(
        [&](const auto& k) {
          using K = std::decay_t<decltype(k)>;
          // A kind that matches no branch of this chain adds only the id and range recorded above,
          // so a new kind with children needs its own branch.
          if constexpr (std::is_same_v<K, ast::ExprKind::VecLit>) {
            for (auto& x : k.elements) expr(x);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Closure>) {
            for (auto& p : k.params) {
              range(p.name_range);
              if (p.ty) type(*p.ty);
            }
            if (k.return_type) type(*k.return_type);
            // A closure body is either a block or a single expression, so one of these two lines
            // applies.
            if (auto* b = std::get_if<ast::ClosureBody::Block>(&k.body)) block(*b->block);
            if (auto* x = std::get_if<ast::ClosureBody::Expr>(&k.body)) expr(*x->expr);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Unary>) {
            expr(*k.operand);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Binary>) {
            expr(*k.lhs);
            expr(*k.rhs);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Loop> ||
                               std::is_same_v<K, ast::ExprKind::Block>) {
            // The two types name their block differently, so the choice must be made at compile
            // time as well.
            if constexpr (std::is_same_v<K, ast::ExprKind::Loop>) block(*k.body);
            else block(*k.block);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Call>) {
            expr(*k.callee);
            for (auto& a : k.args) expr(a);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::MethodCall>) {
            expr(*k.receiver);
            // The file is passed in from the expression, so this range depends on the stamp of
            // `e.range`.
            range(k.method_range(e.range.file));
            for (auto& t : k.extra->turbofish) type(t);
            for (auto& a : k.args) expr(a);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Field>) {
            expr(*k.base);
            // The name's range takes its file from the expression.
            range(k.name_range(e.range.file));
          } else if constexpr (std::is_same_v<K, ast::ExprKind::StructLit>) {
            for (auto& f : k.fields) expr(f.second);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::MapLit>) {
            for (auto& f : k.entries) {
              expr(f.first);
              expr(f.second);
            }
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Try>) {
            expr(*k.inner);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Match>) {
            expr(*k.scrutinee);
            for (auto& arm : k.arms) {
              // An arm can hold several alternatives: `Shape::Dot | _` is one arm with two
              // patterns.
              for (auto& p : arm.patterns) pattern(p);
              if (arm.guard) expr(*arm.guard);
              expr(arm.body);
            }
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Range>) {
            expr(*k.lo);
            expr(*k.hi);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Index>) {
            expr(*k.base);
            expr(*k.index);
          } else if constexpr (std::is_same_v<K, ast::ExprKind::If> ||
                               std::is_same_v<K, ast::ExprKind::IfLet>) {
            // Only the head differs between the two forms; the blocks after it are walked alike.
            if constexpr (std::is_same_v<K, ast::ExprKind::If>) {
              expr(*k.cond);
            } else {
              pattern(*k.pattern);
              expr(*k.value);
            }
            block(*k.then_block);
            if (k.else_branch) {
              if (auto* b = std::get_if<ast::ElseBranch::Block>(&*k.else_branch)) block(b->block);
              // An `else if` holds a whole expression, so it goes back through `expr`. In the
              // sample, `else if let Some(z) = b` is reached this way, and its own `else` block
              // one level further down.
              if (auto* i = std::get_if<ast::ElseBranch::If>(&*k.else_branch)) expr(i->expr);
            }
          } else if constexpr (std::is_same_v<K, ast::ExprKind::Assign>) {
            expr(*k.target);
            expr(*k.value);
          }
        },
        e.kind);
  }
  void generics(const std::vector<ast::GenericParam>& gs) {
    for (auto& g : gs) {
      id("generic", g.id);
      // Bounds have ids of their own kind, so `T: Clone` adds one "generic" and one "trait_ref"
      // id.
      for (auto& b : g.bounds) id("trait_ref", b.id);
    }
  }
  void params(const std::vector<ast::Param>& ps) {
    for (auto& p : ps) {
      range(p.name_range);
      type(p.ty);
    }
  }
  void fn(const ast::FnDecl& f) {
    range(f.name_range);
    generics(f.generics);
    params(f.params);
    if (f.return_type) type(*f.return_type);
    block(f.body);
  }
  void fields(const std::vector<ast::Field>& fs) {
    for (auto& f : fs) {
      range(f.name_range);
      type(f.ty);
    }
  }
  void items(const std::vector<ast::Item>& is) {
    for (const ast::Item& item : is) {
      if (auto* f = std::get_if<ast::Item::Fn>(&item)) fn(*f);
      if (auto* a = std::get_if<ast::Item::Annotation>(&item)) {
        range(a->name_range);
        params(a->params);
      }
      if (auto* s = std::get_if<ast::Item::Struct>(&item)) {
        generics(s->generics);
        fields(s->fields);
      }
      if (auto* e = std::get_if<ast::Item::Enum>(&item)) {
        generics(e->generics);
        for (auto& v : e->variants) {
          // A variant such as `Dot` matches neither line and adds nothing; `Circle(f64)` adds a
          // type, and `Rect` adds field names with their types.
          if (auto* t = std::get_if<ast::VariantKind::Tuple>(&v.kind)) for (auto& ty : t->types) type(ty);
          if (auto* s = std::get_if<ast::VariantKind::Struct>(&v.kind)) fields(s->fields);
        }
      }
      if (auto* i = std::get_if<ast::Item::Impl>(&item)) {
        generics(i->generics);
        for (auto& m : i->methods) fn(m);
      }
      if (auto* t = std::get_if<ast::Item::Trait>(&item)) {
        generics(t->generics);
        for (auto& m : t->methods) {
          range(m.name_range);
          generics(m.generics);
          params(m.params);
          if (m.return_type) type(*m.return_type);
          // Only a default method has a body: in the sample `twice` has one and `area` has none.
          if (m.body) block(*m.body);
        }
      }
      if (auto* x = std::get_if<ast::Item::Extern>(&item)) {
        for (auto& f : x->functions) {
          range(f.name_range);
          generics(f.generics);
          params(f.params);
          if (f.return_type) type(*f.return_type);
        }
      }
    }
  }
};

// Only the parser sees this text, so it must be valid syntax but its names and types need not make
// sense. The checks can speak only for forms that occur in it: a new syntax form needs an example
// here as well as a branch in `Census`.
const char* const kEveryShape = R"(
annotation Tag(label: String);
pub struct Pair<T: Clone> { left: T, right: Vec<T> }
pub enum Shape { Dot, Circle(f64), Rect { w: f64, h: f64 } }
trait Area { fn area(&self) -> f64; fn twice(&self) -> f64 { self.area() * 2.0 } }
impl Area for Shape {
    fn area(&self) -> f64 {
        match self {
            Shape::Circle(r) if r > 0.0 => r * r,
            Shape::Rect { w, h } => w * h,
            Shape::Dot | _ => 0.0,
        }
    }
}
extern "lua" { fn print(x: String, ...); }
fn run<T>(items: Vec<T>, f: fn(T) -> i64) -> Option<i64> where T: Clone {
    let mut total: i64 = 0;
    for x in items.iter() { total += f(x); }
    while total > 100 { total -= 1; }
    while let Some(v) = items.pop() { continue; }
    let m = #{ "a": 1 };
    let g = |a: i64, b| -> i64 { if a > 0 { a } else if let Some(z) = b { z } else { -a } };
    let h = |q| q.len();
    let p = Pair { left: 1, right: [1, 2][0..=1] };
    let r = loop { break 3; };
    match r { 1..=5 => {}, -1 => {}, _ => {} }
    let s = items.iter().map::<i64>(|v| v).count();
    Some(m?.x?.y + g(1, None) + h("x") + p.left + s)
}
lua! { print("raw") }
run([1], |x| x);
)";

// The text is parsed as file 0 and stamped as 9, so a place that the stamping misses keeps the 0
// and turns the set into {0, 9}.
TEST(SetFile, StampsEveryIdAndRangeOfTheFile) {
  ast::Program program = parse(kEveryShape, 0);
  set_file_items(program.items, 9);
  // Items and top-level statements are held apart in the program, so each needs its own call, here
  // and in the census.
  set_file_block(program.body, 9);

  Census census;
  census.items(program.items);
  census.block(program.body);
  EXPECT_EQ(census.files, (std::set<std::uint32_t>{9}));
  // A rough lower bound, so that a walk which reaches almost nothing cannot pass on the file set
  // alone.
  EXPECT_GT(census.ranges, 50u);
  for (const char* kind : {"expr", "type", "pattern", "generic", "trait_ref"}) {
    const auto& locals = census.locals[kind];
    // Indexing the map creates an empty set for a kind that was not met. The test must stop on it,
    // because reading the last element of an empty set is undefined.
    ASSERT_FALSE(locals.empty()) << kind;
    // Ids come from one counter per kind; a gap is a node never reached.
    EXPECT_EQ(*locals.rbegin() + 1, locals.size()) << kind;
  }
}

// The compiler no longer stamps what it parses: the parser must already
// have written its own file id into every id and range.
TEST(SetFile, TheParserNamesItsOwnFileEverywhere) {
  // With 0 alone, a field that simply holds zero would pass; 5 shows that the given id really
  // arrives.
  for (std::uint32_t file : {0u, 5u}) {
    ast::Program program = parse(kEveryShape, file);
    Census census;
    census.items(program.items);
    census.block(program.body);
    EXPECT_EQ(census.files, (std::set<std::uint32_t>{file}));
    EXPECT_GT(census.ranges, 50u);
  }
}

// The sum groups to the left, so the text becomes a `Binary` tree 200,000 levels deep along its
// left operands, with a single `a` on each right side.
TEST(SetFile, DeepExpressionChainsAreStamped) {
  std::string text = "let x = a";
  for (int i = 0; i < 200'000; ++i) text += " + a";
  text += ";\n";
  // The program is created, stamped and destroyed inside the lambda, so any recursion in those
  // steps runs on the large stack. Only the boolean leaves it.
  bool all_stamped = core::run_with_large_stack([&] {
    ast::Program program = parse(text, 0);
    set_file_block(program.body, 4);
    const ast::Expr* at = &std::get<ast::Stmt::Let>(program.body.stmts[0]).init;
    // Goes down the left operands in a loop, where `Census` would recurse once per level. Each
    // turn checks the sum and its right operand; the left one is checked in the next turn.
    while (auto* binary = std::get_if<ast::ExprKind::Binary>(&at->kind)) {
      if (at->range.file != 4 || binary->rhs->range.file != 4) return false;
      at = binary->lhs.get();
    }
    // The leftmost `a` is no `Binary`, so it ends the loop unchecked and is tested here.
    return at->range.file == 4u;
  });
  EXPECT_TRUE(all_stamped);
}

}  // namespace
}  // namespace kez::resolve
