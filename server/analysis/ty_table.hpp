#pragma once
// One type per id of a body list (its expressions, patterns or bindings),
// held as a 32-bit number into the list's distinct types. Inference fills
// a plain list of types; a cached result keeps this instead, since a body
// of a hundred thousand expressions has a handful of distinct types and a
// `Ty` is six times the size of its number.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/analysis/ty.hpp"

namespace kez::analysis {

class TyTable {
 public:
  TyTable() = default;
  // Equal types share one entry; each keeps the first of them met.
  TyTable(const std::vector<Ty>& types);

  std::size_t size() const { return ids_.size(); }
  bool empty() const { return ids_.empty(); }
  // `at` must be below `size()`.
  const Ty& operator[](std::size_t at) const { return distinct_[ids_[at]]; }
  // How many distinct types the table holds.
  std::size_t distinct() const { return distinct_.size(); }

  // Compares the types id by id, however each table numbers them.
  friend bool operator==(const TyTable& a, const TyTable& b);

 private:
  std::vector<Ty> distinct_;
  std::vector<std::uint32_t> ids_;
};

}  // namespace kez::analysis
