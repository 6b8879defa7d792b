#include "common/core/large_stack.hpp"

#include <pthread.h>

#include <memory>

namespace kez::core {
namespace {

struct Job {
  void (*task)(void*);
  void* context;
};

// Owns the job it is given: the starting thread may have returned already.
void* task_thread(void* p) {
  const std::unique_ptr<Job> job(static_cast<Job*>(p));
  job->task(job->context);
  return nullptr;
}

constexpr std::size_t kSmallestUsefulStack = std::size_t{64} << 20;

}  // namespace

std::optional<LargeStackThread> start_on_large_stack(void (*task)(void*), void* context,
                                                     std::size_t stack_bytes) {
  for (std::size_t size = stack_bytes; size >= kSmallestUsefulStack; size /= 2) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    pthread_t thread;
    auto job = std::make_unique<Job>(Job{task, context});
    const bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                         pthread_create(&thread, &attr, task_thread, job.get()) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      job.release();
      return LargeStackThread{thread, size};
    }
  }
  return std::nullopt;
}

std::size_t run_on_large_stack(void (*task)(void*), void* context, std::size_t stack_bytes) {
  if (const auto thread = start_on_large_stack(task, context, stack_bytes)) {
    pthread_join(thread->handle, nullptr);
    return thread->stack_bytes;
  }
  // No thread at all: the host is out of resources. Doing the work here is
  // still right for every input of ordinary depth.
  task(context);
  return 0;
}

}  // namespace kez::core
