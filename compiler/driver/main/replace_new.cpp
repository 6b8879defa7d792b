// The `kezc` executable's operator new and delete: small blocks from the
// process's SmallBlockHeap, everything else (and everything, should the
// heap have no room) from malloc. Only this executable and the parser's
// benchmark link it; the libraries, their tests and the language server keep
// the usual ones.
//
// Sanitizer builds keep the runtime's own operators, which check every
// allocation. (GCC names the sanitizers in macros, clang in features.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEZC_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KEZC_SANITIZED_BUILD 1
#endif
#endif

#if !defined(KEZC_SANITIZED_BUILD)

#include <cstddef>
#include <cstdlib>
#include <new>

#include "compiler/driver/small_heap/small_heap.hpp"

namespace {

using kez::driver::process_small_heap;
using kez::driver::SmallBlockHeap;
using kez::driver::this_thread_small_cache;

constexpr std::size_t kMallocAlignment = 16;

[[gnu::noinline]] void* from_malloc(std::size_t size, std::size_t align) {
  if (size == 0) size = 1;
  for (;;) {
    void* const p = align <= kMallocAlignment ? std::malloc(size)
                                              : std::aligned_alloc(align, (size + align - 1) / align * align);
    if (p != nullptr) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

// Large blocks come from the small heap's range too, as runs of its chunks:
// chunks the small blocks gave back serve them, and theirs serve small
// blocks later, instead of each side touching fresh memory of its own.
[[gnu::noinline]] void* allocate_large(std::size_t size, std::size_t align) {
  if (size >= SmallBlockHeap::kSmallestRun && align <= SmallBlockHeap::kChunkBytes) {
    if (void* const p = process_small_heap().allocate_run(this_thread_small_cache, size)) return p;
  }
  return from_malloc(size, align);
}

// Everything past the thread's own cache, out of line so the fast path
// below saves no registers.
[[gnu::noinline]] void* allocate_past_cache(std::size_t size) {
  if (size <= SmallBlockHeap::kLargestBlock) {
    if (void* const p = process_small_heap().allocate(this_thread_small_cache, size)) return p;
    return from_malloc(size, kMallocAlignment);
  }
  return allocate_large(size, kMallocAlignment);
}

void* allocate(std::size_t size) {
  if (size <= SmallBlockHeap::kLargestBlock) {
    if (void* const p = process_small_heap().allocate_cached(this_thread_small_cache, size)) return p;
  }
  return allocate_past_cache(size);
}

void* allocate(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  if (size <= SmallBlockHeap::kLargestBlock) {
    if (void* const p = process_small_heap().allocate_aligned(this_thread_small_cache, size, alignment)) return p;
    return from_malloc(size, alignment);
  }
  return allocate_large(size, alignment);
}

// Inlined into each operator delete: a jump to a shared copy would cost one
// more instruction for every free of a compile.
[[gnu::always_inline]] inline void release(void* p) noexcept {
  if (!process_small_heap().deallocate_if_owned(this_thread_small_cache, p)) std::free(p);  // nullptr included
}

// The nothrow forms: the same blocks, null where the others would throw.
template <class... How>
void* allocate_or_null(How... how) noexcept {
  try {
    return allocate(how...);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t align) { return allocate(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return allocate(size, align); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, align);
}

void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }

#endif
