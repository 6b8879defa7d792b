#pragma once
// Lowering and the syntactic walks recurse along the syntax tree, whose
// operator and postfix chains can be hundreds of thousands of nodes deep.
// `deep_call` counts the nesting of such recursions; the first time it gets
// deep, and again whenever a large stack fills up, the rest of the work
// continues on a fresh large stack. Ordinary programs never leave the
// caller's stack.
#include <cstddef>
#include <type_traits>
#include <utility>

#include "common/core/large_stack.hpp"

namespace kez::ast {

struct DeepCallState {
  std::size_t depth = 0;
  std::size_t next_switch = 256;
};
// The compiler walks and lowers on one thread at a time; a switch runs its
// work on another thread while the caller waits, so the count stays
// consistent. Only the compiler links this folder; the language server has
// walks of its own.
DeepCallState& deep_call_state();

// Levels one large stack is trusted with (a level is a few small frames).
inline constexpr std::size_t kLevelsPerLargeStack = 100000;

template <class Fn>
auto deep_call(Fn&& fn) -> std::invoke_result_t<Fn&> {
  DeepCallState& state = deep_call_state();
  struct Leave {
    DeepCallState& s;
    ~Leave() { --s.depth; }
  } leave{state};
  if (++state.depth != state.next_switch) return fn();
  const std::size_t saved = state.next_switch;
  state.next_switch = state.depth + kLevelsPerLargeStack;
  if constexpr (std::is_void_v<std::invoke_result_t<Fn&>>) {
    core::run_with_large_stack(fn);
    state.next_switch = saved;
  } else {
    auto result = core::run_with_large_stack(fn);
    state.next_switch = saved;
    return result;
  }
}

}  // namespace kez::ast
