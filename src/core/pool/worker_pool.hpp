// A process-wide work-stealing pool of worker threads.
//
// INTERFACE CONTRACT (the engine relies on exactly this):
//
//   WorkerPool::instance()
//     Returns the process-wide pool, creating it on first use: T workers, T from
//     the thread-count rule (thread_count.hpp). The start is all or nothing: if
//     a worker cannot be started, the workers already started are told to end
//     and joined before anything leaves, no pool remains, and the request
//     raises the failure
//       "The global thread pool has not been initialized.: <cause>"
//     where <cause> names the system error with its code and text; this holds
//     even when memory is short at that moment. Every later request raises the
//     same first sentence with a cause saying the pool was already set up (its
//     creation failed). A creation that ends for want of memory before any
//     thread was refused raises std::bad_alloc and leaves no trace: the next
//     request tries again. In a child made by fork() after the pool started,
//     instance() builds a fresh pool for the child (the parent's workers do not
//     exist there); the parent's pool object is abandoned. The global pool is
//     never destroyed; its threads end with the process.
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
//
//   start_fork_join(first, second)   (from a thread outside the pool only)
//     Hands the pair to the pool as one job, like fork_join from outside, but
//     returns at once with a handle, so that the caller can do other work
//     while the pool runs the pair. handle.wait() blocks (no spinning) until
//     both have ended and then continues as fork_join would: the failure rule
//     is the same. handle.wait_for(timeout) blocks at most `timeout` and says
//     whether both have ended; it rethrows nothing, so a caller can poll (for
//     an interruption, say) and still call wait() for the outcome. The handle
//     is neither copied nor moved; its destructor waits too (dropping any
//     failure), so the tasks never outlive what they borrow.
//
//   The stack rule: kMaxDivisionDepth and kMaxJobNesting.
//     A task's chain of fork_joins, one inside another on the same worker, is
//     at most kMaxDivisionDepth deep; a driver that divides its work must keep
//     within it (and checks so where it sets its division policy). A worker
//     waiting for a stolen job runs other jobs only while fewer than
//     kMaxJobNesting are on its stack. The workers' stack floor is derived
//     from both, so that no setting can make a stack too small for the work.
#pragma once

#include <memory>
#include <optional>
#include <type_traits>

#include "core/pool/pool_detail.hpp"
#include "core/pool/thread_count.hpp"  // the thread-count rule, kMaxWorkerThreads

namespace corvane {

class WorkerPool {
 public:
  // The stack rule (above).
  static constexpr unsigned kMaxDivisionDepth = 20;
  static constexpr unsigned kMaxJobNesting = 8;

  static WorkerPool& instance();

  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned thread_count() const noexcept;
  static int current_worker() noexcept;

  template <class First, class Second>
  void fork_join(First&& first, Second&& second);

  template <class First, class Second>
  pool_detail::StartedForkJoin<First, Second> start_fork_join(First& first, Second& second);
  // The same, with the handle made in `slot` (for a handle kept in an object,
  // as it can be neither copied nor moved).
  template <class First, class Second>
  void start_fork_join_in(std::optional<pool_detail::StartedForkJoin<First, Second>>& slot,
                          First& first, Second& second) {
    slot.emplace(*core_, first, second);
  }

 private:
  std::unique_ptr<pool_detail::Core> core_;
};

template <class First, class Second>
void WorkerPool::fork_join(First&& first, Second&& second) {
  using A = std::remove_reference_t<First>;
  using B = std::remove_reference_t<Second>;
  if (pool_detail::Worker* self = pool_detail::worker_of(*core_)) {
    pool_detail::fork_join_on(*self, first, second);
  } else {
    pool_detail::StartedForkJoin<A, B>(*core_, first, second).wait();
  }
}

template <class First, class Second>
pool_detail::StartedForkJoin<First, Second> WorkerPool::start_fork_join(First& first,
                                                                          Second& second) {
  return pool_detail::StartedForkJoin<First, Second>(*core_, first, second);
}

}  // namespace corvane
