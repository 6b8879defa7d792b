#pragma once
// The steps this thread has taken in the server's walks and lookups whose
// cost once grew with the square of their input, or worse: scopes entered
// and probed for a name, ancestors and path segments walked, ranges visited
// to find those holding an offset, module items scanned, states an ignore
// pattern stepped through. Tests take the steps of one piece of work at two
// sizes and check they grow in proportion to the input: a count no load on
// the machine can change, where a time can. Nothing else reads it.
#include <cstdint>

namespace kez::analysis {

inline thread_local std::uint64_t work_steps = 0;

inline void count_work(std::uint64_t steps = 1) { work_steps += steps; }

// The steps `work` takes on this thread.
template <class Work>
std::uint64_t steps_of(Work&& work) {
  const std::uint64_t before = work_steps;
  work();
  return work_steps - before;
}

}  // namespace kez::analysis
