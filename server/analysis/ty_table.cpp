#include "server/analysis/ty_table.hpp"

#include <map>

#include "server/analysis/body.hpp"

namespace kez::analysis {

TyTable::TyTable(const std::vector<Ty>& types) {
  check_body_id_space(types.size());
  ids_.reserve(types.size());
  // Numbered in order of first appearance, so equal lists give equal tables.
  std::map<Ty, std::uint32_t> numbers;
  // Neighbouring ids mostly share a type: the last one found is asked first.
  std::uint32_t last = 0;
  for (const Ty& ty : types) {
    if (!distinct_.empty() && distinct_[last] == ty) {
      ids_.push_back(last);
      continue;
    }
    const auto [at, added] = numbers.try_emplace(ty, static_cast<std::uint32_t>(distinct_.size()));
    if (added) distinct_.push_back(ty);
    last = at->second;
    ids_.push_back(last);
  }
  distinct_.shrink_to_fit();
}

bool operator==(const TyTable& a, const TyTable& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace kez::analysis
