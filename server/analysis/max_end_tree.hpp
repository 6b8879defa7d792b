#pragma once
// Ranges sorted by start, with a tree of the largest end below each node:
// the ranges holding an offset are found without a walk over all of them,
// which a lookup per name of a large file would otherwise make quadratic.
// A range is anything with `start` and `end` members.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/analysis/work_count.hpp"

namespace kez::analysis {

// The tree of largest ends over `by_start`, which is sorted by start: node 1
// is the root, node n has children 2n and 2n + 1, leaves follow in order.
template <class Range>
std::vector<std::uint32_t> build_max_end_tree(const std::vector<Range>& by_start) {
  std::size_t leaves = 1;
  while (leaves < by_start.size()) leaves *= 2;
  std::vector<std::uint32_t> tree(2 * leaves, 0);
  for (std::size_t i = 0; i < by_start.size(); ++i) tree[leaves + i] = by_start[i].end;
  for (std::size_t node = leaves; node-- > 1;) tree[node] = std::max(tree[2 * node], tree[2 * node + 1]);
  return tree;
}

// Gives `take`, in start order, each range of `by_start` that starts at or
// before `offset` and ends at or after `least_end`. A range starting after
// the offset cannot qualify, and of the others the tree leads only to those
// ending late enough.
template <class Range, class Take>
void visit_reaching(const std::vector<Range>& by_start, const std::vector<std::uint32_t>& tree, std::uint32_t offset,
                    std::uint64_t least_end, Take take) {
  if (by_start.empty()) return;
  const auto past = std::upper_bound(by_start.begin(), by_start.end(), offset,
                                     [](std::uint32_t at, const Range& r) { return at < r.start; });
  const auto count = static_cast<std::size_t>(past - by_start.begin());
  const std::size_t leaves = tree.size() / 2;
  std::vector<std::size_t> pending{1};
  while (!pending.empty()) {
    const std::size_t node = pending.back();
    pending.pop_back();
    count_work();
    // The first leaf below `node`.
    std::size_t first = node;
    while (first < leaves) first *= 2;
    first -= leaves;
    if (first >= count || tree[node] < least_end) continue;
    if (node >= leaves) {
      take(by_start[first]);
      continue;
    }
    pending.push_back(2 * node + 1);
    pending.push_back(2 * node);
  }
}

}  // namespace kez::analysis
