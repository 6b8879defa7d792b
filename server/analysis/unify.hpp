#pragma once
// Matching a declared type (which may mention generic parameters) against a
// type found in a body, and rewriting types with what was learned.
#include <cstdint>
#include <map>
#include <optional>

#include "server/analysis/ty.hpp"

namespace kez::analysis {

// Ordered by value: combining parts keeps the worst.
enum class UnifyOutcome : std::uint8_t { Ok = 0, Inconclusive = 1, Mismatch = 2 };

// What each generic parameter stands for. A binding is kept exactly as it
// was found; later bindings never rewrite it.
class Substitution {
 public:
  const Ty* get(GenericParamId param) const;
  void bind(GenericParamId param, Ty ty) { bindings_.insert_or_assign(param, std::move(ty)); }
  std::size_t size() const { return bindings_.size(); }
  bool empty() const { return bindings_.empty(); }
  const std::map<GenericParamId, Ty>& bindings() const { return bindings_; }

  // Unbound parameters stay as they are.
  Ty apply(const Ty& ty) const;
  // Unbound parameters become the unknown type.
  Ty instantiate(const Ty& ty) const;
  // None when the rewrite changes nothing, so callers keep sharing the input.
  std::optional<Ty> apply_with_changed(const Ty& ty, bool unbound_to_unknown) const;
  std::optional<CallableTy> apply_callable_changed(const CallableTy& callable, bool unbound_to_unknown) const;

  friend bool operator==(const Substitution&, const Substitution&) = default;

 private:
  std::map<GenericParamId, Ty> bindings_;
};

// Works on a copy of `substitution` and keeps it unless the outcome is a
// mismatch. The sides are not interchangeable: only `expected` binds.
UnifyOutcome unify(const Ty& expected, const Ty& found, Substitution& substitution);
// The same matching, updating `substitution` in place whatever the outcome.
UnifyOutcome unify_inner(const Ty& expected, const Ty& found, Substitution& substitution);
UnifyOutcome unify_slices(const std::vector<Ty>& expected, const std::vector<Ty>& found,
                          Substitution& substitution);

}  // namespace kez::analysis
