// Method calls: `?.` unwrapping, the `map` of `Option` and `Result`, the
// built-in iterator adapters, and everything else through the member index.
// A method that cannot be found leaves its call unknown; a finding is made
// only where the receiver's type is known well enough to be sure.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/analysis/infer_context.hpp"
#include "server/analysis/std_library.hpp"

namespace kez::analysis {
namespace {

Ty expected_closure(std::vector<Ty> params, Ty ret) { return Ty::closure(CallableTy::make(std::move(params), std::move(ret))); }

// The return type of a function or closure type, else unknown.
Ty callable_return(const Ty& ty) { return ty.is_callable() ? ty.callable().ret : Ty::unknown(); }

// A method's type as one call of it gave it: the holes of its declared type
// (its own generics, left unknown when it was looked up) filled from what
// the call's arguments and value turned out to be, so that what the editor
// shows at the call says `Iterator<i64>`, not `Iterator<?>`.
Ty filled_at_call(const Ty& member, std::vector<Ty> args, Ty ret) {
  if (!member.is_callable() || member.callable().params.size() != args.size()) return member;
  return member.filled_from(Ty::function(CallableTy::make(std::move(args), std::move(ret))));
}

}  // namespace

std::vector<Ty> InferenceContext::arg_types(const std::vector<ExprId>& args) const {
  std::vector<Ty> out;
  out.reserve(args.size());
  for (ExprId arg : args) out.push_back(arg.value < expr_types.size() ? expr_types[arg.value] : Ty::unknown());
  return out;
}

Ty InferenceContext::infer_method_call(ExprId call, const Expr::MethodCall& method, const Ty* expected) {
  const std::size_t reported = diagnostics.size();
  const Ty receiver = infer_expr(method.receiver);
  if (receiver.is(TyKind::Never)) {
    if (const auto& name = name_of(method.method)) mark_lone_closures(receiver, false, *name, method.args);
    for (ExprId arg : method.args) infer_expr(arg);
    return Ty::never();
  }
  // Which method a value of no known type means (a standard one, a user
  // type's, a trait's) cannot be told, so kezc asks for its type; `?.`
  // leaves such a value as unknown as it was.
  if (receiver.is(TyKind::Unknown) && diagnostics.size() == reported && untyped_by_kezc(method.receiver)) {
    ask_for_annotation(method.receiver);
  }
  if (!method.optional) return infer_member_call(call, method, receiver, expected);

  Ty unwrapped = Ty::unknown();
  if (receiver.is(TyKind::Option)) {
    unwrapped = receiver.inner();
    // The same holds of what a `None` kezc never fixed holds.
    if (unwrapped.is(TyKind::Unknown) && diagnostics.size() == reported &&
        (unsettled_local(method.receiver, true) || open_as_in_kezc(method.receiver))) {
      ask_for_annotation(method.receiver);
    }
  } else if (!receiver.is(TyKind::Unknown)) {
    push_diagnostic(InferenceDiagnostic::InvalidOptionalChain{receiver, method.receiver});
  }
  std::optional<Ty> inner_expected;
  if (expected != nullptr && expected->is(TyKind::Option)) inner_expected = expected->inner();
  Ty result = infer_member_call(call, method, unwrapped, inner_expected ? &*inner_expected : nullptr);
  // A member that already answers an option is not wrapped twice.
  return result.is(TyKind::Option) ? result : Ty::option(std::move(result));
}

namespace {

// The name a type's associated functions are written under, `Vec` in
// `Vec::new`; none for the types that have none.
std::optional<std::string> owner_name(const Ty& ty) {
  switch (ty.kind()) {
    case TyKind::Named: return ty.named().name;
    case TyKind::Vec: return "Vec";
    case TyKind::HashMap: return "HashMap";
    case TyKind::Option: return "Option";
    case TyKind::Result: return "Result";
    case TyKind::Iterator: return "Iter";
    case TyKind::Primitive:
      if (ty.primitive_kind() == PrimitiveTy::String) return "String";
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Whether the standard library declares a method `name` for the receiver's
// standard type.
bool standard_method(const StdLibraryIndex* library, const Ty& receiver, std::string_view name) {
  if (library == nullptr) return false;
  for (const StdMember* member : library->members_for(receiver)) {
    if (member->kind == StdMemberKind::Method && member->name == name) return true;
  }
  return false;
}

// The argument positions where an iterator method takes a closure it calls
// with the elements, as kezc plans iterator steps.
bool iterator_takes_closure(std::string_view name, std::size_t index) {
  if (index == 0) {
    return name == "map" || name == "any" || name == "all" || name == "find" || name == "filter" ||
           name == "filter_map";
  }
  return index == 1 && name == "fold";
}

}  // namespace

void InferenceContext::mark_lone_closures(const Ty& receiver, bool receiver_asked, std::string_view method,
                                          const std::vector<ExprId>& args) {
  // The closure literal each argument is, through its parentheses.
  std::vector<std::optional<ExprId>> closures(args.size());
  bool any = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    ExprId at = args[i];
    while (const Expr* e = expr(at)) {
      if (const auto* paren = e->get<Expr::Paren>()) {
        at = paren->inner;
        continue;
      }
      if (e->get<Expr::Closure>() != nullptr) {
        closures[i] = at;
        any = true;
      }
      break;
    }
  }
  if (!any) return;
  if (receiver_asked) {
    // Which method is meant cannot be told: kezc types the closures alone
    // and asks for their parameters' types as well as the receiver's.
    for (const auto& closure : closures) {
      if (closure) lone_closures.insert_or_assign(*closure, LoneClosure::Untyped);
    }
    return;
  }
  const StdLibraryIndex* library = members.std.get();
  // Whether kezc finds a method of that name for the receiver at all: given
  // to one it cannot find, a closure is left for the missing method's report.
  bool found = false;
  switch (receiver.kind()) {
    case TyKind::Never: found = true; break;
    // A parameter a call left open may be what kezc knows no type of; one
    // of this body has its bounds' methods and the standard two.
    case TyKind::Param:
      found = is_rigid_param(receiver) &&
              ((args.empty() && (method == "clone" || method == "to_string")) ||
               members.resolve_method_in(receiver, method, owner.id).has_value());
      break;
    case TyKind::Primitive: found = receiver.primitive_kind() == PrimitiveTy::String; break;
    case TyKind::Named:
      if (std_owner(receiver)) {
        found = standard_method(library, receiver, method);
        break;
      }
      for (const MemberCandidate& candidate : members.method_candidates_with_scope(receiver, owner.id)) {
        found = found || candidate.name == method;
      }
      found = found || impl_for_other_arguments(receiver, method).has_value();
      break;
    case TyKind::Vec:
    case TyKind::HashMap:
    case TyKind::Option:
    case TyKind::Result:
    case TyKind::Iterator: found = standard_method(library, receiver, method); break;
    default: break;
  }
  if (!found) return;
  // The closures the standard methods call with their values.
  const bool mapping =
      (receiver.is(TyKind::Option) || receiver.is(TyKind::Result)) && method == "map" && args.size() == 1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!closures[i] || mapping || (receiver.is(TyKind::Iterator) && iterator_takes_closure(method, i))) continue;
    lone_closures.insert_or_assign(*closures[i], LoneClosure::Escapes);
  }
}

std::optional<Ty> InferenceContext::impl_for_other_arguments(const Ty& receiver, std::string_view name) const {
  if (!receiver.is(TyKind::Named) || receiver.named().args.empty()) return std::nullopt;
  std::optional<Ty> found;
  members.for_each_impl_of_type(receiver.named().def, [&](const ImplementationData& impl) {
    // Only an impl written for settled arguments other than the receiver's:
    // one over its own parameters would have been found.
    if (found || impl.trait_id || impl.builtin || !impl.self_ty.is_concrete() || impl.self_ty == receiver) return;
    for (DefId entry : impl.entries) {
      const Definition* def = def_map.definition(entry);
      if (def != nullptr && def->name == name) {
        found = impl.self_ty;
        return;
      }
    }
  });
  return found;
}

Ty InferenceContext::infer_member_call(ExprId call, const Expr::MethodCall& method, const Ty& receiver,
                                       const Ty* expected) {
  const auto& name = name_of(method.method);
  if (!name) return infer_unresolved_member_call(call, method.args);
  check_method_mutation(call, method.receiver, *name);
  mark_lone_closures(receiver,
                     receiver.is(TyKind::Unknown) && untyped_by_kezc(method.receiver) && !error_left(method.receiver),
                     *name, method.args);

  const std::vector<ExprId>& args = method.args;
  // kezc renders the scalars itself rather than through a declared method,
  // so no member answers for them; it types the call `String` only for
  // these three receivers and only without arguments.
  if (*name == "to_string" && args.empty() && renders_to_string(receiver)) {
    set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, Ty::string(), {}});
    return Ty::string();
  }
  if (*name == "map" && args.size() == 1 && (receiver.is(TyKind::Option) || receiver.is(TyKind::Result))) {
    const bool is_option = receiver.is(TyKind::Option);
    auto found = members.resolve_method_in(receiver, "map", owner.id);
    Ty wanted = Ty::unknown();
    if (expected != nullptr && expected->is(receiver.kind())) wanted = expected->inner();
    const Ty closure = expected_closure({receiver.inner()}, wanted);
    // A generic function is fixed by the value it is called with; one that
    // value leaves open reaches no other place.
    const Ty given = settle_called_function(args[0], {receiver.inner()}, infer_expr(args[0], &closure));
    mark_placeless(args[0]);
    const Ty ret = callable_return(given);
    // `map` calls its argument with the value inside: anything but a
    // function of that one value fails when the program runs.
    const Ty wanted_fn = Ty::function(CallableTy::make({receiver.inner()}, Ty::unknown()));
    const bool open = given.is(TyKind::Unknown) || given.is(TyKind::Never) || given.is(TyKind::Param);
    if (!open && (!given.is_callable() || given.callable().params.size() != 1 ||
                  !given.callable().params[0].is_compatible_with(receiver.inner()))) {
      refuse(args[0], "argument 1 of `" + std::string(is_option ? "Option" : "Result") + "::map` expects `" +
                          wanted_fn.to_string() + "`, found `" + given.to_string() + "`");
    }
    Ty mapped = is_option ? Ty::option(ret) : Ty::result(ret, receiver.second());
    if (found) {
      found->ty = filled_at_call(found->ty, arg_types(args), mapped);
      set_member(method.method, std::move(*found));
    }
    set_call_info(call, CallInfo{{closure}, CallTarget{CallTarget::Standard}, mapped, {}});
    return mapped;
  }

  if (receiver.is(TyKind::Iterator)) {
    if (auto adapted = infer_iterator_adapter(call, receiver.inner(), *name, args)) {
      // A generic function an iterator step is given and the elements do
      // not fix reaches no other place.
      for (ExprId arg : args) mark_placeless(arg);
      // kezc plans adapters and consumers, `next` among them, as iterator
      // steps and holds no binding to account for them: an iterator in a
      // local without `mut` may still be advanced.
      if (auto found = members.resolve_method_in(receiver, *name, owner.id)) {
        found->ty = filled_at_call(found->ty, arg_types(args), *adapted);
        set_member(method.method, std::move(*found));
      }
      return *adapted;
    }
  }

  if (auto found = members.resolve_method_in(receiver, *name, owner.id)) {
    if (!found->ty.is(TyKind::Function)) return infer_unresolved_member_call(call, args);
    check_mutable_receiver(call, method.receiver, *name, *found);
    check_private_method(call, *name, *found);
    CallableCall request{CallTarget{CallTarget::Standard}, found->ty.callable(), args, {}, expected,
                         found->substitution, call, false, {}};
    // kezc names a method in its bounds' words as it shows it.
    std::optional<std::string> callee_name;
    if (auto owner_shown = method_owner_name(receiver, *found)) {
      request.shown_as = "`" + *owner_shown + "::" + *name + "`";
      callee_name = *owner_shown + "::" + *name;
    }
    if (const DefId* def = found->origin.def()) {
      request.target = CallTarget{CallTarget::Definition, def->value};
      // A trait's method written with `Self` takes and gives the receiver's
      // type when called on a value.
      const Definition* declared = def_map.definition(*def);
      const Definition* trait = declared != nullptr && declared->owner ? def_map.definition(*declared->owner) : nullptr;
      if (trait != nullptr && trait->kind == DefinitionKind::Trait) {
        request.substitution.bind(MemberIndex::trait_self_param(trait->id), receiver);
      }
    }
    // A standard member's type is written with the receiver's own
    // arguments and none of its own generics: a generic parameter in it is
    // the enclosing function's (`items.iter()` with `items: Vec<T>`), so a
    // call that binds nothing keeps it rather than forget it.
    if (found->origin.symbol() != nullptr) {
      keep_caller_generics(found->ty, request.substitution);
    } else {
      keep_caller_generics_of_member(found->ty, request.substitution);
    }
    if (found->bounds) request.bounds = *found->bounds;
    // A turbofish binds the method's own parameters in order; extra type
    // arguments and extra parameters are left alone.
    if (found->generics) {
      const std::size_t bound = std::min(found->generics->size(), method.type_args.size());
      for (std::size_t i = 0; i < bound; ++i) {
        request.substitution.bind((*found->generics)[i], lower_type(method.type_args[i]));
      }
    }
    MemberResolution called = *found;
    set_member(method.method, std::move(*found));
    const Ty result = infer_callable_call(std::move(request), std::move(callee_name));
    if (receiver.is(TyKind::HashMap) && !args.empty() &&
        (*name == "insert" || *name == "get" || *name == "remove" || *name == "contains_key")) {
      check_map_key(args.front(), arg_types({args.front()}).front());
    }
    if (const CallInfo* info = call_infos.get(call.value)) {
      called.ty = filled_at_call(called.ty, info->params, info->ret);
      set_member(method.method, std::move(called));
    }
    return result;
  }

  // kezc finds an associated function by a method call's name too, and
  // refuses the call rather than report the name unknown.
  if (auto owner = owner_name(receiver)) {
    if (auto associated = members.resolve_associated(receiver, *name);
        associated && associated->kind == MemberKind::AssociatedFunction) {
      push_diagnostic(InferenceDiagnostic::AssociatedCall{std::move(*owner), *name, call});
      return infer_unresolved_member_call(call, args);
    }
  }
  auto unknown_method = [&] {
    // A function that has no typed value, to kezc (one taking any number
    // of values), is named as such.
    std::optional<std::string> function = untyped_function_path(method.receiver, receiver);
    if (auto held = pending_function_values.find(method.receiver);
        !function && held != pending_function_values.end() && held->second.variadic) {
      function = held->second.written;
    }
    if (function) {
      refuse(call, "`" + *function + "` is a function and has no method `" + *name + "`",
             core::DiagnosticCode::TypeUnknownMethod);
      return infer_unresolved_member_call(call, args);
    }
    // A method of an impl written for other type arguments is named with
    // the type it is a method of.
    if (auto other = impl_for_other_arguments(receiver, *name)) {
      refuse(call,
             "`" + receiver.named().name + "::" + *name + "` is a method of `" + other->to_string() + "`, not of `" +
                 receiver.to_string() + "`",
             core::DiagnosticCode::TypeUnknownMethod);
      return infer_unresolved_member_call(call, args);
    }
    push_diagnostic(InferenceDiagnostic::UnknownMethod{*name, receiver, call});
    missing_method_calls.insert(call);
    return infer_unresolved_member_call(call, args);
  };
  switch (receiver.kind()) {
    case TyKind::Vec:
      if ((*name == "iter" || *name == "into_iter") && args.empty()) {
        Ty iterated = Ty::iterator(receiver.inner());
        set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, iterated, {}});
        return iterated;
      }
      return unknown_method();
    case TyKind::Iterator:
      if (auto adapted = infer_iterator_adapter(call, receiver.inner(), *name, args)) return *adapted;
      return unknown_method();
    case TyKind::Param:
      // `Clone` and `ToString` are standard traits, whose methods no
      // bound's trait declares: without the bound a caller could give a
      // list, shared rather than cloned, or printed as "table: 0x...".
      if (args.empty() && (*name == "clone" || *name == "to_string")) {
        if (!standard_bound_holds(receiver, *name == "clone")) {
          push_diagnostic(InferenceDiagnostic::StandardBound{receiver, *name == "clone", {}, {}, call});
        }
        // kezc types the call as the trait says, bound or not: a String,
        // or another value of the parameter.
        const Ty result = *name == "to_string" ? Ty::string() : receiver;
        set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, result, {}});
        return result;
      }
      // A parameter of this body promises only its bounds' methods: any
      // other name is nil on most of the types it stands for, and one
      // without bounds promises none.
      if (is_caller_generic(receiver.param_id())) {
        if (members.param_bounds.contains(receiver.param_id()) ||
            members.builtin_bounds.contains(receiver.param_id()) || !is_rigid_param(receiver)) {
          return unknown_method();
        }
        // A bound written but naming no trait is refused where it is
        // written; which methods it promises cannot be told.
        if (bound_written(receiver.param_id())) {
          if (call.value < error_left_exprs.size()) error_left_exprs[call.value] = true;
          return infer_unresolved_member_call(call, args);
        }
        refuse(call,
               "type `" + receiver.to_string() + "` has no method `" + *name +
                   "`: a type parameter without bounds has no methods",
               core::DiagnosticCode::TypeUnknownMethod);
        missing_method_calls.insert(call);
        return infer_unresolved_member_call(call, args);
      }
      return infer_unresolved_member_call(call, args);
    case TyKind::Unknown:
    case TyKind::Never:
      return infer_unresolved_member_call(call, args);
    case TyKind::Primitive:
      if (receiver.primitive_kind() == PrimitiveTy::String && is_lua_string_function(*name)) {
        // Typed as kezc types it, so a chain after `s.upper()` goes on
        // with a String's members.
        const Ty result = lua_string_result(*name);
        const Ty typed = infer_unresolved_member_call(call, args);
        if (typed.is(TyKind::Never) || result.is(TyKind::Unknown)) return typed;
        set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, result, {}});
        return result;
      }
      // A String answers its standard members and Lua's string library,
      // nothing more: any other name is nil when the program runs. A
      // number or flag is rendered by `to_string()` alone, without values.
      if (*name == "to_string" && receiver.primitive_kind() == PrimitiveTy::String) {
        return infer_unresolved_member_call(call, args);
      }
      return unknown_method();
    default:
      return unknown_method();
  }
}

std::optional<std::string> InferenceContext::method_owner_name(const Ty& receiver,
                                                              const MemberResolution& found) const {
  switch (receiver.kind()) {
    case TyKind::Named: {
      const Definition* def = def_map.definition(receiver.named().def);
      return def != nullptr ? std::optional<std::string>(def->name) : std::nullopt;
    }
    case TyKind::Param: {
      // Through a bound, the trait that declares the method.
      const DefId* method = found.origin.def();
      const Definition* def = method != nullptr ? def_map.definition(*method) : nullptr;
      const Definition* trait = def != nullptr && def->owner ? def_map.definition(*def->owner) : nullptr;
      return trait != nullptr ? std::optional<std::string>(trait->name) : std::nullopt;
    }
    default: return owner_name(receiver);
  }
}

Ty InferenceContext::infer_unresolved_member_call(ExprId call, const std::vector<ExprId>& args) {
  bool diverges = false;
  for (ExprId arg : args) {
    diverges = infer_expr(arg).is(TyKind::Never) || diverges;
    check_if_value(arg);
  }
  set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Unknown}, Ty::unknown(), {}});
  return diverges ? Ty::never() : Ty::unknown();
}

namespace {

struct IteratorStep {
  bool adapter = false;
  std::size_t arguments = 0;
};

std::optional<IteratorStep> iterator_step(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, IteratorStep>, 14> kSteps{{
      {"map", {true, 1}},      {"filter", {true, 1}}, {"filter_map", {true, 1}}, {"enumerate", {true, 0}},
      {"take", {true, 1}},     {"skip", {true, 1}},   {"rev", {true, 0}},        {"collect", {false, 0}},
      {"fold", {false, 2}},    {"count", {false, 0}}, {"any", {false, 1}},       {"all", {false, 1}},
      {"find", {false, 1}},    {"next", {false, 0}},
  }};
  for (const auto& [known, step] : kSteps) {
    if (known == name) return step;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Ty> InferenceContext::infer_iterator_adapter(ExprId call, const Ty& element, std::string_view name,
                                                           const std::vector<ExprId>& args) {
  const std::size_t n = args.size();
  auto standard = [&](Ty ty) {
    set_call_info(call, CallInfo{{}, CallTarget{CallTarget::Standard}, ty, {}});
    return ty;
  };
  auto with_closure = [&](ExprId arg, Ty ret) {
    const Ty closure = expected_closure({element}, std::move(ret));
    return settle_called_function(arg, {element}, infer_expr(arg, &closure));
  };
  // kezc's argument counts: a step with no count of its own leaves the
  // chain's element unknown, a consumer its result.
  if (const std::optional<IteratorStep> step = iterator_step(name); step && n != step->arguments) {
    push_diagnostic(InferenceDiagnostic::IteratorArguments{std::string(name), step->adapter, call});
    for (ExprId arg : args) infer_expr(arg);
    if (!step->adapter) return Ty::unknown();
    return standard(Ty::iterator(Ty::unknown()));
  }
  // An adapter calls its argument with each element: anything but a
  // function of one value fails when the chain runs.
  auto check_step_function = [&](const Ty& given) {
    if (given.is(TyKind::Unknown) || given.is(TyKind::Never) || given.is(TyKind::Param)) return false;
    if (!given.is_callable()) {
      refuse(args[0], "iterator " + std::string(name) + " argument must be a closure");
      return false;
    }
    if (given.callable().params.size() != 1) {
      refuse(args[0], "iterator " + std::string(name) + " closure expects 1 parameter, found " +
                          std::to_string(given.callable().params.size()));
    }
    return true;
  };
  // A predicate's closure is typed by its own body, and what it gives is
  // then held to a flag at the argument, as kezc holds it.
  auto predicate = [&](ExprId arg) {
    const Ty given = with_closure(arg, Ty::unknown());
    const Ty ret = given.is_callable() ? given.callable().ret : Ty::unknown();
    if (!(ret == Ty::boolean()) && !is_open(ret) && !ret.is(TyKind::Never)) {
      refuse(arg, "iterator " + std::string(name) + " predicate must be `bool`, found `" + ret.to_string() + "`");
    }
    return given;
  };
  if (name == "map") {
    if (n != 1) return standard(Ty::iterator(element));
    const Ty given = with_closure(args[0], Ty::unknown());
    if (!check_step_function(given) && !given.is(TyKind::Unknown) && !given.is(TyKind::Never)) {
      return standard(Ty::iterator(Ty::unknown()));
    }
    return standard(Ty::iterator(callable_return(given)));
  }
  if (name == "filter") {
    if (n == 1) check_step_function(predicate(args[0]));
    return standard(Ty::iterator(element));
  }
  if (name == "take" || name == "skip") {
    // The count is a whole number of elements: Lua's loop over a float or
    // a string count would stop at the wrong place or fail.
    if (n == 1) {
      const Ty count = infer_expr(args[0]);
      // A function or a list still open is no count either; an unreached
      // count (`panic(..)`) is refused as kezc refuses it.
      if (!is_open(count) && !(count == Ty::i64())) {
        refuse(args[0], "iterator " + std::string(name) + " count must be `i64`, found `" + count.to_string() + "`");
      }
      const Expr* written = expr(args[0]);
      const auto* unary = written != nullptr ? written->get<Expr::Unary>() : nullptr;
      if (unary != nullptr && unary->op == UnaryOp::Negate) {
        refuse(args[0], "iterator " + std::string(name) + " count must be non-negative");
      }
    }
    return standard(Ty::iterator(element));
  }
  if (name == "filter_map") {
    if (n != 1) return standard(Ty::iterator(element));
    const Ty given = with_closure(args[0], Ty::unknown());
    const Ty ret = callable_return(given);
    if (given.is_callable() && ret.is_concrete() && !ret.is(TyKind::Option) && !ret.is(TyKind::Never)) {
      refuse(args[0], "iterator filter_map closure must return `Option<_>`, found `" + ret.to_string() + "`");
    }
    check_step_function(given);
    return standard(Ty::iterator(ret.is(TyKind::Option) ? ret.inner() : Ty::unknown()));
  }
  if (name == "enumerate" && n == 0) return standard(Ty::iterator(Ty::tuple({Ty::i64(), element})));
  if (name == "rev" && n == 0) return standard(Ty::iterator(element));
  if (name == "next" && n == 0) return standard(Ty::option(element));
  if (name == "collect") {
    for (ExprId arg : args) infer_expr(arg);
    // A written target is a list, of elements the items fit.
    const Expr* written = expr(call);
    const auto* method = written != nullptr ? written->get<Expr::MethodCall>() : nullptr;
    if (method == nullptr || method->type_args.size() != 1) return standard(Ty::vec(element));
    Ty target = lower_type(method->type_args.front());
    if (target.is(TyKind::Unknown)) return standard(Ty::vec(element));
    if (!target.is(TyKind::Vec)) {
      refuse(call, "iterator collect target must be `Vec<_>`, found `" + target.to_string() + "`");
      return standard(Ty::vec(Ty::unknown()));
    }
    if (target.inner().is(TyKind::Unknown)) return standard(Ty::vec(element));
    if (!target.inner().is_compatible_with(element)) {
      refuse(call, "collect target element type `" + target.inner().to_string() + "` is incompatible with iterator item `" +
                       element.to_string() + "`");
    }
    return standard(target);
  }
  if (name == "fold") {
    if (n != 2) {
      for (ExprId arg : args) infer_expr(arg);
      return Ty::unknown();
    }
    const Ty acc = infer_expr(args[0]);
    // The closure is typed by its own body, not by the start value: kezc
    // holds what it gives against the accumulator afterwards.
    const Ty closure = expected_closure({acc, element}, Ty::unknown());
    const Ty given = settle_called_function(args[1], {acc, element}, infer_expr(args[1], &closure));
    if (acc.is(TyKind::Never)) return standard(Ty::never());
    if (!given.is_callable() || given.callable().params.size() != 2) return standard(acc);
    const Ty& ret = given.callable().ret;
    if (!acc.is_compatible_with(ret)) {
      refuse(args[1], "iterator fold closure must return accumulator type `" + acc.to_string() + "`, found `" +
                          ret.to_string() + "`");
      return standard(acc);
    }
    // An integer start that the closure turns into floats gives a float.
    const bool widened = acc.is(TyKind::Primitive) && acc.primitive_kind() == PrimitiveTy::I64 &&
                         ret.is(TyKind::Primitive) && ret.primitive_kind() == PrimitiveTy::F64;
    return standard(widened ? Ty::f64() : acc);
  }
  if (name == "count") {
    if (n == 1) infer_expr(args[0]);
    return standard(Ty::i64());
  }
  if (name == "any" || name == "all" || name == "find") {
    if (n == 1) predicate(args[0]);
    return standard(name == "find" ? Ty::option(element) : Ty::boolean());
  }
  return std::nullopt;
}

}  // namespace kez::analysis
