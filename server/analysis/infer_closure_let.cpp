// A closure bound by `let` is typed where it stands, but kezc takes its
// parameters' types from what comes after: the calls of its name in the
// rest of the block, each argument read as it is known at the `let` (a
// literal, or a local bound before it). A parameter no call fixes is
// refused, as is a closure whose name is used other than as a callee, or
// never called at all when nothing is left to fix: the generated code keeps
// a closure only as a local function that is called.
//
// kezc finds the calls by name alone, wherever they stand in the later
// statements (nested blocks and closures included), so a later local of
// the same name counts too; the editor reads them the same way, or it
// would pass a program the build refuses.
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

InferenceContext::LetClosureUsage InferenceContext::let_closure_usage(const Expr::Block& block, std::size_t index,
                                                                      BindingId binding, std::size_t arity) {
  LetClosureUsage usage;
  usage.params.assign(arity, Ty::unknown());
  const Binding* bound = this->binding(binding);
  if (bound == nullptr || !bound->name) return usage;

  auto [entry, fresh] = block_name_uses.try_emplace(&block);
  BlockNameUses& index_of = entry->second;
  if (fresh) {
    // One walk per block, from the first closure `let` that asks: a later
    // one asks about less, so a block of many of them stays linear.
    index_of.from = index + 1;
    std::vector<std::pair<ExprId, std::size_t>> pending;
    auto add = [&](ExprId id, std::size_t stmt) { pending.emplace_back(id, stmt); };
    for (std::size_t i = block.stmts.size(); i > index_of.from; --i) {
      const Stmt& stmt = block.stmts[i - 1];
      const std::size_t at = i - 1;
      if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind)) add(s->init, at);
      if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind)) add(s->expr, at);
      if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind); s && s->value) add(*s->value, at);
      if (const auto* s = std::get_if<Stmt::Break>(&stmt.kind); s && s->value) add(*s->value, at);
      if (const auto* s = std::get_if<Stmt::Loop>(&stmt.kind)) add(s->body, at);
      if (const auto* s = std::get_if<Stmt::For>(&stmt.kind)) {
        add(s->body, at);
        add(s->iterable, at);
      }
      if (const auto* s = std::get_if<Stmt::While>(&stmt.kind)) {
        add(s->body, at);
        if (const auto* c = std::get_if<Condition::Expr>(&s->condition.value)) add(c->expr, at);
        if (const auto* c = std::get_if<Condition::Let>(&s->condition.value)) add(c->value, at);
      }
    }
    // The tail last in source order, so first on the stack.
    if (block.tail) pending.insert(pending.begin(), {*block.tail, block.stmts.size()});
    while (!pending.empty()) {
      const auto [id, stmt] = pending.back();
      pending.pop_back();
      const Expr* e = expr(id);
      if (e == nullptr) continue;
      // Children are pushed last first, so the walk runs in source order.
      auto push_all = [&](const std::vector<ExprId>& ids) {
        for (auto it = ids.rbegin(); it != ids.rend(); ++it) add(*it, stmt);
      };
      auto single_name = [&](const Expr* named) -> const std::optional<std::string>* {
        const auto* path = named != nullptr ? named->get<Expr::Path>() : nullptr;
        if (path == nullptr || path->segments.size() != 1) return nullptr;
        const auto& name = name_of(path->segments[0]);
        return name ? &name : nullptr;
      };
      if (const auto* name = single_name(e)) {
        index_of.uses[**name].push_back(NameUse{stmt, std::nullopt});
      } else if (const auto* k = e->get<Expr::Paren>()) {
        add(k->inner, stmt);
      } else if (const auto* k = e->get<Expr::Call>()) {
        if (const auto* callee = single_name(without_parens(expr(k->callee)))) {
          index_of.uses[**callee].push_back(NameUse{stmt, id});
        } else {
          push_all(k->args);
          add(k->callee, stmt);
          continue;
        }
        push_all(k->args);
      } else if (const auto* k = e->get<Expr::MethodCall>()) {
        push_all(k->args);
        add(k->receiver, stmt);
      } else if (const auto* k = e->get<Expr::Unary>()) {
        add(k->operand, stmt);
      } else if (const auto* k = e->get<Expr::Try>()) {
        add(k->operand, stmt);
      } else if (const auto* k = e->get<Expr::Field>()) {
        add(k->receiver, stmt);
      } else if (const auto* k = e->get<Expr::Binary>()) {
        add(k->rhs, stmt);
        add(k->lhs, stmt);
      } else if (const auto* k = e->get<Expr::Range>()) {
        add(k->high, stmt);
        add(k->low, stmt);
      } else if (const auto* k = e->get<Expr::Assign>()) {
        add(k->value, stmt);
        add(k->target, stmt);
      } else if (const auto* k = e->get<Expr::Index>()) {
        add(k->index, stmt);
        add(k->base, stmt);
      } else if (const auto* k = e->get<Expr::Closure>()) {
        add(k->body, stmt);
      } else if (const auto* k = e->get<Expr::Loop>()) {
        add(k->body, stmt);
      } else if (const auto* k = e->get<Expr::If>()) {
        if (k->else_branch) add(*k->else_branch, stmt);
        add(k->then_branch, stmt);
        if (const auto* c = std::get_if<Condition::Expr>(&k->condition.value)) add(c->expr, stmt);
        if (const auto* c = std::get_if<Condition::Let>(&k->condition.value)) add(c->value, stmt);
      } else if (const auto* k = e->get<Expr::Match>()) {
        for (auto arm = k->arms.rbegin(); arm != k->arms.rend(); ++arm) {
          add(arm->body, stmt);
          if (arm->guard) add(*arm->guard, stmt);
        }
        add(k->scrutinee, stmt);
      } else if (const auto* k = e->get<Expr::StructLit>()) {
        for (auto field = k->fields.rbegin(); field != k->fields.rend(); ++field) add(field->value, stmt);
      } else if (const auto* k = e->get<Expr::Table>()) {
        for (auto entry_it = k->entries.rbegin(); entry_it != k->entries.rend(); ++entry_it) {
          add(entry_it->second, stmt);
          add(entry_it->first, stmt);
        }
      } else if (const auto* k = e->get<Expr::Array>()) {
        push_all(k->elements);
      } else if (const auto* k = e->get<Expr::Block>()) {
        // A nested block's statements belong to the outer statement.
        if (k->tail) add(*k->tail, stmt);
        for (auto it = k->stmts.rbegin(); it != k->stmts.rend(); ++it) {
          if (const auto* s = std::get_if<Stmt::Let>(&it->kind)) add(s->init, stmt);
          if (const auto* s = std::get_if<Stmt::Expr>(&it->kind)) add(s->expr, stmt);
          if (const auto* s = std::get_if<Stmt::Return>(&it->kind); s && s->value) add(*s->value, stmt);
          if (const auto* s = std::get_if<Stmt::Break>(&it->kind); s && s->value) add(*s->value, stmt);
          if (const auto* s = std::get_if<Stmt::Loop>(&it->kind)) add(s->body, stmt);
          if (const auto* s = std::get_if<Stmt::For>(&it->kind)) {
            add(s->body, stmt);
            add(s->iterable, stmt);
          }
          if (const auto* s = std::get_if<Stmt::While>(&it->kind)) {
            add(s->body, stmt);
            if (const auto* c = std::get_if<Condition::Expr>(&s->condition.value)) add(c->expr, stmt);
            if (const auto* c = std::get_if<Condition::Let>(&s->condition.value)) add(c->value, stmt);
          }
        }
      }
    }
  }

  const auto found = index_of.uses.find(*bound->name);
  if (found == index_of.uses.end()) return usage;
  std::vector<bool> conflicted(arity, false);
  for (const NameUse& use : found->second) {
    if (use.stmt <= index) continue;
    if (!use.call) {
      usage.escapes = true;
      continue;
    }
    usage.called = true;
    const auto* call = body.expr(*use.call).get<Expr::Call>();
    if (call == nullptr || call->args.size() != arity) continue;
    for (std::size_t i = 0; i < arity; ++i) {
      if (conflicted[i]) continue;
      const std::optional<Ty> ty = readable_at_let(call->args[i], binding);
      if (!ty) continue;
      Ty& param = usage.params[i];
      if (param.is(TyKind::Unknown)) {
        param = *ty;
      } else if (param.is_compatible_with(*ty)) {
        param = param.join(*ty);
      } else {
        // Calls that disagree leave the parameter to an annotation.
        param = Ty::unknown();
        conflicted[i] = true;
      }
    }
  }
  return usage;
}

void InferenceContext::refuse_unknown_closure_params(const std::vector<BindingId>& params,
                                                     const std::vector<Ty>& types) {
  for (std::size_t i = 0; i < params.size() && i < types.size(); ++i) {
    if (!types[i].is(TyKind::Unknown)) continue;
    const Binding* param = binding(params[i]);
    if (param == nullptr || !param->name) continue;
    // A written type the editor cannot read is no proof of a hole; `_` is.
    if (param->type_ref && param->type_ref->syntax && param->type_ref->syntax->text != "_") continue;
    push_diagnostic(InferenceDiagnostic::Refusal{"cannot infer type of closure parameter `" + *param->name +
                                                     "`; add a type annotation or use it in a supported call context",
                                                 body.root, core::DiagnosticCode::TypeMismatch, std::nullopt,
                                                 params[i]});
  }
}

bool InferenceContext::closure_is_placed(ExprId closure) {
  if (!placed_closures) {
    placed_closures.emplace();
    auto place = [&](ExprId id) {
      while (const Expr* e = expr(id)) {
        const auto* paren = e->get<Expr::Paren>();
        if (paren == nullptr) break;
        id = paren->inner;
      }
      placed_closures->insert(id);
    };
    for (const Expr& e : body.exprs) {
      if (const auto* k = e.get<Expr::Call>()) {
        place(k->callee);
        for (ExprId arg : k->args) place(arg);
      } else if (const auto* k = e.get<Expr::MethodCall>()) {
        for (ExprId arg : k->args) place(arg);
      } else if (const auto* k = e.get<Expr::Block>()) {
        for (const Stmt& stmt : k->stmts) {
          if (const auto* let = std::get_if<Stmt::Let>(&stmt.kind)) place(let->init);
        }
      }
    }
  }
  return placed_closures->contains(closure);
}

}  // namespace kez::analysis
