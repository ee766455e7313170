// The process-wide pool: made at the first request, never destroyed (its
// workers run until the process ends), and made afresh in a child of fork().
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>

#include "core/failure/failure.hpp"
#include "core/pool/thread_count.hpp"
#include "core/pool/worker_pool.hpp"
#include "core/pool/worker_start.hpp"

namespace corvane {
namespace {

// The pool of this process, with the one a fork() left behind in it, if any:
// that one is never used or destroyed (its locks may be in any state), only
// kept reachable.
struct ProcessPool {
  ProcessPool(unsigned threads, ProcessPool* abandoned)
      : pool(threads), abandoned(abandoned) {}
  WorkerPool pool;
  ProcessPool* abandoned;
};

constinit std::mutex global_mu;
ProcessPool* global_pool = nullptr;        // guarded by global_mu
bool global_failed = false;                // guarded by global_mu
ProcessPool* abandoned_by_fork = nullptr;  // guarded by global_mu

// The lock is held across fork() so that the child finds the state whole.
void before_fork() { global_mu.lock(); }
void after_fork_in_parent() { global_mu.unlock(); }
void after_fork_in_child() {
  // The parent's workers do not exist here; its pool is left alone and the
  // next request builds a new one.
  if (global_pool != nullptr) {
    abandoned_by_fork = global_pool;
    global_pool = nullptr;
  }
  global_mu.unlock();
}

[[maybe_unused]] const int fork_handlers_installed =
    ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child);

}  // namespace

WorkerPool& WorkerPool::instance() {
  std::lock_guard<std::mutex> lock(global_mu);
  if (global_pool != nullptr) return global_pool->pool;
  if (global_failed) {
    raise_failure(std::string(pool_detail::kNotInitialized) +
                  ": the pool has already been set up and its creation failed");
  }
  std::unique_ptr<ProcessPool> made;
  try {
    made = std::make_unique<ProcessPool>(configured_thread_count(), abandoned_by_fork);
  } catch (const Failure&) {
    // A thread start was refused. Want of memory before that (std::bad_alloc)
    // leaves nothing behind, and the next request tries again.
    global_failed = true;
    throw;
  }
  abandoned_by_fork = nullptr;
  global_pool = made.release();
  return global_pool->pool;
}

}  // namespace corvane
