#pragma once
// An owning, deep-copying pointer for the single recursive children of the
// syntax tree (operands, else branches, boxed patterns and types) and for
// large optional parts that most nodes leave out (a closure's return type, a
// match guard): one pointer in the node instead of the whole value. Copying
// a Box copies the pointee; a moved-from Box is empty. An empty Box reads as
// an absent value, with the same spelling as std::optional (`if (b)`, `*b`,
// `b->`, `has_value()`, `= std::nullopt`), and converts from one.
#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <iterator>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace kez::ast {

template <class T>
class Box {
 public:
  Box() = default;
  Box(std::nullopt_t) {}
  Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  // Only an optional of exactly T: anything else converts through T.
  template <class O>
    requires std::same_as<std::remove_cvref_t<O>, std::optional<T>>
  Box(O&& value) {
    if (value) ptr_ = std::make_unique<T>(*std::forward<O>(value));
  }
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  Box& operator=(std::nullopt_t) {
    ptr_.reset();
    return *this;
  }
  ~Box() = default;

  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_.get(); }
  T* get() const { return ptr_.get(); }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool has_value() const { return ptr_ != nullptr; }
  void reset() { ptr_.reset(); }
  template <class... Args>
  T& emplace(Args&&... args) {
    ptr_ = std::make_unique<T>(std::forward<Args>(args)...);
    return *ptr_;
  }

 private:
  std::unique_ptr<T> ptr_;
};

// A list that is almost always empty (a method call's turbofish): one
// pointer in the node, and a heap vector only once it holds something. Reads
// like a vector: size, emptiness, indexing and iteration.
template <class T>
class RareList {
 public:
  RareList() = default;
  RareList(std::vector<T> items) {
    if (!items.empty()) items_ = std::move(items);
  }

  bool empty() const { return !items_ || items_->empty(); }
  std::size_t size() const { return items_ ? items_->size() : 0; }
  T* begin() { return items_ ? items_->data() : nullptr; }
  T* end() { return items_ ? items_->data() + items_->size() : nullptr; }
  const T* begin() const { return items_ ? items_->data() : nullptr; }
  const T* end() const { return items_ ? items_->data() + items_->size() : nullptr; }
  T& operator[](std::size_t index) { return (*items_)[index]; }
  const T& operator[](std::size_t index) const { return (*items_)[index]; }
  const T& front() const { return items_->front(); }
  void push_back(T item) {
    if (!items_) items_.emplace();
    items_->push_back(std::move(item));
  }

 private:
  Box<std::vector<T>> items_;
};


// A list fixed once built whose node must stay small (a struct literal's
// path, a closure's parameters, a named type's arguments): one pointer in
// the node, and the length and the elements share a single heap block sized
// to fit, so an empty list costs nothing and a full one no spare capacity.
// Reads like a vector and converts to a span.
template <class T>
class List {
 public:
  List() = default;
  List(std::vector<T> items) {
    if (items.empty()) return;
    Head* head = allocate(items.size());
    std::uninitialized_move(items.begin(), items.end(), elements(head));
    head_ = head;
  }
  List(std::initializer_list<T> items) : List(std::vector<T>(items)) {}
  // Moves each of `items` once, straight into the list's block (a list
  // assembled elsewhere, such as the parser's pending stack).
  List(std::move_iterator<T*> first, std::move_iterator<T*> last) {
    if (first == last) return;
    Head* head = allocate(static_cast<std::size_t>(last - first));
    std::uninitialized_move(first.base(), last.base(), elements(head));
    head_ = head;
  }
  List(const List& other) {
    if (other.empty()) return;
    Head* head = allocate(other.size());
    std::uninitialized_copy(other.begin(), other.end(), elements(head));
    head_ = head;
  }
  List(List&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  List& operator=(const List& other) {
    if (this != &other) *this = List(other);
    return *this;
  }
  List& operator=(List&& other) noexcept {
    if (this != &other) {
      release();
      head_ = std::exchange(other.head_, nullptr);
    }
    return *this;
  }
  ~List() { release(); }

  std::size_t size() const { return head_ ? head_->size : 0; }
  bool empty() const { return head_ == nullptr; }
  T* data() { return head_ ? elements(head_) : nullptr; }
  const T* data() const { return head_ ? elements(head_) : nullptr; }
  T* begin() { return data(); }
  T* end() { return data() + size(); }
  const T* begin() const { return data(); }
  const T* end() const { return data() + size(); }
  T& operator[](std::size_t index) { return data()[index]; }
  const T& operator[](std::size_t index) const { return data()[index]; }
  const T& front() const { return data()[0]; }
  const T& back() const { return data()[size() - 1]; }
  operator std::span<const T>() const { return {data(), size()}; }
  friend bool operator==(const List& a, const List& b) { return std::ranges::equal(a, b); }

 private:
  struct Head {
    std::size_t size;
  };
  // A function rather than a constant: the element type may still be
  // incomplete where the list is declared (a type's own arguments).
  static constexpr std::size_t offset() {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    return alignof(T) > sizeof(Head) ? alignof(T) : sizeof(Head);
  }
  static T* elements(Head* head) {
    return std::launder(reinterpret_cast<T*>(reinterpret_cast<char*>(head) + offset()));
  }
  static const T* elements(const Head* head) { return elements(const_cast<Head*>(head)); }
  static Head* allocate(std::size_t size) {
    return ::new (::operator new(offset() + size * sizeof(T))) Head{size};
  }
  void release() {
    if (!head_) return;
    std::destroy_n(elements(head_), head_->size);
    ::operator delete(head_);
    head_ = nullptr;
  }

  Head* head_ = nullptr;
};

}  // namespace kez::ast
