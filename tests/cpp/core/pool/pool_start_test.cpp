// Fails the start of a pool at each of its steps: the K-th thread start,
// alone or with the N-th allocation after it failing too, and the N-th
// allocation of the creation itself. Whatever fails, no started worker may
// outlive the pool that failed (it would run on freed memory), the failure
// must be the pool-creation failure with the system's error when a thread
// could not start, and a healthy pool must then work in the same process.
// Its own binary: it replaces pthread_create and the global operator new.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <thread>

#include "core/failure/failure.hpp"
#include "core/pool/failing_new.hpp"
#include "core/pool/thread_sanitizer.hpp"
#include "core/pool/worker_pool.hpp"

namespace {

// 0: disarmed. Otherwise the number of thread starts, from now on, until the
// one that fails.
std::atomic<int> starts_left{0};
// How many allocations after the failed start until the one that fails (0:
// none fails); armed by the failed start.
std::atomic<long> allocations_after_failed_start{0};
std::atomic<bool> start_failed{false};

}  // namespace

using failing_new::allocations_left;

// Fails the armed start as the system does when a thread's stack cannot be
// mapped.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  int left = starts_left.load();
  while (left > 0) {
    if (starts_left.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        start_failed.store(true);
        allocations_left.store(allocations_after_failed_start.load());
        return EAGAIN;
      }
      break;
    }
  }
  return next(thread, attr, start, arg);
}

namespace corvane {
namespace {

constexpr unsigned kThreads = 4;

const std::string kStartFailure =
    std::string("The global thread pool has not been initialized.: cannot start a "
                "worker thread: error ") +
    std::to_string(EAGAIN) + " (" + std::strerror(EAGAIN) + ")";
const std::string kAlreadySetUp =
    "The global thread pool has not been initialized.: the pool has already "
    "been set up and its creation failed";

void disarm() {
  starts_left.store(0);
  allocations_left.store(0);
}

// Arms the faults for one attempt; disarms them on leaving.
struct Faults {
  // `start`: the thread start that fails (0: none). `after`: the allocation
  // after the failed start that fails (0: none). `allocation`: the allocation,
  // counted from now, that fails (0: none).
  Faults(int start, long after, long allocation) {
    start_failed.store(false);
    failing_new::tripped.store(false);
    allocations_after_failed_start.store(after);
    allocations_left.store(allocation);
    starts_left.store(start);
  }
  ~Faults() { disarm(); }
};

long thread_count_of_process() {
  const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
  return std::distance(begin(tasks), end(tasks));
}

// The process's thread count once it has come down to `expected`, or after
// two seconds: a joined thread may leave the task list a moment after its
// join returned.
long threads_settled_at(long expected) {
  long count = thread_count_of_process();
  for (int i = 0; i < 200 && count != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = thread_count_of_process();
  }
  return count;
}

std::uint64_t range_sum(WorkerPool& pool, std::uint64_t lo, std::uint64_t hi) {
  if (hi - lo <= 8) {
    std::uint64_t sum = 0;
    for (std::uint64_t i = lo; i < hi; ++i) sum += i;
    return sum;
  }
  const std::uint64_t mid = lo + (hi - lo) / 2;
  std::uint64_t left = 0;
  std::uint64_t right = 0;
  pool.fork_join([&] { left = range_sum(pool, lo, mid); },
                 [&] { right = range_sum(pool, mid, hi); });
  return left + right;
}

bool healthy(WorkerPool& pool) {
  constexpr std::uint64_t n = 20000;
  return range_sum(pool, 0, n) == n * (n - 1) / 2;
}

// The threads of this process while no pool runs, taken once a first pool
// has come and gone: a sanitizer may start a thread of its own by then.
long idle_thread_count() {
  static const long count = [] {
    { WorkerPool first(1); }
    return threads_settled_at(1);
  }();
  return count;
}

// What came out of one attempt to make a pool.
struct Outcome {
  enum Kind { made, failure, bad_alloc } kind;
  std::string message;
};

// Makes a pool with `make`; disarms the faults as soon as it returns or
// fails, so that the test's own allocations never fail.
template <class Make>
Outcome attempt(Make make) {
  try {
    make();
    disarm();
    return {Outcome::made, ""};
  } catch (const Failure& f) {
    disarm();
    return {Outcome::failure, f.message()};
  } catch (const std::bad_alloc&) {
    disarm();
    return {Outcome::bad_alloc, ""};
  }
}

std::string describe(const Outcome& o) {
  switch (o.kind) {
    case Outcome::made:
      return "made";
    case Outcome::failure:
      return "failure: " + o.message;
    case Outcome::bad_alloc:
      return "bad_alloc";
  }
  return "?";
}

// A failed thread start gives the pool-creation failure with the system's
// error, whatever allocation fails after it.
TEST(PoolStart, AFailedThreadStartGivesTheCreationFailure) {
  const long idle = idle_thread_count();
  for (int start = 1; start <= static_cast<int>(kThreads); ++start) {
    // After 0: no allocation fails. Then each allocation after the failed
    // start in turn, until the creation makes no more.
    int failed_allocations = 0;
    for (long after = 0;; ++after) {
      Outcome outcome;
      bool failed_allocation = false;
      {
        Faults faults(start, after, 0);
        outcome = attempt([] { WorkerPool pool(kThreads); });
        failed_allocation = failing_new::tripped.load();
        ASSERT_TRUE(start_failed.load()) << start;
      }
      const std::string where =
          "start " + std::to_string(start) + ", allocation " + std::to_string(after);
      EXPECT_EQ(describe(outcome), "failure: " + kStartFailure) << where;
      ASSERT_EQ(threads_settled_at(idle), idle) << where;
      WorkerPool pool(3);
      ASSERT_TRUE(healthy(pool)) << where;
      if (after > 0 && !failed_allocation) break;
      failed_allocations += failed_allocation;
      ASSERT_LT(after, 1000) << "the failure path never ends without allocating";
    }
    // The report allocates: its allocations were reached and failed.
    EXPECT_GT(failed_allocations, 0) << "start " << start;
  }
}

// Every allocation of a pool's creation fails in turn, with and without a
// thread start that fails: an allocation that fails before any thread is
// started gives std::bad_alloc, and one after a failed start does not stop
// the creation failure.
TEST(PoolStart, EveryAllocationOfTheCreationMayFail) {
  const long idle = idle_thread_count();
  for (int start : {0, 1, 3}) {
    int bad_allocs = 0;
    for (long n = 1;; ++n) {
      Outcome outcome;
      bool failed_allocation = false;
      bool failed_start = false;
      {
        Faults faults(start, 0, n);
        outcome = attempt([] {
          WorkerPool pool(kThreads);
          // A made pool keeps the fault armed only for its own creation.
          allocations_left.store(0);
          if (!healthy(pool)) throw Failure("unhealthy");
        });
        failed_allocation = failing_new::tripped.load();
        failed_start = start_failed.load();
      }
      const std::string where =
          "start " + std::to_string(start) + ", allocation " + std::to_string(n);
      if (failed_start) {
        EXPECT_EQ(describe(outcome), "failure: " + kStartFailure) << where;
      } else if (failed_allocation) {
        EXPECT_EQ(describe(outcome), "bad_alloc") << where;
        ++bad_allocs;
      } else {
        EXPECT_EQ(describe(outcome), "made") << where;
      }
      ASSERT_EQ(threads_settled_at(idle), idle) << where;
      WorkerPool pool(2);
      ASSERT_TRUE(healthy(pool)) << where;
      if (!failed_allocation && (start == 0 || failed_start)) break;
      ASSERT_LT(n, 1000) << "the creation never ends without a failure";
    }
    EXPECT_GE(bad_allocs, static_cast<int>(kThreads)) << "one record per worker at least";
  }
}

// The process-wide pool, in a child per case: the first request fails with
// the system's error, the next says the pool was already set up, and a
// private pool still works.
TEST(PoolStart, TheProcessWidePoolFailsOnceAndForAll) {
  if (kThreadSanitizer) {
    GTEST_SKIP() << "fork() is not supported under the thread sanitizer";
  }
  ASSERT_EQ(::setenv("CORVANE_NUM_THREADS", std::to_string(kThreads).c_str(), 1), 0);
  for (int start : {1, 3}) {
    for (long after : {0, 1, 2, 3, 5, 8}) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::alarm(60);  // a hang ends the child with SIGALRM
        int code = 0;
        {
          Faults faults(start, after, 0);
          if (describe(attempt([] { WorkerPool::instance(); })) !=
              "failure: " + kStartFailure) {
            code |= 1;
          }
        }
        if (threads_settled_at(1) != 1) code |= 2;
        if (describe(attempt([] { WorkerPool::instance(); })) !=
            "failure: " + kAlreadySetUp) {
          code |= 4;
        }
        WorkerPool pool(2);
        if (!healthy(pool)) code |= 8;
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      const std::string where =
          "start " + std::to_string(start) + ", allocation " + std::to_string(after);
      ASSERT_TRUE(WIFEXITED(status))
          << where << ": signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      EXPECT_EQ(WEXITSTATUS(status), 0) << where;
    }
  }
}

}  // namespace
}  // namespace corvane
