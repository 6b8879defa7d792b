// Values an error left unknown. kezc asks nothing more of a value whose
// type an error took away, nor of what is read out of it: the error says
// what to mend, and every later question would point at the same fault
// again ("cannot infer the type", a `?` or a method refused on it). The
// editor marks each such expression as it infers it, and the places that
// would ask about an unknown value look here first.
#include <algorithm>

#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

bool InferenceContext::error_left(ExprId value) const {
  if (value.value < error_left_exprs.size() && error_left_exprs[value.value]) return true;
  return read_from_error_left_local(value);
}

void InferenceContext::note_error_left(ExprId id, const Expr& e, const Ty& ty, std::size_t reported) {
  if (id.value >= error_left_exprs.size() || !mentions_unknown(ty)) return;
  auto any_left = [&](const std::vector<ExprId>& values) {
    return std::any_of(values.begin(), values.end(), [&](ExprId value) { return error_left(value); });
  };
  // A value made of one an error left unknown: read out of it, computed
  // from it, or one of the values a branch or a collection joins.
  bool from_left = false;
  if (const auto* k = e.get<Expr::Paren>()) {
    from_left = error_left(k->inner);
  } else if (const auto* k = e.get<Expr::Field>()) {
    // A field of a value whose type is known in full is unknown only when
    // the type its declaration writes names nothing.
    from_left = error_left(k->receiver) ||
                (k->receiver.value < expr_types.size() && expr_types[k->receiver.value].is_concrete());
  } else if (const auto* k = e.get<Expr::Index>()) {
    from_left = error_left(k->base);
  } else if (const auto* k = e.get<Expr::Try>()) {
    from_left = error_left(k->operand);
  } else if (const auto* k = e.get<Expr::Unary>()) {
    from_left = error_left(k->operand);
  } else if (const auto* k = e.get<Expr::Binary>()) {
    from_left = error_left(k->lhs) || error_left(k->rhs);
  } else if (const auto* k = e.get<Expr::MethodCall>()) {
    from_left = error_left(k->receiver) || any_left(k->args) || declared_result_names_nothing(id);
  } else if (const auto* k = e.get<Expr::Call>()) {
    from_left = error_left(k->callee) || any_left(k->args) || declared_result_names_nothing(id);
  } else if (const auto* k = e.get<Expr::Array>()) {
    from_left = any_left(k->elements);
  } else if (const auto* k = e.get<Expr::Table>()) {
    from_left = std::any_of(k->entries.begin(), k->entries.end(),
                            [&](const auto& entry) { return error_left(entry.first) || error_left(entry.second); });
  } else if (const auto* k = e.get<Expr::StructLit>()) {
    from_left = std::any_of(k->fields.begin(), k->fields.end(), [&](const FieldInit& f) { return error_left(f.value); });
  } else if (const auto* k = e.get<Expr::Block>()) {
    from_left = k->tail && error_left(*k->tail);
  } else if (const auto* k = e.get<Expr::If>()) {
    from_left = error_left(k->then_branch) || (k->else_branch && error_left(*k->else_branch));
  } else if (const auto* k = e.get<Expr::Match>()) {
    from_left = std::any_of(k->arms.begin(), k->arms.end(), [&](const MatchArm& arm) { return error_left(arm.body); });
  }
  // A refusal of the value itself: a call, a member, an operator or a
  // join refused. Statements inside a block, a loop or a closure have
  // errors of their own that say nothing of the value.
  const bool holds_statements = e.get<Expr::Block>() != nullptr || e.get<Expr::Loop>() != nullptr ||
                                e.get<Expr::Closure>() != nullptr || e.get<Expr::If>() != nullptr ||
                                e.get<Expr::Match>() != nullptr;
  const bool refused =
      !holds_statements && std::any_of(diagnostics.begin() + static_cast<std::ptrdiff_t>(reported), diagnostics.end(),
                                       [](const InferenceDiagnostic& d) {
                                         return d.code() != core::DiagnosticCode::LintUnsafeTableMutation;
                                       });
  const bool join_refused = (e.get<Expr::If>() != nullptr || e.get<Expr::Match>() != nullptr) &&
                            branch_disagreements.contains(id);
  if (from_left || refused || join_refused || unresolved_exprs.contains(id)) error_left_exprs[id.value] = true;
}

bool InferenceContext::declared_result_names_nothing(ExprId call) const {
  const CallInfo* info = call_infos.get(call.value);
  if (info == nullptr || info->target.kind != CallTarget::Definition) return false;
  // The declaration's own result, its type parameters still open: an
  // unknown in it is a written type that names nothing.
  const auto callable = members.callables.find(DefId(info->target.id));
  return callable != members.callables.end() && mentions_unknown(callable->second.ty.ret);
}

bool InferenceContext::bound_written(GenericParamId param) const {
  const Definition* def = def_map.definition(DefId(param.owner));
  if (def == nullptr) return false;
  const std::vector<GenericParamData>* generics = nullptr;
  const std::vector<WherePredicateData>* predicates = nullptr;
  const ItemSignature& signature = def->signature();
  if (const auto* c = std::get_if<CallableSignature>(&signature.value)) {
    generics = &c->generics;
    predicates = &c->where_predicates;
  } else if (const auto* a = std::get_if<AggregateSignature>(&signature.value)) {
    generics = &a->generics;
    predicates = &a->where_predicates;
  } else if (const auto* i = std::get_if<ImplSignature>(&signature.value)) {
    generics = &i->generics;
    predicates = &i->where_predicates;
  }
  if (generics == nullptr || param.index >= generics->size()) return false;
  const GenericParamData& declared = (*generics)[param.index];
  if (!declared.bounds.empty()) return true;
  return declared.name && std::any_of(predicates->begin(), predicates->end(), [&](const WherePredicateData& p) {
           return !p.bounds.empty() && p.subject.syntax && p.subject.syntax->text == *declared.name;
         });
}

}  // namespace kez::analysis
