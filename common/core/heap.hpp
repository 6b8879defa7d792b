#pragma once
// Heap settings for a process that builds large trees once, uses them and
// exits: the compiler's command line. Not for the language server, whose
// heap lives for hours and should give memory back.

namespace kez::core {

// Keeps every thread on one heap that grows in large steps, is never
// trimmed, and asks the kernel for huge pages. A compile makes millions of
// small allocations from a worker thread; on glibc's defaults each of them
// risks a heap extension of a few pages with its own system call and page
// faults, which cost as much as the compile itself. Call once, first thing
// in `main`, before any other thread starts. Failures leave the defaults.
void tune_heap_for_batch_run();

}  // namespace kez::core
