// What the templates of worker_pool.hpp are made of: the jobs a fork_join
// queues, the handle of a started fork_join, and the calls through which they
// reach the pool's core (worker_pool.cpp) and its injector (injector.cpp).
// Only the pool itself uses these names.
//
// Every job lives in the frame of the fork_join that made it, which waits
// until the job has ended: queuing a job never allocates.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <utility>

namespace corvane::pool_detail {

class Core;
class Worker;

// A unit of work that sits on a deque or in the injector.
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
  bool finished = false;  // guarded by mu
};

// Queues `node` for the pool's workers; returns at once.
void inject(Core& core, Injected& node) noexcept;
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

// fork_join on `self`, a worker of the pool.
template <class A, class B>
void fork_join_on(Worker& self, A& first, B& second) {
  SecondJob<B> pending(self, second);
  push(self, pending);
  std::exception_ptr first_error;
  try {
    first();
  } catch (...) {
    first_error = std::current_exception();
  }
  if (take_back(self, pending)) {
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
  join_stolen(self, pending);
  if (first_error) std::rethrow_exception(first_error);
  if (pending.error) std::rethrow_exception(pending.error);
}

// The pair of a fork_join handed in from outside; it runs on a worker of
// `core`, since only those take injected jobs.
template <class A, class B>
struct OutsideJob final : Job {
  OutsideJob(Core& core, A& first, B& second)
      : core_(&core), first_(&first), second_(&second) {
    execute = &run;
  }
  static void run(Job* base) noexcept {
    auto* self = static_cast<OutsideJob*>(base);
    try {
      fork_join_on(*worker_of(*self->core_), *self->first_, *self->second_);
    } catch (...) {
      self->error = std::current_exception();
    }
  }
  Core* core_;
  A* first_;
  B* second_;
  std::exception_ptr error;
};

// The handle of start_fork_join (see worker_pool.hpp).
template <class A, class B>
class StartedForkJoin {
 public:
  StartedForkJoin(Core& core, A& first, B& second)
      : job_(core, first, second), node_(job_) {
    inject(core, node_);
  }
  ~StartedForkJoin() { await(node_); }
  StartedForkJoin(const StartedForkJoin&) = delete;
  StartedForkJoin& operator=(const StartedForkJoin&) = delete;

  void wait() {
    await(node_);
    if (job_.error) std::rethrow_exception(std::exchange(job_.error, nullptr));
  }

  bool wait_for(std::chrono::nanoseconds timeout) noexcept {
    return await_for(node_, timeout);
  }

 private:
  OutsideJob<A, B> job_;
  Injected node_;
};

}  // namespace corvane::pool_detail
