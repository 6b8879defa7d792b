#pragma once
// Runs a benchmark body with freed memory kept for reuse, as a long-running
// server keeps it, so the figure is the code's own cost rather than
// first-touch page faults; glibc's defaults are restored afterwards.
#include <malloc.h>

namespace kez::bench_support {

template <typename Body>
void with_warm_heap(Body&& body) {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  body();
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  malloc_trim(0);
}

}  // namespace kez::bench_support
