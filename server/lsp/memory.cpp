#include "server/lsp/memory.hpp"

#include <malloc.h>

#include <atomic>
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

void release_and(const std::function<void()>& release, bool give_up) {
  FreeMemoryReturner returner;
  {
    std::lock_guard lock(GUARD);
    returner = RETURNER;
    if (returner.collect != nullptr && RELEASING++ == 0) returner.at_once(true);
  }
  if (returner.collect == nullptr) {
    if (release) release();
    // The C library's heap has no pages of a thread's own to give up, and
    // its trim reaches the arenas of every thread: whoever collects next
    // gives back what this thread freed.
    if (!give_up) (void)::malloc_trim(0);
    return;
  }
  // Set back however the release ends.
  struct Leave {
    const FreeMemoryReturner& returner;
    bool give_up;
    ~Leave() {
      if (give_up && returner.give_up != nullptr) {
        returner.give_up();
      } else {
        returner.collect();
      }
      std::lock_guard lock(GUARD);
      if (--RELEASING == 0) returner.at_once(false);
    }
  } leave{returner, give_up};
  if (release) release();
}

}  // namespace

void return_free_memory(const std::function<void()>& release) { release_and(release, false); }

void give_up_thread_memory(const std::function<void()>& release) { release_and(release, true); }

namespace {

std::mutex COLLECTOR_GUARD;
std::function<void()> COLLECTOR_ASK;
std::atomic<bool> COLLECT_ASKED{false};
std::atomic<std::uint64_t> LARGE_RELEASES{0};

}  // namespace

void MainCollector::set(std::function<void()> ask) {
  std::lock_guard lock(COLLECTOR_GUARD);
  COLLECTOR_ASK = std::move(ask);
  COLLECT_ASKED.store(false);
}

void MainCollector::clear() { set({}); }

void MainCollector::request() {
  std::lock_guard lock(COLLECTOR_GUARD);
  if (!COLLECTOR_ASK || COLLECT_ASKED.exchange(true)) return;
  COLLECTOR_ASK();
}

void MainCollector::collect() {
  // Taken first: a release after this point asks again.
  COLLECT_ASKED.store(false);
  return_free_memory();
}

std::uint64_t large_release_count() { return LARGE_RELEASES.load(std::memory_order_acquire); }

void note_large_release() { LARGE_RELEASES.fetch_add(1, std::memory_order_acq_rel); }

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
