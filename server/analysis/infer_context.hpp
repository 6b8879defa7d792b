#pragma once
// The working state of one inference run and the operations of the pass.
// One context per `infer_body` call; its result tables move into the
// `InferenceResult` at the end, the stacks are empty again by then.
//
// The pass is split over several files by the expression kinds they type:
// infer.cpp (the driver and shared helpers), infer_expr.cpp (expressions and
// statements), infer_path.cpp (paths, struct literals, operators, closures
// and the built-in constructors), infer_call.cpp (calls and the standard
// members of a type name), infer_method.cpp (method calls and iterator
// adapters), infer_pattern.cpp (patterns, `for` loops and the table-mutation
// lint).
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/analysis/infer.hpp"
#include "server/analysis/item_names.hpp"
#include "server/analysis/match_coverage.hpp"

namespace kez::analysis {

// The element kind a mismatch is shown at.
enum class MismatchSite : std::uint8_t { Expr = 0, Binding = 1, Pat = 2 };

// A `for` loop over a local table, kept while its body is inferred.
struct TableLoop {
  BindingId loop_binding;
  BindingId table_binding;
  bool is_hash = false;
};

// The `break` values met in one loop: the value expression, if any, and its type.
using BreakValues = std::vector<std::pair<std::optional<ExprId>, Ty>>;

// One call of something with a parameter list: what to record as its
// target, the callable (whose types may still mention generic parameters),
// the bounds those must meet, and the bindings made before the arguments.
struct CallableCall {
  CallTarget target;
  CallableTy callable;
  std::vector<ExprId> args;
  std::vector<BoundPair> bounds;
  const Ty* expected = nullptr;
  Substitution substitution;
  ExprId call;
  bool variadic = false;
  // What the arguments are given to, as argument findings name it
  // (`MismatchContext::callee`).
  std::string shown_as;
};

// A function named as a value whose type does not settle it: a generic
// one, fixed by the function type of the place it goes to, or one taking
// any number of values, which is only called.
struct FunctionValue {
  CallableTy fn;  // in the function's own parameters; a method's receiver first
  std::string written;  // the path as written, or the local's name
  std::vector<GenericParamId> generics;  // those a place must fix
  std::optional<DefId> def;  // the program's function, whose bounds are held
  std::string standard;  // a standard function's name ("print"); empty for others
  bool variadic = false;
};

// Widens the bindings that unifying `declared` with `actual` made. With
// `traits`, a binding is joined with the value as values meet (a part one
// side leaves open is the other's), as kezc joins a parameter met twice.
void refine_generic_bindings(const Ty& declared, const Ty& actual, Substitution& substitution,
                             const TraitFacts* traits = nullptr);
// Binds every generic parameter inside `declared` to the unknown type.
void invalidate_generics(const Ty& declared, Substitution& substitution);
// Binds every unbound generic parameter inside `declared` to itself: they
// are the caller's own, not the callee's, and stay when nothing binds them.
void keep_caller_generics(const Ty& declared, Substitution& substitution);
// The type of a literal, in an expression or a pattern.
Ty literal_type(LiteralKind kind);
// Whether a function's or closure's parameters and result count among the
// parts of the type that holds it.
enum class PartsOfCallables : std::uint8_t { Entered, Skipped };

// Whether `found` holds of `ty` or of any part of it, at any depth. An
// explicit stack: a written type may nest as deep as its text.
template <typename Found>
bool any_part(const Ty& ty, PartsOfCallables callables, Found found) {
  std::vector<const Ty*> pending{&ty};
  while (!pending.empty()) {
    const Ty& at = *pending.back();
    pending.pop_back();
    if (found(at)) return true;
    switch (at.kind()) {
      case TyKind::Named:
        for (const Ty& arg : at.named().args) pending.push_back(&arg);
        break;
      case TyKind::Tuple:
        for (const Ty& element : at.elements()) pending.push_back(&element);
        break;
      case TyKind::Function:
      case TyKind::Closure:
        if (callables == PartsOfCallables::Skipped) break;
        for (const Ty& param : at.callable().params) pending.push_back(&param);
        pending.push_back(&at.callable().ret);
        break;
      case TyKind::Vec:
      case TyKind::Option:
      case TyKind::Iterator: pending.push_back(&at.inner()); break;
      case TyKind::HashMap:
      case TyKind::Result:
        pending.push_back(&at.inner());
        pending.push_back(&at.second());
        break;
      default: break;  // primitives, parameters, unknown, never: no parts
    }
  }
  return false;
}

// Whether any part of the type is unknown (a type parameter is not).
bool mentions_unknown(const Ty& ty);

class InferenceContext {
 public:
  InferenceContext(const Body& body, const BodyResolution& resolution, const DefMap& def_map,
                   const MemberIndex& members, const Definition& owner);

  // Parameters, the root against the declared return type, and the result.
  InferenceResult run() &&;

  // ---- shared helpers (infer.cpp)

  // Whether `expected` holds `found` because a trait object in it, at any
  // depth (a list's elements, a generic struct's argument, a result's
  // side), takes a type that implements its trait, the rest fitting.
  bool trait_object_holds(const Ty& expected, const Ty& found) const;
  // Whether a trait object is among the parts of `ty`, at any depth.
  bool mentions_trait_object(const Ty& ty) const;
  // Refuses, in kezc's words, each part of a literal given for `place` that
  // stands where a trait object goes and lacks its trait.
  void refuse_missing_trait_inside(ExprId value, const Ty& place);
  // Where a callee's parameter already bound meets a value beside which the
  // binding joins to a trait object (`pick(c, Sq {}, d)`, either order, at
  // any depth), rebinds it to that join and answers the join, the value to
  // bind by; otherwise answers nothing and binds nothing.
  std::optional<Ty> met_beside_trait_object(const Ty& declared, const Ty& actual, Substitution& substitution) const;
  bool named_trait_object_holds(const Ty& expected, const Ty& found) const;
  // Refuses, in kezc's words, a value given where a trait object goes
  // (also as a list's, option's or map's values) whose type lacks the
  // trait; answers whether it did.
  bool refuse_missing_trait(ExprId at, const Ty& expected, const Ty& found);
  // A trait of the program written as a type (infer_path.cpp).
  bool is_trait_object(const Ty& ty) const;
  // Whether `ty` may be any type at all, as kezc reads its kind alone: not
  // yet known, a type parameter, or a trait object.
  bool is_open(const Ty& ty) const { return ty.is(TyKind::Unknown) || ty.is(TyKind::Param) || is_trait_object(ty); }
  // Whether `place` keeps out a value of `found` for this body's own type
  // parameters: the body must work for every type a caller picks, so its
  // `T` is one type it does not know and fits only `T`, though
  // compatibility lets every parameter pass. A place's parameter that is
  // not rigid (`place_rigid` false: a callee's, which the call binds) takes
  // any value.
  bool breaks_rigid(const Ty& place, const Ty& found, bool place_rigid = true) const;
  // A parameter this body declares, or the impl around it; not the `Self`
  // of a trait's default body, which stands for the implementing type.
  bool is_rigid_param(const Ty& ty) const;
  // Whether `ty` is such a parameter bounded by `PartialOrd` or `Ord`, whose
  // values Lua orders (its callers give numbers or strings).
  bool orders_its_values(const Ty& ty) const;
  // Whether the value of `expr`, of type `found`, holds its integers as
  // integers where `place` wants floats inside a container (a `Vec<i64>`
  // for a `Vec<f64>`): Lua keeps them integers, so kezc refuses it unless
  // the value is a literal shape it stores as floats (`[1, 2]`, `Some(3)`).
  // With `as_written`, a list literal has the type kezc gives it without
  // a place (`literal_shape_type`).
  bool keeps_integers_inside(const Ty& place, const Ty& found, ExprId expr, bool as_written) const;
  // The type kezc gives the literal shape at `id` (numbers, lists, `Some`,
  // `Ok`, `Err`) read without a place; `inferred` where it has no shape.
  Ty literal_shape_type(ExprId id, const Ty& inferred) const;
  // The value of branches (an `if`'s or a `match`'s, with their types here)
  // as kezc folds it from their shapes read without a place; none where
  // those disagree too, or give nothing.
  std::optional<Ty> value_of_shapes(const std::vector<std::pair<ExprId, Ty>>& branches) const;
  // Where values meet (branches, arms, list elements, map values, `break`
  // values, the sides of `??`): `join_values` with the program's traits.
  TraitFacts trait_facts() const;
  // An i64 where `place` has an f64, below the top (inside a container, a
  // tuple or a named type's arguments).
  static bool widens_below_top(const Ty& place, const Ty& value);
  std::optional<Ty> join_sides(const Ty& a, const Ty& b) const { return join_values(a, b, trait_facts()); }
  // Whether the side `at`, of type `side`, may stand where `joined` were
  // written, as a written place takes it: below the top an integer of an
  // f64 only inside a literal shape that is built with floats.
  bool fits_joined(const Ty& joined, const Ty& side, ExprId at) const;
  // The first of `sides` (each a value and its type) that `joined` cannot
  // hold as written; none when all fit.
  // The type kezc gives a branch's value without the place it goes to.
  Ty own_branch_type(ExprId branch, const Ty& inferred) const;
  // In an `else if` chain that cannot meet the `if`'s first value (of type
  // `other`), the first branch whose own value cannot: where kezc shows it.
  std::optional<ExprId> first_branch_refusing(const Ty& other, ExprId else_branch) const;
  // Whether a branch of `value`, or of branches inside it, failed to join.
  bool branches_disagree(ExprId value) const;
  const std::pair<ExprId, Ty>* misfit_side(const Ty& joined, const std::vector<std::pair<ExprId, Ty>>& sides) const;
  // The expression that gives a branch's value: a block's tail, through
  // nested blocks; the branch itself where it has none.
  ExprId branch_value(ExprId branch) const;
  // `value`, the branching `id`'s own, or where its branches disagreed
  // only through the place `expected`, their value as kezc folds it.
  Ty place_free_value(ExprId id, Ty value, const std::vector<std::pair<ExprId, Ty>>& branches,
                      const Ty* expected) const;
  // Where branches that disagree under the written `place` agree without
  // it, and the first of them misfits it, their value as kezc folds it:
  // kezc refuses such a value as a whole, where it starts, not branch by
  // branch. None otherwise.
  std::optional<Ty> refused_whole(const Ty& place, const std::vector<std::pair<ExprId, Ty>>& branches) const;
  // Drops what the elements of a list literal branch were found not to fit
  // where the branch itself, or the whole value (`whole`), is refused; the
  // findings since `from` are the branches' own.
  void drop_list_element_findings(const std::vector<std::pair<ExprId, Ty>>& branches, bool whole, std::size_t from);
  // Marks the values the branches of `value` give, before they are typed
  // for a written place: a `Some`, `Ok` or `Err` among them is held to the
  // place with its branch, not by its payload.
  void note_place_branch_values(ExprId value, const Ty& place);
  // The values the branches give, through the branches nested in them,
  // each with its type, in source order.
  std::vector<std::pair<ExprId, Ty>> branch_leaves(const std::vector<std::pair<ExprId, Ty>>& branches) const;
  // For the branching `id` that is itself a branch of a value under the
  // written `place`: its value as kezc folds it, where its branches agree
  // without the place, left to that value to judge. None otherwise.
  std::optional<Ty> nested_place_value(ExprId id, const Ty& place,
                                       const std::vector<std::pair<ExprId, Ty>>& branches) const;
  // Refuses each value of the branches that misfits the written `place`.
  void report_misfit_branches(const Ty& place, const std::vector<std::pair<ExprId, Ty>>& branches);
  // Walks the values `value` gives: itself, or the values of its branches
  // and blocks, as deep as they nest. `enter` sees each expression on the
  // way and false skips it; `leaf` gets each one that does not branch.
  void walk_branch_values(ExprId value, const std::function<bool(ExprId, const Expr&)>& enter,
                          const std::function<void(ExprId)>& leaf) const;
  void visit_branch_values(ExprId value, const std::function<void(ExprId)>& visit) const;
  // Marks the generic functions the branches of `value` give as reaching
  // no place.
  void mark_placeless_branch_values(ExprId value);
  // Marks `value`, if it is a generic function still pending, as reaching
  // no place that could fix it.
  void mark_placeless(ExprId value) {
    if (pending_function_values.contains(value)) placeless_values.insert(value);
  }
  // The constructor and its one argument where `e` is `Some(x)`, `Ok(x)` or
  // `Err(x)` written with the standard names, which no local shadows.
  std::optional<std::pair<core::BuiltinId, ExprId>> constructor_call(const Expr& e) const;
  bool keeps_integers_under_annotation(const Ty& place, const Ty& found, ExprId expr) const;
  void report_mismatch(MismatchSite site, std::uint32_t id, const Ty& expected, const Ty& found,
                       MismatchContext::Kind context, std::uint32_t index = 0);
  // The type a map literal has alone where an entry misfits the written
  // map; none where every entry fits it or the entries disagree.
  std::optional<Ty> map_of_its_own(const Expr::Table& e, const std::vector<std::pair<Ty, Ty>>& typed,
                                   const Ty& key_place, const Ty& value_place) const;
  void report_expr_mismatch(ExprId expr, const Ty& expected, const Ty& found, MismatchContext::Kind context,
                            std::uint32_t index = 0) {
    report_mismatch(MismatchSite::Expr, expr.value, expected, found, context, index);
  }
  // A value a closure gives against its written return type: besides a
  // mismatch, a float narrowed into an integer, as for a function's result.
  // Against a written type it stands on the closure's first line, as
  // kezc's does, and only the first is shown.
  void report_closure_return(ExprId expr, const Ty& expected, const Ty& found);
  // A value stored where its type is kept (a local, a field, a parameter,
  // a result): besides a mismatch, a float narrowed into an integer, which
  // kezc refuses at exactly these places and nowhere else.
  void report_stored_mismatch(ExprId expr, const Ty& expected, const Ty& found, MismatchContext::Kind context,
                              std::uint32_t index = 0);
  // The branches of a stored value that narrow floats into the place's
  // integers, each refused on its own.
  // Answers whether it refused any.
  bool report_narrowing_branches(ExprId value, const Ty& expected, MismatchContext::Kind context, std::uint32_t index);
  void push_diagnostic(InferenceDiagnostic::Kind diagnostic);
  // `ty` as kezc types a value of it: a function's type parameters other
  // than this body's own are unknown.
  Ty as_kezc_types_value(const Ty& ty) const;
  // Names the place in the mismatches found since `from` at `at` in
  // `kind`'s context (`MismatchContext::callee`), as kezc's words name it.
  void name_place_findings(std::size_t from, ExprId at, MismatchContext::Kind kind, const std::string& name);
  // Drops the findings at the indices of `sorted`, in ascending order.
  void erase_findings(const std::vector<std::size_t>& sorted);
  // Gives the mismatches found since `from` at `at` the whole text kezc
  // words that place's rule with.
  void reword_mismatches(std::size_t from, ExprId at, const std::string& words);
  // A finding in kezc's words, shown at `at`.
  void refuse(ExprId at, std::string message, core::DiagnosticCode code = core::DiagnosticCode::TypeMismatch) {
    push_diagnostic(InferenceDiagnostic::Refusal{std::move(message), at, code});
  }
  void set_expr(ExprId id, Ty ty);
  void set_member(NameRefId id, MemberResolution resolution);
  // Calls come from this body, so a call outside the table is a broken
  // invariant and stops, unlike the other stores, which skip such ids.
  void set_call_info(ExprId call, CallInfo info);
  void set_binding(BindingId id, Ty ty);
  void set_pat(PatId id, Ty ty);
  const Ty& binding_type(BindingId id) const;
  // `context` names what must be a truth in kezc's words ("`if` condition").
  void expect_bool(ExprId expr, const Ty& ty, std::string context = {});
  std::optional<ExprId> closure_origin(ExprId expr) const;
  std::optional<ExprId> closure_target(ExprId expr) const;
  // A written type in the owner's scope; the unknown type when absent or
  // when its text is no type.
  Ty lower_type(const std::optional<TypeRef>& type) const;

  // Body lookups that tolerate ids of a damaged body.
  const Expr* expr(ExprId id) const;
  // The expression inside any parentheses around `e`, which change no value
  // kezc reads (`(true)`, a key `(1)`); each one is written in the source,
  // so the walk is as long as the text.
  const Expr* without_parens(const Expr* e) const;
  const Binding* binding(BindingId id) const;
  const std::optional<std::string>& name_of(NameRefId id) const;
  // The types inferred so far for a call's arguments, unknown for an id
  // outside the body.
  std::vector<Ty> arg_types(const std::vector<ExprId>& args) const;
  // The local binding of this body a one-segment path names, if any.
  std::optional<BindingId> local_binding_of(const std::vector<NameRefId>& segments) const;

  // ---- expressions (infer_expr.cpp)

  Ty infer_expr(ExprId id, const Ty* expected = nullptr);
  Ty infer_expr(ExprId id, const std::optional<Ty>& expected) {
    return infer_expr(id, expected ? &*expected : nullptr);
  }

  // ---- statements and conditions (infer_expr.cpp); each answers whether it diverges

  bool infer_statement(const Stmt& stmt);
  bool infer_condition(const Condition& condition, std::string_view what);
  // A `break` outside any nested loop or closure.
  bool expr_contains_break(ExprId expr) const;
  bool is_true_literal(const Condition& condition) const;

  // ---- names kezc cannot resolve (infer_names.cpp)

  // Every path of the body, struct literals' and patterns' included,
  // looked up as kezc looks it up; what reaches nothing is reported.
  // Finds the paths and patterns that name nothing before inference, so
  // that what they leave unknown is known to be an error's; `check_names`
  // reports them once inference is done.
  void find_unresolved_names();
  void check_names();

  // ---- jumps out of closures kezc keeps as functions (infer_jumps.cpp)

  // A `break` or `continue` whose innermost loop or closure is a closure
  // kezc certainly makes a Lua function of its own.
  void check_closure_jumps();

  // ---- closures bound by `let` (infer_closure_let.cpp)

  // What the statements after a `let` of a closure do with its name, as
  // kezc reads them: each parameter's type from the calls whose argument
  // there is a literal or a local bound before the `let`, and whether the
  // name is ever called or used as a value.
  struct LetClosureUsage {
    std::vector<Ty> params;
    bool called = false;
    bool escapes = false;
  };
  LetClosureUsage let_closure_usage(const Expr::Block& block, std::size_t index, BindingId binding,
                                    std::size_t arity);
  // Refuses each parameter of a closure kezc types alone whose type stays
  // unknown.
  void refuse_unknown_closure_params(const std::vector<BindingId>& params, const std::vector<Ty>& types);
  // Whether a closure literal stands where kezc types it with its place:
  // bound by `let`, called where it is written, or an argument of a call
  // or a method call (each of which judges it). Anywhere else kezc types it
  // alone and refuses it, as the generated code cannot keep it.
  bool closure_is_placed(ExprId closure);
  // Marks the closures among a method call's arguments that kezc types
  // alone: those a method of the receiver's type does not take, and those
  // given to a local kezc knows no type of.
  void mark_lone_closures(const Ty& receiver, bool receiver_asked, std::string_view method,
                          const std::vector<ExprId>& args);

  // ---- paths, struct literals, operators, closures, constructors (infer_path.cpp)

  // The path as written when `id` is a path naming a function whose value
  // has no type here (`print`, which takes any number of values): none for
  // anything else, and for a function whose value is typed.
  std::optional<std::string> untyped_function_path(ExprId id, const Ty& ty) const;
  // Refuses such a function as an operand, which fails in Lua; answers
  // whether it did.
  bool refuse_function_operand(ExprId id, const Ty& ty);
  // Refuses an assignment to a path that names no local, and answers
  // whether it did: a function, `print` or `Some` replaced fails at its
  // next use.
  bool refuse_non_local_place(ExprId target);
  // Refuses an `if` without `else` whose value is used: when its condition
  // fails it gives nothing. Notes a value with branches for
  // `report_disagreeing_branches`.
  void check_if_value(ExprId value);
  // Refuses, for each value with branches noted since `from` whose
  // branches no declared place held one by one, the `if` and `match`
  // expressions among its branches whose own branches disagree, as kezc
  // refuses them.
  void report_disagreeing_branches(std::size_t from);
  // Notes that the branches of `value` were each held to `place`, when
  // that is a type which says something of them.
  void note_held_branches(ExprId value, const Ty& place);
  // Words the findings among `value`'s branches by the place the value
  // goes, as kezc words a branch that does not fit: the place's context
  // (`kind`, `index`) and type, and for a branch inside a list, a map or a
  // `Some`/`Ok`/`Err` among them the whole type that branch gives it. Must
  // run after `value` is inferred and before the place is named.
  void word_branch_findings(ExprId value, const Ty& place, MismatchContext::Kind kind, std::uint32_t index = 0);
  // An empty collection bound by `let` takes its open element, key and
  // value types from later `push` and `insert` calls on it whose value is
  // known where the `let` stands, as kezc reads them: a literal, or a local
  // bound before. An empty list literal without one is refused, unless its
  // initializer reported already (`init_reported`), and its elements' uses
  // with it (`unreadable_lists`). Gives the type to bind.
  Ty refine_open_collection(BindingId binding, ExprId init, const Ty& init_ty, bool init_reported);
  // The type an argument of a call after the `let` of `binding` has where
  // that `let` stands, as kezc reads it to type what the `let` binds: a
  // literal's, or that of a local bound before whose own kind is known.
  std::optional<Ty> readable_at_let(ExprId arg, BindingId binding) const;
  // `[]`, `Vec::new()` or `HashMap::new()`.
  bool is_empty_collection(ExprId init) const;
  // Refuses an operand that reads an element of such a list.
  bool refuse_unreadable_element(ExprId operand, const Ty& ty);
  // Refuses the operand of `+`, `/` or `%` whose unknown type leaves the
  // Lua operation undecided, when it is a local kezc knows no type of.
  void refuse_undecided_operand(BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id, const Ty& rhs);

  Ty infer_path(const std::vector<NameRefId>& segments, const Ty* expected);
  // `ns` is where the last segment is looked up; those before it name
  // modules.
  const Definition* resolve_definition_path(const std::vector<NameRefId>& segments,
                                            Namespace ns = Namespace::Value) const;
  // Whether the program defines the path's first name where the path looks
  // it up: a bare name in `single`, a path's head among modules and types.
  bool path_head_defined(const std::vector<NameRefId>& segments, Namespace single = Namespace::Value) const;
  // Whether the path may name a standard-library item: no local, no
  // definition and no lexically defined first name is in its way.
  bool is_unshadowed_path(const std::vector<NameRefId>& segments) const;
  // The standard free function a one-segment path names, by what it
  // resolves to: its own name, or the function an import of the body's
  // module renames (`use print as say;` makes `say` `print`).
  const StdFunction* standard_function(const std::vector<NameRefId>& segments) const;
  // The last name of a path through a module that holds nothing of that
  // name, nor does the root: kezc finds it among the standard
  // declarations (`colors::format`, `colors::Some`).
  std::optional<std::string> standard_name_through_module(const std::vector<NameRefId>& segments) const;
  // Whether a path through a module reaches past what the module and the
  // root hold of its last name, to the standard names kezc looks in then.
  bool reaches_standard_through_module(std::span<const std::string> path) const;
  // Reports a path naming one of the standard methods that exist only as
  // the code their calls become.
  void refuse_inline_method_value(ExprId id, const std::vector<NameRefId>& segments);
  // Reports a path naming a struct or an enum (the program's or a standard
  // one) where a value goes.
  void refuse_type_as_value(ExprId id, const std::vector<NameRefId>& segments);
  // The trait's name when the path names a member through its trait.
  std::optional<std::string> trait_of_member_path(const std::vector<NameRefId>& segments) const;
  // A trait's member named through the trait, called or as a value.
  bool refuse_trait_member_path(ExprId id, const std::vector<NameRefId>& segments);
  // A path as written, its segments joined by "::"; none when a segment
  // has no name.
  std::optional<std::string> written_path(const std::vector<NameRefId>& segments) const;
  std::optional<core::BuiltinId> builtin_constructor_id(const std::vector<NameRefId>& segments) const;
  // The variant of one of the program's enums the path names: found as a
  // definition, or as the member of the enum the path's prefix names
  // (`Slot::Has`).
  const Definition* variant_of_path(const std::vector<NameRefId>& segments) const;
  // `Enum::Variant` where the path names a unit variant, the program's own
  // or the standard `None`, however it is written; empty otherwise.
  std::string unit_variant_named(const Expr::Path* path, const Ty& callee_ty) const;
  Ty infer_struct_literal(ExprId id, const std::vector<NameRefId>& path, const std::vector<FieldInit>& fields,
                          const Ty* expected);
  // The type of the struct a literal or pattern path names: one of the
  // program's, or a standard struct (`AnnotationEntry`) named where the
  // program leaves its name free; its type parameters left open.
  std::optional<Ty> struct_of_path(const std::vector<NameRefId>& path) const;
  // A value already typed against an open place, held now to `place`: the
  // branches of an `if` or `match` whose values disagreed, and the
  // elements of a list or map literal, each on its own.
  void recheck_branches(ExprId value, const Ty& place);
  // An `if` or `match` operand whose branches disagree is of no known type,
  // which every operator takes; each branch that gives a value of another
  // kind than `place` (any number fits a number) is refused with `message`
  // of the type it gives. None once an earlier finding is pending.
  void hold_branches(ExprId value, const Ty& place, const std::function<std::string(const Ty&)>& message);
  Ty infer_binary(ExprId expr, BinaryOp op, ExprId lhs, ExprId rhs);
  // The type kezc gives a value this inference found to never arrive:
  // `!` for a call of a function declared to give none and for an `if` or
  // `match` whose branches all leave, `()` for a block without a value of
  // its own. None where kezc's type is another, or unknown here.
  std::optional<Ty> leaving_value_type(ExprId id);
  // kezc types an operand that leaves as `!` or `()` (above), which no
  // number, string or flag operator takes; true once refused.
  bool refuse_leaving_operands(ExprId id, BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id, const Ty& rhs);
  void hold_branching_operands(BinaryOp op, ExprId lhs_id, const Ty& lhs, ExprId rhs_id, const Ty& rhs);
  Ty infer_closure(ExprId expr, const std::vector<BindingId>& params, const std::optional<TypeRef>& ret_type,
                   ExprId body, const Ty* expected);
  // The parameter list [payload] and the `Result` type of `Ok(arg)` or `Err(arg)`.
  // `branch_value`: the call is a branch's value typed for a written place.
  std::pair<std::vector<Ty>, Ty> infer_result_constructor(bool is_ok, ExprId arg, const Ty* expected,
                                                          bool branch_value = false);
  void record_builtin_associated(const std::vector<NameRefId>& path, core::BuiltinId id, const Ty& constructed);

  // ---- calls, method calls and patterns (infer_call.cpp)

  Ty infer_call(ExprId call, ExprId callee, const std::vector<ExprId>& args, const Ty* expected);
  // `callee_name` names the function in bound findings when not its own
  // name does: the local a `let` bound a generic function to.
  Ty infer_callable_call(CallableCall request, std::optional<std::string> callee_name = std::nullopt);
  // What a call with the wrong number of arguments names, in kezc's words:
  // "function `add`", "method `Point::dist`", "closure `g`"; empty where
  // the call names nothing.
  std::string argument_count_callee(const CallableCall& request) const;
  // How kezc names a definition in its call findings: its module path and,
  // for a member, its type's name before its own (`util::math::add`,
  // `Shape::area`); a variant by its enum alone (`Token::Num`).
  std::string definition_key(const Definition& def) const;
  // What a call through `callee` gives its arguments to, in kezc's words:
  // a local holding a function by the local's name, a definition by its
  // key (the function's `origin` when the path resolves to no item),
  // anything else as an unnamed closure.
  std::string called_as(ExprId callee, std::optional<DefId> origin) const;
  // Names the call's callee in the argument findings made since `first`.
  void name_argument_findings(const CallableCall& request, std::size_t first);
  // The type of an impl, of `receiver`'s struct or enum but for other type
  // arguments, that has a method `name`.
  std::optional<Ty> impl_for_other_arguments(const Ty& receiver, std::string_view name) const;
  // "pattern `Door::Open` cannot match `Light`", at the pattern.
  void refuse_pattern_of(PatId pat, const std::vector<NameRefId>& path, const Ty& scrutinee);
  // Gives `finding` kezc's words for a bound of the callee's own `param`.
  void word_bound(InferenceDiagnostic::UnsatisfiedTraitBound& finding, const CallableCall& request,
                  GenericParamId param, const std::optional<std::string>& callee_name) const;
  // Whether `id` is a path naming a local of this body bound by `let`, a
  // pattern or a `for` loop to a value whose type stayed unknown; with
  // `in_option`, to an `Option` whose payload's type did.
  bool unsettled_local(ExprId id, bool in_option = false) const;
  // Whether `value`, unknown to the editor, has a type kezc gives it: a
  // struct literal, or a local bound to one.
  bool typed_by_kezc_alone(ExprId value) const;
  // Whether `value` is one kezc knows no type of, whatever this inference
  // makes of it: such a local, a Lua string function's result, or a value
  // made of others whose open types kezc leaves open as well.
  bool untyped_by_kezc(ExprId value) const;
  // Whether `value` is read (through fields, indexing, method calls and
  // `?`) out of one of `error_left_locals`.
  bool read_from_error_left_local(ExprId value) const;
  // Whether an error left `value` unknown: a name or path that resolves
  // to nothing, a value whose own inference was refused, or one read out
  // of such a value or of one of `error_left_locals`.
  bool error_left(ExprId value) const;
  // Marks `id`, just inferred to `ty`, as left unknown by an error when it
  // is (`error_left`); `reported` is the count of findings before it.
  void note_error_left(ExprId id, const Expr& e, const Ty& ty, std::size_t reported);
  // Whether a bound is written for `param`, in its list or a `where`
  // predicate, whatever it names.
  bool bound_written(GenericParamId param) const;
  // Whether the function or method `call` calls declares a result whose
  // written type names nothing.
  bool declared_result_names_nothing(ExprId call) const;
  // kezc's question for a value it knows no type of, unless an earlier
  // error left it unknown.
  void ask_for_annotation(ExprId value) {
    if (error_left(value)) return;
    refuse(value, "cannot infer the type of this expression; add a type annotation");
  }
  // Whether every unknown type inside the editor's type of `id` is one kezc
  // leaves unknown too: the value is built, through the forms kezc types
  // by the same rule (`None`, a standard member that hands out its
  // receiver's type arguments, a generic function's unbound result, a
  // field, an element), from such values alone. A type without unknowns
  // passes; anything else, which the editor may know less of than kezc
  // does, does not. `depth` bounds how far down it looks.
  bool open_as_in_kezc(ExprId id, std::uint32_t depth = 32) const;
  // Whether the generated code clones (`clone`) or prints a value of `ty`
  // through the standard bound rightly.
  bool standard_bound_holds(const Ty& ty, bool clone) const;
  // For an operator or order trait: whether a value of `ty` answers the
  // operator in Lua; true for the other standard traits.
  bool operator_bound_holds(core::BuiltinTrait trait, const Ty& ty) const;
  // Refuses, in kezc's words, a value bound to a parameter of the called
  // definition that the parameter's bound does not hold for: a `Clone` or
  // `ToString` the generated code would clone or print wrongly, an operator
  // or order Lua does not apply to it, a program's trait on a type that
  // carries no impls. `callee` names the function, by default the
  // definition's own name.
  // With `named_too`, a program's trait on a struct or enum is held as
  // well (a call holds it as its own finding).
  void check_standard_bounds(const CallableCall& request, const Substitution& substitution,
                             std::optional<std::string> callee = std::nullopt, bool named_too = false);
  // Refuses a value bound to a parameter whose bound writes arguments on
  // its trait (`C: Container<i64>`) when the value implements the trait
  // with other arguments; `names` are the callee's parameters as written.
  void check_bound_trait_arguments(const CallableCall& request, const Substitution& substitution,
                                   const std::string& callee, const std::map<GenericParamId, std::string>& names);
  // Whether every impl of `trait` for `ty`'s type takes the type's own
  // arguments as distinct parameters of its own, so that it applies
  // whatever they are.
  bool impls_read_no_arguments(const Ty& ty, DefId trait) const;
  // Whether `ty` implements `trait` with the arguments `wanted`, as far as
  // the impls (or, for this body's own parameter, its bounds) say.
  bool trait_arguments_hold(const Ty& ty, DefId trait, const std::vector<Ty>& wanted) const;
  bool same_trait_arguments(const std::vector<Ty>& wanted, const std::vector<Ty>& given) const;

  // ---- functions named as values (infer_function_value.cpp)

  // The value of a method named by its path (`Vec::len`, `Point::get`): a
  // function of its receiver first; none when the path names no method
  // taking `self`, or one that has no value.
  std::optional<Ty> method_value_type(const std::vector<NameRefId>& segments) const;
  // What the path, of type `ty`, names as a value that its type does not
  // settle; none for anything else.
  std::optional<FunctionValue> function_value_at(const std::vector<NameRefId>& segments, const Ty& ty) const;
  // Fixes the parameters of the function `value` names, if it is pending,
  // from the function type `place`, and holds its bounds against them.
  void settle_function_value(const Ty& place, ExprId value);
  // What the pending function `held` gives when called with the parameters
  // of the function type `place`; none while that leaves any of its own
  // parameters open.
  std::optional<Ty> function_value_result(const FunctionValue& held, const Ty& place) const;
  // A generic function `arg`, of type `given`, handed to `map` or to an
  // iterator step that calls it with values of the types `takes`: fixed by
  // them, it is that instance. Any other argument keeps `given`.
  Ty settle_called_function(ExprId arg, std::vector<Ty> takes, Ty given);
  // Refuses the values no place fixed, where that is plain; clears them.
  void report_unsettled_function_values();
  // The part an expression's source starts with, when it is another
  // expression (a method call's receiver, a binary operator's left side).
  std::optional<ExprId> leftmost_part(ExprId id) const;
  // A call of a local bound to a standard function taking any number of
  // values; none for another callee.
  std::optional<Ty> infer_function_local_call(ExprId call, ExprId callee, const std::vector<ExprId>& args,
                                              const Ty* expected);
  // Reads a literal template handed to a standard function that formats.
  void check_format_template(std::string_view function, const std::vector<ExprId>& args);
  Ty infer_method_call(ExprId call, const Expr::MethodCall& method, const Ty* expected);
  std::optional<MemberResolution> resolve_standard_member(std::string_view type_name, std::string_view member,
                                                          const Ty* expected) const;
  // The method taking `self` that a path names through its type, trait or
  // standard type (`P::get`, `Show::show`, `Vec::len`); none when the path
  // names anything else or nothing for sure.
  std::optional<MemberResolution> receiver_method_at(const std::vector<NameRefId>& segments) const;
  // Whether `param` is declared by the body's owner or the impl or trait
  // around it: a parameter of the caller, which a callee's type may carry
  // through the receiver's type arguments (`w.take()` with `w: W<U>`).
  bool is_caller_generic(GenericParamId param) const;
  // As `keep_caller_generics`, for the caller's own parameters only: those
  // of the callee that nothing binds stay free and become unknown.
  void keep_caller_generics_of_member(const Ty& declared, Substitution& substitution) const;
  // Binds a callee's parameter that nothing bound to the caller's own
  // parameter in its place in the argument's type: `first(xs)` with
  // `xs: Vec<U>` gives what `first` gives for `U`.
  void bind_to_caller_generics(const Ty& declared, const Ty& actual, Substitution& substitution) const;
  // `error_left`: an error left the matched value unknown, and with it
  // what the pattern binds.
  void infer_pattern_with_narrow(PatId pat, const Ty& expected, bool error_left = false);
  bool infer_for_statement(const Stmt::For& stmt);

  // ---- method calls (infer_method.cpp)

  // The member half of a method call: `receiver` is the type the method is
  // looked up on, after `?.` unwrapping.
  Ty infer_member_call(ExprId call, const Expr::MethodCall& method, const Ty& receiver, const Ty* expected);
  // None when `name` with this many arguments is no built-in adapter.
  std::optional<Ty> infer_iterator_adapter(ExprId call, const Ty& element, std::string_view name,
                                           const std::vector<ExprId>& args);
  Ty infer_unresolved_member_call(ExprId call, const std::vector<ExprId>& args);
  // The type name kezc puts before a method's in its findings: the
  // receiver's own type, or for a value of a bounded parameter the trait
  // declaring the method; none where kezc's is not known.
  std::optional<std::string> method_owner_name(const Ty& receiver, const MemberResolution& found) const;

  // ---- patterns, `for` loops and the table-mutation lint (infer_pattern.cpp)

  std::optional<MemberResolution> resolve_pattern_variant(const std::vector<NameRefId>& path, const Ty& scrutinee);
  // The program's variant a one-segment pattern names, as a unit variant's
  // value name or an import; none for anything else.
  const Definition* lone_variant_named(const std::vector<NameRefId>& path) const;
  // Fills the payload types of a variant pattern that came out open with
  // the scrutinee's own arguments in the enum's parameters' places.
  void fill_open_payload(const MemberResolution& variant, const Ty& scrutinee, std::vector<Ty>& payload) const;
  // A variant pattern the scrutinee's type has no variant for: reported when
  // the pattern names another enum, or `Some`/`None`/`Ok`/`Err` of the other
  // standard type, or any of these against a type that is no enum at all.
  void report_foreign_variant_pattern(PatId pat, const std::vector<NameRefId>& path, const Ty& scrutinee);
  // A pattern whose path names something with no tag to test, whatever the
  // scrutinee: a struct (only `Point { .. }` destructures one), an enum, a
  // function, a standard type; or a standard variant with named fields.
  void report_pattern_naming_no_variant(PatId pat, const std::vector<NameRefId>& path, bool record);
  // A tuple pattern of `count` elements against the variant it resolved
  // to: reported when the variant's payload has another number of them,
  // or none. Record variants have rules of their own.
  void check_variant_payload(PatId pat, const std::vector<NameRefId>& path, const MemberResolution& variant,
                             std::size_t count);
  // The same for one of the program's variants named by its path, whatever
  // the matched value's type.
  void check_named_variant_payload(PatId pat, DefId variant, std::size_t count);
  // The local a `for` iterable walks, through `iter`, `into_iter`,
  // `enumerate` and transparent adapters, fields and indexes.
  std::optional<BindingId> table_source_binding(ExprId iterable) const;
  // The local at the root of a chain of fields and indexes.
  std::optional<BindingId> assigned_local_binding(ExprId expr) const;
  // An assignment to an element of a table a loop is iterating.
  void check_index_assignment(ExprId target, ExprId value);
  // `insert`, `push` and `pop` on a table a loop is iterating.
  void check_method_mutation(ExprId call, ExprId receiver, std::string_view name);
  void check_mutable_receiver(ExprId call, ExprId receiver, std::string_view name, const MemberResolution& found);
  // Reports a call of a private inherent method from outside its module.
  void check_private_method(ExprId expr, std::string_view name, const MemberResolution& found);

 private:
  // Built-in constructor calls `Some(x)`, `Ok(x)`, `Err(x)`; none when the
  // callee is not one.
  std::optional<Ty> infer_builtin_constructor_call(ExprId call, ExprId callee, const std::vector<ExprId>& args,
                                                   const Ty* expected);
  // A call of a method taking `self` through its path, refused; none when
  // the callee is no such path.
  std::optional<Ty> infer_method_path_call(ExprId call, ExprId callee, const std::vector<ExprId>& args);

  // Expression kinds (infer_expr.cpp).
  Ty infer_kind(ExprId id, const Expr& e, const Ty* expected);
  Ty infer_unary(ExprId id, const Expr::Unary& e);
  Ty infer_range(const Expr::Range& e);
  Ty infer_loop(const Expr::Loop& e, const Ty* expected);
  Ty infer_assign(ExprId id, const Expr::Assign& e);
  Ty infer_try(ExprId id, const Expr::Try& e);
  // Refuses a `?` at `id` whose `operand` the function or closure returning
  // `target` cannot pass on.
  void check_try_leaving(ExprId id, const Ty& operand, const Ty& target, bool closure);
  Ty infer_field(ExprId id, const Expr::Field& e);
  // Whether `receiver`, of type `ty`, is the `self` of a method of an impl
  // for a trait's own type.
  bool self_of_trait_impl(ExprId receiver, const Ty& ty) const;
  // Whether a field read from a value of the type is refused whatever its
  // name once no field of that name is found: kezc refuses it for every
  // type it knows, leaving open types to run time. Generic parameters and
  // trait objects are refused in words of their own (below).
  bool has_no_fields(const Ty& ty) const;
  // A generic parameter of this body, or a trait object (`self` in a
  // trait's own body among them): the type as kezc spells it, and whether
  // it is a trait object. None for any other type.
  std::optional<std::pair<std::string, bool>> fieldless_open_type(const Ty& ty) const;
  Ty infer_index(const Expr::Index& e, ExprId self);
  // A map's key must be a value Lua finds by value: a number, a boolean or
  // a string (tables are found by identity, and `nil` is no key).
  void check_map_key(ExprId at, const Ty& key);
  Ty indexed_tuple_element(const std::vector<Ty>& elements, ExprId index) const;
  Ty infer_if(ExprId id, const Expr::If& e, const Ty* expected);
  Ty infer_match(ExprId id, const Expr::Match& e, const Ty* expected);
  Ty infer_table(const Expr::Table& e, const Ty* expected);
  void report_repeated_keys(const Expr::Table& e);
  Ty infer_array(const Expr::Array& e, const Ty* expected);
  Ty infer_block(const Expr::Block& e, const Ty* expected);
  bool contains_break(ExprId expr, std::uint32_t& depth) const;
  // Reports a `break` or `continue` that no loop of its function holds.
  void check_loop_exit(bool is_continue, std::uint32_t exit);
  void refuse_negated_literal(PatId pat, std::string_view text, const Ty& literal);
  // The names the alternatives of one match arm bind must agree.
  void check_alternative_bindings(const MatchArm& arm);
  // Reports a match whose arms leave some value of its scrutinee out, as
  // kezc reports it (match_coverage.hpp).
  void check_match_cases(const Expr::Match& e, const Ty& scrutinee);
  // The constructor heading a pattern and its field positions; none when
  // the pattern names nothing the editor can place.
  std::optional<CasePattern> case_pattern(const Pat& p) const;
  // A member found for `Prefix::name`, unified with the expected type and
  // recorded for the name (infer_path.cpp).
  Ty adopt_candidate(const MemberResolution& found, const Ty* expected, NameRefId name);

 public:
  // ---- state

  const Body& body;
  const BodyResolution& resolution;
  const DefMap& def_map;
  const MemberIndex& members;
  const Definition& owner;
  // What `Self` stands for in a trait's default body; none elsewhere.
  std::optional<Ty> default_body_self;

  std::vector<Ty> expr_types;
  std::vector<Ty> pat_types;
  std::vector<Ty> binding_types;
  std::vector<std::optional<ExprId>> closure_origins;  // by BindingId
  SparseIdTable<CallInfo> call_infos;
  SparseIdTable<MemberResolution> member_resolutions;
  std::vector<InferenceDiagnostic> diagnostics;
  // One entry per closure being inferred: the join of its `return` types.
  std::vector<Ty> return_stack;
  // One entry per closure being inferred: the closure, and for one with a
  // written return type whether a value it gives was already refused.
  // kezc refuses the first such value, at the closure itself.
  struct ClosureReturnSite {
    ExprId closure;
    bool written = false;
    bool refused = false;
  };
  std::vector<ClosureReturnSite> closure_return_sites;
  // One entry per enclosing loop, innermost last: `loop` collects its
  // break values, `while` and `for` push none.
  std::vector<std::optional<BreakValues>> loop_stack;
  std::vector<TableLoop> table_loops;
  // The loops around the statement being inferred within its own Lua
  // function, counted as kezc counts them for `break` and `continue`: a
  // `while` with its condition, the bodies of `loop` and `for`, and every
  // closure but one bound by `let` (`let_closure`), which starts again at
  // none.
  std::uint32_t loop_exit_depth = 0;
  std::optional<ExprId> let_closure;
  // For `let_closure`: its parameters' types as its later calls give them.
  std::optional<std::vector<Ty>> let_closure_params;
  // Per block, the uses of each one-segment name in its statements from
  // the first closure `let` that asked on (the tail counts as statement
  // `stmts.size()`): the call whose callee it is, or none for any other use.
  struct NameUse {
    std::size_t stmt = 0;
    std::optional<ExprId> call;
  };
  struct BlockNameUses {
    std::size_t from = 0;
    std::map<std::string, std::vector<NameUse>, std::less<>> uses;
  };
  std::map<const Expr::Block*, BlockNameUses> block_name_uses;
  // The closures `closure_is_placed` accepts, found once per body.
  std::optional<std::set<ExprId>> placed_closures;
  // How a closure marked by `mark_lone_closures` is typed: with no
  // expected type, and then refused, or only asked for its parameters'
  // types.
  enum class LoneClosure : std::uint8_t { Escapes, Untyped };
  std::map<ExprId, LoneClosure> lone_closures;
  // Method calls whose receiver's type has no method of the name: their
  // value is of no type kezc knows.
  std::set<ExprId> missing_method_calls;
  // Locals the editor leaves unknown that kezc types (`typed_by_kezc_alone`).
  std::set<BindingId> kezc_typed_locals;
  // Locals bound by `let` to a value with open types inside that kezc
  // leaves open as well (`let o = None;`), so that what is read out of
  // them (`o.unwrap()`) is as unknown to kezc as to the editor.
  std::set<BindingId> kezc_open_locals;
  // Locals bound by `let` to a value still unknown in part after an error
  // in that `let`, or read out of such a local: kezc asks nothing more
  // about them, as the error already says what to mend.
  std::set<BindingId> error_left_locals;
  // The expressions `error_left` holds, marked as they are inferred.
  std::vector<bool> error_left_exprs;
  // What `find_unresolved_names` found: the findings, in its order, and
  // the expressions and patterns they stand at.
  std::vector<InferenceDiagnostic::Kind> unresolved_names;
  std::set<ExprId> unresolved_exprs;
  std::set<PatId> unresolved_pats;
  std::set<std::uint32_t> reported_exits;
  Ty return_type;
  // What the function or closure around a `?` returns, which must carry
  // what `?` passes on; unknown where that is not checked.
  Ty try_target;
  // One entry per closure being inferred: for one without a written return
  // type, its `?` expressions and their operands, held against what its
  // body gives once that is known; none for one with a written type.
  std::vector<std::optional<std::vector<std::pair<ExprId, Ty>>>> closure_try_sites;
  // The method calls on each single name, in id order, found once per body
  // when first asked.
  std::optional<std::map<std::string, std::vector<ExprId>, std::less<>>> collection_calls;
  // The block and index of the statement being inferred; a nested block
  // puts back the outer ones when it ends.
  const Expr::Block* statement_block = nullptr;
  std::size_t statement_index = 0;
  std::set<BindingId> unreadable_lists;
  // The callee of the call being inferred: a path there is called, not
  // taken as a value.
  std::optional<ExprId> callee_in_call;
  // Functions named as values, by the path's id, until a place fixes them.
  std::map<ExprId, FunctionValue> pending_function_values;
  // Locals a `let` without a written type bound to such a function.
  std::map<BindingId, FunctionValue> function_locals;
  // Arguments past a variadic callee's parameters.
  std::set<ExprId> placeless_values;
  // An `if` or `match` whose branches have incompatible types is of no
  // known type, which passes everywhere: where to refuse it, and how, once
  // its value turns out to be used. By the `if` or `match`.
  struct BranchDisagreement {
    ExprId at;
    std::string message;
    bool reported = false;
  };
  std::map<ExprId, BranchDisagreement> branch_disagreements;
  // The `else if` links of chains that end in `else`: the chain's first
  // `if` joins all their sides at once, as kezc does, so a link records no
  // disagreement of its own.
  std::set<ExprId> chain_links;
  // The first `if` of such a chain: its value is the join of every side,
  // each side held to it where it stands; none when the join fails.
  std::optional<Ty> join_if_chain(ExprId head, const Expr::If& e);
  // Used values with branches, waiting for the end of their statement, and
  // those whose branches were each held to a declared place.
  std::vector<ExprId> used_branching_values;
  std::set<ExprId> held_branch_values;
  // Values of branches typed for a written place (`note_place_branch_values`).
  std::set<ExprId> place_branch_values;
  // The `if` and `match` values among them.
  std::set<ExprId> place_nested_branches;
  // The findings worded by a place's value, by their index: the value.
  std::map<std::size_t, ExprId> worded_findings;
  // The type mismatches among `diagnostics` before `mismatches_indexed`,
  // by the expression each is about: a place's value looks up its
  // branches' findings here instead of reading every finding of the body.
  std::map<ExprId, std::vector<std::size_t>> mismatch_findings;
  std::size_t mismatches_indexed = 0;

 private:
  std::uint32_t depth_ = 0;  // nesting of `infer_expr`
};

// Calls `visit` with every generic parameter type written in `declared`.
template <typename Visit>
void for_each_param(const Ty& declared, Visit visit) {
  any_part(declared, PartsOfCallables::Entered, [&](const Ty& t) {
    if (t.is(TyKind::Param)) visit(t);
    return false;
  });
}

}  // namespace kez::analysis
