#include "common/core/large_stack.hpp"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>

namespace kez::core {
namespace {

struct Job {
  void (*task)(void*);
  void* context;
};

// Runs a job its starter keeps alive until the join.
void* run_job(void* p) {
  const Job* job = static_cast<const Job*>(p);
  job->task(job->context);
  return nullptr;
}

// Owns the job it is given: the starting thread may have returned already.
void* task_thread(void* p) {
  const std::unique_ptr<Job> job(static_cast<Job*>(p));
  return run_job(job.get());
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

namespace {

// A stack of our own for a thread the caller joins at once. The C library
// frees the pages of a stack it made when the thread ends, a call over the
// whole gigabyte that costs more than a small compile's own system time;
// a stack handed to it is left alone and is unmapped here after the join.
struct OwnStack {
  // One inaccessible page below the stack stops an overflow as the C
  // library's own guard page would.
  const std::size_t guard = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t size;
  void* base = MAP_FAILED;

  explicit OwnStack(std::size_t bytes) : size(bytes) {
    base = mmap(nullptr, guard + size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (base != MAP_FAILED && mprotect(usable(), size, PROT_READ | PROT_WRITE) != 0) {
      munmap(base, guard + size);
      base = MAP_FAILED;
    }
  }
  OwnStack(const OwnStack&) = delete;
  OwnStack& operator=(const OwnStack&) = delete;
  ~OwnStack() {
    if (base != MAP_FAILED) munmap(base, guard + size);
  }
  void* usable() const { return static_cast<char*>(base) + guard; }
};

}  // namespace

std::size_t run_on_large_stack(void (*task)(void*), void* context, std::size_t stack_bytes) {
  for (std::size_t size = stack_bytes; size >= kSmallestUsefulStack; size /= 2) {
    const OwnStack stack(size);
    if (stack.base == MAP_FAILED) continue;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) break;
    pthread_t thread;
    Job job{task, context};
    const bool started = pthread_attr_setstack(&attr, stack.usable(), stack.size) == 0 &&
                         pthread_create(&thread, &attr, run_job, &job) == 0;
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
