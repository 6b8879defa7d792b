#pragma once
// The language server's semantic type: what hover, inlay hints and
// completion print, and what inference reasons with. Separate from the
// compiler's checker by design; the two follow different rules.
//
// A `Ty` is a kind, a primitive byte and one shared pointer to an immutable
// payload node (none for primitives, `?` and `!`). Copying one copies a
// pointer, and a type can be shared freely between threads and caches.
#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "server/analysis/ids.hpp"

namespace kez::analysis {

// One generic parameter: the declaring definition (or u32::MAX for the
// standard library's functions) and the position in its list.
struct GenericParamId {
  std::uint32_t owner = 0;
  std::uint32_t index = 0;
  friend constexpr bool operator==(GenericParamId, GenericParamId) = default;
  friend constexpr auto operator<=>(GenericParamId, GenericParamId) = default;
};

enum class PrimitiveTy : std::uint8_t { I64 = 0, F64 = 1, Bool = 2, String = 3, Unit = 4 };

std::string_view primitive_name(PrimitiveTy primitive);
inline bool is_numeric(PrimitiveTy primitive) { return static_cast<std::uint8_t>(primitive) < 2; }

// The kind numbers order types: the total order compares them first.
enum class TyKind : std::uint8_t {
  Primitive = 0,
  Named = 1,
  Param = 2,
  Tuple = 3,
  Function = 4,
  Closure = 5,
  Vec = 6,
  HashMap = 7,
  Option = 8,
  Result = 9,
  Iterator = 10,
  Unknown = 11,
  Never = 12,
};

struct NamedTy;
struct CallableTy;

class Ty {
 public:
  Ty() = default;  // the unknown type

  static Ty primitive(PrimitiveTy primitive);
  static Ty i64() { return primitive(PrimitiveTy::I64); }
  static Ty f64() { return primitive(PrimitiveTy::F64); }
  static Ty boolean() { return primitive(PrimitiveTy::Bool); }
  static Ty string() { return primitive(PrimitiveTy::String); }
  static Ty unit() { return primitive(PrimitiveTy::Unit); }
  static Ty named(NamedTy named);
  static Ty param(GenericParamId id, std::string name);
  static Ty tuple(std::vector<Ty> elements);
  static Ty function(CallableTy callable);
  static Ty closure(CallableTy callable);
  static Ty vec(Ty element);
  static Ty hash_map(Ty key, Ty value);
  static Ty option(Ty inner);
  static Ty result(Ty ok, Ty err);
  static Ty iterator(Ty item);
  static Ty unknown() { return Ty(); }
  static Ty never();

  TyKind kind() const { return kind_; }
  bool is(TyKind kind) const { return kind_ == kind; }
  bool is_callable() const { return kind_ == TyKind::Function || kind_ == TyKind::Closure; }

  // Payload readers; each stops the program when asked of another kind.
  PrimitiveTy primitive_kind() const;
  const NamedTy& named() const;
  GenericParamId param_id() const;
  const std::string& param_name() const;
  const std::vector<Ty>& elements() const;  // tuple
  const CallableTy& callable() const;       // function or closure
  // Vec, Option, Iterator: the one inner type; HashMap: the key; Result: ok.
  const Ty& inner() const;
  // HashMap: the value; Result: the error.
  const Ty& second() const;

  void fmt(std::string& out) const;
  std::string to_string() const;

  // No generic parameter and no unknown type anywhere inside.
  bool is_concrete() const;
  bool is_compatible_with(const Ty& other) const;
  // Whether storing `value` in a place of this type would drop a fraction:
  // an f64 where an i64 is held, also inside containers, tuples and the
  // arguments of one named type. Compatibility lets the numbers mix, kezc
  // does not let a float narrow.
  bool narrows_to_integer(const Ty& value) const;
  // An i64 on one side where the other has an f64, at the same position
  // of both, at any depth (functions' parameters and results included).
  // Where nothing converts a value on its way, between a function and the
  // function type it is given for or an impl's method and its trait's
  // declaration, kezc holds the two number kinds apart.
  bool numbers_differ(const Ty& other) const;
  // The type both operands share: the values of a collection, the returns
  // of a closure. Keeps this operand's spelling of a named type.
  Ty join(const Ty& other) const;
  // The value of a branch taken after this one (an `if`'s else, a later
  // `match` arm), typed as kezc types it: the earlier branch's type, unless
  // that one gives no value (`!`); f64 for a numeric mix; unknown when the
  // two cannot be one value. Shallow: `Some("a")` then `None` is an
  // `Option<String>`, `None` then `Some("a")` an `Option<?>`.
  Ty branch_join(const Ty& later) const;
  // This type with its holes, the unknown types and generic parameters in
  // it, taken from `known` where that has the same shape and knows more: a
  // member's declared type filled in with what one call of it gave.
  Ty filled_from(const Ty& known) const;

  friend bool operator==(const Ty& a, const Ty& b);
  friend std::strong_ordering operator<=>(const Ty& a, const Ty& b);

 private:
  Ty(TyKind kind, std::shared_ptr<const void> node) : kind_(kind), node_(std::move(node)) {}
  static Ty container(TyKind kind, Ty first, Ty second);
  template <class Node>
  const Node& node() const {
    return *static_cast<const Node*>(node_.get());
  }

  TyKind kind_ = TyKind::Unknown;
  PrimitiveTy primitive_ = PrimitiveTy::I64;
  std::shared_ptr<const void> node_;
};

std::ostream& operator<<(std::ostream& out, const Ty& ty);

// A struct, an enum, or a trait used as a type. `def` is its identity;
// `name` is only the spelling it was written or found by.
struct NamedTy {
  DefId def;
  std::string name;
  std::vector<Ty> args;
  // A trait written as a type: shown `dyn Shape`, as kezc shows it. It
  // follows from `def`, so it takes no part in comparing types.
  bool trait_object = false;

  static NamedTy make(DefId def, std::string name, std::vector<Ty> args);
  // The same type over other arguments.
  NamedTy with_args(std::vector<Ty> other_args) const;
  friend bool operator==(const NamedTy&, const NamedTy&) = default;
};

struct CallableTy {
  // The function, method or variant the type was made from; none for
  // written types and closures.
  std::optional<DefId> origin;
  std::vector<Ty> params;
  Ty ret;

  static CallableTy make(std::vector<Ty> params, Ty ret);
  friend bool operator==(const CallableTy&, const CallableTy&) = default;
};

// What the program says where a value meets a trait object: whether a
// type is a trait written as a type, and whether a struct or enum
// implements one.
struct TraitFacts {
  std::function<bool(const Ty&)> is_trait_object;
  std::function<bool(const Ty& type, const Ty& trait_object)> implements;
};

// The one type the values of `a` and `b` have where they meet (branches,
// arms, list elements, map values, `break` values, the two sides of `??`):
// from both sides, in either order, at every depth. A part one side leaves
// unknown, or never reaches, is the other side's; where the number kinds
// differ it is f64; a struct or enum beside a trait object it implements is
// the trait object. A type parameter and a trait object are never filled
// from the other side. Iterators meet by their item type. Absent when the
// two cannot be one type.
std::optional<Ty> join_values(const Ty& a, const Ty& b, const TraitFacts& traits);

// Whether a value of type `value`, as it is, may stand where `place` is
// written. An i64 stands for an f64 at the top, where it is converted as it
// is given; below the top the number kinds must agree, as a value already
// built keeps its Lua integers (a literal shape that is built with floats
// is the expression's business, not the type's). A type parameter stands
// only for itself; a struct or enum for a trait object it implements.
bool may_stand_where_written(const Ty& value, const Ty& place, const TraitFacts& traits);

// Element-wise parts of join and compatibility.
std::optional<std::vector<Ty>> join_slices(const std::vector<Ty>& a, const std::vector<Ty>& b);
std::optional<CallableTy> join_callables(const CallableTy& a, const CallableTy& b);
bool compatible_slices(const std::vector<Ty>& a, const std::vector<Ty>& b);

}  // namespace kez::analysis
