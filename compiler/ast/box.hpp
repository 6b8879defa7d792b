#pragma once
// An owning, deep-copying pointer for the single recursive children of the
// syntax tree (operands, else branches, boxed patterns and types) and for
// large optional parts that most nodes leave out (a closure's return type, a
// match guard): one pointer in the node instead of the whole value. Copying
// a Box copies the pointee; a moved-from Box is empty. An empty Box reads as
// an absent value, with the same spelling as std::optional (`if (b)`, `*b`,
// `b->`, `has_value()`, `= std::nullopt`), and converts from one.
#include <concepts>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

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

}  // namespace kez::ast
