#pragma once
// An ordered map kept as one sorted vector: for tables filled once, mostly
// in key order, then only read. Appending in order costs no search and no
// allocation per entry; a lookup is a binary search over contiguous pairs.
// Inserting out of order still works, at the cost of moving the tail.
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::core {

template <class Key, class Value>
class FlatMap {
 public:
  using value_type = std::pair<Key, Value>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }

  iterator find(const Key& key) {
    auto it = lower_bound(key);
    return it != entries_.end() && !(key < it->first) ? it : entries_.end();
  }
  const_iterator find(const Key& key) const {
    auto it = const_cast<FlatMap*>(this)->lower_bound(key);
    return it != entries_.end() && !(key < it->first) ? const_iterator(it) : entries_.end();
  }
  bool contains(const Key& key) const { return find(key) != end(); }

  const Value& at(const Key& key) const {
    auto it = find(key);
    if (it == end()) internal_stop("flat map has no entry for the key");
    return it->second;
  }

  // Keeps an existing entry; returns the entry and whether it is new.
  std::pair<iterator, bool> emplace(const Key& key, Value value) {
    auto it = lower_bound(key);
    if (it != entries_.end() && !(key < it->first)) return {it, false};
    return {entries_.emplace(it, key, std::move(value)), true};
  }
  Value& operator[](const Key& key) { return emplace(key, Value{}).first->second; }

  friend bool operator==(const FlatMap&, const FlatMap&) = default;

 private:
  iterator lower_bound(const Key& key) {
    // Entries usually arrive in order: check the end before searching.
    if (entries_.empty() || entries_.back().first < key) return entries_.end();
    return std::lower_bound(entries_.begin(), entries_.end(), key,
                            [](const value_type& entry, const Key& k) { return entry.first < k; });
  }

  std::vector<value_type> entries_;
};

}  // namespace kez::core
