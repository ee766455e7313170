// A process-wide work-stealing pool of worker threads.
//
// INTERFACE CONTRACT (the engine relies on exactly this):
//
//   WorkerPool::instance()
//     Returns the process-wide pool, creating it on first use: T workers, T from
//     the thread-count rule (thread_count.hpp). If a worker cannot be started,
//     the workers already started are told to end and joined, no pool remains,
//     and the request raises the failure
//       "The global thread pool has not been initialized.: <cause>"
//     where <cause> names the system error with its code and text. Every later
//     request raises the same first sentence with a cause saying the pool was
//     already set up (its creation failed). In a child made by fork() after the
//     pool started, instance() builds a fresh pool for the child (the parent's
//     workers do not exist there); the parent's pool object is abandoned.
//     The global pool is never destroyed; its threads end with the process.
//
//   explicit WorkerPool(unsigned threads)
//     A private pool for tests; its destructor stops and joins its workers.
//     Creation failure raises as above.
//
//   thread_count()     T.
//   current_worker()   index of the calling thread among the workers of the
//                      pool that runs it, or -1 outside any pool.
//
//   fork_join(first, second)   (two callables taking no arguments, void)
//     Runs both, possibly in parallel; returns only after both have ended.
//     On a worker of this pool: `first` runs at once on this thread while
//     `second` waits on this worker's deque where idle workers can steal it;
//     while waiting for a stolen `second` the worker runs other queued tasks.
//     On a thread outside the pool: the pair is handed to the pool as one job
//     and the caller blocks (no spinning, runs no task) until it is done.
//     Failure rule: if `first` threw, its exception continues out of fork_join
//     and whatever `second` produced is dropped; otherwise `second`'s exception
//     continues. Exceptions cross threads as std::exception_ptr, unchanged,
//     with no new report.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>

namespace corvane {

class WorkerPool {
 public:
  static WorkerPool& instance();

  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned thread_count() const noexcept;
  static int current_worker() noexcept;

  template <class First, class Second>
  void fork_join(First&& first, Second&& second);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane
