#include "server/lsp/memory.hpp"

#include <malloc.h>

#include <atomic>

namespace kez::lsp {
namespace {

std::atomic<void (*)()> RETURNER{nullptr};

}  // namespace

void return_free_memory() {
  if (void (*returner)() = RETURNER.load(std::memory_order_acquire)) {
    returner();
    return;
  }
  (void)::malloc_trim(0);
}

void set_free_memory_returner(void (*returner)()) { RETURNER.store(returner, std::memory_order_release); }

}  // namespace kez::lsp
