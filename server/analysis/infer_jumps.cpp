// `break` and `continue` in closures, as the Lua kezc writes settles them.
// kezc inlines a closure literal where it is the function of an option's
// or result's `map`, or of a step of an iterator chain that it fuses into
// one loop: a chain a consumer (`collect`, `fold`, `count`, `any`, `all`,
// `find`, `next`) or a `for` loop ends, whose steps are method calls from a
// range written in place or an `iter`, `into_iter`, `chars` or `split` call,
// without `?.`, with any `rev` before the other steps and at most 32 steps.
// Every other closure becomes a Lua function of its own.
//
// Inlined, a `break` leaves the innermost Lua loop: the fused loop, or a
// loop around an option's `map`. A `continue` is a `goto` to the label a
// Kez loop puts at the end of its body only when that body holds a
// `continue` outside every closure; the fused loop has none, so the `goto`
// reaches the nearest loop around that has one, or none. Where no loop or
// label is reached within the function, Lua refuses to load the program.
// A closure bound by `let` is also the loop-exit check's, which reports
// first.
#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

namespace {

bool is_consumer(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kConsumers = {"collect", "fold", "count", "any",
                                                                 "all",     "find", "next"};
  return std::ranges::find(kConsumers, method) != kConsumers.end();
}

bool is_adapter(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kAdapters = {"map",  "filter", "filter_map", "enumerate",
                                                                "take", "skip",   "rev"};
  return std::ranges::find(kAdapters, method) != kAdapters.end();
}

bool is_source(std::string_view method) {
  static constexpr std::array<std::string_view, 4> kSources = {"iter", "into_iter", "chars", "split"};
  return std::ranges::find(kSources, method) != kSources.end();
}

// Calls `visit` with each expression directly inside `e` but a block's
// statements and a closure's body.
template <class Visit>
void for_each_operand(const Expr& e, Visit visit) {
  if (const auto* k = e.get<Expr::Paren>()) visit(k->inner);
  if (const auto* k = e.get<Expr::Loop>()) visit(k->body);
  if (const auto* k = e.get<Expr::MethodCall>()) {
    visit(k->receiver);
    for (ExprId arg : k->args) visit(arg);
  }
  if (const auto* k = e.get<Expr::Unary>()) visit(k->operand);
  if (const auto* k = e.get<Expr::Binary>()) {
    visit(k->lhs);
    visit(k->rhs);
  }
  if (const auto* k = e.get<Expr::Range>()) {
    visit(k->low);
    visit(k->high);
  }
  if (const auto* k = e.get<Expr::Assign>()) {
    visit(k->target);
    visit(k->value);
  }
  if (const auto* k = e.get<Expr::Try>()) visit(k->operand);
  if (const auto* k = e.get<Expr::Call>()) {
    visit(k->callee);
    for (ExprId arg : k->args) visit(arg);
  }
  if (const auto* k = e.get<Expr::Field>()) visit(k->receiver);
  if (const auto* k = e.get<Expr::Index>()) {
    visit(k->base);
    visit(k->index);
  }
  if (const auto* k = e.get<Expr::If>()) {
    if (const auto* c = std::get_if<Condition::Expr>(&k->condition.value)) visit(c->expr);
    if (const auto* c = std::get_if<Condition::Let>(&k->condition.value)) visit(c->value);
    visit(k->then_branch);
    if (k->else_branch) visit(*k->else_branch);
  }
  if (const auto* k = e.get<Expr::Match>()) {
    visit(k->scrutinee);
    for (const MatchArm& arm : k->arms) {
      if (arm.guard) visit(*arm.guard);
      visit(arm.body);
    }
  }
  if (const auto* k = e.get<Expr::StructLit>()) {
    for (const FieldInit& field : k->fields) visit(field.value);
  }
  if (const auto* k = e.get<Expr::Table>()) {
    for (const auto& [key, value] : k->entries) {
      visit(key);
      visit(value);
    }
  }
  if (const auto* k = e.get<Expr::Array>()) {
    for (ExprId element : k->elements) visit(element);
  }
}

// Longer chains run on the runtime's iterator objects.
constexpr std::size_t kMaxFusedSteps = 32;

// How an expression hangs from the one it is part of.
enum class Role : std::uint8_t { Other, LetInit, Receiver, MethodArgument, ForIterable };

// Where the walk stands: the innermost loop or closure around it, and the
// frame around that.
enum class FrameKind : std::uint8_t {
  Body,    // the function itself
  Loop,    // a Kez loop
  Fused,   // a closure inlined into a fused chain's loop
  Inline,  // a closure inlined where no loop of its own is
  Unsure,  // a closure whose place the editor cannot tell: nothing is said
  Kept,    // a closure that is a Lua function of its own
};

struct Frame {
  FrameKind kind = FrameKind::Body;
  std::uint32_t parent = 0;
  ExprId body;  // of a loop: where its `continue` label is decided
};

struct Item {
  ExprId expr;
  std::uint32_t frame = 0;  // index into the frames; 0 is the body itself
  Role role = Role::Other;
  // For a receiver or an argument: the method call it belongs to.
  std::optional<ExprId> call;
  // For a receiver: the chain's last expression when a consumer or a `for`
  // loop ends it.
  std::optional<ExprId> consumed_at;
  // For a chain a `for` loop ends: that loop's frame, the fused loop.
  std::optional<std::uint32_t> for_frame;
};

struct Chain {
  ExprId end;  // the consumer call, or the `for` loop's iterable
  bool by_for = false;
  std::optional<std::uint32_t> for_frame;
};

}  // namespace

void InferenceContext::check_closure_jumps() {
  std::vector<Frame> frames{Frame{}};
  std::vector<Item> pending{Item{body.root, 0, Role::Other, std::nullopt, std::nullopt, std::nullopt}};
  // The chain each consumed method call is a step of, by the call.
  std::map<std::uint32_t, Chain> chains;
  std::map<std::uint32_t, bool> fuses;         // by the chain's end
  std::map<std::uint32_t, bool> labelled_bodies;  // by the loop's body

  auto step = [&](ExprId id) -> const Expr::MethodCall* {
    const Expr* e = without_parens(expr(id));
    return e != nullptr ? e->get<Expr::MethodCall>() : nullptr;
  };
  auto inner_id = [&](ExprId id) {
    while (const Expr* e = expr(id)) {
      const auto* paren = e->get<Expr::Paren>();
      if (paren == nullptr) break;
      id = paren->inner;
    }
    return id;
  };
  auto chain_fuses = [&](const Chain& chain) {
    const auto [found, fresh] = fuses.try_emplace(chain.end.value, false);
    if (!fresh) return found->second;
    ExprId current = inner_id(chain.end);
    if (!chain.by_for) {
      const auto* consumer = step(current);
      if (consumer == nullptr || consumer->optional) return false;
      current = inner_id(consumer->receiver);
    }
    // Steps from the consumer back to the source: a `rev` must come before
    // every other step in source order, so none may follow it here.
    std::size_t steps = 0;
    bool seen_rev = false;
    while (const auto* call = step(current)) {
      const auto& method = name_of(call->method);
      if (!method || !is_adapter(*method)) break;
      if (call->optional) return false;
      if (*method == "rev") {
        seen_rev = true;
      } else if (seen_rev) {
        return false;
      }
      ++steps;
      current = inner_id(call->receiver);
    }
    if (steps > kMaxFusedSteps) return false;
    bool source = false;
    if (const auto* call = step(current)) {
      const auto& method = name_of(call->method);
      source = method && is_source(*method) && !call->optional;
    } else if (const Expr* e = expr(current)) {
      source = e->get<Expr::Range>() != nullptr;
    }
    found->second = source;
    return source;
  };
  // Whether a loop's body holds a `continue` outside every closure, which
  // gives the loop its label.
  auto labelled = [&](ExprId loop_body) {
    const auto [found, fresh] = labelled_bodies.try_emplace(loop_body.value, false);
    if (!fresh) return found->second;
    std::vector<ExprId> work{loop_body};
    while (!work.empty()) {
      const Expr* e = expr(work.back());
      work.pop_back();
      if (e == nullptr || e->get<Expr::Closure>() != nullptr) continue;
      if (const auto* k = e->get<Expr::Block>()) {
        for (const Stmt& stmt : k->stmts) {
          if (std::holds_alternative<Stmt::Continue>(stmt.kind)) return found->second = true;
          if (const auto* st = std::get_if<Stmt::Let>(&stmt.kind)) work.push_back(st->init);
          if (const auto* st = std::get_if<Stmt::Expr>(&stmt.kind)) work.push_back(st->expr);
          if (const auto* st = std::get_if<Stmt::Return>(&stmt.kind); st && st->value) work.push_back(*st->value);
          if (const auto* st = std::get_if<Stmt::Break>(&stmt.kind); st && st->value) work.push_back(*st->value);
          if (const auto* st = std::get_if<Stmt::While>(&stmt.kind)) work.push_back(st->body);
          if (const auto* st = std::get_if<Stmt::Loop>(&stmt.kind)) work.push_back(st->body);
          if (const auto* st = std::get_if<Stmt::For>(&stmt.kind)) work.push_back(st->body);
        }
        if (k->tail) work.push_back(*k->tail);
        continue;
      }
      for_each_operand(*e, [&](ExprId child) { work.push_back(child); });
    }
    return false;
  };
  auto jump = [&](std::uint32_t frame, bool is_continue, std::uint32_t exit, ExprId block) {
    bool crossed = false;  // a closure between the jump and where it lands
    for (std::uint32_t at = frame;; at = frames[at].parent) {
      const Frame& f = frames[at];
      if (f.kind == FrameKind::Unsure) return;
      if (f.kind == FrameKind::Loop && (!is_continue || labelled(f.body))) return;
      if (f.kind == FrameKind::Fused && !is_continue) return;
      if (f.kind == FrameKind::Kept || f.kind == FrameKind::Body) {
        // With no closure crossed, a jump outside every loop is the
        // loop-exit check's.
        if (!crossed && f.kind == FrameKind::Body) return;
        break;
      }
      if (f.kind != FrameKind::Loop) crossed = true;
    }
    if (!reported_exits.insert(exit).second) return;
    push_diagnostic(InferenceDiagnostic::LoopExitOutside{is_continue, exit, true, block});
  };
  auto closure_kind = [&](const Item& item) {
    if (item.role == Role::LetInit) return FrameKind::Kept;
    if (item.role != Role::MethodArgument || !item.call) return FrameKind::Kept;
    const auto* call = body.expr(*item.call).get<Expr::MethodCall>();
    if (call == nullptr) return FrameKind::Unsure;
    if (const auto chain = chains.find(item.call->value); chain != chains.end()) {
      return chain_fuses(chain->second) ? FrameKind::Fused : FrameKind::Kept;
    }
    const auto& method = name_of(call->method);
    if (!method) return FrameKind::Unsure;
    if (*method != "map") return FrameKind::Kept;
    // An option's or result's `map` inlines its closure; so may one of a
    // type inference does not know.
    if (call->optional || call->receiver.value >= expr_types.size()) return FrameKind::Unsure;
    const Ty& receiver = expr_types[call->receiver.value];
    if (receiver.is(TyKind::Option) || receiver.is(TyKind::Result)) return FrameKind::Inline;
    if (receiver.is(TyKind::Unknown) || receiver.is(TyKind::Param) || receiver.is(TyKind::Never)) {
      return FrameKind::Unsure;
    }
    return FrameKind::Kept;
  };
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.expr.value >= body.exprs.size()) continue;
    const Expr& e = body.expr(item.expr);
    const std::uint32_t frame = item.frame;
    auto push = [&](ExprId child, std::uint32_t in, Role role = Role::Other) {
      pending.push_back(Item{child, in, role, std::nullopt, std::nullopt, std::nullopt});
    };
    auto open = [&](FrameKind kind, std::uint32_t parent, ExprId loop_body = ExprId{}) {
      frames.push_back(Frame{kind, parent, loop_body});
      return static_cast<std::uint32_t>(frames.size() - 1);
    };
    if (const auto* k = e.get<Expr::Paren>()) {
      // Parentheses change nothing about where a closure or a chain stands.
      Item inner = item;
      inner.expr = k->inner;
      pending.push_back(inner);
    } else if (const auto* k = e.get<Expr::Closure>()) {
      const FrameKind kind = closure_kind(item);
      // A fused `for` loop's steps run inside that loop.
      std::uint32_t parent = frame;
      if (kind == FrameKind::Fused && item.call) {
        if (const auto chain = chains.find(item.call->value); chain != chains.end() && chain->second.for_frame) {
          parent = *chain->second.for_frame;
        }
      }
      push(k->body, open(kind, parent));
    } else if (const auto* k = e.get<Expr::Loop>()) {
      push(k->body, open(FrameKind::Loop, frame, k->body));
    } else if (const auto* k = e.get<Expr::MethodCall>()) {
      const auto& method = name_of(k->method);
      std::optional<ExprId> consumed_at = item.role == Role::Receiver ? item.consumed_at : std::nullopt;
      std::optional<std::uint32_t> for_frame = item.role == Role::Receiver ? item.for_frame : std::nullopt;
      if (item.role == Role::ForIterable) {
        consumed_at = item.expr;
        for_frame = item.for_frame;
      } else if (item.role != Role::Receiver && method && is_consumer(*method)) {
        consumed_at = item.expr;
      }
      if (consumed_at) chains[item.expr.value] = Chain{*consumed_at, for_frame.has_value(), for_frame};
      pending.push_back(Item{k->receiver, frame, Role::Receiver, item.expr, consumed_at, for_frame});
      for (ExprId arg : k->args) {
        pending.push_back(Item{arg, frame, Role::MethodArgument, item.expr, std::nullopt, std::nullopt});
      }
    } else if (const auto* k = e.get<Expr::Block>()) {
      for (const Stmt& stmt : k->stmts) {
        if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind)) {
          push(s->init, frame, Role::LetInit);
        } else if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind)) {
          push(s->expr, frame);
        } else if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind)) {
          if (s->value) push(*s->value, frame);
        } else if (const auto* s = std::get_if<Stmt::While>(&stmt.kind)) {
          const std::uint32_t loop = open(FrameKind::Loop, frame, s->body);
          if (const auto* c = std::get_if<Condition::Expr>(&s->condition.value)) push(c->expr, loop);
          if (const auto* c = std::get_if<Condition::Let>(&s->condition.value)) push(c->value, loop);
          push(s->body, loop);
        } else if (const auto* s = std::get_if<Stmt::Loop>(&stmt.kind)) {
          push(s->body, open(FrameKind::Loop, frame, s->body));
        } else if (const auto* s = std::get_if<Stmt::For>(&stmt.kind)) {
          const std::uint32_t loop = open(FrameKind::Loop, frame, s->body);
          pending.push_back(Item{s->iterable, frame, Role::ForIterable, std::nullopt, std::nullopt, loop});
          push(s->body, loop);
        } else if (const auto* s = std::get_if<Stmt::Break>(&stmt.kind)) {
          jump(frame, false, s->exit, item.expr);
          if (s->value) push(*s->value, frame);
        } else if (const auto* s = std::get_if<Stmt::Continue>(&stmt.kind)) {
          jump(frame, true, s->exit, item.expr);
        }
      }
      if (k->tail) push(*k->tail, frame);
    } else {
      for_each_operand(e, [&](ExprId child) { push(child, frame); });
    }
  }
}

}  // namespace kez::analysis
