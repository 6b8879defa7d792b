#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/core/stop.hpp"
#include "common/text/format_template.hpp"
#include "common/text/lua_literal.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

template <class Kind>
const Kind* kind_of(const ast::Expr& expr) {
  return std::get_if<Kind>(&static_cast<const ast::ExprKind::variant&>(expr.kind));
}

bool callable_kind(hir::DefKind::Tag tag) {
  using Tag = hir::DefKind::Tag;
  return tag == Tag::Function || tag == Tag::TraitMethod || tag == Tag::Method || tag == Tag::ExternFunction;
}

std::string count_text(std::size_t n) { return std::to_string(n); }

}  // namespace

// ------------------------------------------------------------------ calls

Ty Tc::infer_call(const ast::Expr& call) {
  const auto* kind = kind_of<ast::ExprKind::Call>(call);
  if (kind == nullptr || !kind->callee.get()) core::internal_stop("call typing given an expression that is no call");

  // Arguments first, so their own diagnostics come before any about the
  // call itself.
  std::vector<Ty> arg_tys;
  arg_tys.reserve(kind->args.size());
  for (const auto& arg : kind->args) {
    arg_tys.push_back(infer(arg));
    check_if_value(arg, arg_tys.back());
  }

  const ast::Expr& callee = *kind->callee;
  if (kind_of<ast::ExprKind::Closure>(callee)) {
    Ty fn = infer_closure_argument(callee, arg_tys, true, false);
    return check_closure_call("closure", fn, arg_tys, kind->args, call.range);
  }
  const auto* path = kind_of<ast::ExprKind::Path>(callee);
  if (path == nullptr) {
    Ty fn = infer(callee);
    // A value of no known type may be no function at all.
    if (fn.is(TyTag::Unknown)) ask_for_annotation(callee);
    return check_closure_call("closure", fn, arg_tys, kind->args, call.range);
  }

  auto found = hir.expr_targets.find(callee.id);
  if (found == hir.expr_targets.end()) return Ty::unknown();
  const hir::ResolvedTarget& target = found->second;
  using Tag = hir::ResolvedTarget::Tag;

  if (target.tag == Tag::Local) {
    if (auto held = function_locals.find(target.as_local()); held != function_locals.end()) {
      // A local bound to a generic or variadic function is called as the
      // function is: each call binds its parameters and checks its bounds.
      const PendingFunctionValue template_value = held->second;
      FnSig sig = *template_value.sig;
      sig.params = std::make_shared<const std::vector<Ty>>(template_value.fn.list().begin(),
                                                           template_value.fn.list().end());
      sig.ret = template_value.fn.first();
      const std::string name = path->segments.empty() ? template_value.written : path->segments.front();
      Ty result = check_free_call([&] { return name; }, sig, arg_tys, kind->args, call.range);
      if (template_value.def.value < hir.defs.size() &&
          hir.defs[template_value.def.value].kind.tag == hir::DefKind::Tag::ExternFunction) {
        check_format_template(hir.defs[template_value.def.value], kind->args);
        receive_extern_float(call, sig.ret);
      }
      return result;
    }
  }
  if (target.tag == Tag::Local && path->segments.size() == 1) {
    if (auto local = lookup(path->segments.front()); local && !local->is(TyTag::Unknown)) {
      return check_closure_call(path->segments.front(), *local, arg_tys, kind->args, call.range);
    }
    ask_for_annotation(callee);
    return Ty::unknown();
  }
  if (target.tag == Tag::Builtin) {
    const Ty first = arg_tys.empty() ? Ty::unknown() : arg_tys.front();
    note_int_payload(*kind, first);
    switch (static_cast<core::BuiltinId>(target.builtin)) {
      case core::BuiltinId::Some: return Ty::option(first);
      case core::BuiltinId::None: return Ty::option(Ty::unknown());
      case core::BuiltinId::Ok: return Ty::result(first, Ty::unknown());
      case core::BuiltinId::Err: return Ty::result(Ty::unknown(), first);
      default: break;
    }
  }
  if (target.tag == Tag::Error) return Ty::unknown();

  const hir::DefData* def = nullptr;
  if (target.tag == Tag::Extern) {
    if (!extern_definitions) {
      extern_definitions.emplace();
      for (const auto& candidate : hir.defs) {
        if (candidate.kind.tag == hir::DefKind::Tag::ExternFunction) {
          extern_definitions->emplace(candidate.kind.extern_id().value, candidate.id);
        }
      }
    }
    auto found_extern = extern_definitions->find(target.id);
    if (found_extern != extern_definitions->end()) def = &hir.defs[found_extern->second.value];
  } else {
    def = definition_for_target(hir, target);
  }
  if (def == nullptr) return Ty::unknown();
  // The standard constructors may also be reached through their declared
  // variants; they build the same types as the builtin names.
  if (auto item = hir.language_item(def->id)) {
    const Ty first = arg_tys.empty() ? Ty::unknown() : arg_tys.front();
    note_int_payload(*kind, first);
    switch (*item) {
      case builtins::LanguageItem::OptionSome: return Ty::option(first);
      case builtins::LanguageItem::OptionNone: return Ty::option(Ty::unknown());
      case builtins::LanguageItem::ResultOk: return Ty::result(first, Ty::unknown());
      case builtins::LanguageItem::ResultErr: return Ty::result(Ty::unknown(), first);
      default: break;
    }
  }
  if (callable_kind(def->kind.tag)) {
    if (auto sig = fn_sigs.find(def->id); sig != fn_sigs.end() && sig->second) {
      // Hold the record for the length of the check; the table may grow.
      std::shared_ptr<const FnSig> held = sig->second;
      if (def->kind.tag == hir::DefKind::Tag::TraitMethod && !takes_receiver(def->id)) {
        // The trait's own declaration: no type is named to pick the body by.
        err(call.range, trait_function_message(*path, *def));
        return held->ret;
      }
      if (takes_receiver(def->id)) {
        // A path names the method without a value to run it on; built, the
        // call would run the body with no `self`.
        const std::string written = hir::join_path(path->segments);
        err(call.range, "method `" + written + "` takes `self`; call it on a value, as `value." + def->name + "(...)`");
        return held->ret;
      }
      const Ty* result_place =
          annotated_call && annotated_call->first == call.id ? &annotated_call->second : nullptr;
      Ty result = check_free_call(*def, *held, arg_tys, kind->args, call.range, result_place);
      if (def->kind.tag == hir::DefKind::Tag::ExternFunction) {
        check_format_template(*def, kind->args);
        receive_extern_float(call, held->ret);
      }
      return result;
    }
  }
  // A tuple variant builds its enum; the number of its values is checked
  // by the structural checks, their types here, as a call's arguments.
  if (auto variant = resolved_enum_variant_ids(hir, target)) {
    auto payload = variant_payloads.find(variant->second);
    GenericBindings bindings;
    if (payload != variant_payloads.end()) {
      if (payload->second.kind == VariantPayload::Kind::Tuple) {
        auto key = [&] { return hir.defs[variant->first.value].name + "::" + def->name; };
        const auto& types = *payload->second.tuple;
        const std::size_t n = std::min(types.size(), arg_tys.size());
        if (!type_generics.contains(variant->first)) {
          for (std::size_t i = 0; i < n; ++i) {
            auto mismatch = [&](const Ty& found) {
              return "argument " + count_text(i + 1) + " of `" + key() + "` expects `" + types[i].name() +
                     "`, found `" + found.name() + "`";
            };
            if (fits_written(types[i], arg_tys[i], kind->args[i])) {
              coerce_to_float(types[i], arg_tys[i], kind->args[i]);
              check_branch_values(types[i], kind->args[i], mismatch);
              continue;
            }
            err(kind->args[i].range, mismatch(arg_tys[i]));
          }
          return named_type(variant->first);
        }
        // A generic enum's values bind its parameters, as a generic
        // function's arguments do.
        for (std::size_t i = 0; i < n; ++i) {
          const Ty shown = subst_ty_changed(types[i], bindings).value_or(types[i]);
          if (!compatible(types[i], arg_tys[i]) || !unify_generic(types[i], arg_tys[i], bindings, &hir.type_traits)) {
            err(kind->args[i].range, "argument " + count_text(i + 1) + " of `" + key() + "` expects `" +
                                         shown.name() + "`, found `" + arg_tys[i].name() + "`");
          }
        }
        for (std::size_t i = 0; i < n; ++i) {
          const Ty place = subst_ty_changed(types[i], bindings).value_or(types[i]);
          coerce_to_float(place, arg_tys[i], kind->args[i]);
          // `Pair(ints, 2.5)` makes the list's parameter f64 too.
          if (!covers_floats(place, arg_tys[i], kind->args[i])) {
            err(kind->args[i].range, "argument " + count_text(i + 1) + " of `" + key() + "` expects `" +
                                         place.name() + "`, found `" + arg_tys[i].name() + "`");
          }
        }
      }
    }
    return applied_type(variant->first, bindings);
  }
  return Ty::unknown();
}

void Tc::check_format_template(const hir::DefData& def, const std::vector<ast::Expr>& args) {
  // Only the standard declarations' functions hand their template to the
  // runtime's `format`; a program's own extern of the same name does not.
  const auto standard = hir.builtin_module();
  if (!standard || def.module != *standard) return;
  std::size_t at = 0;
  if (def.name == "assert") {
    at = 1;
  } else if (def.name != "format" && def.name != "print" && def.name != "panic") {
    return;
  }
  if (args.size() <= at) return;
  const ast::Expr& written = args[at];
  const auto* literal = kind_of<ast::ExprKind::Str>(written);
  if (literal == nullptr) return;
  // A template whose escapes are not read here keeps the runtime's rule.
  const auto bytes = text::lua_string_bytes(literal->text);
  if (!bytes) return;
  const text::TemplateReading reading = text::read_format_template(*bytes);
  // Each group is shown where it stands when the literal's bytes are its
  // source text, one for one; else the whole literal is.
  const bool verbatim = literal->text.size() == bytes->size() + 2 && literal->text.front() == '"' &&
                        literal->text.find_first_of("\\\n") == std::string::npos;
  bool faulty = false;
  for (const text::TemplateBraces& braces : reading.braces) {
    if (braces.fault == text::PlaceholderFault::None) continue;
    faulty = true;
    ast::SourceRange range = written.range;
    if (verbatim) {
      range.start += static_cast<std::uint32_t>(1 + braces.offset);
      range.len = static_cast<std::uint32_t>(braces.length);
    }
    err(range, text::placeholder_fault_message(braces.fault, bytes->substr(braces.offset, braces.length)));
  }
  const std::size_t given = args.size() - at - 1;
  // A faulty group already says why the counts seem to differ.
  if (!faulty && reading.placeholders != given) {
    err(written.range, text::placeholder_count_message(def.name, reading.placeholders, given));
  }
}

std::string Tc::trait_function_message(const ast::ExprKind::Path& path, const hir::DefData& def) const {
  const std::string written = hir::join_path(path.segments);
  std::string trait = "its trait";
  if (def.kind.tag == hir::DefKind::Tag::TraitMethod && def.kind.owner().value < hir.defs.size()) {
    trait = "`" + hir.defs[def.kind.owner().value].name + "`";
  }
  return "`" + written + "` names no implementation; call it through a type that implements " + trait + ", as `Type::" +
         def.name + "(...)`";
}

bool Tc::takes_receiver(hir::DefId def) const {
  if (info.receiver_method_arity.contains(def)) return true;
  // A type's copy of a trait's default method takes what the trait's
  // declaration takes.
  if (auto inherited = hir.inherited_methods.find(def); inherited != hir.inherited_methods.end()) {
    def = inherited->second;
  }
  auto trait_method = trait_method_receivers.find(def);
  return trait_method != trait_method_receivers.end() && trait_method->second;
}

Ty Tc::check_free_call(const hir::DefData& def, const FnSig& sig, const std::vector<Ty>& arg_tys,
                       const std::vector<ast::Expr>& args, const ast::SourceRange& range, const Ty* result_place) {
  // The key names the function in reports only; most calls report nothing.
  return check_free_call([&] { return definition_key(hir, def); }, sig, arg_tys, args, range, result_place);
}

Ty Tc::check_free_call(const std::function<std::string()>& key, const FnSig& sig, const std::vector<Ty>& arg_tys,
                       const std::vector<ast::Expr>& args, const ast::SourceRange& range, const Ty* result_place) {
  const std::vector<Ty>& params = *sig.params;
  const bool arity_ok = sig.variadic ? arg_tys.size() >= params.size() : arg_tys.size() == params.size();
  if (!arity_ok) {
    err(range, "function `" + key() + "` expects " + count_text(params.size()) + (sig.variadic ? " or more" : "") +
                   " argument(s), got " + count_text(arg_tys.size()));
    return sig.ret;
  }
  const std::size_t n = std::min(params.size(), arg_tys.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto mismatch = [&](const Ty& found) {
      return "argument " + count_text(i + 1) + " of `" + key() + "` expects `" + params[i].name() + "`, found `" +
             found.name() + "`";
    };
    check_value_fits(params[i], arg_tys[i], args[i], mismatch, false);
  }
  if (sig.generics->empty()) {
    for (std::size_t i = 0; i < n && i < args.size(); ++i) coerce_to_float(params[i], arg_tys[i], args[i]);
    return sig.ret;
  }

  GenericBindings bindings;
  std::vector<bool> refused(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    // What the parameter looks like given the earlier arguments' bindings.
    const Ty shown = subst_ty_changed(params[i], bindings).value_or(params[i]);
    const bool conflict = !unify_generic(params[i], arg_tys[i], bindings, &hir.type_traits);
    // A parameter bound to the caller's own `T` is that `T` for the later
    // arguments too: `pick(t, 0)` in a generic body gives an i64 for it.
    if (conflict || breaks_rigid(shown, arg_tys[i], true)) {
      err(args[i].range, "argument " + count_text(i + 1) + " of `" + key() + "` expects `" + shown.name() +
                             "`, found `" + arg_tys[i].name() + "`");
      refused[i] = true;
    }
  }
  check_bound_satisfaction(key, *sig.generics, sig.bounds, sig.bound_args, bindings, range);
  // A generic function given where this one takes a function of its own
  // parameters is fixed by what the other arguments bound them to, and by
  // the type written for the result where the arguments leave one open:
  // `let d: String = map2(id, 3)` asks `id` for a String, and the i64 it
  // gives would reach `d` unchecked.
  GenericBindings settled = bindings;
  if (result_place != nullptr) {
    GenericBindings from_place;
    unify_generic(sig.ret, *result_place, from_place);
    for (auto& [param, ty] : from_place) settled.emplace(param, std::move(ty));
  }
  std::vector<std::size_t> waiting;
  for (std::size_t i = 0; i < n && i < args.size(); ++i) {
    if (pending_function_values.contains(args[i].id)) waiting.push_back(i);
  }
  // What one function gives may fix what another takes: in
  // `compose(ident, to_s, 3)` the 3 fixes `ident`, whose i64 fixes `to_s`.
  // So they are settled in rounds, until a round fixes none.
  for (bool fixed_one = true; fixed_one && !waiting.empty();) {
    fixed_one = false;
    for (auto at = waiting.begin(); at != waiting.end();) {
      const std::size_t i = *at;
      auto pending = pending_function_values.find(args[i].id);
      if (pending == pending_function_values.end()) {
        at = waiting.erase(at);
        continue;
      }
      const Ty place = subst_ty_changed(params[i], settled).value_or(params[i]);
      // What the function gives, once the other arguments fix what it
      // takes, is what the call gives where nothing else fixes it:
      // `map2(id, 3)` is an i64, and a later `let e: String = d` must see one.
      std::optional<Ty> gives = function_value_result(pending->second, place);
      if (!gives) {
        ++at;
        continue;
      }
      GenericBindings from_value;
      unify_generic(params[i].first(), *gives, from_value);
      for (auto& [param, ty] : from_value) {
        if (settled.contains(param)) continue;
        settled.emplace(param, ty);
        bindings.emplace(param, std::move(ty));
      }
      settle_function_value(place, args[i]);
      at = waiting.erase(at);
      fixed_one = true;
    }
  }
  // The rest are fixed, or refused, by what the call's place and the other
  // arguments give them.
  for (std::size_t i : waiting) {
    settle_function_value(subst_ty_changed(params[i], settled).value_or(params[i]), args[i]);
  }
  // A parameter is an f64 place once its generics are bound: `pick(1, 2.5)`
  // binds T to f64, so the 1 is passed as a float.
  for (std::size_t i = 0; i < n && i < args.size(); ++i) {
    const Ty param = subst_ty_changed(params[i], bindings).value_or(params[i]);
    coerce_to_float(param, arg_tys[i], args[i]);
    // Not so for a list of integers: `f(ints, 2.5)` for `f<T>(v: Vec<T>, x: T)`,
    // nor for a function, which no conversion reaches: `apply(halve, 7.0)`
    // for `apply<T>(f: fn(T) -> T, x: T)` would run `halve` on a float.
    const bool function_misfits =
        !refused[i] && param.is(TyTag::Fn) && compatible(params[i], arg_tys[i]) && !compatible(param, arg_tys[i]);
    if (function_misfits || !covers_floats(param, arg_tys[i], args[i])) {
      err(args[i].range, "argument " + count_text(i + 1) + " of `" + key() + "` expects `" + param.name() +
                             "`, found `" + arg_tys[i].name() + "`");
    }
  }
  return subst_ty_changed(sig.ret, bindings).value_or(sig.ret);
}

Ty Tc::check_closure_call(const std::string& name, const Ty& callee, const std::vector<Ty>& arg_tys,
                          const std::vector<ast::Expr>& args, const ast::SourceRange& range) {
  if (!callee.is(TyTag::Fn)) {
    // A trait object is a table of its type's methods, and a value of a
    // type parameter may be any type at all: neither is a function.
    if (!callee.is(TyTag::Unknown) && !callee.is(TyTag::Never)) {
      err(range, "cannot call a value of type `" + callee.name() + "`");
    }
    return Ty::unknown();
  }
  const auto params = callee.list();
  if (args.size() != params.size()) {
    err(range, "closure `" + name + "` expects " + count_text(params.size()) + " argument(s), got " +
                   count_text(args.size()));
    return callee.first();
  }
  for (std::size_t i = 0; i < params.size() && i < arg_tys.size(); ++i) {
    auto mismatch = [&](const Ty& found) {
      return "argument " + count_text(i + 1) + " of closure `" + name + "` expects `" + params[i].name() +
             "`, found `" + found.name() + "`";
    };
    check_value_fits(params[i], arg_tys[i], args[i], mismatch);
    coerce_to_float(params[i], arg_tys[i], args[i]);
  }
  return callee.first();
}

void Tc::check_method_call(const std::string& type_name, const std::string& method, const std::vector<Ty>& params,
                           const std::vector<Ty>& arg_tys, const std::vector<ast::Expr>& args,
                           const ast::SourceRange& range, bool place_rigid) {
  if (params.size() != arg_tys.size()) {
    err(range, "method `" + type_name + "::" + method + "` expects " + count_text(params.size()) +
                   " argument(s), got " + count_text(arg_tys.size()));
    return;
  }
  for (std::size_t i = 0; i < params.size() && i < args.size(); ++i) {
    auto mismatch = [&](const Ty& found) {
      return "argument " + count_text(i + 1) + " of `" + type_name + "::" + method + "` expects `" +
             params[i].name() + "`, found `" + found.name() + "`";
    };
    check_value_fits(params[i], arg_tys[i], args[i], mismatch, place_rigid);
    coerce_to_float(params[i], arg_tys[i], args[i]);
  }
}

void Tc::check_bound_satisfaction(const std::function<std::string()>& key,
                                  const std::vector<ast::GenericParam>& generics,
                                  const std::map<ast::GenericParamId, std::vector<hir::TraitTarget>>& bounds,
                                  const BoundArgs& bound_args, const GenericBindings& bindings,
                                  const ast::SourceRange& range) {
  if (generics.empty() || bindings.empty()) return;
  for (const auto& param : generics) {
    auto bound_to = bindings.find(param.id);
    if (bound_to == bindings.end()) continue;
    auto listed = bounds.find(param.id);
    if (listed == bounds.end()) continue;
    const Ty& ty = bound_to->second;
    for (const auto& trait : listed->second) {
      if (trait.tag != hir::TraitTarget::Tag::Builtin) continue;
      const auto builtin = static_cast<core::BuiltinTrait>(trait.number);
      if (builtin_bound_holds(builtin, ty)) continue;
      const std::string trait_name(core::builtin_trait_name(builtin));
      err(range, "type `" + ty.name() + "` does not implement trait `" + trait_name + "` (required by bound `" +
                     param.name + ": " + trait_name + "` of `" + key() + "`)");
    }
    // User types carry implementations of user traits that can be looked
    // up; a trait object has its own trait, and the caller's own parameter
    // the bounds written on it. Every other binding passes those.
    const bool rigid = ty.is(TyTag::Param) && gen_bounds.contains(ty.param_id());
    // Only structs and enums carry impls: a number, string, list or any
    // other standard type has none of a program's traits, so the body's
    // calls of the trait's methods would find nothing when it runs.
    if (ty.is(TyTag::Unknown) || ty.is(TyTag::Never) || (ty.is(TyTag::Param) && !rigid)) continue;
    auto holds = [&](const hir::TraitTarget& trait) {
      if (!ty.is(TyTag::Named) && !ty.is(TyTag::Dyn) && !rigid) return false;
      if (ty.is(TyTag::Dyn)) return trait == hir::TraitTarget::of_def(ty.def());
      if (rigid) {
        const auto& own = gen_bounds.at(ty.param_id());
        return std::find(own.begin(), own.end(), trait) != own.end();
      }
      auto implemented = hir.type_traits.find(ty.def());
      return implemented != hir.type_traits.end() && implemented->second.contains(trait);
    };
    // The arguments a bound writes on its trait (`C: Container<T>`), none
    // when it writes none.
    auto written_args = [&](const hir::TraitTarget& trait) -> const std::vector<Ty>* {
      auto own = bound_args.find(param.id);
      if (own == bound_args.end()) return nullptr;
      for (const auto& [def, args] : own->second) {
        if (def == trait.def) return &args;
      }
      return nullptr;
    };
    auto with_arguments = [](std::string name, const std::vector<Ty>& args) {
      std::string shown;
      for (const Ty& arg : args) shown += (shown.empty() ? "" : ", ") + arg.name();
      return name + "<" + shown + ">";
    };
    for (const auto& trait : listed->second) {
      if (trait.tag != hir::TraitTarget::Tag::Def) continue;
      if (trait.def.value >= hir.defs.size()) core::internal_stop("bound names a trait outside the program");
      const std::vector<Ty>* written = written_args(trait);
      // In the call's terms: `C: Container<T>` asks for the T this call binds.
      std::vector<Ty> wanted;
      if (written) {
        for (const Ty& arg : *written) wanted.push_back(subst_ty_changed(arg, bindings).value_or(arg));
      }
      if (holds(trait) && (!written || trait_arguments_hold(ty, trait.def, wanted))) continue;
      const std::string& trait_name = hir.defs[trait.def.value].name;
      const std::string asked = written ? with_arguments(trait_name, wanted) : trait_name;
      const std::string bound = written ? with_arguments(trait_name, *written) : trait_name;
      err(range, "type `" + ty.name() + "` does not implement trait `" + asked + "` (required by bound `" +
                     param.name + ": " + bound + "` of `" + key() + "`)");
    }
  }
}

namespace {

// A trait argument stands for the types its methods take and give, so an
// i64 where an f64 is asked for, at any depth, is another implementation.
bool same_trait_argument(const Ty& wanted, const Ty& given) {
  if (!compatible(wanted, given)) return false;
  if (wanted.is(TyTag::I64) && given.is(TyTag::F64)) return false;
  if (wanted.is(TyTag::F64) && given.is(TyTag::I64)) return false;
  return !narrows_to_integer(wanted, given) && !widens_inside(wanted, given);
}

bool same_trait_arguments(const std::vector<Ty>& wanted, const std::vector<Ty>& given) {
  for (std::size_t i = 0; i < wanted.size() && i < given.size(); ++i) {
    if (!same_trait_argument(wanted[i], given[i])) return false;
  }
  return true;
}

}  // namespace

bool Tc::trait_arguments_hold(const Ty& ty, hir::DefId trait, const std::vector<Ty>& wanted) const {
  // Inside a generic body its own parameters are themselves only: a
  // `Container<T>` of the caller is no `Container<i64>`.
  auto same = [&](const std::vector<Ty>& given) {
    if (!same_trait_arguments(wanted, given)) return false;
    for (std::size_t i = 0; i < wanted.size() && i < given.size(); ++i) {
      if (breaks_rigid(wanted[i], given[i], true) || breaks_rigid(given[i], wanted[i], true)) return false;
    }
    return true;
  };
  if (ty.is(TyTag::Param)) {
    // The caller's own parameter implements its trait with the arguments
    // its own bound wrote; a bound that wrote none leaves them open.
    auto own = gen_bound_args.find(ty.param_id());
    if (own == gen_bound_args.end()) return true;
    for (const auto& [def, args] : own->second) {
      if (def == trait) return same(args);
    }
    return true;
  }
  // A trait object names no arguments of its trait.
  if (!ty.is(TyTag::Named)) return true;
  auto impls = impl_trait_args.find({ty.def(), trait});
  // An impl that wrote no arguments leaves the trait's parameters open.
  if (impls == impl_trait_args.end()) return true;
  for (const ImplTraitArgs& impl : impls->second) {
    // The receiver's own type arguments bind the impl's parameters:
    // `impl<T> Container<T> for Bag<T>` is a Container<i64> for a Bag<i64>.
    GenericBindings bindings;
    if (!unify_generic(impl.self, ty, bindings)) continue;
    // `impl Container<String> for Bag<String>` says nothing of a Bag<i64>.
    if (!compatible(subst_ty_changed(impl.self, bindings).value_or(impl.self), ty)) continue;
    std::vector<Ty> given;
    given.reserve(impl.trait_args.size());
    for (const Ty& arg : impl.trait_args) given.push_back(subst_ty_changed(arg, bindings).value_or(arg));
    if (same(given)) return true;
  }
  return false;
}

bool Tc::builtin_bound_holds(core::BuiltinTrait trait, const Ty& ty) {
  using core::BuiltinTrait;
  if (auto operators = operator_bound_holds(trait, ty)) return *operators;
  if (trait != BuiltinTrait::Clone && trait != BuiltinTrait::ToString) return true;
  const bool clone = trait == BuiltinTrait::Clone;
  // The generated code answers `clone` and `to_string` on a value of a
  // bounded parameter with the value's own method when it is a table that
  // has one, and else with the value itself or what `tostring` gives: right
  // for numbers, strings and flags, a shared table or "table: 0x..." for
  // the rest. An option is its value or nil, so it clones as its value
  // does; a result or tuple is a table without `clone`, so it is the same
  // table, and clones right only when nothing in it can change (`inert`).
  struct Part {
    const Ty* ty;
    bool inert;
  };
  std::vector<Part> pending{{&ty, false}};
  while (!pending.empty()) {
    const auto [next, inert] = pending.back();
    pending.pop_back();
    switch (next->tag()) {
      case TyTag::I64:
      case TyTag::F64:
      case TyTag::Bool:
      case TyTag::String:
      case TyTag::Never:
      case TyTag::Unknown: continue;
      case TyTag::Dyn:
        if (!inert) continue;
        return false;
      case TyTag::Named:
        if (!inert && method_of(next->def(), clone ? "clone" : "to_string")) continue;
        return false;
      case TyTag::Param: {
        // Inside a generic body the parameter stands for whatever its own
        // caller gives, which is checked against its own bounds only. One
        // whose bounds this body does not know is left open.
        if (inert) return false;
        auto own = gen_bounds.find(next->param_id());
        if (own == gen_bounds.end()) continue;
        bool held = false;
        for (const auto& bound : own->second) {
          if (bound.tag != hir::TraitTarget::Tag::Builtin) continue;
          const auto given = static_cast<BuiltinTrait>(bound.number);
          held = held || given == trait || (!clone && given == BuiltinTrait::Display);
        }
        if (held) continue;
        return false;
      }
      case TyTag::Unit:
      case TyTag::Fn:
        if (clone) continue;
        return false;
      case TyTag::Option:
        if (!clone) return false;
        pending.push_back({&next->first(), inert});
        continue;
      case TyTag::Result:
        if (!clone) return false;
        pending.push_back({&next->first(), true});
        pending.push_back({&next->second(), true});
        continue;
      case TyTag::Tuple:
        if (!clone) return false;
        for (const Ty& element : next->list()) pending.push_back({&element, true});
        continue;
      case TyTag::Vec:
      case TyTag::HashMap:
      case TyTag::Iterator: return false;
    }
  }
  return true;
}

std::optional<bool> Tc::operator_bound_holds(core::BuiltinTrait trait, const Ty& ty) const {
  using core::BuiltinTrait;
  const bool arithmetic = trait == BuiltinTrait::Add || trait == BuiltinTrait::Sub || trait == BuiltinTrait::Mul ||
                          trait == BuiltinTrait::Div || trait == BuiltinTrait::Rem || trait == BuiltinTrait::Neg;
  const bool ordering = trait == BuiltinTrait::PartialOrd || trait == BuiltinTrait::Ord;
  if (!arithmetic && !ordering) return std::nullopt;
  // The generated code applies Lua's operators to a bounded parameter's
  // values: numbers answer all of them, strings `+` (joined) and the
  // orderings, a struct or enum the arithmetic it has an impl of (its
  // metamethods). Nothing else has them, and no impl gives a table an
  // order.
  switch (ty.tag()) {
    case TyTag::I64:
    case TyTag::F64:
    case TyTag::Never:
    case TyTag::Unknown: return true;
    case TyTag::String: return ordering || trait == BuiltinTrait::Add;
    case TyTag::Named: {
      if (ordering) return false;
      auto implemented = hir.type_traits.find(ty.def());
      if (implemented == hir.type_traits.end() || !implemented->second.contains(hir::TraitTarget::builtin(trait))) {
        return false;
      }
      // The metamethod is the impl's method: an impl without it gives none.
      static constexpr std::pair<BuiltinTrait, std::string_view> kMethods[] = {
          {BuiltinTrait::Add, "add"}, {BuiltinTrait::Sub, "sub"}, {BuiltinTrait::Mul, "mul"},
          {BuiltinTrait::Div, "div"}, {BuiltinTrait::Rem, "rem"}, {BuiltinTrait::Neg, "neg"}};
      for (const auto& [which, method] : kMethods) {
        if (which == trait) return hir.methods.find(std::pair<hir::DefId, std::string_view>{ty.def(), method}) != hir.methods.end();
      }
      return true;
    }
    case TyTag::Param: {
      // The caller's own parameter has what its own bounds give; one whose
      // bounds this body does not know is left open.
      auto own = gen_bounds.find(ty.param_id());
      if (own == gen_bounds.end()) return true;
      for (const auto& bound : own->second) {
        if (bound == hir::TraitTarget::builtin(trait)) return true;
        if (trait == BuiltinTrait::PartialOrd && bound == hir::TraitTarget::builtin(BuiltinTrait::Ord)) return true;
      }
      return false;
    }
    default: return false;
  }
}

void Tc::check_trait_object(const Ty& expected, const Ty& found, const ast::Expr& expr) {
  if (found.is_open() || found.is(TyTag::Never)) return;
  const hir::TraitTarget trait = hir::TraitTarget::of_def(expected.def());
  // Only user types carry implementations: numbers, strings, lists and the
  // other standard types cannot be given one.
  if (found.is(TyTag::Named)) {
    auto implemented = hir.type_traits.find(found.def());
    if (implemented != hir.type_traits.end() && implemented->second.contains(trait)) return;
  }
  if (trait.def.value >= hir.defs.size()) core::internal_stop("trait object names a trait outside the program");
  err(expr.range, "type `" + found.name() + "` does not implement trait `" + hir.defs[trait.def.value].name + "`");
}

void Tc::check_mutable_method_receiver(const ast::Expr& receiver, const std::string& method, bool mut_receiver,
                                       const ast::SourceRange& range) {
  if (!mut_receiver) return;
  auto local = root_local_target(receiver);
  if (!local) return;
  if (local->value >= hir.locals.size()) core::internal_stop("receiver roots in a local outside the program");
  const hir::LocalData& data = hir.locals[local->value];
  // Parameters count as mutable here whether written `mut` or not.
  if (data.is_mutable || param_locals.contains(*local)) return;
  err(range, "cannot call mutable method `" + method + "` on immutable binding `" + data.name + "`");
}

// ------------------------------------------------------------------ closures

Ty Tc::infer_closure_argument(const ast::Expr& expr, const std::vector<Ty>& expected_params,
                              bool report_unknown_params, bool fused_consumer) {
  const auto* closure = kind_of<ast::ExprKind::Closure>(expr);
  if (closure == nullptr) return infer(expr);
  return infer_closure(expr.range, closure->params, closure->return_type, closure->body,
                       ClosureContext{expected_params, report_unknown_params, fused_consumer});
}

// ------------------------------------------------------------------ definitions

std::string Tc::definition_key(const hir::ResolvedHir& hir, const hir::DefData& def) {
  using Tag = hir::DefKind::Tag;
  const bool member = def.kind.tag == Tag::Method || def.kind.tag == Tag::TraitMethod;
  const hir::DefData* anchor = &def;
  if (member) {
    if (def.kind.owner().value >= hir.defs.size()) core::internal_stop("method owner outside the program");
    anchor = &hir.defs[def.kind.owner().value];
  }
  if (anchor->module.value >= hir.modules.size()) core::internal_stop("definition in a module outside the program");
  std::string key;
  for (const auto& segment : hir.modules[anchor->module.value].path.segments) key += segment + "::";
  if (member) key += anchor->name + "::";
  key += def.name;
  return key;
}

const hir::DefData* Tc::definition_for_target(const hir::ResolvedHir& hir, const hir::ResolvedTarget& target) {
  using Tag = hir::ResolvedTarget::Tag;
  if (target.tag == Tag::Def) {
    if (target.id >= hir.defs.size()) core::internal_stop("target names a definition outside the program");
    return &hir.defs[target.id];
  }
  if (target.tag == Tag::Extern) {
    for (const auto& def : hir.defs) {
      if (def.kind.tag == hir::DefKind::Tag::ExternFunction && def.kind.extern_id().value == target.id) return &def;
    }
  }
  return nullptr;
}

}  // namespace kez::typeck
