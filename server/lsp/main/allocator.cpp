// The server's allocator: every `new` and `delete` of the process goes to
// mimalloc. On the cold load the C library's heap spent much of its time
// growing itself while the main thread and the lowering helpers allocated
// at once, and a large document's syntax trees and bodies held nearly twice
// the memory under it. Linked into the `kez-lsp` executable only; the
// libraries and the programs that test them keep the C library's heap.
#include <mimalloc-new-delete.h>
#include <mimalloc.h>

#include <sys/prctl.h>

#include "server/lsp/memory.hpp"

namespace {

// The delay as the allocator starts. A page freed while it is in force is
// only marked, and given back once the delay has run out and its thread
// works in the same part of the heap again; neither the allocator's
// collection nor the end of the delay gives it back by itself. With no
// delay a page goes back as it is freed: every free then costs a call to
// the system, so only bulk releases run so.
const long DECOMMIT_DELAY = mi_option_get(mi_option_decommit_delay);

// Above the sizes the allocator keeps a freed page of for reuse.
constexpr std::size_t kSpanBytes = std::size_t{1} << 20;

void collect() {
  // Forced: takes in what other threads freed into this thread's pages,
  // and gives back the free parts of the pages no thread owns any more.
  mi_collect(true);
  // Pages marked under the delay, once it has run out, go back when a page
  // of their part of the heap is freed, and not by the collection: a block
  // of this size takes a span of the thread's heap, and freed at once,
  // gives it back with them.
  mi_free(mi_malloc(kSpanBytes));
}

const bool RETURNER_SET = [] {
  // The allocator asks for huge pages on the spans it commits for a large
  // block. Such a page stays whole while any part of it is in use: after a
  // large document closed, one small block kept 2 MB resident. The heap of
  // a server that holds tens of megabytes gains little from them.
  (void)::prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  kez::lsp::set_free_memory_returner({
      .at_once = [](bool on) { mi_option_set(mi_option_decommit_delay, on ? 0 : DECOMMIT_DELAY); },
      .collect = collect,
      // The thread's pages still in use are left to no thread; the next
      // thread that collects gives each back once its blocks are freed,
      // and the next that allocates may take them over. The thread starts
      // a share afresh when it allocates again.
      .give_up =
          [] {
            collect();
            mi_thread_done();
          },
      // The delay, what each later free extends it by, and room.
      .settles_ms = static_cast<int>(2 * DECOMMIT_DELAY + 10),
  });
  return true;
}();

}  // namespace
