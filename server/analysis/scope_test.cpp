#include "server/analysis/scope.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/core/stop.hpp"
#include "server/analysis/body_test_support.hpp"
#include "server/analysis/db.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/work_count.hpp"
#include "server/syntax/parser.hpp"

namespace kez::analysis {
namespace {

using testing::lower_first_fn;
using testing::on_ordinary_stack;

LoweredBody lower_scope_text(const std::string& text) { return lower_first_fn(syntax::parse_source_file(text)); }

struct Resolved {
  LoweredBody lowered;
  BodyScopes scopes;
  BodyResolution resolution;
};

Resolved resolve_text(const std::string& text) {
  Resolved r{lower_scope_text(text), {}, {}};
  r.scopes = BodyScopes::build(r.lowered.body);
  r.resolution = BodyResolution::resolve_body(r.lowered.body, r.scopes);
  return r;
}

// A binding as `name#k`: the k-th binding of that name in arena order.
std::string binding_label(const Body& body, BindingId id) {
  const auto& name = body.binding(id).name;
  std::size_t k = 0;
  for (std::uint32_t i = 0; i < id.value; ++i) k += body.binding(BindingId(i)).name == name;
  return name.value_or("?") + "#" + std::to_string(k);
}

std::string target_text(const Body& body, const LocalTarget& t) {
  if (const auto* b = t.get<LocalTarget::Binding>()) return binding_label(body, b->binding);
  if (t.get<LocalTarget::Ambiguous>()) return "?";
  return "-";
}

// Every path use in walk order as `name->target`, `=` after an assignment
// target; the target is a binding label, `-` for nothing local, `?` for
// ambiguous.
std::string uses_text(const Resolved& r) {
  std::string out;
  for (const PathUse& use : r.scopes.uses) {
    if (!out.empty()) out += ' ';
    out += r.lowered.body.name_ref(use.name_ref).name.value_or("?") + "->" +
           target_text(r.lowered.body, r.resolution.target(use.name_ref));
    if (use.assigned) out += '=';
  }
  return out;
}

struct UseCase {
  const char* name;
  const char* source;
  const char* uses;
};

const UseCase kUseCases[] = {
    // A let's initializer is evaluated before the name exists.
    {"let initializer does not see its own binding", "fn f() { let x = x + 1; x }", "x->- x->x#0"},
    {"let initializer sees an earlier binding", "fn f(x: i64) { let x = x + 1; x }", "x->x#0 x->x#1"},
    {"let covers only the rest of its block", "fn f() { { let y = 1; } y }", "y->-"},
    {"inner binding hides outer ones", "fn f(x: i64) { let x = 1; { let x = 2; x } }", "x->x#2"},
    {"later let hides an earlier one", "fn f() { let a = 1; a; let a = 2; a }", "a->a#0 a->a#1"},
    // A name bound twice in one scope is ambiguous there, and the lookup
    // stops: the outer `v` is not taken instead.
    {"parameter named twice", "fn f(a: i64, a: i64) { a }", "a->?"},
    {"pattern binding a name twice", "fn f(v: i64) { if let P(v, v) = q { v } else { v } }", "q->- v->? v->v#0"},
    {"closure parameter named twice", "fn f(v: i64) { |v, v| v }", "v->?"},
    {"match alternatives binding the same name", "fn f(v: i64) { match x { A(v) | B(v) => v, C(v) => v } }",
     "x->- v->? v->v#3"},
    {"match alternatives where one binds", "fn f(v: i64) { match x { A(v) | B => v } }", "x->- v->?"},
    {"match alternatives binding nothing", "fn f(v: i64) { match x { A | B => v } }", "x->- v->v#0"},
    {"guard sees the arm's bindings", "fn f() { match x { Some(v) if v > 0 => v, _ => v } }",
     "x->- v->v#0 v->v#0 v->-"},
    {"record pattern bindings", "fn f() { match p { P { a, b: Some(c) } => a + c } }", "p->- a->a#0 c->c#0"},
    {"if let binds in the then-branch only", "fn f() { if let Some(v) = v { v } else { v } }", "v->- v->v#0 v->-"},
    {"else if let opens its own scope", "fn f() { if let A(a) = x { a } else if let B(b) = x { a; b } }",
     "x->- a->a#0 x->- a->- b->b#0"},
    {"while let binds in the body only", "fn f() { while let Some(v) = it { v; } v; }", "it->- v->v#0 v->-"},
    {"for binds in the body only", "fn f() { for i in i { i; } i; }", "i->- i->i#0 i->-"},
    {"loop bodies see enclosing lets", "fn f() { let c = true; while c { c = false; } loop { c; } }",
     "c->c#0 c->c#0= c->c#0"},
    {"closure parameters", "fn f(x: i64) { |y| x + y }", "x->x#0 y->y#0"},
    {"shorthand struct field names a local", "fn f(x: i64) { P { x } }", "x->x#0"},
    {"self parameter", "fn f(self, n: i64) { self.g(n) }", "self->self#0 n->n#0"},
    // Only the whole, possibly parenthesised, name is assigned.
    {"assignment targets", "fn f(x: i64, a: i64, i: i64) { (x) = 1; x.f = 1; a[i] = 1; x += 1; ((x)) = x; }",
     "x->x#0= x->x#0 a->a#0 i->i#0 x->x#0= x->x#0= x->x#0"},
    {"paths of more than one segment make no use", "fn f(a: i64) { a::a; a.a; a.a(a); P { a: a } }",
     "a->a#0 a->a#0 a->a#0 a->a#0"},
};

void PrintTo(const UseCase& c, std::ostream* out) { *out << c.name; }

class ScopeUses : public ::testing::TestWithParam<UseCase> {};

TEST_P(ScopeUses, ResolveToTheExpectedBindings) {
  const UseCase& c = GetParam();
  EXPECT_EQ(uses_text(resolve_text(c.source)), c.uses) << c.source;
}

INSTANTIATE_TEST_SUITE_P(Cases, ScopeUses, ::testing::ValuesIn(kUseCases),
                         [](const ::testing::TestParamInfo<UseCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             name += (std::isalnum(static_cast<unsigned char>(*p)) != 0) ? *p : '_';
                           }
                           return name;
                         });

// ---- the scope tree

std::string kind_name(ScopeKind kind) {
  switch (kind) {
    case ScopeKind::Root: return "Root";
    case ScopeKind::Block: return "Block";
    case ScopeKind::Let: return "Let";
    case ScopeKind::Closure: return "Closure";
    case ScopeKind::For: return "For";
    case ScopeKind::IfLet: return "IfLet";
    case ScopeKind::WhileLet: return "WhileLet";
    case ScopeKind::MatchArm: return "MatchArm";
  }
  return "?";
}

std::string tree_text(const Body& body, const BodyScopes& scopes, ScopeId id) {
  const ScopeData& s = scopes.scopes[id.value];
  std::string out = kind_name(s.kind);
  if (!s.bindings.empty()) {
    out += '[';
    for (std::size_t i = 0; i < s.bindings.size(); ++i) {
      out += (i ? "," : "") + body.binding(s.bindings[i]).name.value_or("?");
    }
    out += ']';
  }
  if (!s.ambiguous_names.empty()) {
    out += '!';
    for (const std::string& n : s.ambiguous_names) out += n;
  }
  if (s.children.empty()) return out;
  out += '(';
  for (std::size_t i = 0; i < s.children.size(); ++i) out += (i ? " " : "") + tree_text(body, scopes, s.children[i]);
  return out + ')';
}

// What every scope tree holds, whatever the body: parents and children
// agree, each scope is tied to the element its kind names, and every entry
// points at a scope that exists.
void expect_consistent(const Body& body, const BodyScopes& scopes, const std::string& source) {
  ASSERT_FALSE(scopes.scopes.empty());
  EXPECT_EQ(scopes.scopes[0].kind, ScopeKind::Root);
  EXPECT_FALSE(scopes.scopes[0].parent);
  EXPECT_EQ(scopes.owner, body.owner);
  for (std::uint32_t i = 0; i < scopes.scopes.size(); ++i) {
    const ScopeData& s = scopes.scopes[i];
    for (ScopeId child : s.children) EXPECT_EQ(scopes.scopes[child.value].parent, ScopeId(i)) << source;
    if (i > 0) {
      ASSERT_TRUE(s.parent) << source;
      EXPECT_LT(s.parent->value, i) << source;
      const auto& siblings = scopes.scopes[s.parent->value].children;
      EXPECT_EQ(std::count(siblings.begin(), siblings.end(), ScopeId(i)), 1) << source;
    }
    for (BindingId b : s.bindings) {
      EXPECT_EQ(scopes.binding_scope(b), ScopeId(i)) << source;
      EXPECT_TRUE(body.binding(b).name) << source;
    }
    switch (s.kind) {
      case ScopeKind::Block:
        EXPECT_TRUE(body.expr(ExprId(s.payload)).get<Expr::Block>()) << source;
        EXPECT_EQ(scopes.expr_scope(ExprId(s.payload)), ScopeId(i)) << source;
        EXPECT_TRUE(s.bindings.empty()) << source;
        break;
      case ScopeKind::Closure:
        EXPECT_TRUE(body.expr(ExprId(s.payload)).get<Expr::Closure>()) << source;
        EXPECT_EQ(scopes.expr_scope(ExprId(s.payload)), s.parent) << source;
        break;
      case ScopeKind::Let:
      case ScopeKind::For:
        EXPECT_LE(s.bindings.size(), 1u) << source;
        for (BindingId b : s.bindings) EXPECT_EQ(b.value, s.payload) << source;
        break;
      case ScopeKind::IfLet:
      case ScopeKind::WhileLet: EXPECT_EQ(scopes.pat_scope(PatId(s.payload)), s.parent) << source; break;
      case ScopeKind::Root:
      case ScopeKind::MatchArm: EXPECT_EQ(s.payload, 0u) << source; break;
    }
  }
  for (const auto* table : {&scopes.expr_scopes, &scopes.pat_scopes, &scopes.binding_scopes, &scopes.name_ref_scopes}) {
    for (const auto& entry : *table) {
      if (entry) {
        EXPECT_LT(entry->value, scopes.scopes.size()) << source;
      }
    }
  }
  EXPECT_EQ(scopes.expr_scopes.size(), body.exprs.size());
  EXPECT_EQ(scopes.pat_scopes.size(), body.pats.size());
  EXPECT_EQ(scopes.binding_scopes.size(), body.bindings.size());
  EXPECT_EQ(scopes.name_ref_scopes.size(), body.name_refs.size());
}

TEST(BodyScopes, TreeOfScopesWithWhatEachDeclares) {
  const struct {
    const char* source;
    const char* tree;
  } cases[] = {
      {"fn f(p: i64) { let a = 1; for i in xs { if let Some(v) = a { } } |c| c; match a { x => x, A(y) | B(y) => 0 } }",
       "Root[p](Block(Let[a](For[i](Block(IfLet[v](Block))) Closure[c] MatchArm[x] MatchArm[y,y]!y)))"},
      {"fn f(a: i64, a: i64) { while let Some(w) = it { } loop { } }",
       "Root[a,a]!a(Block(WhileLet[w](Block) Block))"},
      // Nameless bindings open their scope but are not entered.
      {"fn f() { let = 1; for in xs { } }", "Root(Block(Let(For(Block))))"},
      {"", "Root(Block)"},
  };
  for (const auto& c : cases) {
    const LoweredBody lowered = lower_scope_text(c.source);
    const BodyScopes scopes = BodyScopes::build(lowered.body);
    EXPECT_EQ(tree_text(lowered.body, scopes, ScopeId(0)), c.tree) << c.source;
    expect_consistent(lowered.body, scopes, c.source);
  }
}

TEST(BodyScopes, EveryElementLiesInTheScopeThatCoversIt) {
  const Resolved r = resolve_text("fn f(p: i64) { let c = |q| { q.m(p) }; P { x: c }; match p { S::T(v) => v } }");
  const Body& body = r.lowered.body;
  expect_consistent(body, r.scopes, "");
  // Everything the walk reaches has its entry; nothing is left out here.
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) EXPECT_TRUE(r.scopes.expr_scopes[i]) << "expr " << i;
  for (std::uint32_t i = 0; i < body.pats.size(); ++i) EXPECT_TRUE(r.scopes.pat_scopes[i]) << "pat " << i;
  for (std::uint32_t i = 0; i < body.name_refs.size(); ++i) EXPECT_TRUE(r.scopes.name_ref_scopes[i]) << "ref " << i;

  const auto kind_of = [&](std::optional<ScopeId> s) { return r.scopes.scopes.at(s.value().value).kind; };
  for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
    const Expr& e = body.exprs[i];
    if (e.get<Expr::Closure>() || e.get<Expr::Block>()) {
      EXPECT_EQ(kind_of(r.scopes.expr_scopes[i]), ScopeKind::Block) << "expr " << i;
    }
  }
  for (std::uint32_t i = 0; i < body.name_refs.size(); ++i) {
    const NameRef& n = body.name_refs[NameRefId(i)];
    const ScopeKind k = kind_of(r.scopes.name_ref_scopes[i]);
    // Inside the closure's block; a pattern's path in the scope around its
    // arm; the arm's body in the arm.
    const std::map<std::string, ScopeKind> expected = {
        {"m", ScopeKind::Block}, {"q", ScopeKind::Block}, {"S", ScopeKind::Let}, {"T", ScopeKind::Let},
        {"v", ScopeKind::MatchArm}};
    const auto it = n.name ? expected.find(*n.name) : expected.end();
    if (it != expected.end()) {
      EXPECT_EQ(k, it->second) << it->first;
    }
  }
}

// Only one-segment path expressions can name locals; every other name
// reference keeps `NotLocal`, even where a local of that name is in scope.
TEST(BodyResolution, OnlySingleSegmentPathsGetTargets) {
  const Resolved r = resolve_text("fn f(a: i64) { a::a; a.a; a.a(a); P { a: a }; match a { a::A { a: _ } => 0 } }");
  const Body& body = r.lowered.body;
  std::map<std::uint32_t, bool> is_use;
  for (const PathUse& u : r.scopes.uses) is_use[u.name_ref.value] = true;
  ASSERT_EQ(r.resolution.targets.size(), body.name_refs.size());
  std::size_t bound = 0;
  for (std::uint32_t i = 0; i < body.name_refs.size(); ++i) {
    const LocalTarget& t = r.resolution.targets[i];
    if (is_use[i]) {
      EXPECT_TRUE(t.get<LocalTarget::Binding>()) << "use " << i;
      ++bound;
    } else {
      EXPECT_EQ(t, LocalTarget{LocalTarget::NotLocal{}}) << "name ref " << i;
    }
  }
  EXPECT_EQ(bound, 5u);
  EXPECT_EQ(r.resolution.local_uses.size(), 5u);
  EXPECT_TRUE(r.resolution.captures.empty());
}

TEST(BodyResolution, UsesThroughNestedClosuresListEveryClosureOutermostFirst) {
  // Read in the inner closure only: one use, two captures, none assigned.
  const Resolved read = resolve_text("fn f() { let n = 0; let outer = || { let inner = || { n }; }; }");
  // Assigned in the inner closure, read in the outer: both captures assigned.
  const Resolved write = resolve_text("fn f() { let n = 0; let outer = || { let inner = || { n = 1; }; n }; }");
  for (const Resolved* r : {&read, &write}) {
    const Body& body = r->lowered.body;
    std::vector<ExprId> closures;  // children first: the inner closure has the lower id
    for (std::uint32_t i = 0; i < body.exprs.size(); ++i) {
      if (body.exprs[i].get<Expr::Closure>()) closures.push_back(ExprId(i));
    }
    ASSERT_EQ(closures.size(), 2u);
    const ExprId inner = closures[0];
    const ExprId outer = closures[1];
    const BindingId n(0);
    ASSERT_EQ(body.binding(n).name, "n");
    const bool assigned = r == &write;

    ASSERT_GE(r->resolution.local_uses.size(), 1u);
    const LocalUse& first = r->resolution.local_uses[0];
    EXPECT_EQ(first.closures, (std::vector<ExprId>{outer, inner}));
    EXPECT_EQ(first.binding, n);
    EXPECT_EQ(first.owner, body.owner);
    EXPECT_EQ(first.assigned, assigned);

    ASSERT_EQ(r->resolution.captures.size(), 2u);
    const ClosureCapture expected_outer{outer, body.owner, n, first.name_ref, assigned};
    const ClosureCapture expected_inner{inner, body.owner, n, first.name_ref, assigned};
    EXPECT_EQ(r->resolution.captures[0], expected_outer);
    EXPECT_EQ(r->resolution.captures[1], expected_inner);
  }
  ASSERT_EQ(write.resolution.local_uses.size(), 2u);
  EXPECT_EQ(write.resolution.local_uses[1].closures, std::vector<ExprId>{write.resolution.captures[0].closure});
  EXPECT_FALSE(write.resolution.local_uses[1].assigned);
}

// Each `let` opens a scope inside the one before, so a script of many lets
// nests as many scopes; its uses were looked up outwards scope by scope, in
// work growing with the square of the lets (seconds for 20000, on every
// edit of the file). Twice the lets take twice the steps to resolve.
TEST(BodyResolution, LongChainsOfLetsResolveInStepsInProportion) {
  auto text_of = [](int lets) {
    std::string text = "fn f(total: i64) { let v0 = total;";
    for (int i = 1; i < lets; ++i) {
      text += " let v" + std::to_string(i) + " = total + v" + std::to_string(i - 1) + ";";
    }
    return text + " let total = 1; let g = || total + v0; }";
  };
  constexpr int kLets = 4000;
  on_ordinary_stack([&] {
    // The steps of resolving the uses alone: lowering and building the
    // scopes are the same for both ways of resolving.
    auto resolve_steps = [&](int lets, Resolved& r) {
      r = Resolved{lower_scope_text(text_of(lets)), {}, {}};
      r.scopes = BodyScopes::build(r.lowered.body);
      return steps_of([&] { r.resolution = BodyResolution::resolve_body(r.lowered.body, r.scopes); });
    };
    Resolved half;
    const std::uint64_t half_steps = resolve_steps(kLets / 2, half);
    Resolved r;
    const std::uint64_t steps = resolve_steps(kLets, r);
    // A step at least per use; a lookup scope by scope would take about
    // four times the steps for twice the lets.
    EXPECT_GE(half_steps, static_cast<std::uint64_t>(kLets));
    EXPECT_LE(steps, half_steps * 2 + half_steps / 4) << half_steps << " steps grew to " << steps;

    const Body& body = r.lowered.body;
    ASSERT_EQ(r.resolution.local_uses.size(), 2u * kLets + 1);
    // `v<i>` reads the parameter and the let before it; the closure reads
    // the shadowing `total` and `v0` across itself.
    const BindingId parameter(0);
    ASSERT_EQ(body.binding(parameter).name, "total");
    for (int i = 1; i < kLets; ++i) {
      const LocalUse& total = r.resolution.local_uses[2 * i - 1];
      const LocalUse& before = r.resolution.local_uses[2 * i];
      ASSERT_EQ(total.binding, parameter) << i;
      ASSERT_EQ(body.binding(before.binding).name, "v" + std::to_string(i - 1)) << i;
      ASSERT_TRUE(total.closures.empty() && before.closures.empty()) << i;
    }
    const LocalUse& shadowed = r.resolution.local_uses[2 * kLets - 1];
    EXPECT_EQ(body.binding(shadowed.binding).name, "total");
    EXPECT_NE(shadowed.binding, parameter);
    EXPECT_EQ(shadowed.closures.size(), 1u);
    ASSERT_EQ(r.resolution.captures.size(), 2u);
    EXPECT_EQ(body.binding(r.resolution.captures[1].binding).name, "v0");
  });
}

TEST(BodyResolution, NamesDeclaredInsideTheClosureAreNotCaptured) {
  const Resolved r = resolve_text("fn f(x: i64) { |p| { let l = p; l + x } }");
  // p and l resolve inside the closure; only x crosses it.
  ASSERT_EQ(r.resolution.local_uses.size(), 3u);
  EXPECT_TRUE(r.resolution.local_uses[0].closures.empty());
  EXPECT_TRUE(r.resolution.local_uses[1].closures.empty());
  EXPECT_EQ(r.resolution.local_uses[2].closures.size(), 1u);
  ASSERT_EQ(r.resolution.captures.size(), 1u);
  EXPECT_EQ(r.lowered.body.binding(r.resolution.captures[0].binding).name, "x");
}

TEST(BodyResolution, ScopesOfAnotherOwnerResolveNothing) {
  const Resolved r = resolve_text("fn f(x: i64) { x }");
  Body other = r.lowered.body;
  other.owner = DefId(r.lowered.body.owner.value + 1);
  const BodyResolution res = BodyResolution::resolve_body(other, r.scopes);
  EXPECT_EQ(res.owner, other.owner);
  ASSERT_EQ(res.targets.size(), other.name_refs.size());
  for (const LocalTarget& t : res.targets) EXPECT_EQ(t, LocalTarget{LocalTarget::NotLocal{}});
  EXPECT_TRUE(res.local_uses.empty());
  // Ids the tables do not hold read as nothing, not as a stop.
  EXPECT_EQ(res.target(NameRefId(1000)), LocalTarget{LocalTarget::NotLocal{}});
  EXPECT_FALSE(r.scopes.expr_scope(ExprId(1000)));
  EXPECT_EQ(r.scopes.scope(ScopeId(1000)), nullptr);
}

TEST(BodyResolution, BrokenSourceResolvesWhatItCan) {
  // Missing names and pieces are skipped, never a failure.
  const Resolved r = resolve_text("fn f(: i64) { let = 1; let y = ; P { , x }; match { => y } y.; ");
  expect_consistent(r.lowered.body, r.scopes, "broken");
  // The nameless shorthand field still makes a use, which names nothing;
  // the parser reads `{ => y }` as the match's scrutinee block.
  EXPECT_EQ(uses_text(r), "?->- x->- y->y#0");
}

// What is not local is left to the definition map of the body's module; a
// local of the same name hides the item, and an ambiguous name is not
// looked up there either.
TEST(BodyResolution, NamesNotLocalAreLeftToTheDefinitionMap) {
  const std::string text = "fn g() {} struct P {} fn f(x: i64, h: i64, h: i64) { g; x; let g = 1; g; P; y; h; }";
  const FileId file(1);
  const auto db = BaseDb::create();
  Change change;
  change.roots.push_back(SourceRootChange::Set{SourceRootId(0), kWorkspaceRoot});
  change.set_file_with_path(file, SourceRootId(0), kSourceFile, "/w/main.kez", text);
  db->apply_change(std::move(change));
  const auto map = db->def_map(file);
  ASSERT_TRUE(map);
  const Definition* f = map->resolve_name(map->root_module(), "f");
  ASSERT_NE(f, nullptr);

  const auto parse = db->parse(file);
  std::optional<LoweredBody> lowered;
  for (const syntax::SyntaxNode& c : parse->root.children()) {
    if (c.text_range() == f->range.range) lowered = lower_fn_body(f->id, file, c);
  }
  ASSERT_TRUE(lowered);
  const Body& body = lowered->body;
  const BodyScopes scopes = BodyScopes::build(body);
  const BodyResolution res = BodyResolution::resolve_body(body, scopes);

  std::string out;
  for (const PathUse& use : scopes.uses) {
    const std::string& name = *body.name_ref(use.name_ref).name;
    const LocalTarget& t = res.target(use.name_ref);
    out += name + ":";
    if (const auto* b = t.get<LocalTarget::Binding>()) {
      EXPECT_EQ(b->owner, f->id);
      out += "local ";
    } else if (t.get<LocalTarget::Ambiguous>()) {
      out += "ambiguous ";
    } else if (const Definition* d = map->resolve_name(f->module, name)) {
      out += std::string(definition_key_text(d->kind)) + " ";
    } else {
      out += "unresolved ";
    }
  }
  EXPECT_EQ(out, "g:fn x:local g:local P:struct y:unresolved h:ambiguous ");
}

// ---- deep bodies

// A body nested far past the depth limit, built by hand as lowering never
// would: a path inside `depth` parentheses, as the root block's tail.
Body parens_around_path(std::uint32_t depth) {
  Body body;
  body.owner = DefId(3);
  const NameRefId x = body.name_refs.alloc(NameRef{"x", NameRefKind::PathSegment});
  body.exprs.push_back(Expr{Expr::Path{{x}}});
  for (std::uint32_t i = 0; i < depth; ++i) body.exprs.push_back(Expr{Expr::Paren{ExprId(i)}});
  body.exprs.push_back(Expr{Expr::Block{{}, ExprId(depth)}});
  body.root = ExprId(depth + 1);
  return body;
}

TEST(BodyScopesDepth, WalkStopsAtTheDepthLimit) {
  on_ordinary_stack([] {
    const Body body = parens_around_path(200000);
    const BodyScopes scopes = BodyScopes::build(body);
    // The root block and the outer parentheses are reached down to one
    // past the limit, where the walk stops descending; the path far below
    // is not, so it makes no use.
    std::size_t reached = 0;
    for (const auto& e : scopes.expr_scopes) reached += e.has_value();
    EXPECT_EQ(reached, kAnalysisDepthLimit + 1);
    EXPECT_TRUE(scopes.expr_scopes[body.root.value]);
    EXPECT_FALSE(scopes.expr_scopes[0]);
    EXPECT_TRUE(scopes.uses.empty());
    const BodyResolution res = BodyResolution::resolve_body(body, scopes);
    EXPECT_EQ(res.targets[0], LocalTarget{LocalTarget::NotLocal{}});
  });
}

TEST(BodyScopesDepth, DeepLoweredBodiesAreWalkedWhole) {
  // The deepest bodies lowering makes: long left-nested chains, cut off by
  // lowering at the same limit.
  const char* const links[] = {" + a", ".f", ".m(a)", "[a]"};
  for (const char* link : links) {
    std::string text = "fn f(a: i64) { a";
    for (int i = 1; i < 100000; ++i) text += link;
    text += " }";
    on_ordinary_stack([&] {
      const LoweredBody lowered = lower_scope_text(text);
      const BodyScopes scopes = BodyScopes::build(lowered.body);
      std::size_t paths = 0;
      for (std::uint32_t i = 0; i < lowered.body.exprs.size(); ++i) {
        EXPECT_TRUE(scopes.expr_scopes[i]) << link << " expr " << i;
        paths += lowered.body.exprs[i].get<Expr::Path>() != nullptr;
      }
      EXPECT_EQ(scopes.uses.size(), paths) << link;
      const BodyResolution res = BodyResolution::resolve_body(lowered.body, scopes);
      EXPECT_EQ(res.local_uses.size(), paths) << link;
    });
  }
}

TEST(BodyScopesDeathTest, ScopeSpaceEndsWithAStop) {
  const LoweredBody lowered = lower_scope_text("fn f() { let a = 1; let b = 2; }");
  // Root, the block and two lets: four scopes fit exactly.
  ScopeBuilder fits(lowered.body);
  fits.limit_scope_space_for_test(4);
  EXPECT_EQ(std::move(fits).build().scopes.size(), 4u);
  ScopeBuilder full(lowered.body);
  full.limit_scope_space_for_test(3);
  EXPECT_DEATH(
      {
        core::set_program_prefix("kez-lsp: ");
        (void)std::move(full).build();
      },
      "^kez-lsp: body scope space exhausted\n$");
}

}  // namespace
}  // namespace kez::analysis
