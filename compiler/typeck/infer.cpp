#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/core/stop.hpp"
#include "common/text/lua_literal.hpp"
#include "compiler/typeck/relations.hpp"
#include "compiler/typeck/tc.hpp"

namespace kez::typeck {

namespace {

using Target = hir::ResolvedTarget;

bool is_builtin(const Target& target, core::BuiltinId id) {
  return target.tag == Target::Tag::Builtin && target.builtin == static_cast<std::uint8_t>(id);
}

bool is_primitive(const Ty& ty) {
  return ty.is(TyTag::I64) || ty.is(TyTag::F64) || ty.is(TyTag::Bool) || ty.is(TyTag::String);
}

// Values that are never Lua tables: numbers, strings, flags and options of
// them (None is nil). Lua's `==` between such a value and anything else is
// already equality by value, since no table equals a number, a string or a
// flag, so a comparison with one on either side needs no runtime help.
bool never_table(const Ty& ty) {
  const Ty* inner = &ty;
  while (inner->is(TyTag::Option)) inner = &inner->first();
  return is_primitive(*inner);
}

// The type of a value that comes from one of two branches. Compatible
// numeric branches join to f64, so `if c { 1 } else { 2.5 }` is never
// typed as an integer that later division would truncate. A branch that
// never ends (`return`, `todo()`) gives no value, so the other one's type
// is the whole value's: a first arm of `todo()` must not make the match
// `!` and refuse every use of its value.
Ty branch_type(const Ty& first, const Ty& second) {
  if (first.is(TyTag::Never)) return second;
  if (first.is_numeric() && second.is_numeric()) return first.tag() == second.tag() ? first : Ty::f64();
  return first;
}

bool lowers_by_operand_type(ast::BinOp op) {
  return op == ast::BinOp::Div || op == ast::BinOp::Rem || op == ast::BinOp::Add;
}

// Facts the code generator needs about `/`, `%` and `+`: integer division
// and remainder, concatenation, or, on a type parameter's values, a choice
// made at run time.
void record_arith_facts(TypeInfo& info, ast::ExprId id, ast::BinOp op, const Ty& left, const Ty& right) {
  if (left.is(TyTag::I64) && right.is(TyTag::I64)) {
    if (op == ast::BinOp::Div) info.int_div_exprs.insert(id);
    if (op == ast::BinOp::Rem) info.int_rem_exprs.insert(id);
  } else if (left.is(TyTag::String) && right.is(TyTag::String) && op == ast::BinOp::Add) {
    info.str_concat_exprs.insert(id);
  } else if (lowers_by_operand_type(op) && (left.is(TyTag::Param) || right.is(TyTag::Param)) &&
             !left.is(TyTag::Unknown) && !right.is(TyTag::Unknown)) {
    info.dynamic_arith_exprs.insert(id);
  }
}

// The facts of a binary operator expression. Kept out of line: `infer`
// recurses through binary operators once per nesting level, and the set
// insertions would widen every one of those frames.
[[gnu::noinline]] void record_binary_facts(TypeInfo& info, ast::ExprId id, ast::BinOp op, const Ty& left,
                                           const Ty& right) {
  const bool equality = op == ast::BinOp::Eq || op == ast::BinOp::Ne;
  if ((is_primitive(left) && is_primitive(right)) || (equality && (never_table(left) || never_table(right)))) {
    info.primitive_op_exprs.insert(id);
  }
  record_arith_facts(info, id, op, left, right);
}

// The operand of `/`, `%` or `+` whose unknown type leaves the Lua
// operation undecided (integer or float division, addition or
// concatenation); none when the other operand settles it.
const ast::Expr* undecided_operand(ast::BinOp op, const Ty& left, const ast::Expr& lhs, const Ty& right,
                                   const ast::Expr& rhs) {
  if (!lowers_by_operand_type(op)) return nullptr;
  if (!left.is(TyTag::Unknown) && !right.is(TyTag::Unknown)) return nullptr;
  // A float operand makes `/` and `%` float operations, and a number makes
  // `+` an addition, whatever the other operand is.
  const bool settled = op == ast::BinOp::Add ? left.is_numeric() || right.is_numeric()
                                             : left.is(TyTag::F64) || right.is(TyTag::F64);
  if (settled) return nullptr;
  return left.is(TyTag::Unknown) ? &lhs : &rhs;
}

}  // namespace

Ty Tc::infer(const ast::Expr& expr) {
  return std::visit(
      [&](const auto& kind) -> Ty {
        using Kind = std::decay_t<decltype(kind)>;
        using K = ast::ExprKind;
        if constexpr (std::is_same_v<Kind, K::Int>) {
          return Ty::i64();
        } else if constexpr (std::is_same_v<Kind, K::Float>) {
          return Ty::f64();
        } else if constexpr (std::is_same_v<Kind, K::Str>) {
          return Ty::string();
        } else if constexpr (std::is_same_v<Kind, K::Bool>) {
          return Ty::boolean();
        } else if constexpr (std::is_same_v<Kind, K::VecLit>) {
          if (auto placed = branch_list_places.find(expr.id); placed != branch_list_places.end()) {
            const Ty place = std::move(placed->second);
            branch_list_places.erase(placed);
            return infer_vec_literal(kind.elements, place);
          }
          return infer_vec_literal(kind.elements, std::nullopt);
        } else if constexpr (std::is_same_v<Kind, K::Closure>) {
          Ty fn = infer_closure(expr.range, kind.params, kind.return_type, kind.body, ClosureContext{});
          err(expr.range, std::string(kClosureEscape));
          return fn;
        } else if constexpr (std::is_same_v<Kind, K::Path>) {
          return infer_path(expr, kind);
        } else if constexpr (std::is_same_v<Kind, K::Unary>) {
          return infer_unary(expr, kind);
        } else if constexpr (std::is_same_v<Kind, K::Binary>) {
          const std::size_t reported = error_mark();
          Ty left = infer(*kind.lhs);
          Ty right = infer(*kind.rhs);
          check_if_value(*kind.lhs, left);
          check_if_value(*kind.rhs, right);
          // A function whose value has no type of its own (`print`, which
          // takes any number of values) is still no number, string or
          // boolean: as an operand it failed in Lua.
          // (Out of line: this frame is on the stack once per nested operand.)
          bool function_operand = false;
          if (kind.op != ast::BinOp::Eq && kind.op != ast::BinOp::Ne) {
            function_operand = report_function_operand(*kind.lhs, left);
            function_operand = report_function_operand(*kind.rhs, right) || function_operand;
          }
          if (error_mark() == reported && !function_operand) {
            check_branching_operands(kind.op, left, *kind.lhs, right, *kind.rhs);
          }
          // An operand left unknown by an earlier error is not asked about.
          if (error_mark() == reported && !function_operand) {
            if (const ast::Expr* undecided = undecided_operand(kind.op, left, *kind.lhs, right, *kind.rhs)) {
              ask_for_annotation(*undecided);
            }
          }
          if (kind.op == ast::BinOp::In) {
            if (right.is(TyTag::HashMap)) check_map_key(left, kind.lhs->range);
            switch (right.tag()) {
              case TyTag::Vec: info.contains_kinds[expr.id] = ContainsKind::Vec; break;
              case TyTag::HashMap: info.contains_kinds[expr.id] = ContainsKind::HashMap; break;
              case TyTag::String: info.contains_kinds[expr.id] = ContainsKind::String; break;
              case TyTag::Iterator: info.contains_kinds[expr.id] = ContainsKind::Iterator; break;
              default: break;
            }
          }
          record_binary_facts(info, expr.id, kind.op, left, right);
          Ty result = infer_binary(kind.op, left, right, expr.range);
          if (kind.op == ast::BinOp::Coalesce) check_coalesce_sides(expr, left, right);
          // `o ?? 0` on an `Option<f64>` (or an `Option<i64>` with a float
          // default) may give either side, so its value is made a float.
          if (kind.op == ast::BinOp::Coalesce && result.is(TyTag::F64) &&
              (right.is(TyTag::I64) || (left.is(TyTag::Option) && left.first().is(TyTag::I64)))) {
            widen_to_float(expr);
          }
          return result;
        } else if constexpr (std::is_same_v<Kind, K::Loop>) {
          return widen_joined(expr, infer_loop(expr, *kind.body));
        } else if constexpr (std::is_same_v<Kind, K::Call>) {
          return infer_call(expr);
        } else if constexpr (std::is_same_v<Kind, K::MethodCall>) {
          return infer_method_call_expr(expr, kind);
        } else if constexpr (std::is_same_v<Kind, K::Field>) {
          return infer_field(expr, kind);
        } else if constexpr (std::is_same_v<Kind, K::StructLit>) {
          std::vector<Ty> values;
          values.reserve(kind.fields.size());
          for (const auto& field : kind.fields) {
            values.push_back(infer(field.second));
            check_if_value(field.second, values.back());
          }
          auto it = hir.expr_targets.find(expr.id);
          if (it == hir.expr_targets.end()) return Ty::unknown();
          const GenericBindings bound = widen_struct_fields(kind, values, it->second);
          if (auto variant = resolved_enum_variant_ids(hir, it->second)) return applied_type(variant->first, bound);
          if (it->second.is_def() && it->second.id < hir.defs.size() &&
              hir.defs[it->second.id].kind.tag == hir::DefKind::Tag::Struct) {
            return applied_type(it->second.as_def(), bound);
          }
          return Ty::unknown();
        } else if constexpr (std::is_same_v<Kind, K::MapLit>) {
          return infer_map_literal(kind);
        } else if constexpr (std::is_same_v<Kind, K::Try>) {
          Ty inner = infer(*kind.inner);
          if (inner.is(TyTag::Option) || inner.is(TyTag::Result)) check_try_return(expr, inner);
          if (inner.is(TyTag::Option)) return inner.first();
          if (inner.is(TyTag::Result)) {
            info.result_try_exprs.insert(expr.id);
            return inner.first();
          }
          // A value an earlier error left unknown is not asked about again.
          if (!inner.is(TyTag::Unknown) || !rooted_in_reported_unknown(*kind.inner)) {
            err(kind.inner->range, "`?` operator requires `Result` or `Option`, found `" + inner.name() + "`");
          }
          return Ty::unknown();
        } else if constexpr (std::is_same_v<Kind, K::Match>) {
          return widen_joined(expr, infer_match(expr, kind));
        } else if constexpr (std::is_same_v<Kind, K::Range>) {
          for (const ast::Expr* bound : {kind.lo.get(), kind.hi.get()}) {
            if (!bound) continue;
            Ty ty = infer(*bound);
            if (ty.is_open() || ty.is(TyTag::I64)) continue;
            err(bound->range, "range bound must be integer-compatible, found `" + ty.name() + "`");
          }
          IterSource source{Ty::i64().name(), expr.range,
                            kind.inclusive ? IterSourceKind::RangeInclusive : IterSourceKind::Range};
          return Ty::iterator(Ty::i64(), IterDraft::from_source(std::move(source)));
        } else if constexpr (std::is_same_v<Kind, K::Index>) {
          return infer_index(expr, kind);
        } else if constexpr (std::is_same_v<Kind, K::If> || std::is_same_v<Kind, K::IfLet>) {
          return infer_if_chain(expr);
        } else if constexpr (std::is_same_v<Kind, K::Block>) {
          Ty type = check_block(*kind.block);
          if (endless_blocks.contains(kind.block.get())) endless_values.insert(expr.id);
          return type;
        } else if constexpr (std::is_same_v<Kind, K::Assign>) {
          return infer_assign(expr, kind);
        } else {
          static_assert(sizeof(Kind) == 0, "every expression kind is typed");
        }
      },
      static_cast<const ast::ExprKind::variant&>(expr.kind));
}

Ty Tc::infer_path(const ast::Expr& expr, const ast::ExprKind::Path& path) {
  auto it = hir.expr_targets.find(expr.id);
  if (it == hir.expr_targets.end()) return Ty::unknown();
  const Target& target = it->second;
  if (target.tag == Target::Tag::Local) {
    if (path.segments.empty()) return Ty::unknown();
    if (auto held = function_locals.find(target.as_local()); held != function_locals.end()) {
      // Passed on, the local is the function itself.
      PendingFunctionValue value = held->second;
      value.range = expr.range;
      value.written = path.segments.front();
      pending_function_values.insert_or_assign(expr.id, std::move(value));
    }
    const Ty* bound = scopes.lookup(path.segments.front());
    return bound ? *bound : Ty::unknown();
  }
  // A unit variant used as a value has its enum's type. A tuple variant,
  // even one of no values, is built by calling it: named alone it is no
  // value of its enum.
  if (auto variant = resolved_enum_variant_ids(hir, target)) {
    auto payload = variant_payloads.find(variant->second);
    if (payload != variant_payloads.end() && payload->second.kind == VariantPayload::Kind::Tuple) {
      const std::string written = hir::join_path(path.segments);
      err(expr.range, "`" + written + "` is a tuple variant: build it by calling it, as `" + written + "(...)`");
      return Ty::unknown();
    }
    return named_type(variant->first);
  }
  if (target.is_def() && target.id < hir.defs.size()) {
    const auto tag = hir.defs[target.id].kind.tag;
    if (tag == hir::DefKind::Tag::Struct || tag == hir::DefKind::Tag::Enum) return named_type(target.as_def());
    if (tag == hir::DefKind::Tag::TraitMethod) {
      err(expr.range, trait_function_message(path, hir.defs[target.id]));
      return Ty::unknown();
    }
    // These methods exist only as the code their calls are lowered to: an
    // option is a plain Lua value with no methods, and no runtime function
    // maps a result. As a value the path would read a table that is not
    // there when the program runs.
    using L = builtins::LanguageItem;
    if (auto item = hir.language_item(target.as_def());
        item && (*item == L::ResultMap || (*item >= L::OptionMap && *item <= L::OptionIsNone))) {
      const std::string written = hir::join_path(path.segments);
      err(expr.range, "`" + written + "` cannot be used as a value; call it as a method, or wrap it in a closure");
      return Ty::unknown();
    }
    return function_value(expr, path, target.as_def());
  }
  // An extern function is a Lua function like any other: as a value it has
  // the type its declaration gives, as a free function's value does.
  if (target.tag == Target::Tag::Extern) {
    const hir::DefData* def = definition_for_target(hir, target);
    return def ? function_value(expr, path, def->id) : Ty::unknown();
  }
  // The constructors named without a call are functions of one value (the
  // code generator gives the runtime's own): typed as results or as
  // nothing, they passed for the values they build and failed in Lua.
  if (is_builtin(target, core::BuiltinId::Ok) || is_builtin(target, core::BuiltinId::Err)) {
    return Ty::fn({Ty::unknown()}, Ty::result(Ty::unknown(), Ty::unknown()));
  }
  if (is_builtin(target, core::BuiltinId::Some)) return Ty::fn({Ty::unknown()}, Ty::option(Ty::unknown()));
  if (is_builtin(target, core::BuiltinId::None)) return Ty::option(Ty::unknown());
  return Ty::unknown();
}

Ty Tc::function_value(const ast::Expr& expr, const ast::ExprKind::Path& path, hir::DefId def) {
  using Tag = hir::DefKind::Tag;
  const auto tag = hir.defs[def.value].kind.tag;
  if (tag != Tag::Function && tag != Tag::ExternFunction && tag != Tag::Method) return Ty::unknown();
  auto sig = fn_sigs.find(def);
  if (sig == fn_sigs.end() || !sig->second) return Ty::unknown();
  std::shared_ptr<const FnSig> held = sig->second;
  std::vector<Ty> params = *held->params;
  if (takes_receiver(def)) {
    // A method named by its path is the function its calls run, with the
    // value it is called on as its first parameter.
    auto receiver = method_receiver_type(def, *held);
    if (!receiver) {
      err(expr.range, "`" + hir::join_path(path.segments) +
                          "` cannot be used as a value; call it as a method, or wrap it in a closure");
      return Ty::unknown();
    }
    params.insert(params.begin(), std::move(*receiver));
  }
  Ty value = Ty::fn(std::move(params), held->ret);
  if (held->generics->empty() && !held->variadic) return value;
  // Its type parameters are fixed by the function type of the place the
  // value goes to, or by the calls of the local a `let` binds it to; until
  // then they are open, and a value that reaches neither is refused once
  // the program is checked. `print` and its kind take a template and any
  // number of values, which no function type says: they are only called.
  pending_function_values.insert_or_assign(
      expr.id, PendingFunctionValue{value, held, hir::join_path(path.segments), expr.range, def});
  if (held->variadic) return Ty::unknown();
  return subst_ty_changed(value, GenericBindings{}).value_or(value);
}

bool Tc::bind_function_local(const ast::Stmt::Let& let) {
  auto pending = pending_function_values.find(let.init.id);
  if (pending == pending_function_values.end()) return false;
  auto local = hir.binding_target(let.name_range);
  if (!local) return false;
  function_locals.insert_or_assign(*local, pending->second);
  pending_function_values.erase(pending);
  return true;
}

std::optional<Ty> Tc::method_receiver_type(hir::DefId method, const FnSig& sig) const {
  const hir::DefData& data = hir.defs[method.value];
  const hir::DefId owner = data.kind.owner();
  if (owner.value >= hir.defs.size()) core::internal_stop("method owner outside the program");
  const hir::DefData& type = hir.defs[owner.value];
  auto standard = hir.builtin_module();
  if (!standard || type.module != *standard) {
    if (auto own = impl_receiver_types.find(method); own != impl_receiver_types.end()) return own->second;
    return named_type(owner);
  }
  // The standard types' impls declare their parameters first.
  auto param = [&](std::size_t i) {
    if (i >= sig.generics->size()) return Ty::unknown();
    const ast::GenericParam& generic = (*sig.generics)[i];
    return Ty::param(generic.id, generic.name);
  };
  if (type.name == "String") return Ty::string();
  if (type.name == "Vec") return Ty::vec(param(0));
  if (type.name == "Option") return Ty::option(param(0));
  if (type.name == "Result") return Ty::result(param(0), param(1));
  if (type.name == "HashMap") return Ty::hash_map(param(0), param(1));
  // An iterator of no chain known here: the runtime's iterator values.
  if (type.name == "Iter") return Ty::iterator(param(0), nullptr);
  return std::nullopt;
}

std::optional<Ty> Tc::function_value_result(const PendingFunctionValue& held, const Ty& place) {
  if (held.sig->variadic || !place.is(TyTag::Fn) || !held.fn.is(TyTag::Fn)) return std::nullopt;
  const auto taken = held.fn.list();
  const auto given = place.list();
  if (taken.size() != given.size()) return std::nullopt;
  GenericBindings own;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (!unify_generic(taken[i], given[i], own)) return std::nullopt;
  }
  for (const auto& generic : *held.sig->generics) {
    auto bound = own.find(generic.id);
    if (bound == own.end() || bound->second.is(TyTag::Unknown)) return std::nullopt;
  }
  Ty result = subst_ty_changed(held.fn.first(), own).value_or(held.fn.first());
  if (result.is(TyTag::Unknown)) return std::nullopt;
  return result;
}

void Tc::settle_function_value(const Ty& place, const ast::Expr& value) {
  auto pending = pending_function_values.find(value.id);
  if (pending == pending_function_values.end() || !place.is(TyTag::Fn)) return;
  const PendingFunctionValue& held = pending->second;
  if (held.sig->variadic) {
    const std::string written = held.written;
    pending_function_values.erase(pending);
    err(value.range, "`" + written + "` takes any number of values, which no function type says; call it, or bind it "
                                     "with `let` and call that");
    return;
  }
  GenericBindings bindings;
  const bool conflict = !unify_generic(held.fn, place, bindings);
  // Each parameter must come out a type the value can be checked against:
  // a place whose own parameters are still open leaves it pending, for the
  // call that binds them.
  for (const auto& generic : *held.sig->generics) {
    auto bound = bindings.find(generic.id);
    if (bound == bindings.end() || bound->second.is(TyTag::Unknown)) return;
    if (bound->second.is(TyTag::Param) && !gen_bounds.contains(bound->second.param_id())) return;
  }
  const Ty instance = subst_ty_changed(held.fn, bindings).value_or(held.fn);
  const Ty open = subst_ty_changed(held.fn, GenericBindings{}).value_or(held.fn);
  const std::string written = held.written;
  const auto generics = held.sig->generics;
  const auto bounds = held.sig->bounds;
  const auto bound_args = held.sig->bound_args;
  pending_function_values.erase(pending);
  // A shape that differs anyway is reported as the value's misfit.
  if (!compatible(place, open)) return;
  if (conflict || !compatible(place, instance) || narrows_to_integer(place, instance) ||
      narrows_to_integer(instance, place)) {
    err(value.range, "`" + written + "` is `" + instance.name() + "` here, which is no `" + place.name() + "`");
    return;
  }
  check_bound_satisfaction([&] { return written; }, *generics, bounds, bound_args, bindings, value.range);
}

void Tc::report_unsettled_function_values() {
  if (pending_function_values.empty()) return;
  // A value whose use was already refused (as an operand, a field's base,
  // a misfit argument) is not reported again.
  std::set<std::pair<std::uint32_t, std::uint32_t>> reported;
  for (const auto& diag : diagnostics) {
    if (diag.structured.file && diag.structured.range) {
      reported.emplace(*diag.structured.file, diag.structured.range->start);
    }
  }
  for (const auto& [id, held] : pending_function_values) {
    auto near = reported.lower_bound({held.range.file, held.range.start});
    if (near != reported.end() && near->first == held.range.file && near->second < held.range.start + held.range.len) {
      continue;
    }
    if (held.sig->variadic) {
      err(held.range, "`" + held.written +
                          "` takes any number of values, which no function type says; call it, or bind it with `let` "
                          "and call that");
      continue;
    }
    err(held.range, "`" + held.written +
                        "` is generic and its type parameters are not fixed here: use it as a value only where a "
                        "function type is written for it, such as an annotated `let` or a parameter");
  }
  pending_function_values.clear();
}

Ty Tc::function_value_type(hir::DefId def) const {
  // A method that takes `self` is no function of its written parameters,
  // and a variadic one has no parameter list to write.
  using Tag = hir::DefKind::Tag;
  const auto tag = hir.defs[def.value].kind.tag;
  if (tag != Tag::Function && tag != Tag::ExternFunction && tag != Tag::Method) return Ty::unknown();
  if (takes_receiver(def)) return Ty::unknown();
  auto sig = fn_sigs.find(def);
  if (sig == fn_sigs.end() || !sig->second) return Ty::unknown();
  const FnSig& held = *sig->second;
  if (held.variadic) return Ty::unknown();
  Ty value = Ty::fn(*held.params, held.ret);
  if (held.generics->empty()) return value;
  // A generic function's value is still a function of so many parameters:
  // its type parameters, which no call binds here, are left open, so it
  // fits any function type of its shape and nothing that is no function.
  return subst_ty_changed(value, GenericBindings{}).value_or(value);
}

std::optional<std::string> Tc::function_path_text(const ast::Expr& expr) const {
  const auto* path = std::get_if<ast::ExprKind::Path>(&expr.kind);
  if (path == nullptr) return std::nullopt;
  auto it = hir.expr_targets.find(expr.id);
  if (it == hir.expr_targets.end()) return std::nullopt;
  const hir::DefData* def = definition_for_target(hir, it->second);
  if (def == nullptr) return std::nullopt;
  using Tag = hir::DefKind::Tag;
  const auto tag = def->kind.tag;
  // A trait's own method is refused as a value wherever it is named.
  if (tag != Tag::Function && tag != Tag::ExternFunction && tag != Tag::Method) {
    return std::nullopt;
  }
  return hir::join_path(path->segments);
}

bool Tc::report_function_operand(const ast::Expr& operand, const Ty& ty) {
  if (!ty.is(TyTag::Unknown)) return false;
  auto function = function_path_text(operand);
  if (!function) return false;
  err(operand.range, "`" + *function + "` is a function and cannot be an operand");
  return true;
}

Ty Tc::infer_unary(const ast::Expr& expr, const ast::ExprKind::Unary& unary) {
  const std::size_t reported = error_mark();
  Ty operand = infer(*unary.operand);
  // An `if` or `match` operand whose branches disagree: each branch is held
  // to what the operator takes (any number, for `-`).
  if (operand.is(TyTag::Unknown) && error_mark() == reported) {
    const bool negation = unary.op != ast::UnaryOp::Not;
    const Ty place = negation ? Ty::i64() : Ty::boolean();
    check_branch_values(place, *unary.operand, [&](const Ty& found) {
      return std::string(negation ? "operand of `-` must be a number" : "operand of `!` must be `bool`") +
             ", found `" + found.name() + "`";
    });
  }
  if (unary.op == ast::UnaryOp::Not) {
    if (operand.is(TyTag::Bool)) info.primitive_op_exprs.insert(expr.id);
    expect_bool(operand, expr.range, "operand of `!`");
    return Ty::boolean();
  }
  if (operand.is_numeric()) {
    info.primitive_op_exprs.insert(expr.id);
  } else if (operand.is(TyTag::Named)) {
    // A user type negates through its `Neg` impl, like the binary operators.
    auto traits = hir.type_traits.find(operand.def());
    if (traits == hir.type_traits.end() || !traits->second.contains(hir::TraitTarget::builtin(core::BuiltinTrait::Neg))) {
      invalid_binary(expr.range, "type `" + operand.name() + "` does not implement operator trait `Neg`");
      return Ty::unknown();
    }
    auto method = hir.methods.find(std::pair<hir::DefId, std::string_view>{operand.def(), "neg"});
    if (method == hir.methods.end()) {
      // The impl without its method gives the type no metamethod.
      invalid_binary(expr.range,
                     "type `" + operand.name() + "` does not implement operator trait `Neg`: its impl has no method `neg`");
      return Ty::unknown();
    }
    if (auto sig = method_sigs.find(method->second); sig != method_sigs.end() && sig->second) return sig->second->ret;
  } else if (operand.is(TyTag::Param)) {
    // A parameter's value negates when its bound says it does; its callers
    // are then held to that bound.
    auto bounds = gen_bounds.find(operand.param_id());
    const bool bounded = bounds != gen_bounds.end() &&
                         std::find(bounds->second.begin(), bounds->second.end(),
                                   hir::TraitTarget::builtin(core::BuiltinTrait::Neg)) != bounds->second.end();
    if (!bounded) {
      invalid_binary(expr.range, "type `" + operand.name() + "` does not implement operator trait `Neg`");
      return Ty::unknown();
    }
  } else if (!operand.is(TyTag::Unknown)) {
    err(expr.range, "cannot negate `" + operand.name() + "`");
  }
  return operand;
}

Ty Tc::infer_loop(const ast::Expr& expr, const ast::Block& body) {
  loop_breaks.emplace_back(std::vector<BreakValue>{});
  open_loop_int_breaks.emplace_back(loop_breaks.size(), std::vector<const ast::Expr*>{});
  check_block(body);
  std::vector<BreakValue> breaks = std::move(*loop_breaks.back());
  loop_breaks.pop_back();
  if (!open_loop_int_breaks.back().second.empty()) {
    loop_int_breaks.insert_or_assign(expr.id, std::move(open_loop_int_breaks.back().second));
  }
  open_loop_int_breaks.pop_back();
  if (breaks.empty()) endless_values.insert(expr.id);
  auto refuse = [&](const BreakValue& value, const Ty& expected) {
    err(value.value != nullptr ? value.value->range : expr.range,
        "incompatible `break` value: expected `" + expected.name() + "`, found `" + value.ty.name() + "`");
  };
  Ty result = Ty::unknown();
  bool refused = false;
  for (const BreakValue& value : breaks) {
    if (auto joined = join_types(result, value.ty)) {
      result = std::move(*joined);
      continue;
    }
    refuse(value, result);
    refused = true;
    // The next value starts afresh.
    result = Ty::unknown();
  }
  if (refused) return result;
  std::vector<JoinSide> sides;
  sides.reserve(breaks.size());
  for (const BreakValue& value : breaks) sides.push_back({value.value, value.ty});
  if (const JoinSide* misfit = settle_sides(result, sides)) {
    refuse(breaks[static_cast<std::size_t>(misfit - sides.data())], result);
  }
  return result;
}

namespace {

// The then block and the else branch of an `if` or an `if let`.
struct IfParts {
  const ast::Block* then_block;
  const ast::Box<ast::ElseBranch>* else_branch;
};

std::optional<IfParts> if_parts(const ast::Expr& expr) {
  if (const auto* plain = std::get_if<ast::ExprKind::If>(&expr.kind)) {
    return IfParts{plain->then_block.get(), &plain->else_branch};
  }
  if (const auto* pattern = std::get_if<ast::ExprKind::IfLet>(&expr.kind)) {
    return IfParts{pattern->then_block.get(), &pattern->else_branch};
  }
  return std::nullopt;
}

// The `if` or `if let` an `else if` goes on with; none at a plain `else`.
const ast::Expr* next_link(const ast::Box<ast::ElseBranch>& branch) {
  if (!branch) return nullptr;
  const auto* chained = std::get_if<ast::ElseBranch::If>(&*branch);
  if (chained == nullptr || !if_parts(chained->expr)) return nullptr;
  return &chained->expr;
}

}  // namespace

Ty Tc::infer_if_chain(const ast::Expr& head) {
  // The links are checked one after the other, not by recursion: a chain
  // is as long as its source, and each link would cost a frame.
  std::vector<IfLink> links;
  for (const ast::Expr* at = &head; at != nullptr; at = next_link(*links.back().else_branch)) {
    const IfParts parts = *if_parts(*at);
    Ty then_type;
    if (const auto* plain = std::get_if<ast::ExprKind::If>(&at->kind)) {
      Ty cond = infer(*plain->cond);
      expect_bool(cond, plain->cond->range, "`if` condition");
      then_type = check_block(*plain->then_block);
    } else {
      const auto& pattern = std::get<ast::ExprKind::IfLet>(at->kind);
      Ty value = infer(*pattern.value);
      const std::size_t mark = diagnostics.size();
      check_pattern_type(*pattern.pattern, value, pattern.value->range);
      push();
      bind_pattern(*pattern.pattern, value);
      quiet_failed_pattern(*pattern.pattern, mark);
      then_type = check_block(*pattern.then_block);
      pop();
    }
    links.push_back({at, parts.then_block, parts.else_branch, std::move(then_type)});
  }
  const ast::Box<ast::ElseBranch>& last_else = *links.back().else_branch;
  Ty else_type = infer_else(last_else);
  if (links.size() > 1 && last_else && std::holds_alternative<ast::ElseBranch::Block>(*last_else)) {
    return join_if_chain(head, links, std::move(else_type));
  }
  // A single `if`, or a chain that may give no value: each link is the
  // join of its then block and the rest of the chain.
  Ty type = std::move(else_type);
  for (std::size_t i = links.size(); i-- > 0;) {
    if (i + 1 < links.size()) note_chained_value(*links[i + 1].expr, type);
    type = widen_joined(*links[i].expr, if_value(*links[i].expr, *links[i].then_block, *links[i].else_branch,
                                                  std::move(links[i].then_type), std::move(type)));
  }
  return type;
}

Ty Tc::join_if_chain(const ast::Expr& head, const std::vector<IfLink>& links, Ty else_type) {
  const ast::Block& else_block = std::get<ast::ElseBranch::Block>(**links.back().else_branch).block;
  // Each side's value, none for a block without a tail; a block that
  // leaves (`{ return x; }`) is typed unit but gives no value.
  std::vector<JoinSide> sides;
  sides.reserve(links.size() + 1);
  auto add_side = [&](const ast::Block& block, Ty type) {
    if (endless_blocks.contains(&block) && type.is(TyTag::Unit)) type = Ty::never();
    sides.push_back({block.tail ? block.tail.get() : nullptr, std::move(type)});
  };
  for (const IfLink& link : links) add_side(*link.then_block, link.then_type);
  add_side(else_block, std::move(else_type));
  // A link whose then block and every later branch leave gives no value.
  bool leaves = endless_blocks.contains(&else_block);
  for (std::size_t i = links.size(); i-- > 0;) {
    leaves = leaves && endless_blocks.contains(links[i].then_block);
    if (leaves) endless_values.insert(links[i].expr->id);
  }
  auto disagree = [&](const ast::Expr* at, const Ty& before, const Ty& after) {
    branch_disagreements.insert_or_assign(
        head.id, BranchDisagreement{at != nullptr ? at->range : head.range, "`if` and `else` have incompatible types `" +
                                                                              before.name() + "` and `" +
                                                                              after.name() + "`"});
  };
  // The join of every side but the one at `skipped`, all of which join.
  auto join_without = [&](std::size_t skipped) {
    std::optional<Ty> joined;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      if (k == skipped) continue;
      joined = joined ? join_types(*joined, sides[k].ty).value_or(*joined) : sides[k].ty;
    }
    return joined.value_or(Ty::unknown());
  };
  // One type from every side, as the arms of a `match`: the first side that
  // has none with those before it is the one shown.
  Ty joined = sides.front().ty;
  for (std::size_t k = 1; k < sides.size(); ++k) {
    auto next = join_types(joined, sides[k].ty);
    if (!next) {
      disagree(sides[k].expr, joined, sides[k].ty);
      return Ty::unknown();
    }
    joined = std::move(*next);
  }
  // Each side is then held to that type where it stands, and named beside
  // what the other sides make: the first side before them, a later one after.
  if (const JoinSide* misfit = settle_sides(joined, sides)) {
    const auto k = static_cast<std::size_t>(misfit - sides.data());
    const Ty others = join_without(k);
    if (k == 0) {
      disagree(misfit->expr, misfit->ty, others);
    } else {
      disagree(misfit->expr, others, misfit->ty);
    }
  }
  // Every link gives the chain's value, so one placed later (a written
  // `f64`) reaches the sides through each of them.
  for (std::size_t i = 1; i < links.size(); ++i) note_chained_value(*links[i].expr, joined);
  if (joined.is(TyTag::F64)) {
    for (const IfLink& link : links) widen_to_float(*link.expr);
  }
  return joined;
}

void Tc::note_chained_value(const ast::Expr& link, const Ty& type) {
  note_branch_value(link, type);
  if (type.is(TyTag::I64)) int_branch_values.insert(link.id);
}

Ty Tc::infer_else(const ast::Box<ast::ElseBranch>& branch) {
  if (!branch) return Ty::unit();
  if (const auto* block = std::get_if<ast::ElseBranch::Block>(&*branch)) return check_block(block->block);
  const ast::Expr& chained = std::get<ast::ElseBranch::If>(*branch).expr;
  Ty type = infer(chained);
  note_chained_value(chained, type);
  return type;
}

Ty Tc::if_value(const ast::Expr& expr, const ast::Block& then_block, const ast::Box<ast::ElseBranch>& else_branch,
                Ty then_type, Ty else_type) {
  const bool then_leaves = endless_blocks.contains(&then_block);
  const bool else_leaves = else_branch && else_never_ends(*else_branch, else_type);
  if (then_leaves && else_leaves) endless_values.insert(expr.id);
  // A block that leaves (`{ return x; }`) is typed unit, but gives no
  // value: the other branch makes the type.
  if (then_leaves && then_type.is(TyTag::Unit)) then_type = Ty::never();
  if (else_leaves && else_type.is(TyTag::Unit)) else_type = Ty::never();
  if (!else_branch) return if_result(then_type, else_type);
  // Each side's value; none for a block without a tail, which gives unit
  // (or leaves) and has no range of its own.
  const ast::Expr* then_value = then_block.tail ? then_block.tail.get() : nullptr;
  const ast::Expr* else_value = nullptr;
  if (const auto* block = std::get_if<ast::ElseBranch::Block>(&*else_branch)) {
    if (block->block.tail) else_value = block->block.tail.get();
  } else {
    else_value = &std::get<ast::ElseBranch::If>(*else_branch).expr;
  }
  auto disagree = [&](const ast::Expr* at) {
    branch_disagreements.insert_or_assign(
        expr.id, BranchDisagreement{at != nullptr ? at->range : expr.range, "`if` and `else` have incompatible types `" +
                                                                              then_type.name() + "` and `" +
                                                                              else_type.name() + "`"});
  };
  auto joined = join_types(then_type, else_type);
  if (!joined) {
    // Shown at the else branch's value; a block without one at the whole `if`;
    // in an `else if` chain, at the first branch that differs.
    const ast::Expr* at = else_value;
    if (at != nullptr && std::holds_alternative<ast::ElseBranch::If>(*else_branch)) {
      if (const ast::Expr* branch = first_branch_refusing(then_type, *at)) at = branch;
    }
    disagree(at);
    return Ty::unknown();
  }
  const std::vector<JoinSide> sides{{then_value, then_type}, {else_value, else_type}};
  if (const JoinSide* misfit = settle_sides(*joined, sides)) disagree(misfit->expr);
  return *joined;
}

Ty Tc::if_result(const Ty& then_type, const Ty& else_type) {
  if (!compatible(then_type, else_type)) return Ty::unknown();
  if (then_type.is_open()) return else_type;
  return branch_type(then_type, else_type);
}

// The receiver is typed and linted before `?.` unwraps it; the call's
// type is wrapped back into an `Option` once, never nested.
Ty Tc::infer_method_call_expr(const ast::Expr& expr, const ast::ExprKind::MethodCall& call) {
  const std::size_t reported = error_mark();
  Ty receiver = infer(*call.receiver);
  lint_method_call(expr, *call.receiver, call.extra->method);
  if (call.optional()) receiver = unwrap_optional(receiver, call.receiver->range);
  // Which method a receiver of unknown type means (a standard one, a
  // user type's, a trait's) cannot be told; an unknown left by an earlier
  // error is not asked about again.
  if (receiver.is(TyTag::Unknown) && error_mark() == reported) {
    if (auto function = function_path_text(*call.receiver)) {
      err(expr.range, "`" + *function + "` is a function and has no method `" + call.extra->method + "`");
    } else {
      ask_for_annotation(*call.receiver);
    }
  }
  Ty result = infer_method_call(receiver, expr, call);
  if (call.optional() && !result.is(TyTag::Option)) result = Ty::option(std::move(result));
  return result;
}

Ty Tc::unwrap_optional(const Ty& ty, const ast::SourceRange& range) {
  if (ty.is(TyTag::Option)) return ty.first();
  if (!ty.is(TyTag::Unknown)) err(range, "optional chaining requires `Option`, found `" + ty.name() + "`");
  return Ty::unknown();
}

Ty Tc::infer_field(const ast::Expr& expr, const ast::ExprKind::Field& field) {
  Ty base = infer(*field.base);
  const bool base_unknown = base.is(TyTag::Unknown);
  if (field.optional()) base = unwrap_optional(base, field.base->range);
  Ty result = Ty::unknown();
  if (base.is(TyTag::Named)) {
    auto fields = struct_fields.find(base.def());
    if (fields != struct_fields.end()) {
      bool found = false;
      for (const auto& candidate : fields->second) {
        if (candidate.name != field.name()) continue;
        // Whether the read may give nil is a fact of the declaration: a
        // field of parameter type holds nil when its argument is a unit.
        const Ty& declared = candidate.ty;
        if (declared.is(TyTag::Option) || declared.is(TyTag::Param) || declared.is(TyTag::Unit) ||
            declared.is(TyTag::Unknown)) {
          info.nilable_field_reads[expr.id] = base.def();
        }
        result = member_type(declared, type_arguments(base));
        found = true;
        break;
      }
      if (!found) err(expr.range, "struct `" + base.ident() + "` has no field `" + field.name() + "`");
    } else {
      err(expr.range, "type `" + base.name() + "` has no field `" + field.name() + "`");
    }
  } else if (base.is(TyTag::Param) || base.is(TyTag::Dyn)) {
    // Either stands for values of many types, whose fields no declaration
    // promises: the read would give nil, or index a number.
    err(expr.range, "type `" + base.name() + "` has no field `" + field.name() + "`: " +
                        (base.is(TyTag::Dyn) ? "a trait object has no fields" : "a type parameter has no fields"));
  } else if (!base.is_open() && !base.is(TyTag::Never)) {
    err(expr.range, "type `" + base.name() + "` has no field `" + field.name() + "`");
  } else if (base_unknown) {
    // A variadic function has no type to report, yet its value is a Lua
    // function all the same: the read would index it.
    if (auto function = function_path_text(*field.base)) {
      err(expr.range, "`" + *function + "` is a function and has no field `" + field.name() + "`");
    }
  }
  if (field.optional() && !result.is(TyTag::Option)) result = Ty::option(std::move(result));
  return result;
}

namespace {

// How the shared key rules read a literal key: its kind, its text and a
// `-` written before it; nothing for a key that is not such a literal.
struct KeyLiteral {
  text::LiteralKey kind;
  std::string_view text;
  bool negated = false;
};

std::optional<KeyLiteral> key_literal(const ast::Expr& key) {
  if (const auto* str = std::get_if<ast::ExprKind::Str>(&key.kind)) return KeyLiteral{text::LiteralKey::String, str->text};
  if (const auto* boolean = std::get_if<ast::ExprKind::Bool>(&key.kind)) {
    return KeyLiteral{text::LiteralKey::Bool, boolean->value ? "true" : "false"};
  }
  const ast::Expr* literal = &key;
  bool negated = false;
  if (const auto* unary = std::get_if<ast::ExprKind::Unary>(&key.kind); unary && unary->op == ast::UnaryOp::Neg) {
    literal = unary->operand.get();
    negated = true;
  }
  if (const auto* integer = std::get_if<ast::ExprKind::Int>(&literal->kind)) {
    return KeyLiteral{text::LiteralKey::Int, integer->text, negated};
  }
  if (const auto* real = std::get_if<ast::ExprKind::Float>(&literal->kind)) {
    return KeyLiteral{text::LiteralKey::Float, real->text, negated};
  }
  return std::nullopt;
}

}  // namespace

Ty Tc::infer_map_literal(const ast::ExprKind::MapLit& map, const std::optional<Ty>& expected) {
  Ty key = Ty::unknown();
  Ty value = Ty::unknown();
  std::vector<JoinSide> keys;
  std::vector<JoinSide> values;
  bool keys_refused = false;
  bool values_refused = false;
  for (const auto& [key_expr, value_expr] : map.entries) {
    Ty key_type = infer(key_expr);
    check_map_key(key_type, key_expr.range);
    Ty value_type = infer(value_expr);
    if (value_type.is(TyTag::I64)) int_branch_values.insert(value_expr.id);
    if (auto joined = join_types(key, key_type)) {
      key = std::move(*joined);
    } else {
      keys_refused = true;
      err(key_expr.range, "map key must be `" + key.name() + "`, found `" + key_type.name() + "`");
    }
    if (auto joined = join_types(value, value_type)) {
      value = std::move(*joined);
    } else {
      values_refused = true;
      err(value_expr.range, "map value must be `" + value.name() + "`, found `" + value_type.name() + "`");
    }
    literal_part_types.insert_or_assign(key_expr.id, key_type);
    literal_part_types.insert_or_assign(value_expr.id, value_type);
    keys.push_back({&key_expr, std::move(key_type)});
    values.push_back({&value_expr, std::move(value_type)});
  }
  if (!keys_refused) {
    if (const JoinSide* misfit = settle_sides(key, keys)) {
      err(misfit->expr->range, "map key must be `" + key.name() + "`, found `" + misfit->ty.name() + "`");
    }
  }
  if (!values_refused) {
    if (const JoinSide* misfit = settle_sides(value, values)) {
      err(misfit->expr->range, "map value must be `" + value.name() + "`, found `" + misfit->ty.name() + "`");
    }
  }
  // Lua leaves the order in which a table constructor stores its fields
  // open, so a key written twice could keep either value.
  std::map<std::string, const ast::Expr*> constant_keys;
  for (const auto& entry : map.entries) {
    const ast::Expr& key_expr = entry.first;
    const auto literal = key_literal(key_expr);
    if (!literal) continue;
    auto constant = text::constant_map_key(literal->kind, literal->text, literal->negated);
    if (!constant) continue;
    auto [first, fresh] = constant_keys.emplace(std::move(*constant), &key_expr);
    if (!fresh) {
      err(key_expr.range,
          text::repeated_map_key_message(text::written_map_key(literal->kind, literal->text, literal->negated),
                                         first->second->range.line));
    }
  }
  if (expected && expected->is(TyTag::HashMap) && expected->second().is(TyTag::F64)) {
    for (const JoinSide& side : values) {
      if (side.ty.is(TyTag::I64)) widen_to_float(*side.expr);
    }
  }
  return Ty::hash_map(std::move(key), std::move(value));
}

Ty Tc::infer_match(const ast::Expr& expr, const ast::ExprKind::Match& match) {
  Ty scrutinee = infer(*match.scrutinee);
  Ty result = Ty::unknown();
  bool endless = !match.arms.empty();
  bool first_arm = true;
  bool disagreed = false;
  std::vector<JoinSide> arms;
  for (const auto& arm : match.arms) {
    push();
    for (const auto& pattern : arm.patterns) {
      const std::size_t mark = diagnostics.size();
      check_pattern_type(pattern, scrutinee, arm.body.range);
      bind_pattern(pattern, scrutinee);
      quiet_failed_pattern(pattern, mark);
    }
    if (arm.patterns.size() > 1) check_alternative_bindings(arm, scrutinee);
    if (arm.guard) expect_bool(infer(*arm.guard), arm.guard->range, "match guard");
    Ty body = infer(arm.body);
    note_branch_value(arm.body, body);
    if (never_ends(arm.body, body)) {
      // A block that leaves (`{ return x; }`) is typed unit, but gives no
      // value: the other arms make the match's type.
      if (body.is(TyTag::Unit)) body = Ty::never();
    } else {
      endless = false;
    }
    if (body.is(TyTag::I64)) int_branch_values.insert(arm.body.id);
    pop();
    arms.push_back({&arm.body, body});
    if (first_arm) {
      result = body;
    } else if (auto joined = join_types(result, body)) {
      // An arm that leaves says nothing of the value's type: after an arm
      // whose type is not known yet (`Some(v) => v` of an option filled
      // later) the match stays unknown, not `!`, or its every use would be
      // refused.
      result = std::move(*joined);
    } else {
      disagreed = true;
      // The first arm that disagrees is the one shown; the arms after it
      // start afresh, so the match may still come out with a type.
      if (branch_disagreements.get(expr.id) == nullptr) {
        branch_disagreements.insert_or_assign(
            expr.id, BranchDisagreement{arm.body.range, "`match` arms have incompatible types `" + result.name() +
                                                            "` and `" + body.name() + "`"});
      }
      result = Ty::unknown();
    }
    first_arm = false;
  }
  if (!disagreed && !arms.empty()) {
    if (const JoinSide* misfit = settle_sides(result, arms)) {
      branch_disagreements.insert_or_assign(
          expr.id, BranchDisagreement{misfit->expr->range, "`match` arms have incompatible types `" + result.name() +
                                                               "` and `" + misfit->ty.name() + "`"});
    }
  }
  if (!match_is_exhaustive(match, scrutinee)) {
    report(core::DiagnosticCode::TypeMissingMatchArm, match.scrutinee->range, "non-exhaustive match");
  }
  if (endless) endless_values.insert(expr.id);
  return result;
}

namespace {

// Where a pattern binds `name`, if it does.
const ast::SourceRange* binding_range(const ast::Pattern& pattern, std::string_view name) {
  if (const auto* binding = std::get_if<ast::Pattern::Binding>(&pattern)) {
    return binding->name == name ? &binding->name_range : nullptr;
  }
  if (const auto* tuple = std::get_if<ast::Pattern::TupleStruct>(&pattern)) {
    for (const auto& element : tuple->elements)
      if (const auto* found = binding_range(element, name)) return found;
  }
  if (const auto* record = std::get_if<ast::Pattern::Struct>(&pattern)) {
    for (const auto& field : record->fields)
      if (const auto* found = binding_range(field.second, name)) return found;
  }
  return nullptr;
}

}  // namespace

// The body of an arm with alternatives reads its names whichever
// alternative matched, so each alternative binds the same names, with
// compatible types.
void Tc::check_alternative_bindings(const ast::MatchArm& arm, const Ty& scrutinee) {
  // Each alternative's names sorted by name, so reports follow that order.
  using Bound = std::vector<std::pair<std::string_view, Ty>>;
  std::vector<Bound> bound;
  for (const auto& pattern : arm.patterns) {
    push();
    bind_pattern(pattern, scrutinee);
    bound.push_back(scopes.innermost());
    pop();
  }
  auto find = [](const Bound& names, std::string_view name) -> const Ty* {
    auto at = std::lower_bound(names.begin(), names.end(), name,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    return at != names.end() && at->first == name ? &at->second : nullptr;
  };
  for (std::size_t i = 1; i < bound.size(); ++i) {
    for (const auto& [view, ty] : bound[0]) {
      const std::string name(view);
      const Ty* other = find(bound[i], name);
      if (!other) {
        const ast::SourceRange* at = binding_range(arm.patterns[0], name);
        report(core::DiagnosticCode::TypeMismatch, at ? *at : arm.body.range,
               "`" + name + "` is not bound in every alternative of the pattern");
      } else if (!compatible(ty, *other)) {
        const ast::SourceRange* at = binding_range(arm.patterns[i], name);
        report(core::DiagnosticCode::TypeMismatch, at ? *at : arm.body.range,
               "`" + name + "` has type `" + ty.name() + "` in one alternative of the pattern and `" +
                   other->name() + "` in another");
      }
    }
    for (const auto& [view, ty] : bound[i]) {
      const std::string name(view);
      if (find(bound[0], name)) continue;
      const ast::SourceRange* at = binding_range(arm.patterns[i], name);
      report(core::DiagnosticCode::TypeMismatch, at ? *at : arm.body.range,
             "`" + name + "` is not bound in every alternative of the pattern");
    }
  }
}

Ty Tc::infer_assign(const ast::Expr& expr, const ast::ExprKind::Assign& assign) {
  const std::size_t reported = error_mark();
  Ty target = infer(*assign.target);
  // A field assigned with `=` is written, not read: `rawget(...)` is no
  // place Lua can assign to.
  if (!assign.op) info.nilable_field_reads.erase(assign.target->id);
  Ty value = infer(*assign.value);
  check_if_value(*assign.value, value);
  // Only a name, a field or an index is a place; `1 = 2` or `f() = 2` would
  // reach Lua as an assignment that Lua refuses to load.
  // A path is a place only when it names a local: a function, `print` or
  // `Some` assigned to was replaced, and its next use failed in Lua.
  const auto& place = assign.target->kind;
  const auto named = hir.expr_targets.find(assign.target->id);
  const bool names_no_local = std::holds_alternative<ast::ExprKind::Path>(place) && named != hir.expr_targets.end() &&
                              named->second.tag != hir::ResolvedTarget::Tag::Local &&
                              named->second.tag != hir::ResolvedTarget::Tag::Error;
  if (names_no_local || (!std::holds_alternative<ast::ExprKind::Path>(place) &&
                         !std::holds_alternative<ast::ExprKind::Field>(place) &&
                         !std::holds_alternative<ast::ExprKind::Index>(place))) {
    err(assign.target->range, "cannot assign to this expression: only a variable, a field or an index can be assigned");
    return Ty::unit();
  }
  lint_assignment(*assign.target, *assign.value);
  // `x = 1` and `x += 1` with `x: f64` store a float either way.
  coerce_to_float(target, value, *assign.value);
  if (!assign.op) {
    auto mismatch = [&](const Ty& found) {
      return "cannot assign `" + found.name() + "` to `" + target.name() + "`";
    };
    check_value_fits(target, value, *assign.value, mismatch);
  } else {
    if (error_mark() == reported) check_branching_operands(*assign.op, target, *assign.target, value, *assign.value);
    if (error_mark() == reported) {
      if (const ast::Expr* undecided = undecided_operand(*assign.op, target, *assign.target, value, *assign.value)) {
        ask_for_annotation(*undecided);
      }
    }
    // The value of `x += print` is an operand like that of `x + print`.
    report_function_operand(*assign.value, value);
    record_arith_facts(info, expr.id, *assign.op, target, value);
    Ty produced = infer_binary(*assign.op, target, value, expr.range);
    if ((!produced.is_open() && !target.is_open() && !compatible(target, produced)) ||
        narrows_to_integer(target, produced)) {
      err(assign.value->range,
          "compound assignment produces `" + produced.name() + "` for target `" + target.name() + "`");
    }
  }
  // A closure other than a fused consumer cannot write to a mutable local
  // of an enclosing body: the closure would have to share the slot.
  const auto* path = std::get_if<ast::ExprKind::Path>(&assign.target->kind);
  if (path && path->segments.size() == 1 && !closure_depths.empty() &&
      (closure_fused.empty() || !closure_fused.back())) {
    auto scope = binding_scope(path->segments.front());
    if (scope && scope->index < closure_depths.back() && scope->is_mutable) {
      err(assign.target->range,
          "mutable capture of `" + path->segments.front() + "` is only supported in a fused iterator consumer");
    }
  }
  return Ty::unit();
}

}  // namespace kez::typeck

namespace kez::typeck {

void Tc::ask_for_annotation(const ast::Expr& expr) {
  if (rooted_in_reported_unknown(expr)) {
    ++quiet_unknowns;
    return;
  }
  err(expr.range, "cannot infer the type of this expression; add a type annotation");
}

bool Tc::rooted_in_reported_unknown(const ast::Expr& expr) const {
  if (unknown_reported_locals.empty()) return false;
  // What is read out of such a local, or computed from it by an operator
  // (whose result an unknown operand leaves unknown), down to the paths
  // it reads; with a stack, as operators nest as deep as the source does.
  std::vector<const ast::Expr*> pending{&expr};
  while (!pending.empty()) {
    const ast::Expr* at = pending.back();
    pending.pop_back();
    if (const auto* field = std::get_if<ast::ExprKind::Field>(&at->kind)) {
      pending.push_back(field->base.get());
    } else if (const auto* index = std::get_if<ast::ExprKind::Index>(&at->kind)) {
      pending.push_back(index->base.get());
    } else if (const auto* call = std::get_if<ast::ExprKind::MethodCall>(&at->kind)) {
      pending.push_back(call->receiver.get());
    } else if (const auto* tried = std::get_if<ast::ExprKind::Try>(&at->kind)) {
      pending.push_back(tried->inner.get());
    } else if (const auto* binary = std::get_if<ast::ExprKind::Binary>(&at->kind)) {
      pending.push_back(binary->lhs.get());
      pending.push_back(binary->rhs.get());
    } else if (const auto* unary = std::get_if<ast::ExprKind::Unary>(&at->kind)) {
      pending.push_back(unary->operand.get());
    } else if (const auto* called = std::get_if<ast::ExprKind::Call>(&at->kind)) {
      if (called->callee) pending.push_back(called->callee.get());
    } else if (std::holds_alternative<ast::ExprKind::Path>(at->kind)) {
      auto target = hir.expr_targets.find(at->id);
      if (target != hir.expr_targets.end() && target->second.tag == Target::Tag::Local &&
          unknown_reported_locals.contains(hir::LocalId{target->second.id})) {
        return true;
      }
    }
  }
  return false;
}

bool Tc::errors_since(std::size_t mark) const {
  for (std::size_t i = mark; i < diagnostics.size(); ++i) {
    if (diagnostics[i].structured.code != core::DiagnosticCode::LintUnsafeTableMutation) return true;
  }
  return false;
}

void Tc::check_if_value(const ast::Expr& expr, const Ty& ty) {
  using K = ast::ExprKind;
  if (std::holds_alternative<K::If>(expr.kind) || std::holds_alternative<K::IfLet>(expr.kind) ||
      std::holds_alternative<K::Match>(expr.kind) || std::holds_alternative<K::Block>(expr.kind)) {
    used_branching_values.push_back(&expr);
  }
  const ast::Box<ast::ElseBranch>* branch = nullptr;
  if (const auto* plain = std::get_if<ast::ExprKind::If>(&expr.kind)) branch = &plain->else_branch;
  if (const auto* pattern = std::get_if<ast::ExprKind::IfLet>(&expr.kind)) branch = &pattern->else_branch;
  if (branch == nullptr || *branch || ty.is(TyTag::Unit) || ty.is(TyTag::Never)) return;
  report_if_without_else(expr);
}

// Apart, so that the check above, made of nearly every value, needs no
// frame for building a message.
void Tc::report_if_without_else(const ast::Expr& expr) {
  err(expr.range, "`if` without `else` has no value when its condition fails; add an `else` branch");
}

void Tc::check_try_return(const ast::Expr& expr, const Ty& operand) {
  std::optional<Ty> leaving;
  if (!closure_returns.empty()) {
    // A closure's own return type, when written; otherwise the one its body
    // gives, known only once the body is checked.
    if (closure_written_returns.empty() || !closure_written_returns.back()) {
      if (!closure_try_sites.empty()) closure_try_sites.back().push_back({&expr, operand});
      return;
    }
    leaving = closure_written_returns.back();
  } else if (body_return) {
    leaving = body_return;
  } else {
    // A module's statements run once, when it is loaded: there is no caller
    // to hand the `None` or the error to.
    err(expr.range, "`?` cannot be used at the top level of a module");
    return;
  }
  check_try_leaving(expr, operand, *leaving, "enclosing function");
}

void Tc::check_try_leaving(const ast::Expr& expr, const Ty& operand, const Ty& leaving,
                           std::string_view leaving_what) {
  const bool option = operand.is(TyTag::Option);
  if (leaving.is_open() || leaving.is(TyTag::Never)) return;
  if (!option && leaving.is(TyTag::Result)) {
    // The error leaves as it is, so the caller must expect its type.
    const Ty& passed = operand.second();
    const Ty& accepted = leaving.second();
    if (passed.is_open() || accepted.is_open() || passed.is(TyTag::Never) || compatible(accepted, passed)) return;
    err(expr.range, "`?` passes on an error of type `" + passed.name() + "`, but the " + std::string(leaving_what) +
                        " returns `" + leaving.name() + "`");
    return;
  }
  if (leaving.is(option ? TyTag::Option : TyTag::Result)) return;
  const std::string kind = option ? "Option" : "Result";
  err(expr.range, "`?` on `" + kind + "` requires the " + std::string(leaving_what) + " to return `" + kind +
                      "`, found `" + leaving.name() + "`");
}

void Tc::check_map_key(const Ty& key, const ast::SourceRange& range) {
  switch (key.tag()) {
    case TyTag::I64:
    case TyTag::F64:
    case TyTag::Bool:
    case TyTag::String:
    case TyTag::Never:
    case TyTag::Param:
    case TyTag::Unknown: return;
    default: break;
  }
  // Tables (structs, enums, lists, options, results, ...) would be found
  // by identity, not by value, and `None` cannot be a Lua table key.
  err(range, "`HashMap` keys must be `i64`, `f64`, `bool` or `String`, found `" + key.name() + "`");
}

namespace {

// The value of an integer literal is zero: every digit after a `0x` or
// `0b` prefix is `0` (or a `_` separator).
bool zero_literal(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X' || text[1] == 'b' || text[1] == 'B')) {
    text.remove_prefix(2);
  }
  bool digit = false;
  for (char c : text) {
    if (c == '_') continue;
    if (c != '0') return false;
    digit = true;
  }
  return digit;
}

}  // namespace

void Tc::check_vec_literal_index(const ast::Expr& index) {
  // A Vec is a Lua sequence numbered from 1: a literal 0 or a negative
  // literal names a slot no element is ever in.
  const ast::Expr* literal = &index;
  bool negative = false;
  if (const auto* unary = std::get_if<ast::ExprKind::Unary>(&index.kind); unary && unary->op == ast::UnaryOp::Neg) {
    literal = unary->operand.get();
    negative = true;
  }
  const auto* integer = std::get_if<ast::ExprKind::Int>(&literal->kind);
  if (integer == nullptr) return;
  if (integer->text.starts_with('-')) negative = true;
  if (!negative && !zero_literal(integer->text)) return;
  err(index.range, "`Vec` elements are numbered from 1: index " + std::string(negative ? "-" : "") + integer->text +
                       " is never one of them");
}

Ty Tc::infer_index(const ast::Expr& expr, const ast::ExprKind::Index& index) {
  Ty base = infer(*index.base);
  Ty key = infer(*index.index);
  auto expect_integer = [&] {
    // An `if` or `match` index whose branches disagree: each branch is
    // held to the integer the index must be.
    if (key.is(TyTag::Unknown)) {
      check_branch_values(Ty::i64(), *index.index, [&](const Ty& found) {
        return "index of `" + base.name() + "` must be `i64`, found `" + found.name() + "`";
      });
    }
    if (key.is(TyTag::I64) || key.is_open() || key.is(TyTag::Never)) return true;
    err(index.index->range, "index of `" + base.name() + "` must be `i64`, found `" + key.name() + "`");
    return false;
  };
  switch (base.tag()) {
    case TyTag::Vec:
      if (expect_integer()) check_vec_literal_index(*index.index);
      return base.first();
    case TyTag::Tuple: {
      if (!expect_integer()) return Ty::unknown();
      const auto elements = base.list();
      // Tuples are Lua arrays: `p[1]` is the first element. A negative
      // literal is an operator on one and names no element either.
      if (const auto* negated = std::get_if<ast::ExprKind::Unary>(&index.index->kind);
          negated && negated->op == ast::UnaryOp::Neg && std::holds_alternative<ast::ExprKind::Int>(negated->operand->kind)) {
        err(index.index->range, "tuple index -" + std::get<ast::ExprKind::Int>(negated->operand->kind).text +
                                    " is out of range for `" + base.name() + "`");
        return Ty::unknown();
      }
      if (const auto* literal = std::get_if<ast::ExprKind::Int>(&index.index->kind)) {
        std::size_t at = 0;
        bool in_range = !literal->text.empty() && literal->text.size() < 10;
        for (char c : literal->text) {
          if (c < '0' || c > '9') {
            in_range = false;
            break;
          }
          at = at * 10 + static_cast<std::size_t>(c - '0');
        }
        if (in_range && at >= 1 && at <= elements.size()) return elements[at - 1];
        err(index.index->range, "tuple index " + literal->text + " is out of range for `" + base.name() + "`");
        return Ty::unknown();
      }
      // Any element may be read: known only when they all agree.
      for (std::size_t i = 1; i < elements.size(); ++i) {
        if (elements[i] != elements[0]) return Ty::unknown();
      }
      return elements.empty() ? Ty::unknown() : elements[0];
    }
    case TyTag::HashMap:
      // A map keeps its entries behind the runtime's own table; raw
      // indexing would read and write the wrong slots.
      err(expr.range, "cannot index `" + base.name() + "`; use `get` or `insert`");
      return Ty::unknown();
    case TyTag::String:
      err(expr.range, "cannot index `String`; use `sub` or `chars`");
      return Ty::unknown();
    case TyTag::Dyn:
    case TyTag::Param:
    case TyTag::Unknown:
    case TyTag::Never:
    // An `Iter` of an extern is often a Lua table read by key.
    case TyTag::Iterator: return Ty::unknown();
    default:
      err(expr.range, "cannot index `" + base.name() + "`");
      return Ty::unknown();
  }
}

}  // namespace kez::typeck
