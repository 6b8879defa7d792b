#pragma once
// Type inference of one lowered body: the type of every expression, pattern
// and local binding, what every call called, which member every field,
// method and variant name resolved to, and the findings on the way.
//
// Inference is forgiving. It never stops at an error: what it cannot type
// becomes the unknown type, which is compatible with everything, and a
// finding is recorded only when the types involved are fully known, so one
// error does not cascade into more. The compiler's checker has its own,
// stricter rules; nothing here is shared with it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/body.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/member_index.hpp"
#include "server/analysis/scope.hpp"
#include "server/analysis/ty.hpp"
#include "server/analysis/ty_table.hpp"
#include "server/analysis/unify.hpp"

namespace kez::analysis {

// Where a mismatch was found; the diagnostics feature appends `suffix` to
// its message. Only `Argument` uses the index.
struct MismatchContext {
  enum Kind : std::uint32_t {
    LetAnnotation = 0,
    ReturnPosition = 1,
    Assignment = 2,
    Argument = 3,
    ClosureReturn = 4,
    Branch = 5,
    RangeBound = 6,
    Index = 7,
    // Where kezc words the finding by the place the value goes: an element
    // of a list literal, a struct literal's field, the values of a closure
    // without a written return type against each other, a key or value of
    // a map literal, the result of a compound assignment.
    Element = 8,
    Field = 9,
    ClosureValues = 10,
    TableEntry = 11,
    CompoundAssignment = 12,
  };
  MismatchContext(Kind kind_in = LetAnnotation, std::uint32_t index_in = 0) : kind(kind_in), index(index_in) {}

  Kind kind = LetAnnotation;
  std::uint32_t index = 0;
  // For an argument: what it is given to, in kezc's words ("`add`",
  // "`Vec::push`", "closure `g`"); for a `let` annotation the local and
  // for a field the field ("`n`"); for an index the indexed type
  // ("`Vec<i64>`"); empty where kezc names nothing.
  std::string callee;

  // " in let annotation", " in argument 2" (the index counted from one) …
  std::string suffix() const;
  friend bool operator==(const MismatchContext&, const MismatchContext&) = default;
};

enum class TableMutationKind : std::uint8_t {
  ArrayRemove = 0,         // an element of the iterated array is deleted
  ArrayRemoveCurrent = 1,  // the current element of the iterated array is deleted
  ArrayResize = 2,         // the iterated array's length changes
  HashAssign = 3,          // never produced
  HashInsert = 4,          // a key is inserted into the iterated hash table
};

// One finding. Every variant names the body element it is shown at; the
// message texts belong to the diagnostics feature.
struct InferenceDiagnostic {
  struct ExprMismatch {
    ExprId expr;
    MismatchContext context;
    Ty expected;
    Ty found;
    friend bool operator==(const ExprMismatch&, const ExprMismatch&) = default;
  };
  struct BindingMismatch {
    BindingId binding;
    MismatchContext context;
    Ty expected;
    Ty found;
    friend bool operator==(const BindingMismatch&, const BindingMismatch&) = default;
  };
  struct PatMismatch {
    PatId pat;
    MismatchContext context;
    Ty expected;
    Ty found;
    friend bool operator==(const PatMismatch&, const PatMismatch&) = default;
  };
  struct ExpectedBool {
    Ty found;
    ExprId expr;
    // What must be a truth, in kezc's words ("`if` condition").
    std::string context = {};
    friend bool operator==(const ExpectedBool&, const ExpectedBool&) = default;
  };
  struct ArgumentCount {
    std::uint64_t expected = 0;
    std::uint64_t found = 0;
    ExprId call;
    // What is called, in kezc's words ("function `add`", "method
    // `Point::dist`", "closure `g`"); empty where kezc's are not known.
    std::string callee = {};
    // A callee taking any number of values past `expected`.
    bool or_more = false;
    friend bool operator==(const ArgumentCount&, const ArgumentCount&) = default;
  };
  struct NotCallable {
    Ty callee_ty;
    ExprId callee;
    // A type named where a function goes, in kezc's words ("struct
    // `Point`", "enum `Option`"); empty for a value of the type.
    std::string named = {};
    // A unit variant called as a tuple variant is, as `Enum::Variant`;
    // empty for anything else.
    std::string unit_variant = {};
    friend bool operator==(const NotCallable&, const NotCallable&) = default;
  };
  struct NotIterable {
    Ty iterable_ty;
    ExprId iterable;
    friend bool operator==(const NotIterable&, const NotIterable&) = default;
  };
  struct UnknownMethod {
    std::string name;
    Ty receiver_ty;
    ExprId call;
    friend bool operator==(const UnknownMethod&, const UnknownMethod&) = default;
  };
  struct InvalidUnary {
    Ty operand_ty;
    ExprId expr;
    UnaryOp op = UnaryOp::Missing;
    // A type whose `Neg` impl lacks its `neg` method.
    bool impl_without_method = false;
    friend bool operator==(const InvalidUnary&, const InvalidUnary&) = default;
  };
  struct InvalidBinary {
    Ty lhs_ty;
    Ty rhs_ty;
    ExprId expr;
    BinaryOp op = BinaryOp::Missing;
    friend bool operator==(const InvalidBinary&, const InvalidBinary&) = default;
  };
  struct InvalidTry {
    Ty operand_ty;
    ExprId operand;
    friend bool operator==(const InvalidTry&, const InvalidTry&) = default;
  };
  struct BreakWithValue {
    ExprId value;
    friend bool operator==(const BreakWithValue&, const BreakWithValue&) = default;
  };
  struct InvalidOptionalChain {
    Ty receiver_ty;
    ExprId receiver;
    friend bool operator==(const InvalidOptionalChain&, const InvalidOptionalChain&) = default;
  };
  struct UnsatisfiedTraitBound {
    Ty ty;
    ExprId call;
    DefId trait_id;
    // The bound in kezc's words where it is the callee's own: the
    // parameter (`S`), the trait (`Shape`) and the callee (`needs`).
    std::string param = {};
    std::string trait = {};
    std::string callee = {};
    friend bool operator==(const UnsatisfiedTraitBound&, const UnsatisfiedTraitBound&) = default;
  };
  struct ImmutableAssignment {
    std::string name;  // "<missing>" for a nameless binding
    ExprId target;
    BindingId binding;
    friend bool operator==(const ImmutableAssignment&, const ImmutableAssignment&) = default;
  };
  struct UnsafeTableMutation {
    ExprId expr;
    TableMutationKind kind = TableMutationKind::ArrayRemove;
    friend bool operator==(const UnsafeTableMutation&, const UnsafeTableMutation&) = default;
  };
  // A method taking `&mut self` called on a local that is not `mut`.
  struct ImmutableReceiver {
    std::string method;
    std::string name;  // "<missing>" for a nameless binding
    ExprId call;
    BindingId binding;
    friend bool operator==(const ImmutableReceiver&, const ImmutableReceiver&) = default;
  };
  // A standard method that exists only as the code its calls become, named
  // as a value: kezc refuses it, having no function for the value to be.
  struct MethodAsValue {
    std::string path;  // as written, "Option::unwrap"
    ExprId expr;
    friend bool operator==(const MethodAsValue&, const MethodAsValue&) = default;
  };
  // A method taking `self` called through its type's path, `P::get(p)`:
  // kezc refuses it, as the call would run the body without its receiver.
  struct MethodPathCall {
    std::string path;  // as written, "P::get"
    std::string name;  // the method's own name, "get"
    ExprId call;
    friend bool operator==(const MethodPathCall&, const MethodPathCall&) = default;
  };
  // `?` in a function or closure whose written return type cannot carry
  // what it passes on: not of the operand's kind, or a `Result` with
  // another error type. kezc refuses it.
  struct TryReturnMismatch {
    Ty operand_ty;  // an `Option` or a `Result`
    Ty return_ty;   // the enclosing function's
    ExprId expr;    // the `?` expression
    // The return type is what a closure without a written one gives.
    bool closure = false;
    friend bool operator==(const TryReturnMismatch&, const TryReturnMismatch&) = default;
  };
  // A variant pattern with a payload list the variant does not have: the
  // wrong number of elements, or any at all for a unit variant.
  struct PatternPayload {
    std::string variant;                    // "Msg::Move"; "Some" for a standard one-element variant
    std::optional<std::uint64_t> expected;  // none for a unit variant
    std::uint64_t found = 0;
    bool standard = false;
    PatId pat;
    friend bool operator==(const PatternPayload&, const PatternPayload&) = default;
  };
  // A `break` or `continue` with no loop around it in its function: Lua
  // cannot load it, and kezc refuses it. A closure bound by `let` is a
  // function of its own; any other closure may be inlined into a loop, so
  // it counts as one, unless it certainly stays a function of its own
  // (`kept_closure`, kezc's own words then).
  struct LoopExitOutside {
    bool is_continue = false;
    std::uint32_t exit = 0;  // the statement's number in the source map's `exit_ranges`
    bool kept_closure = false;
    // For one in a kept closure: the innermost block around it, where kezc
    // places the statement that holds the jump.
    std::optional<ExprId> block;
    friend bool operator==(const LoopExitOutside&, const LoopExitOutside&) = default;
  };
  // A name that the alternatives of a match arm do not all bind, or bind
  // with types that do not agree: the arm's body reads it whichever
  // alternative matched. Shown at one of its bindings, as kezc shows it.
  struct AlternativeBinding {
    std::string name;
    BindingId binding;
    std::optional<Ty> first;  // with `other`, the disagreeing types; none when some alternative lacks the name
    std::optional<Ty> other;
    friend bool operator==(const AlternativeBinding&, const AlternativeBinding&) = default;
  };
  // An iterator adapter or consumer called with another number of
  // arguments than it takes: kezc plans the chain from its arguments and
  // refuses it.
  struct IteratorArguments {
    std::string name;
    bool adapter = false;  // else a consumer
    ExprId call;
    friend bool operator==(const IteratorArguments&, const IteratorArguments&) = default;
  };
  // A `match` whose arms leave a value of its scrutinee unmatched: the
  // generated Lua would raise at run time, so kezc refuses it. Found where
  // it is plain: an enum, `Option`, `Result` or bool with a case no arm
  // names and no catch-all, or a number or string with no catch-all. A case
  // named only with narrower patterns inside is left unreported.
  struct NonExhaustiveMatch {
    ExprId scrutinee;
    friend bool operator==(const NonExhaustiveMatch&, const NonExhaustiveMatch&) = default;
  };

  // A pattern that names no variant: a struct or a function named bare or
  // with a payload list, an enum, a standard type, or a standard variant
  // with named fields. It has no tag to test, and kezc refuses it.
  struct PatternNamesNoVariant {
    std::string path;  // as written, "Point"; "Option::Some" for a standard variant
    bool record = false;
    bool standard_variant = false;
    PatId pat;
    friend bool operator==(const PatternNamesNoVariant&, const PatternNamesNoVariant&) = default;
  };

  // A struct or enum named where a value goes: kezc refuses it, as the name
  // would stand for the type's Lua class table, not an instance.
  struct TypeAsValue {
    std::string name;  // as written, "Point"
    bool is_enum = false;
    ExprId expr;
    bool is_module = false;  // a module a `use` names, its Lua table
    friend bool operator==(const TypeAsValue&, const TypeAsValue&) = default;
  };

  // A method of an inherent impl without `pub` called from outside the
  // impl's module and the modules nested in it, with `.` or by path: kezc
  // refuses it.
  struct PrivateMethod {
    std::string name;   // the method's own name
    std::string owner;  // "module `a::b`", or "crate root"
    ExprId expr;
    friend bool operator==(const PrivateMethod&, const PrivateMethod&) = default;
  };

  // A function without `self` called on a value, `p.new()`: kezc refuses it,
  // as Lua would pass the value as the function's first argument.
  struct AssociatedCall {
    std::string owner;  // the receiver type's name, "Point"
    std::string name;   // the function's name, "new"
    ExprId call;
    friend bool operator==(const AssociatedCall&, const AssociatedCall&) = default;
  };

  // A trait's function or method named through the trait, `Make::made()`:
  // kezc refuses it, as no type is named to pick the body by.
  struct TraitMemberPath {
    std::string path;   // as written, "Make::made"
    std::string trait;  // "Make"
    std::string name;   // "made"
    ExprId expr;        // the call, or the path named as a value
    friend bool operator==(const TraitMemberPath&, const TraitMemberPath&) = default;
  };

  // A field read from a value whose type has no field of that name: kezc
  // refuses `p.nmae` and any field of a list, a string or a function.
  struct UnknownField {
    std::string name;
    Ty receiver_ty;
    ExprId expr;  // the field access
    // The struct or variant, in kezc's words ("struct `Point`"); empty
    // where kezc names the type instead.
    std::string owner = {};
    friend bool operator==(const UnknownField&, const UnknownField&) = default;
  };

  // A struct or variant literal that leaves out one of its type's fields:
  // kezc refuses it, as the field would read nil.
  struct MissingField {
    std::string name;
    Ty literal_ty;
    ExprId expr;  // the literal
    std::string owner = {};  // as `UnknownField::owner`
    friend bool operator==(const MissingField&, const MissingField&) = default;
  };

  // A map literal that writes one constant key twice (`#{"a": 1, "a": 2}`,
  // keys compared as Lua compares them): kezc refuses it, as Lua keeps
  // either value.
  struct RepeatedMapKey {
    std::string written;  // the later key as written, `"a"` with its quotes
    ExprId expr;          // the later key
    ExprId first;         // the key it repeats
    friend bool operator==(const RepeatedMapKey&, const RepeatedMapKey&) = default;
  };

  // A name or path that reaches nothing kezc can see from the body: no
  // local, no definition of the program, no standard declaration. kezc
  // refuses the program before it checks a type. A pattern's path is shown
  // at the pattern, any other at its expression.
  struct UnresolvedName {
    std::string path;  // as written, "totl", "geo::Pointt"
    ExprId expr;
    std::optional<PatId> pat;
    friend bool operator==(const UnresolvedName&, const UnresolvedName&) = default;
  };
  // A path whose owner resolves, a module or a type, but has nothing of
  // the last segment's name.
  struct UnknownMember {
    std::string owner;  // a module's path, or a type's name
    std::string member;
    bool is_enum = false;
    ExprId expr;
    std::optional<PatId> pat;
    friend bool operator==(const UnknownMember&, const UnknownMember&) = default;
  };

  // A literal template of the standard `format`, `print`, `panic` or
  // `assert` that the runtime would fill otherwise than it reads: kezc
  // refuses it. The message is kezc's, from the shared template reader.
  struct FormatTemplate {
    std::string message;
    ExprId expr;  // the template literal
    // The faulty group's bytes within the literal's source text; none when
    // the whole literal is meant (a count, or escapes that shift offsets).
    std::optional<std::pair<std::uint32_t, std::uint32_t>> part;
    friend bool operator==(const FormatTemplate&, const FormatTemplate&) = default;
  };

  // A value that the generated code would clone or print wrongly through
  // the standard `Clone` or `ToString`: a list shared instead of copied, a
  // table printed as "table: 0x...". kezc refuses it at the call binding a
  // parameter with that bound, and at `clone` or `to_string` on a parameter
  // without it.
  struct StandardBound {
    Ty ty;
    bool clone = false;  // else `ToString`
    std::string param;   // the bounded parameter; empty for the method
    std::string callee;  // the function whose bound it is
    ExprId expr;         // the call
    friend bool operator==(const StandardBound&, const StandardBound&) = default;
  };

  // A rule of kezc's checker the analysis holds too, in kezc's own words:
  // the text is the whole finding, so the two front ends say it alike.
  struct Refusal {
    std::string message;
    ExprId expr;
    core::DiagnosticCode code = core::DiagnosticCode::TypeMismatch;
    std::optional<PatId> pat = std::nullopt;  // shown there instead of at `expr` when present
    std::optional<BindingId> binding = std::nullopt;  // likewise, at the binding's name
    friend bool operator==(const Refusal&, const Refusal&) = default;
  };

  // The alternative's index is the diagnostic's tag.
  using Kind = std::variant<ExprMismatch, BindingMismatch, PatMismatch, ExpectedBool, ArgumentCount, NotCallable,
                            NotIterable, UnknownMethod, InvalidUnary, InvalidBinary, InvalidTry, BreakWithValue,
                            InvalidOptionalChain, UnsatisfiedTraitBound, ImmutableAssignment, UnsafeTableMutation,
                            MethodAsValue, MethodPathCall, ImmutableReceiver, TryReturnMismatch,
                            PatternPayload, LoopExitOutside, AlternativeBinding, IteratorArguments,
                            NonExhaustiveMatch, PatternNamesNoVariant, TypeAsValue, PrivateMethod,
                            AssociatedCall, TraitMemberPath, UnknownField, MissingField, RepeatedMapKey,
                            UnresolvedName, UnknownMember, FormatTemplate, StandardBound, Refusal>;
  Kind kind;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind.index()); }
  core::DiagnosticCode code() const;
  template <class T>
  const T* get() const {
    return std::get_if<T>(&kind);
  }
  friend bool operator==(const InferenceDiagnostic&, const InferenceDiagnostic&) = default;
};

// What a call called.
struct CallTarget {
  enum Kind : std::uint32_t {
    Definition = 0,  // id: the DefId of the function, extern function or method
    Closure = 1,     // id: the ExprId of the closure expression
    Standard = 2,    // standard-library functions and members, built-in constructors
    Unknown = 3,     // anything else
  };
  Kind kind = Unknown;
  std::uint32_t id = 0;
  friend bool operator==(const CallTarget&, const CallTarget&) = default;
};

struct CallInfo {
  std::vector<Ty> params;  // after instantiation
  CallTarget target;
  Ty ret;
  Substitution substitution;
  friend bool operator==(const CallInfo&, const CallInfo&) = default;
};

// One optional entry per id of a body list, as long as that list, storing
// only the present entries in id order. Most expressions are no calls and
// most names no members, and a dense list of optional records would keep a
// whole record's room for every id of every cached body.
template <class T>
class SparseIdTable {
 public:
  SparseIdTable() = default;
  explicit SparseIdTable(std::size_t size) : size_(size) {}

  std::size_t size() const { return size_; }
  // The entry of `id`; null when absent or beyond the list.
  const T* get(std::uint32_t id) const {
    auto it = lower(id);
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
  }
  // Stores or replaces the entry of `id`, which must lie inside the list.
  void set(std::uint32_t id, T value) {
    if (entries_.empty() || entries_.back().first < id) {
      entries_.emplace_back(id, std::move(value));
      return;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const std::pair<std::uint32_t, T>& entry, std::uint32_t key) { return entry.first < key; });
    if (it != entries_.end() && it->first == id) {
      it->second = std::move(value);
    } else {
      entries_.emplace(it, id, std::move(value));
    }
  }
  std::size_t present() const { return entries_.size(); }
  void shrink_to_fit() { entries_.shrink_to_fit(); }

  friend bool operator==(const SparseIdTable&, const SparseIdTable&) = default;

 private:
  auto lower(std::uint32_t id) const {
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const std::pair<std::uint32_t, T>& entry, std::uint32_t key) { return entry.first < key; });
  }

  std::vector<std::pair<std::uint32_t, T>> entries_;
  std::size_t size_ = 0;
};

struct InferenceResult {
  TyTable expr_types;                                  // by ExprId
  TyTable pat_types;                                   // by PatId
  TyTable binding_types;                               // by BindingId
  SparseIdTable<CallInfo> call_infos;                  // by ExprId
  SparseIdTable<MemberResolution> member_resolutions;  // by NameRefId
  std::vector<InferenceDiagnostic> diagnostics;                 // in the order found
  DefId owner;

  // The unknown type (or nothing) for an id the tables do not hold.
  const Ty& expr_type(ExprId id) const;
  const Ty& pat_type(PatId id) const;
  const Ty& binding_type(BindingId id) const;
  const CallInfo* call_info(ExprId id) const;
  const MemberResolution* member_resolution(NameRefId id) const;
};

// Infers one body. The body's owner must be a definition of `def_map`, and
// `resolution` and `members` must have been made from that body and map.
// Pure: equal inputs give equal results.
InferenceResult infer_body(const Body& body, const BodyResolution& resolution, const DefMap& def_map,
                           const MemberIndex& members);

// Whether an arithmetic operator between the two operand types is certainly
// invalid. Named left operands are left to their operator methods.
bool is_incompatible_arithmetic(const Ty& lhs, const Ty& rhs, BinaryOp op);

// `actual`, unless it is unknown: then `expected` when there is one.
Ty prefer_expected_if_unknown(Ty actual, std::optional<Ty> expected);

}  // namespace kez::analysis
