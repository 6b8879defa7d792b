#pragma once
// The analysis workers: a fixed set of named threads fed from one bounded
// queue of one-shot jobs. Submitting never waits; a full queue refuses the
// job at once and the caller answers for it. Stopping closes the queue, lets
// the workers drain every job already queued and joins them in order.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/lsp/channel.hpp"

namespace kez::lsp {

// A job runs once on a worker. Should it throw, the worker logs the failure
// and calls `failed` instead, so that whoever waits on the job still gets
// its one answer (the job's payload-less result), and the worker lives on.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run() = 0;
  virtual void failed() noexcept = 0;

  // What `WorkerPool::withdraw` finds the job by: an address that stays
  // the job's alone while it is queued. None for most jobs.
  const void* key = nullptr;
};

using JobBox = std::unique_ptr<Job>;

template <class Run, class Failed>
JobBox make_job(Run run, Failed failed) {
  struct Impl final : Job {
    Impl(Run r, Failed f) : run_(std::move(r)), failed_(std::move(f)) {}
    void run() override { run_(); }
    void failed() noexcept override { failed_(); }
    Run run_;
    Failed failed_;
  };
  return std::make_unique<Impl>(std::move(run), std::move(failed));
}

// Workers for a machine with `hardware_threads` (0 when unknown): 2 to 4.
unsigned worker_count_for(unsigned hardware_threads);

// The name of the worker the calling thread is, empty on any other thread.
// Kept in full here: the system's own thread names are cut at 15 bytes.
const std::string& current_worker_name();

class WorkerPool {
 public:
  // Both counts must be greater than zero. The workers are named `name`
  // followed by a dash and their number. Workers that `yield` run at a
  // lower scheduling priority, and so do the threads they start: beside
  // the server's other threads they take a quarter of a core, and beside
  // a busy process of the machine's still as much, not next to nothing.
  WorkerPool(unsigned worker_count, std::size_t queue_capacity, std::string_view name = "kez-ide-analysis",
             bool yield = false);
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands the job back when the queue is full; the caller drops it unrun.
  std::optional<JobBox> try_execute(JobBox job);

  // Takes the queued job whose key is `key` back out of the queue, unrun;
  // none once a worker has taken it (or none was queued).
  std::optional<JobBox> withdraw(const void* key);

  // Each worker, once idle or between two jobs, clears its parse cache and
  // gives back the free memory its allocator holds for it.
  void give_back_memory();

  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }
  std::size_t queue_capacity() const { return queue_->capacity(); }

  // Stack given to each worker thread (bytes); recursive tree walks run there.
  std::size_t stack_bytes() const { return stack_bytes_; }

 private:
  struct Worker;
  std::shared_ptr<BoundedQueue<JobBox>> queue_;
  bool running_ = true;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t stack_bytes_ = 0;
};

}  // namespace kez::lsp
