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
//
//   start_fork_join(first, second)   (from a thread outside the pool only)
//     Hands the pair to the pool as one job, like fork_join from outside, but
//     returns at once with a handle, so that the caller can do other work
//     while the pool runs the pair. handle.wait() blocks (no spinning) until
//     both have ended and then continues as fork_join would: the failure rule
//     is the same. The handle is neither copied nor moved; its destructor
//     waits too (dropping any failure), so the tasks never outlive what they
//     borrow. handle.wait_for(timeout) waits at most `timeout` and returns
//     whether both have ended (then wait() returns at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane {

class WorkerPool;

namespace pool_detail {

class Core;
class Worker;

// A unit of work that sits on a deque or in the injector. It lives in the
// frame of the fork_join that made it, so queuing a job never allocates.
struct Job {
  void (*execute)(Job*) noexcept;
};

// The `second` half of a fork_join on a worker: it may be stolen, and then the
// thief reports its end through `done`.
struct PendingJob : Job {
  Worker* owner = nullptr;
  std::atomic<std::uint32_t> done{0};
  std::exception_ptr error;
};

// The calling thread's worker if it is one of `core`'s workers, else null.
Worker* worker_of(const Core& core) noexcept;
// Puts `job` at the bottom of the worker's deque (and wakes a sleeper). Throws
// std::bad_alloc, with nothing queued, when the deque cannot grow.
void push(Worker& self, Job& job);
// Takes `job` back from the bottom of the deque; false if it was stolen.
bool take_back(Worker& self, Job& job) noexcept;
// Until the stolen `job` has ended, runs other work or sleeps.
void join_stolen(Worker& self, PendingJob& job) noexcept;
// Called by a thief after running `job`: marks it done and wakes its owner.
void finish_stolen(PendingJob& job) noexcept;
// A job handed in from outside the pool, with the latch its caller waits on.
struct Injected : Job {
  explicit Injected(Job& job) : inner(&job) { execute = &run; }
  static void run(Job* base) noexcept;

  Job* inner;
  Injected* next = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
};

// Queues `node` for the pool's workers; returns at once.
void inject(Core& core, Injected& node);
// Blocks until `node` has run.
void await(Injected& node) noexcept;
// Blocks until `node` has run or `timeout` has passed; whether it has run.
bool await_for(Injected& node, std::chrono::nanoseconds timeout) noexcept;

template <class F>
struct SecondJob final : PendingJob {
  SecondJob(Worker& self, F& fn) : fn_(&fn) {
    owner = &self;
    execute = &run;
  }
  static void run(Job* base) noexcept {
    auto* self = static_cast<SecondJob*>(base);
    try {
      (*self->fn_)();
    } catch (...) {
      self->error = std::current_exception();
    }
    finish_stolen(*self);
  }
  F* fn_;
};

template <class A, class B>
struct OutsideJob final : Job {
  OutsideJob(WorkerPool& pool, A& first, B& second)
      : pool_(&pool), first_(&first), second_(&second) {
    execute = &run;
  }
  static void run(Job* base) noexcept;
  WorkerPool* pool_;
  A* first_;
  B* second_;
  std::exception_ptr error;
};

template <class A, class B>
class StartedForkJoin;

}  // namespace pool_detail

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

  template <class First, class Second>
  pool_detail::StartedForkJoin<First, Second> start_fork_join(First& first, Second& second);

 private:
  template <class A, class B>
  friend class pool_detail::StartedForkJoin;

  std::unique_ptr<pool_detail::Core> core_;
};

namespace pool_detail {

template <class A, class B>
class StartedForkJoin {
 public:
  StartedForkJoin(WorkerPool& pool, A& first, B& second)
      : job_(pool, first, second), node_(job_) {
    inject(*pool.core_, node_);
  }
  ~StartedForkJoin() { await(node_); }
  StartedForkJoin(const StartedForkJoin&) = delete;
  StartedForkJoin& operator=(const StartedForkJoin&) = delete;

  bool wait_for(std::chrono::nanoseconds timeout) { return await_for(node_, timeout); }

  void wait() {
    await(node_);
    if (job_.error) std::rethrow_exception(std::exchange(job_.error, nullptr));
  }

 private:
  OutsideJob<A, B> job_;
  Injected node_;
};

}  // namespace pool_detail

template <class First, class Second>
pool_detail::StartedForkJoin<First, Second> WorkerPool::start_fork_join(First& first,
                                                                          Second& second) {
  return pool_detail::StartedForkJoin<First, Second>(*this, first, second);
}

template <class First, class Second>
void WorkerPool::fork_join(First&& first, Second&& second) {
  using A = std::remove_reference_t<First>;
  using B = std::remove_reference_t<Second>;
  pool_detail::Worker* self = pool_detail::worker_of(*core_);
  if (self == nullptr) {
    pool_detail::StartedForkJoin<A, B>(*this, first, second).wait();
    return;
  }

  pool_detail::SecondJob<B> pending(*self, second);
  pool_detail::push(*self, pending);
  std::exception_ptr first_error;
  try {
    first();
  } catch (...) {
    first_error = std::current_exception();
  }
  if (pool_detail::take_back(*self, pending)) {
    if (!first_error) {
      second();
      return;
    }
    try {
      second();
    } catch (...) {
      // `first` failed: whatever `second` produced is dropped.
    }
    std::rethrow_exception(first_error);
  }
  pool_detail::join_stolen(*self, pending);
  if (first_error) std::rethrow_exception(first_error);
  if (pending.error) std::rethrow_exception(pending.error);
}

template <class A, class B>
void pool_detail::OutsideJob<A, B>::run(Job* base) noexcept {
  auto* self = static_cast<OutsideJob*>(base);
  try {
    self->pool_->fork_join(*self->first_, *self->second_);
  } catch (...) {
    self->error = std::current_exception();
  }
}

}  // namespace corvane
