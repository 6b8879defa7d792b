#pragma once
// Side tables keyed by ids that are handed out by counters: per-file node
// ids ({file, local}, drawn by the parser in order) and plain 32-bit ids
// (definitions, locals, modules). Each file gets one vector indexed by the
// local part plus a bit per slot saying whether it holds a value, so an
// entry costs no allocation of its own and a lookup is two index steps.
//
// The interface follows the ordered map it replaces (find / end / ->second,
// operator[], contains, structured bindings in range-for) and iterates in
// key order, file first, so code that walked the map walks this the same
// way. Dereferencing an iterator yields a pair by value whose second member
// is a reference into the table: bind it with `const auto&` or `auto&&`.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/core/stop.hpp"

namespace kez::core {

// How a key splits into (row, slot). Node ids use {file, local}.
template <class Key>
struct DenseKey {
  static std::uint32_t row(const Key& key) { return key.file; }
  static std::uint32_t slot(const Key& key) { return key.local; }
  static Key make(std::uint32_t row, std::uint32_t slot) {
    Key key{};
    key.file = row;
    key.local = slot;
    return key;
  }
};

// Plain ids live in one row.
template <std::unsigned_integral Key>
struct DenseKey<Key> {
  static std::uint32_t row(Key) { return 0; }
  static std::uint32_t slot(Key key) { return static_cast<std::uint32_t>(key); }
  static Key make(std::uint32_t, std::uint32_t slot) { return static_cast<Key>(slot); }
};

namespace dense_detail {

// One bit per slot; grows with the row it describes.
struct Bits {
  std::vector<std::uint64_t> words;

  bool test(std::size_t i) const {
    const std::size_t w = i / 64;
    return w < words.size() && ((words[w] >> (i % 64)) & 1u) != 0;
  }
  // Returns whether the bit was clear before.
  bool set(std::size_t i) {
    const std::size_t w = i / 64;
    if (w >= words.size()) words.resize(w + 1, 0);
    const std::uint64_t mask = std::uint64_t{1} << (i % 64);
    const bool was_clear = (words[w] & mask) == 0;
    words[w] |= mask;
    return was_clear;
  }
  // Returns whether the bit was set before.
  bool clear(std::size_t i) {
    const std::size_t w = i / 64;
    if (w >= words.size()) return false;
    const std::uint64_t mask = std::uint64_t{1} << (i % 64);
    const bool was_set = (words[w] & mask) != 0;
    words[w] &= ~mask;
    return was_set;
  }
  // The first set bit at or after `i`, or `limit` when there is none.
  std::size_t next(std::size_t i, std::size_t limit) const {
    std::size_t w = i / 64;
    if (w >= words.size()) return limit;
    std::uint64_t word = words[w] & (~std::uint64_t{0} << (i % 64));
    while (true) {
      if (word != 0) {
        const std::size_t found = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
        return found < limit ? found : limit;
      }
      if (++w >= words.size()) return limit;
      word = words[w];
    }
  }
};

// Lets `it->second` work on an iterator whose element is a temporary.
template <class Pair>
struct ArrowProxy {
  Pair pair;
  Pair* operator->() { return &pair; }
};

// The rows of a table by their row id. Program files count up from zero
// while the standard library's count down from the top of the range, so
// low ids are found through a direct index and the few others by a search.
// Rows keep the position they were created at; `next` walks them in id
// order, which is how tables iterate.
template <class RowT>
class RowIndex {
 public:
  static constexpr std::size_t kNone = ~std::size_t{0};

  std::size_t size() const { return rows_.size(); }
  std::uint32_t id(std::size_t pos) const { return ids_[pos]; }
  RowT& row(std::size_t pos) { return rows_[pos]; }
  const RowT& row(std::size_t pos) const { return rows_[pos]; }

  std::size_t find(std::uint32_t id) const {
    if (id < kDirect) {
      if (id >= direct_.size() || direct_[id] == 0) return kNone;
      return direct_[id] - 1;
    }
    auto it = std::lower_bound(far_.begin(), far_.end(), id,
                               [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t v) { return e.first < v; });
    return it != far_.end() && it->first == id ? it->second : kNone;
  }

  // The lookup stays inline at every insert; adding a row is rare.
  std::size_t find_or_add(std::uint32_t id) {
    const std::size_t found = find(id);
    if (found != kNone) [[likely]] return found;
    return add(id);
  }

 private:
  [[gnu::noinline]] std::size_t add(std::uint32_t id) {
    const auto pos = static_cast<std::uint32_t>(rows_.size());
    rows_.emplace_back();
    ids_.push_back(id);
    if (id < kDirect) {
      if (id >= direct_.size()) direct_.resize(std::size_t{id} + 1, 0);
      direct_[id] = pos + 1;
    } else {
      auto it = std::lower_bound(far_.begin(), far_.end(), id,
                                 [](const std::pair<std::uint32_t, std::uint32_t>& e, std::uint32_t v) { return e.first < v; });
      far_.insert(it, {id, pos});
    }
    auto at = std::lower_bound(order_.begin(), order_.end(), id,
                               [&](std::uint32_t p, std::uint32_t v) { return ids_[p] < v; });
    order_.insert(at, pos);
    return pos;
  }

 public:

  // The position of the row with the lowest id, or size() when empty.
  std::size_t first() const { return order_.empty() ? rows_.size() : order_[0]; }
  // The position of the row after `pos` in id order, or size() at the end.
  std::size_t next(std::size_t pos) const {
    const std::uint32_t id = ids_[pos];
    auto at = std::upper_bound(order_.begin(), order_.end(), id,
                               [&](std::uint32_t v, std::uint32_t p) { return v < ids_[p]; });
    return at == order_.end() ? rows_.size() : *at;
  }

  void clear() {
    rows_.clear();
    ids_.clear();
    order_.clear();
    direct_.clear();
    far_.clear();
  }

 private:
  static constexpr std::uint32_t kDirect = 1u << 20;
  std::vector<RowT> rows_;
  std::vector<std::uint32_t> ids_;
  std::vector<std::uint32_t> order_;   // positions by ascending id
  std::vector<std::uint32_t> direct_;  // id -> position + 1 for ids below kDirect
  std::vector<std::pair<std::uint32_t, std::uint32_t>> far_;  // (id, position), ascending
};

}  // namespace dense_detail

template <class Key, class Value>
class DenseTable {
  // Small values sit in their slots. Larger ones (a value holding a vector,
  // say) go to one pool and the slot holds their position, so a sparse table
  // of them costs four bytes per slot instead of the value's size.
  static constexpr bool kInline = sizeof(Value) <= 16;
  using Slot = std::conditional_t<kInline, Value, std::uint32_t>;
  struct Row {
    std::vector<Slot> values;
    dense_detail::Bits present;
  };
  using K = DenseKey<Key>;
  using Rows = dense_detail::RowIndex<Row>;
  static constexpr std::size_t kNone = Rows::kNone;

  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const DenseTable, DenseTable>;
    using Ref = std::conditional_t<Const, const Value&, Value&>;

   public:
    using value_type = std::pair<Key, Ref>;
    using difference_type = std::ptrdiff_t;

    Iter() = default;
    Iter(Table* table, std::size_t row, std::size_t slot) : table_(table), row_(row), slot_(slot) {}
    operator Iter<true>() const
      requires(!Const)
    {
      return Iter<true>(table_, row_, slot_);
    }

    value_type operator*() const {
      return value_type(K::make(table_->rows_.id(row_), static_cast<std::uint32_t>(slot_)),
                        table_->value_at(table_->rows_.row(row_), slot_));
    }
    dense_detail::ArrowProxy<value_type> operator->() const { return {**this}; }
    Iter& operator++() {
      table_->skip_absent(row_, ++slot_);
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.row_ == b.row_ && a.slot_ == b.slot_; }

   private:
    Table* table_ = nullptr;
    std::size_t row_ = 0;  // a position in the row index
    std::size_t slot_ = 0;
  };

 public:
  using key_type = Key;
  using mapped_type = Value;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return first<false>(); }
  iterator end() { return iterator(this, rows_.size(), 0); }
  const_iterator begin() const { return first<true>(); }
  const_iterator end() const { return const_iterator(this, rows_.size(), 0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  const Value* get(const Key& key) const {
    const std::size_t r = rows_.find(K::row(key));
    if (r == kNone) return nullptr;
    const Row& row = rows_.row(r);
    const std::uint32_t s = K::slot(key);
    return row.present.test(s) ? &value_at(row, s) : nullptr;
  }
  Value* get(const Key& key) { return const_cast<Value*>(std::as_const(*this).get(key)); }

  bool contains(const Key& key) const { return get(key) != nullptr; }
  std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  iterator find(const Key& key) {
    const std::size_t r = position_of(key);
    return r == kNone ? end() : iterator(this, r, K::slot(key));
  }
  const_iterator find(const Key& key) const {
    const std::size_t r = position_of(key);
    return r == kNone ? end() : const_iterator(this, r, K::slot(key));
  }

  const Value& at(const Key& key) const {
    const Value* found = get(key);
    if (found == nullptr) internal_stop("dense table has no entry for the key");
    return *found;
  }
  Value& at(const Key& key) { return const_cast<Value&>(std::as_const(*this).at(key)); }

  Value& operator[](const Key& key) { return slot_for(key).first; }

  // Returns the entry and whether it is new, like the map's operations.
  std::pair<Value&, bool> insert_or_assign(const Key& key, Value value) {
    auto [slot, fresh] = slot_for(key);
    slot = std::move(value);
    return {slot, fresh};
  }
  // Keeps an existing entry.
  std::pair<Value&, bool> emplace(const Key& key, Value value) {
    auto [slot, fresh] = slot_for(key);
    if (fresh) slot = std::move(value);
    return {slot, fresh};
  }

  std::size_t erase(const Key& key) {
    const std::size_t r = rows_.find(K::row(key));
    if (r == kNone) return 0;
    Row& row = rows_.row(r);
    if (!row.present.clear(K::slot(key))) return 0;
    // A pooled value's place stays taken; only its contents go.
    value_at(row, K::slot(key)) = Value{};
    --size_;
    return 1;
  }

  void clear() {
    rows_.clear();
    pool_.clear();
    size_ = 0;
  }

  // Room for slots [0, slots) of `row` without regrowing while they fill.
  void reserve(std::uint32_t row, std::uint32_t slots) {
    Row& r = rows_.row(rows_.find_or_add(row));
    if (r.values.size() < slots) {
      if constexpr (!kInline) pool_.reserve(pool_.size() + (slots - r.values.size()));
      r.values.resize(slots);
    }
  }

  // Calls `f(key, value)` for every entry, in the order the iterators give.
  // A walk over the whole table: the iterators look for each next entry
  // afresh, this takes the presence bits a word at a time.
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t pos = rows_.first(); pos < rows_.size(); pos = rows_.next(pos)) {
      const Row& r = rows_.row(pos);
      const std::uint32_t row_id = rows_.id(pos);
      const std::vector<std::uint64_t>& words = r.present.words;
      const std::size_t limit = r.values.size();
      for (std::size_t w = 0; w < words.size() && w * 64 < limit; ++w) {
        for (std::uint64_t word = words[w]; word != 0; word &= word - 1) {
          const std::size_t slot = w * 64 + static_cast<std::size_t>(std::countr_zero(word));
          if (slot >= limit) break;
          f(K::make(row_id, static_cast<std::uint32_t>(slot)), value_at(r, slot));
        }
      }
    }
  }

  friend bool operator==(const DenseTable& a, const DenseTable& b) {
    if (a.size_ != b.size_) return false;
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (!((*i).first == (*j).first) || !((*i).second == (*j).second)) return false;
    }
    return true;
  }

 private:
  std::size_t position_of(const Key& key) const {
    const std::size_t r = rows_.find(K::row(key));
    if (r == kNone || !rows_.row(r).present.test(K::slot(key))) return kNone;
    return r;
  }

  std::pair<Value&, bool> slot_for(const Key& key) {
    Row& r = rows_.row(rows_.find_or_add(K::row(key)));
    const std::uint32_t s = K::slot(key);
    if (s >= r.values.size()) [[unlikely]] grow(r, s);
    const bool fresh = r.present.set(s);
    if (fresh) {
      ++size_;
      if constexpr (!kInline) {
        r.values[s] = static_cast<std::uint32_t>(pool_.size());
        pool_.emplace_back();
      }
    }
    return {value_at(r, s), fresh};
  }

  // Ids are drawn in ascending order, so a row is mostly written one new
  // slot past its end after another: resizing to just that slot made a
  // library call for nearly every entry. The row takes its whole capacity
  // at once instead; absent slots are told apart by the presence bits,
  // never by the row's size. A new allocation is what growing one slot at
  // a time would make it, twice the slots up to the highest written one or
  // just enough for the new slot: doubling the capacity instead would count
  // the spare room as used.
  [[gnu::noinline]] static void grow(Row& row, std::uint32_t slot) {
    std::vector<Slot>& values = row.values;
    const std::size_t need = std::size_t{slot} + 1;
    if (need > values.capacity()) {
      const std::vector<std::uint64_t>& words = row.present.words;
      std::size_t used = 0;
      for (std::size_t w = words.size(); w-- > 0;) {
        if (words[w] != 0) {
          used = w * 64 + 64 - static_cast<std::size_t>(std::countl_zero(words[w]));
          break;
        }
      }
      values.reserve(std::max(need, 2 * used));
    }
    values.resize(values.capacity());
  }

  Value& value_at(Row& row, std::size_t slot) {
    if constexpr (kInline) return row.values[slot];
    else return pool_[row.values[slot]];
  }
  const Value& value_at(const Row& row, std::size_t slot) const {
    if constexpr (kInline) return row.values[slot];
    else return pool_[row.values[slot]];
  }

  // Moves (row, slot) forward to the next present entry, or to end().
  void skip_absent(std::size_t& row, std::size_t& slot) const {
    while (row < rows_.size()) {
      const Row& r = rows_.row(row);
      slot = r.present.next(slot, r.values.size());
      if (slot < r.values.size()) return;
      row = rows_.next(row);
      slot = 0;
    }
    slot = 0;
  }

  template <bool Const>
  Iter<Const> first() const {
    std::size_t row = rows_.first();
    std::size_t slot = 0;
    skip_absent(row, slot);
    using Table = std::conditional_t<Const, const DenseTable, DenseTable>;
    return Iter<Const>(const_cast<Table*>(this), row, slot);
  }

  Rows rows_;
  std::vector<Value> pool_;  // unused while values sit in their slots
  std::size_t size_ = 0;
};

// A table for ids of which only a few get an entry (one expression in
// twenty, say): a slot per id would touch far more memory than the entries
// take, and a node per entry costs an allocation and a walk down a tree.
// Each row keeps its entries as (key, value) pairs sorted by slot. Ids are
// mostly written in the order they were drawn, so an entry usually goes on
// the end of its row; one that comes early moves only the rest of its own
// row. Iterates in key order, row first, like the ordered map it replaces.
// References to values last only until the next new entry.
template <class Key, class Value>
class SparseTable {
  using K = DenseKey<Key>;
  using Row = std::vector<std::pair<Key, Value>>;
  using Rows = dense_detail::RowIndex<Row>;
  static constexpr std::size_t kNone = Rows::kNone;

  template <bool Const>
  class Iter {
    using Table = std::conditional_t<Const, const SparseTable, SparseTable>;

   public:
    using value_type = std::pair<Key, Value>;
    using reference = std::conditional_t<Const, const value_type&, value_type&>;
    using difference_type = std::ptrdiff_t;

    Iter() = default;
    Iter(Table* table, std::size_t row, std::size_t index) : table_(table), row_(row), index_(index) {}
    operator Iter<true>() const
      requires(!Const)
    {
      return Iter<true>(table_, row_, index_);
    }

    reference operator*() const { return table_->rows_.row(row_)[index_]; }
    auto* operator->() const { return &**this; }
    Iter& operator++() {
      ++index_;
      table_->skip_empty(row_, index_);
      return *this;
    }
    Iter operator++(int) {
      Iter before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.row_ == b.row_ && a.index_ == b.index_; }

   private:
    Table* table_ = nullptr;
    std::size_t row_ = 0;  // a position in the row index
    std::size_t index_ = 0;
  };

 public:
  using key_type = Key;
  using mapped_type = Value;
  using value_type = std::pair<Key, Value>;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return first<false>(); }
  iterator end() { return iterator(this, rows_.size(), 0); }
  const_iterator begin() const { return first<true>(); }
  const_iterator end() const { return const_iterator(this, rows_.size(), 0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  iterator find(const Key& key) {
    const auto [row, index] = locate(key);
    return index == kNone ? end() : iterator(this, row, index);
  }
  const_iterator find(const Key& key) const {
    const auto [row, index] = locate(key);
    return index == kNone ? end() : const_iterator(this, row, index);
  }
  bool contains(const Key& key) const { return locate(key).second != kNone; }
  std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  const Value& at(const Key& key) const {
    const auto [row, index] = locate(key);
    if (index == kNone) internal_stop("sparse table has no entry for the key");
    return rows_.row(row)[index].second;
  }
  Value& at(const Key& key) { return const_cast<Value&>(std::as_const(*this).at(key)); }

  Value& operator[](const Key& key) { return slot_for(key).first; }

  // Returns the entry and whether it is new, like the map's operations.
  std::pair<Value&, bool> insert_or_assign(const Key& key, Value value) {
    auto [slot, fresh] = slot_for(key);
    slot = std::move(value);
    return {slot, fresh};
  }
  // Keeps an existing entry.
  std::pair<Value&, bool> emplace(const Key& key, Value value) {
    auto [slot, fresh] = slot_for(key);
    if (fresh) slot = std::move(value);
    return {slot, fresh};
  }

  std::size_t erase(const Key& key) {
    const auto [row, index] = locate(key);
    if (index == kNone) return 0;
    Row& r = rows_.row(row);
    r.erase(r.begin() + static_cast<std::ptrdiff_t>(index));
    --size_;
    return 1;
  }

  void clear() {
    rows_.clear();
    size_ = 0;
  }

 private:
  static bool slot_less(const std::pair<Key, Value>& entry, std::uint32_t slot) { return K::slot(entry.first) < slot; }

  // (row position, index in the row), or kNone for either when absent.
  std::pair<std::size_t, std::size_t> locate(const Key& key) const {
    const std::size_t r = rows_.find(K::row(key));
    if (r == kNone) return {kNone, kNone};
    const Row& row = rows_.row(r);
    const std::uint32_t s = K::slot(key);
    auto at = std::lower_bound(row.begin(), row.end(), s, slot_less);
    if (at == row.end() || K::slot(at->first) != s) return {r, kNone};
    return {r, static_cast<std::size_t>(at - row.begin())};
  }

  std::pair<Value&, bool> slot_for(const Key& key) {
    Row& row = rows_.row(rows_.find_or_add(K::row(key)));
    const std::uint32_t s = K::slot(key);
    if (row.empty() || K::slot(row.back().first) < s) [[likely]] {
      row.emplace_back(key, Value{});
      ++size_;
      return {row.back().second, true};
    }
    auto at = std::lower_bound(row.begin(), row.end(), s, slot_less);
    if (K::slot(at->first) == s) return {at->second, false};
    at = row.emplace(at, key, Value{});
    ++size_;
    return {at->second, true};
  }

  // Moves (row, index) forward to the next entry, or to end().
  void skip_empty(std::size_t& row, std::size_t& index) const {
    while (row < rows_.size() && index >= rows_.row(row).size()) {
      row = rows_.next(row);
      index = 0;
    }
    if (row >= rows_.size()) index = 0;
  }

  template <bool Const>
  Iter<Const> first() const {
    std::size_t row = rows_.first();
    std::size_t index = 0;
    skip_empty(row, index);
    using Table = std::conditional_t<Const, const SparseTable, SparseTable>;
    return Iter<Const>(const_cast<Table*>(this), row, index);
  }

  Rows rows_;
  std::size_t size_ = 0;
};

// A set of ids as one bit per slot.
template <class Key>
class DenseSet {
  using K = DenseKey<Key>;
  using Rows = dense_detail::RowIndex<dense_detail::Bits>;
  static constexpr std::size_t kNone = Rows::kNone;

 public:
  class const_iterator {
   public:
    using value_type = Key;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    const_iterator(const DenseSet* set, std::size_t row, std::size_t slot) : set_(set), row_(row), slot_(slot) {}
    Key operator*() const { return K::make(set_->rows_.id(row_), static_cast<std::uint32_t>(slot_)); }
    const_iterator& operator++() {
      set_->skip_absent(row_, ++slot_);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.row_ == b.row_ && a.slot_ == b.slot_;
    }

   private:
    const DenseSet* set_ = nullptr;
    std::size_t row_ = 0;
    std::size_t slot_ = 0;
  };
  using iterator = const_iterator;
  using key_type = Key;
  using value_type = Key;

  DenseSet() = default;
  template <class Range>
    requires requires(const Range& r) { r.begin(); r.end(); }
  explicit DenseSet(const Range& keys) {
    for (const Key& key : keys) insert(key);
  }

  const_iterator begin() const {
    std::size_t row = rows_.first();
    std::size_t slot = 0;
    skip_absent(row, slot);
    return const_iterator(this, row, slot);
  }
  const_iterator end() const { return const_iterator(this, rows_.size(), 0); }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  bool contains(const Key& key) const {
    const std::size_t r = rows_.find(K::row(key));
    return r != kNone && rows_.row(r).test(K::slot(key));
  }
  std::size_t count(const Key& key) const { return contains(key) ? 1 : 0; }

  // Returns whether the key is new.
  bool insert(const Key& key) {
    const bool fresh = rows_.row(rows_.find_or_add(K::row(key))).set(K::slot(key));
    if (fresh) ++size_;
    return fresh;
  }
  std::size_t erase(const Key& key) {
    const std::size_t r = rows_.find(K::row(key));
    if (r == kNone || !rows_.row(r).clear(K::slot(key))) return 0;
    --size_;
    return 1;
  }
  void clear() {
    rows_.clear();
    size_ = 0;
  }

  friend bool operator==(const DenseSet& a, const DenseSet& b) {
    if (a.size_ != b.size_) return false;
    for (Key key : a)
      if (!b.contains(key)) return false;
    return true;
  }

 private:
  void skip_absent(std::size_t& row, std::size_t& slot) const {
    while (row < rows_.size()) {
      const dense_detail::Bits& bits = rows_.row(row);
      const std::size_t limit = bits.words.size() * 64;
      slot = bits.next(slot, limit);
      if (slot < limit) return;
      row = rows_.next(row);
      slot = 0;
    }
    slot = 0;
  }

  Rows rows_;
  std::size_t size_ = 0;
};

}  // namespace kez::core
