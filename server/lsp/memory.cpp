#include "server/lsp/memory.hpp"

#include <malloc.h>

#include <mutex>

namespace kez::lsp {
namespace {

std::mutex GUARD;
FreeMemoryReturner RETURNER;
// Threads between the start of a release and the end of their collection.
// The allocator's schedule is one setting for the whole process: a thread
// that set it back while another was still freeing left that one's pages
// held, on a lane that then slept, for good.
unsigned RELEASING = 0;

}  // namespace

void return_free_memory(const std::function<void()>& release) {
  FreeMemoryReturner returner;
  {
    std::lock_guard lock(GUARD);
    returner = RETURNER;
    if (returner.collect != nullptr && RELEASING++ == 0) returner.at_once(true);
  }
  if (returner.collect == nullptr) {
    if (release) release();
    (void)::malloc_trim(0);
    return;
  }
  // Set back however the release ends.
  struct Leave {
    const FreeMemoryReturner& returner;
    ~Leave() {
      returner.collect();
      std::lock_guard lock(GUARD);
      if (--RELEASING == 0) returner.at_once(false);
    }
  } leave{returner};
  if (release) release();
}

int free_memory_settles_ms() {
  std::lock_guard lock(GUARD);
  return RETURNER.settles_ms;
}

void set_free_memory_returner(FreeMemoryReturner returner) {
  std::lock_guard lock(GUARD);
  if (returner.at_once == nullptr || returner.collect == nullptr) returner = {};
  RETURNER = returner;
}

}  // namespace kez::lsp
