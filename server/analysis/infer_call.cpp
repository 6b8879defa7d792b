// Calls: the built-in constructors `Some(x)`, `Ok(x)` and `Err(x)`,
// standard associated and free functions, and anything else whose type has
// a parameter list. Generic parameters are bound from the arguments first
// and from the expected type last, so an expectation never steers how the
// arguments are read; the bounds of what got bound are checked at the end.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "common/core/stop.hpp"
#include "common/text/format_template.hpp"
#include "common/text/lua_literal.hpp"
#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

namespace {

// The type a built-in type name stands for as the owner of its members,
// shaped by the expected type when that is one of its kind; none for other
// names.
std::optional<Ty> standard_owner_type(std::string_view type_name, const Ty* expected) {
  const auto builtin = core::builtin_type(type_name);
  if (!builtin) return std::nullopt;
  auto shaped = [&](TyKind kind, Ty fallback) { return expected && expected->is(kind) ? *expected : fallback; };
  switch (*builtin) {
    case core::BuiltinId::String: return Ty::string();
    case core::BuiltinId::Option: return shaped(TyKind::Option, Ty::option(Ty::unknown()));
    case core::BuiltinId::Result: return shaped(TyKind::Result, Ty::result(Ty::unknown(), Ty::unknown()));
    case core::BuiltinId::Vec: return shaped(TyKind::Vec, Ty::vec(Ty::unknown()));
    case core::BuiltinId::HashMap: return shaped(TyKind::HashMap, Ty::hash_map(Ty::unknown(), Ty::unknown()));
    case core::BuiltinId::Iter: return shaped(TyKind::Iterator, Ty::iterator(Ty::unknown()));
    default: return std::nullopt;
  }
}

// Calls `at_param` with every generic parameter written in `declared` and
// the part of `actual` in its place, where the two have the same shape.
template <typename AtParam>
void for_each_param_pair(const Ty& declared, const Ty& actual, AtParam at_param) {
  // Walked with an explicit stack: written types can nest deeply.
  std::vector<std::pair<const Ty*, const Ty*>> pending{{&declared, &actual}};
  auto pairwise = [&](const std::vector<Ty>& a, const std::vector<Ty>& b) {
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) pending.emplace_back(&a[i], &b[i]);
  };
  while (!pending.empty()) {
    const auto [d, a] = pending.back();
    pending.pop_back();
    switch (d->kind()) {
      case TyKind::Param:
        at_param(*d, *a);
        break;
      case TyKind::Named:
        if (a->is(TyKind::Named) && a->named().def == d->named().def) pairwise(d->named().args, a->named().args);
        break;
      case TyKind::Tuple:
        if (a->is(TyKind::Tuple)) pairwise(d->elements(), a->elements());
        break;
      case TyKind::Vec:
      case TyKind::Option:
      case TyKind::Iterator:
        if (a->is(d->kind())) pending.emplace_back(&d->inner(), &a->inner());
        break;
      case TyKind::HashMap:
      case TyKind::Result:
        if (a->is(d->kind())) {
          pending.emplace_back(&d->inner(), &a->inner());
          pending.emplace_back(&d->second(), &a->second());
        }
        break;
      case TyKind::Function:
      case TyKind::Closure:
        if (a->is_callable()) {
          pending.emplace_back(&d->callable().ret, &a->callable().ret);
          pairwise(d->callable().params, a->callable().params);
        }
        break;
      default:
        break;
    }
  }
}

// The method an operator trait's impl gives its type's metamethod by.
std::optional<std::string_view> operator_method(core::BuiltinTrait trait) {
  switch (trait) {
    case core::BuiltinTrait::Add: return "add";
    case core::BuiltinTrait::Sub: return "sub";
    case core::BuiltinTrait::Mul: return "mul";
    case core::BuiltinTrait::Div: return "div";
    case core::BuiltinTrait::Rem: return "rem";
    case core::BuiltinTrait::Neg: return "neg";
    default: return std::nullopt;
  }
}

}  // namespace

void InferenceContext::set_call_info(ExprId call, CallInfo info) {
  if (call.value >= call_infos.size()) core::internal_stop("call info outside the body's call table");
  call_infos.set(call.value, std::move(info));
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
  if (path_head_defined(path->segments) && !standard_name_through_module(path->segments)) return std::nullopt;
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

  // The constructors keep what they are given as it is: no function type
  // fixes a generic function handed to one.
  placeless_values.insert(args[0]);
  std::vector<Ty> params;
  Ty ret;
  if (*id == core::BuiltinId::Some) {
    std::optional<Ty> inner;
    if (expected != nullptr && expected->is(TyKind::Option)) inner = expected->inner();
    const Ty arg = infer_expr(args[0], inner);
    check_if_value(args[0]);
    // A branch's `Some` is held to the place with its branch, as kezc
    // types it without the place.
    if (inner && !place_branch_values.contains(call)) {
      report_expr_mismatch(args[0], *inner, arg, MismatchContext::Argument, 0);
    } else if (inner) {
      settle_function_value(*inner, args[0]);
    }
    Ty payload = prefer_expected_if_unknown(arg, inner);
    ret = Ty::option(payload);
    params.push_back(std::move(payload));
  } else {
    std::tie(params, ret) =
        infer_result_constructor(*id == core::BuiltinId::Ok, args[0], expected, place_branch_values.contains(call));
  }
  for (const Ty& param : params) {
    if (param.is(TyKind::Never)) ret = Ty::never();
  }
  record_builtin_associated(path->segments, *id, ret);
  set_expr(callee, Ty::unknown());
  set_call_info(call, CallInfo{params, CallTarget{CallTarget::Standard}, ret, {}});
  return ret;
}

std::optional<MemberResolution> InferenceContext::receiver_method_at(const std::vector<NameRefId>& segments) const {
  if (segments.size() < 2) return std::nullopt;
  for (NameRefId segment : segments) {
    if (!name_of(segment)) return std::nullopt;
  }
  const std::string& name = *name_of(segments.back());
  const std::vector<NameRefId> prefix(segments.begin(), segments.end() - 1);
  std::optional<Ty> owner_ty;
  if (const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type)) {
    const bool has_members = owner_def->kind == DefinitionKind::Struct || owner_def->kind == DefinitionKind::Enum ||
                             owner_def->kind == DefinitionKind::Trait;
    if (has_members) owner_ty = members.type_template(owner_def->id);
  } else if (segments.size() == 2 && is_unshadowed_path(prefix)) {
    owner_ty = standard_owner_type(*name_of(segments[0]), nullptr);
  }
  if (!owner_ty) return std::nullopt;
  // An associated function or a variant of that name is what the path
  // names; a method is refused only when it is the one member so named.
  if (members.resolve_associated(*owner_ty, name)) return std::nullopt;
  auto found = members.resolve_method(*owner_ty, name);
  if (!found || found->kind != MemberKind::Method || !found->receiver) return std::nullopt;
  return found;
}

std::optional<Ty> InferenceContext::infer_method_path_call(ExprId call, ExprId callee,
                                                          const std::vector<ExprId>& args) {
  const Expr* e = expr(callee);
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr) return std::nullopt;
  auto found = receiver_method_at(path->segments);
  if (!found) return std::nullopt;
  std::string written;
  for (NameRefId segment : path->segments) written += (written.empty() ? "" : "::") + *name_of(segment);
  // The arguments are still typed, for what the editor shows on them; the
  // call gives what the method returns when that does not depend on the
  // receiver's type arguments.
  bool diverges = false;
  for (ExprId arg : args) diverges = infer_expr(arg).is(TyKind::Never) || diverges;
  push_diagnostic(InferenceDiagnostic::MethodPathCall{std::move(written), *name_of(path->segments.back()), call});
  const bool concrete = found->ty.is_callable() && found->ty.callable().ret.is_concrete();
  Ty ret = concrete ? found->ty.callable().ret : Ty::unknown();
  CallTarget target{CallTarget::Standard};
  if (const DefId* def = found->origin.def()) target = CallTarget{CallTarget::Definition, def->value};
  set_expr(callee, Ty::unknown());
  set_member(path->segments.back(), std::move(*found));
  set_call_info(call, CallInfo{{}, target, ret, {}});
  return diverges ? Ty::never() : ret;
}

Ty InferenceContext::infer_call(ExprId call, ExprId callee, const std::vector<ExprId>& args, const Ty* expected) {
  // The generated code keeps a closure only where a standard method takes
  // it or a `let` binds it to be called: handed to a function, it would
  // have to outlive the Lua code that holds its captures.
  for (ExprId arg : args) {
    const Expr* given = without_parens(expr(arg));
    if (const auto* closure = given != nullptr ? given->get<Expr::Closure>() : nullptr) {
      // kezc types such a closure alone, before it refuses it: no place
      // gives a parameter without a written type its type.
      refuse_unknown_closure_params(closure->params, std::vector<Ty>(closure->params.size(), Ty::unknown()));
      refuse(arg,
             "a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
             "`let` and called; pass a named `fn` instead");
    }
  }
  if (auto constructed = infer_builtin_constructor_call(call, callee, args, expected)) return *constructed;
  if (auto refused = infer_method_path_call(call, callee, args)) return *refused;
  if (const Expr* named = expr(callee); named != nullptr && named->get<Expr::Path>() != nullptr &&
                                         refuse_trait_member_path(call, named->get<Expr::Path>()->segments)) {
    set_expr(callee, Ty::unknown());
    return infer_unresolved_member_call(call, args);
  }

  const Expr* callee_expr = expr(callee);
  const auto* path = callee_expr != nullptr ? callee_expr->get<Expr::Path>() : nullptr;

  // `Type::function(..)` of a built-in or standard-library type.
  if (path != nullptr && path->segments.size() >= 2) {
    std::optional<std::string> first;
    const auto& second = name_of(path->segments.back());
    if (path->segments.size() == 2) {
      first = name_of(path->segments[0]);
      if (path_head_defined(path->segments)) first.reset();
    } else {
      // Under a module's name that holds no type of its own by that name
      // (`colors::Vec::new`).
      first = standard_name_through_module({path->segments.begin(), path->segments.end() - 1});
    }
    if (first && second && resolve_definition_path(path->segments) == nullptr) {
      auto found = resolve_standard_member(*first, *second, expected);
      if (found && found->kind == MemberKind::AssociatedFunction && !found->receiver &&
          found->ty.is(TyKind::Function)) {
        set_member(path->segments.back(), *found);
        set_expr(callee, found->ty);
        return infer_callable_call(CallableCall{CallTarget{CallTarget::Standard}, found->ty.callable(), args, {},
                                                expected, found->substitution, call, false,
                                                "`" + *first + "::" + *second + "`"});
      }
    }
  }

  // A free function of the standard library, under its own name or one an
  // import gives it: its template is read as that function's.
  if (const StdFunction* function = path != nullptr ? standard_function(path->segments) : nullptr) {
    CallableTy callable = function->callable();
    set_expr(callee, Ty::function(callable));
    // kezc declares the standard functions in a module of its own.
    const Ty result = infer_callable_call(CallableCall{CallTarget{CallTarget::Standard}, std::move(callable), args,
                                                       {}, expected, {}, call, function->variadic,
                                                       "`__kez_builtin::" + function->name + "`"});
    check_format_template(function->name, args);
    return result;
  }

  if (auto called = infer_function_local_call(call, callee, args, expected)) return *called;

  const std::optional<ExprId> outer_callee = std::exchange(callee_in_call, callee);
  const Ty callee_ty = infer_expr(callee);
  callee_in_call = outer_callee;
  const std::optional<ExprId> closure = closure_target(callee);
  auto without_callable = [&](Ty ret, bool report) {
    bool diverges = false;
    for (ExprId arg : args) diverges = infer_expr(arg).is(TyKind::Never) || diverges;
    if (report) {
      // A struct or enum named by the path is called as no value of it is.
      std::string named;
      const Definition* type = path != nullptr ? resolve_definition_path(path->segments, Namespace::Type) : nullptr;
      if (type != nullptr && callee_ty.is(TyKind::Named) && callee_ty.named().def == type->id &&
          (type->kind == DefinitionKind::Struct || type->kind == DefinitionKind::Enum)) {
        named = std::string(type->kind == DefinitionKind::Struct ? "struct `" : "enum `") + type->name + "`";
      }
      push_diagnostic(
          InferenceDiagnostic::NotCallable{callee_ty, callee, std::move(named), unit_variant_named(path, callee_ty)});
    }
    set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Unknown}, ret, {}});
    return diverges || ret.is(TyKind::Never) ? Ty::never() : ret;
  };
  switch (callee_ty.kind()) {
    case TyKind::Function: {
      const CallableTy& callable = callee_ty.callable();
      CallableCall request{CallTarget{CallTarget::Unknown}, callable, args, {}, expected, {}, call, false,
                           called_as(callee, callable.origin)};
      if (callable.origin) {
        request.target = CallTarget{CallTarget::Definition, callable.origin->value};
        if (const Definition* def = def_map.definition(*callable.origin)) {
          if (const auto* signature = std::get_if<CallableSignature>(&def->signature().value)) {
            request.variadic = signature->variadic;
          }
        }
        if (auto it = members.callables.find(*callable.origin); it != members.callables.end() && it->second.bounds) {
          request.bounds = *it->second.bounds;
        }
      }
      // A local bound to a generic function answers for its bounds under
      // its own name.
      if (!callable.origin) {
        // A function value's type is written in this body's own terms: its
        // `T` is the body's, which a call keeps and no expected type
        // rebinds, where a generic function's would be bound afresh.
        bool own_terms = true;
        const auto keep = [&](const Ty& ty) {
          keep_caller_generics_of_member(ty, request.substitution);
          for_each_param(ty, [&](const Ty& param) { own_terms = own_terms && is_caller_generic(param.param_id()); });
        };
        for (const Ty& param : callable.params) keep(param);
        keep(callable.ret);
        if (own_terms) request.expected = nullptr;
      }
      std::optional<std::string> callee_name;
      if (path != nullptr && path->segments.size() == 1) {
        const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
        if (local != nullptr && local->owner == body.owner && function_locals.contains(local->binding)) {
          callee_name = name_of(path->segments[0]);
        }
      }
      return infer_callable_call(std::move(request), std::move(callee_name));
    }
    case TyKind::Closure: {
      const CallTarget target = closure ? CallTarget{CallTarget::Closure, closure->value} : CallTarget{};
      return infer_callable_call(
          CallableCall{target, callee_ty.callable(), args, {}, expected, {}, call, false, called_as(callee, {})});
    }
    case TyKind::Param: {
      // A value of the body's own parameter may be of any type at all, a
      // number as well as a function.
      const Ty result = without_callable(Ty::unknown(), false);
      if (is_rigid_param(callee_ty)) refuse(call, "cannot call a value of type `" + callee_ty.to_string() + "`");
      return result;
    }
    case TyKind::Unknown:
      // A local whose value's type nothing settles may be no function:
      // kezc asks for its type to be written, as for any other use.
      if (untyped_by_kezc(callee)) {
        const Ty result = without_callable(Ty::unknown(), false);
        ask_for_annotation(callee);
        return result;
      }
      // A built-in type's name is no value, and kezc refuses calling it
      // (`Vec(1)`, `String("x")`): the call would reach a Lua global that
      // does not exist.
      if (path != nullptr && path->segments.size() == 1 && is_unshadowed_path(path->segments)) {
        if (const auto& name = name_of(path->segments[0])) {
          if (std::optional<Ty> type = standard_owner_type(*name, nullptr)) {
            const Ty result = without_callable(Ty::unknown(), false);
            const bool is_enum = type->is(TyKind::Option) || type->is(TyKind::Result);
            push_diagnostic(
                InferenceDiagnostic::NotCallable{std::move(*type), callee, (is_enum ? "enum `" : "struct `") + *name + "`"});
            return result;
          }
          // A type the standard declarations give (`Annotations`) is no
          // function either.
          if (const StdType* type = members.std != nullptr ? members.std->type_named(*name) : nullptr;
              type != nullptr && (type->kind == ItemKind::Struct || type->kind == ItemKind::Enum)) {
            const Ty result = without_callable(Ty::unknown(), false);
            push_diagnostic(InferenceDiagnostic::NotCallable{
                Ty::unknown(), callee, (type->kind == ItemKind::Enum ? "enum `" : "struct `") + *name + "`"});
            return result;
          }
        }
      }
      return without_callable(Ty::unknown(), false);
    case TyKind::Never:
      return without_callable(Ty::never(), false);
    default:
      return without_callable(Ty::unknown(), true);
  }
}

void InferenceContext::name_argument_findings(const CallableCall& request, std::size_t first) {
  if (request.shown_as.empty()) return;
  // Findings of calls inside the arguments name their own callees; only
  // those at this call's own arguments are this call's.
  for (std::size_t at = first; at < diagnostics.size(); ++at) {
    auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[at].kind);
    if (mismatch == nullptr || mismatch->context.kind != MismatchContext::Argument || !mismatch->context.callee.empty()) {
      continue;
    }
    const std::uint32_t index = mismatch->context.index;
    if (index < request.args.size() && request.args[index] == mismatch->expr) mismatch->context.callee = request.shown_as;
  }
  // Those of an argument's branches, worded by the argument before.
  for (const auto& [at, value] : worded_findings) {
    auto* mismatch = at < diagnostics.size() ? std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[at].kind)
                                             : nullptr;
    if (mismatch == nullptr || mismatch->context.kind != MismatchContext::Argument || !mismatch->context.callee.empty()) {
      continue;
    }
    const std::uint32_t index = mismatch->context.index;
    if (index < request.args.size() && request.args[index] == value) mismatch->context.callee = request.shown_as;
  }
}

std::string InferenceContext::definition_key(const Definition& def) const {
  const Definition* owner_def = def.owner ? def_map.definition(*def.owner) : nullptr;
  if (def.kind == DefinitionKind::Variant) return owner_def != nullptr ? owner_def->name + "::" + def.name : def.name;
  std::string key = def_map.module_path(def.module).value_or("");
  // A method of an impl is named by the type it implements.
  if (owner_def != nullptr && owner_def->kind == DefinitionKind::Impl) {
    const auto self = members.owner_receiver_type(owner_def->id);
    const Definition* type = self && self->is(TyKind::Named) ? def_map.definition(self->named().def) : nullptr;
    owner_def = type;
  }
  if (owner_def != nullptr) key += (key.empty() ? "" : "::") + owner_def->name;
  return key + (key.empty() ? "" : "::") + def.name;
}

std::string InferenceContext::argument_count_callee(const CallableCall& request) const {
  const std::string& shown = request.shown_as;
  if (shown.empty() || shown.starts_with("closure ")) return shown;
  const Expr* called = expr(request.call);
  if (called != nullptr && called->get<Expr::MethodCall>() != nullptr) return "method " + shown;
  const Definition* def =
      request.target.kind == CallTarget::Definition ? def_map.definition(DefId(request.target.id)) : nullptr;
  if (def != nullptr && def->kind == DefinitionKind::Variant) return "variant " + shown;
  return "function " + shown;
}

std::string InferenceContext::called_as(ExprId callee, std::optional<DefId> origin) const {
  const Expr* e = without_parens(expr(callee));
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  const auto* local = path != nullptr && path->segments.size() == 1
                          ? resolution.target(path->segments[0]).get<LocalTarget::Binding>()
                          : nullptr;
  if (local != nullptr) {
    // A local bound to a generic function is called as that function is,
    // under the local's name.
    const bool generic = function_locals.contains(local->binding);
    if (const auto& name = name_of(path->segments[0])) return (generic ? "`" : "closure `") + *name + "`";
  }
  // A function named by its path; a member or variant is found through the
  // type the path names, which the function's type remembers.
  const Definition* def = path != nullptr ? resolve_definition_path(path->segments) : nullptr;
  if (def == nullptr && path != nullptr && origin) def = def_map.definition(*origin);
  if (def != nullptr) return "`" + definition_key(*def) + "`";
  return "closure `closure`";
}

bool InferenceContext::unsettled_local(ExprId id, bool in_option) const {
  const Expr* e = expr(id);
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.size() != 1) return false;
  const auto* target = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  if (target == nullptr || target->owner != body.owner) return false;
  const Ty& ty = binding_type(target->binding);
  if (in_option ? !(ty.is(TyKind::Option) && ty.inner().is(TyKind::Unknown)) : !ty.is(TyKind::Unknown)) return false;
  if (kezc_typed_locals.contains(target->binding)) return false;
  // Parameters carry written types, and a closure's that nothing typed is
  // reported at the closure by kezc, not again where it is called.
  const Binding* local = binding(target->binding);
  return local != nullptr &&
         (local->kind == BindingKind::Let || local->kind == BindingKind::Pattern || local->kind == BindingKind::For);
}

bool InferenceContext::typed_by_kezc_alone(ExprId value) const {
  const Expr* e = without_parens(expr(value));
  if (e == nullptr) return false;
  // kezc types a struct literal by the item its path names, a standard
  // one too (`Vec {}`), which the editor leaves unknown.
  if (e->get<Expr::StructLit>() != nullptr) return true;
  const auto* path = e->get<Expr::Path>();
  if (path == nullptr || path->segments.size() != 1) return false;
  const auto* target = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  return target != nullptr && kezc_typed_locals.contains(target->binding);
}

void InferenceContext::check_format_template(std::string_view function, const std::vector<ExprId>& args) {
  std::size_t at = 0;
  if (function == "assert") {
    at = 1;
  } else if (function != "format" && function != "print" && function != "panic") {
    return;
  }
  if (args.size() <= at) return;
  const Expr* written = expr(args[at]);
  const auto* literal = written != nullptr ? written->get<Expr::Literal>() : nullptr;
  if (literal == nullptr || literal->kind != LiteralKind::String) return;
  // A template whose escapes are not read here keeps the runtime's rule.
  const auto bytes = text::lua_string_bytes(literal->text);
  if (!bytes) return;
  const text::TemplateReading reading = text::read_format_template(*bytes);
  // A group is shown where it stands only when the literal's bytes are its
  // source text one for one; else the whole literal is.
  const bool verbatim = literal->text.size() == bytes->size() + 2 && literal->text.front() == '"' &&
                        literal->text.find_first_of("\\\n") == std::string::npos;
  bool faulty = false;
  for (const text::TemplateBraces& braces : reading.braces) {
    if (braces.fault == text::PlaceholderFault::None) continue;
    faulty = true;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> part;
    if (verbatim) part.emplace(static_cast<std::uint32_t>(1 + braces.offset), static_cast<std::uint32_t>(braces.length));
    push_diagnostic(InferenceDiagnostic::FormatTemplate{
        text::placeholder_fault_message(braces.fault, bytes->substr(braces.offset, braces.length)), args[at], part});
  }
  const std::size_t given = args.size() - at - 1;
  // A faulty group already says why the counts seem to differ.
  if (!faulty && reading.placeholders != given) {
    push_diagnostic(InferenceDiagnostic::FormatTemplate{
        text::placeholder_count_message(function, reading.placeholders, given), args[at], std::nullopt});
  }
}

Ty InferenceContext::infer_callable_call(CallableCall request, std::optional<std::string> callee_name) {
  const std::vector<Ty>& params = request.callable.params;
  const std::size_t n = request.args.size();
  if (request.variadic ? n < params.size() : n != params.size()) {
    push_diagnostic(InferenceDiagnostic::ArgumentCount{params.size(), n, request.call, argument_count_callee(request),
                                                       request.variadic});
    // kezc types the arguments all the same, and refuses what is wrong in
    // them (a closure the callee would not take among them).
    std::vector<Ty> given;
    given.reserve(n);
    for (ExprId arg : request.args) {
      given.push_back(infer_expr(arg));
      check_if_value(arg);
    }
    // The call still has the callee's declared result to kezc, which what
    // follows is typed with: a method's as its receiver and the arguments
    // given bind it, pair by pair; a function's or a closure's as written,
    // so a result of the function's own type parameters is left open here.
    const Expr* called = expr(request.call);
    const bool method = called != nullptr && called->get<Expr::MethodCall>() != nullptr;
    Substitution bound = request.substitution;
    if (method) {
      for (std::size_t i = 0; i < n && i < params.size(); ++i) {
        Substitution attempt = bound;
        if (unify_inner(params[i], given[i], attempt) != UnifyOutcome::Mismatch) bound = std::move(attempt);
      }
    } else {
      bool generic = false;
      for_each_param(request.callable.ret, [&](const Ty& param) { generic = generic || !is_rigid_param(param); });
      if (generic) return Ty::unknown();
    }
    return bound.instantiate(request.callable.ret);
  }

  Substitution& substitution = request.substitution;
  bool diverges = false;
  const std::size_t first_finding = diagnostics.size();
  // The arguments already refused, and the types of all.
  std::vector<bool> refused(n, false);
  std::vector<Ty> actuals(n);
  // Whether an argument that misfit left the callee's parameters unknown,
  // which kezc keeps bound by the arguments before it.
  bool invalidated = false;
  const Expr* called = expr(request.call);
  const bool free_call =
      request.target.kind == CallTarget::Definition && called != nullptr && called->get<Expr::Call>() != nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    const ExprId arg = request.args[i];
    if (i >= params.size()) {
      // A value past the parameters (`print`'s) has no place that could
      // fix a function's type.
      placeless_values.insert(arg);
      diverges = infer_expr(arg).is(TyKind::Never) || diverges;
      check_if_value(arg);
      continue;
    }
    // A function handed to a free function's own type parameter is bound
    // to it as it is, with its own type parameters open.
    if (free_call && params[i].is(TyKind::Param) && !is_caller_generic(params[i].param_id())) {
      placeless_values.insert(arg);
    }
    const Ty expected = substitution.apply(params[i]);
    // So is one handed to a method or standard function where nothing
    // fixes a function type: an element type still open (`Vec::new()`'s),
    // or a type parameter of the receiver's that no argument bound.
    const bool known_callee =
        request.target.kind == CallTarget::Definition || request.target.kind == CallTarget::Standard;
    if (known_callee && (expected.is(TyKind::Unknown) || (expected.is(TyKind::Param) && !is_rigid_param(expected)))) {
      placeless_values.insert(arg);
    }
    // A list or map literal given for a callee's type parameter is typed
    // alone, as kezc types it: a parameter met twice takes the join of both
    // arguments (`pick(c, [k], [0.5])` binds a `Vec<f64>`), not the first.
    const Expr* written = without_parens(expr(arg));
    bool callee_param = false;
    for_each_param(params[i], [&](const Ty& param) { callee_param = callee_param || !is_rigid_param(param); });
    // So is a struct literal, which would take the earlier binding for its
    // type arguments: `pick(c, Cell { v: sq }, Cell { v: d })` binds a
    // `Cell<&dyn Shape>`.
    // And `Some`, `Ok` or `Err` of a value: held to the earlier binding its
    // payload would be refused a second time, inside, where kezc refuses
    // the argument once (`pick(c, Err("x"), Err(k))`).
    const bool literal = written != nullptr && (written->get<Expr::Array>() != nullptr ||
                                                written->get<Expr::Table>() != nullptr ||
                                                written->get<Expr::StructLit>() != nullptr ||
                                                constructor_call(*written).has_value());
    const Ty given = infer_expr(arg, literal && callee_param ? &params[i] : &expected);
    check_if_value(arg);
    // A generic function given as a value binds what its own type says,
    // its type parameters unknown, as kezc binds it: `twice(ident, 7)` for
    // `ident<T>(x: bool) -> T` makes the 7 a bool's place.
    const Ty actual = pending_function_values.contains(arg) ? as_kezc_types_value(given) : given;
    // A type parameter met again beside a trait object, or a struct beside
    // the trait object it was bound to, at any depth, is bound to the trait
    // object: `pick(c, Sq {}, d)` binds `&dyn Shape`, in either order.
    const std::optional<Ty> met = met_beside_trait_object(params[i], actual, substitution);
    const Ty place = met ? substitution.apply(params[i]) : expected;
    Substitution attempt = substitution;
    const bool mismatch = unify_inner(params[i], met.value_or(actual), attempt) == UnifyOutcome::Mismatch;
    if (!mismatch) substitution = std::move(attempt);
    const auto index = static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
    word_branch_findings(arg, place, MismatchContext::Argument, index);
    const std::size_t before = diagnostics.size();
    // Only a parameter declared with an integer refuses a float; one whose
    // integer comes from binding a generic parameter takes it, as in kezc.
    if (mismatch && callee_param && (mentions_trait_object(place) || mentions_trait_object(actual))) {
      // A value that cannot join the trait object an earlier argument bound
      // (or the struct, beside a trait object) is refused as the argument
      // it is, and then each part of its literal that lacks the trait.
      push_diagnostic(
          InferenceDiagnostic::ExprMismatch{arg, MismatchContext{MismatchContext::Argument, index}, place, actual});
      refuse_missing_trait_inside(arg, place);
    } else if (params[i].narrows_to_integer(actual) && place.narrows_to_integer(actual)) {
      report_stored_mismatch(arg, place, actual, MismatchContext::Argument, index);
    } else {
      report_expr_mismatch(arg, place, actual, MismatchContext::Argument, index);
    }
    refused[i] = diagnostics.size() != before;
    actuals[i] = actual;
    if (mismatch) {
      invalidated = true;
      invalidate_generics(params[i], substitution);
    } else {
      const TraitFacts traits = trait_facts();
      refine_generic_bindings(params[i], met.value_or(actual), substitution, &traits);
      bind_to_caller_generics(params[i], actual, substitution);
    }
    diverges = actual.is(TyKind::Never) || diverges;
  }

  // Once every argument has bound what it binds, a list of integers given
  // where the parameter came out a list of floats keeps its integers:
  // `f(ints, 2.5)` for `f<T>(v: Vec<T>, x: T)`.
  for (std::size_t i = 0; i < n && i < params.size(); ++i) {
    if (refused[i]) continue;
    const Ty place = substitution.apply(params[i]);
    // Nor does a function, which no conversion reaches: `apply(halve, 7.0)`
    // for `apply<T>(f: fn(T) -> T, x: T)` would run `halve` on a float.
    const bool function_misfits = place.is_callable() && actuals[i].is_callable() &&
                                  params[i].is_compatible_with(actuals[i]) && !place.is_compatible_with(actuals[i]);
    if (function_misfits || keeps_integers_inside(place, actuals[i], request.args[i], true)) {
      const auto index = static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
      push_diagnostic(InferenceDiagnostic::ExprMismatch{request.args[i], MismatchContext{MismatchContext::Argument, index},
                                                        place, literal_shape_type(request.args[i], actuals[i])});
    }
  }
  name_argument_findings(request, first_finding);

  if (request.expected != nullptr) {
    Substitution attempt = substitution;
    if (unify_inner(request.callable.ret, *request.expected, attempt) != UnifyOutcome::Mismatch) {
      substitution = std::move(attempt);
    }
  }
  // A generic function given where this one takes a function is fixed by
  // what all the arguments bound, and what one such function gives may fix
  // what another takes (`compose(ident, to_s, 3)`): they are settled in
  // rounds, until a round fixes none, as kezc settles them.
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < n && i < params.size(); ++i) {
    if (pending_function_values.contains(request.args[i])) waiting.push_back(i);
  }
  auto settle = [&](std::size_t i, const Ty& place) {
    settle_function_value(place, request.args[i]);
    // Nothing later fixes what the call's arguments and place left open:
    // `twice(ident, 7)` for `twice<T>(f: fn(T) -> T, v: f64)` leaves
    // `ident` unfixed, as kezc reports.
    if (free_call && !invalidated) mark_placeless(request.args[i]);
  };
  for (bool fixed_one = true; fixed_one && !waiting.empty();) {
    fixed_one = false;
    for (auto at = waiting.begin(); at != waiting.end();) {
      const std::size_t i = *at;
      auto pending = pending_function_values.find(request.args[i]);
      if (pending == pending_function_values.end()) {
        at = waiting.erase(at);
        continue;
      }
      // What no argument bound is open to the function, as in kezc.
      const Ty place = as_kezc_types_value(substitution.apply(params[i]));
      // What the function gives, once the other arguments fix what it
      // takes, is what the call gives where nothing else fixes it:
      // `map2(id, 3)` is an i64, as kezc has it, and a later
      // `let e: String = d` must see one.
      std::optional<Ty> gives = function_value_result(pending->second, place);
      if (!gives) {
        ++at;
        continue;
      }
      if (params[i].is_callable()) unify(params[i].callable().ret, *gives, substitution);
      settle(i, place);
      at = waiting.erase(at);
      fixed_one = true;
    }
  }
  for (std::size_t i : waiting) settle(i, as_kezc_types_value(substitution.apply(params[i])));

  // Both checks may find the same pair; it is reported once, with the
  // callee's own parameter that carries the bound where one does.
  std::map<std::pair<Ty, DefId>, std::optional<GenericParamId>> unsatisfied;
  // This body's own parameter holds the bounds written on it, and only
  // those: a caller may pick any type that has them.
  auto judged = [&](const Ty& ty) { return (ty.is(TyKind::Named) && ty.is_concrete()) || is_rigid_param(ty); };
  // A trait object has its own trait.
  auto holds = [&](const Ty& ty, DefId trait) {
    if (ty.is(TyKind::Named) && ty.named().def == trait) return true;
    TraitQuestions visited;
    return members.implements_trait_inner(ty, trait, visited);
  };
  for (const auto& [param, bound_ty] : substitution.bindings()) {
    if (!judged(bound_ty)) continue;
    auto bounds = members.param_bounds.find(param);
    if (bounds == members.param_bounds.end()) continue;
    for (const TraitBound& bound : bounds->second) {
      if (!holds(bound_ty, bound.trait_id)) unsatisfied.insert_or_assign({bound_ty, bound.trait_id}, param);
    }
  }
  // The callee's bounds as written, one per bound of the request, which
  // the receiver's arguments may have instantiated already.
  const std::vector<BoundPair>* written_bounds = nullptr;
  if (request.target.kind == CallTarget::Definition) {
    auto declared = members.callables.find(DefId(request.target.id));
    if (declared != members.callables.end() && declared->second.bounds &&
        declared->second.bounds->size() == request.bounds.size()) {
      written_bounds = declared->second.bounds.get();
    }
  }
  for (std::size_t k = 0; k < request.bounds.size(); ++k) {
    const auto& [bounded, bound] = request.bounds[k];
    const Ty ty = substitution.apply(bounded);
    if (!judged(ty)) continue;
    // One on the impl's or trait's parameter, written in the method's
    // `where` clause, is worded as the method's own.
    std::optional<GenericParamId> scoped;
    if (written_bounds != nullptr) {
      const Ty& written = (*written_bounds)[k].first;
      if (written.is(TyKind::Param) && written.param_id().owner != request.target.id) scoped = written.param_id();
    }
    if (!holds(ty, bound.trait_id)) unsatisfied.try_emplace({ty, bound.trait_id}, scoped);
  }
  for (const auto& [pair, param] : unsatisfied) {
    const auto& [ty, trait] = pair;
    InferenceDiagnostic::UnsatisfiedTraitBound finding{ty, request.call, trait};
    if (param) word_bound(finding, request, *param, callee_name);
    push_diagnostic(std::move(finding));
  }
  if (request.target.kind == CallTarget::Definition) {
    check_standard_bounds(request, substitution, std::move(callee_name));
  }

  std::vector<Ty> instantiated;
  instantiated.reserve(params.size());
  for (const Ty& param : params) instantiated.push_back(substitution.instantiate(param));
  Ty ret = substitution.instantiate(request.callable.ret);
  set_call_info(request.call, CallInfo{std::move(instantiated), request.target, ret, substitution});
  return diverges ? Ty::never() : ret;
}

bool InferenceContext::mentions_trait_object(const Ty& ty) const {
  // Not inside a function's or closure's parameters and result.
  return any_part(ty, PartsOfCallables::Skipped, [&](const Ty& part) { return is_trait_object(part); });
}

void InferenceContext::refuse_missing_trait_inside(ExprId value, const Ty& place) {
  // The literal shapes a place reaches into, as kezc follows them when it
  // builds the value for the place: list elements, map values, the payload
  // of `Some`/`Ok`/`Err` and a generic struct literal's fields. A stack, as
  // literals nest as deep as the source writes them.
  std::vector<std::pair<ExprId, Ty>> pending{{value, place}};
  while (!pending.empty()) {
    auto [at, want] = std::move(pending.back());
    pending.pop_back();
    const Expr* e = without_parens(expr(at));
    if (e == nullptr || at.value >= expr_types.size()) continue;
    if (const auto* list = e->get<Expr::Array>(); list != nullptr && want.is(TyKind::Vec)) {
      for (ExprId element : list->elements) pending.emplace_back(element, want.inner());
    } else if (const auto* map = e->get<Expr::Table>(); map != nullptr && want.is(TyKind::HashMap)) {
      for (const auto& entry : map->entries) pending.emplace_back(entry.second, want.second());
    } else if (const auto constructed = constructor_call(*e);
               constructed && (want.is(TyKind::Option) || want.is(TyKind::Result))) {
      const core::BuiltinId made = constructed->first;
      if (want.is(TyKind::Option) ? made == core::BuiltinId::Some : made == core::BuiltinId::Ok) {
        pending.emplace_back(constructed->second, want.inner());
      } else if (want.is(TyKind::Result) && made == core::BuiltinId::Err) {
        pending.emplace_back(constructed->second, want.second());
      }
    } else if (const auto* literal = e->get<Expr::StructLit>();
               literal != nullptr && want.is(TyKind::Named) && !is_trait_object(want)) {
      for (const FieldInit& field : literal->fields) {
        const auto& name = name_of(field.name);
        if (!name) continue;
        if (auto declared = members.resolve_field(want, *name)) pending.emplace_back(field.value, declared->ty);
      }
    } else {
      const Ty own = expr_types[at.value];
      if (!own.is_compatible_with(want) && !trait_object_holds(want, own)) refuse_missing_trait(at, want, own);
    }
  }
}

std::optional<Ty> InferenceContext::met_beside_trait_object(const Ty& declared, const Ty& actual,
                                                            Substitution& substitution) const {
  const Ty bound = substitution.instantiate(declared);
  std::optional<Ty> joined = join_sides(bound, actual);
  if (!joined || (!trait_object_holds(*joined, bound) && !trait_object_holds(*joined, actual))) return std::nullopt;
  for_each_param_pair(declared, *joined, [&](const Ty& param, const Ty& found) {
    if (substitution.get(param.param_id()) != nullptr && !found.is(TyKind::Unknown)) {
      substitution.bind(param.param_id(), found);
    }
  });
  return joined;
}

void refine_generic_bindings(const Ty& declared, const Ty& actual, Substitution& substitution,
                             const TraitFacts* traits) {
  for_each_param_pair(declared, actual, [&](const Ty& param, const Ty& found) {
    if (found.is(TyKind::Unknown) || found.is(TyKind::Never)) return;
    const Ty* bound = substitution.get(param.param_id());
    if (bound == nullptr) return;
    // `pick(c, None, Some([7]))` binds an `Option<Vec<i64>>`: the first
    // argument's open payload is filled from the second's.
    std::optional<Ty> joined = traits != nullptr ? join_values(*bound, found, *traits) : std::nullopt;
    substitution.bind(param.param_id(), joined ? std::move(*joined) : bound->join(found));
  });
}

void InferenceContext::bind_to_caller_generics(const Ty& declared, const Ty& actual,
                                               Substitution& substitution) const {
  for_each_param_pair(declared, actual, [&](const Ty& param, const Ty& found) {
    if (!found.is(TyKind::Param) || found.param_id() == param.param_id()) return;
    if (substitution.get(param.param_id()) == nullptr && is_caller_generic(found.param_id())) {
      substitution.bind(param.param_id(), found);
    }
  });
}

namespace {


}  // namespace

void invalidate_generics(const Ty& declared, Substitution& substitution) {
  for_each_param(declared, [&](const Ty& param) { substitution.bind(param.param_id(), Ty::unknown()); });
}

void keep_caller_generics(const Ty& declared, Substitution& substitution) {
  for_each_param(declared, [&](const Ty& param) {
    if (substitution.get(param.param_id()) == nullptr) substitution.bind(param.param_id(), param);
  });
}

bool InferenceContext::is_caller_generic(GenericParamId param) const {
  // The body's owner, then the impl or trait around it.
  for (const Definition* def = &owner; def != nullptr; def = def->owner ? def_map.definition(*def->owner) : nullptr) {
    if (def->id.value == param.owner) return true;
  }
  return false;
}

void InferenceContext::keep_caller_generics_of_member(const Ty& declared, Substitution& substitution) const {
  for_each_param(declared, [&](const Ty& param) {
    if (is_caller_generic(param.param_id()) && substitution.get(param.param_id()) == nullptr) {
      substitution.bind(param.param_id(), param);
    }
  });
}

std::optional<MemberResolution> InferenceContext::resolve_standard_member(std::string_view type_name,
                                                                          std::string_view member_name,
                                                                          const Ty* expected) const {
  if (const auto receiver = standard_owner_type(type_name, expected)) {
    if (auto found = members.resolve_associated(*receiver, member_name)) return found;
  }
  if (!members.std) return std::nullopt;
  std::vector<MemberCandidate> candidates;
  for (const StdMember& std_member : members.std->members()) {
    if (std_member.owner != type_name || std_member.kind == StdMemberKind::Method ||
        std_member.kind == StdMemberKind::Field || std_member.receiver) {
      continue;
    }
    auto ty = std_member.instantiate_with_owner_args(std::nullopt, {});
    if (!ty) continue;
    candidates.push_back(MemberCandidate{
        std_member.name,
        MemberResolution{MemberOrigin{MemberOrigin::Std{std_member.symbol}}, std::move(*ty),
                         std::make_shared<const std::vector<GenericParamId>>(),
                         std::make_shared<const std::vector<BoundPair>>(), Substitution{},
                         member::std_member_kind(std_member.kind), std_member.receiver},
        CandidatePosition{CandidatePosition::Std{}},
    });
  }
  return member::unique_named(std::move(candidates), member_name);
}

bool InferenceContext::standard_bound_holds(const Ty& ty, bool clone) const {
  // The generated code answers `clone` and `to_string` on a value of a
  // bounded parameter with the value's own method when it is a table that
  // has one, and else with the value itself or what `tostring` gives: right
  // for numbers, strings and flags, a shared table or "table: 0x..." for
  // the rest. An option is its value or nil, so it clones as its value
  // does; a result or tuple is the same table, and clones right only when
  // nothing in it can change (`inert`).
  struct Part {
    const Ty* ty;
    bool inert;
  };
  std::vector<Part> pending{{&ty, false}};
  while (!pending.empty()) {
    const auto [next, inert] = pending.back();
    pending.pop_back();
    switch (next->kind()) {
      case TyKind::Unknown:
      case TyKind::Never: continue;
      case TyKind::Primitive:
        if (next->primitive_kind() != PrimitiveTy::Unit) continue;
        if (clone) continue;
        return false;
      case TyKind::Named: {
        if (inert) return false;
        const auto own = members.resolve_method(*next, clone ? "clone" : "to_string");
        if (own && own->origin.def() != nullptr) continue;
        return false;
      }
      case TyKind::Param: {
        // Inside a generic body the parameter stands for whatever its own
        // caller gives, checked against its own bounds there. One of
        // another body, whose bounds are not known here, is left open.
        if (inert) return false;
        if (!is_caller_generic(next->param_id())) continue;
        const auto builtin = members.builtin_bounds.find(next->param_id());
        bool held = false;
        if (builtin != members.builtin_bounds.end()) {
          for (core::BuiltinTrait given : builtin->second) {
            held = held || (given == (clone ? core::BuiltinTrait::Clone : core::BuiltinTrait::ToString)) ||
                   (!clone && given == core::BuiltinTrait::Display);
          }
        }
        if (held) continue;
        return false;
      }
      case TyKind::Function:
      case TyKind::Closure:
        if (clone) continue;
        return false;
      case TyKind::Option:
        if (!clone) return false;
        pending.push_back({&next->inner(), inert});
        continue;
      case TyKind::Result:
        if (!clone) return false;
        pending.push_back({&next->inner(), true});
        pending.push_back({&next->second(), true});
        continue;
      case TyKind::Tuple:
        if (!clone) return false;
        for (const Ty& element : next->elements()) pending.push_back({&element, true});
        continue;
      default: return false;
    }
  }
  return true;
}

bool InferenceContext::operator_bound_holds(core::BuiltinTrait trait, const Ty& ty) const {
  using core::BuiltinTrait;
  const bool ordering = trait == BuiltinTrait::PartialOrd || trait == BuiltinTrait::Ord;
  // The other standard traits hold for every type, but for `Clone` and
  // `ToString`, which have rules of their own.
  if (!ordering && !operator_method(trait)) return true;
  // The generated code applies Lua's operators to a bounded parameter's
  // values: numbers answer all of them, strings `+` (joined) and the
  // orderings, a struct or enum the arithmetic its impl gives a method
  // for (its metamethod). Nothing else has them, and no impl gives a
  // table an order.
  switch (ty.kind()) {
    case TyKind::Unknown:
    case TyKind::Never: return true;
    case TyKind::Primitive:
      if (is_numeric(ty.primitive_kind())) return true;
      return ty.primitive_kind() == PrimitiveTy::String && (ordering || trait == BuiltinTrait::Add);
    case TyKind::Named: {
      if (ordering) return false;
      const auto method = operator_method(trait);
      return method && members.resolve_builtin_trait_method(ty, trait, *method).has_value();
    }
    case TyKind::Param: {
      // The caller's own parameter has what its own bounds give; one whose
      // bounds this body does not know is left open.
      if (!is_caller_generic(ty.param_id())) return true;
      const auto own = members.builtin_bounds.find(ty.param_id());
      if (own == members.builtin_bounds.end()) return false;
      return std::ranges::any_of(own->second, [&](BuiltinTrait given) {
        return given == trait || (trait == BuiltinTrait::PartialOrd && given == BuiltinTrait::Ord);
      });
    }
    default: return false;
  }
}

void InferenceContext::word_bound(InferenceDiagnostic::UnsatisfiedTraitBound& finding, const CallableCall& request,
                                  GenericParamId param, const std::optional<std::string>& callee_name) const {
  // kezc names only the bounds of the function called, by its parameter's
  // name as the signature writes it: its own, or those its `where` clause
  // puts on its impl's or trait's parameters.
  if (request.target.kind != CallTarget::Definition) return;
  const Definition* called = def_map.definition(DefId(request.target.id));
  const bool owners = called != nullptr && called->owner && param.owner == called->owner->value;
  if (param.owner != request.target.id && !owners) return;
  std::optional<std::string> name;
  auto find = [&](const Ty& declared) {
    for_each_param(declared, [&](const Ty& t) {
      if (!name && t.param_id() == param) name = t.param_name();
    });
  };
  for (const Ty& declared : request.callable.params) find(declared);
  find(request.callable.ret);
  if (!name && owners) {
    if (auto decls = members.generic_params.find(*called->owner); decls != members.generic_params.end()) {
      for (const GenericParamDecl& decl : decls->second) {
        if (decl.id == param) name = decl.name;
      }
    }
  }
  const Definition* trait = def_map.definition(finding.trait_id);
  if (!name || trait == nullptr) return;
  std::string callee;
  if (callee_name) {
    callee = *callee_name;
  } else if (const Definition* def = def_map.definition(DefId(request.target.id))) {
    callee = def->name;
    if (def->owner) {
      if (const Definition* owner = def_map.definition(*def->owner)) callee = owner->name + "::" + callee;
    }
  }
  if (callee.empty()) return;
  finding.param = *name;
  finding.trait = trait->name;
  finding.callee = std::move(callee);
}

void InferenceContext::check_standard_bounds(const CallableCall& request, const Substitution& substitution,
                                             std::optional<std::string> callee, bool named_too) {
  // The names of the callee's parameters, as its signature writes them.
  std::map<GenericParamId, std::string> names;
  auto name_params = [&](const Ty& declared) {
    for_each_param(declared, [&](const Ty& param) { names.emplace(param.param_id(), param.param_name()); });
  };
  for (const Ty& param : request.callable.params) name_params(param);
  name_params(request.callable.ret);
  if (!callee) {
    callee.emplace();
    if (const Definition* def = def_map.definition(DefId(request.target.id))) {
      *callee = def->name;
      if (def->owner) {
        if (const Definition* owner = def_map.definition(*def->owner)) *callee = owner->name + "::" + *callee;
      }
    }
  }
  auto refuse_bound = [&](const Ty& ty, std::string_view trait, const std::string& param) {
    refuse(request.call, "type `" + ty.to_string() + "` does not implement trait `" + std::string(trait) +
                             "` (required by bound `" + param + ": " + std::string(trait) + "` of `" + *callee +
                             "`)");
  };
  for (const auto& [param, bound_ty] : substitution.bindings()) {
    // The bounds of the callee's own parameters; those of an impl around it
    // were held when its receiver was matched.
    if (param.owner != request.target.id) continue;
    auto name = names.find(param);
    if (name == names.end()) continue;
    if (auto bounds = members.builtin_bounds.find(param); bounds != members.builtin_bounds.end()) {
      for (core::BuiltinTrait trait : bounds->second) {
        if (trait == core::BuiltinTrait::Clone || trait == core::BuiltinTrait::ToString) {
          const bool clone = trait == core::BuiltinTrait::Clone;
          if (standard_bound_holds(bound_ty, clone)) continue;
          push_diagnostic(InferenceDiagnostic::StandardBound{bound_ty, clone, name->second, *callee, request.call});
        } else if (!operator_bound_holds(trait, bound_ty)) {
          refuse_bound(bound_ty, core::builtin_trait_name(trait), name->second);
        }
      }
    }
    // Only structs and enums carry impls: a number, string, list or any
    // other standard type has none of a program's traits, so the body's
    // calls of the trait's methods would find nothing when it runs. Those
    // that carry impls are judged by the trait check of the call.
    const bool open = bound_ty.is(TyKind::Unknown) || bound_ty.is(TyKind::Never) ||
                      (bound_ty.is(TyKind::Param) && !is_rigid_param(bound_ty));
    const bool carries_impls = bound_ty.is(TyKind::Named) || bound_ty.is(TyKind::Param);
    if (open || (carries_impls && !named_too)) continue;
    const auto bounds = members.param_bounds.find(param);
    if (bounds == members.param_bounds.end()) continue;
    for (const TraitBound& bound : bounds->second) {
      if (carries_impls) {
        // A trait object has its own trait.
        if (bound_ty.is(TyKind::Named) && bound_ty.named().def == bound.trait_id) continue;
        if (bound_ty.is(TyKind::Named) && !bound_ty.is_concrete()) continue;
        TraitQuestions visited;
        if (members.implements_trait_inner(bound_ty, bound.trait_id, visited)) continue;
      }
      if (const Definition* trait = def_map.definition(bound.trait_id)) {
        refuse_bound(bound_ty, trait->name, name->second);
      }
    }
  }
  check_bound_trait_arguments(request, substitution, *callee, names);
}

namespace {

// The trait's name with the arguments it is shown with: `Container<i64>`.
std::string with_trait_arguments(const std::string& trait, const std::vector<Ty>& args) {
  std::string shown;
  for (const Ty& arg : args) shown += (shown.empty() ? "" : ", ") + arg.to_string();
  return trait + "<" + shown + ">";
}

}  // namespace

bool InferenceContext::same_trait_arguments(const std::vector<Ty>& wanted, const std::vector<Ty>& given) const {
  // A trait argument stands for the types the trait's methods take and
  // give: an i64 where an f64 is asked for, at any depth, is another
  // implementation, and this body's own parameter is itself only. What is
  // still open (unknown, a parameter nothing bound) fits anything.
  // A trait object may hold any type, as kezc has it: an argument that is
  // one fits anything, and one inside fits any named type.
  std::vector<std::pair<const Ty*, const Ty*>> pending;
  for (std::size_t i = 0; i < wanted.size() && i < given.size(); ++i) {
    if (!is_trait_object(wanted[i]) && !is_trait_object(given[i])) pending.emplace_back(&wanted[i], &given[i]);
  }
  auto open = [&](const Ty& ty) {
    return ty.is(TyKind::Unknown) || ty.is(TyKind::Never) || (ty.is(TyKind::Param) && !is_rigid_param(ty));
  };
  while (!pending.empty()) {
    const auto [a, b] = pending.back();
    pending.pop_back();
    if (open(*a) || open(*b)) continue;
    if (is_trait_object(*a) || is_trait_object(*b)) {
      const Ty& other = is_trait_object(*a) ? *b : *a;
      if (other.is(TyKind::Named) || other.is(TyKind::Param)) continue;
      return false;
    }
    if (a->is_callable() && b->is_callable()) {
      const CallableTy& x = a->callable();
      const CallableTy& y = b->callable();
      if (x.params.size() != y.params.size()) return false;
      for (std::size_t i = 0; i < x.params.size(); ++i) pending.emplace_back(&x.params[i], &y.params[i]);
      pending.emplace_back(&x.ret, &y.ret);
      continue;
    }
    if (a->kind() != b->kind()) return false;
    switch (a->kind()) {
      case TyKind::Primitive:
        if (a->primitive_kind() != b->primitive_kind()) return false;
        break;
      case TyKind::Param:
        if (a->param_id() != b->param_id()) return false;
        break;
      case TyKind::Named: {
        const NamedTy& x = a->named();
        const NamedTy& y = b->named();
        if (x.def != y.def || x.args.size() != y.args.size()) return false;
        for (std::size_t i = 0; i < x.args.size(); ++i) pending.emplace_back(&x.args[i], &y.args[i]);
        break;
      }
      case TyKind::Tuple: {
        const auto& x = a->elements();
        const auto& y = b->elements();
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
        break;
      }
      case TyKind::Vec:
      case TyKind::Option:
      case TyKind::Iterator: pending.emplace_back(&a->inner(), &b->inner()); break;
      case TyKind::HashMap:
      case TyKind::Result:
        pending.emplace_back(&a->inner(), &b->inner());
        pending.emplace_back(&a->second(), &b->second());
        break;
      default: break;
    }
  }
  return true;
}

bool InferenceContext::impls_read_no_arguments(const Ty& ty, DefId trait) const {
  bool all = true;
  members.for_each_impl_of_type(ty.named().def, [&](const ImplementationData& impl) {
    if (!all || impl.trait_id != trait) return;
    std::set<GenericParamId> seen;
    for (const Ty& arg : impl.self_ty.named().args) {
      if (!arg.is(TyKind::Param) || !seen.insert(arg.param_id()).second) all = false;
    }
  });
  return all;
}

bool InferenceContext::trait_arguments_hold(const Ty& ty, DefId trait, const std::vector<Ty>& wanted) const {
  if (ty.is(TyKind::Param)) {
    // This body's own parameter implements the trait with the arguments its
    // own bound writes; a bound that writes none leaves them open.
    const auto own = members.param_bounds.find(ty.param_id());
    if (own == members.param_bounds.end()) return true;
    for (const TraitBound& bound : own->second) {
      if (bound.trait_id != trait || !bound.trait_ty.is(TyKind::Named)) continue;
      const auto& args = bound.trait_ty.named().args;
      if (!args.empty()) return same_trait_arguments(wanted, args);
    }
    return true;
  }
  // A trait object names no arguments of its trait.
  if (!ty.is(TyKind::Named) || ty.named().def == trait) return true;
  bool written = false;
  bool holds = false;
  members.for_each_impl_of_type(ty.named().def, [&](const ImplementationData& impl) {
    if (holds || impl.trait_id != trait || !impl.trait_ty || !impl.trait_ty->is(TyKind::Named)) return;
    // An impl that writes no arguments leaves the trait's parameters open.
    if (impl.trait_ty->named().args.empty()) return;
    written = true;
    // The type's own arguments bind the impl's parameters: `impl<T>
    // Container<T> for Tray<T>` is a Container<i64> for a Tray<i64>, and
    // `impl Container<String> for Bag<String>` says nothing of a Bag<i64>.
    const auto bound = members.match_implementation(impl, ty);
    if (!bound) return;
    std::vector<Ty> given;
    for (const Ty& arg : impl.trait_ty->named().args) given.push_back(bound->apply(arg));
    holds = same_trait_arguments(wanted, given);
  });
  return holds || !written;
}

const Definition* InferenceContext::variant_of_path(const std::vector<NameRefId>& segments) const {
  const Definition* found = resolve_definition_path(segments);
  if (found == nullptr && segments.size() >= 2) {
    const std::vector<NameRefId> prefix(segments.begin(), segments.end() - 1);
    const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
    const auto& last = name_of(segments.back());
    const auto owner_ty =
        owner_def != nullptr && owner_def->kind == DefinitionKind::Enum ? members.type_template(owner_def->id) : std::nullopt;
    if (owner_ty && last) {
      const auto member = members.resolve_associated(*owner_ty, *last);
      const DefId* id = member && member->kind == MemberKind::Variant ? member->origin.def() : nullptr;
      found = id != nullptr ? def_map.definition(*id) : nullptr;
    }
  }
  return found != nullptr && found->kind == DefinitionKind::Variant && found->owner ? found : nullptr;
}

std::string InferenceContext::unit_variant_named(const Expr::Path* path, const Ty& callee_ty) const {
  if (path == nullptr || path->segments.empty()) return {};
  // A local shadows a bare variant's name as it does any other.
  if (path->segments.size() == 1 && !resolution.target(path->segments[0]).get<LocalTarget::NotLocal>()) return {};
  const Definition* variant = resolve_definition_path(path->segments);
  // `Color::Green` is found as the enum's member; a local of the enum's
  // type that happens to share a variant's name is a value.
  if (variant == nullptr && path->segments.size() >= 2 && callee_ty.is(TyKind::Named)) {
    if (const auto& last = name_of(path->segments.back())) {
      const auto member = members.resolve_associated(callee_ty, *last);
      const DefId* id = member && member->kind == MemberKind::Variant ? member->origin.def() : nullptr;
      variant = id != nullptr ? def_map.definition(*id) : nullptr;
    }
  }
  if (variant != nullptr && variant->kind == DefinitionKind::Variant && variant->owner) {
    const auto* shape = std::get_if<VariantSignature>(&variant->signature().value);
    const Definition* owner = def_map.definition(*variant->owner);
    if (shape == nullptr || shape->shape != VariantShape::Unit || owner == nullptr) return {};
    return owner->name + "::" + variant->name;
  }
  if (is_unshadowed_path(path->segments) && !path_head_defined(path->segments) &&
      builtin_constructor_id(path->segments) == core::BuiltinId::None) {
    return "Option::None";
  }
  return {};
}

void InferenceContext::check_bound_trait_arguments(const CallableCall& request, const Substitution& substitution,
                                                   const std::string& callee,
                                                   const std::map<GenericParamId, std::string>& names) {
  // A bound holds with the arguments it writes on its trait, in the call's
  // terms (`C: Container<T>` asks for the T this call binds): a value whose
  // impl gives the trait other arguments would have the body hand its
  // methods values of another type.
  for (const auto& [param, bound_ty] : substitution.bindings()) {
    if (param.owner != request.target.id) continue;
    auto name = names.find(param);
    if (name == names.end()) continue;
    const bool judged = (bound_ty.is(TyKind::Named) && bound_ty.is_concrete()) || is_rigid_param(bound_ty);
    if (!judged && !bound_ty.is(TyKind::Named)) continue;
    const auto bounds = members.param_bounds.find(param);
    if (bounds == members.param_bounds.end()) continue;
    for (const TraitBound& bound : bounds->second) {
      if (!bound.trait_ty.is(TyKind::Named) || bound.trait_ty.named().args.empty()) continue;
      // A type whose own arguments are still open (`Lifo { items: [] }`) is
      // judged only where no impl asks anything of them: the arguments
      // such impls give the trait do not depend on what is still open.
      if (!judged && !impls_read_no_arguments(bound_ty, bound.trait_id)) continue;
      // A type without the trait at all is refused as such.
      TraitQuestions visited;
      const bool own_trait = bound_ty.is(TyKind::Named) && bound_ty.named().def == bound.trait_id;
      if (!own_trait && !members.implements_trait_inner(bound_ty, bound.trait_id, visited)) continue;
      const std::vector<Ty>& written = bound.trait_ty.named().args;
      std::vector<Ty> wanted;
      wanted.reserve(written.size());
      for (const Ty& arg : written) wanted.push_back(substitution.apply(arg));
      if (trait_arguments_hold(bound_ty, bound.trait_id, wanted)) continue;
      const Definition* trait = def_map.definition(bound.trait_id);
      if (trait == nullptr) continue;
      refuse(request.call, "type `" + bound_ty.to_string() + "` does not implement trait `" +
                               with_trait_arguments(trait->name, wanted) + "` (required by bound `" + name->second +
                               ": " + with_trait_arguments(trait->name, written) + "` of `" + callee + "`)");
    }
  }
}

}  // namespace kez::analysis
