#pragma once
// The member index of one definition map: the fields, variants, methods and
// associated functions of every type, the impl blocks that apply to a type,
// and the trait bounds of every generic parameter. It is built once from
// definitions and their signatures alone (no body is read) and is immutable
// afterwards, so one shared index serves every query and thread until its
// definition map is rebuilt.
//
// Types are kept as templates written with the declaring definition's own
// generic parameters; the queries instantiate them for a concrete receiver
// by matching the template against it (receiver.hpp) and applying the
// bindings found.
#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/core/core.hpp"
#include "server/analysis/def_map.hpp"
#include "server/analysis/ids.hpp"
#include "server/analysis/signature.hpp"
#include "server/analysis/std_library.hpp"
#include "server/analysis/ty.hpp"
#include "server/analysis/type_lowering.hpp"
#include "server/analysis/unify.hpp"

namespace kez::analysis {

// A bound naming a trait definition; `trait_ty` keeps the arguments the
// bound was written with. Ordered by the trait, then by the type.
struct TraitBound {
  DefId trait_id;
  Ty trait_ty;
  friend bool operator==(const TraitBound&, const TraitBound&) = default;
  friend std::strong_ordering operator<=>(const TraitBound& a, const TraitBound& b) {
    if (auto c = a.trait_id <=> b.trait_id; c != 0) return c;
    return a.trait_ty <=> b.trait_ty;
  }
};

// A bound together with the generic parameter type it constrains.
using BoundPair = std::pair<Ty, TraitBound>;
using SharedGenerics = std::shared_ptr<const std::vector<GenericParamId>>;
using SharedBounds = std::shared_ptr<const std::vector<BoundPair>>;

struct FieldTemplate {
  std::string name;
  Ty ty;  // in the owner's own generic parameters
  DefId def;
};

struct VariantTemplate {
  // The element types of a tuple variant; null for unit and record variants,
  // whose fields live in `MemberIndex::variant_fields`.
  std::shared_ptr<const std::vector<Ty>> payload;
  std::string name;
  Ty ty;  // the enum's type template
  DefId def;
  DefId owner;
};

struct CallableTemplate {
  CallableTy ty;                   // origin: the callable itself
  std::optional<Ty> receiver_ty;   // the type of `self`, when it has one and an owner
  SharedGenerics generics;         // its own generic parameters, in order
  SharedBounds bounds;             // bounds on its own parameters; sorted, no duplicates
  std::optional<ReceiverKind> receiver;
};

struct ImplementationData {
  std::vector<DefId> entries;                    // its methods, in child order
  std::vector<std::pair<Ty, DefId>> bounds;      // (parameter, trait) per bound of its parameters
  std::optional<DefId> trait_id;
  Ty self_ty;                                    // never unknown
  std::optional<Ty> trait_ty;                    // present exactly when `trait_id` is
  DefId def;
  std::optional<core::BuiltinTrait> builtin;     // a built-in trait named instead of a definition
};

// ---- members as the queries hand them out

// Where a member comes from: a definition of the program, or an entry of the
// standard-library index. Definitions order before standard members.
struct MemberOrigin {
  struct Definition {
    DefId def;
    friend auto operator<=>(const Definition&, const Definition&) = default;
  };
  struct Std {
    StdSymbolId symbol = 0;
    friend auto operator<=>(const Std&, const Std&) = default;
  };
  std::variant<Definition, Std> value;

  const DefId* def() const {
    const auto* d = std::get_if<Definition>(&value);
    return d ? &d->def : nullptr;
  }
  const StdSymbolId* symbol() const {
    const auto* s = std::get_if<Std>(&value);
    return s ? &s->symbol : nullptr;
  }
  friend bool operator==(const MemberOrigin&, const MemberOrigin&) = default;
  friend auto operator<=>(const MemberOrigin&, const MemberOrigin&) = default;
};

// Where a candidate was found. The alternative's index is its tag, and the
// order of two positions is the tag, then the ids in the order written.
struct CandidatePosition {
  struct Declaration {
    friend auto operator<=>(const Declaration&, const Declaration&) = default;
  };
  struct Impl {
    DefId impl;
    friend auto operator<=>(const Impl&, const Impl&) = default;
  };
  struct TraitImpl {
    DefId impl;
    DefId trait;
    friend auto operator<=>(const TraitImpl&, const TraitImpl&) = default;
  };
  struct TraitDefault {
    DefId impl;
    DefId trait;
    friend auto operator<=>(const TraitDefault&, const TraitDefault&) = default;
  };
  struct Trait {
    DefId trait;
    friend auto operator<=>(const Trait&, const Trait&) = default;
  };
  struct Std {
    friend auto operator<=>(const Std&, const Std&) = default;
  };
  std::variant<Declaration, Impl, TraitImpl, TraitDefault, Trait, Std> value;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  friend bool operator==(const CandidatePosition&, const CandidatePosition&) = default;
  friend auto operator<=>(const CandidatePosition&, const CandidatePosition&) = default;
};

enum class MemberKind : std::uint8_t { Field = 0, Method = 1, AssociatedFunction = 2, Variant = 3 };

// What a name after "." or "::" denotes, instantiated for its receiver.
struct MemberResolution {
  MemberOrigin origin;
  Ty ty;
  // A callable's own generic parameters, still unbound: each call
  // instantiates them afresh. Empty for everything else.
  SharedGenerics generics;
  SharedBounds bounds;        // with the receiver's bindings applied
  Substitution substitution;  // the owner's parameters bound by the receiver
  MemberKind kind = MemberKind::Field;
  std::optional<ReceiverKind> receiver;
};

struct MemberCandidate {
  std::string name;
  MemberResolution resolution;
  CandidatePosition position;
};

namespace member {
// Impls tried against a receiver on this thread, for tests that hold the
// work of a query to the impls that can apply.
std::uint64_t& impls_tried_on_this_thread();
inline void count_impl_tried() { ++impls_tried_on_this_thread(); }
}  // namespace member

// The questions under way on the current path of a trait check.
using TraitQuestions = std::set<std::pair<Ty, DefId>>;

class MemberIndex {
 public:
  // ---- the build

  // The callables' types are lowered through `for_each` when one is given.
  static MemberIndex build_shared(std::shared_ptr<const DefMap> def_map,
                                  std::shared_ptr<const StdLibraryIndex> std, const ForEachIndex& for_each = {});

  // A type written in a signature or in a body, seen from `context`: its
  // generic parameters and those of its owners are in scope, the innermost
  // winning, and names resolve in its module, then the root. `Self` inside
  // an impl is the impl's own type; `self_type`, when given, is what it
  // stands for instead (a trait's default body gives the trait's).
  Ty lower_type_syntax(DefId context, const std::optional<std::string>& text,
                       const Ty* self_type = nullptr) const;
  // What `Self` is in a trait's signatures: a parameter of the trait that
  // a method call binds to its receiver, as kezc binds it.
  static GenericParamId trait_self_param(DefId trait);
  // The type `self` has inside `owner`: a trait's template, an impl's self
  // type; none for other owners.
  std::optional<Ty> owner_receiver_type(DefId owner) const;
  // The type an impl is for, as kezc reads its header.
  Ty impl_self_type(DefId impl, const ImplSignature& signature) const;

  // ---- matching and trait checks

  // The bindings under which `impl` applies to `receiver`, its bounds checked.
  std::optional<Substitution> match_implementation(const ImplementationData& impl, const Ty& receiver) const;
  // Callers start with an empty set.
  bool implements_trait_inner(const Ty& ty, DefId trait, TraitQuestions& visited) const;
  bool implements_builtin_trait(const Ty& ty, core::BuiltinTrait trait) const;

  // ---- candidates and resolution

  std::vector<MemberCandidate> field_candidates(const Ty& ty) const;
  // `scope` is the calling callable: the `where` bounds it puts on a
  // generic receiver count too.
  std::vector<MemberCandidate> method_candidates_with_scope(const Ty& ty, std::optional<DefId> scope) const;
  std::vector<MemberCandidate> instance_candidates(const Ty& ty) const;
  std::vector<MemberCandidate> associated_candidates(const Ty& ty) const;

  std::optional<MemberResolution> resolve_field(const Ty& ty, std::string_view name) const;
  // As `unique_named(associated_candidates(ty), name)`, without building
  // and sorting the candidates of other names.
  std::optional<MemberResolution> resolve_associated(const Ty& ty, std::string_view name) const;
  // Both as `unique_named` over the method candidates, without building and
  // sorting those of other names.
  std::optional<MemberResolution> resolve_method(const Ty& ty, std::string_view name) const;
  std::optional<MemberResolution> resolve_method_in(const Ty& ty, std::string_view name, DefId scope) const;
  std::optional<MemberResolution> resolve_variant_field(DefId variant, const Ty& ty, std::string_view name) const;
  std::optional<MemberResolution> resolve_builtin_trait_method(const Ty& ty, core::BuiltinTrait trait,
                                                               std::string_view name) const;

  std::optional<Ty> type_template(DefId def) const;
  // The receiver type of the member's owner.
  std::optional<Ty> declaring_type(DefId member) const;

  static MemberCandidate instantiate_callable(const DefMap& def_map, DefId def, const CallableTemplate& callable,
                                              const Substitution& substitution, CandidatePosition position);
  static MemberCandidate instantiate_variant(const VariantTemplate& variant, const Substitution& substitution);
  // A trait impl's own members, then the trait's default methods it does not
  // define; `receiver_wanted` keeps methods, else associated functions.
  // Only those called `name` when given.
  std::vector<MemberCandidate> trait_impl_candidates(const ImplementationData& impl,
                                                     const Substitution& substitution, bool receiver_wanted,
                                                     std::optional<std::string_view> name = std::nullopt) const;

  // ---- the tables

  std::vector<ImplementationData> implementations;
  // The positions in `implementations` of the impls for each named type.
  std::map<DefId, std::vector<std::size_t>> impls_of_type;
  // An impl's self type can only fit a receiver with the same head: the
  // same named type, primitive or kind of type (a function and a closure
  // fit each other). Impls for a bare parameter fit any receiver. Walking
  // every impl of the program for each member looked up made inferring a
  // program cost its size times its impls.
  using ImplHead = std::pair<std::uint8_t, std::uint32_t>;
  static std::optional<ImplHead> impl_head(const Ty& ty);
  std::map<ImplHead, std::vector<std::size_t>> impls_by_head;
  std::vector<std::size_t> blanket_impls;
  // The recorded impl `def`, found by its place in the sorted list.
  const ImplementationData* implementation(DefId def) const;
  // The impls for the named type `def`, in the order of `implementations`.
  template <class Visit>
  void for_each_impl_of_type(DefId def, Visit&& visit) const {
    auto found = impls_of_type.find(def);
    if (found == impls_of_type.end()) return;
    for (std::size_t at : found->second) {
      member::count_impl_tried();
      visit(implementations[at]);
    }
  }
  // Visits, in the order of `implementations`, the impls whose self type
  // may fit `receiver`: every other one fails to match it.
  template <class Visit>
  void for_each_impl_for(const Ty& receiver, Visit&& visit) const {
    static const std::vector<std::size_t> none;
    const std::vector<std::size_t>* headed = &none;
    if (const auto head = impl_head(receiver)) {
      if (auto found = impls_by_head.find(*head); found != impls_by_head.end()) headed = &found->second;
    }
    auto a = headed->begin();
    auto b = blanket_impls.begin();
    while (a != headed->end() || b != blanket_impls.end()) {
      const bool take_a = b == blanket_impls.end() || (a != headed->end() && *a < *b);
      const std::size_t at = take_a ? *a++ : *b++;
      member::count_impl_tried();
      visit(implementations[at]);
    }
  }
  std::shared_ptr<const DefMap> def_map;
  std::shared_ptr<const StdLibraryIndex> std;
  std::map<DefId, std::vector<GenericParamDecl>> generic_params;
  std::map<GenericParamId, std::vector<TraitBound>> param_bounds;
  std::map<GenericParamId, std::vector<core::BuiltinTrait>> builtin_bounds;
  std::map<DefId, std::map<GenericParamId, std::vector<TraitBound>>> scoped_bounds;
  std::map<DefId, Ty> type_templates;
  std::map<DefId, CallableTemplate> callables;
  std::map<DefId, std::vector<FieldTemplate>> fields;
  std::map<DefId, std::vector<FieldTemplate>> variant_fields;
  std::map<DefId, std::vector<VariantTemplate>> variants;
  std::map<DefId, std::vector<DefId>> trait_members;

 private:
  MemberIndex() = default;

  // Build steps.
  void record_bound(DefId context, GenericParamId param, const std::optional<std::string>& text);
  void collect_generic_params();
  void collect_bounds();
  void collect_type_templates();
  // A callable's template and the bounds in its scope by parameter, made
  // from its signature alone.
  struct MadeCallable {
    CallableTemplate callable;
    std::map<GenericParamId, std::vector<TraitBound>> scoped;
  };
  MadeCallable make_callable(const Definition& def, const CallableSignature& signature) const;
  void collect_callables(const ForEachIndex& for_each);
  void collect_type_members();
  void collect_implementations();
  std::vector<FieldTemplate> field_templates(DefId owner) const;
  std::optional<TraitBound> trait_bound_of(const Ty& ty) const;

  // An impl's methods (receiver wanted) or associated functions; only those
  // called `name` when given.
  void impl_members(const ImplementationData& impl, const Substitution& substitution, bool receiver_wanted,
                    CandidatePosition position, std::vector<MemberCandidate>& out,
                    std::optional<std::string_view> name = std::nullopt) const;
  // Whether `def` is called `name`, as its candidate would be.
  bool is_named(DefId def, std::string_view name) const;
  // The fields of a standard type, unsorted; only those called `name` when
  // given.
  std::vector<MemberCandidate> std_fields_named(const Ty& ty, std::optional<std::string_view> name) const;
  // The method candidates, unsorted; only those called `name` when given.
  std::vector<MemberCandidate> methods_named(const Ty& ty, std::optional<DefId> scope,
                                             std::optional<std::string_view> name) const;
  bool bounds_hold(const ImplementationData& impl, const Substitution& substitution) const;
  // The associated candidates, unsorted; only those called `name` when given.
  std::vector<MemberCandidate> associated_named(const Ty& ty, std::optional<std::string_view> name) const;
};

// A declared parameter as a type; a nameless one is "_".
Ty generic_ty(const GenericParamDecl& decl);

namespace member {

// One empty list each, shared by every callable without generic
// parameters or bounds of its own (most of them) and every member that
// takes none.
const SharedGenerics& no_generics();
const SharedBounds& no_bounds();
// The resolution of the only candidate called `name`: two of one name are
// ambiguous whatever their kinds or origins.
std::optional<MemberResolution> unique_named(std::vector<MemberCandidate> candidates, std::string_view name);
// The member kind a standard member's kind stands for.
MemberKind std_member_kind(StdMemberKind kind);
// A standard member on `owner`; none when the owner is no standard type or
// the member has no type on it.
std::optional<MemberCandidate> std_candidate(const StdMember& std_member, const Ty& owner);
// Stable: kind, name, origin, position.
void sort_candidates(std::vector<MemberCandidate>& candidates);

}  // namespace member

}  // namespace kez::analysis
