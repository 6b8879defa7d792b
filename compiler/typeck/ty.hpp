#pragma once
// The checker's structural type model. A Ty is a tag plus one shared,
// immutable payload, so copies cost a reference count and equal subtrees
// can be compared by identity before descending.
//
// Three tags are "open" (Dyn, Param, Unknown): they are compatible with
// every type, so a program the checker cannot fully type still checks
// wherever it can.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compiler/ast/ast.hpp"
#include "compiler/hir/resolved.hpp"

namespace kez::typeck {

struct IterDraft;

enum class TyTag : std::uint32_t {
  I64 = 0,
  F64 = 1,
  Bool = 2,
  String = 3,
  Unit = 4,
  Never = 5,
  Named = 6,
  Dyn = 7,
  Vec = 8,
  Option = 9,
  Result = 10,
  HashMap = 11,
  Iterator = 12,
  Tuple = 13,
  Fn = 14,
  Param = 15,
  Unknown = 16,
};

class Ty {
 public:
  using Tag = TyTag;

  // Types nested deeper than this, or with more nodes than kMaxNodes, are
  // built as Unknown instead. Programs can grow types without bound one
  // statement at a time (`let b = Some(a);` repeated); the cap keeps every
  // walk over a type, its display text and its release shallow and small.
  static constexpr std::uint32_t kMaxDepth = 128;
  static constexpr std::uint32_t kMaxNodes = 1u << 16;

  Ty() = default;  // Unknown

  static Ty i64() { return Ty(Tag::I64); }
  static Ty f64() { return Ty(Tag::F64); }
  static Ty boolean() { return Ty(Tag::Bool); }
  static Ty string() { return Ty(Tag::String); }
  static Ty unit() { return Ty(Tag::Unit); }
  static Ty never() { return Ty(Tag::Never); }
  static Ty unknown() { return Ty(Tag::Unknown); }
  // `args` are the type arguments of a generic struct or enum, by
  // position; none when they are not known (a bare `P`, `Self`, a unit
  // variant), which checks like arguments that are all unknown.
  static Ty named(hir::DefId def, std::string name, std::vector<Ty> args = {});
  static Ty dyn(hir::DefId trait, std::string name);
  static Ty param(ast::GenericParamId id, std::string name);
  static Ty vec(Ty element);
  static Ty option(Ty inner);
  static Ty result(Ty ok, Ty err);
  static Ty hash_map(Ty key, Ty value);
  static Ty iterator(Ty item, std::shared_ptr<const IterDraft> draft);
  static Ty tuple(std::vector<Ty> elements);
  static Ty fn(std::vector<Ty> params, Ty ret);

  Tag tag() const { return tag_; }
  bool is(Tag tag) const { return tag_ == tag; }
  bool is_open() const { return tag_ == Tag::Dyn || tag_ == Tag::Param || tag_ == Tag::Unknown; }
  bool is_numeric() const { return tag_ == Tag::I64 || tag_ == Tag::F64; }

  // Named and Dyn: the definition; Param: the parameter's id. Other tags
  // answer the default id.
  hir::DefId def() const;
  ast::GenericParamId param_id() const;
  // Named, Dyn and Param: the written name; empty for other tags.
  const std::string& ident() const;
  // Vec, Option: the inner type; Iterator: the item; Result: ok;
  // HashMap: key; Fn: the return type. Unknown for other tags, so a walk
  // must stop at types without inner types (depth() == 1) rather than
  // descend into this answer.
  const Ty& first() const;
  // Result: err; HashMap: value. Unknown for other tags.
  const Ty& second() const;
  // Tuple: the elements; Fn: the parameters. Empty for other tags.
  std::span<const Ty> list() const;
  // Named: the type arguments, by position. Empty for other tags.
  std::span<const Ty> args() const;
  // Iterator only; null for other tags.
  const std::shared_ptr<const IterDraft>& draft() const;

  // Exact display text used in every diagnostic: "Vec<i64>", "(i64)",
  // "fn() -> ()", "?".
  std::string name() const;

  // Structural equality over every payload field.
  friend bool operator==(const Ty& a, const Ty& b);

  // True when both hold the very same payload record (or neither has one
  // and the tags agree): equal without descending.
  bool same_record(const Ty& other) const { return tag_ == other.tag_ && payload_ == other.payload_; }

  std::uint32_t depth() const;
  std::uint32_t nodes() const;

 private:
  struct Payload;
  explicit Ty(Tag tag) : tag_(tag) {}
  static Ty make(Tag tag, std::shared_ptr<Payload> payload);

  Tag tag_ = Tag::Unknown;
  std::shared_ptr<const Payload> payload_;
};

// One shared empty list for every record that has none, so building a
// signature or a payload allocates only the lists it fills.
template <class T>
const std::shared_ptr<const std::vector<T>>& shared_empty() {
  static const std::shared_ptr<const std::vector<T>> empty = std::make_shared<const std::vector<T>>();
  return empty;
}

// Bindings of generic parameters found so far for one call.
using GenericBindings = std::map<ast::GenericParamId, Ty>;
// The type arguments written on a parameter's bounds, per trait, for the
// bounds that have any (`C: Container<i64>`).
using BoundArgs = std::map<ast::GenericParamId, std::vector<std::pair<hir::DefId, std::vector<Ty>>>>;

// The signature of a function, method, trait method or extern function.
// Built once per declaration and shared read-only by every table entry
// that refers to it.
struct FnSig {
  Ty ret = Ty::unit();
  std::shared_ptr<const std::vector<Ty>> params = shared_empty<Ty>();
  std::shared_ptr<const std::vector<ast::GenericParam>> generics = shared_empty<ast::GenericParam>();
  // For each parameter of `generics`: its resolved bounds in written order.
  std::map<ast::GenericParamId, std::vector<hir::TraitTarget>> bounds;
  BoundArgs bound_args;
  bool variadic = false;
  bool mut_receiver = false;
};

// Payload types of one tuple or struct variant; unit variants have none.
struct VariantPayload {
  enum class Kind : std::uint8_t { Tuple = 0, Struct = 1 };
  Kind kind = Kind::Tuple;
  std::shared_ptr<const std::vector<Ty>> tuple = shared_empty<Ty>();
  std::shared_ptr<const std::vector<std::pair<std::string, Ty>>> fields = shared_empty<std::pair<std::string, Ty>>();

  static VariantPayload of_tuple(std::vector<Ty> types);
  static VariantPayload of_struct(std::vector<std::pair<std::string, Ty>> fields);
};

}  // namespace kez::typeck
