#pragma once
// Large outputs held in pieces of 64 KiB instead of one buffer grown by
// doubling. A buffer of megabytes that doubles needs, each time, a fresh
// block larger than everything it held before, which an allocator can seldom
// find among the blocks a compile has freed by then, so the memory of every
// step is new and the kernel clears it page by page. Pieces of one size fit
// into any freed block of that size, and growing never copies what is held.
//
// Readers that need one contiguous string or vector join the pieces
// (`str`, `to_vector`); writers of files and hashes take them one at a time.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kez::core {

inline constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// Records appended at the end and read or changed by index.
template <class T>
class PieceList {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kPieceBytes);

 public:
  static constexpr std::size_t kPerPiece = kPieceBytes / sizeof(T);

  class const_iterator {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;
    using pointer = const T*;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    const T& operator*() const { return (*list_)[index_]; }
    const T* operator->() const { return &(*list_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }

   private:
    friend class PieceList;
    const_iterator(const PieceList* list, std::size_t index) : list_(list), index_(index) {}
    const PieceList* list_ = nullptr;
    std::size_t index_ = 0;
  };

  PieceList() = default;
  PieceList(std::initializer_list<T> items) : PieceList(std::span<const T>(items.begin(), items.size())) {}
  explicit PieceList(std::span<const T> items) { append(items); }
  PieceList(PieceList&&) noexcept = default;
  PieceList& operator=(PieceList&&) noexcept = default;
  PieceList(const PieceList& other) {
    other.for_each_piece([this](std::span<const T> piece) {
      append(piece);
      return true;
    });
  }
  PieceList& operator=(const PieceList& other) {
    if (this != &other) *this = PieceList(other);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  T& operator[](std::size_t i) { return pieces_[i / kPerPiece][i % kPerPiece]; }
  const T& operator[](std::size_t i) const { return pieces_[i / kPerPiece][i % kPerPiece]; }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& item) {
    if (size_ % kPerPiece == 0) [[unlikely]] add_piece();
    pieces_.back()[size_ % kPerPiece] = item;
    ++size_;
  }

  // push_back of each of `items` in order, a piece's worth at a time.
  void append(std::span<const T> items) {
    while (!items.empty()) {
      if (size_ % kPerPiece == 0) add_piece();
      const std::size_t at = size_ % kPerPiece;
      const std::size_t n = std::min(kPerPiece - at, items.size());
      std::copy_n(items.data(), n, pieces_.back().get() + at);
      size_ += n;
      items = items.subspan(n);
    }
  }

  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

  // Calls `f` with the records of each piece in order while it returns
  // true; false when `f` stopped it. The loop over a piece's records is the
  // caller's, with no index to split per record.
  template <class F>
  bool for_each_piece(F&& f) const {
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      if (!f(std::span<const T>(pieces_[p].get(), std::min(kPerPiece, size_ - p * kPerPiece)))) return false;
    }
    return true;
  }
  template <class F>
  bool for_each_piece(F&& f) {
    for (std::size_t p = 0; p < pieces_.size(); ++p) {
      if (!f(std::span<T>(pieces_[p].get(), std::min(kPerPiece, size_ - p * kPerPiece)))) return false;
    }
    return true;
  }

  std::vector<T> to_vector() const {
    std::vector<T> out;
    out.reserve(size_);
    for_each_piece([&out](std::span<const T> piece) {
      out.insert(out.end(), piece.begin(), piece.end());
      return true;
    });
    return out;
  }

  friend bool operator==(const PieceList& a, const PieceList& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t p = 0; p < a.pieces_.size(); ++p) {
      const std::size_t count = std::min(kPerPiece, a.size_ - p * kPerPiece);
      for (std::size_t i = 0; i < count; ++i) {
        if (!(a.pieces_[p][i] == b.pieces_[p][i])) return false;
      }
    }
    return true;
  }

 private:
  [[gnu::noinline]] void add_piece() { pieces_.push_back(std::make_unique_for_overwrite<T[]>(kPerPiece)); }

  std::vector<std::unique_ptr<T[]>> pieces_;
  std::size_t size_ = 0;
};

// Text appended at the end, with room to put a short head in front.
class PieceText {
 public:
  PieceText() = default;
  explicit PieceText(std::string_view text) { append(text); }
  PieceText(PieceText&&) noexcept = default;
  PieceText& operator=(PieceText&&) noexcept = default;
  PieceText(const PieceText& other) {
    other.for_each_piece([this](std::string_view piece) {
      append(piece);
      return true;
    });
  }
  PieceText& operator=(const PieceText& other) {
    if (this != &other) *this = PieceText(other);
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool starts_with(char c) const {
    for (const Piece& piece : pieces_) {
      if (piece.size != 0) return piece.bytes[0] == c;
    }
    return false;
  }

  void append(std::string_view text) {
    while (!text.empty()) {
      const std::span<char> free = room();
      const std::size_t n = std::min(free.size(), text.size());
      std::memcpy(free.data(), text.data(), n);
      grew(n);
      text.remove_prefix(n);
    }
  }

  // Puts `text` before everything held, as a piece of its own: the pieces
  // already written are not moved.
  void prepend(std::string_view text) {
    if (text.empty()) return;
    Piece head{std::make_unique_for_overwrite<char[]>(text.size()), text.size(), text.size()};
    std::memcpy(head.bytes.get(), text.data(), text.size());
    pieces_.insert(pieces_.begin(), std::move(head));
    size_ += text.size();
  }

  // For a writer that copies into the pieces itself: the unwritten rest of
  // the last piece (a new piece when it is full), of which `grew` then
  // counts the bytes written. Never empty.
  std::span<char> room() {
    if (pieces_.empty() || pieces_.back().size == pieces_.back().capacity) {
      pieces_.push_back(Piece{std::make_unique_for_overwrite<char[]>(kPieceBytes), 0, kPieceBytes});
    }
    Piece& last = pieces_.back();
    return {last.bytes.get() + last.size, last.capacity - last.size};
  }
  void grew(std::size_t written) {
    pieces_.back().size += written;
    size_ += written;
  }

  // Calls `f` with each non-empty piece in order while it returns true;
  // false when `f` stopped it.
  template <class F>
  bool for_each_piece(F&& f) const {
    for (const Piece& piece : pieces_) {
      if (piece.size != 0 && !f(std::string_view(piece.bytes.get(), piece.size))) return false;
    }
    return true;
  }

  std::string str() const {
    std::string out;
    out.reserve(size_);
    for_each_piece([&out](std::string_view piece) {
      out += piece;
      return true;
    });
    return out;
  }

  friend bool operator==(const PieceText& a, std::string_view b) {
    if (a.size_ != b.size()) return false;
    return a.for_each_piece([&b](std::string_view piece) {
      const bool same = b.starts_with(piece);
      b.remove_prefix(piece.size());
      return same;
    });
  }
  friend bool operator==(const PieceText& a, const PieceText& b) { return a.size_ == b.size_ && a == b.str(); }

 private:
  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

}  // namespace kez::core
