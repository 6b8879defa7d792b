#pragma once
// Memory the server has freed, handed back to the system. An allocator
// keeps what a thread freed for that thread to use again, and a thread
// that sleeps after freeing a large document's analysis would keep it for
// good: after such a release the threads that held it give it back.

#include <cstdint>
#include <functional>

namespace kez::lsp {

// Runs `release`, which frees what a large document held, then gives back
// what the calling thread's share of the allocator holds free. Pages freed
// outside such a call go back on the allocator's own schedule, which only
// the thread's later allocations advance: one that sleeps after freeing
// keeps them, so what is freed in bulk is freed inside.
void return_free_memory(const std::function<void()>& release = {});

// As `return_free_memory`, and then the calling thread gives up its share
// of the allocator: the pages it still has in use belong to no thread, and
// whichever thread frees their blocks, the next collection on any thread
// gives them back. For the threads that hand what they allocate to others
// and then wait (the transport's, the pool's): a page freed into a thread's
// own share goes back only when that thread collects, which one that waits,
// or one that runs at a lower priority on a busy processor, may not do
// for a long time. Never on the thread that collects for the others.
void give_up_thread_memory(const std::function<void()>& release = {});

// Pages of the thread that collects for the others (the server's main
// thread) that another thread freed into go back only when it collects:
// the thread that frees asks it to, and the one ask stands until `collect`
// takes it. Without a collector set, asking does nothing.
class MainCollector {
 public:
  // `ask` wakes the collecting thread; it must then call `collect`.
  static void set(std::function<void()> ask);
  static void clear();
  // Asks, unless an ask is already waiting.
  static void request();
  // On the collecting thread: gives back what it holds free.
  static void collect();
};

// Counts releases of memory a large document held: a job that ran while
// the count moved may have dropped the last hold on it, and asks the
// collector when it ends.
std::uint64_t large_release_count();
void note_large_release();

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
  // Collects, then gives up the calling thread's share; none: it collects.
  void (*give_up)() = nullptr;
  int settles_ms = 0;
};

// Set once, before the server starts; without one the C library's heap is
// trimmed. An empty returner sets that back.
void set_free_memory_returner(FreeMemoryReturner returner);

}  // namespace kez::lsp
