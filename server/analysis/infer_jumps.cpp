// `break` and `continue` in a closure kezc keeps as a Lua function of its
// own. kezc inlines a closure literal only where it is the function of an
// option's or result's `map`, or of a step of an iterator chain that a
// consumer (`collect`, `fold`, `count`, `any`, `all`, `find`, `next`) or a
// `for` loop ends; every other closure becomes a Lua function, where a jump
// finds no loop around it and Lua refuses to load the program. Whether a
// consumed chain is fused in the end is the checker's plan (the source's
// type, the chain's shape and length), so a closure there is left alone: a
// false error would send the user hunting for a fault the build does not
// see. A closure bound by `let` is the loop-exit check's.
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

// How an expression hangs from the one it is part of.
enum class Role : std::uint8_t { Other, LetInit, Receiver, MethodArgument, ForIterable };

// Where the walk stands: the innermost loop or closure around it. A
// closure is `kept` when it certainly becomes a Lua function of its own.
struct Frame {
  bool loop = false;
  bool kept = false;
};

struct Item {
  ExprId expr;
  std::uint32_t frame = 0;  // index into the frames; 0 is the body itself
  Role role = Role::Other;
  // For a receiver or an argument: the method call it belongs to.
  std::optional<ExprId> call;
  // For a receiver: whether the chain it is part of ends in a consumer or
  // a `for` loop.
  bool consumed = false;
};

}  // namespace

void InferenceContext::check_closure_jumps() {
  std::vector<Frame> frames{Frame{}};
  std::vector<Item> pending{Item{body.root, 0, Role::Other, std::nullopt, false}};
  // Whether each method call's chain is consumed, by the call.
  std::map<std::uint32_t, bool> chains;
  auto jump = [&](std::uint32_t frame, bool is_continue, std::uint32_t exit, ExprId block) {
    if (!frames[frame].kept || !reported_exits.insert(exit).second) return;
    push_diagnostic(InferenceDiagnostic::LoopExitOutside{is_continue, exit, true, block});
  };
  auto kept = [&](const Item& item) {
    if (item.role == Role::LetInit) return false;
    if (item.role != Role::MethodArgument || !item.call) return true;
    const auto* call = body.expr(*item.call).get<Expr::MethodCall>();
    const auto chain = chains.find(item.call->value);
    if (call == nullptr || (chain != chains.end() && chain->second)) return false;
    const auto& method = name_of(call->method);
    if (!method) return false;
    if (*method != "map") return true;
    // An option's or result's `map` inlines its closure; so may one of a
    // type inference does not know.
    if (call->optional || call->receiver.value >= expr_types.size()) return false;
    const Ty& receiver = expr_types[call->receiver.value];
    return !(receiver.is(TyKind::Option) || receiver.is(TyKind::Result) || receiver.is(TyKind::Unknown) ||
             receiver.is(TyKind::Param) || receiver.is(TyKind::Never));
  };
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    if (item.expr.value >= body.exprs.size()) continue;
    const Expr& e = body.expr(item.expr);
    const std::uint32_t frame = item.frame;
    auto push = [&](ExprId child, std::uint32_t in, Role role = Role::Other) {
      pending.push_back(Item{child, in, role, std::nullopt, false});
    };
    auto open = [&](bool loop, bool keeps) {
      frames.push_back(Frame{loop, keeps});
      return static_cast<std::uint32_t>(frames.size() - 1);
    };
    if (const auto* k = e.get<Expr::Paren>()) {
      // Parentheses change nothing about where a closure or a chain stands.
      Item inner = item;
      inner.expr = k->inner;
      pending.push_back(inner);
    } else if (const auto* k = e.get<Expr::Closure>()) {
      push(k->body, open(false, kept(item)));
    } else if (const auto* k = e.get<Expr::Loop>()) {
      push(k->body, open(true, false));
    } else if (const auto* k = e.get<Expr::MethodCall>()) {
      const auto& method = name_of(k->method);
      const bool consumed = item.role == Role::Receiver ? item.consumed
                            : item.role == Role::ForIterable ? true
                                                              : method && is_consumer(*method);
      chains[item.expr.value] = consumed;
      pending.push_back(Item{k->receiver, frame, Role::Receiver, item.expr, consumed});
      for (ExprId arg : k->args) pending.push_back(Item{arg, frame, Role::MethodArgument, item.expr, false});
    } else if (const auto* k = e.get<Expr::Block>()) {
      for (const Stmt& stmt : k->stmts) {
        if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind)) {
          push(s->init, frame, Role::LetInit);
        } else if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind)) {
          push(s->expr, frame);
        } else if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind)) {
          if (s->value) push(*s->value, frame);
        } else if (const auto* s = std::get_if<Stmt::While>(&stmt.kind)) {
          const std::uint32_t loop = open(true, false);
          if (const auto* c = std::get_if<Condition::Expr>(&s->condition.value)) push(c->expr, loop);
          if (const auto* c = std::get_if<Condition::Let>(&s->condition.value)) push(c->value, loop);
          push(s->body, loop);
        } else if (const auto* s = std::get_if<Stmt::Loop>(&stmt.kind)) {
          push(s->body, open(true, false));
        } else if (const auto* s = std::get_if<Stmt::For>(&stmt.kind)) {
          pending.push_back(Item{s->iterable, frame, Role::ForIterable, std::nullopt, false});
          push(s->body, open(true, false));
        } else if (const auto* s = std::get_if<Stmt::Break>(&stmt.kind)) {
          jump(frame, false, s->exit, item.expr);
          if (s->value) push(*s->value, frame);
        } else if (const auto* s = std::get_if<Stmt::Continue>(&stmt.kind)) {
          jump(frame, true, s->exit, item.expr);
        }
      }
      if (k->tail) push(*k->tail, frame);
    } else if (const auto* k = e.get<Expr::Unary>()) {
      push(k->operand, frame);
    } else if (const auto* k = e.get<Expr::Binary>()) {
      push(k->lhs, frame);
      push(k->rhs, frame);
    } else if (const auto* k = e.get<Expr::Range>()) {
      push(k->low, frame);
      push(k->high, frame);
    } else if (const auto* k = e.get<Expr::Assign>()) {
      push(k->target, frame);
      push(k->value, frame);
    } else if (const auto* k = e.get<Expr::Try>()) {
      push(k->operand, frame);
    } else if (const auto* k = e.get<Expr::Call>()) {
      push(k->callee, frame);
      for (ExprId arg : k->args) push(arg, frame);
    } else if (const auto* k = e.get<Expr::Field>()) {
      push(k->receiver, frame);
    } else if (const auto* k = e.get<Expr::Index>()) {
      push(k->base, frame);
      push(k->index, frame);
    } else if (const auto* k = e.get<Expr::If>()) {
      if (const auto* c = std::get_if<Condition::Expr>(&k->condition.value)) push(c->expr, frame);
      if (const auto* c = std::get_if<Condition::Let>(&k->condition.value)) push(c->value, frame);
      push(k->then_branch, frame);
      if (k->else_branch) push(*k->else_branch, frame);
    } else if (const auto* k = e.get<Expr::Match>()) {
      push(k->scrutinee, frame);
      for (const MatchArm& arm : k->arms) {
        if (arm.guard) push(*arm.guard, frame);
        push(arm.body, frame);
      }
    } else if (const auto* k = e.get<Expr::StructLit>()) {
      for (const FieldInit& field : k->fields) push(field.value, frame);
    } else if (const auto* k = e.get<Expr::Table>()) {
      for (const auto& [key, value] : k->entries) {
        push(key, frame);
        push(value, frame);
      }
    } else if (const auto* k = e.get<Expr::Array>()) {
      for (ExprId element : k->elements) push(element, frame);
    }
  }
}

}  // namespace kez::analysis
