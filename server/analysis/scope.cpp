/*
 * Builds the tree of lexical scopes of a body and resolves single-segment paths to the local
 * bindings they name. ScopeBuilder walks the body once, noting the scope of expressions, patterns,
 * bindings and name references, and lists the bare names it meets as uses. LocalResolver then
 * settles those uses in one walk of the scope tree, falls back to an outward search for uses that
 * walk did not reach, and records targets, local uses and closure captures in the order of the
 * uses. Both passes rely on a parent scope having a smaller id than its children.
 */
#include "server/analysis/scope.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "common/core/stop.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/work_count.hpp"

namespace kez::analysis {

namespace {

template <class Id>
std::optional<ScopeId> lookup(const ScopeTable& table, Id id) {
  if (id.value >= table.size()) return std::nullopt;
  return table[id.value];
}

template <class Id>
void set_entry(ScopeTable& table, Id id, ScopeId scope) {
  table.set(id.value, scope);
}

// An id outside the body reads as a binding without a name, so callers have one case to test
// instead of two.
const std::optional<std::string>& binding_name(const Body& body, BindingId id) {
  static const std::optional<std::string> kNone;
  if (id.value >= body.bindings.size()) return kNone;
  return body.binding(id).name;
}

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void add_ambiguous(ScopeData& scope, const std::string& name) {
  if (!contains(scope.ambiguous_names, name)) scope.ambiguous_names.push_back(name);
}

}  // namespace

// ---- lookups

const ScopeData* BodyScopes::scope(ScopeId id) const {
  if (id.value >= scopes.size()) return nullptr;
  return &scopes[id.value];
}

std::optional<ScopeId> BodyScopes::expr_scope(ExprId id) const { return lookup(expr_scopes, id); }
std::optional<ScopeId> BodyScopes::pat_scope(PatId id) const { return lookup(pat_scopes, id); }
std::optional<ScopeId> BodyScopes::binding_scope(BindingId id) const { return lookup(binding_scopes, id); }
std::optional<ScopeId> BodyScopes::name_ref_scope(NameRefId id) const { return lookup(name_ref_scopes, id); }

BodyScopes BodyScopes::build(const Body& body) { return ScopeBuilder(body).build(); }

// ---- building

ScopeBuilder::ScopeBuilder(const Body& body)
    // The last 32-bit value marks an absent entry of the id tables.
    : body_(body), scope_space_(std::numeric_limits<std::uint32_t>::max()) {
  // The tables get their full size at once with absent entries, so an id the walk does not visit,
  // such as one below the depth cut, reads as having no scope.
  out_.owner = body.owner;
  out_.expr_scopes.assign_absent(body.exprs.size());
  out_.pat_scopes.assign_absent(body.pats.size());
  out_.binding_scopes.assign_absent(body.bindings.size());
  out_.name_ref_scopes.assign_absent(body.name_refs.size());
}

// Moves the result out of the builder, so a builder can be used once. The root is allocated first,
// gets id 0, and is the one scope here made without a parent.
BodyScopes ScopeBuilder::build() && {
  const ScopeId root = alloc_scope(std::nullopt, ScopeKind::Root, 0, {}, false);
  add_bindings(root, body_.params);
  visit_expr(body_.root, root, false);
  // Scopes stay cached with their body; growth slack would stay too.
  out_.scopes.shrink_to_fit();
  out_.uses.shrink_to_fit();
  return std::move(out_);
}

void ScopeBuilder::add_bindings(ScopeId scope, const std::vector<BindingId>& bindings) {
  ScopeData& data = out_.scopes[scope.value];
  std::set<std::string_view> seen;
  // Nameless bindings are skipped below and never enter this list, so the name can be
  // dereferenced. Seeding from the list lets a second call on the same scope notice clashes with
  // the first.
  for (BindingId b : data.bindings) seen.insert(*binding_name(body_, b));
  for (BindingId b : bindings) {
    const auto& name = binding_name(body_, b);
    if (!name) continue;
    data.bindings.push_back(b);
    set_entry(out_.binding_scopes, b, scope);
    // Both bindings of a repeated name stay in the list and the name is marked once: parameters a,
    // b, a give three bindings and the ambiguous name a.
    if (!seen.insert(*name).second) add_ambiguous(data, *name);
  }
}

ScopeId ScopeBuilder::alloc_scope(std::optional<ScopeId> parent, ScopeKind kind, std::uint32_t payload,
                                  const std::vector<BindingId>& bindings, bool all_ambiguous) {
  // A scope's id is its position in the vector. Stopping at this size keeps the reserved last
  // value from being handed out as an id.
  if (out_.scopes.size() >= scope_space_) core::internal_stop("body scope space exhausted");
  const ScopeId id(static_cast<std::uint32_t>(out_.scopes.size()));
  out_.scopes.push_back(ScopeData{{}, {}, {}, parent, kind, payload});
  // The parent is reached by index after the push, since growing the vector may move the scopes
  // and would invalidate a reference taken earlier.
  if (parent) out_.scopes[parent->value].children.push_back(id);
  add_bindings(id, bindings);
  // Marks names that occur just once too. In an arm `A(x) | B(y)` neither x nor y is repeated, yet
  // which of them is bound depends on the alternative that matched.
  if (all_ambiguous) {
    for (BindingId b : bindings) {
      if (const auto& name = binding_name(body_, b)) add_ambiguous(out_.scopes[id.value], *name);
    }
  }
  return id;
}

ScopeId ScopeBuilder::alloc_scope(std::optional<ScopeId> parent, ScopeKind kind, std::uint32_t payload,
                                  BindingId binding) {
  return alloc_scope(parent, kind, payload, std::vector<BindingId>{binding}, false);
}

void ScopeBuilder::set_name_ref(NameRefId id, ScopeId scope) { set_entry(out_.name_ref_scopes, id, scope); }

void ScopeBuilder::visit_expr_path(const std::vector<NameRefId>& segments, ScopeId scope, bool assigned) {
  for (NameRefId n : segments) set_name_ref(n, scope);
  // Only a path of one segment can name a local. For `a::b` both segments get a scope, but no use
  // is listed and their targets stay not local.
  if (segments.size() == 1) out_.uses.push_back(PathUse{segments.front(), scope, assigned});
}

std::vector<BindingId> ScopeBuilder::visit_pattern(PatId pat, ScopeId scope) {
  std::vector<BindingId> out;
  collect_pattern(pat, scope, out);
  return out;
}

// Appends the bindings of a pattern to `out` from left to right without adding them to a scope;
// the caller allocates that scope afterwards. The scope noted for the pattern and its names is the
// surrounding one. Past the depth limit the pattern keeps its entry, but its parts are not visited
// and add no bindings.
void ScopeBuilder::collect_pattern(PatId pat, ScopeId scope, std::vector<BindingId>& out) {
  if (pat.value >= body_.pats.size()) return;
  set_entry(out_.pat_scopes, pat, scope);
  DepthGuard guard(depth_);
  if (guard.too_deep()) return;
  const Pat& p = body_.pat(pat);
  if (const auto* b = p.get<Pat::Binding>()) {
    out.push_back(b->binding);
  } else if (const auto* path = p.get<Pat::Path>()) {
    for (NameRefId n : path->segments) set_name_ref(n, scope);
  } else if (const auto* tuple = p.get<Pat::TupleStruct>()) {
    for (NameRefId n : tuple->path) set_name_ref(n, scope);
    for (PatId arg : tuple->args) collect_pattern(arg, scope, out);
  } else if (const auto* record = p.get<Pat::Record>()) {
    for (NameRefId n : record->path) set_name_ref(n, scope);
    for (const PatField& f : record->fields) {
      set_name_ref(f.name, scope);
      collect_pattern(f.pat, scope, out);
    }
  }
}

// Returns the scope for the code the condition guards: the same scope for a plain condition, a new
// one holding the pattern's bindings for a `let`.
ScopeId ScopeBuilder::visit_condition(const Condition& condition, ScopeId scope, ScopeKind kind) {
  if (const auto* plain = std::get_if<Condition::Expr>(&condition.value)) {
    visit_expr(plain->expr, scope, false);
    return scope;
  }
  const auto& let = std::get<Condition::Let>(condition.value);
  const std::vector<BindingId> bound = visit_pattern(let.pat, scope);
  // The value is visited in the outer scope, so in `if let Some(x) = x` the right-hand x is the
  // earlier one.
  visit_expr(let.value, scope, false);
  return alloc_scope(scope, kind, let.pat.value, bound, false);
}

void ScopeBuilder::visit_if(const Expr::If& e, ScopeId scope) {
  const ScopeId then_scope = visit_condition(e.condition, scope, ScopeKind::IfLet);
  visit_expr(e.then_branch, then_scope, false);
  // The else branch gets the outer scope because the names of an `if let` are not bound there.
  if (e.else_branch) visit_expr(*e.else_branch, scope, false);
}

void ScopeBuilder::visit_match(const Expr::Match& e, ScopeId scope) {
  visit_expr(e.scrutinee, scope, false);
  for (const MatchArm& arm : e.arms) {
    std::vector<BindingId> bound;
    // The alternatives' bindings are gathered in written order, which LocalResolver::ambiguous
    // needs to find the last alternative's binding. The guard and the body share the arm's scope,
    // so both see these names.
    for (PatId p : arm.pats) collect_pattern(p, scope, bound);
    const bool alternatives = arm.pats.size() > 1 && !bound.empty();
    const ScopeId arm_scope = alloc_scope(scope, ScopeKind::MatchArm, 0, bound, alternatives);
    if (arm.guard) visit_expr(*arm.guard, arm_scope, false);
    visit_expr(arm.body, arm_scope, false);
  }
}

void ScopeBuilder::visit_closure(ExprId id, const Expr::Closure& e, ScopeId scope) {
  // The payload is the closure's expression id, which the resolver reads back to tell which
  // closures a use crosses. The closure expression itself stays in the outer scope.
  const ScopeId inner = alloc_scope(scope, ScopeKind::Closure, id.value, e.params, false);
  visit_expr(e.body, inner, false);
}

void ScopeBuilder::visit_assign(const Expr::Assign& e, ScopeId scope) {
  // Only a bare name, however parenthesised, is assigned as a whole;
  // `x.f = 1` and `a[i] = 1` assign into a value and leave the local as is.
  ExprId target = e.target;
  while (target.value < body_.exprs.size()) {
    const auto* paren = body_.expr(target).get<Expr::Paren>();
    if (!paren) break;
    target = paren->inner;
  }
  bool whole = false;
  if (target.value < body_.exprs.size()) {
    const auto* path = body_.expr(target).get<Expr::Path>();
    whole = path && path->segments.size() == 1;
  }
  // Visits the unpeeled target, so the parentheses get their scopes too; visit_expr hands the flag
  // through them. For `((x)) = 1` the use of x is marked assigned, while `a::b = 1` has two
  // segments and lists no use.
  visit_expr(e.target, scope, whole);
  visit_expr(e.value, scope, false);
}

void ScopeBuilder::visit_block(ExprId id, const Expr::Block& block, ScopeId scope) {
  ScopeId current = alloc_scope(scope, ScopeKind::Block, id.value, {}, false);
  // Replaces the entry visit_expr has just made: a block is noted in the scope it opens, not in
  // the one around it.
  set_entry(out_.expr_scopes, id, current);
  // Each `let` returns a deeper scope that the following statements continue in. For `{ let a = 1;
  // let b = a; b }` the scopes nest as block, a, b, and the tail is visited in that of b.
  // Shadowing then needs no special case, as the innermost binding is found first.
  for (const Stmt& s : block.stmts) current = visit_stmt(s, current);
  if (block.tail) visit_expr(*block.tail, current, false);
}

// Returns the scope later statements of the block are in.
ScopeId ScopeBuilder::visit_stmt(const Stmt& stmt, ScopeId scope) {
  if (const auto* let = std::get_if<Stmt::Let>(&stmt.kind)) {
    // Visited before the new scope exists, so `let x = x + 1` reads the earlier x.
    visit_expr(let->init, scope, false);
    return alloc_scope(scope, ScopeKind::Let, let->binding.value, let->binding);
  }
  if (const auto* e = std::get_if<Stmt::Expr>(&stmt.kind)) {
    visit_expr(e->expr, scope, false);
  } else if (const auto* ret = std::get_if<Stmt::Return>(&stmt.kind)) {
    if (ret->value) visit_expr(*ret->value, scope, false);
  } else if (const auto* brk = std::get_if<Stmt::Break>(&stmt.kind)) {
    if (brk->value) visit_expr(*brk->value, scope, false);
  } else if (const auto* loop = std::get_if<Stmt::Loop>(&stmt.kind)) {
    visit_expr(loop->body, scope, false);
  } else if (const auto* w = std::get_if<Stmt::While>(&stmt.kind)) {
    // The condition is an argument and so is visited before the body, which keeps the uses in
    // source order.
    visit_expr(w->body, visit_condition(w->condition, scope, ScopeKind::WhileLet), false);
  } else if (const auto* f = std::get_if<Stmt::For>(&stmt.kind)) {
    // The iterable is outside the loop variable's scope: in `for x in x` the second x is the
    // earlier one.
    visit_expr(f->iterable, scope, false);
    visit_expr(f->body, alloc_scope(scope, ScopeKind::For, f->binding.value, f->binding), false);
  }
  return scope;
}

// Notes the scope before checking the depth, so an expression at the limit still has one while its
// children stay absent. `assigned` passes through parentheses down to a path; the other kinds of
// expression visit their operands with false. The depth counter is shared with patterns.
void ScopeBuilder::visit_expr(ExprId id, ScopeId scope, bool assigned) {
  if (id.value >= body_.exprs.size()) return;
  set_entry(out_.expr_scopes, id, scope);
  DepthGuard guard(depth_);
  if (guard.too_deep()) return;
  const Expr& e = body_.expr(id);
  if (const auto* path = e.get<Expr::Path>()) {
    visit_expr_path(path->segments, scope, assigned);
  } else if (const auto* unary = e.get<Expr::Unary>()) {
    visit_expr(unary->operand, scope, false);
  } else if (const auto* t = e.get<Expr::Try>()) {
    visit_expr(t->operand, scope, false);
  } else if (const auto* loop = e.get<Expr::Loop>()) {
    visit_expr(loop->body, scope, false);
  } else if (const auto* paren = e.get<Expr::Paren>()) {
    visit_expr(paren->inner, scope, assigned);
  } else if (const auto* bin = e.get<Expr::Binary>()) {
    visit_expr(bin->lhs, scope, false);
    visit_expr(bin->rhs, scope, false);
  } else if (const auto* range = e.get<Expr::Range>()) {
    visit_expr(range->low, scope, false);
    visit_expr(range->high, scope, false);
  } else if (const auto* index = e.get<Expr::Index>()) {
    visit_expr(index->base, scope, false);
    visit_expr(index->index, scope, false);
  } else if (const auto* assign = e.get<Expr::Assign>()) {
    visit_assign(*assign, scope);
  } else if (const auto* call = e.get<Expr::Call>()) {
    // The callee is an ordinary expression, so calling a local as in `f(1)` lists a use of f.
    // Method and field names below get a scope but no use, and are not resolved as locals.
    visit_expr(call->callee, scope, false);
    for (ExprId a : call->args) visit_expr(a, scope, false);
  } else if (const auto* method = e.get<Expr::MethodCall>()) {
    visit_expr(method->receiver, scope, false);
    set_name_ref(method->method, scope);
    for (ExprId a : method->args) visit_expr(a, scope, false);
  } else if (const auto* field = e.get<Expr::Field>()) {
    visit_expr(field->receiver, scope, false);
    set_name_ref(field->field, scope);
  } else if (const auto* lit = e.get<Expr::StructLit>()) {
    for (NameRefId n : lit->path) set_name_ref(n, scope);
    for (const FieldInit& f : lit->fields) {
      set_name_ref(f.name, scope);
      visit_expr(f.value, scope, false);
    }
  } else if (const auto* table = e.get<Expr::Table>()) {
    for (const auto& [key, value] : table->entries) {
      visit_expr(key, scope, false);
      visit_expr(value, scope, false);
    }
  } else if (const auto* array = e.get<Expr::Array>()) {
    for (ExprId el : array->elements) visit_expr(el, scope, false);
  } else if (const auto* closure = e.get<Expr::Closure>()) {
    visit_closure(id, *closure, scope);
  } else if (const auto* if_expr = e.get<Expr::If>()) {
    visit_if(*if_expr, scope);
  } else if (const auto* match = e.get<Expr::Match>()) {
    visit_match(*match, scope);
  } else if (const auto* block = e.get<Expr::Block>()) {
    visit_block(id, *block, scope);
  }
  // Missing and Literal name nothing.
}

// ---- resolution

namespace {

class LocalResolver {
 public:
  LocalResolver(const Body& body, const BodyScopes& scopes) : body_(body), scopes_(scopes) {
    out_.owner = body.owner;
    out_.targets.assign(body.name_refs.size(), LocalTarget{});
  }

  BodyResolution run() && {
    // Scopes of another body would give ids that mean nothing here, so the result keeps its owner
    // and leaves all targets not local.
    if (scopes_.owner != body_.owner) return std::move(out_);
    settle_in_tree();
    // Results are recorded in the order of the uses, not in that of the tree walk, because the
    // first use of a binding in a closure supplies the capture's name reference.
    for (std::size_t i = 0; i < scopes_.uses.size(); ++i) {
      const PathUse& use = scopes_.uses[i];
      if (settled_[i]) {
        record(use, std::move(*settled_[i]));
      } else if (!reached_[i]) {
        record(use, walk(use));
      }
    }
    out_.local_uses.shrink_to_fit();
    out_.captures.shrink_to_fit();
    return std::move(out_);
  }

 private:
  struct Found {
    ScopeId scope;
    LocalTarget target;
  };
  // Where a use's name is settled, and the closures (outermost first) the
  // use sits in below that scope.
  struct Settled {
    Found found;
    std::vector<ExprId> closures;
  };
  // A name a scope on the current path settles.
  struct Binder {
    // Position on the current path, with the root at 0. It is compared with the closures' depths
    // to find those between a binding and its use.
    std::uint32_t depth;
    Found found;
  };
  // A scope on the current path: the child to visit next, and what it put
  // on the path.
  struct Frame {
    ScopeId scope;
    std::size_t next_child = 0;
    // The names this scope pushed onto `binders_`, kept so that leaving the scope removes exactly
    // those.
    std::vector<std::string_view> names;
    bool closure = false;
  };

  // Every use of a well-formed scope tree is settled in one walk of the
  // tree that keeps, per name, the scopes on the path that settle it: a
  // body of thousands of `let`s nests as many scopes, and looking each use
  // up outwards scope by scope took time in the square of that.
  void settle_in_tree() {
    const std::size_t count = scopes_.scopes.size();
    settled_.assign(scopes_.uses.size(), std::nullopt);
    reached_.assign(scopes_.uses.size(), false);
    std::vector<std::vector<std::uint32_t>> uses_in(count);
    for (std::size_t i = 0; i < scopes_.uses.size(); ++i) {
      const ScopeId scope = scopes_.uses[i].scope;
      // A use whose scope id is out of range stays unreached; the later outward search finds no
      // such scope and leaves it unresolved.
      if (scope.value < count) uses_in[scope.value].push_back(static_cast<std::uint32_t>(i));
    }
    // An explicit stack instead of recursion, since nested `let` scopes can go thousands deep.
    std::vector<Frame> path;
    for (std::uint32_t root = 0; root < count; ++root) {
      if (scopes_.scopes[root].parent) continue;
      path.push_back(enter(ScopeId(root), 0, uses_in));
      while (!path.empty()) {
        count_work();
        Frame& top = path.back();
        const ScopeData& data = scopes_.scopes[top.scope.value];
        if (top.next_child < data.children.size()) {
          const ScopeId child = data.children[top.next_child++];
          // The outward walk finishes only on children made after their
          // parent; any other is left to it.
          if (child.value >= count || child.value <= top.scope.value ||
              scopes_.scopes[child.value].parent != std::optional<ScopeId>(top.scope)) {
            continue;
          }
          // The size before the push is the child's depth: 1 for a child of the root. The push may
          // move the frames and invalidate `top`, so the loop starts over right after it.
          path.push_back(enter(child, static_cast<std::uint32_t>(path.size()), uses_in));
          continue;
        }
        // The children have already removed their own entries, so the last binder of each name is
        // this scope's. Emptied lists are erased because enter takes the last element of any list
        // it finds.
        for (std::string_view name : top.names) {
          auto it = binders_.find(name);
          it->second.pop_back();
          if (it->second.empty()) binders_.erase(it);
        }
        if (top.closure) closures_.pop_back();
        path.pop_back();
      }
    }
  }

  // Puts what scope `id` settles on the path and settles the uses in it.
  Frame enter(ScopeId id, std::uint32_t depth, const std::vector<std::vector<std::uint32_t>>& uses_in) {
    const ScopeData& data = scopes_.scopes[id.value];
    // A name bound twice here, or named ambiguous, settles as ambiguous.
    std::map<std::string_view, std::optional<BindingId>> here;
    // These names go in first without a binding, and a binding of the same name below cannot
    // replace that. With bindings x, y, x, the y keeps its binding and x becomes ambiguous. The
    // views point into the scopes and the body, which outlive the resolver.
    for (const std::string& name : data.ambiguous_names) here.insert_or_assign(name, std::nullopt);
    count_work(data.ambiguous_names.size() + data.bindings.size() + uses_in[id.value].size());
    for (BindingId b : data.bindings) {
      const auto& name = binding_name(body_, b);
      if (!name) continue;
      const auto [it, fresh] = here.try_emplace(*name, b);
      if (!fresh) it->second = std::nullopt;
    }
    std::vector<std::string_view> names;
    names.reserve(here.size());
    for (const auto& [name, binding] : here) {
      LocalTarget target = binding ? LocalTarget{LocalTarget::Binding{body_.owner, *binding}}
                                   : ambiguous(data, name);
      binders_[name].push_back(Binder{depth, Found{id, std::move(target)}});
      names.push_back(name);
    }
    const bool closure = data.kind == ScopeKind::Closure;
    // Pushed before the uses are settled, so a use directly in the closure's scope counts as
    // inside the closure.
    if (closure) closures_.emplace_back(depth, ExprId(data.payload));
    // Runs after the scope's own names are on the path, so a use finds a binding of its own scope
    // before an outer one.
    for (std::uint32_t use : uses_in[id.value]) {
      reached_[use] = true;
      const NameRefId name_ref = scopes_.uses[use].name_ref;
      if (name_ref.value >= body_.name_refs.size()) continue;
      const auto& name = body_.name_ref(name_ref).name;
      if (!name) continue;
      const auto it = binders_.find(std::string_view(*name));
      if (it == binders_.end()) continue;
      const Binder& binder = it->second.back();
      // The closures are in order of depth, and those strictly deeper than the binding are
      // crossed. With closures at depths 2 and 4, a use at depth 5 of a name bound at 0 crosses
      // both, while a parameter of the closure at 2 crosses only the one at 4.
      const auto below = std::ranges::upper_bound(closures_, binder.depth, {},
                                                  [](const auto& closure) { return closure.first; });
      std::vector<ExprId> crossed;
      for (auto at = below; at != closures_.end(); ++at) crossed.push_back(at->second);
      count_work(crossed.size());
      settled_[use] = Settled{binder.found, std::move(crossed)};
    }
    return Frame{id, 0, std::move(names), closure};
  }

  // A name `scope` binds more than once. A match arm holds its
  // alternatives' bindings in order, so the last of the name is the last
  // alternative's.
  LocalTarget ambiguous(const ScopeData& scope, std::string_view name) const {
    LocalTarget::Ambiguous out;
    // For an arm `A(x) | B(x)` the search from the back finds the x of B. Other kinds of scope
    // leave `last` at its default.
    if (scope.kind == ScopeKind::MatchArm) {
      const auto named = std::find_if(scope.bindings.rbegin(), scope.bindings.rend(),
                                      [&](BindingId b) { return binding_name(body_, b) == name; });
      if (named != scope.bindings.rend()) out.last = *named;
    }
    return LocalTarget{out};
  }

  // The innermost scope, from `from` outwards, that settles `name`.
  std::optional<Found> lookup(ScopeId from, const std::string& name) const {
    std::optional<ScopeId> at = from;
    while (at) {
      const ScopeData* scope = scopes_.scope(*at);
      if (!scope) return std::nullopt;
      count_work(1 + scope->ambiguous_names.size() + scope->bindings.size());
      // The order of checks gives the same answers as enter: a name marked ambiguous first, then
      // one bound twice, then a single binding. A change to one must be made in the other, or a
      // use would resolve differently depending on how it was reached.
      if (contains(scope->ambiguous_names, name)) return Found{*at, ambiguous(*scope, name)};
      const auto& bs = scope->bindings;
      const auto named = [&](BindingId b) { return binding_name(body_, b) == name; };
      const auto first = std::find_if(bs.begin(), bs.end(), named);
      if (first != bs.end()) {
        if (std::find_if(first + 1, bs.end(), named) != bs.end()) return Found{*at, ambiguous(*scope, name)};
        return Found{*at, LocalTarget{LocalTarget::Binding{body_.owner, *first}}};
      }
      // Parents are created before their children; anything else is not a
      // tree this walk could finish on.
      if (scope->parent && scope->parent->value >= at->value) return std::nullopt;
      at = scope->parent;
    }
    return std::nullopt;
  }

  // A use the tree walk did not reach, settled by looking outwards.
  std::optional<Settled> walk(const PathUse& use) const {
    if (use.name_ref.value >= body_.name_refs.size()) return std::nullopt;
    const auto& name = body_.name_ref(use.name_ref).name;
    if (!name) return std::nullopt;
    std::optional<Found> found = lookup(use.scope, *name);
    if (!found) return std::nullopt;
    std::vector<ExprId> closures;
    // Closures matter just for a definite binding, since record ignores them for an ambiguous
    // name.
    if (found->target.get<LocalTarget::Binding>() != nullptr) {
      // Stops before the scope that binds the name, so a closure does not count as crossed for its
      // own parameters. The list is collected from the inside out and then reversed to put the
      // outermost first.
      for (ScopeId at = use.scope; at != found->scope;) {
        const ScopeData& scope = *scopes_.scope(at);
        count_work();
        if (scope.kind == ScopeKind::Closure) closures.push_back(ExprId(scope.payload));
        at = *scope.parent;  // the lookup went this way, so the parent exists
      }
      std::reverse(closures.begin(), closures.end());
    }
    return Settled{std::move(*found), std::move(closures)};
  }

  void record(const PathUse& use, std::optional<Settled> settled) {
    if (!settled) return;
    // The index is in range because both ways of settling a use reject a name reference outside
    // the body. An ambiguous name gets its target here but neither a local use nor a capture.
    out_.targets[use.name_ref.value] = settled->found.target;
    const auto* binding = settled->found.target.get<LocalTarget::Binding>();
    if (!binding) return;
    LocalUse local{std::move(settled->closures), body_.owner, binding->binding, use.name_ref, use.assigned};
    // Each crossed closure captures the binding, so a name used in a nested closure is captured by
    // the outer one as well.
    for (ExprId closure : local.closures) capture(closure, local);
    out_.local_uses.push_back(std::move(local));
  }

  // Keeps one capture per closure and binding, with the name reference of the first use. If a
  // closure reads n and later assigns it, the capture points at the read and is marked assigned; a
  // later read does not clear the mark.
  void capture(ExprId closure, const LocalUse& use) {
    const auto key = std::make_pair(closure.value, use.binding.value);
    const auto [it, fresh] = capture_index_.try_emplace(key, out_.captures.size());
    if (fresh) {
      out_.captures.push_back(ClosureCapture{closure, use.owner, use.binding, use.name_ref, use.assigned});
    } else if (use.assigned) {
      out_.captures[it->second].assigned = true;
    }
  }

  const Body& body_;
  const BodyScopes& scopes_;
  BodyResolution out_;
  // (closure, binding) to its capture's position; the owner is the body's.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::size_t> capture_index_;
  // Per use: what the tree walk settled, and whether it reached the use.
  std::vector<std::optional<Settled>> settled_;
  std::vector<bool> reached_;
  // Per name, the scopes on the walk's current path that settle it,
  // innermost last; and the closures on that path with their depths.
  std::map<std::string_view, std::vector<Binder>, std::less<>> binders_;
  std::vector<std::pair<std::uint32_t, ExprId>> closures_;
};

}  // namespace

BodyResolution BodyResolution::resolve_body(const Body& body, const BodyScopes& scopes) {
  return LocalResolver(body, scopes).run();
}

const LocalTarget& BodyResolution::target(NameRefId id) const {
  // An id outside the table gets the same answer as a name that is not local.
  static const LocalTarget kNotLocal;
  if (id.value >= targets.size()) return kNotLocal;
  return targets[id.value];
}

}  // namespace kez::analysis
