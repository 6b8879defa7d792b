#pragma once
// Runs a piece of work on a thread whose stack is large enough for the
// deepest syntax tree the token budget admits. The compiler's phases walk
// trees recursively; rather than cap tree depth (which would reject valid
// programs such as a long `a + a + ...` chain) the whole pipeline runs
// inside this helper. See docs/design/deep-input.md.
#include <pthread.h>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace kez::core {

// 1 GiB of address space; pages are only committed as the stack grows.
inline constexpr std::size_t kLargeStackBytes = std::size_t{1} << 30;

// A thread started by `start_on_large_stack`; whoever holds it joins it.
struct LargeStackThread {
  pthread_t handle;
  std::size_t stack_bytes;
};

// Starts `task(context)` on a fresh thread with a stack of `stack_bytes`,
// halving the request down to 64 MiB if the system refuses it. Nothing when
// no thread could be started; the task has then not run.
std::optional<LargeStackThread> start_on_large_stack(void (*task)(void*), void* context,
                                                     std::size_t stack_bytes = kLargeStackBytes);

// Runs `task(context)` on a fresh thread with a stack of `stack_bytes`
// (halving the request down to 64 MiB if the system refuses it) and waits
// for it. Returns the stack size obtained, or 0 when no thread could be
// started, in which case the task has run on the calling thread.
std::size_t run_on_large_stack(void (*task)(void*), void* context,
                               std::size_t stack_bytes = kLargeStackBytes);

// Calls `fn()` on a large stack and returns its result. `fn` must not throw:
// an exception cannot cross back to the caller's thread.
template <class Fn>
auto run_with_large_stack(Fn&& fn, std::size_t stack_bytes = kLargeStackBytes) {
  using Result = std::invoke_result_t<Fn&>;
  if constexpr (std::is_void_v<Result>) {
    run_on_large_stack([](void* f) { (*static_cast<std::remove_reference_t<Fn>*>(f))(); }, &fn,
                       stack_bytes);
  } else {
    struct Slot {
      std::remove_reference_t<Fn>* fn;
      std::optional<Result> result;
    } slot{&fn, std::nullopt};
    run_on_large_stack([](void* p) {
      auto* s = static_cast<Slot*>(p);
      s->result.emplace((*s->fn)());
    }, &slot, stack_bytes);
    return std::move(*slot.result);
  }
}

}  // namespace kez::core
