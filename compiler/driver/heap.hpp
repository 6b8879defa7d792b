#pragma once
// Heap settings for a process that builds large trees once, uses them and
// exits: the compiler's command line. Not for the language server, whose
// heap lives for hours and should give memory back.

#include <memory>

namespace kez::driver {

// Keeps every thread on one heap that grows in large steps, is never
// trimmed, and asks the kernel for huge pages. A compile makes millions of
// small allocations from a worker thread; on glibc's defaults each of them
// risks a heap extension of a few pages with its own system call and page
// faults, which cost as much as the compile itself. Call once, first thing
// in `main`, before any other thread starts. Failures leave the defaults.
void tune_heap_for_batch_run();

// Whether the large structures of a run (syntax trees, tables, the code
// generator's facts) are taken apart when their phase is done; on unless
// turned off. `kezc` turns it off: it exits right after writing its files,
// and freeing millions of nodes one at a time would cost it several
// percent of a build for nothing. Tests and fuzzers keep it on, so leak
// checkers see every allocation given back.
void set_free_at_end(bool free);
bool free_at_end();

// Ends `owned`: freed, or left to the process exit when `free_at_end()` is
// off.
template <class T>
void retire(std::unique_ptr<T> owned) {
  if (!free_at_end()) static_cast<void>(owned.release());
}

}  // namespace kez::driver
