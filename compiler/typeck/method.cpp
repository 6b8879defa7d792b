#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/lua_strings.hpp"
#include "common/core/stop.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

// Lua's `value:f(...)` would hand the value to a function that takes none.
std::string no_self_message(const std::string& path) {
  return "`" + path + "` takes no `self`; call it by its path, as `" + path + "(...)`";
}

template <class Kind>
const Kind* kind_of(const ast::Expr& expr) {
  return std::get_if<Kind>(&static_cast<const ast::ExprKind::variant&>(expr.kind));
}

bool is_closure(const ast::Expr& expr) { return kind_of<ast::ExprKind::Closure>(expr) != nullptr; }

// The name a standard receiver's type is declared under in the standard
// module; none for every other receiver.
std::optional<std::string_view> standard_type_name(TyTag tag) {
  switch (tag) {
    case TyTag::String: return "String";
    case TyTag::Vec: return "Vec";
    case TyTag::Option: return "Option";
    case TyTag::Result: return "Result";
    case TyTag::HashMap: return "HashMap";
    case TyTag::Iterator: return "Iter";
    default: return std::nullopt;
  }
}

// The receiver's type arguments, in the order the standard impl declares
// its parameters.
std::vector<Ty> receiver_type_arguments(const Ty& ty) {
  switch (ty.tag()) {
    case TyTag::Vec:
    case TyTag::Option:
    case TyTag::Iterator: return {ty.first()};
    case TyTag::Result:
    case TyTag::HashMap: return {ty.first(), ty.second()};
    default: return {};
  }
}

std::optional<hir::DefId> find_member(const hir::MemberTable& table, hir::DefId owner, std::string_view name) {
  auto it = table.find(std::pair<hir::DefId, std::string_view>{owner, name});
  if (it == table.end()) return std::nullopt;
  return it->second;
}

constexpr std::array<std::string_view, 16> kIteratorMethodNames{
    "map",  "rev",  "any",  "all",   "iter",   "take",      "skip",      "fold",
    "find", "next", "count", "filter", "collect", "into_iter", "enumerate", "filter_map",
};

bool is_iterator_method_name(std::string_view name) {
  for (auto known : kIteratorMethodNames) {
    if (known == name) return true;
  }
  return false;
}

// The closure parameter types an iterator method hands its closure
// argument at `index`; none when the argument is not such a closure.
std::optional<std::vector<Ty>> iterator_closure_params(std::string_view method, std::size_t index, const Ty& item,
                                                      const std::vector<Ty>& earlier_args) {
  if (index == 0 && (method == "map" || method == "any" || method == "all" || method == "find" ||
                     method == "filter" || method == "filter_map")) {
    return std::vector<Ty>{item};
  }
  if (index == 1 && method == "fold" && !earlier_args.empty()) return std::vector<Ty>{earlier_args.front(), item};
  return std::nullopt;
}

}  // namespace

void Tc::collect_standard_receiver_types() {
  standard_receiver_types_.assign(static_cast<std::size_t>(TyTag::Unknown) + 1, std::nullopt);
  auto module = hir.builtin_module();
  if (!module || module->value >= hir.modules.size()) return;
  const hir::ModuleData& data = hir.modules[module->value];
  for (std::size_t tag = 0; tag < standard_receiver_types_.size(); ++tag) {
    auto type_name = standard_type_name(static_cast<TyTag>(tag));
    if (!type_name) continue;
    if (auto type = data.types.find(*type_name); type != data.types.end()) standard_receiver_types_[tag] = type->second;
  }
}

std::optional<hir::DefId> Tc::method_of(hir::DefId owner, std::string_view name) {
  auto [at, fresh] = method_lookups_.try_emplace(MethodKey{owner, name});
  if (fresh) at->second = find_member(hir.methods, owner, name);
  return at->second;
}

std::optional<hir::DefId> Tc::standard_receiver_type(const Ty& receiver) const {
  const auto tag = static_cast<std::size_t>(receiver.tag());
  return tag < standard_receiver_types_.size() ? standard_receiver_types_[tag] : std::nullopt;
}

bool Tc::impl_admits(const Ty& want, const Ty& have) const {
  // Held apart, an impl's argument and the receiver's must be the same
  // type: `impl P<&dyn Scale>` is no impl of P<i64>, nor `impl P<i64>` of
  // P<f64>, and in a generic body a P<T> may be any P. Only the impl's own
  // parameters take whatever the receiver has.
  struct Pair {
    const Ty* want;
    const Ty* have;
  };
  std::vector<Pair> pending{{&want, &have}};
  while (!pending.empty()) {
    const auto [w, h] = pending.back();
    pending.pop_back();
    if (w->is(TyTag::Param) || w->is(TyTag::Unknown) || h->is(TyTag::Unknown) || h->is(TyTag::Never)) continue;
    if (w->is(TyTag::Dyn)) {
      if (h->is(TyTag::Dyn) && h->def() == w->def()) continue;
      return false;
    }
    if (h->is(TyTag::Dyn)) return false;
    if (h->is(TyTag::Param)) {
      if (gen_bounds.contains(h->param_id())) return false;
      continue;
    }
    if (w->tag() != h->tag()) return false;
    auto pairs = [&](std::span<const Ty> xs, std::span<const Ty> ys) {
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) pending.push_back({&xs[i], &ys[i]});
      return true;
    };
    switch (w->tag()) {
      case TyTag::Vec:
      case TyTag::Option:
      case TyTag::Iterator:
        pending.push_back({&w->first(), &h->first()});
        break;
      case TyTag::Result:
      case TyTag::HashMap:
        pending.push_back({&w->first(), &h->first()});
        pending.push_back({&w->second(), &h->second()});
        break;
      case TyTag::Tuple:
        if (!pairs(w->list(), h->list())) return false;
        break;
      case TyTag::Fn:
        if (!pairs(w->list(), h->list())) return false;
        pending.push_back({&w->first(), &h->first()});
        break;
      case TyTag::Named:
        if (w->def() != h->def()) return false;
        if (w->args().size() == h->args().size()) pairs(w->args(), h->args());
        break;
      default:
        break;
    }
  }
  return true;
}

Ty Tc::infer_method_call(const Ty& receiver, const ast::Expr& call, const ast::ExprKind::MethodCall& kind) {
  const std::string& name = kind.extra->method;
  const ast::SourceRange& range = call.range;
  if (!kind.receiver.get()) core::internal_stop("method call without a receiver");
  const ast::Expr& receiver_expr = *kind.receiver;

  if ((receiver.is(TyTag::I64) || receiver.is(TyTag::F64) || receiver.is(TyTag::Bool)) && name == "to_string" &&
      kind.args.empty()) {
    info.primitive_to_string_exprs.insert(call.id);
    return Ty::string();
  }

  // The standard method, when the receiver is a standard type that
  // declares one of this name.
  std::optional<hir::DefId> standard;
  if (auto type = standard_receiver_type(receiver)) standard = method_of(*type, name);
  if (standard) {
    info.method_targets[call.id] = *standard;
    if (hir.language_item(*standard) == builtins::LanguageItem::OptionMap) info.option_map_exprs.insert(call.id);
  }

  // A method no type of this receiver can have is reported below; a
  // closure given to it is then typed without reports of its own, as what
  // it should have been depends on the method meant.
  const bool missing = !standard && [&] {
    switch (receiver.tag()) {
      case TyTag::String:
      case TyTag::Never:
      case TyTag::Unknown: return false;
      case TyTag::Param: {
        if (kind.args.empty() && (name == "to_string" || name == "clone")) return false;
        auto bounds = gen_bounds.find(receiver.param_id());
        if (bounds == gen_bounds.end()) return true;
        return std::none_of(bounds->second.begin(), bounds->second.end(), [&](const hir::TraitTarget& bound) {
          return bound.tag == hir::TraitTarget::Tag::Def && find_member(hir.trait_methods, bound.def, name);
        });
      }
      case TyTag::Named: return !method_of(receiver.def(), name);
      case TyTag::Dyn: return !find_member(hir.trait_methods, receiver.def(), name);
      default: return true;
    }
  }();

  // Arguments, in order. Closure literals of the standard higher-order
  // methods learn their parameter types from the receiver.
  std::vector<Ty> arg_tys;
  arg_tys.reserve(kind.args.size());
  const bool mapping = (receiver.is(TyTag::Option) || receiver.is(TyTag::Result)) && name == "map" &&
                       kind.args.size() == 1 && is_closure(kind.args.front());
  for (std::size_t i = 0; i < kind.args.size(); ++i) {
    const ast::Expr& arg = kind.args[i];
    if (missing && is_closure(arg)) {
      const auto& closure = std::get<ast::ExprKind::Closure>(static_cast<const ast::ExprKind::variant&>(arg.kind));
      // Nor is what it writes asked about: whether the method would run it
      // at once, as an iterator's consumer does, is not known either.
      ClosureContext quiet{{}, false, true};
      quiet.quiet_unknown_params = true;
      arg_tys.push_back(infer_closure(arg.range, closure.params, closure.return_type, closure.body, quiet));
    } else if (mapping) {
      arg_tys.push_back(infer_closure_argument(arg, {receiver.first()}, false, true));
    } else if (receiver.is(TyTag::Iterator) && is_closure(arg)) {
      if (auto expected = iterator_closure_params(name, i, receiver.first(), arg_tys)) {
        arg_tys.push_back(infer_closure_argument(arg, *expected, false, true));
      } else {
        arg_tys.push_back(infer(arg));
      }
    } else if (receiver.is(TyTag::Unknown) && is_closure(arg)) {
      // The unknown receiver is reported already (or stems from an earlier
      // report); which method it is, and so whether it takes a closure,
      // cannot be told. Calling the closure escaping, or its writes to
      // the locals around it captures, would blame it for the receiver's
      // fault.
      // One an earlier error left unknown asks nothing of its parameters.
      const bool quiet = rooted_in_reported_unknown(*kind.receiver);
      ClosureContext context{{}, !quiet, true};
      context.quiet_unknown_params = quiet;
      const auto& closure = std::get<ast::ExprKind::Closure>(static_cast<const ast::ExprKind::variant&>(arg.kind));
      arg_tys.push_back(infer_closure(arg.range, closure.params, closure.return_type, closure.body, context));
    } else {
      arg_tys.push_back(infer(arg));
    }
    // A generic function handed to `map` or to an iterator step is called
    // with the values the receiver holds: they fix its parameters, as the
    // receiver fixes a closure's.
    if (!pending_function_values.empty() && pending_function_values.contains(arg.id)) {
      std::optional<std::vector<Ty>> takes;
      if ((receiver.is(TyTag::Option) || receiver.is(TyTag::Result)) && name == "map" && kind.args.size() == 1) {
        takes = std::vector<Ty>{receiver.first()};
      } else if (receiver.is(TyTag::Iterator)) {
        takes = iterator_closure_params(name, i, receiver.first(), arg_tys);
      }
      if (takes) {
        if (auto gives = function_value_result(pending_function_values.at(arg.id), Ty::fn(*takes, Ty::unknown()))) {
          arg_tys.back() = Ty::fn(std::move(*takes), std::move(*gives));
          settle_function_value(arg_tys.back(), arg);
        }
      }
    }
    check_if_value(arg, arg_tys.back());
  }
  if (standard && !takes_receiver(*standard)) {
    // `Vec::new` and its kind are constructors: on a value, Lua would look
    // the name up on the value, or hand it the value as its first argument.
    const auto owner = standard_receiver_type(receiver);
    if (!owner || owner->value >= hir.defs.size()) core::internal_stop("standard method without its type");
    err(range, no_self_message(hir.defs[owner->value].name + "::" + std::string(name)));
    return Ty::unknown();
  }
  if (receiver.is(TyTag::HashMap) && !arg_tys.empty() &&
      (name == "insert" || name == "get" || name == "remove" || name == "contains_key")) {
    check_map_key(arg_tys.front(), kind.args.front().range);
  }

  // User methods: a struct or enum's own, a trait object's, or those of
  // a generic parameter's bound traits.
  if (receiver.is(TyTag::Named) || receiver.is(TyTag::Dyn) || receiver.is(TyTag::Param)) {
    std::optional<hir::DefId> method;
    std::shared_ptr<const FnSig> sig;
    std::string type_name;
    UserMethodDispatch dispatch = UserMethodDispatch::dynamic();
    bool generic_result = true;
    // The trait's parameters as the bound that found the method wrote them
    // (`C: Container<i64>` puts and takes i64).
    GenericBindings bound_arguments;
    auto signature_of = [&](hir::DefId def) -> std::shared_ptr<const FnSig> {
      auto it = method_sigs.find(def);
      return it == method_sigs.end() ? nullptr : it->second;
    };
    if (receiver.is(TyTag::Named)) {
      method = method_of(receiver.def(), name);
      if (method) sig = signature_of(*method);
      type_name = receiver.ident();
      dispatch = UserMethodDispatch::of_static(method.value_or(hir::DefId{}));
    } else if (receiver.is(TyTag::Dyn)) {
      method = find_member(hir.trait_methods, receiver.def(), name);
      if (method) sig = signature_of(*method);
      type_name = receiver.ident();
      generic_result = false;
    } else if (auto bounds = gen_bounds.find(receiver.param_id()); bounds != gen_bounds.end()) {
      for (const auto& bound : bounds->second) {
        if (bound.tag != hir::TraitTarget::Tag::Def) continue;
        auto candidate = find_member(hir.trait_methods, bound.def, name);
        if (!candidate) continue;
        auto candidate_sig = signature_of(*candidate);
        if (!candidate_sig) continue;
        if (bound.def.value >= hir.defs.size()) core::internal_stop("bound names a trait outside the program");
        method = candidate;
        sig = std::move(candidate_sig);
        type_name = hir.defs[bound.def.value].name;
        auto written = gen_bound_args.find(receiver.param_id());
        auto declared = trait_generics.find(bound.def);
        if (written != gen_bound_args.end() && declared != trait_generics.end()) {
          for (const auto& [trait, args] : written->second) {
            if (trait != bound.def) continue;
            for (std::size_t i = 0; i < args.size() && i < declared->second.size(); ++i) {
              bound_arguments.insert_or_assign(declared->second[i].id, args[i]);
            }
            break;
          }
        }
        break;
      }
    }
    if (method && sig && !takes_receiver(*method)) {
      // Lua's `value:name(...)` would hand the value over as the first
      // argument of a function that takes none of its own kind.
      err(range, no_self_message(type_name + "::" + std::string(name)));
      return sig->ret;
    }
    if (method && sig) {
      // An inherent method without `pub` is private to its module, called
      // by path or with `.`; trait methods are as visible as their trait.
      if (receiver.is(TyTag::Named) && method->value < hir.defs.size() &&
          hir.defs[method->value].kind.tag == hir::DefKind::Tag::Method && !hir.method_traits.contains(*method)) {
        if (auto barrier = hir.private_barrier(current_module, hir::ResolvedTarget::def(*method))) {
          report(core::DiagnosticCode::NamePrivateAccess, range,
                 "`" + barrier->name + "` is private to " + barrier->owner);
        }
      }
      info.user_method_dispatches[call.id] = dispatch;
      check_mutable_method_receiver(receiver_expr, name, sig->mut_receiver, range);
      // The receiver's known type arguments bind the impl's parameters
      // (`impl<A, B> P<B, A>`), so a P<i64> takes and gives i64 where the
      // impl says A or B. Unknown ones leave their parameter open.
      GenericBindings bindings = bound_arguments;
      // A trait's method written with `Self`, reached through a receiver
      // (a trait object, a bounded parameter, or a type that inherits the
      // default body): `Self` is that receiver's type.
      bool self_bound = false;
      {
        hir::DefId declared = *method;
        if (auto inherited = hir.inherited_methods.find(declared); inherited != hir.inherited_methods.end()) {
          declared = inherited->second;
        }
        if (auto typed = self_typed_sigs.find(declared); typed != self_typed_sigs.end()) {
          if (declared.value >= hir.defs.size()) core::internal_stop("trait method outside the program");
          sig = typed->second;
          bindings.emplace(trait_self_param(hir.defs[declared.value].kind.owner()), receiver);
          self_bound = true;
        }
      }
      if (receiver.is(TyTag::Named)) {
        // A method of `impl P<i64>` would see a P<f64>'s floats as the
        // integers its body was typed with.
        if (auto own = impl_receiver_types.find(*method); own != impl_receiver_types.end()) {
          const auto want = own->second.args();
          const auto have = receiver.args();
          for (std::size_t i = 0; i < want.size() && i < have.size(); ++i) {
            if (!impl_admits(want[i], have[i])) {
              err(range, "`" + type_name + "::" + name + "` is a method of `" + own->second.name() + "`, not of `" +
                             receiver.name() + "`");
              break;
            }
          }
        }
        auto written = impl_receiver_params.find(*method);
        const auto args = receiver.args();
        if (written != impl_receiver_params.end() && written->second.size() == args.size()) {
          for (std::size_t i = 0; i < args.size(); ++i) {
            if (written->second[i] && !args[i].is(TyTag::Unknown)) bindings.emplace(written->second[i]->id, args[i]);
          }
        }
      }
      // Substitution makes parameters it has no binding for unknown, so the
      // method's own stay as written until the arguments bind them.
      std::vector<Ty> params = *sig->params;
      if (!bindings.empty()) {
        GenericBindings substitution = bindings;
        for (const auto& generic : *sig->generics) {
          substitution.try_emplace(generic.id, Ty::param(generic.id, generic.name));
        }
        for (auto& param : params) {
          if (auto bound = subst_ty_changed(param, substitution)) param = std::move(*bound);
        }
      }
      // The receiver puts the caller's parameters in; a method's own
      // parameters, left as written, bind to the arguments instead, even
      // when the call is made from inside that very method.
      bool place_rigid = true;
      for (const auto& generic : *sig->generics) {
        if (!bindings.contains(generic.id) && gen_bounds.contains(generic.id)) place_rigid = false;
      }
      check_method_call(type_name, name, params, arg_tys, kind.args, range, place_rigid);
      // A generic function handed to a generic method is fixed once the
      // other arguments have bound the method's parameters, as for a free
      // function: `r.apply(ident, 2)` gives `ident` a `fn(i64) -> i64`.
      if (!sig->generics->empty() && !pending_function_values.empty()) {
        GenericBindings settled = bindings;
        for (std::size_t i = 0; i < params.size() && i < arg_tys.size(); ++i) {
          unify_generic(params[i], arg_tys[i], settled, &hir.type_traits);
        }
        for (std::size_t i = 0; i < params.size() && i < kind.args.size(); ++i) {
          if (!pending_function_values.contains(kind.args[i].id)) continue;
          settle_function_value(subst_ty_changed(params[i], settled).value_or(params[i]), kind.args[i]);
        }
      }
      if (!generic_result || sig->generics->empty()) {
        return self_bound ? subst_ty_changed(sig->ret, bindings).value_or(sig->ret) : sig->ret;
      }
      for (std::size_t i = 0; i < params.size() && i < arg_tys.size(); ++i) {
        unify_generic(params[i], arg_tys[i], bindings, &hir.type_traits);
      }
      check_bound_satisfaction([&] { return type_name + "::" + name; }, *sig->generics, sig->bounds, sig->bound_args, bindings,
                               range);
      return subst_ty_changed(sig->ret, bindings).value_or(sig->ret);
    }
  }

  if (!standard && receiver.is(TyTag::Param) && kind.args.empty() && (name == "to_string" || name == "clone")) {
    // `T: ToString` and `T: Clone` are standard traits, whose methods no
    // bound's trait declares; every call site checks its type answers them.
    // Without the bound a call site could give a list, which would be
    // shared rather than cloned, or printed as "table: 0x...".
    const bool clone = name == "clone";
    if (!builtin_bound_holds(clone ? core::BuiltinTrait::Clone : core::BuiltinTrait::ToString, receiver)) {
      err(range, "type `" + receiver.name() + "` has no method `" + name + "`: add the bound `" + receiver.name() +
                     ": " + (clone ? "Clone" : "ToString") + "`");
    }
    info.value_method_exprs.insert(call.id);
    return name == "to_string" ? Ty::string() : receiver;
  }
  if (!standard) {
    // A String also answers the functions of Lua's string library.
    const bool lua_string_function = receiver.is(TyTag::String) && core::is_lua_string_function(name);
    // A parameter promises only its bounds' methods: any other name is nil
    // on most of the types it can stand for, and one without bounds
    // promises none.
    const bool unbounded_param = receiver.is(TyTag::Param) && [&] {
      auto bounds = gen_bounds.find(receiver.param_id());
      return bounds == gen_bounds.end() || bounds->second.empty();
    }();
    if (unbounded_param) {
      err(range, "type `" + receiver.name() + "` has no method `" + name +
                     "`: a type parameter without bounds has no methods");
    } else if (!lua_string_function && !receiver.is(TyTag::Never) && !receiver.is(TyTag::Unknown)) {
      err(range, "type `" + receiver.name() + "` has no method `" + name + "`");
    }
    if (lua_string_function) return core::lua_string_result_type<Ty>(name);
    return Ty::unknown();
  }

  // Standard methods with forms of their own.
  if (receiver.is(TyTag::String) && (name == "chars" || name == "split")) {
    info.str_method_exprs.insert(call.id);
    // The runtime reads exactly the declared arguments, and takes the
    // separator's length: `split()`, or a number or option for a
    // separator, failed there.
    if (auto sig = method_sigs.find(*standard); sig != method_sigs.end() && sig->second) {
      check_method_call("String", name, *sig->second->params, arg_tys, kind.args, range);
    }
    IterSource source{"String", range, name == "chars" ? IterSourceKind::Chars : IterSourceKind::Split};
    return Ty::iterator(Ty::string(), IterDraft::from_source(std::move(source)));
  }
  if (receiver.is(TyTag::Vec) && (name == "iter" || name == "into_iter")) {
    if (!kind.extra->turbofish.empty()) err(range, "iterator source `" + name + "` does not accept type arguments");
    if (!kind.args.empty()) err(range, "iterator source `" + name + "` expects no arguments");
    const Ty& element = receiver.first();
    IterSource source{element.name(), range, name == "iter" ? IterSourceKind::Iter : IterSourceKind::IntoIter};
    return Ty::iterator(element, IterDraft::from_source(std::move(source)));
  }
  if ((receiver.is(TyTag::Option) || receiver.is(TyTag::Result)) && name == "map" && arg_tys.size() == 1) {
    const Ty& fn = arg_tys.front();
    // The generated code calls the argument with the one inner value: a
    // number there, or a function wanting another value or more of them,
    // failed in Lua.
    const Ty& inner = receiver.first();
    if (!fn.is_open() && !(fn.is(TyTag::Fn) && fn.list().size() == 1 && compatible(fn.list().front(), inner))) {
      err(kind.args.front().range, "argument 1 of `" + std::string(receiver.is(TyTag::Option) ? "Option" : "Result") +
                                       "::map` expects `fn(" + inner.name() + ") -> ?`, found `" + fn.name() + "`");
    }
    Ty mapped = fn.is(TyTag::Fn) && fn.list().size() == 1 ? fn.first() : Ty::unknown();
    if (receiver.is(TyTag::Option)) return Ty::option(std::move(mapped));
    return Ty::result(std::move(mapped), receiver.second());
  }
  if (receiver.is(TyTag::Iterator)) {
    if (adapter_kind_from_method(name) || consumer_kind_from_method(name)) {
      return infer_iterator_method(receiver, call, kind, arg_tys);
    }
  } else if (is_iterator_method_name(name)) {
    err(range, "type `" + receiver.name() + "` is not iterable");
    return Ty::unknown();
  }

  auto sig = method_sigs.find(*standard);
  if (sig == method_sigs.end() || !sig->second) return Ty::unknown();
  std::shared_ptr<const FnSig> held = sig->second;
  return infer_standard_method_call_with_receiver_arguments(receiver, *held, *standard, name, arg_tys, call, kind);
}

Ty Tc::infer_standard_method_call_with_receiver_arguments(const Ty& receiver, const FnSig& sig, hir::DefId def,
                                                          const std::string& method, const std::vector<Ty>& arg_tys,
                                                          const ast::Expr& call,
                                                          const ast::ExprKind::MethodCall& kind) {
  const ast::SourceRange& range = call.range;
  if (kind.receiver.get()) check_mutable_method_receiver(*kind.receiver, method, sig.mut_receiver, range);
  if (receiver.is(TyTag::String)) info.str_method_exprs.insert(call.id);

  // The impl's parameters come first in the method's generics; the
  // receiver's type arguments bind them, open types included.
  GenericBindings bindings;
  const std::vector<Ty> type_args = receiver_type_arguments(receiver);
  const auto& generics = *sig.generics;
  for (std::size_t i = 0; i < type_args.size() && i < generics.size(); ++i) bindings[generics[i].id] = type_args[i];

  const auto& declared = *sig.params;
  std::vector<Ty> params;
  params.reserve(declared.size());
  for (const auto& param : declared) params.push_back(subst_ty_changed(param, bindings).value_or(param));
  // The method's own parameters are bound from the arguments.
  for (std::size_t i = 0; i < params.size() && i < arg_tys.size(); ++i) unify_generic(params[i], arg_tys[i], bindings, &hir.type_traits);

  std::string type_name = "std";
  if (def.value < hir.defs.size()) {
    const hir::DefData& data = hir.defs[def.value];
    if (data.kind.tag == hir::DefKind::Tag::Method || data.kind.tag == hir::DefKind::Tag::TraitMethod) {
      if (data.kind.owner().value >= hir.defs.size()) core::internal_stop("method owner outside the program");
      type_name = hir.defs[data.kind.owner().value].name;
    }
  }
  std::vector<Ty> complete;
  complete.reserve(declared.size());
  for (const auto& param : declared) complete.push_back(subst_ty_changed(param, bindings).value_or(param));
  // The receiver fixes its own parameters: a float given where a list of
  // i64 holds its elements joined the binding to f64 above, and is checked
  // against the receiver's i64 instead.
  for (std::size_t i = 0; i < params.size() && i < arg_tys.size(); ++i) {
    if (narrows_to_integer(params[i], arg_tys[i])) complete[i] = params[i];
  }
  check_method_call(type_name, method, complete, arg_tys, kind.args, range);
  check_bound_satisfaction([&] { return type_name + "::" + method; }, generics, sig.bounds, sig.bound_args, bindings, range);
  return subst_ty_changed(sig.ret, bindings).value_or(sig.ret);
}

void Tc::finish_iter_plan(const std::shared_ptr<const IterDraft>& draft, IterConsumerKind consumer, ast::ExprId id,
                          const ast::SourceRange& range, const Ty& item, const Ty& result) {
  // An iterator whose origin is not known (written `Iter<T>`, say) has no
  // chain to fuse; it is driven step by step at run time.
  if (!draft || !draft->source) return;
  if (consumer == IterConsumerKind::ForBody) {
    // A loop over a consuming call (`for w in s.split(",").collect()`) must
    // keep that call's own plan: the call still has to build its value.
    auto existing = info.iter_plans.find(id);
    if (existing != info.iter_plans.end() && existing->second.consumer != IterConsumerKind::ForBody) return;
  }
  info.iter_plans.insert_or_assign(id, IterPlan::from_draft(*draft, item.name(), result.name(), range, consumer));
}

}  // namespace kez::typeck
