// The inference driver: parameters, the root against the declared return
// type, and the helpers every part of the pass shares.
#include "server/analysis/infer.hpp"

#include <algorithm>
#include <utility>

#include "common/core/stop.hpp"
#include "server/analysis/depth.hpp"
#include "server/analysis/infer_context.hpp"

namespace kez::analysis {

namespace {

const Ty& unknown_ref() {
  static const Ty unknown;
  return unknown;
}

struct CodeOf {
  using Code = core::DiagnosticCode;
  Code operator()(const InferenceDiagnostic::ExprMismatch&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::BindingMismatch&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::PatMismatch&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::ExpectedBool&) const { return Code::TypeExpectedBool; }
  Code operator()(const InferenceDiagnostic::ArgumentCount&) const { return Code::TypeArgumentCount; }
  Code operator()(const InferenceDiagnostic::NotCallable&) const { return Code::TypeNotCallable; }
  Code operator()(const InferenceDiagnostic::NotIterable&) const { return Code::TypeNotIterable; }
  Code operator()(const InferenceDiagnostic::UnknownMethod&) const { return Code::TypeUnknownMethod; }
  Code operator()(const InferenceDiagnostic::InvalidUnary&) const { return Code::TypeInvalidUnary; }
  Code operator()(const InferenceDiagnostic::InvalidBinary&) const { return Code::TypeInvalidBinary; }
  Code operator()(const InferenceDiagnostic::InvalidTry&) const { return Code::TypeInvalidTry; }
  Code operator()(const InferenceDiagnostic::BreakWithValue&) const { return Code::TypeInvalidBreak; }
  Code operator()(const InferenceDiagnostic::InvalidOptionalChain&) const { return Code::TypeInvalidOptionalChain; }
  Code operator()(const InferenceDiagnostic::UnsatisfiedTraitBound&) const {
    return Code::TypeUnsatisfiedTraitBound;
  }
  Code operator()(const InferenceDiagnostic::ImmutableAssignment&) const { return Code::TypeImmutableAssignment; }
  Code operator()(const InferenceDiagnostic::UnsafeTableMutation&) const { return Code::LintUnsafeTableMutation; }
  Code operator()(const InferenceDiagnostic::MethodAsValue&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::ImmutableReceiver&) const { return Code::TypeImmutableAssignment; }
  Code operator()(const InferenceDiagnostic::MethodPathCall&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::TryReturnMismatch&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::PatternPayload& d) const {
    return d.expected ? Code::TypeArgumentCount : Code::TypeMismatch;
  }
  Code operator()(const InferenceDiagnostic::LoopExitOutside&) const { return Code::TypeInvalidBreak; }
  Code operator()(const InferenceDiagnostic::AlternativeBinding&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::IteratorArguments&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::NonExhaustiveMatch&) const { return Code::TypeMissingMatchArm; }
  Code operator()(const InferenceDiagnostic::PatternNamesNoVariant&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::TypeAsValue&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::PrivateMethod&) const { return Code::NamePrivateAccess; }
  Code operator()(const InferenceDiagnostic::AssociatedCall&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::TraitMemberPath&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::UnknownField&) const { return Code::TypeUnknownField; }
  Code operator()(const InferenceDiagnostic::MissingField&) const { return Code::TypeUnknownField; }
  Code operator()(const InferenceDiagnostic::RepeatedMapKey&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::UnresolvedName&) const { return Code::NameUnresolved; }
  Code operator()(const InferenceDiagnostic::UnknownMember&) const { return Code::NameUnknownMember; }
  Code operator()(const InferenceDiagnostic::FormatTemplate&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::StandardBound&) const { return Code::TypeMismatch; }
  Code operator()(const InferenceDiagnostic::Refusal& d) const { return d.code; }
};

template <class List, class T>
const T& entry_or(const List& list, std::uint32_t index, const T& fallback) {
  return index < list.size() ? list[index] : fallback;
}

}  // namespace

std::string MismatchContext::suffix() const {
  switch (kind) {
    case LetAnnotation: return " in let annotation";
    case ReturnPosition: return " in return position";
    case Assignment: return " in assignment";
    case Argument: return " in argument " + std::to_string(std::uint64_t{index} + 1);
    case ClosureReturn: return " in closure return";
    case Branch: return " in branch";
    case RangeBound: return " in range bound";
    case Index: return " in index";
    case Element: return " in element";
    case Field: return " in field";
    case ClosureValues: return " in closure return";
    case TableEntry: return " in assignment";
    case CompoundAssignment: return " in compound assignment";
  }
  return "";
}

core::DiagnosticCode InferenceDiagnostic::code() const { return std::visit(CodeOf{}, kind); }

const Ty& InferenceResult::expr_type(ExprId id) const { return entry_or(expr_types, id.value, unknown_ref()); }
const Ty& InferenceResult::pat_type(PatId id) const { return entry_or(pat_types, id.value, unknown_ref()); }
const Ty& InferenceResult::binding_type(BindingId id) const {
  return entry_or(binding_types, id.value, unknown_ref());
}
const CallInfo* InferenceResult::call_info(ExprId id) const { return call_infos.get(id.value); }
const MemberResolution* InferenceResult::member_resolution(NameRefId id) const {
  return member_resolutions.get(id.value);
}

bool is_incompatible_arithmetic(const Ty& lhs, const Ty& rhs, BinaryOp op) {
  auto vague = [](const Ty& t) { return t.is(TyKind::Unknown) || t.is(TyKind::Never); };
  if (vague(lhs) || vague(rhs)) return false;
  // A function is no number whatever its parameters are, a generic one's
  // or a closure's still open among them.
  if (lhs.is_callable() || rhs.is_callable()) return true;
  if (!lhs.is_concrete() || lhs.is(TyKind::Named) || !rhs.is_concrete()) return false;
  auto is_prim = [](const Ty& t, PrimitiveTy p) { return t.is(TyKind::Primitive) && t.primitive_kind() == p; };
  auto bool_or_unit = [&](const Ty& t) { return is_prim(t, PrimitiveTy::Bool) || is_prim(t, PrimitiveTy::Unit); };
  if (rhs.is(TyKind::Named) || bool_or_unit(lhs)) return true;
  if (bool_or_unit(rhs)) return true;
  if (is_prim(lhs, PrimitiveTy::String)) return op != BinaryOp::Add || !is_prim(rhs, PrimitiveTy::String);
  auto numeric = [](const Ty& t) { return t.is(TyKind::Primitive) && is_numeric(t.primitive_kind()); };
  return is_prim(rhs, PrimitiveTy::String) || !numeric(lhs) || !numeric(rhs);
}

Ty prefer_expected_if_unknown(Ty actual, std::optional<Ty> expected) {
  if (!actual.is(TyKind::Unknown)) return actual;
  return expected ? std::move(*expected) : Ty::unknown();
}

InferenceResult infer_body(const Body& body, const BodyResolution& resolution, const DefMap& def_map,
                           const MemberIndex& members) {
  const Definition* owner = def_map.definition(body.owner);
  if (owner == nullptr) core::internal_stop("body owner must belong to its definition map");
  return InferenceContext(body, resolution, def_map, members, *owner).run();
}

// ---- the context

InferenceContext::InferenceContext(const Body& body_in, const BodyResolution& resolution_in,
                                   const DefMap& def_map_in, const MemberIndex& members_in,
                                   const Definition& owner_in)
    : body(body_in),
      resolution(resolution_in),
      def_map(def_map_in),
      members(members_in),
      owner(owner_in),
      expr_types(body_in.exprs.size()),
      pat_types(body_in.pats.size()),
      binding_types(body_in.bindings.size()),
      closure_origins(body_in.bindings.size()),
      call_infos(body_in.exprs.size()),
      member_resolutions(body_in.name_refs.size()) {
  auto callable = members.callables.find(owner.id);
  return_type = callable != members.callables.end() ? callable->second.ty.ret : Ty::unknown();
  // In a trait's default body `Self` is the implementing type, known only
  // through the trait, as `self` is; the trait's signatures leave it open.
  if (const Definition* trait = owner.owner ? def_map.definition(*owner.owner) : nullptr;
      trait != nullptr && trait->kind == DefinitionKind::Trait) {
    default_body_self = members.owner_receiver_type(trait->id);
    if (default_body_self && callable != members.callables.end()) {
      // The declared return type was lowered with `Self` open.
      const auto* signature = std::get_if<CallableSignature>(&owner.signature().value);
      if (signature != nullptr && signature->return_type.syntax) {
        return_type = members.lower_type_syntax(owner.id, signature->return_type.syntax->text, &*default_body_self);
      }
    }
  }
  // The file's own statements run as a function returning nothing.
  try_target = owner.kind == DefinitionKind::Chunk ? Ty::unit() : return_type;
}

InferenceResult InferenceContext::run() && {
  const CallableTemplate* callable = nullptr;
  if (auto it = members.callables.find(owner.id); it != members.callables.end()) callable = &it->second;
  const auto* signature = std::get_if<CallableSignature>(&owner.signature().value);

  error_left_exprs.assign(body.exprs.size(), false);
  find_unresolved_names();
  std::size_t next_param = 0;
  for (BindingId id : body.params) {
    const Binding* param = binding(id);
    if (param == nullptr) continue;
    Ty ty;
    if (param->kind == BindingKind::SelfParam) {
      if (param->type_ref) {
        ty = lower_type(param->type_ref);
      } else if (callable != nullptr && callable->receiver_ty) {
        ty = *callable->receiver_ty;
      }
    } else {
      const std::size_t index = next_param++;
      if (param->type_ref) {
        ty = lower_type(param->type_ref);
      } else if (signature != nullptr && index < signature->params.size()) {
        ty = lower_type(signature->params[index].ty);
      }
    }
    // A written type that names nothing, the parameter's or its impl's, is
    // refused where it is written; the value is not asked about again.
    if (mentions_unknown(ty)) error_left_locals.insert(id);
    set_binding(id, std::move(ty));
  }

  const Ty declared = return_type;
  // A body returning unit discards the value of its tail, as a statement
  // would; the compiler builds `fn f() { 5 }`, so its tail is typed alone.
  // So does the file's own code, whose last statement may stand without
  // its semicolon.
  if (declared == Ty::unit() || owner.kind == DefinitionKind::Chunk) {
    infer_expr(body.root, nullptr);
  } else {
    const Ty root = infer_expr(body.root, &declared);
    word_branch_findings(body.root, declared, MismatchContext::ReturnPosition);
    report_stored_mismatch(body.root, declared, root, MismatchContext::ReturnPosition);
    // The body's value is used: an `if` without `else` there has none
    // when its condition fails.
    const Expr* block = expr(body.root);
    if (const auto* b = block != nullptr ? block->get<Expr::Block>() : nullptr; b != nullptr && b->tail) {
      check_if_value(*b->tail);
    }
  }
  report_disagreeing_branches(0);
  check_closure_jumps();
  // Loops and closures pop what they push; anything left means a later
  // `break` or `return` would have been matched with the wrong construct.
  if (!return_stack.empty() || !loop_stack.empty() || !table_loops.empty() || !closure_try_sites.empty()) {
    core::internal_stop("inference stacks must be empty after the root");
  }

  InferenceResult result;
  result.expr_types = std::move(expr_types);
  result.pat_types = std::move(pat_types);
  result.binding_types = std::move(binding_types);
  result.call_infos = std::move(call_infos);
  result.call_infos.shrink_to_fit();
  result.member_resolutions = std::move(member_resolutions);
  result.member_resolutions.shrink_to_fit();
  report_unsettled_function_values();
  check_names();
  result.diagnostics = std::move(diagnostics);
  result.owner = body.owner;
  return result;
}

// A trait used as a type (`&dyn Shape` lowers like `Shape`) holds any value
// whose type implements it; the type model compares named types by
// definition only, so without this every trait object built from a struct
// would be reported.
bool InferenceContext::trait_object_holds(const Ty& expected_in, const Ty& found_in) const {
  // At every depth and through every constructor: `[G {}]` given for a
  // `Vec<&dyn T>`, `Cell { v: G {} }` for a `Cell<&dyn T>`, `Ok(g)` for a
  // `Result<&dyn T, String>` hold trait objects when G implements T; every
  // other part fits as it is. An explicit stack, as types nest as deep as
  // the source writes them.
  std::vector<std::pair<const Ty*, const Ty*>> pending{{&expected_in, &found_in}};
  bool held = false;
  while (!pending.empty()) {
    const Ty& expected = *pending.back().first;
    const Ty& found = *pending.back().second;
    pending.pop_back();
    if (found.is(TyKind::Unknown) || found.is(TyKind::Never) || expected.is(TyKind::Unknown)) continue;
    if (is_trait_object(expected)) {
      if (found.is(TyKind::Named) && found.named().def == expected.named().def) continue;
      if (!named_trait_object_holds(expected, found)) return false;
      held = true;
      continue;
    }
    auto pair_up = [&](const std::vector<Ty>& xs, const std::vector<Ty>& ys) {
      if (xs.size() != ys.size()) return false;
      for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
      return true;
    };
    if (expected.kind() == found.kind()) {
      switch (expected.kind()) {
        case TyKind::Vec:
        case TyKind::Option:
        case TyKind::Iterator:
          pending.emplace_back(&expected.inner(), &found.inner());
          continue;
        case TyKind::HashMap:
        case TyKind::Result:
          pending.emplace_back(&expected.inner(), &found.inner());
          pending.emplace_back(&expected.second(), &found.second());
          continue;
        case TyKind::Tuple:
          if (!pair_up(expected.elements(), found.elements())) return false;
          continue;
        case TyKind::Named:
          if (expected.named().def != found.named().def) return false;
          // A type written without its arguments knows none of them.
          if (expected.named().args.size() == found.named().args.size()) {
            pair_up(expected.named().args, found.named().args);
          }
          continue;
        default:
          break;
      }
    }
    if (!expected.is_compatible_with(found) || breaks_rigid(expected, found)) return false;
  }
  // Only a trait object holding another type says more than compatibility.
  return held;
}

bool InferenceContext::refuse_missing_trait(ExprId at, const Ty& expected_in, const Ty& found_in) {
  // Shown at the value itself, as kezc shows it: a block's is its tail's.
  for (std::size_t steps = 0; steps < body.exprs.size(); ++steps) {
    const Expr* e = expr(at);
    const auto* block = e != nullptr ? e->get<Expr::Block>() : nullptr;
    if (block == nullptr || !block->tail) break;
    at = *block->tail;
  }
  // A value with branches is refused at each branch whose own type lacks
  // the trait, as kezc refuses it: each may build another type.
  if (const Expr* e = expr(at); e != nullptr && (e->get<Expr::If>() != nullptr || e->get<Expr::Match>() != nullptr)) {
    bool refused = false;
    visit_branch_values(at, [&](ExprId branch) {
      if (branch == at || branch.value >= expr_types.size()) return;
      const Ty own = expr_types[branch.value];
      if (own.is(TyKind::Unknown) || own.is(TyKind::Never) || trait_object_holds(expected_in, own)) return;
      refused = refuse_missing_trait(branch, expected_in, own) || refused;
    });
    if (refused) return true;
  }
  // The place a trait object goes, inside lists, options and map values as
  // `trait_object_holds` follows them.
  const Ty* expected = &expected_in;
  const Ty* found = &found_in;
  while (expected->kind() == found->kind() &&
         (expected->is(TyKind::Vec) || expected->is(TyKind::Option) || expected->is(TyKind::HashMap))) {
    // Keys of another type are a plain mismatch, whatever the values hold.
    if (expected->is(TyKind::HashMap) && !expected->inner().is_compatible_with(found->inner())) return false;
    expected = expected->is(TyKind::HashMap) ? &expected->second() : &expected->inner();
    found = found->is(TyKind::HashMap) ? &found->second() : &found->inner();
  }
  if (!expected->is(TyKind::Named) || found->is(TyKind::Unknown) || found->is(TyKind::Param) ||
      found->is(TyKind::Never)) {
    return false;
  }
  const Definition* trait = def_map.definition(expected->named().def);
  if (trait == nullptr || trait->kind != DefinitionKind::Trait) return false;
  refuse(at, "type `" + found->to_string() + "` does not implement trait `" + trait->name + "`");
  return true;
}

bool InferenceContext::named_trait_object_holds(const Ty& expected, const Ty& found) const {
  if (!expected.is(TyKind::Named) || !found.is(TyKind::Named)) return false;
  const DefId trait = expected.named().def;
  const Definition* definition = def_map.definition(trait);
  if (definition == nullptr || definition->kind != DefinitionKind::Trait) return false;
  TraitQuestions visited;
  return members.implements_trait_inner(found, trait, visited);
}

bool InferenceContext::is_rigid_param(const Ty& ty) const {
  if (!ty.is(TyKind::Param)) return false;
  const GenericParamId id = ty.param_id();
  return id.index != MemberIndex::trait_self_param(DefId(id.owner)).index && is_caller_generic(id);
}

bool InferenceContext::breaks_rigid(const Ty& place, const Ty& found, bool place_rigid) const {
  // An explicit stack: both types nest as deep as the source writes them.
  std::vector<std::pair<const Ty*, const Ty*>> stack{{&place, &found}};
  while (!stack.empty()) {
    const Ty& a = *stack.back().first;
    const Ty& b = *stack.back().second;
    stack.pop_back();
    auto vague = [](const Ty& t) { return t.is(TyKind::Never) || t.is(TyKind::Unknown); };
    if (vague(a) || vague(b)) continue;
    const bool place_fixed = place_rigid && is_rigid_param(a);
    if (is_rigid_param(b)) {
      // A callee's parameter or a trait object takes the value as it is
      // (the bound check and the trait check judge it); a fixed place only
      // the same parameter.
      const bool trait_object = a.is(TyKind::Named) && [&] {
        const Definition* def = def_map.definition(a.named().def);
        return def != nullptr && def->kind == DefinitionKind::Trait;
      }();
      if (trait_object || (a.is(TyKind::Param) && !place_fixed) || a == b) continue;
      return true;
    }
    if (place_fixed) {
      // Another body's parameter, read through a type that leaves it open,
      // is not known either way.
      if (b.is(TyKind::Param)) continue;
      return true;
    }
    auto pairs = [&](const std::vector<Ty>& xs, const std::vector<Ty>& ys) {
      if (xs.size() != ys.size()) return;
      for (std::size_t i = 0; i < xs.size(); ++i) stack.emplace_back(&xs[i], &ys[i]);
    };
    if (a.is_callable() && b.is_callable()) {
      pairs(a.callable().params, b.callable().params);
      if (a.callable().params.size() == b.callable().params.size()) {
        stack.emplace_back(&a.callable().ret, &b.callable().ret);
      }
      continue;
    }
    if (a.kind() != b.kind()) continue;
    switch (a.kind()) {
      case TyKind::Vec:
      case TyKind::Option:
      case TyKind::Iterator:
        stack.emplace_back(&a.inner(), &b.inner());
        break;
      case TyKind::HashMap:
      case TyKind::Result:
        stack.emplace_back(&a.inner(), &b.inner());
        stack.emplace_back(&a.second(), &b.second());
        break;
      case TyKind::Tuple:
        pairs(a.elements(), b.elements());
        break;
      case TyKind::Named:
        if (a.named().def == b.named().def) pairs(a.named().args, b.named().args);
        break;
      default:
        break;
    }
  }
  return false;
}

namespace {

// An i64 where `place` has an f64, below the top: inside a list, an
// option, a result, a map, a tuple or a named type's arguments.
bool widens_inside(const Ty& place, const Ty& value) {
  struct Pair {
    const Ty* place;
    const Ty* value;
    bool top;
  };
  std::vector<Pair> stack{{&place, &value, true}};
  while (!stack.empty()) {
    const auto [a, b, top] = stack.back();
    stack.pop_back();
    if (a->is(TyKind::Primitive) && a->primitive_kind() == PrimitiveTy::F64) {
      if (!top && b->is(TyKind::Primitive) && b->primitive_kind() == PrimitiveTy::I64) return true;
      continue;
    }
    if (a->kind() != b->kind()) continue;
    auto pairs = [&](const std::vector<Ty>& xs, const std::vector<Ty>& ys) {
      for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) stack.push_back({&xs[i], &ys[i], false});
    };
    switch (a->kind()) {
      case TyKind::Vec:
      case TyKind::Option:
        stack.push_back({&a->inner(), &b->inner(), false});
        break;
      case TyKind::HashMap:
      case TyKind::Result:
        stack.push_back({&a->inner(), &b->inner(), false});
        stack.push_back({&a->second(), &b->second(), false});
        break;
      case TyKind::Tuple:
        if (a->elements().size() == b->elements().size()) pairs(a->elements(), b->elements());
        break;
      case TyKind::Named:
        if (a->named().def == b->named().def) pairs(a->named().args, b->named().args);
        break;
      default:
        break;
    }
  }
  return false;
}

bool is_f64(const Ty& ty) { return ty.is(TyKind::Primitive) && ty.primitive_kind() == PrimitiveTy::F64; }

}  // namespace

bool InferenceContext::keeps_integers_under_annotation(const Ty& place, const Ty& found, ExprId expr_id) const {
  // kezc types a `let`'s value with its annotation in view, so every
  // literal shape comes out of the annotation's type and keeps nothing.
  // A loop, each step one payload deeper: a value nests as deep as its
  // source is written.
  const Ty* at_place = &place;
  const Ty* at_found = &found;
  ExprId at = expr_id;
  for (;;) {
    if (!widens_inside(*at_place, *at_found)) return false;
    const Expr* e = without_parens(expr(at));
    if (e == nullptr) return false;
    // Literals kezc stores as floats, and values whose branches it follows
    // one by one, which this leaves to it.
    if (const auto* block = e->get<Expr::Block>(); block != nullptr && block->tail) {
      at = *block->tail;
      continue;
    }
    if (e->get<Expr::Array>() || e->get<Expr::Table>() || e->get<Expr::StructLit>() || e->get<Expr::If>() ||
        e->get<Expr::Match>() || e->get<Expr::Block>()) {
      return false;
    }
    const auto* call = e->get<Expr::Call>();
    if (call == nullptr) return true;
    const Expr* callee = expr(call->callee);
    const auto* path = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
    if (path == nullptr) return true;
    // A variant of the program's own enums is a literal of its type.
    if (const Definition* def = resolve_definition_path(path->segments);
        def != nullptr && def->kind == DefinitionKind::Variant) {
      return false;
    }
    if (path->segments.size() >= 2) {
      const std::vector<NameRefId> prefix(path->segments.begin(), path->segments.end() - 1);
      const Definition* owner_def = resolve_definition_path(prefix, Namespace::Type);
      if (owner_def != nullptr && owner_def->kind == DefinitionKind::Enum) return false;
    }
    const auto constructor = builtin_constructor_id(path->segments);
    if (!constructor || call->args.size() != 1 || !is_unshadowed_path(path->segments)) return true;
    const Ty* inner_place = nullptr;
    const Ty* inner_found = nullptr;
    if (*constructor == core::BuiltinId::Some && at_place->is(TyKind::Option) && at_found->is(TyKind::Option)) {
      inner_place = &at_place->inner();
      inner_found = &at_found->inner();
    } else if (*constructor == core::BuiltinId::Ok && at_place->is(TyKind::Result) &&
               at_found->is(TyKind::Result)) {
      inner_place = &at_place->inner();
      inner_found = &at_found->inner();
    } else if (*constructor == core::BuiltinId::Err && at_place->is(TyKind::Result) &&
               at_found->is(TyKind::Result)) {
      inner_place = &at_place->second();
      inner_found = &at_found->second();
    } else {
      return true;
    }
    // The payload itself is widened where it is a number.
    if (is_f64(*inner_place)) return false;
    at_place = inner_place;
    at_found = inner_found;
    at = call->args[0];
  }
}

Ty InferenceContext::literal_shape_type(ExprId id, const Ty& inferred) const {
  // kezc types a call's arguments before it looks at the callee, so a list
  // literal's type is its elements' as written, joined from all of them:
  // `[None, Some(1)]` is a Vec<Option<i64>> even where a Vec<Option<f64>>
  // is asked for. The shapes below are read as
  // written; any other value has the type inference gave it. The depth is
  // capped: past it the inferred type stands.
  constexpr int kMaxDepth = 64;
  auto shape = [&](auto& self, ExprId at, int depth) -> Ty {
    const Ty fallback = at.value < expr_types.size() ? expr_types[at.value] : Ty::unknown();
    const Expr* e = without_parens(expr(at));
    if (e == nullptr || depth > kMaxDepth) return fallback;
    if (const auto* literal = e->get<Expr::Literal>()) {
      if (literal->kind == LiteralKind::Int) return Ty::i64();
      if (literal->kind == LiteralKind::Float) return Ty::f64();
      return fallback;
    }
    if (const auto* list = e->get<Expr::Array>()) {
      Ty joined = Ty::never();
      for (ExprId element : list->elements) {
        const Ty next = self(self, element, depth + 1);
        if (auto both = join_sides(joined, next)) joined = std::move(*both);
      }
      if (joined.is(TyKind::Never)) return fallback;
      return Ty::vec(std::move(joined));
    }
    // The standard `None` holds nothing of its own.
    if (const auto* path = e->get<Expr::Path>(); path != nullptr &&
                                                 builtin_constructor_id(path->segments) == core::BuiltinId::None &&
                                                 resolve_definition_path(path->segments) == nullptr &&
                                                 !path_head_defined(path->segments)) {
      return Ty::option(Ty::unknown());
    }
    const auto constructed = constructor_call(*e);
    if (!constructed) return fallback;
    const auto [constructor, payload] = *constructed;
    if (constructor == core::BuiltinId::Some) return Ty::option(self(self, payload, depth + 1));
    if (constructor == core::BuiltinId::Ok) return Ty::result(self(self, payload, depth + 1), Ty::unknown());
    if (constructor == core::BuiltinId::Err) return Ty::result(Ty::unknown(), self(self, payload, depth + 1));
    return fallback;
  };
  const Ty written = shape(shape, id, 0);
  return written.is(TyKind::Unknown) ? inferred : written;
}

std::optional<Ty> InferenceContext::value_of_shapes(const std::vector<std::pair<ExprId, Ty>>& branches) const {
  Ty value = Ty::unknown();
  bool first = true;
  for (const auto& [branch, ty] : branches) {
    // A block's value is its tail's; each step goes to a later expression,
    // so the walk ends within the body's size.
    ExprId at = branch;
    for (std::size_t steps = 0; steps < body.exprs.size(); ++steps) {
      const Expr* e = without_parens(expr(at));
      const auto* block = e != nullptr ? e->get<Expr::Block>() : nullptr;
      if (block == nullptr || !block->tail) break;
      at = *block->tail;
    }
    Ty shape = at == branch ? literal_shape_type(branch, ty) : literal_shape_type(at, ty);
    // The standard `None` holds nothing of its own.
    const Expr* written = without_parens(expr(at));
    const auto* path = written != nullptr ? written->get<Expr::Path>() : nullptr;
    if (path != nullptr && builtin_constructor_id(path->segments) == core::BuiltinId::None &&
        resolve_definition_path(path->segments) == nullptr && !path_head_defined(path->segments)) {
      shape = Ty::option(Ty::unknown());
    }
    // Nor does an empty list or map: kezc fills it from the other branches,
    // not from the place (`[n]` beside `[]` is a Vec<i64> whatever list
    // the place names).
    if (const auto* list = written != nullptr ? written->get<Expr::Array>() : nullptr;
        list != nullptr && list->elements.empty()) {
      shape = Ty::vec(Ty::unknown());
    }
    if (const auto* map = written != nullptr ? written->get<Expr::Table>() : nullptr;
        map != nullptr && map->entries.empty()) {
      shape = Ty::hash_map(Ty::unknown(), Ty::unknown());
    }
    if (value.is(TyKind::Unknown) && first) {
      value = shape;
    } else if (auto both = join_sides(value, shape)) {
      value = std::move(*both);
    } else {
      return std::nullopt;
    }
    first = false;
  }
  if (value.is(TyKind::Unknown)) return std::nullopt;
  return value;
}

bool InferenceContext::widens_below_top(const Ty& place, const Ty& value) { return widens_inside(place, value); }

TraitFacts InferenceContext::trait_facts() const {
  return TraitFacts{[this](const Ty& ty) { return is_trait_object(ty); },
                    [this](const Ty& type, const Ty& object) { return named_trait_object_holds(object, type); }};
}

bool InferenceContext::fits_joined(const Ty& joined, const Ty& side, ExprId at) const {
  if (is_open(joined) || is_open(side) || side.is(TyKind::Never)) return true;
  // A trait object holds what implements it, inside containers too.
  return (joined.is_compatible_with(side) || trait_object_holds(joined, side)) && !joined.narrows_to_integer(side) &&
         !keeps_integers_inside(joined, side, at, true);
}

const std::pair<ExprId, Ty>* InferenceContext::misfit_side(const Ty& joined,
                                                           const std::vector<std::pair<ExprId, Ty>>& sides) const {
  for (const auto& side : sides) {
    if (!fits_joined(joined, side.second, side.first)) return &side;
  }
  return nullptr;
}

ExprId InferenceContext::branch_value(ExprId branch) const {
  // Each step goes to a tail, lowered after its block: the walk ends within
  // the body's size.
  for (std::size_t steps = 0; steps < body.exprs.size(); ++steps) {
    const Expr* e = expr(branch);
    const auto* block = e != nullptr ? e->get<Expr::Block>() : nullptr;
    if (block == nullptr || !block->tail) break;
    branch = *block->tail;
  }
  return branch;
}

std::optional<std::pair<core::BuiltinId, ExprId>> InferenceContext::constructor_call(const Expr& e) const {
  const auto* call = e.get<Expr::Call>();
  if (call == nullptr || call->args.size() != 1) return std::nullopt;
  const Expr* callee = without_parens(expr(call->callee));
  const auto* path = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
  if (path == nullptr || !is_unshadowed_path(path->segments)) return std::nullopt;
  const auto constructor = builtin_constructor_id(path->segments);
  if (!constructor) return std::nullopt;
  return std::pair{*constructor, call->args[0]};
}

bool InferenceContext::keeps_integers_inside(const Ty& place, const Ty& found, ExprId expr_id, bool as_written) const {
  // kezc stores an integer as a float only where a literal shape holds it
  // under an f64 place: the payload of `Some`, `Ok` or `Err`, an element
  // of a list literal for a `Vec<f64>`, a value of a map literal for a map
  // of f64, a member of a literal of a generic struct or enum. A shape
  // given directly is followed as deep as it nests; one reached through an
  // `if`, `match` or block only to a payload that is the number itself.
  // Every value must be covered, so the questions are answered one by one
  // from a stack (source and types can nest deeply).
  if (!as_written) return keeps_integers_under_annotation(place, found, expr_id);
  struct Question {
    Ty place;
    Ty found;
    ExprId value;
  };
  // A list literal is typed as written where kezc types it without its
  // place: everywhere but under a `let`'s annotation.
  auto written_type = [&](ExprId value, const Ty& inferred) {
    const Expr* e = without_parens(expr(value));
    return as_written && e != nullptr && e->get<Expr::Array>() != nullptr ? literal_shape_type(value, inferred)
                                                                          : inferred;
  };
  std::vector<Question> pending{{place, written_type(expr_id, found), expr_id}};
  auto payload_of = [&](const Expr& e, core::BuiltinId wanted) -> std::optional<ExprId> {
    const auto constructed = constructor_call(e);
    if (!constructed || constructed->first != wanted) return std::nullopt;
    return constructed->second;
  };
  // Whether a literal of the generic struct or enum `place` names covers
  // its members, asking the members' own questions.
  auto literal_covers = [&](const Ty& want, const Ty& have, const Expr& e) {
    const DefId def = want.named().def;
    if (const auto* literal = e.get<Expr::StructLit>()) {
      const Definition* named = resolve_definition_path(literal->path, Namespace::Type);
      if (named == nullptr) named = resolve_definition_path(literal->path);
      if (named == nullptr) return false;
      const bool variant = named->kind == DefinitionKind::Variant && named->owner && *named->owner == def;
      if (!variant && named->id != def) return false;
      for (const FieldInit& field : literal->fields) {
        const auto& name = name_of(field.name);
        if (!name) continue;
        auto member = [&](const Ty& on) {
          return variant ? members.resolve_variant_field(named->id, on, *name) : members.resolve_field(on, *name);
        };
        const auto member_place = member(want);
        const auto member_found = member(have);
        if (!member_place || !member_found || is_f64(member_place->ty)) continue;
        pending.push_back({member_place->ty, member_found->ty, field.value});
      }
      return true;
    }
    const auto* call = e.get<Expr::Call>();
    const Expr* callee = call != nullptr ? without_parens(expr(call->callee)) : nullptr;
    const auto* path = callee != nullptr ? callee->get<Expr::Path>() : nullptr;
    const Definition* variant = path != nullptr ? variant_of_path(path->segments) : nullptr;
    if (variant == nullptr || *variant->owner != def) return false;
    const auto family = members.variants.find(def);
    if (family == members.variants.end()) return false;
    const auto shape = std::find_if(family->second.begin(), family->second.end(),
                                    [&](const VariantTemplate& v) { return v.def == variant->id; });
    if (shape == family->second.end() || shape->payload == nullptr) return false;
    // The payload is in the enum's own parameters, which the place and the
    // value each bind through the enum's type.
    Substitution wanted_args;
    Substitution given_args;
    unify_inner(shape->ty, want, wanted_args);
    unify_inner(shape->ty, have, given_args);
    const std::vector<Ty>& payload = *shape->payload;
    for (std::size_t i = 0; i < payload.size() && i < call->args.size(); ++i) {
      Ty member_place = wanted_args.apply(payload[i]);
      if (is_f64(member_place)) continue;
      pending.push_back({std::move(member_place), given_args.apply(payload[i]), call->args[i]});
    }
    return true;
  };
  while (!pending.empty()) {
    const Question question = std::move(pending.back());
    pending.pop_back();
    if (!widens_inside(question.place, question.found)) continue;
    const Ty& at_place = question.place;
    // The values the expression gives: itself, or its branches' values.
    std::vector<ExprId> values{question.value};
    for (std::size_t steps = 0; !values.empty() && steps <= body.exprs.size(); ++steps) {
      const ExprId value_id = values.back();
      values.pop_back();
      const Expr* e = without_parens(expr(value_id));
      if (e == nullptr) continue;
      if (const auto* branch = e->get<Expr::If>()) {
        values.push_back(branch->then_branch);
        if (branch->else_branch) values.push_back(*branch->else_branch);
        continue;
      }
      if (const auto* block = e->get<Expr::Block>()) {
        if (block->tail) values.push_back(*block->tail);
        continue;
      }
      if (const auto* match = e->get<Expr::Match>()) {
        for (const MatchArm& arm : match->arms) values.push_back(arm.body);
        continue;
      }
      const bool root = value_id == question.value;
      // A branch that leaves (`panic(..)`) builds nothing.
      if (!root && value_id.value < expr_types.size() && expr_types[value_id.value].is(TyKind::Never)) continue;
      const Ty& own = root || value_id.value >= expr_types.size() ? question.found : expr_types[value_id.value];
      const Ty& inferred = own.is(TyKind::Unknown) ? question.found : own;
      const Ty type = root ? inferred : written_type(value_id, inferred);
      if (!widens_inside(at_place, type)) continue;
      // A payload reached directly is followed as deep as it goes, and so
      // is one reached through branches whose own type is known, as kezc
      // keeps the type of every branch's value (`Some(Ok(k))` in an `else
      // if` chain beside a `given` of `Option<Result<f64, i64>>`); one of
      // a branch whose type is open only when it is the number itself.
      const bool own_known = root || (!is_open(own) && !own.is(TyKind::Never));
      auto payload_covered = [&](const Ty& payload_place, const Ty& payload_type, ExprId payload) {
        if (is_f64(payload_place)) return true;
        if (!own_known) return false;
        pending.push_back({payload_place, payload_type, payload});
        return true;
      };
      bool covered = false;
      if (at_place.is(TyKind::Option) && type.is(TyKind::Option)) {
        const auto payload = payload_of(*e, core::BuiltinId::Some);
        covered = payload && payload_covered(at_place.inner(), type.inner(), *payload);
      } else if (at_place.is(TyKind::Result) && type.is(TyKind::Result)) {
        if (const auto ok = payload_of(*e, core::BuiltinId::Ok)) {
          covered = payload_covered(at_place.inner(), type.inner(), *ok);
        } else if (const auto error = payload_of(*e, core::BuiltinId::Err)) {
          covered = payload_covered(at_place.second(), type.second(), *error);
        }
      } else if (at_place.is(TyKind::Vec)) {
        // A list literal's elements, each as a value given for the element
        // type: `[[1], [2]]` is built of floats for a `Vec<Vec<f64>>`.
        const auto* list = e->get<Expr::Array>();
        covered = list != nullptr;
        if (covered && !is_f64(at_place.inner())) {
          for (ExprId element : list->elements) {
            const Ty own = element.value < expr_types.size() ? expr_types[element.value] : Ty::unknown();
            pending.push_back({at_place.inner(), written_type(element, own), element});
          }
        }
      } else if (at_place.is(TyKind::HashMap)) {
        // The same for a map literal's values.
        const auto* map = e->get<Expr::Table>();
        covered = map != nullptr && type.is(TyKind::HashMap) && !widens_inside(at_place.inner(), type.inner());
        if (covered && !is_f64(at_place.second())) {
          for (const auto& [key, entry] : map->entries) {
            const Ty own = entry.value < expr_types.size() ? expr_types[entry.value] : Ty::unknown();
            pending.push_back({at_place.second(), written_type(entry, own), entry});
          }
        }
      } else if (at_place.is(TyKind::Named) && type.is(TyKind::Named)) {
        covered = literal_covers(at_place, type, *e);
      }
      if (!covered) return true;
    }
  }
  return false;
}

void InferenceContext::report_mismatch(MismatchSite site, std::uint32_t id, const Ty& expected, const Ty& found,
                                       MismatchContext::Kind context, std::uint32_t index) {
  if (site == MismatchSite::Expr) settle_function_value(expected, ExprId(id));
  if (expected.is_compatible_with(found) && !breaks_rigid(expected, found)) return;
  if (trait_object_holds(expected, found)) return;
  if (site == MismatchSite::Expr && refuse_missing_trait(ExprId(id), expected, found)) return;
  const MismatchContext where{context, index};
  switch (site) {
    case MismatchSite::Expr:
      push_diagnostic(InferenceDiagnostic::ExprMismatch{ExprId(id), where, expected, found});
      return;
    case MismatchSite::Binding:
      push_diagnostic(InferenceDiagnostic::BindingMismatch{BindingId(id), where, expected, found});
      return;
    case MismatchSite::Pat:
      push_diagnostic(InferenceDiagnostic::PatMismatch{PatId(id), where, expected, found});
      return;
  }
}

void InferenceContext::report_stored_mismatch(ExprId expr, const Ty& expected, const Ty& found,
                                              MismatchContext::Kind context, std::uint32_t index) {
  // Each branch's function is fixed by the place, as kezc fixes it.
  visit_branch_values(expr, [&](ExprId value) { settle_function_value(expected, value); });
  if (!expected.is_compatible_with(found) || breaks_rigid(expected, found)) {
    report_expr_mismatch(expr, expected, found, context, index);
  } else if (expected.narrows_to_integer(found) ||
             keeps_integers_inside(expected, found, expr, context != MismatchContext::LetAnnotation)) {
    // A branching value's type is the join of its branches: where some
    // branch fits the place, those that give floats where it keeps integers
    // are each refused where they stand; where none does, the whole value.
    const Expr* given = without_parens(this->expr(branch_value(expr)));
    const bool branching = given != nullptr && (given->get<Expr::If>() != nullptr || given->get<Expr::Match>() != nullptr);
    std::size_t leaves = 0;
    std::size_t narrowing = 0;
    bool first_fits = false;
    if (branching) {
      walk_branch_values(
          expr,
          [&](ExprId at, const Expr& e) {
            const auto* branch = e.get<Expr::If>();
            return at.value < expr_types.size() && (branch == nullptr || branch->else_branch.has_value());
          },
          [&](ExprId at) {
            if (at == expr) return;
            const bool narrows = expected.narrows_to_integer(expr_types[at.value]);
            if (leaves == 0) first_fits = !narrows;
            ++leaves;
            if (narrows) ++narrowing;
          });
    }
    // Only where the first branch fits: else the value as a whole.
    const bool some_fit = narrowing > 0 && narrowing < leaves && first_fits;
    if (!some_fit || !report_narrowing_branches(expr, expected, context, index)) {
      push_diagnostic(InferenceDiagnostic::ExprMismatch{expr, MismatchContext{context, index}, expected, found});
    }
  } else {
    report_narrowing_branches(expr, expected, context, index);
  }
}

bool InferenceContext::report_narrowing_branches(ExprId value, const Ty& expected, MismatchContext::Kind context,
                                                 std::uint32_t index) {
  bool reported = false;
  // The value's type is its first branch's; a later one may still give
  // floats where the place keeps integers (`if c { Some(1) } else {
  // Some(2.5) }`), which kezc refuses at that branch, worded by the place.
  walk_branch_values(
      value,
      [&](ExprId at, const Expr& e) {
        // An `if` without `else` gives unit, which is judged as such.
        const auto* branch = e.get<Expr::If>();
        return at.value < expr_types.size() && (branch == nullptr || branch->else_branch.has_value());
      },
      [&](ExprId at) {
        if (at != value && expected.narrows_to_integer(expr_types[at.value])) {
          push_diagnostic(
              InferenceDiagnostic::ExprMismatch{at, MismatchContext{context, index}, expected, expr_types[at.value]});
          worded_findings.insert_or_assign(diagnostics.size() - 1, value);
          reported = true;
        }
      });
  return reported;
}

void InferenceContext::name_place_findings(std::size_t from, ExprId at, MismatchContext::Kind kind,
                                           const std::string& name) {
  for (std::size_t i = from; i < diagnostics.size(); ++i) {
    auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[i].kind);
    if (mismatch != nullptr && mismatch->expr == at && mismatch->context.kind == kind) mismatch->context.callee = name;
  }
  // Those of its branches, worded by this place before.
  for (const auto& [index, value] : worded_findings) {
    auto* mismatch = index < diagnostics.size() && value == at
                         ? std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[index].kind)
                         : nullptr;
    if (mismatch != nullptr && mismatch->context.kind == kind) mismatch->context.callee = name;
  }
}

void InferenceContext::erase_findings(const std::vector<std::size_t>& sorted) {
  std::vector<InferenceDiagnostic> kept;
  std::map<std::size_t, ExprId> worded;
  std::size_t next = 0;
  for (std::size_t i = 0; i < diagnostics.size(); ++i) {
    if (next < sorted.size() && sorted[next] == i) {
      ++next;
      continue;
    }
    if (auto at = worded_findings.find(i); at != worded_findings.end()) worded.emplace(kept.size(), at->second);
    kept.push_back(std::move(diagnostics[i]));
  }
  diagnostics = std::move(kept);
  worded_findings = std::move(worded);
  // The indices moved: the index is built again when next asked.
  mismatch_findings.clear();
  mismatches_indexed = 0;
}

void InferenceContext::reword_mismatches(std::size_t from, ExprId at, const std::string& words) {
  for (std::size_t i = from; i < diagnostics.size(); ++i) {
    const auto* mismatch = std::get_if<InferenceDiagnostic::ExprMismatch>(&diagnostics[i].kind);
    if (mismatch != nullptr && mismatch->expr == at) {
      diagnostics[i].kind = InferenceDiagnostic::Refusal{words, at, core::DiagnosticCode::TypeMismatch};
    }
  }
}

Ty InferenceContext::as_kezc_types_value(const Ty& ty) const {
  // A generic function named as a value has, to kezc, fresh unknowns for
  // its type parameters: shown as `fn(?) -> ?`. This body's own parameters
  // stay what they are.
  if (!ty.is(TyKind::Function)) return ty;
  Substitution own;
  bool foreign = false;
  for_each_param(ty, [&](const Ty& param) {
    if (is_caller_generic(param.param_id())) {
      own.bind(param.param_id(), param);
    } else {
      foreign = true;
    }
  });
  if (!foreign) return ty;
  return own.apply_with_changed(ty, true).value_or(ty);
}

void InferenceContext::push_diagnostic(InferenceDiagnostic::Kind diagnostic) {
  // The types a finding shows of values, as kezc shows them.
  std::visit(
      [&](auto& f) {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, InferenceDiagnostic::ExprMismatch> ||
                      std::is_same_v<F, InferenceDiagnostic::BindingMismatch>) {
          f.found = as_kezc_types_value(f.found);
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::InvalidBinary>) {
          f.lhs_ty = as_kezc_types_value(f.lhs_ty);
          f.rhs_ty = as_kezc_types_value(f.rhs_ty);
        } else if constexpr (std::is_same_v<F, InferenceDiagnostic::UnknownField> ||
                             std::is_same_v<F, InferenceDiagnostic::UnknownMethod>) {
          f.receiver_ty = as_kezc_types_value(f.receiver_ty);
        }
      },
      diagnostic);
  diagnostics.push_back(InferenceDiagnostic{std::move(diagnostic)});
}

void InferenceContext::set_expr(ExprId id, Ty ty) {
  if (id.value < expr_types.size()) expr_types[id.value] = std::move(ty);
}

void InferenceContext::set_member(NameRefId id, MemberResolution resolution_in) {
  if (id.value < member_resolutions.size()) member_resolutions.set(id.value, std::move(resolution_in));
}

void InferenceContext::set_binding(BindingId id, Ty ty) {
  if (id.value < binding_types.size()) binding_types[id.value] = std::move(ty);
}

void InferenceContext::set_pat(PatId id, Ty ty) {
  if (id.value < pat_types.size()) pat_types[id.value] = std::move(ty);
}

const Ty& InferenceContext::binding_type(BindingId id) const {
  return entry_or(binding_types, id.value, unknown_ref());
}

void InferenceContext::expect_bool(ExprId expr_id, const Ty& ty, std::string context) {
  // kezc asks only the value's own kind: `None` or `[]` is no flag whatever
  // it would hold, and a value that leaves is `!` or `()` there.
  std::optional<Ty> found = ty.is(TyKind::Never) ? leaving_value_type(expr_id) : std::optional<Ty>(ty);
  if (!found || is_open(*found) || *found == Ty::boolean()) return;
  push_diagnostic(InferenceDiagnostic::ExpectedBool{std::move(*found), expr_id, std::move(context)});
}

std::optional<ExprId> InferenceContext::closure_origin(ExprId id) const {
  for (;;) {
    const Expr* e = expr(id);
    if (e == nullptr) return std::nullopt;
    if (e->get<Expr::Closure>()) return id;
    const auto* paren = e->get<Expr::Paren>();
    if (paren == nullptr) return std::nullopt;
    id = paren->inner;
  }
}

std::optional<ExprId> InferenceContext::closure_target(ExprId id) const {
  for (;;) {
    const Expr* e = expr(id);
    if (e == nullptr) return std::nullopt;
    if (e->get<Expr::Closure>()) return id;
    if (const auto* paren = e->get<Expr::Paren>()) {
      id = paren->inner;
      continue;
    }
    const auto* path = e->get<Expr::Path>();
    if (path == nullptr || path->segments.size() != 1) return std::nullopt;
    const auto* target = resolution.target(path->segments[0]).get<LocalTarget::Binding>();
    if (target == nullptr || target->binding.value >= closure_origins.size()) return std::nullopt;
    return closure_origins[target->binding.value];
  }
}

Ty InferenceContext::lower_type(const std::optional<TypeRef>& type) const {
  if (!type || !type->syntax) return Ty::unknown();
  return members.lower_type_syntax(owner.id, type->syntax->text, default_body_self ? &*default_body_self : nullptr);
}

const Expr* InferenceContext::without_parens(const Expr* e) const {
  while (e != nullptr) {
    const auto* paren = e->get<Expr::Paren>();
    if (paren == nullptr) break;
    e = expr(paren->inner);
  }
  return e;
}

const Expr* InferenceContext::expr(ExprId id) const {
  return id.value < body.exprs.size() ? &body.exprs[id.value] : nullptr;
}

const Binding* InferenceContext::binding(BindingId id) const {
  return id.value < body.bindings.size() ? &body.bindings[id] : nullptr;
}

const std::optional<std::string>& InferenceContext::name_of(NameRefId id) const {
  static const std::optional<std::string> none;
  return id.value < body.name_refs.size() ? body.name_refs[id].name : none;
}

std::optional<BindingId> InferenceContext::local_binding_of(const std::vector<NameRefId>& segments) const {
  if (segments.size() != 1) return std::nullopt;
  const auto* target = resolution.target(segments[0]).get<LocalTarget::Binding>();
  if (target == nullptr) return std::nullopt;
  return target->binding;
}

}  // namespace kez::analysis
