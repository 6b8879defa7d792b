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
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::hir {

// Names are short identifiers: eight bytes a step, then a final mix so
// that the low bits, which pick a name's home slot, depend on every byte.
struct NameHash {
  std::uint32_t operator()(std::string_view name) const {
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ name.size();
    const char* p = name.data();
    std::size_t left = name.size();
    for (; left >= 8; left -= 8, p += 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
      h ^= h >> 31;
    }
    // The last few bytes in at most three loads rather than one step a byte:
    // most names end there, and every lookup and binding hashes its name.
    std::uint64_t tail = 0;
    unsigned shift = 0;
    if ((left & 4) != 0) {
      std::uint32_t part;
      std::memcpy(&part, p, 4);
      tail = part;
      p += 4;
      shift = 32;
    }
    if ((left & 2) != 0) {
      std::uint16_t part;
      std::memcpy(&part, p, 2);
      tail |= std::uint64_t{part} << shift;
      p += 2;
      shift += 16;
    }
    if ((left & 1) != 0) tail |= std::uint64_t{static_cast<unsigned char>(*p)} << shift;
    h = (h ^ tail) * 0x94d049bb133111ebull;
    h ^= h >> 29;
    return static_cast<std::uint32_t>(h);
  }
};

// `Hash` is a parameter so that tests can make names collide at will.
template <class V, class Hash = NameHash>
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
      const auto index = static_cast<std::uint32_t>(entries_.size() - 1);
      const Entry& entry = entries_.back();
      const std::size_t at = slot_holding(entry.hash, index);
      if (entry.shadowed == kNone) {
        vacate(at);
      } else {
        slots_[at].entry = entry.shadowed;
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
    const std::uint32_t hash = hash_of(name);
    std::uint32_t shadowed = kNone;
    if (Slot* slot = slot_of(name, hash)) {
      if (slot->entry >= marks_.back()) {
        entries_[slot->entry].value = std::move(value);
        return;
      }
      shadowed = slot->entry;
      slot->entry = next;
    } else {
      claim(hash, next);
    }
    entries_.push_back(
        Entry{name, std::move(value), shadowed, static_cast<std::uint32_t>(marks_.size() - 1), hash, false});
  }

  // Marks the innermost scope's binding of `name` mutable; the mark stays
  // when the name is bound again in the same scope.
  void mark_mutable(std::string_view name) {
    if (marks_.empty()) return;
    const Slot* found = slot_of(name, hash_of(name));
    if (found == nullptr || found->entry < marks_.back()) return;
    entries_[found->entry].is_mutable = true;
  }

  const V* lookup(std::string_view name) const {
    const Slot* found = slot_of(name, hash_of(name));
    return found == nullptr ? nullptr : &entries_[found->entry].value;
  }

  std::optional<Found> find(std::string_view name) const {
    const Slot* found = slot_of(name, hash_of(name));
    if (found == nullptr) return std::nullopt;
    const Entry& entry = entries_[found->entry];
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
    std::uint32_t hash;
    bool is_mutable;
  };
  // Each visible name has one slot, holding its innermost entry. Slots sit
  // in one array probed in a line from the hash's home, so binding and
  // closing a scope allocate nothing once the array has grown to the
  // deepest nesting seen: a node-based map allocated and freed a node for
  // every local of every body.
  struct Slot {
    std::uint32_t hash;
    std::uint32_t entry;  // kNone when the slot is empty
  };

  static std::uint32_t hash_of(std::string_view name) { return Hash{}(name); }

  std::size_t mask() const { return slots_.size() - 1; }

  const Slot* slot_of(std::string_view name, std::uint32_t hash) const {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      const Slot& slot = slots_[i];
      if (slot.entry == kNone) return nullptr;
      if (slot.hash == hash && entries_[slot.entry].name == name) return &slot;
    }
  }
  Slot* slot_of(std::string_view name, std::uint32_t hash) {
    return const_cast<Slot*>(std::as_const(*this).slot_of(name, hash));
  }

  // The slot whose innermost entry is `entry`; it is there while the
  // entry is.
  std::size_t slot_holding(std::uint32_t hash, std::uint32_t entry) const {
    for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
      if (slots_[i].entry == entry) return i;
      if (slots_[i].entry == kNone) core::internal_stop("scoped name has no slot");
    }
  }

  // At most half full, so a probe soon meets an empty slot.
  void claim(std::uint32_t hash, std::uint32_t entry) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    place(Slot{hash, entry});
    ++used_;
  }

  void place(Slot slot) {
    std::size_t i = slot.hash & mask();
    while (slots_[i].entry != kNone) i = (i + 1) & mask();
    slots_[i] = slot;
  }

  // Names are claimed and given up in stack order, so a name's slot is
  // only ever passed over by names claimed after it, which are gone before
  // it is: giving a slot up just empties it. That holds after growing too
  // because the names are placed again in the order they were claimed, the
  // order of their outermost entries.
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{0, kNone});
    std::vector<std::uint32_t> innermost(entries_.size(), kNone);
    for (const Slot& slot : old) {
      if (slot.entry == kNone) continue;
      std::uint32_t outermost = slot.entry;
      while (entries_[outermost].shadowed != kNone) outermost = entries_[outermost].shadowed;
      innermost[outermost] = slot.entry;
    }
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      if (innermost[i] != kNone) place(Slot{entries_[i].hash, innermost[i]});
    }
  }

  void vacate(std::size_t at) {
    slots_[at].entry = kNone;
    --used_;
  }

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> marks_;  // first entry of each open scope
  std::vector<Slot> slots_;           // a power of two in size, or empty
  std::size_t used_ = 0;
};

}  // namespace kez::hir
