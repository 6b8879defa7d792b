#pragma once
// Names bound in nested scopes, the innermost binding of a name winning.
// Every binding remembers the one it shadows, so a lookup is one hash probe
// however deep the scopes are, and closing a scope undoes its bindings.
//
// Names are held as views: each one must outlive its binding (the names of
// the syntax tree, or literals). Nothing here is ever iterated in hash
// order; `innermost` hands out the innermost scope sorted by name.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::hir {

template <class V>
class ScopedNames {
 public:
  struct Found {
    const V& value;
    std::size_t scope;  // counted from the outermost, 0
    bool is_mutable;
  };

  void push() { marks_.push_back(static_cast<std::uint32_t>(entries_.size())); }

  void pop() {
    if (marks_.empty()) core::internal_stop("closing a scope that was never opened");
    const std::uint32_t mark = marks_.back();
    marks_.pop_back();
    while (entries_.size() > mark) {
      const Entry& entry = entries_.back();
      if (entry.shadowed == kNone) {
        latest_.erase(entry.name);
      } else {
        latest_.find(entry.name)->second = entry.shadowed;
      }
      entries_.pop_back();
    }
  }

  std::size_t depth() const { return marks_.size(); }

  // Binds `name` in the innermost scope; a second binding of the same name
  // in that scope replaces the value. Without an open scope, nothing
  // happens.
  void bind(std::string_view name, V value) {
    if (marks_.empty()) return;
    const auto next = static_cast<std::uint32_t>(entries_.size());
    auto [slot, fresh] = latest_.try_emplace(name, next);
    std::uint32_t shadowed = kNone;
    if (!fresh) {
      if (slot->second >= marks_.back()) {
        entries_[slot->second].value = std::move(value);
        return;
      }
      shadowed = slot->second;
      slot->second = next;
    }
    entries_.push_back(Entry{name, std::move(value), shadowed, static_cast<std::uint32_t>(marks_.size() - 1), false});
  }

  // Marks the innermost scope's binding of `name` mutable; the mark stays
  // when the name is bound again in the same scope.
  void mark_mutable(std::string_view name) {
    if (marks_.empty()) return;
    auto found = latest_.find(name);
    if (found == latest_.end() || found->second < marks_.back()) return;
    entries_[found->second].is_mutable = true;
  }

  const V* lookup(std::string_view name) const {
    auto found = latest_.find(name);
    return found == latest_.end() ? nullptr : &entries_[found->second].value;
  }

  std::optional<Found> find(std::string_view name) const {
    auto found = latest_.find(name);
    if (found == latest_.end()) return std::nullopt;
    const Entry& entry = entries_[found->second];
    return Found{entry.value, entry.scope, entry.is_mutable};
  }

  // The bindings of the innermost scope, sorted by name.
  std::vector<std::pair<std::string_view, V>> innermost() const {
    std::vector<std::pair<std::string_view, V>> out;
    if (marks_.empty()) return out;
    for (std::size_t i = marks_.back(); i < entries_.size(); ++i) out.emplace_back(entries_[i].name, entries_[i].value);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Entry {
    std::string_view name;
    V value;
    std::uint32_t shadowed;  // the entry this one hides, or kNone
    std::uint32_t scope;
    bool is_mutable;
  };
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> marks_;  // first entry of each open scope
  std::unordered_map<std::string_view, std::uint32_t> latest_;
};

}  // namespace kez::hir
