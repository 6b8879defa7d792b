// Calls, method calls, `for` loops and patterns. The built-in constructor
// calls `Some(x)`, `Ok(x)` and `Err(x)` are typed here in full, and the
// standard members of a type name are looked up; calls of functions and
// closures, method calls, `for` element types and pattern narrowing are
// typed as unknown for now: their parts are still inferred, so everything
// inside them gets its type.
#include <tuple>
#include <utility>

#include "common/core/stop.hpp"
#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

void InferenceContext::set_call_info(ExprId call, CallInfo info) {
  if (call.value >= call_infos.size()) core::internal_stop("call info outside the body's call table");
  call_infos[call.value] = std::move(info);
}

std::optional<Ty> InferenceContext::infer_builtin_constructor_call(ExprId call, ExprId callee,
                                                                   const std::vector<ExprId>& args,
                                                                   const Ty* expected) {
  const Expr* e = expr(callee);
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.empty()) return std::nullopt;
  if (path->segments.size() == 1) {
    const LocalTarget& target = resolution.target(path->segments[0]);
    if (target.get<LocalTarget::Binding>() || target.get<LocalTarget::Ambiguous>()) return std::nullopt;
  }
  if (resolve_definition_path(path->segments) != nullptr) return std::nullopt;
  const auto& first = name_of(path->segments[0]);
  if (first && def_map.name_is_defined_lexically(owner.module, *first)) return std::nullopt;
  const auto id = builtin_constructor_id(path->segments);
  if (!id || *id == core::BuiltinId::None) return std::nullopt;

  if (args.size() != 1) {
    for (ExprId arg : args) infer_expr(arg);
    push_diagnostic(InferenceDiagnostic::ArgumentCount{1, args.size(), call});
    const bool is_some = *id == core::BuiltinId::Some;
    Ty constructed;
    if (expected != nullptr && expected->is(is_some ? TyKind::Option : TyKind::Result)) {
      constructed = *expected;
    } else {
      constructed = is_some ? Ty::option(Ty::unknown()) : Ty::result(Ty::unknown(), Ty::unknown());
    }
    record_builtin_associated(path->segments, *id, constructed);
    set_expr(callee, Ty::unknown());
    set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, Ty::unknown(), {}});
    return Ty::unknown();
  }

  std::vector<Ty> params;
  Ty ret;
  if (*id == core::BuiltinId::Some) {
    std::optional<Ty> inner;
    if (expected != nullptr && expected->is(TyKind::Option)) inner = expected->inner();
    const Ty arg = infer_expr(args[0], inner);
    if (inner) report_expr_mismatch(args[0], *inner, arg, MismatchContext::Argument, 0);
    Ty payload = prefer_expected_if_unknown(arg, inner);
    ret = Ty::option(payload);
    params.push_back(std::move(payload));
  } else {
    std::tie(params, ret) = infer_result_constructor(*id == core::BuiltinId::Ok, args[0], expected);
  }
  for (const Ty& param : params) {
    if (param.is(TyKind::Never)) ret = Ty::never();
  }
  record_builtin_associated(path->segments, *id, ret);
  set_expr(callee, Ty::unknown());
  set_call_info(call, CallInfo{params, CallTarget{CallTarget::Standard}, ret, {}});
  return ret;
}

Ty InferenceContext::infer_call(ExprId call, ExprId callee, const std::vector<ExprId>& args, const Ty* expected) {
  if (auto constructed = infer_builtin_constructor_call(call, callee, args, expected)) return *constructed;
  // Functions, closures and standard functions: argument checks and
  // generic instantiation plug in here.
  infer_expr(callee);
  bool diverges = false;
  for (ExprId arg : args) diverges = infer_expr(arg).is(TyKind::Never) || diverges;
  return diverges ? Ty::never() : Ty::unknown();
}

Ty InferenceContext::infer_method_call(ExprId, const Expr::MethodCall& method, const Ty*) {
  // Member lookup, `?.` wrapping and iterator adapters plug in here.
  const Ty receiver = infer_expr(method.receiver);
  for (ExprId arg : method.args) infer_expr(arg);
  return receiver.is(TyKind::Never) ? Ty::never() : Ty::unknown();
}

std::optional<MemberResolution> InferenceContext::resolve_standard_member(std::string_view type_name,
                                                                          std::string_view member_name,
                                                                          const Ty* expected) const {
  std::optional<Ty> receiver;
  auto shaped = [&](TyKind kind, Ty fallback) { return expected && expected->is(kind) ? *expected : fallback; };
  if (const auto builtin = core::builtin_type(type_name)) {
    switch (*builtin) {
      case core::BuiltinId::String: receiver = Ty::string(); break;
      case core::BuiltinId::Option: receiver = shaped(TyKind::Option, Ty::option(Ty::unknown())); break;
      case core::BuiltinId::Result:
        receiver = shaped(TyKind::Result, Ty::result(Ty::unknown(), Ty::unknown()));
        break;
      case core::BuiltinId::Vec: receiver = shaped(TyKind::Vec, Ty::vec(Ty::unknown())); break;
      case core::BuiltinId::HashMap:
        receiver = shaped(TyKind::HashMap, Ty::hash_map(Ty::unknown(), Ty::unknown()));
        break;
      case core::BuiltinId::Iter: receiver = shaped(TyKind::Iterator, Ty::iterator(Ty::unknown())); break;
      default: break;
    }
  }
  if (receiver) {
    if (auto found = member::unique_named(members.associated_candidates(*receiver), member_name)) return found;
  }
  if (!members.std) return std::nullopt;
  std::vector<MemberCandidate> candidates;
  for (const StdMember& std_member : members.std->members()) {
    if (std_member.owner != type_name || std_member.kind == StdMemberKind::Method || std_member.receiver) continue;
    auto ty = std_member.instantiate_with_owner_args(std::nullopt, {});
    if (!ty) continue;
    candidates.push_back(MemberCandidate{
        std_member.name,
        MemberResolution{MemberOrigin{MemberOrigin::Std{std_member.symbol}}, std::move(*ty),
                         std::make_shared<const std::vector<GenericParamId>>(),
                         std::make_shared<const std::vector<BoundPair>>(), Substitution{},
                         static_cast<MemberKind>(static_cast<std::uint8_t>(std_member.kind) + 1), std_member.receiver},
        CandidatePosition{CandidatePosition::Std{}},
    });
  }
  return member::unique_named(std::move(candidates), member_name);
}

bool InferenceContext::infer_for_statement(const Stmt::For& stmt) {
  // Element types and the table-mutation lint plug in here; the loop
  // variable stays unknown until then.
  const Ty iterable = infer_expr(stmt.iterable);
  loop_stack.emplace_back(std::nullopt);
  const Ty unit = Ty::unit();
  infer_expr(stmt.body, &unit);
  loop_stack.pop_back();
  return iterable.is(TyKind::Never);
}

void InferenceContext::infer_pattern_with_narrow(PatId, const Ty&) {
  // Pattern typing and variant narrowing plug in here; patterns and the
  // bindings they declare stay unknown until then.
}

}  // namespace kez::analysis
