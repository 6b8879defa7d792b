#include "common/core/large_stack.hpp"

#include <pthread.h>

namespace kez::core {
namespace {

struct Job {
  void (*task)(void*);
  void* context;
};

void* thread_main(void* p) {
  auto* job = static_cast<Job*>(p);
  job->task(job->context);
  return nullptr;
}

constexpr std::size_t kSmallestUsefulStack = std::size_t{64} << 20;

}  // namespace

std::size_t run_on_large_stack(void (*task)(void*), void* context, std::size_t stack_bytes) {
  Job job{task, context};
  for (std::size_t size = stack_bytes; size >= kSmallestUsefulStack; size /= 2) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    pthread_t thread;
    bool started = pthread_attr_setstacksize(&attr, size) == 0 &&
                   pthread_create(&thread, &attr, thread_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (started) {
      pthread_join(thread, nullptr);
      return size;
    }
  }
  // No thread at all: the host is out of resources. Doing the work here is
  // still right for every input of ordinary depth.
  task(context);
  return 0;
}

}  // namespace kez::core
