#pragma once
// Memory the server has freed, handed back to the system. An allocator
// keeps what a thread freed for that thread to use again, and a thread
// that sleeps after freeing a large document's analysis would keep it for
// good: after such a release the threads that held it give it back.

#include <functional>

namespace kez::lsp {

// Runs `release`, which frees what a large document held, then gives back
// what the calling thread's share of the allocator holds free. Pages freed
// outside such a call go back on the allocator's own schedule, which only
// the thread's later allocations advance: one that sleeps after freeing
// keeps them, so what is freed in bulk is freed inside.
void return_free_memory(const std::function<void()>& release = {});

// How long a page freed outside `return_free_memory` is kept before a
// collection can give it back; 0 when it can at once. A thread that has
// given back, and then stays idle that long, gives back once more: a page
// that another thread's free emptied, and that it took back while it
// allocated, goes only then.
int free_memory_settles_ms();

// How the allocator the program runs on gives memory back.
struct FreeMemoryReturner {
  // True: every page freed from now on goes back to the system at once;
  // false: on the allocator's own schedule again. Process-wide.
  void (*at_once)(bool on) = nullptr;
  // Gives back what the calling thread holds free.
  void (*collect)() = nullptr;
  int settles_ms = 0;
};

// Set once, before the server starts; without one the C library's heap is
// trimmed. An empty returner sets that back.
void set_free_memory_returner(FreeMemoryReturner returner);

}  // namespace kez::lsp
