// Functions named as values. A generic function's value has the types its
// place gives it: the function type of a parameter or an annotated `let`
// fixes its type parameters, and its bounds are held against what they
// become. `print` and its kind take a template and any number of values,
// which no function type says, so they are only called, directly or
// through the local a `let` binds them to. A method named by its path is
// the function its calls run, with the value it is called on first.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

namespace {

// Every generic parameter written in `ty`, each once, in the order met.
std::vector<GenericParamId> params_in(const Ty& ty) {
  std::vector<GenericParamId> out;
  for_each_param(ty, [&](const Ty& param) {
    if (std::ranges::find(out, param.param_id()) == out.end()) out.push_back(param.param_id());
  });
  return out;
}

// A standard type with its declared parameters standing in its arguments,
// as its methods take it; none for a name that is no such type.
std::optional<Ty> standard_receiver(std::string_view owner, const std::vector<std::string>& generics) {
  auto param = [&](std::uint32_t i) {
    return i < generics.size() ? Ty::param(GenericParamId{STD_GENERIC_OWNER, i}, generics[i]) : Ty::unknown();
  };
  const auto builtin = core::builtin_type(owner);
  if (!builtin) return std::nullopt;
  switch (*builtin) {
    case core::BuiltinId::String: return Ty::string();
    case core::BuiltinId::Vec: return Ty::vec(param(0));
    case core::BuiltinId::Option: return Ty::option(param(0));
    case core::BuiltinId::Result: return Ty::result(param(0), param(1));
    case core::BuiltinId::HashMap: return Ty::hash_map(param(0), param(1));
    case core::BuiltinId::Iter: return Ty::iterator(param(0));
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<ExprId> InferenceContext::leftmost_part(ExprId id) const {
  const Expr* e = expr(id);
  if (e == nullptr) return std::nullopt;
  if (const auto* k = e->get<Expr::MethodCall>()) return k->receiver;
  if (const auto* k = e->get<Expr::Field>()) return k->receiver;
  if (const auto* k = e->get<Expr::Index>()) return k->base;
  if (const auto* k = e->get<Expr::Binary>()) return k->lhs;
  if (const auto* k = e->get<Expr::Call>()) return k->callee;
  if (const auto* k = e->get<Expr::Try>()) return k->operand;
  if (const auto* k = e->get<Expr::Assign>()) return k->target;
  return std::nullopt;
}

std::optional<Ty> InferenceContext::method_value_type(const std::vector<NameRefId>& segments) const {
  // A method named through its trait names no body to run; it is refused
  // as such.
  if (trait_of_member_path(segments)) return std::nullopt;
  const auto found = receiver_method_at(segments);
  if (!found) return std::nullopt;
  if (const DefId* def = found->origin.def()) {
    const auto callable = members.callables.find(*def);
    if (callable == members.callables.end() || !callable->second.receiver_ty) return std::nullopt;
    std::vector<Ty> params{*callable->second.receiver_ty};
    params.insert(params.end(), callable->second.ty.params.begin(), callable->second.ty.params.end());
    CallableTy value = CallableTy::make(std::move(params), callable->second.ty.ret);
    value.origin = *def;
    return Ty::function(std::move(value));
  }
  const StdSymbolId* symbol = found->origin.symbol();
  if (symbol == nullptr || members.std == nullptr) return std::nullopt;
  const auto& type_name = name_of(segments.front());
  const auto& method = name_of(segments.back());
  // The methods that exist only as the code their calls become have no
  // value; they are refused as such.
  if (!type_name || !method || std_method_is_inline_only(*type_name, *method)) return std::nullopt;
  for (const StdMember& member : members.std->members()) {
    if (member.symbol != *symbol) continue;
    auto receiver = standard_receiver(member.owner, member.owner_generics);
    if (!receiver) return std::nullopt;
    std::vector<Ty> owner_args;
    for (std::uint32_t i = 0; i < member.owner_generics.size(); ++i) {
      owner_args.push_back(Ty::param(GenericParamId{STD_GENERIC_OWNER, i}, member.owner_generics[i]));
    }
    auto ty = member.instantiate_with_owner_args(receiver, std::move(owner_args));
    if (!ty || !ty->is(TyKind::Function)) return std::nullopt;
    std::vector<Ty> params{std::move(*receiver)};
    params.insert(params.end(), ty->callable().params.begin(), ty->callable().params.end());
    return Ty::function(CallableTy::make(std::move(params), ty->callable().ret));
  }
  return std::nullopt;
}

std::optional<FunctionValue> InferenceContext::function_value_at(const std::vector<NameRefId>& segments,
                                                                 const Ty& ty) const {
  if (segments.empty()) return std::nullopt;
  if (segments.size() == 1) {
    if (const auto* local = resolution.target(segments[0]).get<LocalTarget::Binding>()) {
      const auto held = function_locals.find(local->binding);
      if (local->owner != body.owner || held == function_locals.end()) return std::nullopt;
      // Passed on, the local is the function itself, under its own name.
      FunctionValue value = held->second;
      if (const auto& name = name_of(segments[0])) value.written = *name;
      return value;
    }
  }
  const auto written = written_path(segments);
  if (!written) return std::nullopt;
  if (const Definition* def = resolve_definition_path(segments)) {
    if (def->kind != DefinitionKind::Function && def->kind != DefinitionKind::ExternFunction) return std::nullopt;
    const auto callable = members.callables.find(def->id);
    if (callable == members.callables.end()) return std::nullopt;
    const auto* signature = std::get_if<CallableSignature>(&def->signature().value);
    const bool variadic = signature != nullptr && signature->variadic;
    const bool generic = callable->second.generics && !callable->second.generics->empty();
    if (!variadic && !generic) return std::nullopt;
    std::vector<GenericParamId> generics;
    if (generic) generics = *callable->second.generics;
    return FunctionValue{callable->second.ty, *written, std::move(generics), def->id, {}, variadic};
  }
  if (const StdFunction* function = standard_function(segments)) {
    if (function->variadic) return FunctionValue{function->callable(), *written, {}, std::nullopt, function->name, true};
    // `assert_eq` is generic as a program's function is: a place must fix it.
    CallableTy callable = function->callable();
    std::vector<GenericParamId> generics = params_in(Ty::function(callable));
    if (generics.empty()) return std::nullopt;
    return FunctionValue{std::move(callable), *written, std::move(generics), std::nullopt, function->name, false};
  }
  // A method by its path: generic when its receiver's type or the method
  // has type parameters.
  if (!ty.is(TyKind::Function)) return std::nullopt;
  std::vector<GenericParamId> generics = params_in(ty);
  if (generics.empty()) return std::nullopt;
  return FunctionValue{ty.callable(), *written, std::move(generics), ty.callable().origin, {}, false};
}

std::optional<Ty> InferenceContext::function_value_result(const FunctionValue& held, const Ty& place) const {
  if (held.variadic || !place.is_callable() || place.callable().params.size() != held.fn.params.size()) {
    return std::nullopt;
  }
  Substitution own;
  if (unify_slices(held.fn.params, place.callable().params, own) == UnifyOutcome::Mismatch) return std::nullopt;
  for (GenericParamId generic : held.generics) {
    const Ty* bound = own.get(generic);
    if (bound == nullptr || bound->is(TyKind::Unknown) || (bound->is(TyKind::Param) && !is_rigid_param(*bound))) {
      return std::nullopt;
    }
  }
  Ty result = own.instantiate(held.fn.ret);
  if (result.is(TyKind::Unknown)) return std::nullopt;
  return result;
}

void InferenceContext::settle_function_value(const Ty& place, ExprId value) {
  auto pending = pending_function_values.find(value);
  if (pending == pending_function_values.end() || !place.is_callable()) return;
  // A place that still holds a callee's own parameters (an argument's,
  // before the later arguments bind them) is fixed by the call once they
  // have: `twice(ident, 7)` asks `ident` for `fn(i64) -> String`, not for
  // `fn(T) -> String`, which it would pass.
  bool unbound = false;
  for_each_param(place, [&](const Ty& param) { unbound = unbound || !is_caller_generic(param.param_id()); });
  if (unbound) return;
  const FunctionValue& held = pending->second;
  if (held.variadic) {
    const std::string written = held.written;
    pending_function_values.erase(pending);
    refuse(value, "`" + written +
                      "` takes any number of values, which no function type says; call it, or bind it with `let` and "
                      "call that");
    return;
  }
  const Ty fn = Ty::function(held.fn);
  Substitution bindings;
  const bool conflict = unify_inner(fn, Ty::function(place.callable()), bindings) == UnifyOutcome::Mismatch;
  // Each parameter must come out a type the value can be checked against:
  // a place whose own parameters are still open leaves it pending, for the
  // call that binds them.
  for (GenericParamId generic : held.generics) {
    const Ty* bound = bindings.get(generic);
    if (bound == nullptr || bound->is(TyKind::Unknown)) {
      // A place with nothing open left fixes no more later: a parameter
      // the function's type never writes stays unfixed, as kezc reports.
      if (!conflict && place.is_concrete()) placeless_values.insert(value);
      return;
    }
    if (bound->is(TyKind::Param) && !is_rigid_param(*bound)) return;
  }
  const FunctionValue settled = std::move(pending->second);
  pending_function_values.erase(pending);
  const Ty instance = bindings.instantiate(fn);
  const Ty open = Substitution().instantiate(fn);
  // A shape that differs anyway is reported as the value's misfit.
  if (!place.is_compatible_with(open)) return;
  if (conflict || !place.is_compatible_with(instance) || place.narrows_to_integer(instance) ||
      instance.narrows_to_integer(place)) {
    refuse(value, "`" + settled.written + "` is `" + instance.to_string() + "` here, which is no `" +
                      place.to_string() + "`");
    return;
  }
  if (!settled.def) return;
  CallableCall request{CallTarget{CallTarget::Definition, settled.def->value}, settled.fn, {}, {}, nullptr,
                       bindings, value, false, {}};
  check_standard_bounds(request, bindings, settled.written, true);
}

Ty InferenceContext::settle_called_function(ExprId arg, std::vector<Ty> takes, Ty given) {
  const auto pending = pending_function_values.find(arg);
  if (pending == pending_function_values.end()) return given;
  const std::optional<Ty> gives =
      function_value_result(pending->second, Ty::function(CallableTy::make(takes, Ty::unknown())));
  if (!gives) return given;
  Ty instance = Ty::function(CallableTy::make(std::move(takes), *gives));
  settle_function_value(instance, arg);
  return instance;
}

void InferenceContext::report_unsettled_function_values() {
  // `print` and its kind are refused wherever they are left: no place fixes
  // a type for them. A generic function only where it plainly reaches no
  // place: an element of a list written without a type for it, an argument
  // past a variadic callee's parameters, or one of a free function's own
  // type parameter.
  for (const Expr& e : body.exprs) {
    if (const auto* list = e.get<Expr::Array>()) placeless_values.insert(list->elements.begin(), list->elements.end());
  }
  // The values findings start at, as kezc places them: a finding at an
  // expression starts where its leftmost part does.
  std::set<ExprId> found_at;
  if (!pending_function_values.empty()) {
    for (const InferenceDiagnostic& finding : diagnostics) {
      std::optional<ExprId> at = std::visit(
          [](const auto& f) -> std::optional<ExprId> {
            if constexpr (requires { f.expr; }) {
              return f.expr;
            } else if constexpr (requires { f.call; }) {
              return f.call;
            } else {
              return std::nullopt;
            }
          },
          finding.kind);
      for (std::size_t steps = 0; at && steps < body.exprs.size(); ++steps) {
        found_at.insert(*at);
        at = leftmost_part(*at);
      }
    }
  }
  for (const auto& [value, held] : pending_function_values) {
    if (held.variadic) {
      // One already refused where it stands (as an operand, or as a
      // receiver of no method) is not refused again.
      if (found_at.contains(value)) continue;
      refuse(value, "`" + held.written +
                        "` takes any number of values, which no function type says; call it, or bind it with `let` "
                        "and call that");
      continue;
    }
    if (!placeless_values.contains(value)) continue;
    // A function or a method of the program, or a standard method.
    const Definition* def = held.def ? def_map.definition(*held.def) : nullptr;
    const bool function =
        def != nullptr && (def->kind == DefinitionKind::Function || def->kind == DefinitionKind::ExternFunction) &&
        !def->owner;
    const bool method = def != nullptr && def->kind == DefinitionKind::Method;
    if (function || method || !held.def) {
      refuse(value, "`" + held.written +
                        "` is generic and its type parameters are not fixed here: use it as a value only where a "
                        "function type is written for it, such as an annotated `let` or a parameter");
    }
  }
  pending_function_values.clear();
  placeless_values.clear();
}

std::optional<Ty> InferenceContext::infer_function_local_call(ExprId call, ExprId callee,
                                                               const std::vector<ExprId>& args, const Ty* expected) {
  const Expr* e = expr(callee);
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.size() != 1) return std::nullopt;
  const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  if (local == nullptr || local->owner != body.owner) return std::nullopt;
  const auto held = function_locals.find(local->binding);
  if (held == function_locals.end() || held->second.standard.empty()) return std::nullopt;
  // A local bound to `print` is called as `print` is: its template is read
  // as the function's, and kezc names the local as it names a function.
  const FunctionValue value = held->second;
  set_expr(callee, Ty::unknown());
  const Ty result = infer_callable_call(
      CallableCall{CallTarget{CallTarget::Standard}, value.fn, args, {}, expected, {}, call, value.variadic,
                   "`" + name_of(path->segments[0]).value_or(value.written) + "`"});
  check_format_template(value.standard, args);
  return result;
}

}  // namespace kez::analysis
