// Expression inference: the recursive core of the pass, with blocks,
// statements and conditions. Expected types flow down to the parts they
// constrain, types flow up, nothing is revisited.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/text/lua_literal.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/infer_context.hpp"
#include "server/analysis/work_count.hpp"

namespace kez::analysis {

namespace {

bool is_never(const Ty& ty) { return ty.is(TyKind::Never); }

bool is_numeric_ty(const Ty& ty) { return ty.is(TyKind::Primitive) && is_numeric(ty.primitive_kind()); }

}  // namespace

bool mentions_unknown(const Ty& ty) {
  return any_part(ty, PartsOfCallables::Entered, [](const Ty& part) { return part.is(TyKind::Unknown); });
}

namespace {

// An expected type only counts when it asks for something specific.
const Ty* specific(const Ty* expected) {
  return expected != nullptr && !expected->is(TyKind::Unknown) ? expected : nullptr;
}

}  // namespace

Ty literal_type(LiteralKind kind) {
  switch (kind) {
    case LiteralKind::Int: return Ty::i64();
    case LiteralKind::Float: return Ty::f64();
    case LiteralKind::String: return Ty::string();
    case LiteralKind::Bool: return Ty::boolean();
  }
  return Ty::unknown();
}

Ty InferenceContext::infer_expr(ExprId id, const Ty* expected) {
  const Expr* e = expr(id);
  if (e == nullptr) return Ty::unknown();
  DepthGuard guard(depth_);
  // Lowering already cuts nesting at the same limit; this keeps a body
  // built some other way from exhausting the stack.
  const std::size_t reported = diagnostics.size();
  Ty ty = guard.too_deep() ? Ty::unknown() : infer_kind(id, *e, specific(expected));
  set_expr(id, ty);
  note_error_left(id, *e, ty, reported);
  return ty;
}

Ty InferenceContext::infer_kind(ExprId id, const Expr& e, const Ty* expected) {
  if (e.get<Expr::Missing>()) return Ty::unknown();
  if (const auto* k = e.get<Expr::Literal>()) return literal_type(k->kind);
  if (const auto* k = e.get<Expr::Path>()) {
    if (callee_in_call != id) {
      refuse_inline_method_value(id, k->segments);
      refuse_type_as_value(id, k->segments);
      refuse_trait_member_path(id, k->segments);
    }
    Ty ty = infer_path(k->segments, expected);
    if (k->segments.size() >= 2) {
      if (const MemberResolution* found = member_resolutions.get(k->segments.back().value)) {
        if (const auto& name = name_of(k->segments.back())) check_private_method(id, *name, *found);
        // A tuple variant, even one of no values, is built by calling it:
        // named alone it is no value of its enum, and the generated code has
        // none for it.
        if (callee_in_call != id && found->kind == MemberKind::Variant && found->origin.def() != nullptr &&
            found->ty.is(TyKind::Function)) {
          if (const auto written = written_path(k->segments)) {
            refuse(id, "`" + *written + "` is a tuple variant: build it by calling it, as `" + *written + "(...)`");
            return Ty::unknown();
          }
        }
      }
    }
    if (callee_in_call != id) {
      if (ty.is(TyKind::Unknown) && k->segments.size() >= 2) {
        if (auto method = method_value_type(k->segments)) ty = std::move(*method);
      }
      if (auto value = function_value_at(k->segments, ty)) {
        pending_function_values.insert_or_assign(id, std::move(*value));
      }
    }
    const auto constructor = ty.is(TyKind::Unknown) ? builtin_constructor_id(k->segments) : std::nullopt;
    if (constructor && *constructor != core::BuiltinId::None && callee_in_call != id &&
        is_unshadowed_path(k->segments)) {
      // Named without a call, `Some`, `Ok` and `Err` are functions of one
      // value, as kezc types them: held as the value they build, they are
      // refused.
      const Ty built = *constructor == core::BuiltinId::Some ? Ty::option(Ty::unknown())
                                                             : Ty::result(Ty::unknown(), Ty::unknown());
      return Ty::function(CallableTy::make({Ty::unknown()}, built));
    }
    if (constructor == core::BuiltinId::None && is_unshadowed_path(k->segments)) {
      // kezc types a bare `None` as an option whatever it meets: the
      // written option where there is one, else one with its payload open,
      // so `let o = None;` is an option and `x = None` into an `i64` is
      // refused as kezc refuses it.
      Ty option = expected != nullptr && expected->is(TyKind::Option) ? *expected : Ty::option(Ty::unknown());
      record_builtin_associated(k->segments, core::BuiltinId::None, option);
      return option;
    }
    return ty;
  }
  if (const auto* k = e.get<Expr::Unary>()) return infer_unary(id, *k);
  if (const auto* k = e.get<Expr::Binary>()) return infer_binary(id, k->op, k->lhs, k->rhs);
  if (const auto* k = e.get<Expr::Range>()) return infer_range(*k);
  if (const auto* k = e.get<Expr::Closure>()) return infer_closure(id, k->params, k->ret_type, k->body, expected);
  if (const auto* k = e.get<Expr::Loop>()) return infer_loop(*k, expected);
  if (const auto* k = e.get<Expr::Assign>()) return infer_assign(id, *k);
  if (const auto* k = e.get<Expr::Try>()) return infer_try(id, *k);
  if (const auto* k = e.get<Expr::Call>()) return infer_call(id, k->callee, k->args, expected);
  if (const auto* k = e.get<Expr::MethodCall>()) return infer_method_call(id, *k, expected);
  if (const auto* k = e.get<Expr::Field>()) return infer_field(id, *k);
  if (const auto* k = e.get<Expr::Index>()) return infer_index(*k, id);
  if (const auto* k = e.get<Expr::Paren>()) return infer_expr(k->inner, expected);
  if (const auto* k = e.get<Expr::If>()) return infer_if(id, *k, expected);
  if (const auto* k = e.get<Expr::Match>()) return infer_match(id, *k, expected);
  if (const auto* k = e.get<Expr::StructLit>()) return infer_struct_literal(id, k->path, k->fields, expected);
  if (const auto* k = e.get<Expr::Table>()) return infer_table(*k, expected);
  if (const auto* k = e.get<Expr::Array>()) return infer_array(*k, expected);
  if (const auto* k = e.get<Expr::Block>()) return infer_block(*k, expected);
  return Ty::unknown();
}

Ty InferenceContext::infer_unary(ExprId id, const Expr::Unary& e) {
  const std::size_t reported = diagnostics.size();
  Ty operand = infer_expr(e.operand);
  if (is_never(operand)) {
    // kezc negates or inverts what it types `!` or `()` (a value that
    // leaves) no more than any other value of no number or flag.
    const std::optional<Ty> leaving = e.op != UnaryOp::Missing ? leaving_value_type(e.operand) : std::nullopt;
    if (leaving) push_diagnostic(InferenceDiagnostic::InvalidUnary{*leaving, id, e.op});
    return operand;
  }
  // An `if` or `match` operand whose branches disagree: each branch is held
  // to what the operator takes (any number, for `-`).
  if (operand.is(TyKind::Unknown) && diagnostics.size() == reported && e.op != UnaryOp::Missing) {
    const bool negation = e.op == UnaryOp::Negate;
    hold_branches(e.operand, negation ? Ty::i64() : Ty::boolean(), [&](const Ty& found) {
      return std::string(negation ? "operand of `-` must be a number" : "operand of `!` must be `bool`") +
             ", found `" + found.to_string() + "`";
    });
  }
  switch (e.op) {
    case UnaryOp::Negate:
      if (is_numeric_ty(operand)) return operand;
      // A user type negates through its `neg` method, as the arithmetic
      // operators resolve through theirs; without one kezc refuses the
      // negation, and so does this, once the type is fully known.
      if (operand.is(TyKind::Named)) {
        auto found = members.resolve_builtin_trait_method(operand, core::BuiltinTrait::Neg, "neg");
        if (found && found->ty.is_callable()) return found->ty.callable().ret;
        if (operand.is_concrete()) {
          push_diagnostic(InferenceDiagnostic::InvalidUnary{
              operand, id, UnaryOp::Negate, members.implements_builtin_trait(operand, core::BuiltinTrait::Neg)});
        }
        return Ty::unknown();
      }
      // Any other kind is no number, whatever of it is still open (`-[]`);
      // kezc keeps the operand's type for what uses the value.
      if (!operand.is(TyKind::Param) && !operand.is(TyKind::Unknown)) {
        push_diagnostic(InferenceDiagnostic::InvalidUnary{operand, id, UnaryOp::Negate});
        return operand;
      }
      // The body's own parameter negates when its bound says so; its callers
      // are then held to that bound.
      if (is_rigid_param(operand)) {
        // The negated value is still one of the parameter's: a caller's
        // type answers `-` with its own `neg`, which gives its own type.
        if (members.implements_builtin_trait(operand, core::BuiltinTrait::Neg)) return operand;
        refuse(id, "type `" + operand.to_string() + "` does not implement operator trait `Neg`",
               core::DiagnosticCode::TypeInvalidBinary);
      }
      return Ty::unknown();
    case UnaryOp::Not:
      if (!is_open(operand) && !operand.is_compatible_with(Ty::boolean())) {
        push_diagnostic(InferenceDiagnostic::InvalidUnary{operand, id, UnaryOp::Not});
      }
      return Ty::boolean();
    case UnaryOp::Missing:
      return Ty::unknown();
  }
  return Ty::unknown();
}

Ty InferenceContext::infer_range(const Expr::Range& e) {
  const Ty i64 = Ty::i64();
  // The loop counts in integers: a float bound, which numbers mixing would
  // let through as a mismatch does not, is refused as much as a string.
  auto bound = [&](ExprId at) {
    const Ty ty = infer_expr(at, &i64);
    if (!is_open(ty) && ty != i64) refuse(at, "range bound must be integer-compatible, found `" + ty.to_string() + "`");
    return ty;
  };
  const Ty low = bound(e.low);
  const Ty high = bound(e.high);
  if (is_never(low) || is_never(high)) return Ty::never();
  return Ty::iterator(Ty::i64());
}

Ty InferenceContext::infer_loop(const Expr::Loop& e, const Ty* expected) {
  loop_stack.emplace_back(BreakValues{});
  const Ty unit = Ty::unit();
  ++loop_exit_depth;
  infer_expr(e.body, &unit);
  --loop_exit_depth;
  BreakValues breaks;
  if (!loop_stack.empty()) {
    if (loop_stack.back()) breaks = std::move(*loop_stack.back());
    loop_stack.pop_back();
  }

  // The values make one type, in any order and at every depth; a value
  // that cannot join it is refused, and the next starts afresh.
  Ty folded = Ty::never();
  std::optional<ExprId> setting_value;
  bool refused = false;
  std::vector<std::pair<ExprId, Ty>> sides;
  for (auto& [value, ty] : breaks) {
    if (value) sides.emplace_back(*value, ty);
    if (is_never(folded)) {
      folded = std::move(ty);
      setting_value = value;
    } else if (auto both = join_sides(folded, ty)) {
      folded = std::move(*both);
    } else {
      // Reported whatever the concreteness: the first break already fixed
      // what this loop produces.
      const ExprId at = value ? *value : setting_value ? *setting_value : e.body;
      refuse(at, "incompatible `break` value: expected `" + folded.to_string() + "`, found `" + ty.to_string() + "`");
      folded = Ty::unknown();
      refused = true;
    }
  }
  // Then each value must fit that type as if it were written there.
  if (!refused) {
    if (const auto* misfit = misfit_side(folded, sides)) {
      refuse(misfit->first, "incompatible `break` value: expected `" + folded.to_string() + "`, found `" +
                                misfit->second.to_string() + "`");
    }
  }
  if (expected != nullptr) report_expr_mismatch(e.body, *expected, folded, MismatchContext::Branch);
  return folded;
}

Ty InferenceContext::infer_assign(ExprId id, const Expr::Assign& e) {
  if (auto local = assigned_local_binding(e.target)) {
    const Binding* b = binding(*local);
    if (b != nullptr && !b->is_mutable) {
      push_diagnostic(InferenceDiagnostic::ImmutableAssignment{b->name.value_or("<missing>"), e.target, *local});
    }
  }

  if (refuse_non_local_place(e.target)) {
    // Nothing is stored: the place alone is the fault.
    infer_expr(e.target);
    infer_expr(e.value);
    return Ty::unit();
  }
  const Ty target = infer_expr(e.target);
  const Ty value = e.op ? infer_binary(id, *e.op, e.target, e.value) : infer_expr(e.value, &target);
  if (!e.op) check_if_value(e.value);
  check_index_assignment(e.target, e.value);
  // The value of a compound assignment is the operator's result, whose
  // parts were stored by `infer_binary`; the value expression keeps its own.
  if (!e.op) word_branch_findings(e.value, target, MismatchContext::Assignment);
  report_stored_mismatch(e.value, target, value,
                         e.op ? MismatchContext::CompoundAssignment : MismatchContext::Assignment);
  // A generic function stored, or a local holding one stored into, is not
  // fixed by the other side: only a written function type fixes it.
  mark_placeless(e.target);
  mark_placeless(e.value);
  if (is_never(target) || is_never(value)) return Ty::never();
  return Ty::unit();
}

Ty InferenceContext::infer_try(ExprId id, const Expr::Try& e) {
  // The success type says nothing about the operand's own shape: passed
  // down, it would bind a generic result to it or fail a loop's break
  // values on valid code.
  const Ty operand = infer_expr(e.operand);
  switch (operand.kind()) {
    case TyKind::Option:
    case TyKind::Result: {
      // A closure without a written return type returns what its body
      // gives, known only once the body is inferred.
      if (!closure_try_sites.empty() && closure_try_sites.back()) {
        closure_try_sites.back()->emplace_back(id, operand);
      } else if (owner.kind == DefinitionKind::Chunk && return_stack.empty()) {
        // A module's statements run once, when it is loaded: there is no
        // caller to hand the `None` or the error to.
        refuse(id, "`?` cannot be used at the top level of a module");
      } else {
        check_try_leaving(id, operand, try_target, false);
      }
      return operand.inner();
    }
    case TyKind::Unknown:
      // kezc refuses `?` on a value it knows no type of, unless an earlier
      // error left it so.
      if (untyped_by_kezc(e.operand) && !error_left(e.operand)) {
        push_diagnostic(InferenceDiagnostic::InvalidTry{operand, e.operand});
      }
      return operand;
    case TyKind::Never:
      return operand;
    default:
      push_diagnostic(InferenceDiagnostic::InvalidTry{operand, e.operand});
      return Ty::unknown();
  }
}

void InferenceContext::check_try_leaving(ExprId id, const Ty& operand, const Ty& target, bool closure) {
  // What `?` passes on leaves through the enclosing function or closure,
  // whose return type must be of the same kind, with room for the error.
  // Only the place's own kind is asked: a closure giving `Err(x)` returns a
  // result, whatever its success type is.
  const bool checked = !is_open(target) && !target.is(TyKind::Never);
  bool refused = checked && !target.is(operand.kind());
  if (checked && !refused && operand.is(TyKind::Result)) {
    // A trait object may hold any error, as kezc has it.
    // An error open only inside is still of its kind (`Result<?, ?>` is no
    // `String`), as kezc judges it.
    const Ty& passed = operand.second();
    refused = !is_open(passed) && !passed.is(TyKind::Never) && !is_open(target.second()) &&
              !passed.is_compatible_with(target.second());
  }
  if (refused) push_diagnostic(InferenceDiagnostic::TryReturnMismatch{operand, target, id, closure});
}

bool InferenceContext::has_no_fields(const Ty& ty) const {
  switch (ty.kind()) {
    case TyKind::Unknown:
    case TyKind::Never:
    case TyKind::Param:
      return false;
    case TyKind::Named: {
      // A trait written as a type holds values of many types, whose fields
      // kezc leaves to run time, as it does for a generic parameter's.
      const Definition* named = def_map.definition(ty.named().def);
      return named == nullptr || named->kind != DefinitionKind::Trait;
    }
    default:
      return true;
  }
}

std::optional<std::pair<std::string, bool>> InferenceContext::fieldless_open_type(const Ty& ty) const {
  if (is_trait_object(ty)) return std::pair{"dyn " + ty.named().name, true};
  if (!ty.is(TyKind::Param) || !is_caller_generic(ty.param_id())) return std::nullopt;
  // `self` in a trait's own body is any implementing type: to kezc, a
  // trait object.
  const GenericParamId id = ty.param_id();
  if (id.index == MemberIndex::trait_self_param(DefId(id.owner)).index) {
    const Definition* trait = def_map.definition(DefId(id.owner));
    if (trait == nullptr || trait->kind != DefinitionKind::Trait) return std::nullopt;
    return std::pair{"dyn " + trait->name, true};
  }
  return std::pair{ty.to_string(), false};
}

bool InferenceContext::self_of_trait_impl(ExprId receiver, const Ty& ty) const {
  // `impl Speak for Speak` gives its methods a `self` of the trait's own
  // type, no value of an implementing one: kezc finds no fields on it.
  if (!ty.is(TyKind::Named) || !owner.owner) return false;
  const Definition* container = def_map.definition(*owner.owner);
  if (container == nullptr || container->kind != DefinitionKind::Impl) return false;
  const Expr* e = without_parens(expr(receiver));
  const auto* path = e != nullptr ? e->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.size() != 1) return false;
  const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  const Binding* bound = local != nullptr && local->owner == body.owner ? binding(local->binding) : nullptr;
  return bound != nullptr && bound->kind == BindingKind::SelfParam;
}

Ty InferenceContext::infer_field(ExprId id, const Expr::Field& e) {
  const Ty receiver = infer_expr(e.receiver);
  if (is_never(receiver)) return receiver;
  Ty lookup = receiver;
  if (e.optional) {
    if (receiver.is(TyKind::Option)) {
      lookup = receiver.inner();
    } else {
      if (!receiver.is(TyKind::Unknown)) {
        push_diagnostic(InferenceDiagnostic::InvalidOptionalChain{receiver, e.receiver});
      }
      lookup = Ty::unknown();
    }
  }
  const auto& name = name_of(e.field);
  if (!name) return Ty::unknown();
  auto found = members.resolve_field(lookup, *name);
  if (!found) {
    // A type parameter or a trait object stands for values of many types,
    // whose fields no declaration promises; kezc refuses the read.
    if (!self_of_trait_impl(e.receiver, lookup)) {
      if (auto open = fieldless_open_type(lookup)) {
        refuse(id, "type `" + open->first + "` has no field `" + *name + "`: " +
                       (open->second ? "a trait object has no fields" : "a type parameter has no fields"),
               core::DiagnosticCode::TypeUnknownField);
        return Ty::unknown();
      }
    }
    if (has_no_fields(lookup) || self_of_trait_impl(e.receiver, lookup)) {
      // kezc names a struct by its name alone, any other type in full.
      std::string owner_words;
      if (lookup.is(TyKind::Named)) {
        const Definition* def = def_map.definition(lookup.named().def);
        if (def != nullptr && def->kind == DefinitionKind::Struct) owner_words = "struct `" + def->name + "`";
        // A trait as its own impl's type is named without `dyn`.
        if (def != nullptr && def->kind == DefinitionKind::Trait) owner_words = "type `" + def->name + "`";
      }
      push_diagnostic(InferenceDiagnostic::UnknownField{*name, lookup, id, std::move(owner_words)});
    }
    return Ty::unknown();
  }
  Ty ty = found->ty;
  set_member(e.field, std::move(*found));
  if (e.optional && !ty.is(TyKind::Option)) return Ty::option(std::move(ty));
  return ty;
}

// A tuple is a Lua array, as kezc reads it: `p[1]` is its first element.
// Another index is known only when every element has one type.
namespace {

// An integer literal written as the index, with whether a `-` stands
// before it; none for any other index.
std::optional<std::pair<std::string, bool>> literal_index(const Body& body, ExprId index) {
  const Expr* at = index.value < body.exprs.size() ? &body.expr(index) : nullptr;
  bool negative = false;
  if (const auto* unary = at != nullptr ? at->get<Expr::Unary>() : nullptr; unary && unary->op == UnaryOp::Negate) {
    at = unary->operand.value < body.exprs.size() ? &body.expr(unary->operand) : nullptr;
    negative = true;
  }
  const auto* literal = at != nullptr ? at->get<Expr::Literal>() : nullptr;
  if (literal == nullptr || literal->kind != LiteralKind::Int) return std::nullopt;
  return std::pair{literal->text, negative};
}

}  // namespace

Ty InferenceContext::indexed_tuple_element(const std::vector<Ty>& elements, ExprId index) const {
  if (const auto literal = literal_index(body, index)) {
    const std::string& text = literal->first;
    if (literal->second || text.empty() || text.size() >= 10 ||
        !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
      return Ty::unknown();
    }
    const std::size_t at = std::stoul(text);
    return at >= 1 && at <= elements.size() ? elements[at - 1] : Ty::unknown();
  }
  for (const Ty& element : elements) {
    if (element != elements.front()) return Ty::unknown();
  }
  return elements.empty() ? Ty::unknown() : elements.front();
}

// What Lua can index is what kezc lets a program index: a vector or a
// tuple by an integer (both numbered from 1), an iterator or a value of
// no known type by anything. A map keeps its entries behind the runtime's
// own table, a string is no table.
Ty InferenceContext::infer_index(const Expr::Index& e, ExprId self) {
  const Ty base = infer_expr(e.base);
  const bool integer_indexed = base.is(TyKind::Vec) || base.is(TyKind::Tuple);
  const Ty wanted = Ty::i64();
  const Ty index = infer_expr(e.index, integer_indexed ? &wanted : nullptr);
  const bool diverges = is_never(base) || is_never(index);
  auto refuse = [&](std::string message, ExprId at) {
    push_diagnostic(InferenceDiagnostic::Refusal{std::move(message), at});
    return diverges ? Ty::never() : Ty::unknown();
  };
  const std::string base_name = "`" + base.to_string() + "`";
  if (integer_indexed) {
    word_branch_findings(e.index, wanted, MismatchContext::Index);
    name_place_findings(diagnostics.size(), e.index, MismatchContext::Index, base_name);
  }
  if (integer_indexed && !index.is(TyKind::Unknown) && !index.is(TyKind::Param) && !is_never(index) &&
      index != wanted) {
    // A vector's element is still what it holds.
    const Ty refused = refuse("index of " + base_name + " must be `i64`, found `" + index.to_string() + "`", e.index);
    return base.is(TyKind::Vec) && !diverges ? base.inner() : refused;
  }
  const auto literal = integer_indexed ? literal_index(body, e.index) : std::nullopt;
  if (base.is(TyKind::Vec)) {
    if (literal) {
      const bool zero = !literal->first.empty() && std::ranges::all_of(literal->first, [](char c) {
        return c == '0' || c == '_';
      }) && std::ranges::any_of(literal->first, [](char c) { return c == '0'; });
      if (literal->second || zero) {
        push_diagnostic(InferenceDiagnostic::Refusal{
            "`Vec` elements are numbered from 1: index " + std::string(literal->second ? "-" : "") + literal->first +
                " is never one of them",
            e.index});
      }
    }
    return diverges ? Ty::never() : base.inner();
  }
  if (base.is(TyKind::Tuple)) {
    const Ty element = indexed_tuple_element(base.elements(), e.index);
    if (literal && element.is(TyKind::Unknown)) {
      const std::string& text = literal->first;
      const bool digits = !text.empty() && text.size() < 10 &&
                          std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
      const std::size_t at = digits && !literal->second ? std::stoul(text) : 0;
      if (at < 1 || at > base.elements().size()) {
        return refuse("tuple index " + std::string(literal->second ? "-" : "") + text + " is out of range for " +
                          base_name,
                      e.index);
      }
    }
    return diverges ? Ty::never() : element;
  }
  if (base.is(TyKind::HashMap)) return refuse("cannot index " + base_name + "; use `get` or `insert`", self);
  if (base.is(TyKind::Primitive) && base.primitive_kind() == PrimitiveTy::String) {
    return refuse("cannot index `String`; use `sub` or `chars`", self);
  }
  // A trait object's value may be any table.
  const Definition* named = base.is(TyKind::Named) ? def_map.definition(base.named().def) : nullptr;
  const bool trait_object = named != nullptr && named->kind == DefinitionKind::Trait;
  if (base.is(TyKind::Unknown) || base.is(TyKind::Param) || base.is(TyKind::Iterator) || trait_object ||
      is_never(base)) {
    return diverges ? Ty::never() : Ty::unknown();
  }
  return refuse("cannot index " + base_name, self);
}

Ty InferenceContext::infer_if(ExprId id, const Expr::If& e, const Ty* expected) {
  const bool diverges = infer_condition(e.condition, "if");
  if (expected != nullptr) note_place_branch_values(e.then_branch, *expected);
  const Ty then_ty = infer_expr(e.then_branch, expected);
  Ty branch = Ty::unit();
  if (e.else_branch) {
    if (expected != nullptr) note_place_branch_values(*e.else_branch, *expected);
    // The links of a chain that ends in `else` are joined at its head.
    const bool link = chain_links.contains(id);
    bool head = false;
    if (!link) {
      std::vector<ExprId> links;
      const Expr::If* last = &e;
      for (std::size_t steps = 0; last->else_branch && steps < body.exprs.size(); ++steps) {
        const Expr* next = expr(*last->else_branch);
        const Expr::If* chained = next != nullptr ? next->get<Expr::If>() : nullptr;
        if (chained == nullptr) break;
        links.push_back(*last->else_branch);
        last = chained;
      }
      head = !links.empty() && last->else_branch.has_value();
      if (head) chain_links.insert(links.begin(), links.end());
    }
    const Ty else_ty = infer_expr(*e.else_branch, expected);
    // A branch's value, a block's tail; a block without one gives unit and
    // is shown at the whole `if`, as kezc shows it.
    auto value_of = [&](ExprId branch) {
      const ExprId at = branch_value(branch);
      const Expr* written = expr(at);
      return written != nullptr && written->get<Expr::Block>() != nullptr ? id : at;
    };
    auto disagree = [&](ExprId at) {
      branch_disagreements.insert_or_assign(
          id, BranchDisagreement{at, "`if` and `else` have incompatible types `" + then_ty.to_string() + "` and `" +
                                         else_ty.to_string() + "`"});
    };
    // Both branches make one type, in either order and at every depth;
    // then each must fit it as if it were written there.
    const std::optional<Ty> joined = join_sides(then_ty, else_ty);
    const std::vector<std::pair<ExprId, Ty>> sides{{value_of(e.then_branch), then_ty},
                                                   {value_of(*e.else_branch), else_ty}};
    const std::optional<Ty> chained = head ? join_if_chain(id, e) : std::nullopt;
    if (!head && !link) {
      if (!joined) {
        disagree(first_branch_refusing(then_ty, *e.else_branch).value_or(sides[1].first));
      } else if (const auto* misfit = misfit_side(*joined, sides)) {
        disagree(misfit->first);
      }
    }
    if (expected != nullptr) note_held_branches(id, *expected);
    // Branches that make no one type are each held to the written place;
    // where one of them misfits it, that branch is what is refused.
    const std::size_t before = diagnostics.size();
    const std::vector<std::pair<ExprId, Ty>> both{{e.then_branch, then_ty}, {*e.else_branch, else_ty}};
    std::optional<Ty> whole;
    if (expected != nullptr && !joined) {
      // A branch of a value under the place is judged with that value.
      whole = nested_place_value(id, *expected, both);
      if (!whole) whole = refused_whole(*expected, both);
      if (!whole) report_misfit_branches(*expected, both);
    }
    const bool branch_refused = diagnostics.size() != before;
    if (expected != nullptr && !joined) drop_list_element_findings(both, whole.has_value(), before);
    branch = head ? chained.value_or(Ty::unknown()) : joined.value_or(Ty::unknown());
    if (whole) {
      branch = *whole;
    } else if (!branch_refused) {
      branch = place_free_value(id, std::move(branch), {{e.then_branch, then_ty}, {*e.else_branch, else_ty}}, expected);
    }
  }
  return diverges ? Ty::never() : branch;
}

std::optional<Ty> InferenceContext::join_if_chain(ExprId head, const Expr::If& e) {
  // Every side's value and type: each link's then branch, then the last
  // `else`; a block without a tail is shown at the whole chain.
  std::vector<std::pair<ExprId, Ty>> sides;
  auto add_side = [&](ExprId branch) {
    const ExprId at = branch_value(branch);
    const Expr* written = expr(at);
    const Ty ty = branch.value < expr_types.size() ? expr_types[branch.value] : Ty::unknown();
    sides.emplace_back(written != nullptr && written->get<Expr::Block>() != nullptr ? head : at, ty);
  };
  const Expr::If* link = &e;
  for (std::size_t steps = 0; link != nullptr && steps < body.exprs.size(); ++steps) {
    add_side(link->then_branch);
    const Expr* next = link->else_branch ? expr(*link->else_branch) : nullptr;
    const Expr::If* chained = next != nullptr ? next->get<Expr::If>() : nullptr;
    if (chained == nullptr && link->else_branch) add_side(*link->else_branch);
    link = chained;
  }
  auto disagree = [&](ExprId at, const Ty& before, const Ty& after) {
    branch_disagreements.insert_or_assign(
        head, BranchDisagreement{at, "`if` and `else` have incompatible types `" + before.to_string() + "` and `" +
                                         after.to_string() + "`"});
  };
  // One type from every side, as a match's arms; the first side that has
  // none with those before it is the one shown.
  Ty joined = sides.front().second;
  for (std::size_t k = 1; k < sides.size(); ++k) {
    auto next = join_sides(joined, sides[k].second);
    if (!next) {
      disagree(sides[k].first, joined, sides[k].second);
      return std::nullopt;
    }
    joined = std::move(*next);
  }
  // A misfit is named beside what the other sides make: the first side
  // before them, a later one after.
  if (const auto* misfit = misfit_side(joined, sides)) {
    const auto k = static_cast<std::size_t>(misfit - sides.data());
    std::optional<Ty> others;
    for (std::size_t i = 0; i < sides.size(); ++i) {
      if (i == k) continue;
      others = others ? join_sides(*others, sides[i].second).value_or(*others) : sides[i].second;
    }
    const Ty rest = others.value_or(Ty::unknown());
    if (k == 0) {
      disagree(misfit->first, misfit->second, rest);
    } else {
      disagree(misfit->first, rest, misfit->second);
    }
  }
  return joined;
}

Ty InferenceContext::infer_match(ExprId id, const Expr::Match& e, const Ty* expected) {
  const Ty scrutinee = infer_expr(e.scrutinee);
  // A function matched on reaches no place that could fix its type.
  mark_placeless(e.scrutinee);
  // The match's type, folded over the arms as kezc folds it.
  Ty value = Ty::unknown();
  bool disagreed = false;
  std::vector<std::pair<ExprId, Ty>> arms;
  for (const MatchArm& arm : e.arms) {
    for (PatId pat : arm.pats) infer_pattern_with_narrow(pat, scrutinee, error_left(e.scrutinee));
    if (arm.pats.size() > 1) check_alternative_bindings(arm);
    if (arm.guard) {
      const Ty boolean = Ty::boolean();
      expect_bool(*arm.guard, infer_expr(*arm.guard, &boolean), "match guard");
    }
    if (expected != nullptr) note_place_branch_values(arm.body, *expected);
    Ty arm_ty = infer_expr(arm.body, expected);
    // The arms make one type, in any order and at every depth. The first
    // arm that disagrees is the one shown; kezc starts afresh after it.
    // An arm that leaves says nothing of the value: after a first arm kezc
    // cannot type yet (`Some(v) => v` of an option filled later) the match
    // stays unknown to it, not `!`, and a call on it asks for a type.
    if (arms.empty()) {
      value = arm_ty;
    } else if (auto both = join_sides(value, arm_ty)) {
      value = std::move(*both);
    } else {
      if (!branch_disagreements.contains(id)) {
        branch_disagreements.insert_or_assign(
            id, BranchDisagreement{arm.body, "`match` arms have incompatible types `" + value.to_string() + "` and `" +
                                                 arm_ty.to_string() + "`"});
      }
      disagreed = true;
      value = Ty::unknown();
    }
    arms.emplace_back(arm.body, std::move(arm_ty));
  }
  // Then each arm must fit that type as if it were written there.
  if (!disagreed && !arms.empty()) {
    std::vector<std::pair<ExprId, Ty>> sides;
    sides.reserve(arms.size());
    for (const auto& [at, ty] : arms) sides.emplace_back(branch_value(at), ty);
    if (const auto* misfit = misfit_side(value, sides)) {
      const std::size_t index = static_cast<std::size_t>(misfit - sides.data());
      branch_disagreements.insert_or_assign(
          id, BranchDisagreement{arms[index].first, "`match` arms have incompatible types `" + value.to_string() +
                                                        "` and `" + misfit->second.to_string() + "`"});
    }
  }
  if (expected != nullptr) note_held_branches(id, *expected);
  const std::size_t before = diagnostics.size();
  std::optional<Ty> whole;
  if (expected != nullptr && disagreed) {
    whole = nested_place_value(id, *expected, arms);
    if (!whole) whole = refused_whole(*expected, arms);
    if (!whole) report_misfit_branches(*expected, arms);
  }
  const bool arm_refused = diagnostics.size() != before;
  if (expected != nullptr && disagreed) drop_list_element_findings(arms, whole.has_value(), before);
  check_match_cases(e, scrutinee);
  if (is_never(scrutinee)) return Ty::never();
  if (e.arms.empty()) return Ty::unknown();
  if (whole) return *whole;
  if (arm_refused) return value;
  return place_free_value(id, std::move(value), arms, expected);
}

void InferenceContext::walk_branch_values(ExprId value, const std::function<bool(ExprId, const Expr&)>& enter,
                                          const std::function<void(ExprId)>& leaf) const {
  std::vector<ExprId> pending{value};
  // Each step goes to a part of the expression before it: the walk ends
  // within the body's size. A then-branch is taken before its else-branch,
  // and arms in order.
  for (std::size_t steps = 0; !pending.empty() && steps <= body.exprs.size(); ++steps) {
    const ExprId at = pending.back();
    pending.pop_back();
    const Expr* e = expr(at);
    if (e == nullptr || !enter(at, *e)) continue;
    if (const auto* k = e->get<Expr::Paren>()) {
      pending.push_back(k->inner);
    } else if (const auto* k = e->get<Expr::Block>()) {
      if (k->tail) pending.push_back(*k->tail);
    } else if (const auto* k = e->get<Expr::If>()) {
      if (k->else_branch) pending.push_back(*k->else_branch);
      pending.push_back(k->then_branch);
    } else if (const auto* k = e->get<Expr::Match>()) {
      for (auto arm = k->arms.rbegin(); arm != k->arms.rend(); ++arm) pending.push_back(arm->body);
    } else {
      leaf(at);
    }
  }
}

std::optional<ExprId> InferenceContext::first_branch_refusing(const Ty& other, ExprId else_branch) const {
  // Only an `else if` chain is looked into; a plain `else`'s value is the
  // side that differs.
  const Expr* chained = expr(else_branch);
  if (chained == nullptr || chained->get<Expr::If>() == nullptr) return std::nullopt;
  // In source order, the first branch whose own type cannot meet `other`:
  // `Cell { v: [] }` beside a `Cell<Vec<i64>>` is not it, `mk()` giving a
  // `Cell<Vec<String>>` after it is, as kezc shows it.
  std::optional<ExprId> first;
  walk_branch_values(
      else_branch, [&](ExprId, const Expr&) { return !first; },
      [&](ExprId at) {
        if (first || at.value >= expr_types.size()) return;
        const Ty& own = expr_types[at.value];
        if (is_open(own) || own.is(TyKind::Never) || join_sides(other, own)) return;
        first = at;
      });
  return first;
}

Ty InferenceContext::own_branch_type(ExprId branch, const Ty& inferred) const {
  // kezc types a branch without the place its value goes to: `Ok(3)` is a
  // `Result<i64, ?>` whatever error type the place names.
  const ExprId at = branch_value(branch);
  const Expr* written = without_parens(expr(at));
  if (written == nullptr || written->get<Expr::Block>() != nullptr) return inferred;
  return literal_shape_type(at, inferred);
}

std::vector<std::pair<ExprId, Ty>> InferenceContext::branch_leaves(
    const std::vector<std::pair<ExprId, Ty>>& branches) const {
  // The values of branches nested in branches (an else-if chain, an `if`
  // in an arm) count one by one, in source order, as kezc folds them.
  std::vector<std::pair<ExprId, Ty>> leaves;
  auto add = [&](ExprId at, ExprId branch, const Ty& ty) {
    if (at == branch) {
      leaves.emplace_back(at, ty);
    } else if (at.value < expr_types.size()) {
      leaves.emplace_back(at, expr_types[at.value]);
    }
  };
  for (const auto& [branch, ty] : branches) {
    walk_branch_values(
        branch,
        [&](ExprId at, const Expr& e) {
          // An `if` without `else`, or a block without a tail, gives unit,
          // as a value of its own.
          const auto* open_if = e.get<Expr::If>();
          const auto* block = e.get<Expr::Block>();
          if ((open_if == nullptr || open_if->else_branch) && (block == nullptr || block->tail)) return true;
          add(at, branch, ty);
          return false;
        },
        [&](ExprId at) { add(at, branch, ty); });
  }
  return leaves;
}

std::optional<Ty> InferenceContext::refused_whole(const Ty& place,
                                                  const std::vector<std::pair<ExprId, Ty>>& branches) const {
  // A trait object's place holds each branch to the trait by its own type.
  if (branches.empty() || mentions_trait_object(place)) return std::nullopt;
  const auto leaves = branch_leaves(branches);
  if (leaves.empty()) return std::nullopt;
  auto value = value_of_shapes(leaves);
  if (!value) return std::nullopt;
  const Ty first = own_branch_type(leaves.front().first, leaves.front().second);
  if (is_open(first) || is_never(first)) return std::nullopt;
  const bool fits = (place.is_compatible_with(first) && !breaks_rigid(place, first)) || trait_object_holds(place, first);
  if (fits && !place.narrows_to_integer(first)) return std::nullopt;
  return value;
}

void InferenceContext::drop_list_element_findings(const std::vector<std::pair<ExprId, Ty>>& branches, bool whole,
                                                  std::size_t from) {
  // kezc holds a list literal branch to the place as a whole, so a misfit
  // is said once, at the branch or the value, not again at its elements.
  auto refused_at = [&](ExprId at) {
    for (std::size_t i = from; i < diagnostics.size(); ++i) {
      const auto* mismatch = diagnostics[i].get<InferenceDiagnostic::ExprMismatch>();
      if (mismatch != nullptr && mismatch->expr == at) return true;
    }
    return false;
  };
  std::vector<ExprId> elements;
  for (const auto& branch : branches) {
    for (const auto& [at, ty] : branch_leaves({branch})) {
      const Expr* written = without_parens(expr(branch_value(at)));
      const auto* list = written != nullptr ? written->get<Expr::Array>() : nullptr;
      if (list == nullptr || !(whole || refused_at(at) || refused_at(branch.first))) continue;
      elements.insert(elements.end(), list->elements.begin(), list->elements.end());
    }
  }
  if (elements.empty()) return;
  std::vector<std::size_t> dropped;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    const auto* mismatch = diagnostics[i].get<InferenceDiagnostic::ExprMismatch>();
    if (mismatch != nullptr && std::find(elements.begin(), elements.end(), mismatch->expr) != elements.end()) {
      dropped.push_back(i);
    }
  }
  erase_findings(dropped);
}

std::optional<Ty> InferenceContext::nested_place_value(ExprId id, const Ty& place,
                                                       const std::vector<std::pair<ExprId, Ty>>& branches) const {
  if (!place_nested_branches.contains(id) || mentions_trait_object(place)) return std::nullopt;
  return value_of_shapes(branch_leaves(branches));
}

void InferenceContext::report_misfit_branches(const Ty& place, const std::vector<std::pair<ExprId, Ty>>& branches) {
  // Each value where it stands, however deep its branch nests, as kezc
  // holds them one by one.
  for (const auto& branch : branches) {
    const Expr* value = expr(branch_value(branch.first));
    if (value == nullptr || (value->get<Expr::If>() == nullptr && value->get<Expr::Match>() == nullptr)) {
      report_expr_mismatch(branch.first, place, own_branch_type(branch.first, branch.second), MismatchContext::Branch);
      continue;
    }
    for (const auto& [at, ty] : branch_leaves({branch})) {
      report_expr_mismatch(at, place, own_branch_type(at, ty), MismatchContext::Branch);
    }
  }
}

void InferenceContext::note_place_branch_values(ExprId value, const Ty& place) {
  // A payload is held to a trait object where it stands, as kezc holds it.
  if (mentions_trait_object(place)) return;
  walk_branch_values(
      value,
      [&](ExprId at, const Expr& e) {
        // An `if` or `match` among them is held to the place with the
        // value it is a branch of.
        if (e.get<Expr::If>() != nullptr || e.get<Expr::Match>() != nullptr) place_nested_branches.insert(at);
        return true;
      },
      [&](ExprId at) { place_branch_values.insert(at); });
}

bool InferenceContext::branches_disagree(ExprId value) const {
  // Branches that make no one type leave the value unknown, and are
  // refused where it is used: that refusal says what to mend.
  bool found = false;
  walk_branch_values(
      value,
      [&](ExprId at, const Expr&) {
        if (branch_disagreements.contains(at)) found = true;
        return !found;
      },
      [](ExprId) {});
  return found;
}

void InferenceContext::visit_branch_values(ExprId value, const std::function<void(ExprId)>& visit) const {
  walk_branch_values(value, [](ExprId, const Expr&) { return true; }, visit);
}

void InferenceContext::mark_placeless_branch_values(ExprId value) {
  visit_branch_values(value, [&](ExprId at) {
    if (at != value) mark_placeless(at);
  });
}

Ty InferenceContext::place_free_value(ExprId id, Ty value, const std::vector<std::pair<ExprId, Ty>>& branches,
                                      const Ty* expected) const {
  // Branches that disagree only through what the place filled in (`Ok(3)`
  // and `Err(e)` for a `Result<String, String>`) agree to kezc, which types
  // them without the place: the value as a whole misfits the place, and is
  // refused where it starts.
  if (expected == nullptr || !value.is(TyKind::Unknown) || !branch_disagreements.contains(id)) return value;
  return value_of_shapes(branches).value_or(std::move(value));
}

void InferenceContext::check_map_key(ExprId at, const Ty& key) {
  if (key.is(TyKind::Unknown) || key.is(TyKind::Param) || is_never(key)) return;
  if (key.is(TyKind::Primitive)) {
    const PrimitiveTy kind = key.primitive_kind();
    if (kind == PrimitiveTy::I64 || kind == PrimitiveTy::F64 || kind == PrimitiveTy::Bool ||
        kind == PrimitiveTy::String) {
      return;
    }
  }
  push_diagnostic(InferenceDiagnostic::Refusal{
      "`HashMap` keys must be `i64`, `f64`, `bool` or `String`, found `" + key.to_string() + "`", at});
}

Ty InferenceContext::infer_table(const Expr::Table& e, const Ty* expected) {
  std::optional<Ty> key_hint;
  std::optional<Ty> value_hint;
  if (expected != nullptr && expected->is(TyKind::HashMap)) {
    key_hint = expected->inner();
    value_hint = expected->second();
  }
  Ty keys = key_hint.value_or(Ty::unknown());
  Ty values = value_hint.value_or(Ty::unknown());
  // The keys make one type, and the values another, in any order and at
  // every depth; then each must fit it as if it were written there.
  std::vector<std::pair<ExprId, Ty>> key_sides;
  std::vector<std::pair<ExprId, Ty>> value_sides;
  bool keys_refused = false;
  bool values_refused = false;
  auto meet = [&](ExprId at, Ty& acc, const Ty& ty, const std::optional<Ty>& hint, bool& refused,
                  std::string_view what) {
    const std::size_t before = diagnostics.size();
    // A written map holds each entry; the entries before this one only
    // join with it (`[Sq {}]` beside a `[d]` of a trait object).
    if (hint) report_expr_mismatch(at, *hint, ty, MismatchContext::TableEntry);
    if (auto both = join_sides(acc, ty)) {
      acc = std::move(*both);
      return;
    }
    if (diagnostics.size() == before) {
      refuse(at, std::string(what) + " must be `" + acc.to_string() + "`, found `" + ty.to_string() + "`");
    }
    refused = true;
  };
  std::vector<std::pair<Ty, Ty>> typed;
  typed.reserve(e.entries.size());
  for (const auto& [key, value] : e.entries) {
    Ty key_ty = infer_expr(key, key_hint);
    check_map_key(key, key_ty);
    Ty value_ty = infer_expr(value, value_hint);
    typed.emplace_back(std::move(key_ty), std::move(value_ty));
  }
  if (key_hint && value_hint) {
    if (auto own = map_of_its_own(e, typed, *key_hint, *value_hint)) {
      report_repeated_keys(e);
      return std::move(*own);
    }
  }
  for (std::size_t i = 0; i < e.entries.size(); ++i) {
    const auto& [key, value] = e.entries[i];
    const auto& [key_ty, value_ty] = typed[i];
    meet(key, keys, key_ty, key_hint, keys_refused, "map key");
    meet(value, values, value_ty, value_hint, values_refused, "map value");
    key_sides.emplace_back(key, key_ty);
    value_sides.emplace_back(value, value_ty);
  }
  if (!key_hint && !keys_refused) {
    if (const auto* misfit = misfit_side(keys, key_sides)) {
      refuse(misfit->first, "map key must be `" + keys.to_string() + "`, found `" + misfit->second.to_string() + "`");
    }
  }
  if (!value_hint && !values_refused) {
    if (const auto* misfit = misfit_side(values, value_sides)) {
      refuse(misfit->first,
             "map value must be `" + values.to_string() + "`, found `" + misfit->second.to_string() + "`");
    }
  }
  report_repeated_keys(e);
  return Ty::hash_map(std::move(keys), std::move(values));
}

std::optional<Ty> InferenceContext::map_of_its_own(const Expr::Table& e, const std::vector<std::pair<Ty, Ty>>& typed,
                                                   const Ty& key_place, const Ty& value_place) const {
  // kezc types a map literal alone: an entry the written map cannot hold
  // (`n` where its values are strings) makes the literal a map of its own
  // entries' types, which the place refuses as a whole, where it starts.
  // An entry that branches is held to the place branch by branch instead.
  auto misfits = [&](ExprId at, const Ty& place, const Ty& ty) {
    const Expr* given = without_parens(expr(branch_value(at)));
    if (given == nullptr || given->get<Expr::If>() != nullptr || given->get<Expr::Match>() != nullptr) return false;
    return !place.is_compatible_with(ty) || breaks_rigid(place, ty);
  };
  bool misfit = false;
  Ty keys = Ty::never();
  Ty values = Ty::never();
  for (std::size_t i = 0; i < e.entries.size(); ++i) {
    const auto& [key, value] = e.entries[i];
    const auto& [key_ty, value_ty] = typed[i];
    misfit = misfit || misfits(key, key_place, key_ty) || misfits(value, value_place, value_ty);
    auto both_keys = join_sides(keys, key_ty);
    auto both_values = join_sides(values, value_ty);
    // Entries that disagree among themselves are refused one by one.
    if (!both_keys || !both_values) return std::nullopt;
    keys = std::move(*both_keys);
    values = std::move(*both_values);
  }
  if (!misfit) return std::nullopt;
  return Ty::hash_map(std::move(keys), std::move(values));
}

void InferenceContext::report_repeated_keys(const Expr::Table& e) {
  // Lua leaves the order in which a table constructor stores its fields
  // open, so a key written twice could keep either value.
  std::map<std::string, ExprId> constant_keys;
  for (const auto& entry : e.entries) {
    const ExprId key = entry.first;
    // Parentheses change no key: kezc reads `(1)` and `-(2)` as `1` and `-2`.
    const Expr* written = without_parens(expr(key));
    if (written == nullptr) continue;
    bool negated = false;
    if (const auto* unary = written->get<Expr::Unary>(); unary != nullptr && unary->op == UnaryOp::Negate) {
      written = without_parens(expr(unary->operand));
      negated = true;
    }
    const auto* literal = written != nullptr ? written->get<Expr::Literal>() : nullptr;
    if (literal == nullptr) continue;
    text::LiteralKey kind = text::LiteralKey::Int;
    switch (literal->kind) {
      case LiteralKind::Int: kind = text::LiteralKey::Int; break;
      case LiteralKind::Float: kind = text::LiteralKey::Float; break;
      case LiteralKind::String: kind = text::LiteralKey::String; break;
      case LiteralKind::Bool: kind = text::LiteralKey::Bool; break;
    }
    // `-true` is refused as an operand already, and is no key of its own.
    if (negated && (kind == text::LiteralKey::String || kind == text::LiteralKey::Bool)) continue;
    auto constant = text::constant_map_key(kind, literal->text, negated);
    if (!constant) continue;
    const auto [first, fresh] = constant_keys.emplace(std::move(*constant), key);
    if (!fresh) {
      push_diagnostic(InferenceDiagnostic::RepeatedMapKey{text::written_map_key(kind, literal->text, negated), key,
                                                          first->second});
    }
  }
}

Ty InferenceContext::infer_array(const Expr::Array& e, const Ty* expected) {
  std::optional<Ty> fallback;
  if (expected != nullptr && expected->is(TyKind::Vec)) fallback = expected->inner();
  std::optional<Ty> hint = fallback;
  // Where no settled element type is asked for (none, or a callee's type
  // parameter the list itself is to bind), the elements must agree among
  // themselves, as kezc reads a list it types alone: `[Some(1), 2]` would
  // bind `T` to no one type.
  const bool open_place = !fallback || !fallback->is_concrete();
  Ty agreed = Ty::unknown();
  bool mixed = false;
  Ty running = Ty::never();
  bool diverges = false;
  bool passed_over = false;
  bool running_refused = false;
  std::vector<std::pair<ExprId, Ty>> sides;
  for (ExprId element : e.elements) {
    const std::size_t reported = diagnostics.size();
    // The first element's type only hints at a later one's: a list among
    // the elements is typed alone (`[[1], [2.5, 3]]` holds no float in an
    // integer place), as kezc types it; a declared type holds it. So are a
    // map, a struct literal and `Some`/`Ok`/`Err`, which would take the hint
    // for their parts: a `Cell { v: d }` or `Ok(d)` of a trait object beside
    // a `Cell<Sq>` or an `Ok(sq)` joins to it.
    const Expr* written = without_parens(expr(element));
    const bool alone = !fallback && written != nullptr &&
                       (written->get<Expr::Array>() != nullptr || written->get<Expr::StructLit>() != nullptr ||
                        written->get<Expr::Table>() != nullptr || constructor_call(*written).has_value());
    const Ty ty = infer_expr(element, alone ? std::optional<Ty>() : hint);
    check_if_value(element);
    const std::size_t before = diagnostics.size();
    if (fallback) {
      // The list's declared element type holds its values: a float in a
      // list of integers is refused, while `[1, 2.5]` alone is a list of
      // f64.
      word_branch_findings(element, *fallback, MismatchContext::Element);
      report_stored_mismatch(element, *fallback, ty, MismatchContext::Element);
    } else if (!hint && ty.is_concrete() && !is_never(ty)) {
      hint = ty;
    }
    if (open_place && diagnostics.size() == before) {
      // Only a type open at its top is left to agree with anything: an
      // option and a function are two kinds whatever is open inside them.
      // The elements make one type, in any order and at every depth.
      if (auto both = join_sides(agreed, ty)) {
        agreed = std::move(*both);
      } else {
        mixed = true;
        refuse(element, "Vec literal mixes incompatible element types `" + agreed.to_string() + "` and `" +
                            ty.to_string() + "`");
      }
    }
    // A refused float does not widen the list: it stays the list declared.
    const bool held = fallback && (ty.is(TyKind::Unknown) || fallback->narrows_to_integer(ty));
    const Ty& contribution = held ? *fallback : ty;
    // An element kezc knows no type of either (one its own error left
    // unknown, a local nothing fixed) gives the list nothing: the list is
    // of the elements it knows.
    if (!fallback && ty.is(TyKind::Unknown) && (diagnostics.size() != reported || untyped_by_kezc(element))) {
      passed_over = true;
    } else if (!running_refused) {
      // Once the elements make no one type the list's stays unknown.
      auto both = join_sides(running, contribution);
      running_refused = !both;
      running = both.value_or(Ty::unknown());
    }
    sides.emplace_back(element, ty);
    diverges = diverges || is_never(ty);
  }
  // Each element must then fit that type as if it were written there: a
  // literal shape's integers are built as floats, a named list of them is
  // not.
  if (open_place && !mixed && !diverges) {
    if (const auto* misfit = misfit_side(agreed, sides)) {
      mixed = true;
      refuse(misfit->first, "Vec literal mixes incompatible element types `" + agreed.to_string() + "` and `" +
                                misfit->second.to_string() + "`");
    }
  }
  if (diverges) return Ty::never();
  if (passed_over && running.is(TyKind::Never)) running = Ty::unknown();
  if (e.elements.empty()) return Ty::vec(fallback.value_or(Ty::unknown()));
  // A list whose elements were refused for disagreeing is, as kezc reads
  // it, a list of those that agreed: what it binds is still held to the
  // callee's bounds.
  if (mixed) return Ty::vec(std::move(agreed));
  return Ty::vec(std::move(running));
}

namespace {

// The largest expression id among a statement's parts, none for one without
// any. Ids are given children first, one statement after another, so a
// block's later statements hold exactly the ids above one statement's and
// up to the last one's.
std::optional<std::uint32_t> last_expr_of(const Stmt& stmt) {
  std::optional<std::uint32_t> last;
  auto take = [&](std::optional<ExprId> id) {
    if (id) last = std::max(last.value_or(0), id->value);
  };
  auto condition = [&](const Condition& c) {
    if (const auto* e = std::get_if<Condition::Expr>(&c.value)) take(e->expr);
    if (const auto* l = std::get_if<Condition::Let>(&c.value)) take(l->value);
  };
  if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind)) take(s->init);
  if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind)) take(s->expr);
  if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind)) take(s->value);
  if (const auto* s = std::get_if<Stmt::While>(&stmt.kind)) {
    condition(s->condition);
    take(s->body);
  }
  if (const auto* s = std::get_if<Stmt::Loop>(&stmt.kind)) take(s->body);
  if (const auto* s = std::get_if<Stmt::For>(&stmt.kind)) {
    take(s->iterable);
    take(s->body);
  }
  if (const auto* s = std::get_if<Stmt::Break>(&stmt.kind)) take(s->value);
  return last;
}

}  // namespace

std::optional<Ty> InferenceContext::readable_at_let(ExprId arg, BindingId binding) const {
  // kezc's tree has no parentheses: `(1)` is the literal.
  const Expr* given = without_parens(expr(arg));
  if (given == nullptr) return std::nullopt;
  if (const auto* literal = given->get<Expr::Literal>()) return literal_type(literal->kind);
  const auto* path = given->get<Expr::Path>();
  if (path == nullptr || path->segments.size() != 1) return std::nullopt;
  // Read where the `let` stands: a local bound after it is not the one of
  // that name in scope there.
  const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  if (local == nullptr || local->owner != body.owner || !(local->binding < binding)) return std::nullopt;
  const Ty& known = binding_type(local->binding);
  if (is_open(known)) return std::nullopt;
  return known;
}

bool InferenceContext::is_empty_collection(ExprId init) const {
  const Expr* e = expr(init);
  if (e == nullptr) return false;
  if (const auto* list = e->get<Expr::Array>()) return list->elements.empty();
  const auto* call = e->get<Expr::Call>();
  if (call == nullptr || !call->args.empty()) return false;
  const Expr* callee = expr(call->callee);
  const auto* path = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.size() != 2) return false;
  const auto& owner = name_of(path->segments[0]);
  const auto& function = name_of(path->segments[1]);
  return owner && function && (*owner == "Vec" || *owner == "HashMap") && *function == "new";
}

Ty InferenceContext::refine_open_collection(BindingId binding, ExprId init, const Ty& init_ty, bool init_reported) {
  const bool list_open = init_ty.is(TyKind::Vec) && init_ty.inner().is(TyKind::Unknown);
  const bool map_open = init_ty.is(TyKind::HashMap) &&
                        (init_ty.inner().is(TyKind::Unknown) || init_ty.second().is(TyKind::Unknown));
  // Only a collection made empty is open in kezc as it is here; one the
  // editor could not type may be known there, and refining it from a push
  // would hold later uses to another element type than kezc's.
  if ((!list_open && !map_open) || !is_empty_collection(init)) return init_ty;
  const Binding* bound = this->binding(binding);
  if (bound == nullptr || !bound->name || statement_block == nullptr) return init_ty;
  if (!collection_calls) {
    // One pass over the body, so a body of many empty collections stays
    // linear.
    collection_calls.emplace();
    for (std::size_t i = 0; i < body.exprs.size(); ++i) {
      const auto* call = body.exprs[i].get<Expr::MethodCall>();
      if (call == nullptr) continue;
      const Expr* receiver = expr(call->receiver);
      const auto* path = receiver != nullptr ? receiver->get<Expr::Path>() : nullptr;
      if (path == nullptr || path->segments.size() != 1) continue;
      if (const auto& name = name_of(path->segments[0])) {
        (*collection_calls)[*name].push_back(ExprId(static_cast<std::uint32_t>(i)));
      }
    }
  }
  // kezc reads the element types from the `push` and `insert` calls on the
  // name in the block's later statements, its tail left out, taking each
  // from the first whose value is known where the `let` stands: a literal,
  // or a local bound before with a type of its own.
  const auto& stmts = statement_block->stmts;
  std::optional<std::uint32_t> first;
  std::optional<std::uint32_t> last;
  for (std::size_t i = 0; i < stmts.size(); ++i) {
    const auto end = last_expr_of(stmts[i]);
    if (i <= statement_index) {
      if (end) first = *end + 1;
      continue;
    }
    if (end) last = end;
  }
  // A list's element or a map's value, and a map's key.
  Ty element = map_open ? init_ty.second() : Ty::unknown();
  Ty key = map_open ? init_ty.inner() : Ty::unknown();
  const auto calls = collection_calls->find(*bound->name);
  if (last && calls != collection_calls->end()) {
    const std::vector<ExprId>& ids = calls->second;
    for (auto at = std::lower_bound(ids.begin(), ids.end(), ExprId(first.value_or(0))); at != ids.end(); ++at) {
      if (at->value > *last) break;
      const auto& call = *body.expr(*at).get<Expr::MethodCall>();
      const auto& method = name_of(call.method);
      if (!method) continue;
      if (list_open && *method == "push" && call.args.size() == 1) {
        if (auto found = readable_at_let(call.args[0], binding)) {
          element = *found;
          break;
        }
      }
      if (map_open && *method == "insert" && call.args.size() == 2) {
        if (key.is(TyKind::Unknown)) {
          if (auto found = readable_at_let(call.args[0], binding)) key = *found;
        }
        if (element.is(TyKind::Unknown)) {
          if (auto found = readable_at_let(call.args[1], binding)) element = *found;
        }
        if (!is_open(key) && !is_open(element)) break;
      }
    }
  }
  if (map_open) return Ty::hash_map(std::move(key), std::move(element));
  if (!element.is(TyKind::Unknown)) return Ty::vec(std::move(element));
  // Elements whose own error left them unknown are not reported again.
  if (expr(init)->get<Expr::Array>() != nullptr && !init_reported) {
    unreadable_lists.insert(binding);
    refuse(init, "cannot infer the element type of an empty Vec literal");
  }
  return init_ty;
}

bool InferenceContext::refuse_unreadable_element(ExprId operand, const Ty& ty) {
  if (unreadable_lists.empty() || !ty.is(TyKind::Unknown)) return false;
  const Expr* e = without_parens(expr(operand));
  const auto* index = e != nullptr ? e->get<Expr::Index>() : nullptr;
  const Expr* base = index != nullptr ? expr(index->base) : nullptr;
  const auto* path = base != nullptr ? base->get<Expr::Path>() : nullptr;
  if (path == nullptr || path->segments.size() != 1) return false;
  const auto* local = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
  if (local == nullptr || !unreadable_lists.contains(local->binding)) return false;
  ask_for_annotation(operand);
  return true;
}

void InferenceContext::refuse_undecided_operand(BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id,
                                                const Ty& rhs) {
  if (op != BinaryOp::Add && op != BinaryOp::Div && op != BinaryOp::Rem) return;
  if (!lhs.is(TyKind::Unknown) && !rhs.is(TyKind::Unknown)) return;
  // A number makes `+` an addition, and a float makes `/` and `%` float
  // operations, whatever the other operand is.
  const bool settled = op == BinaryOp::Add ? is_numeric_ty(lhs) || is_numeric_ty(rhs)
                                           : lhs == Ty::f64() || rhs == Ty::f64();
  if (settled) return;
  // kezc asks about the left operand when both are unknown.
  const ExprId undecided = lhs.is(TyKind::Unknown) ? lhs_id : rhs_id;
  if (untyped_by_kezc(undecided)) ask_for_annotation(undecided);
}

Ty InferenceContext::infer_block(const Expr::Block& e, const Ty* expected) {
  bool diverges = false;
  const Expr::Block* outer_block = statement_block;
  const std::size_t outer_index = statement_index;
  for (std::size_t i = 0; i < e.stmts.size(); ++i) {
    statement_block = &e;
    statement_index = i;
    const std::size_t used_mark = used_branching_values.size();
    diverges = infer_statement(e.stmts[i]) || diverges;
    report_disagreeing_branches(used_mark);
  }
  statement_block = outer_block;
  statement_index = outer_index;
  Ty tail = e.tail ? infer_expr(*e.tail, expected) : Ty::unit();
  return diverges ? Ty::never() : tail;
}

// ---- statements and conditions

bool InferenceContext::infer_statement(const Stmt& stmt) {
  if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind)) {
    const Expr::Block* block = statement_block;
    ExprId init_closure = s->init;
    while (const Expr* e = expr(init_closure)) {
      const auto* paren = e->get<Expr::Paren>();
      if (paren == nullptr) break;
      init_closure = paren->inner;
    }
    const Expr* written = expr(init_closure);
    const auto* closure = written != nullptr ? written->get<Expr::Closure>() : nullptr;
    std::optional<LetClosureUsage> usage;
    if (closure != nullptr) {
      let_closure = init_closure;
      const bool in_block = block != nullptr && !block->stmts.empty() && &stmt >= block->stmts.data() &&
                            &stmt < block->stmts.data() + block->stmts.size();
      if (in_block) {
        usage = let_closure_usage(*block, static_cast<std::size_t>(&stmt - block->stmts.data()), s->binding,
                                  closure->params.size());
        let_closure_params = usage->params;
      }
    }
    // The generated code keeps a closure as a local function only to call
    // it: one named as a value, or never called though nothing is left for
    // a call to fix, has no Lua the build can write.
    auto refuse_escape = [&] {
      if (!usage) return;
      bool fully_typed = true;
      for (BindingId param : closure->params) fully_typed = fully_typed && !binding_type(param).is(TyKind::Unknown);
      if (usage->escapes || (!usage->called && fully_typed)) {
        refuse(init_closure,
               "a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by "
               "`let` and called; pass a named `fn` instead");
      }
    };
    // A value an error in this `let` left unknown, even in part, or one
    // read out of such a value, is not asked about again where it is used,
    // as kezc does not: the error already says what to mend.
    const std::size_t let_reported = diagnostics.size();
    auto note_error_left = [&](const Ty& bound) {
      if (!mentions_unknown(bound)) return;
      const bool errors = std::any_of(diagnostics.begin() + static_cast<std::ptrdiff_t>(let_reported), diagnostics.end(),
                                      [](const InferenceDiagnostic& d) {
                                        return d.code() != core::DiagnosticCode::LintUnsafeTableMutation;
                                      });
      if (errors || error_left(s->init) || branches_disagree(s->init)) error_left_locals.insert(s->binding);
    };
    const Binding* b = binding(s->binding);
    if (b != nullptr && b->type_ref) {
      const Ty written = lower_type(b->type_ref);
      const Ty init = infer_expr(s->init, &written);
      refuse_escape();
      check_if_value(s->init);
      settle_function_value(written, s->init);
      word_branch_findings(s->init, written, MismatchContext::LetAnnotation);
      const std::size_t before = diagnostics.size();
      report_stored_mismatch(s->init, written, init, MismatchContext::LetAnnotation);
      if (b->name) name_place_findings(before, s->init, MismatchContext::LetAnnotation, "`" + *b->name + "`");
      set_binding(s->binding, written);
      note_error_left(written);
      // A written type naming nothing is refused where it is written: the
      // value's branches are not held to it, nor is the local asked about.
      if (mentions_unknown(written) && b->type_ref->syntax && b->type_ref->syntax->text.find('_') == std::string::npos) {
        held_branch_values.insert(s->init);
        error_left_locals.insert(s->binding);
      }
      if (s->binding.value < closure_origins.size()) closure_origins[s->binding.value] = closure_origin(s->init);
      return is_never(init);
    }
    const std::size_t before = diagnostics.size();
    const Ty init = refine_open_collection(s->binding, s->init, infer_expr(s->init), diagnostics.size() != before);
    refuse_escape();
    check_if_value(s->init);
    // A function bound as it is: the local's calls are checked as the
    // function's are.
    if (auto held = pending_function_values.find(s->init); held != pending_function_values.end()) {
      function_locals.insert_or_assign(s->binding, std::move(held->second));
      pending_function_values.erase(held);
    } else {
      // Only a function bound as it is moves to the local: one a branch
      // gives reaches no place that could fix it, as kezc reports.
      mark_placeless_branch_values(s->init);
    }
    set_binding(s->binding, init);
    note_error_left(init);
    if (s->binding.value < closure_origins.size()) closure_origins[s->binding.value] = closure_origin(s->init);
    if (init.is(TyKind::Unknown) && typed_by_kezc_alone(s->init)) kezc_typed_locals.insert(s->binding);
    if (!init.is(TyKind::Unknown) && !init.is_concrete() && open_as_in_kezc(s->init)) kezc_open_locals.insert(s->binding);
    return is_never(init);
  }
  if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind)) return is_never(infer_expr(s->expr));
  if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind)) {
    const Ty expected = return_type;
    const Ty returned = s->value ? infer_expr(*s->value, &expected) : Ty::unit();
    if (s->value) check_if_value(*s->value);
    // A closure's `return` is held to its written type as a function's
    // result is, but for integers inside a value: kezc widens those only
    // at a function's own result.
    if (return_stack.empty()) {
      if (s->value) word_branch_findings(*s->value, expected, MismatchContext::ReturnPosition);
      report_stored_mismatch(s->value.value_or(body.root), expected, returned, MismatchContext::ReturnPosition);
    } else {
      if (s->value) word_branch_findings(*s->value, expected, MismatchContext::ClosureReturn);
      report_closure_return(s->value.value_or(body.root), expected, returned);
    }
    if (!return_stack.empty()) {
      // A closure without a declared type has no expected value; its
      // returns must still agree, or their join is unknown and its callers
      // use one value as if it were another.
      if (expected.is(TyKind::Unknown)) {
        report_expr_mismatch(s->value.value_or(body.root), return_stack.back(), returned,
                             MismatchContext::ClosureValues);
      }
      return_stack.back() = return_stack.back().join(returned);
    }
    return true;
  }
  if (const auto* s = std::get_if<Stmt::While>(&stmt.kind)) {
    // The condition is tested inside the Lua loop, so it is inside for
    // `break` too.
    ++loop_exit_depth;
    const bool diverges = infer_condition(s->condition, "while");
    loop_stack.emplace_back(std::nullopt);
    const Ty unit = Ty::unit();
    infer_expr(s->body, &unit);
    loop_stack.pop_back();
    --loop_exit_depth;
    // `while true` is left only by a `break` of its own, as kezc takes it.
    return diverges || (is_true_literal(s->condition) && !expr_contains_break(s->body));
  }
  if (const auto* s = std::get_if<Stmt::Loop>(&stmt.kind)) {
    loop_stack.emplace_back(BreakValues{});
    const Ty unit = Ty::unit();
    ++loop_exit_depth;
    infer_expr(s->body, &unit);
    --loop_exit_depth;
    loop_stack.pop_back();
    return !expr_contains_break(s->body);
  }
  if (const auto* s = std::get_if<Stmt::For>(&stmt.kind)) return infer_for_statement(*s);
  if (const auto* s = std::get_if<Stmt::Continue>(&stmt.kind)) {
    check_loop_exit(true, s->exit);
    return true;
  }
  if (const auto* s = std::get_if<Stmt::Break>(&stmt.kind)) {
    check_loop_exit(false, s->exit);
    const Ty value = s->value ? infer_expr(*s->value) : Ty::unit();
    if (s->value) check_if_value(*s->value);
    if (loop_stack.empty()) return true;
    if (loop_stack.back()) {
      loop_stack.back()->emplace_back(s->value, value);
    } else if (s->value) {
      push_diagnostic(InferenceDiagnostic::BreakWithValue{*s->value});
    }
    return true;
  }
  return true;
}

void InferenceContext::check_loop_exit(bool is_continue, std::uint32_t exit) {
  if (loop_exit_depth > 0 || !reported_exits.insert(exit).second) return;
  push_diagnostic(InferenceDiagnostic::LoopExitOutside{is_continue, exit, false, std::nullopt});
}

bool InferenceContext::infer_condition(const Condition& condition, std::string_view what) {
  if (const auto* c = std::get_if<Condition::Expr>(&condition.value)) {
    const Ty boolean = Ty::boolean();
    const Ty ty = infer_expr(c->expr, &boolean);
    expect_bool(c->expr, ty, "`" + std::string(what) + "` condition");
    return is_never(ty);
  }
  const auto& let = std::get<Condition::Let>(condition.value);
  const Ty scrutinee = infer_expr(let.value);
  infer_pattern_with_narrow(let.pat, scrutinee, error_left(let.value));
  return is_never(scrutinee);
}

// ---- breaks

bool InferenceContext::is_true_literal(const Condition& condition) const {
  const auto* tested = std::get_if<Condition::Expr>(&condition.value);
  if (tested == nullptr) return false;
  // Parentheses do not count: kezc sees `(true)` as `true`.
  const Expr* e = without_parens(expr(tested->expr));
  const auto* literal = e != nullptr ? e->get<Expr::Literal>() : nullptr;
  return literal != nullptr && literal->kind == LiteralKind::Bool && literal->text == "true";
}

bool InferenceContext::expr_contains_break(ExprId id) const {
  std::uint32_t depth = 0;
  return contains_break(id, depth);
}

bool InferenceContext::contains_break(ExprId id, std::uint32_t& depth) const {
  const Expr* e = expr(id);
  if (e == nullptr) return false;
  DepthGuard guard(depth);
  if (guard.too_deep()) return false;
  auto any = [&](const std::vector<ExprId>& ids) {
    for (ExprId x : ids) {
      if (contains_break(x, depth)) return true;
    }
    return false;
  };
  if (const auto* k = e->get<Expr::Unary>()) return contains_break(k->operand, depth);
  if (const auto* k = e->get<Expr::Try>()) return contains_break(k->operand, depth);
  if (const auto* k = e->get<Expr::Field>()) return contains_break(k->receiver, depth);
  if (const auto* k = e->get<Expr::Paren>()) return contains_break(k->inner, depth);
  if (const auto* k = e->get<Expr::Binary>()) return contains_break(k->lhs, depth) || contains_break(k->rhs, depth);
  if (const auto* k = e->get<Expr::Range>()) return contains_break(k->low, depth) || contains_break(k->high, depth);
  if (const auto* k = e->get<Expr::Assign>()) {
    return contains_break(k->target, depth) || contains_break(k->value, depth);
  }
  if (const auto* k = e->get<Expr::Index>()) return contains_break(k->base, depth) || contains_break(k->index, depth);
  if (const auto* k = e->get<Expr::Call>()) return contains_break(k->callee, depth) || any(k->args);
  if (const auto* k = e->get<Expr::MethodCall>()) return contains_break(k->receiver, depth) || any(k->args);
  if (const auto* k = e->get<Expr::If>()) {
    const auto* cond = std::get_if<Condition::Expr>(&k->condition.value);
    const ExprId cond_expr = cond ? cond->expr : std::get<Condition::Let>(k->condition.value).value;
    return contains_break(cond_expr, depth) || contains_break(k->then_branch, depth) ||
           (k->else_branch && contains_break(*k->else_branch, depth));
  }
  if (const auto* k = e->get<Expr::Match>()) {
    if (contains_break(k->scrutinee, depth)) return true;
    for (const MatchArm& arm : k->arms) {
      if ((arm.guard && contains_break(*arm.guard, depth)) || contains_break(arm.body, depth)) return true;
    }
    return false;
  }
  if (const auto* k = e->get<Expr::StructLit>()) {
    for (const FieldInit& field : k->fields) {
      if (contains_break(field.value, depth)) return true;
    }
    return false;
  }
  if (const auto* k = e->get<Expr::Table>()) {
    for (const auto& [key, value] : k->entries) {
      if (contains_break(key, depth) || contains_break(value, depth)) return true;
    }
    return false;
  }
  if (const auto* k = e->get<Expr::Array>()) return any(k->elements);
  if (const auto* k = e->get<Expr::Block>()) {
    for (const Stmt& stmt : k->stmts) {
      if (std::get_if<Stmt::Break>(&stmt.kind)) return true;
      if (const auto* s = std::get_if<Stmt::Let>(&stmt.kind); s && contains_break(s->init, depth)) return true;
      if (const auto* s = std::get_if<Stmt::Expr>(&stmt.kind); s && contains_break(s->expr, depth)) return true;
      if (const auto* s = std::get_if<Stmt::Return>(&stmt.kind); s && s->value && contains_break(*s->value, depth)) {
        return true;
      }
    }
    return k->tail && contains_break(*k->tail, depth);
  }
  return false;  // missing, literal, path, closure and loop expressions
}

// ---- operands whose branches disagree

void InferenceContext::hold_branches(ExprId value, const Ty& place,
                                     const std::function<std::string(const Ty&)>& message) {
  const Expr* e = expr(value);
  if (e == nullptr || value.value >= expr_types.size()) return;
  note_held_branches(value, place);
  DepthGuard guard(depth_);
  if (guard.too_deep()) return;
  const Ty& found = expr_types[value.value];
  if (const auto* k = e->get<Expr::Paren>()) return hold_branches(k->inner, place, message);
  if (const auto* k = e->get<Expr::Block>()) {
    if (k->tail && !found.is(TyKind::Never)) hold_branches(*k->tail, place, message);
    return;
  }
  if (const auto* k = e->get<Expr::If>(); k && k->else_branch && found.is(TyKind::Unknown)) {
    hold_branches(k->then_branch, place, message);
    hold_branches(*k->else_branch, place, message);
    return;
  }
  if (const auto* k = e->get<Expr::Match>(); k && found.is(TyKind::Unknown)) {
    for (const MatchArm& arm : k->arms) hold_branches(arm.body, place, message);
    return;
  }
  // Only a branch whose kind is known is judged: an open one may still be
  // of the kind the operator needs, but a list of anything is no number.
  if (found.is(TyKind::Unknown) || found.is(TyKind::Param) || found.is(TyKind::Never)) return;
  const bool fits = is_numeric_ty(place) ? is_numeric_ty(found) : found.is_compatible_with(place);
  if (!fits) refuse(value, message(found));
}

// ---- values whose branches disagree

void InferenceContext::note_held_branches(ExprId value, const Ty& place) {
  // kezc holds branches only to a place of a definite type, or a trait
  // object's, which each branch may give with a type of its own: another
  // open one takes any branch.
  if (is_open(place) && !is_trait_object(place)) return;
  held_branch_values.insert(value);
}

void InferenceContext::word_branch_findings(ExprId value, const Ty& place, MismatchContext::Kind kind,
                                            std::uint32_t index) {
  if (diagnostics.empty() || is_open(place)) return;
  // How a branch's type becomes the type it gives the place: as is, or as
  // an element, key, value or payload of the literal it sits in.
  enum class Wrap : std::uint8_t { None, Element, Key, Value, Some, Ok, Err };
  struct Frame {
    ExprId at;
    Ty place;
    std::size_t parent;
    Wrap wrap;
    bool via_branch;
  };
  constexpr std::size_t kNoParent = SIZE_MAX;
  std::vector<Frame> frames{{value, place, kNoParent, Wrap::None, false}};
  // Each frame is walked once and adds frames only for the parts of its own
  // expression, so the walk ends within the body's size.
  for (std::size_t i = 0; i < frames.size() && frames.size() <= body.exprs.size() + 1; ++i) {
    const Frame frame = frames[i];
    const Expr* e = expr(frame.at);
    if (e == nullptr) continue;
    auto add = [&](ExprId at, Ty at_place, Wrap wrap, bool branch) {
      frames.push_back(Frame{at, std::move(at_place), i, wrap, frame.via_branch || branch});
    };
    if (const auto* k = e->get<Expr::Paren>()) {
      add(k->inner, frame.place, Wrap::None, false);
    } else if (const auto* k = e->get<Expr::Block>()) {
      if (k->tail) add(*k->tail, frame.place, Wrap::None, false);
    } else if (const auto* k = e->get<Expr::If>()) {
      if (!k->else_branch) continue;
      add(k->then_branch, frame.place, Wrap::None, true);
      add(*k->else_branch, frame.place, Wrap::None, true);
    } else if (const auto* k = e->get<Expr::Match>()) {
      for (const MatchArm& arm : k->arms) add(arm.body, frame.place, Wrap::None, true);
    } else if (const auto* k = e->get<Expr::Array>()) {
      // A list given whole to a `let` has its elements held as elements.
      const bool as_elements = i == 0 && kind == MismatchContext::LetAnnotation;
      if (!frame.place.is(TyKind::Vec) || as_elements) continue;
      for (ExprId element : k->elements) add(element, frame.place.inner(), Wrap::Element, false);
    } else if (const auto* k = e->get<Expr::Table>()) {
      if (!frame.place.is(TyKind::HashMap)) continue;
      for (const auto& [key, entry] : k->entries) {
        add(key, frame.place.inner(), Wrap::Key, false);
        add(entry, frame.place.second(), Wrap::Value, false);
      }
    } else if (const auto constructed = constructor_call(*e)) {
      const auto [id, payload] = *constructed;
      if (id == core::BuiltinId::Some && frame.place.is(TyKind::Option)) {
        add(payload, frame.place.inner(), Wrap::Some, false);
      } else if (id == core::BuiltinId::Ok && frame.place.is(TyKind::Result)) {
        add(payload, frame.place.inner(), Wrap::Ok, false);
      } else if (id == core::BuiltinId::Err && frame.place.is(TyKind::Result)) {
        add(payload, frame.place.second(), Wrap::Err, false);
      }
    }
  }
  std::map<ExprId, std::size_t> frame_at;
  for (std::size_t i = 0; i < frames.size(); ++i) frame_at.emplace(frames[i].at, i);
  auto given = [&](std::size_t i, Ty found) {
    for (; frames[i].parent != kNoParent; i = frames[i].parent) {
      const Ty& outer = frames[frames[i].parent].place;
      switch (frames[i].wrap) {
        case Wrap::None: break;
        case Wrap::Element: found = Ty::vec(std::move(found)); break;
        case Wrap::Key: found = Ty::hash_map(std::move(found), outer.second()); break;
        case Wrap::Value: found = Ty::hash_map(outer.inner(), std::move(found)); break;
        case Wrap::Some: found = Ty::option(std::move(found)); break;
        case Wrap::Ok: found = Ty::result(std::move(found), Ty::unknown()); break;
        case Wrap::Err: found = Ty::result(Ty::unknown(), std::move(found)); break;
      }
    }
    return found;
  };
  // Each finding is indexed once, when the first place after it asks, and
  // each place reads only the findings of its own branches: a body full of
  // errors costs its places plus its findings, not their product.
  for (; mismatches_indexed < diagnostics.size(); ++mismatches_indexed) {
    count_work();
    const auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[mismatches_indexed].kind);
    if (mismatch != nullptr) mismatch_findings[mismatch->expr].push_back(mismatches_indexed);
  }
  std::vector<std::size_t> among_branches;
  for (const auto& [at, frame] : frame_at) {
    count_work();
    if (const auto found = mismatch_findings.find(at); found != mismatch_findings.end()) {
      among_branches.insert(among_branches.end(), found->second.begin(), found->second.end());
    }
  }
  // In the order found, as a scan of every finding would meet them.
  std::sort(among_branches.begin(), among_branches.end());
  for (const std::size_t d : among_branches) {
    // A finding reworded to a refusal since it was indexed is no mismatch.
    auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[d].kind);
    if (mismatch == nullptr) continue;
    const auto at = frame_at.find(mismatch->expr);
    if (at == frame_at.end()) continue;
    const Frame& frame = frames[at->second];
    // A branch held to its place by the branching itself, or an element
    // held by a list among the branches.
    const bool held = mismatch->context.kind == MismatchContext::Branch ||
                      (mismatch->context.kind == MismatchContext::Element && frame.via_branch);
    if (!held || !(mismatch->expected == frame.place)) continue;
    // An `if` without `else` among the branches has no value to give when
    // its condition fails, which kezc says as such.
    if (const Expr* e = expr(mismatch->expr); e != nullptr && at->second != 0) {
      const auto* branch = e->get<Expr::If>();
      if (branch != nullptr && !branch->else_branch && branch->then_branch.value < expr_types.size()) {
        const Ty& then = expr_types[branch->then_branch.value];
        if (!(then == Ty::unit()) && !then.is(TyKind::Never) && !then.is(TyKind::Unknown)) {
          diagnostics[d].kind = InferenceDiagnostic::Refusal{
              "`if` without `else` has no value when its condition fails; add an `else` branch", mismatch->expr,
              core::DiagnosticCode::TypeMismatch};
          worded_findings.erase(d);
          continue;
        }
      }
    }
    mismatch->found = given(at->second, std::move(mismatch->found));
    mismatch->expected = place;
    mismatch->context = MismatchContext{kind, index};
    worded_findings.insert_or_assign(d, value);
  }
}

void InferenceContext::report_disagreeing_branches(std::size_t from) {
  if (used_branching_values.size() <= from) return;
  const std::vector<ExprId> values(used_branching_values.begin() + static_cast<std::ptrdiff_t>(from),
                                   used_branching_values.end());
  used_branching_values.resize(from);
  std::vector<BranchDisagreement*> found;
  // Branches nested in branches give the value too: the first value is
  // taken first, and a then-branch before its else-branch.
  for (const ExprId value : values) {
    walk_branch_values(
        value,
        [&](ExprId at, const Expr&) {
          if (held_branch_values.contains(at)) return false;
          if (auto disagreement = branch_disagreements.find(at);
              disagreement != branch_disagreements.end() && !disagreement->second.reported) {
            found.push_back(&disagreement->second);
          }
          return true;
        },
        [](ExprId) {});
  }
  for (BranchDisagreement* disagreement : found) {
    if (disagreement->reported) continue;
    disagreement->reported = true;
    refuse(disagreement->at, disagreement->message);
  }
}

}  // namespace kez::analysis
