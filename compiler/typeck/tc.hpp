#pragma once
// The type checker's state for one compile and its frame: signature
// collection before any body is looked at, the walk over bodies in item
// order, scopes, and the operations that record diagnostics. Expression
// and statement typing are members too (infer.cpp, block.cpp), so every
// part of the checker shares this one state.
//
// Folder compiler/typeck, namespace kez::typeck: reads the resolved program
// of compiler/hir and hands its facts (type_info.hpp) in the typed program
// (typed_program.hpp) to compiler/annotations and compiler/codegen.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/core/dense_table.hpp"
#include "compiler/ast/ast.hpp"
#include "compiler/hir/diag/diag.hpp"
#include "compiler/hir/resolved.hpp"
#include "compiler/hir/scoped_names.hpp"
#include "compiler/typeck/ty.hpp"
#include "compiler/typeck/type_info.hpp"

// Locals are numbered in order by a counter: one bit per local.
// Definitions too (their key is declared with them): signatures are looked
// up by definition on every call.
namespace kez::core {
template <>
struct DenseKey<hir::LocalId> {
  static std::uint32_t row(hir::LocalId) { return 0; }
  static std::uint32_t slot(hir::LocalId local) { return local.value; }
  static hir::LocalId make(std::uint32_t, std::uint32_t slot) { return hir::LocalId{slot}; }
};
}  // namespace kez::core

namespace kez::typeck {

// A closure literal used as a value where the generated code cannot keep
// it: the places it may stand, and the way out.
inline constexpr std::string_view kClosureEscape =
    "a closure can be passed only to the standard iterator, `Option` and `Result` methods, or bound by `let` and "
    "called; pass a named `fn` instead";

// A `for` loop over a table held in a local, for the table-mutation lints.
struct ActiveTableLoop {
  std::optional<hir::LocalId> index_local;
  hir::LocalId root;
  bool is_hash = false;
};

struct StructField {
  std::string name;
  Ty ty;
  ast::SourceRange range;
};

// Where a name is bound: the scope index counted from the outermost (0),
// and whether it was bound mutably there.
struct BindingScope {
  std::size_t index = 0;
  bool is_mutable = false;
};

class Tc {
 public:
  // Creates the state and collects every declaration's signature.
  Tc(const std::vector<ast::Item>& root_items, const hir::ResolvedHir& hir);

  // ---- declarations
  void collect_identity_declarations(const std::vector<ast::Item>& items, hir::ModuleId module);
  void check_items(const std::vector<ast::Item>& items, hir::ModuleId module);
  // `known` is the signature collected from these very parameters, when
  // there is one; the written types are read again without it. Findings
  // about the body as a whole are shown at `name_range`.
  void check_fn(const std::vector<ast::GenericParam>& generics, const std::vector<ast::Param>& params,
                const ast::Box<ast::Type>& return_type, const ast::Block& body, const ast::SourceRange& name_range,
                const std::optional<Ty>& self_type, const FnSig* known = nullptr);
  // The signature collected for free function item `index` of `module`.
  const FnSig* collected_sig(hir::ModuleId module, std::uint32_t index) const;
  void set_gen_bounds(const std::vector<ast::GenericParam>& generics);
  // An impl of a user trait against the trait's methods (impls.cpp).
  // False when the impl is for a standard type, which is reported.
  bool check_impl_target(const ast::Item::Impl& impl, hir::ModuleId module, std::uint32_t index);
  void check_impl_against_trait(const ast::Item::Impl& impl, hir::ModuleId module, std::uint32_t index);

  // ---- written types
  Ty named_type(hir::DefId def) const;
  // A generic struct or enum with the arguments `bindings` give its
  // parameters (unbound ones unknown); the bare named type when none is
  // bound or the type has no parameters.
  Ty applied_type(hir::DefId def, const GenericBindings& bindings) const;
  // The struct or enum parameters of `named` bound to its known arguments;
  // a parameter whose argument is unknown stays itself, so a member read
  // through a bare `P` types as it always did. Empty when there is nothing
  // to substitute.
  GenericBindings type_arguments(const Ty& named) const;
  // A member's declared type seen through `type_arguments`.
  static Ty member_type(const Ty& declared, const GenericBindings& arguments);
  Ty ty_of(const ast::Type& type) const;
  FnSig sig_of(const std::vector<ast::Param>& params, const ast::Box<ast::Type>& return_type) const;

  // ---- scopes
  void push();
  // Closes the innermost scope; the opener of a scope closes it.
  void pop();
  // `name` must outlive its binding: a name of the syntax tree or a literal.
  void bind(std::string_view name, Ty ty);
  // The innermost scope's binding of `name` was written `let mut`.
  void mark_mutable(std::string_view name) { scopes.mark_mutable(name); }
  std::optional<Ty> lookup(std::string_view name) const;
  std::optional<BindingScope> binding_scope(std::string_view name) const;

  // ---- diagnostics: 200, 211 and 206 at the range
  void err(const ast::SourceRange& range, std::string message);
  void err_with_code(const ast::SourceRange& range, std::string message);
  void invalid_binary(const ast::SourceRange& range, std::string message);

  // ---- bodies (block.cpp, infer.cpp)
  Ty block(const ast::Block& block);
  Ty infer(const ast::Expr& expr);
  Ty infer_path(const ast::Expr& expr, const ast::ExprKind::Path& path);

  // Expression and statement typing.
  // What a caller hands to closure typing besides the closure.
  struct ClosureContext {
    std::vector<Ty> expected_params;
    bool report_unknown_params = true;
    // The closure is the argument of a fused iterator consumer, where
    // assignments to mutable locals of enclosing bodies are allowed.
    bool fused_consumer = false;
    // Parameters whose type stays unknown are not reported, and neither are
    // their uses: the call the closure is given to is reported instead.
    bool quiet_unknown_params = false;
  };
  // Statements in a fresh scope; the type of the tail, or unit.
  Ty check_block(const ast::Block& block);
  // Where each name is called, method-called or otherwise named in one
  // block, built once per block when a `let` first needs it.
  struct BlockUsage;
  // True when the statement never finishes: every way through it leaves
  // the block first.
  bool check_stmt(const ast::Block& block, std::size_t index, std::unique_ptr<BlockUsage>& usage);
  void expect_bool(const Ty& ty, const ast::SourceRange& range, std::string_view context);
  Ty infer_binary(ast::BinOp op, const Ty& left, const Ty& right, const ast::SourceRange& range);
  // An `if` or `match` operand whose branches disagree is of unknown type,
  // which every operator takes; each of its branches is held to what the
  // operator needs there instead.
  [[gnu::noinline]] void check_branching_operands(ast::BinOp op, const Ty& left, const ast::Expr& lhs, const Ty& right,
                                                  const ast::Expr& rhs);
  Ty infer_closure(const ast::SourceRange& range, const ast::List<ast::ClosureParam>& params,
                   const ast::Box<ast::Type>& return_type, const ast::ClosureBody& body,
                   const ClosureContext& context);
  Ty infer_vec_literal(const std::vector<ast::Expr>& elements, const std::optional<Ty>& expected);
  void check_pattern_type(const ast::Pattern& pattern, const Ty& expected, const ast::SourceRange& range);
  void check_variant_pattern(ast::PatternId id, const std::vector<std::string>& path, const Ty& expected,
                             const ast::SourceRange& range);
  void bind_pattern(const ast::Pattern& pattern, const Ty& ty);
  // After a pattern whose check reported an error since `mark`: the names
  // it binds are left by that error, and their uses ask nothing more.
  void quiet_failed_pattern(const ast::Pattern& pattern, std::size_t mark);
  std::optional<std::vector<Ty>> tuple_payload(ast::PatternId id, const Ty& expected) const;
  std::optional<std::vector<std::pair<std::string, Ty>>> struct_payload(ast::PatternId id,
                                                                        const Ty& expected) const;
  // (enum, variant) when the target names an enum variant.
  static std::optional<std::pair<hir::DefId, hir::DefId>> resolved_enum_variant_ids(
      const hir::ResolvedHir& program, const hir::ResolvedTarget& target);
  std::optional<hir::LocalId> root_local_target(const ast::Expr& expr) const;
  // Code-305 lints of a method call or an assignment inside a `for` loop
  // over the same table.
  void lint_method_call(const ast::Expr& call, const ast::Expr& receiver, std::string_view method);
  void lint_assignment(const ast::Expr& target, const ast::Expr& value);
  Ty infer_unary(const ast::Expr& expr, const ast::ExprKind::Unary& unary);
  Ty infer_loop(const ast::Expr& expr, const ast::Block& body);
  Ty infer_else(const ast::Box<ast::ElseBranch>& branch);
  // An `if` or `if let` with the `else if` links after it.
  struct IfLink {
    const ast::Expr* expr;
    const ast::Block* then_block;
    const ast::Box<ast::ElseBranch>* else_branch;
    Ty then_type;
  };
  [[gnu::noinline]] Ty infer_if_chain(const ast::Expr& head);
  // A chain of two links or more that ends in `else`: one place where
  // values meet, all its sides joined at once and each held to the join
  // on its own line.
  Ty join_if_chain(const ast::Expr& head, const std::vector<IfLink>& links, Ty else_type);
  // Notes the value an `else if` link gives its chain.
  void note_chained_value(const ast::Expr& link, const Ty& type);
  Ty if_result(const Ty& then_type, const Ty& else_type);
  // ---- where values meet (join.cpp)
  // `join` with the program's impls.
  std::optional<Ty> join_types(const Ty& a, const Ty& b) const;
  // `stands_as_written`, with a value that stands only converted taken
  // when `expr` is a literal shape that is built for the place.
  bool fits_written(const Ty& place, const Ty& value, const ast::Expr& expr);
  // The sides of one place where values meet, in source order, each with
  // its type; a side without an expression (a block giving unit, a bare
  // `break`) has none.
  struct JoinSide {
    const ast::Expr* expr;
    Ty ty;
  };
  // The first side that `joined` cannot hold as written, if any; else every
  // side is converted to `joined` as a written place converts it.
  const JoinSide* settle_sides(const Ty& joined, const std::vector<JoinSide>& sides);
  // The two sides of `a ?? b`: the option's payload and the default, each
  // held to their join.
  void check_coalesce_sides(const ast::Expr& expr, const Ty& left, const Ty& right);
  // The type of an `if` or `if let` whose branches have these types; one
  // whose branches both never finish is marked so.
  Ty if_value(const ast::Expr& expr, const ast::Block& then_block, const ast::Box<ast::ElseBranch>& else_branch,
              Ty then_type, Ty else_type);
  Ty infer_method_call_expr(const ast::Expr& expr, const ast::ExprKind::MethodCall& call);
  Ty unwrap_optional(const Ty& ty, const ast::SourceRange& range);
  Ty infer_field(const ast::Expr& expr, const ast::ExprKind::Field& field);
  Ty infer_index(const ast::Expr& expr, const ast::ExprKind::Index& index);
  // Reports an expression whose type stays unknown where the lowering
  // depends on it.
  void ask_for_annotation(const ast::Expr& expr);
  // Reports an `if` without `else` whose value (of type `ty`) is used, and
  // notes a value with branches for `report_disagreeing_branches`.
  void check_if_value(const ast::Expr& expr, const Ty& ty);
  // Reports, for each value with branches noted since `from` whose
  // branches no declared place held one by one, the `if` and `match`
  // expressions among its branches whose own branches disagree.
  void report_disagreeing_branches(std::size_t from);
  // Whether an `if` or `match` among the branches of `value` has branches
  // that disagree: its value is unknown, and reported where it is used.
  bool branches_disagree(const ast::Expr& value);
  // The first branch value of `value`, in source order, whose own type has
  // no join with `other`; none when each has one.
  const ast::Expr* first_branch_refusing(const Ty& other, const ast::Expr& value);
  [[gnu::cold, gnu::noinline]] void report_if_without_else(const ast::Expr& expr);
  // `?` on an `Option` or a `Result` leaves the enclosing function (or
  // closure) with the same kind of value.
  void check_try_return(const ast::Expr& expr, const Ty& operand);
  // The same against a known return type; `leaving_what` names its owner.
  void check_try_leaving(const ast::Expr& expr, const Ty& operand, const Ty& leaving, std::string_view leaving_what);
  // A `HashMap` key must be a value the Lua table finds by equality.
  void check_map_key(const Ty& key, const ast::SourceRange& range);
  // `expected` is the written type of the binding the literal initialises.
  Ty infer_map_literal(const ast::ExprKind::MapLit& map, const std::optional<Ty>& expected = std::nullopt);
  void check_alternative_bindings(const ast::MatchArm& arm, const Ty& scrutinee);
  Ty infer_match(const ast::Expr& expr, const ast::ExprKind::Match& match);
  bool match_is_exhaustive(const ast::ExprKind::Match& match, const Ty& scrutinee) const;
  Ty infer_assign(const ast::Expr& expr, const ast::ExprKind::Assign& assign);
  // True when the initialiser never finishes.
  bool check_let(const ast::Block& block, std::size_t index, const ast::Stmt::Let& let,
                 std::unique_ptr<BlockUsage>& usage);
  void check_for(const ast::Stmt::For& loop);
  std::optional<ActiveTableLoop> table_loop_of(const ast::Expr& iterable, const Ty& type) const;
  // Argument types a usage scan can read without typing the argument;
  // `bound_by`, the local a `let` binds, marks names bound after it.
  std::optional<Ty> readable_type(const ast::Expr& arg, std::optional<hir::LocalId> bound_by) const;
  void lint(const ast::SourceRange& range, std::string message);

  // Integers in f64 places (stmt.cpp). `coerce_to_float` is called where a
  // value of type `found` is checked against `expected`; it widens when an
  // i64 meets an f64. `widen_to_float` records the integer-typed values
  // that flow out of `expr`: the expression itself, or for an `if`, `if
  // let`, `match`, block or `loop`, every branch value of type i64 (a
  // branch whose own type is f64 has widened its integers already).
  // The same places check a value given for a trait object: a trait
  // object is open, so nothing else would notice a type without the
  // trait's methods, and calls through it would fail at run time.
  // Inlined: nearly every check expects neither an f64, a trait object nor
  // an option, result or list that could hold one, and leaves here without
  // a call.
  void coerce_to_float(const Ty& expected, const Ty& found, const ast::Expr& expr) {
    if (expected.is(TyTag::F64) || expected.is(TyTag::Option) || expected.is(TyTag::Result) ||
        expected.is(TyTag::Vec) || expected.is(TyTag::HashMap) || expected.is(TyTag::Dyn) ||
        (expected.is(TyTag::Named) && !expected.args().empty())) {
      coerce_shape_to_float(expected, found, expr);
    }
  }
  void coerce_shape_to_float(const Ty& expected, const Ty& found, const ast::Expr& expr);
  // Whether every integer that `found` holds under an f64 of `place`
  // (`widens_inside`) is in a literal shape of `expr` that
  // `coerce_shape_to_float` widens. One that is not would stay a Lua
  // integer: `Vec<i64>` given for `Vec<f64>` is a mismatch of types.
  bool covers_floats(const Ty& place, const Ty& found, const ast::Expr& expr);
  // The same for the members of a generic struct or enum literal `value`.
  bool generic_literal_covers(const Ty& expected, const Ty& found, const ast::Expr& value);
  // The values of a generic struct or enum literal (or of one among the
  // branches of `expr`) held to `expected`'s arguments.
  void coerce_generic_literal(const Ty& expected, const Ty& found, const ast::Expr& expr);
  void check_trait_object(const Ty& expected, const Ty& found, const ast::Expr& expr);
  void widen_to_float(const ast::Expr& expr);
  // The call of an extern function declared to return `declared`: an f64,
  // or the f64 in an `Option<f64>`, is made a float as the call gives it.
  void receive_extern_float(const ast::Expr& call, const Ty& declared);
  // Where a value meets a declared type (an annotated `let`, a function's
  // result, an argument), an `if` or `match` whose branches disagree has
  // the unknown type and would pass unchecked: each branch value is then
  // checked against `place` on its own, and one that does not fit is
  // reported at its range with `message(its type)`. Call only when the
  // value as a whole passed, so no branch is reported twice.
  void check_branch_values(const Ty& place, const ast::Expr& value,
                           const std::function<std::string(const Ty&)>& message, bool place_rigid = true);
  // The same where `place` is a trait object: every branch may build
  // another type, and each must implement the trait.
  void hold_branches_to_trait(const Ty& place, const ast::Expr& value);
  // `value` of type `found` given where `place` is declared: a misfit
  // (a float into an integer place included) is reported at `value` with
  // `message(found)`; a fit has its branches checked one by one.
  // `place_rigid` false when `place` is a callee's declared type, whose
  // parameters the call binds (see `breaks_rigid`).
  void check_value_fits(const Ty& place, const Ty& found, const ast::Expr& value,
                        const std::function<std::string(const Ty&)>& message, bool place_rigid = true);
  // Whether the first branch value of `value` (which has branches), in
  // source order, would fit `place` on its own.
  bool first_branch_fits(const Ty& place, const ast::Expr& value, bool place_rigid);
  // Inside a generic body its own parameters (the keys of `gen_bounds`)
  // are rigid: a value whose type has such a `T` where `place` has another
  // type, or has another type where `place` has such a `T`, does not fit,
  // though `compatible` lets every parameter pass. With `place_rigid`
  // false the place's parameters are a callee's and take any value (rigid.cpp).
  bool breaks_rigid(const Ty& place, const Ty& value, bool place_rigid) const;
  // For an option or result place and a `Some`, `Ok` or `Err` given for it,
  // the same check of the constructor's payload; false for other values.
  bool check_payload_branches(const Ty& place, const ast::Expr& value,
                              const std::function<std::string(const Ty&)>& message);
  // For a list or map place and a list or map literal given for it, the
  // same check of every element (key and value) against the place's
  // element types; false for other values.
  bool check_literal_elements(const Ty& place, const ast::Expr& value,
                              const std::function<std::string(const Ty&)>& message);
  // The one value given to `Some`, `Ok` or `Err` is remembered when it is
  // an i64, so that the constructor reached through the branches of an
  // `if` or `match` can widen it when an f64 is expected there.
  void note_int_payload(const ast::ExprKind::Call& call, const Ty& payload) {
    if (call.args.size() == 1 && payload.is(TyTag::I64)) int_branch_values.insert(call.args.front().id);
  }
  // `type` is the joined type of the branches of `expr`: when it is f64,
  // the integer branches are widened. Answers `type`.
  Ty widen_joined(const ast::Expr& expr, Ty type);
  // Field values of a struct (or struct variant) literal against the
  // declared field types; `values` holds their types in written order.
  // For a generic struct or enum, the values also bind its parameters:
  // the answer, read by `applied_type`.
  GenericBindings widen_struct_fields(const ast::ExprKind::StructLit& literal, const std::vector<Ty>& values,
                                      const hir::ResolvedTarget& target);

  // Calls, method calls and iterator plans (call.cpp, method.cpp, adapter.cpp).
  // `infer` hands an ExprKind::Call expression to `infer_call`, and an
  // ExprKind::MethodCall to `infer_method_call` after typing the receiver
  // and applying `?.` (it passes the adjusted receiver type). A `for` loop
  // records its chain with `finish_iter_plan(..., IterConsumerKind::ForBody,
  // ...)`; a null draft (an iterator of unknown origin) records nothing.
  Ty infer_call(const ast::Expr& call);
  Ty infer_method_call(const Ty& receiver, const ast::Expr& call, const ast::ExprKind::MethodCall& method);
  // `result_place` is the type written for the call's value, if any.
  Ty check_free_call(const std::function<std::string()>& key, const FnSig& sig, const std::vector<Ty>& arg_tys,
                     const std::vector<ast::Expr>& args, const ast::SourceRange& range,
                     const Ty* result_place = nullptr);
  Ty check_free_call(const hir::DefData& def, const FnSig& sig, const std::vector<Ty>& arg_tys,
                     const std::vector<ast::Expr>& args, const ast::SourceRange& range,
                     const Ty* result_place = nullptr);
  Ty check_closure_call(const std::string& name, const Ty& callee, const std::vector<Ty>& arg_tys,
                        const std::vector<ast::Expr>& args, const ast::SourceRange& range);
  // A literal template of the standard `format`, `print`, `panic` or
  // `assert` against its arguments, read as the runtime reads it.
  void check_format_template(const hir::DefData& def, const std::vector<ast::Expr>& args);
  // `place_rigid` as for `check_value_fits`: the parameters' types hold
  // the caller's own parameters only where the receiver put them.
  void check_method_call(const std::string& type_name, const std::string& method, const std::vector<Ty>& params,
                         const std::vector<Ty>& arg_tys, const std::vector<ast::Expr>& args,
                         const ast::SourceRange& range, bool place_rigid = true);
  // `key` names the callee in reports; it is built only for a report, which
  // most calls never make.
  void check_bound_satisfaction(const std::function<std::string()>& key,
                                const std::vector<ast::GenericParam>& generics,
                                const std::map<ast::GenericParamId, std::vector<hir::TraitTarget>>& bounds,
                                const BoundArgs& bound_args, const GenericBindings& bindings,
                                const ast::SourceRange& range);
  // Whether a value of type `ty` answers the method of the standard trait
  // `trait` as the trait promises (Clone and ToString are checked; every
  // other standard trait holds).
  bool builtin_bound_holds(core::BuiltinTrait trait, const Ty& ty);
  // For the operator and ordering traits: whether a value of `ty` answers
  // the operator the trait stands for; none for the other traits.
  std::optional<bool> operator_bound_holds(core::BuiltinTrait trait, const Ty& ty) const;
  void check_mutable_method_receiver(const ast::Expr& receiver, const std::string& method, bool mut_receiver,
                                     const ast::SourceRange& range);
  Ty infer_standard_method_call_with_receiver_arguments(const Ty& receiver, const FnSig& sig, hir::DefId def,
                                                        const std::string& method, const std::vector<Ty>& arg_tys,
                                                        const ast::Expr& call,
                                                        const ast::ExprKind::MethodCall& kind);
  Ty infer_iterator_method(const Ty& receiver, const ast::Expr& call, const ast::ExprKind::MethodCall& method,
                           const std::vector<Ty>& arg_tys);
  void finish_iter_plan(const std::shared_ptr<const IterDraft>& draft, IterConsumerKind consumer, ast::ExprId id,
                        const ast::SourceRange& range, const Ty& item, const Ty& result);
  // A closure literal in callee or argument position, typed against the
  // parameter types the call expects.
  Ty infer_closure_argument(const ast::Expr& closure, const std::vector<Ty>& expected_params,
                            bool report_unknown_params, bool fused_consumer);
  static std::string definition_key(const hir::ResolvedHir& hir, const hir::DefData& def);
  // The standard declarations' type a receiver of this type finds its
  // methods under (String, Vec, Option, Result, HashMap, Iter); none for
  // other types or without the standard declarations.
  std::optional<hir::DefId> standard_receiver_type(const Ty& receiver) const;
  // The method `name` of `owner` in `hir.methods`.
  std::optional<hir::DefId> method_of(hir::DefId owner, std::string_view name);
  static const hir::DefData* definition_for_target(const hir::ResolvedHir& hir, const hir::ResolvedTarget& target);
  // Extern function definitions by extern id (the first in definition
  // order), built at the first call of an extern so later calls need no scan.
  std::optional<std::map<std::uint32_t, hir::DefId>> extern_definitions;

  // Splits the reported diagnostics: the facts and lints when there is no
  // error, else the errors alone in the order reported.
  std::expected<TypeInfo, std::vector<hir::Diag>> finish() &&;

  // ---- state; fields are public so each part of the checker and its
  // tests read them directly
  core::DenseTable<hir::DefId, std::shared_ptr<const FnSig>> fn_sigs;
  std::map<hir::DefId, std::vector<StructField>> struct_fields;
  std::map<hir::DefId, VariantPayload> variant_payloads;
  // The generic parameters of each generic struct and enum, in order.
  std::map<hir::DefId, std::vector<ast::GenericParam>> type_generics;
  core::DenseTable<hir::DefId, std::shared_ptr<const FnSig>> method_sigs;
  // The methods of impls written over their type's arguments
  // (`impl<A, B> P<B, A>`): per type argument of P, the impl parameter
  // written there, so a call binds it from the receiver's argument.
  std::map<hir::DefId, std::vector<std::optional<ast::GenericParam>>> impl_receiver_params;
  // The self type of an impl of a generic type, for each method taking
  // `self`: `impl P<i64>` is for P<i64> only.
  std::map<hir::DefId, Ty> impl_receiver_types;
  // Whether a receiver's type argument `have` is the one an impl wrote as
  // `want` (any, where the impl wrote one of its own parameters).
  bool impl_admits(const Ty& want, const Ty& have) const;
  // Whether each collected trait method takes a `self` receiver.
  std::map<hir::DefId, bool> trait_method_receivers;
  // Whether the impl method or trait method `def` takes `self`.
  bool takes_receiver(hir::DefId def) const;
  // Why a trait's function without `self`, named through the trait, cannot
  // be called or taken as a value.
  std::string trait_function_message(const ast::ExprKind::Path& path, const hir::DefData& def) const;
  // The type of a function named as a value: its signature's function type,
  // or unknown where no single one describes it.
  Ty function_value_type(hir::DefId def) const;
  // The value of a function, method or extern function named by `path`,
  // refused where it has no function type.
  Ty function_value(const ast::Expr& expr, const ast::ExprKind::Path& path, hir::DefId def);
  // The type a method named by its path takes its receiver as; none for the
  // standard methods that only exist as the code their calls become.
  std::optional<Ty> method_receiver_type(hir::DefId method, const FnSig& sig) const;
  // Generic functions named as values, by the path's id, until a place of
  // function type fixes their parameters.
  struct PendingFunctionValue {
    Ty fn;  // written with the function's own parameters
    std::shared_ptr<const FnSig> sig;
    std::string written;
    ast::SourceRange range;
    hir::DefId def;
  };
  std::map<ast::ExprId, PendingFunctionValue> pending_function_values;
  // The call an annotated `let` is initialized by, with the written type:
  // a generic function handed to that call is held to what it must give.
  std::optional<std::pair<ast::ExprId, Ty>> annotated_call;
  // List literals among the branches of a value written for a list of
  // trait objects, with that type: each is typed as a literal straight
  // under it is, its elements held to the trait one by one, as its
  // elements may be of several types that implement it.
  std::map<ast::ExprId, Ty> branch_list_places;
  void place_branch_lists(const Ty& place, const ast::Expr& value);
  // Locals a `let` without a written type bound to such a function: their
  // calls are checked as the function's, and their other uses are held as
  // the function's name would be.
  std::map<hir::LocalId, PendingFunctionValue> function_locals;
  // Fixes the parameters of the generic function `value` names, if it
  // does, from the function type `place`; checks its bounds against them.
  void settle_function_value(const Ty& place, const ast::Expr& value);
  // Forgets the generic functions the branches of `value` give, once the
  // value was refused whole: they are not reported again as unfixed.
  void drop_branch_function_values(const ast::Expr& value);
  // The result the generic function `held` gives when called with the
  // parameters of the function type `place`; none while that leaves any of
  // its own parameters open.
  static std::optional<Ty> function_value_result(const PendingFunctionValue& held, const Ty& place);
  // Moves the function a `let` without a written type binds from the
  // pending values to `function_locals`; whether it did.
  bool bind_function_local(const ast::Stmt::Let& let);
  void report_unsettled_function_values();
  // The path as written when `expr` names a function, method or extern
  // function: a value Lua holds as a function, with no fields or methods.
  std::optional<std::string> function_path_text(const ast::Expr& expr) const;
  // Reports an operand that names a function whose value has no type of its
  // own; whether it did.
  [[gnu::noinline]] bool report_function_operand(const ast::Expr& operand, const Ty& ty);
  void check_vec_literal_index(const ast::Expr& index);
  std::map<ast::GenericParamId, std::vector<hir::TraitTarget>> gen_bounds;
  // The type arguments written on the bounds in `gen_bounds`, per
  // parameter and trait (`C: Container<i64>`), for the bounds that have any.
  BoundArgs gen_bound_args;
  // The trait arguments of the impls of generic traits, per implementing
  // type and trait: the impl's self type and the trait's arguments, both
  // over the impl's own parameters (`impl<T> Container<T> for Bag<T>`).
  struct ImplTraitArgs {
    Ty self;
    std::vector<Ty> trait_args;
  };
  std::map<std::pair<hir::DefId, hir::DefId>, std::vector<ImplTraitArgs>> impl_trait_args;
  // Whether `ty` implements `trait` with the arguments `wanted`, as far as
  // the impls (or, for the caller's own parameter, its bounds) say.
  bool trait_arguments_hold(const Ty& ty, hir::DefId trait, const std::vector<Ty>& wanted) const;
  // Each generic trait's own parameters, in order.
  std::map<hir::DefId, std::vector<ast::GenericParam>> trait_generics;
  // Names bound in the open scopes; bound names view the syntax tree.
  hir::ScopedNames<Ty> scopes;
  std::vector<std::size_t> closure_depths;
  std::vector<bool> closure_fused;
  std::vector<std::vector<Ty>> closure_returns;
  std::optional<Ty> return_type;
  // What a written `Self` stands for: the impl's own type in an impl's
  // signatures and bodies, the trait object in a trait's default bodies;
  // unknown elsewhere.
  std::optional<Ty> written_self;
  // Signatures of trait methods that write `Self`, with `Self` as their
  // trait's parameter `trait_self_param`: a method call binds it to the
  // receiver's type. Every other use of such a method sees `Self` open.
  std::map<hir::DefId, std::shared_ptr<const FnSig>> self_typed_sigs;
  static ast::GenericParamId trait_self_param(hir::DefId trait);
  // The type an impl's methods take `self` as: `impl<T> P<T>` gives P<T>.
  Ty impl_self_ty(const ast::Item::Impl& impl, hir::DefId self_type, hir::ModuleId module) const;
  // A type argument of an impl's self type that names no parameter of the
  // impl, as written in `module`.
  Ty written_type_argument(const std::string& written, hir::ModuleId module) const;
  // The return type of the function whose body is checked (unit when none
  // is written); none for top-level statements.
  std::optional<Ty> body_return;
  // Locals whose unknown type was reported where they were bound (closure
  // parameters), or whose `let` reported the error that left them (partly)
  // unknown; their uses are not reported again.
  core::DenseSet<hir::LocalId> unknown_reported_locals;
  // Whether the value is read out of such a local: through fields,
  // indexing, method calls and `?` down to a path naming it.
  bool rooted_in_reported_unknown(const ast::Expr& expr) const;
  // Whether an error (not a lint) was reported since `mark` diagnostics.
  bool errors_since(std::size_t mark) const;
  // Uses of such locals that went unreported; with the diagnostics, they
  // tell whether an unknown type comes from something already reported.
  std::size_t quiet_unknowns = 0;
  std::size_t error_mark() const { return diagnostics.size() + quiet_unknowns; }
  // The module whose items or top-level statements are checked.
  hir::ModuleId current_module{};
  core::DenseSet<hir::LocalId> param_locals;
  // A `break` of a `loop`: its value's type (unit for a bare `break`) and
  // the value itself, none for a bare `break`.
  struct BreakValue {
    Ty ty;
    const ast::Expr* value = nullptr;
  };
  std::vector<std::optional<std::vector<BreakValue>>> loop_breaks;
  // Integer-typed branch values: block tails, `else if` branches, match
  // arm bodies, `break` values and list literal elements of type i64, so
  // `widen_to_float` can tell them from the rest.
  core::DenseSet<ast::ExprId> int_branch_values;
  // The definite types (neither open nor never) of the branch values:
  // block tails and match arm bodies, for `check_branch_values`.
  core::DenseTable<ast::ExprId, Ty> branch_value_types;
  // The types of list literal elements and of map literal keys and values,
  // so a literal is held to, and built for, a place below its top:
  // `[[1], [2]]` given where a `Vec<Vec<f64>>` is.
  core::DenseTable<ast::ExprId, Ty> literal_part_types;
  // Branch values of a type parameter, which `compatible` lets meet any
  // place: the join of `T` and `Option<?>` is the option, so a branch
  // giving a bare `T` where the body declares `Option<T>` is checked apart.
  core::DenseTable<ast::ExprId, Ty> branch_param_types;
  // An `if` or `match` whose branches have incompatible types is typed
  // unknown, and an unknown value passes everywhere: what to report, and
  // where, once its value turns out to be used. By the `if` or `match`.
  struct BranchDisagreement {
    ast::SourceRange range;
    std::string message;
    bool reported = false;
  };
  core::DenseTable<ast::ExprId, BranchDisagreement> branch_disagreements;
  // Used values with branches, in the order their uses were checked. They
  // wait for the end of their statement: a place met later (an annotated
  // `let` around `Some(...)`) may still hold each branch to its type,
  // which names the misfit better than the disagreement does.
  std::vector<const ast::Expr*> used_branching_values;
  // Values whose branches were each held to a declared place.
  core::DenseSet<ast::ExprId> held_branch_values;
  // Branch values of type `!` (`panic(..)`, `return x`): they give no
  // value, so no place is asked of them.
  core::DenseSet<ast::ExprId> leaving_branch_values;
  void note_branch_value(const ast::Expr& value, const Ty& type) {
    if (!type.is_open() && !type.is(TyTag::Never)) branch_value_types.insert_or_assign(value.id, type);
    if (type.is(TyTag::Never)) leaving_branch_values.insert(value.id);
    if (type.is(TyTag::Param)) branch_param_types.insert_or_assign(value.id, type);
  }
  // Blocks and values that never finish, because every way through them
  // leaves first (`return`, `break`, `continue`, a call of type `!`, a
  // `loop` without `break`), though their type says unit: such a branch
  // gives no value, so it fits every place. A block without a tail that
  // is not here gives unit. Blocks have no ids; they are only looked up.
  std::set<const ast::Block*> endless_blocks;
  core::DenseSet<ast::ExprId> endless_values;
  bool never_ends(const ast::Expr& value, const Ty& type) const {
    return type.is(TyTag::Never) || endless_values.contains(value.id);
  }
  bool gives_unit(const ast::Block& block) const { return !block.tail && !endless_blocks.contains(&block); }
  // Whether the `else` branch whose type is `type` never finishes.
  bool else_never_ends(const ast::ElseBranch& branch, const Ty& type) const;
  // The `break` values of type i64 of each `loop` expression, by the
  // loop's id. While a loop expression is checked, its list is in
  // `open_loop_int_breaks` with the depth of `loop_breaks` its frame has.
  std::map<ast::ExprId, std::vector<const ast::Expr*>> loop_int_breaks;
  std::vector<std::pair<std::size_t, std::vector<const ast::Expr*>>> open_loop_int_breaks;
  // The written return type of each closure being checked (none when not
  // written), innermost last.
  std::vector<std::optional<Ty>> closure_written_returns;
  // The `?` expressions (with their operand types) of each closure being
  // checked without a written return type, innermost last: they are held
  // against the type its body gives once that is known.
  std::vector<std::vector<std::pair<const ast::Expr*, Ty>>> closure_try_sites;
  std::vector<ActiveTableLoop> table_loops;
  std::vector<hir::Diag> diagnostics;
  TypeInfo info;  // the fact tables; `info.lints` is filled by finish()
  const hir::ResolvedHir& hir;

 private:
  void report(core::DiagnosticCode code, const ast::SourceRange& range, std::string message);
  Ty ty_of_at(const ast::Type& type, std::uint32_t depth) const;
  void collect_standard_receiver_types();
  // The type a struct or enum definition names, built once: every written
  // use and every literal of it would otherwise build an equal record.
  const Ty& cached_named_type(hir::DefId def) const;
  // By definition id; unknown until first asked for.
  mutable std::vector<Ty> named_types_;
  // By the receiver's tag, for the tags of standard receivers.
  std::vector<std::optional<hir::DefId>> standard_receiver_types_;
  // What `hir.methods` answers for a type and a method name, kept per pair:
  // calls repeat a few pairs many times, and the ordered table compares
  // names at every step. Never walked; the names view the syntax tree.
  struct MethodKey {
    hir::DefId owner;
    std::string_view name;
    friend bool operator==(const MethodKey&, const MethodKey&) = default;
  };
  struct MethodKeyHash {
    std::size_t operator()(const MethodKey& key) const {
      return hir::NameHash{}(key.name) ^ (std::size_t{key.owner.value} * 0x9e3779b97f4a7c15ull);
    }
  };
  std::unordered_map<MethodKey, std::optional<hir::DefId>, MethodKeyHash> method_lookups_;
  std::shared_ptr<const FnSig> collect_sig(const std::vector<ast::GenericParam>& generics,
                                           const std::vector<ast::Param>& params,
                                           const ast::Box<ast::Type>& return_type);
};

// The checker's entry: collects declarations, checks every body and the
// top-level block, and answers the facts or the error diagnostics.
std::expected<TypeInfo, std::vector<hir::Diag>> check_resolved_diagnostics(const ast::Program& program,
                                                                            const hir::ResolvedHir& hir);

}  // namespace kez::typeck
