/*
 * Types the statements of a block and, where a `let` leaves a type open, looks ahead at how its
 * name is used later. `check_block` opens a scope and runs `check_stmt` on the statements in
 * order; each answers whether control can never pass it, and blocks that hold such a statement or
 * tail are kept in `endless_blocks`. The `let`s of one block share a `BlockUsage`, built by the
 * first that needs it. Loops push a frame on `loop_breaks` for `break` to read, and a `for` over a
 * known table also pushes one on `table_loops`, which the lints at the end consult.
 */
#include "compiler/typeck/stmt.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "compiler/ast/walk.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

// Whether any part of the type is unknown. Types are capped in depth
// (Ty::kMaxDepth), so the recursion stays shallow.
bool mentions_unknown(const Ty& ty) {
  switch (ty.tag()) {
    case TyTag::Unknown: return true;
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator: return mentions_unknown(ty.first());
    case TyTag::Result:
    case TyTag::HashMap: return mentions_unknown(ty.first()) || mentions_unknown(ty.second());
    case TyTag::Fn:
      // A function type keeps its result in `first()` and its parameters in `list()`, so once the
      // result is known the parameters share the tuple's loop.
      if (mentions_unknown(ty.first())) return true;
      [[fallthrough]];
    case TyTag::Tuple:
      for (const Ty& part : ty.list()) {
        if (mentions_unknown(part)) return true;
      }
      return false;
    case TyTag::Named:
      for (const Ty& part : ty.args()) {
        if (mentions_unknown(part)) return true;
      }
      return false;
    // Every other tag counts as known, a type parameter included: only `Unknown` itself, or a part
    // that holds it, makes the answer true.
    default: return false;
  }
}

// ---------------------------------------------------------------- walks
// Direct sub-expressions in source order, looking through blocks: the
// walker's expression children are collected, its blocks opened in place.
// The scans below keep their own work lists, so a long chain of operators
// or calls never deepens the native stack.
struct SubExprs : ast::Visitor {
  explicit SubExprs(std::vector<const ast::Expr*>& out) : out(out) {}
  bool expr(const ast::Expr& e) override {
    out.push_back(&e);
    // False tells the walker to go on with the next sibling without entering this expression; its
    // children are fetched later, when the work list reaches it.
    return false;
  }
  bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
  std::vector<const ast::Expr*>& out;
};

void stmt_exprs(const ast::Stmt& stmt, std::vector<const ast::Expr*>& out) {
  SubExprs collect(out);
  ast::stmt_children(stmt, collect);
}

void children(const ast::Expr& expr, std::vector<const ast::Expr*>& out) {
  SubExprs collect(out);
  ast::expr_children(expr, collect);
}

// Compares the spelling of a one-segment path and resolves nothing: `f` matches "f", while `m::f`
// has two segments and does not.
bool is_name(const ast::Expr& expr, std::string_view name) {
  const auto* path = std::get_if<ast::ExprKind::Path>(&expr.kind);
  return path && path->segments.size() == 1 && path->segments.front() == name;
}

// The work lists of `walk`, kept by a caller that walks many times.
struct WalkLists {
  std::vector<const ast::Expr*> stack;
  std::vector<const ast::Expr*> kids;
};

// Visits expressions in source pre-order from `roots`. `visit` puts the
// children to descend into in its second argument.
template <class Visit>
void walk(WalkLists& lists, const std::vector<const ast::Expr*>& roots, Visit&& visit) {
  std::vector<const ast::Expr*>& stack = lists.stack;
  std::vector<const ast::Expr*>& kids = lists.kids;
  // Reversed, so that the first root lies on top. With roots `a`, `b` the stack holds `b`, `a`;
  // `a` is popped, its children go above `b`, and all of `a` is visited before `b`.
  stack.assign(roots.rbegin(), roots.rend());
  while (!stack.empty()) {
    const ast::Expr* expr = stack.back();
    stack.pop_back();
    // Visitors only append, so children left from the expression before would be visited a second
    // time under this one.
    kids.clear();
    visit(*expr, kids);
    stack.insert(stack.end(), kids.rbegin(), kids.rend());
  }
}

template <class Visit>
void walk(const std::vector<const ast::Expr*>& roots, Visit&& visit) {
  WalkLists lists;
  walk(lists, roots, std::forward<Visit>(visit));
}

// Sorts each mention of `name` into a call, whose arguments are kept, or an escape. For `f(f)` it
// records one call and then, on reaching the argument, an escape.
void closure_usage(std::vector<const ast::Expr*> roots, std::string_view name, ClosureUsage& usage) {
  walk(std::move(roots), [&](const ast::Expr& expr, std::vector<const ast::Expr*>& next) {
    if (const auto* call = std::get_if<ast::ExprKind::Call>(&expr.kind); call && call->callee && is_name(*call->callee, name)) {
      usage.calls.push_back(&call->args);
      // Only the arguments are descended into. Going through `children` would also reach the
      // callee's own name and count every call as an escape.
      for (const auto& arg : call->args) next.push_back(&arg);
      return;
    }
    if (is_name(expr, name)) {
      usage.escapes = true;
      return;
    }
    children(expr, next);
  });
}

// Unlike `closure_usage`, a match does not end the descent: `v.push(v.len())` gives the site
// `push` first and then, from its argument, the site `len`.
void calls_on(std::vector<const ast::Expr*> roots, std::string_view name, std::vector<MethodCallSite>& sites) {
  walk(std::move(roots), [&](const ast::Expr& expr, std::vector<const ast::Expr*>& next) {
    if (const auto* call = std::get_if<ast::ExprKind::MethodCall>(&expr.kind);
        call && call->receiver && is_name(*call->receiver, name)) {
      // The site points at the argument list inside the syntax tree, so the tree must outlive
      // `sites`.
      sites.push_back(MethodCallSite{call->extra->method, &call->args});
    }
    children(expr, next);
  });
}

}  // namespace

void collect_closure_usage_expr(std::string_view name, const ast::Expr& expr, ClosureUsage& usage) {
  closure_usage({&expr}, name, usage);
}

// A statement is no expression itself, so its direct expressions serve as the roots. Results are
// added to `usage` without clearing it, which lets a caller gather over several statements.
void collect_closure_usage_stmt(std::string_view name, const ast::Stmt& stmt, ClosureUsage& usage) {
  std::vector<const ast::Expr*> roots;
  stmt_exprs(stmt, roots);
  closure_usage(std::move(roots), name, usage);
}

void collect_calls_on_expr(std::string_view name, const ast::Expr& expr, std::vector<MethodCallSite>& sites) {
  calls_on({&expr}, name, sites);
}

void collect_calls_on_stmt(std::string_view name, const ast::Stmt& stmt, std::vector<MethodCallSite>& sites) {
  std::vector<const ast::Expr*> roots;
  stmt_exprs(stmt, roots);
  calls_on(std::move(roots), name, sites);
}

// ---------------------------------------------------------------- blocks

// One walk over a block records every use of every one-segment name with
// the index of the statement it is in (the tail counts as index
// `stmts.size()`), so each `let` finds the uses after it without walking
// the rest of the block again: a block of many `let`s stays linear. A
// `let` asks only about the statements after it, so the walk starts after
// the first `let` that asks; later ones ask about less. Only the names of
// those `let`s are ever asked about, so only their uses are recorded: the
// other names of the block, most of them, cost no table entry.
struct Tc::BlockUsage {
  struct Use {
    std::size_t stmt;
    // Points into the syntax tree, so a call without arguments still has a non-null pointer to an
    // empty list.
    const std::vector<ast::Expr>* call_args;  // null: named other than as a callee
  };
  struct Site {
    std::size_t stmt;
    MethodCallSite site;
  };
  // Looked up by name only, never walked; the names view the block.
  std::unordered_map<std::string_view, std::vector<Use>> uses;
  std::unordered_map<std::string_view, std::vector<Site>> method_calls;

  // `first` is the index just after the asking `let`. That `let` is included when the names are
  // gathered, but its own initializer is not walked for uses.
  BlockUsage(const ast::Block& block, std::size_t first) {
    // The asking `let` stands just before `first`.
    for (std::size_t i = first == 0 ? 0 : first - 1; i < block.stmts.size(); ++i) {
      if (const auto* let = std::get_if<ast::Stmt::Let>(&block.stmts[i])) asked_.push_back(let->name);
    }
    // `is_asked` does a binary search and needs the order; a name bound by several `let`s is then
    // folded into one entry.
    std::sort(asked_.begin(), asked_.end());
    asked_.erase(std::unique(asked_.begin(), asked_.end()), asked_.end());
    WalkLists lists;
    std::vector<const ast::Expr*> roots;
    // The bound is inclusive to take in the tail. With three statements and `first` 1, `i` runs
    // over 1, 2 and 3, and 3 stands for the tail, or for no roots at all when there is none.
    for (std::size_t i = first; i <= block.stmts.size(); ++i) {
      roots.clear();
      if (i < block.stmts.size()) {
        stmt_exprs(block.stmts[i], roots);
      } else if (block.tail) {
        roots.push_back(block.tail.get());
      }
      walk(lists, roots, [&](const ast::Expr& expr, std::vector<const ast::Expr*>& next) {
        // There is no early return here: the walk goes on to the receiver, so `f.m()` is recorded
        // as a method call on `f` and also as a plain use of `f`.
        if (const auto* call = std::get_if<ast::ExprKind::MethodCall>(&expr.kind); call && call->receiver) {
          if (const auto* name = single_name(*call->receiver); name && is_asked(*name)) {
            method_calls[*name].push_back(Site{i, MethodCallSite{call->extra->method, &call->args}});
          }
        }
        if (const auto* call = std::get_if<ast::ExprKind::Call>(&expr.kind); call && call->callee) {
          if (const auto* name = single_name(*call->callee)) {
            if (is_asked(*name)) uses[*name].push_back(Use{i, &call->args});
            // The arguments are walked even when the callee is not an asked name, since they may
            // mention one that is. The callee's own name is left out, or it would be recorded
            // again as a use that is not a call.
            for (const auto& arg : call->args) next.push_back(&arg);
            return;
          }
        }
        if (const auto* name = single_name(expr)) {
          if (is_asked(*name)) uses[*name].push_back(Use{i, nullptr});
          return;
        }
        children(expr, next);
      });
    }
  }

  // Returns a pointer into the tree and not a copy, because the map keys are views of this string
  // and must stay valid as long as the block does.
  static const std::string* single_name(const ast::Expr& expr) {
    const auto* path = std::get_if<ast::ExprKind::Path>(&expr.kind);
    return path && path->segments.size() == 1 ? &path->segments.front() : nullptr;
  }

 private:
  bool is_asked(std::string_view name) const { return std::binary_search(asked_.begin(), asked_.end(), name); }

  // The names of the `let`s that may ask, sorted; they view the block.
  std::vector<std::string_view> asked_;
};

Ty Tc::check_block(const ast::Block& body) {
  push();
  std::unique_ptr<BlockUsage> usage;
  bool endless = false;
  for (std::size_t i = 0; i < body.stmts.size(); ++i) {
    // The size before the statement, handed to the report below so that it can tell the entries
    // this statement added from older ones.
    const std::size_t used_mark = used_branching_values.size();
    // Checking goes on after an endless statement, so code that follows a `return` is still typed
    // and its names are still bound.
    if (check_stmt(body, i, usage)) endless = true;
    report_disagreeing_branches(used_mark);
  }
  // The tail is typed before `pop`, since it may name the block's own locals. A block without a
  // tail has the unit type.
  Ty result = body.tail ? infer(*body.tail) : Ty::unit();
  if (body.tail) {
    note_branch_value(*body.tail, result);
    if (never_ends(*body.tail, result)) endless = true;
  }
  if (endless) endless_blocks.insert(&body);
  // An `i64` result proves that there is a tail to take the id from, because a block without one
  // gives unit.
  if (result.is(TyTag::I64)) int_branch_values.insert(body.tail->id);
  pop();
  return result;
}

// A plain `else` block is looked up in the set that `check_block` fills, so the block must have
// been checked before this is asked. An `else if` is an expression and goes to `never_ends`.
bool Tc::else_never_ends(const ast::ElseBranch& branch, const Ty& type) const {
  if (const auto* block = std::get_if<ast::ElseBranch::Block>(&branch)) return endless_blocks.contains(&block->block);
  return never_ends(std::get<ast::ElseBranch::If>(branch).expr, type);
}

namespace {

// Whether a `break` in `body` leaves the loop whose body it is: one inside
// a nested loop leaves that loop, and one inside a closure cannot leave.
bool breaks_out(const ast::Block& body) {
  struct Finder : ast::Visitor {
    bool expr(const ast::Expr& e) override {
      // A nested loop is not entered: `loop { if c { break } }` is found through the `if`, but in
      // `loop { loop { break } }` the `break` belongs to the inner loop.
      if (ast::is_leaf(e) || std::holds_alternative<ast::ExprKind::Loop>(e.kind)) return false;
      return ast::expr_children(e, *this);
    }
    bool block(const ast::Block& b) override { return ast::block_children(b, *this); }
    bool stmt(const ast::Stmt& s) override {
      // True ends the whole walk, and the child walkers pass it up as the answer of `breaks_out`.
      if (std::holds_alternative<ast::Stmt::Break>(s)) return true;
      if (std::holds_alternative<ast::Stmt::While>(s) || std::holds_alternative<ast::Stmt::Loop>(s) ||
          std::holds_alternative<ast::Stmt::For>(s) || std::holds_alternative<ast::Stmt::WhileLet>(s)) {
        return false;
      }
      return ast::stmt_children(s, *this);
    }
    bool enter_closures() const override { return false; }
  } finder;
  return ast::block_children(body, finder);
}

// Only the literal itself counts; no condition is evaluated, so `while 1 == 1` is treated as a
// loop that may end.
bool is_true_literal(const ast::Expr& expr) {
  const auto* literal = std::get_if<ast::ExprKind::Bool>(&expr.kind);
  return literal != nullptr && literal->value;
}

}  // namespace

// Returns true when control cannot go on to the next statement. `usage` belongs to the block and
// is passed on to each `let`, which may fill it.
bool Tc::check_stmt(const ast::Block& block, std::size_t index, std::unique_ptr<BlockUsage>& usage) {
  const ast::Stmt& stmt = block.stmts[index];
  if (const auto* let = std::get_if<ast::Stmt::Let>(&stmt)) {
    return check_let(block, index, *let, usage);
  } else if (const auto* expr = std::get_if<ast::Stmt::Expr>(&stmt)) {
    // `infer` runs as an argument, thus before `never_ends`, which can then rely on what typing
    // has recorded about the blocks inside the expression.
    return never_ends(expr->expr, infer(expr->expr));
  } else if (const auto* ret = std::get_if<ast::Stmt::Return>(&stmt)) {
    std::optional<Ty> value;
    if (ret->value) {
      // This has to come before `infer`. It applies only to the function's own `return`: while
      // `closure_returns` is not empty the statement belongs to a closure, and `return_type` is
      // that of the function around it.
      if (closure_returns.empty() && return_type) place_branch_lists(*return_type, *ret->value);
      value = infer(*ret->value);
      check_if_value(*ret->value, *value);
    }
    if (!closure_returns.empty()) {
      // A bare `return` is recorded as unit, so each `return` of the closure leaves exactly one
      // entry.
      closure_returns.back().push_back(value.value_or(Ty::unit()));
      if (value && !closure_written_returns.empty() && closure_written_returns.back()) {
        const Ty& written = *closure_written_returns.back();
        coerce_to_float(written, *value, *ret->value);
        // The branches are looked at one by one only when the value as a whole may fit. A flat
        // mismatch gets no message at this point; its type is already in `closure_returns`.
        if (written.is_open() || value->is_open() || compatible(written, *value)) {
          check_branch_values(written, *ret->value, [&](const Ty& found) {
            return "closure expects return type `" + written.name() + "`, found `" + found.name() + "`";
          });
        }
      }
      return true;
    }
    // Without a known return type there is nothing to hold the value to, but the statement still
    // ends the path.
    if (!return_type) return true;
    const Ty& expected = *return_type;
    if (value) {
      coerce_to_float(expected, *value, *ret->value);
      // `breaks_rigid` is asked with a rigid place because this is the generic body's own return
      // type: for an expected `T` and a value of type `i64`, the place is fixed and the value is
      // another type, so it answers true and the value does not fit. Where the first branch fits,
      // the mismatch lies in a later one, and `check_branch_values` reports the branches singly.
      if ((fits_written(expected, *value, *ret->value) && !breaks_rigid(expected, *value, true)) ||
          first_branch_fits(expected, *ret->value, true)) {
        check_branch_values(expected, *ret->value, [&](const Ty& found) {
          return "expected return type `" + expected.name() + "`, found `" + found.name() + "`";
        });
        return true;
      }
      drop_branch_function_values(*ret->value);
      err(ret->value->range, "expected return type `" + expected.name() + "`, found `" + value->name() + "`");
    } else if (!(expected == Ty::unit())) {
      // A bare `return` has no value whose range could be shown, so the error carries an empty
      // one. It is fine only where unit is expected.
      err(ast::SourceRange{}, "expected return type `" + expected.name() + "`, found `()`");
    }
    return true;
  } else if (const auto* loop = std::get_if<ast::Stmt::While>(&stmt)) {
    expect_bool(infer(loop->cond), loop->cond.range, "`while` condition");
    // An empty optional marks a loop whose `break` may carry no value, while `loop` pushes a list.
    // The `break` case below tells the two apart by this alone. The condition is typed before the
    // frame exists.
    loop_breaks.emplace_back(std::nullopt);
    check_block(loop->body);
    loop_breaks.pop_back();
    // `while true` is left only by `break`, or by leaving the body.
    return is_true_literal(loop->cond) && !breaks_out(loop->body);
  } else if (const auto* loop = std::get_if<ast::Stmt::Loop>(&stmt)) {
    loop_breaks.emplace_back(std::vector<BreakValue>{});
    check_block(loop->body);
    // The collected values are dropped unread, since a `loop` standing as a statement passes no
    // value on.
    loop_breaks.pop_back();
    return !breaks_out(loop->body);
  } else if (const auto* loop = std::get_if<ast::Stmt::WhileLet>(&stmt)) {
    // Typed before `push`, so the value cannot see the names its own pattern binds; those live in
    // a scope of their own around the body's.
    Ty value = infer(loop->value);
    push();
    // Taken before the pattern is checked, so that `quiet_failed_pattern` knows which diagnostics
    // came from this pattern onward.
    const std::size_t mark = diagnostics.size();
    check_pattern_type(*loop->pattern, value, loop->value.range);
    bind_pattern(*loop->pattern, value);
    quiet_failed_pattern(*loop->pattern, mark);
    loop_breaks.emplace_back(std::nullopt);
    check_block(loop->body);
    loop_breaks.pop_back();
    pop();
  } else if (const auto* brk = std::get_if<ast::Stmt::Break>(&stmt)) {
    std::optional<Ty> value;
    if (brk->value) {
      // Typed before the frame is looked at, so errors inside the value are found even where the
      // loop takes none.
      value = infer(*brk->value);
      check_if_value(*brk->value, *value);
    }
    if (loop_breaks.empty()) return true;
    auto& frame = loop_breaks.back();
    if (!frame) {
      if (brk->value) err(brk->value->range, "`break` with a value is only allowed in `loop`");
      return true;
    }
    if (value) {
      frame->push_back({*value, &*brk->value});
      if (value->is(TyTag::I64)) {
        int_branch_values.insert(brk->value->id);
        // The entry's first member is a depth of `loop_breaks`. An entry made at depth 2 ignores a
        // `break` inside a loop nested in it, where the depth is 3, and so collects only the
        // breaks of its own loop.
        if (!open_loop_int_breaks.empty() && open_loop_int_breaks.back().first == loop_breaks.size()) {
          open_loop_int_breaks.back().second.push_back(&*brk->value);
        }
      }
    } else {
      // A plain `break` counts as unit and has no expression, so readers of the frame must expect
      // a null pointer.
      frame->push_back({Ty::unit(), nullptr});
    }
    return true;
  } else if (const auto* loop = std::get_if<ast::Stmt::For>(&stmt)) {
    // Goes on to the last return, which gives false: a `for`, like a `while let`, may run out by
    // itself, so the code after it can be reached.
    check_for(*loop);
  }
  // `lua! { ... }` blocks and `continue` carry no types.
  return std::holds_alternative<ast::Stmt::Continue>(stmt);
}

// Reads a type off a literal or a plain name without `infer`. The argument stands in a statement
// not yet checked, and this const look reports nothing and records nothing. Any other form gives
// no answer.
std::optional<Ty> Tc::readable_type(const ast::Expr& arg, std::optional<hir::LocalId> bound_by) const {
  using K = ast::ExprKind;
  if (std::holds_alternative<K::Int>(arg.kind)) return Ty::i64();
  if (std::holds_alternative<K::Float>(arg.kind)) return Ty::f64();
  if (std::holds_alternative<K::Str>(arg.kind)) return Ty::string();
  if (std::holds_alternative<K::Bool>(arg.kind)) return Ty::boolean();
  const auto* path = std::get_if<K::Path>(&arg.kind);
  if (!path || path->segments.size() != 1) return std::nullopt;
  // The name is read where the `let` stands, so only a local bound before
  // it is the one the argument names: locals are numbered as they are
  // bound, and one bound later (`let x = ...` in a loop body) shadows it.
  if (bound_by) {
    // With the `let` bound as local 3, an argument resolved to local 5 is refused, as looking up
    // its name here would find some older binding. The `let`'s own id is refused too, since its
    // name is not bound yet.
    auto target = hir.expr_targets.find(arg.id);
    if (target != hir.expr_targets.end() && target->second.tag == hir::ResolvedTarget::Tag::Local &&
        target->second.as_local() >= *bound_by) {
      return std::nullopt;
    }
  }
  auto found = lookup(path->segments.front());
  // An open type would leave the asking `let` as unsettled as before, so it counts as no answer
  // and a later call may give a better one.
  if (!found || found->is_open()) return std::nullopt;
  return found;
}

// Types the initializer, settles the type of the name from the annotation or from later uses, and
// only then binds it. Returns whether the initializer never ends.
bool Tc::check_let(const ast::Block& block, std::size_t index, const ast::Stmt::Let& let,
                   std::unique_ptr<BlockUsage>& usage_index) {
  const std::optional<Ty> annotation = let.ty ? std::optional<Ty>(ty_of(*let.ty)) : std::nullopt;
  const std::optional<hir::LocalId> bound_by = hir.binding_target(let.name_range);
  Ty init;
  const std::size_t reported = diagnostics.size();
  if (const auto* closure = std::get_if<ast::ExprKind::Closure>(&let.init.kind)) {
    if (!usage_index) usage_index = std::make_unique<BlockUsage>(block, index + 1);
    ClosureUsage usage;
    if (auto uses = usage_index->uses.find(let.name); uses != usage_index->uses.end()) {
      for (const auto& use : uses->second) {
        // The index may have been built by an earlier `let`. If the one at statement 1 built it,
        // it holds uses from 2 on, and the `let` at 4 must skip those in 2 to 4.
        if (use.stmt <= index) continue;
        if (use.call_args) {
          usage.calls.push_back(use.call_args);
        } else {
          usage.escapes = true;
        }
      }
    }
    const std::size_t arity = closure->params.size();
    std::vector<Ty> expected(arity, Ty::unknown());
    std::vector<bool> conflicted(arity, false);
    for (const auto* args : usage.calls) {
      // A call with the wrong number of arguments cannot be matched to parameters and tells
      // nothing about their types.
      if (args->size() != arity) continue;
      for (std::size_t i = 0; i < arity; ++i) {
        auto found = readable_type((*args)[i], bound_by);
        if (!found || conflicted[i]) continue;
        if (expected[i].is(TyTag::Unknown)) {
          expected[i] = *found;
        } else if (auto joined = join_types(expected[i], *found)) {
          expected[i] = std::move(*joined);
        } else {
          // Disagreeing calls leave the parameter for the annotation.
          expected[i] = Ty::unknown();
          // `Unknown` alone would look like a parameter no call has described yet, and a third
          // call would fill it again; the flag keeps it open for good.
          conflicted[i] = true;
        }
      }
    }
    init = infer_closure(let.init.range, closure->params, closure->return_type, closure->body,
                         ClosureContext{std::move(expected), true, false});
    bool fully_typed = init.is(TyTag::Fn);
    for (const auto& param : init.list()) fully_typed = fully_typed && !param.is(TyTag::Unknown);
    // A closure that is only called passes. Any other mention is an error at once. One that is
    // never called is an error if its type is complete or is no function type; with a parameter
    // still unknown it gets no message here.
    if (usage.escapes || (usage.calls.empty() && (fully_typed || !init.is(TyTag::Fn)))) {
      err(let.init.range, std::string(kClosureEscape));
    }
  } else if (const auto* list = std::get_if<ast::ExprKind::VecLit>(&let.init.kind)) {
    init = infer_vec_literal(list->elements, annotation);
  } else if (const auto* map = std::get_if<ast::ExprKind::MapLit>(&let.init.kind)) {
    init = infer_map_literal(*map, annotation);
  } else {
    // Saved and restored: a `let` inside a closure among the arguments
    // has its own.
    auto outer_call = annotated_call;
    if (annotation && std::holds_alternative<ast::ExprKind::Call>(let.init.kind)) {
      // The id says which call the annotation is for, as calls among its arguments have ids of
      // their own.
      annotated_call.emplace(let.init.id, *annotation);
    }
    if (annotation) place_branch_lists(*annotation, let.init);
    init = infer(let.init);
    annotated_call = std::move(outer_call);
    check_if_value(let.init, init);
  }

  Ty bound = init;
  if (annotation) {
    // The written type wins even when the initializer does not fit, so later uses are judged by
    // what the annotation says and one mistake does not spread.
    bound = *annotation;
    coerce_to_float(bound, init, let.init);
    auto mismatch = [&](const Ty& found) {
      return "`" + let.name + "` annotated as `" + bound.name() + "` but initialized with `" + found.name() + "`";
    };
    // A list literal's elements were each held to the annotation as they
    // were typed; checking them again would report every misfit twice.
    const bool elements_checked = std::holds_alternative<ast::ExprKind::VecLit>(let.init.kind) && bound.is(TyTag::Vec);
    // A list literal under an annotation that is not a `Vec` still comes here, to be reported as a
    // whole.
    if (!elements_checked) check_value_fits(bound, init, let.init, mismatch);
  } else {
    bind_function_local(let);
    // Only an element type that is wholly unknown is refined from later calls; a list of lists
    // with unknown elements is left as it is.
    const bool vec_unknown = init.is(TyTag::Vec) && init.first().is(TyTag::Unknown);
    const bool map_unknown =
        init.is(TyTag::HashMap) && (init.first().is(TyTag::Unknown) || init.second().is(TyTag::Unknown));
    if (vec_unknown || map_unknown) {
      if (!usage_index) usage_index = std::make_unique<BlockUsage>(block, index + 1);
      std::vector<MethodCallSite> sites;
      // Calls in the tail expression do not refine the binding.
      if (auto found = usage_index->method_calls.find(let.name); found != usage_index->method_calls.end()) {
        for (const auto& site : found->second) {
          if (site.stmt > index && site.stmt < block.stmts.size()) sites.push_back(site.site);
        }
      }
      if (vec_unknown) {
        for (const auto& site : sites) {
          if (site.method != "push" || site.args->size() != 1) continue;
          // The first readable argument decides. After an empty list, `v.push(g())` is passed over
          // because a call is not readable, and `v.push(1)` then makes it a `Vec` of `i64`.
          if (auto element = readable_type(site.args->front(), bound_by)) {
            bound = Ty::vec(*element);
            break;
          }
        }
      } else {
        Ty key = init.first();
        Ty value = init.second();
        // Key and value are filled independently and may come from different calls: `m.insert("a",
        // g())` settles the key as a string, and a later `m.insert(k(), 1)` the value as `i64`.
        for (const auto& site : sites) {
          if (!key.is_open() && !value.is_open()) break;
          if (site.method != "insert" || site.args->size() != 2) continue;
          if (key.is(TyTag::Unknown)) {
            if (auto found = readable_type((*site.args)[0], bound_by)) key = *found;
          }
          if (value.is(TyTag::Unknown)) {
            if (auto found = readable_type((*site.args)[1], bound_by)) value = *found;
          }
        }
        bound = Ty::hash_map(std::move(key), std::move(value));
      }
    }
    // Elements whose own error left them unknown are not reported again.
    if (std::holds_alternative<ast::ExprKind::VecLit>(let.init.kind) && bound.is(TyTag::Vec) &&
        bound.first().is(TyTag::Unknown) && diagnostics.size() == reported) {
      err(let.init.range, "cannot infer the element type of an empty Vec literal");
    }
  }
  // A value an error left unknown, even in part, is not asked about again
  // where it is used: the error already says what to mend. Nor is one
  // read out of such a value.
  if (bound_by && mentions_unknown(bound) &&
      (errors_since(reported) || rooted_in_reported_unknown(let.init) || branches_disagree(let.init))) {
    unknown_reported_locals.insert(*bound_by);
  }
  const bool endless = never_ends(let.init, init);
  // Bound last, so that the initializer and the look-ahead above still see an outer variable of
  // the same name, as in `let x = x + 1`.
  bind(let.name, std::move(bound));
  // Goes by name, so it must follow `bind`, or it would reach an older binding of that name.
  if (let.is_mut) mark_mutable(let.name);
  return endless;
}

// ---------------------------------------------------------------- for loops

void Tc::check_for(const ast::Stmt::For& loop) {
  const std::size_t reported = error_mark();
  Ty iterable = infer(*loop.iterable);
  std::optional<ActiveTableLoop> table = table_loop_of(*loop.iterable, iterable);

  // Stays unknown when the value cannot be walked, so the name is still bound and the body still
  // checked.
  Ty item = Ty::unknown();
  std::shared_ptr<const IterDraft> draft;
  if (iterable.is(TyTag::Vec)) {
    item = iterable.first();
    // A bare list has no draft yet and starts one here, while an iterator brings along the draft
    // its own calls built up.
    draft = IterDraft::from_source(IterSource{item.name(), loop.iterable->range, IterSourceKind::Vec});
  } else if (iterable.is(TyTag::Iterator)) {
    item = iterable.first();
    draft = iterable.draft();
  } else if (iterable.is(TyTag::Unknown)) {
    // The loop walks its value as a list or an iterator; a value of no
    // known type may be neither (a number a Lua string function gave).
    // One whose own error left it unknown is not asked about.
    if (error_mark() == reported) ask_for_annotation(*loop.iterable);
  } else if (!iterable.is(TyTag::Never)) {
    // A type parameter or trait object stands for values no loop can walk
    // as well as for lists.
    err(loop.iterable->range, "type `" + iterable.name() + "` is not iterable");
  }
  if (draft) finish_iter_plan(draft, IterConsumerKind::ForBody, loop.iterable->id, loop.iterable->range, item, Ty::unit());

  push();
  bind(loop.name, item);
  if (table) {
    // Must be set before the next line, which stores a copy in `table_loops`.
    table->index_local = hir.binding_target(loop.name_range);
    table_loops.push_back(*table);
  }
  loop_breaks.emplace_back(std::nullopt);
  check_block(loop.body);
  loop_breaks.pop_back();
  // Popped under the same test as the push; otherwise a loop over something else would remove the
  // entry of a loop around it.
  if (table) table_loops.pop_back();
  pop();
}

// Finds the local whose table the loop walks, for the lints. `index_local` is left empty for
// `check_for` to fill, and no answer means that the loop is not watched.
std::optional<ActiveTableLoop> Tc::table_loop_of(const ast::Expr& iterable, const Ty& type) const {
  if (const auto* call = std::get_if<ast::ExprKind::Call>(&iterable.kind)) {
    // `pairs` marks the table as a hash and `ipairs` as an array. The two are known by spelling,
    // and the table is the root of the first argument.
    if (call->callee && !call->args.empty() && (is_name(*call->callee, "pairs") || is_name(*call->callee, "ipairs"))) {
      auto root = root_local_target(call->args.front());
      if (!root) return std::nullopt;
      return ActiveTableLoop{std::nullopt, *root, is_name(*call->callee, "pairs")};
    }
  }
  bool array = type.is(TyTag::Vec);
  if (type.is(TyTag::Iterator) && type.draft() && type.draft()->source) {
    const auto kind = type.draft()->source->kind;
    array = kind == IterSourceKind::Vec || kind == IterSourceKind::Iter || kind == IterSourceKind::IntoIter;
  }
  if (!array) return std::nullopt;
  const ast::Expr* base = &iterable;
  // Peels the chain from its last call inward: `v.iter().enumerate()` goes through `enumerate` and
  // `iter` down to `v`. A method outside this list may yield something other than the table's own
  // elements in place, so the search gives up.
  while (const auto* call = std::get_if<ast::ExprKind::MethodCall>(&base->kind)) {
    const std::string& method = call->extra->method;
    if (method != "iter" && method != "into_iter" && method != "enumerate" &&
        !core::is_transparent_iterator_adapter(method)) {
      return std::nullopt;
    }
    base = call->receiver.get();
  }
  auto root = root_local_target(*base);
  if (!root) return std::nullopt;
  return ActiveTableLoop{std::nullopt, *root, false};
}

// Strips indexing and fields down to the variable: `a.b[i].c` gives `a`, and so does `a.d`. A call
// on the way, as in `f().x`, ends at something that is no path and gives nothing.
std::optional<hir::LocalId> Tc::root_local_target(const ast::Expr& expr) const {
  const ast::Expr* at = &expr;
  while (true) {
    if (const auto* index = std::get_if<ast::ExprKind::Index>(&at->kind)) {
      at = index->base.get();
    } else if (const auto* field = std::get_if<ast::ExprKind::Field>(&at->kind)) {
      at = field->base.get();
    } else {
      break;
    }
  }
  if (!std::holds_alternative<ast::ExprKind::Path>(at->kind)) return std::nullopt;
  auto it = hir.expr_targets.find(at->id);
  if (it == hir.expr_targets.end() || it->second.tag != hir::ResolvedTarget::Tag::Local) return std::nullopt;
  return it->second.as_local();
}

// ---------------------------------------------------------------- lints

void Tc::lint(const ast::SourceRange& range, std::string message) {
  report(core::DiagnosticCode::LintUnsafeTableMutation, range, std::move(message));
}

namespace {

const ActiveTableLoop* loop_over(const std::vector<ActiveTableLoop>& loops, hir::LocalId root) {
  // Searched from the innermost loop out, so when two nested loops walk the same table the inner
  // one decides whether it is treated as hash or array. The pointer is good only until
  // `table_loops` changes.
  for (auto it = loops.rbegin(); it != loops.rend(); ++it) {
    if (it->root == root) return &*it;
  }
  return nullptr;
}

}  // namespace

void Tc::lint_method_call(const ast::Expr& call, const ast::Expr& receiver, std::string_view method) {
  if (table_loops.empty()) return;
  auto root = root_local_target(receiver);
  if (!root) return;
  const ActiveTableLoop* loop = loop_over(table_loops, *root);
  if (!loop) return;
  // New keys matter for a hash and changes of length for an array; other pairings stay quiet, such
  // as `push` inside a `pairs` loop.
  if (loop->is_hash && method == "insert") {
    lint(call.range, "inserting a key while iterating a hash table may trigger rehashing and invalidate the iterator");
  } else if (!loop->is_hash && (method == "push" || method == "pop")) {
    lint(call.range, "changing an array's length while iterating may skip elements or visit newly added values");
  }
}

void Tc::lint_assignment(const ast::Expr& target, const ast::Expr& value) {
  if (table_loops.empty()) return;
  const auto* index = std::get_if<ast::ExprKind::Index>(&target.kind);
  // Only an indexed target such as `t[k] = v` is examined; assigning to the variable itself or to
  // a field returns here.
  if (!index || !index->base || !index->index) return;
  auto root = root_local_target(*index->base);
  if (!root) return;
  const ActiveTableLoop* loop = loop_over(table_loops, *root);
  if (!loop) return;
  bool is_none = false;
  if (is_name(value, "None")) {
    // The spelling alone is not enough: a local that happens to be called `None` resolves to
    // something else and is an ordinary value.
    auto it = hir.expr_targets.find(value.id);
    is_none = it != hir.expr_targets.end() && it->second.tag == hir::ResolvedTarget::Tag::Builtin &&
              it->second.builtin == static_cast<std::uint8_t>(core::BuiltinId::None);
  }
  if (loop->is_hash) {
    // Storing `None` is left alone here, since Lua allows existing fields to be cleared during a
    // traversal but not new ones to be added.
    if (!is_none) lint(target.range, "assigning a value while iterating a hash table may add a new key and trigger rehashing");
    return;
  }
  // Replacing an element by another value keeps the array's length, so only a deletion goes on to
  // the warnings.
  if (!is_none) return;
  // `index_local` is tested first because two empty optionals compare equal: without the test, an
  // index that is no local would pass for the loop's own variable.
  if (loop->index_local && root_local_target(*index->index) == loop->index_local) {
    lint(target.range, "deleting the current array element while iterating may corrupt the iterator and skip elements");
  } else {
    lint(target.range, "deleting an array element while iterating may shift elements and skip values");
  }
}

}  // namespace kez::typeck
