// The server's allocator: every `new` and `delete` of the process goes to
// mimalloc. On the cold load the C library's heap spent much of its time
// growing itself while the main thread and the lowering helpers allocated
// at once, and a large document's syntax trees and bodies held nearly twice
// the memory under it. Linked into the `kez-lsp` executable only; the
// libraries and the programs that test them keep the C library's heap.
#include <mimalloc-new-delete.h>
#include <mimalloc.h>

#include "server/lsp/memory.hpp"

namespace {

// A forced collection takes in what other threads freed into this thread's
// pages, and hands every page left empty back to the system at once.
// The delay as the allocator starts, read before any collection sets it
// aside: two threads collecting at once would otherwise each restore what
// the other had set, and the delay could stay at none for good.
const long DECOMMIT_DELAY = mi_option_get(mi_option_decommit_delay);

const bool RETURNER_SET = [] {
  kez::lsp::set_free_memory_returner([] {
    // Pages freed while the delay runs are given back only once it has
    // run out and the thread allocates again; a thread that sleeps after
    // a large release would keep them. With no delay, the collection
    // gives them back at once. While two threads collect at once, one of
    // them may find the delay back and give its pages back after it.
    mi_option_set(mi_option_decommit_delay, 0);
    mi_collect(true);
    mi_option_set(mi_option_decommit_delay, DECOMMIT_DELAY);
  });
  return true;
}();

}  // namespace
