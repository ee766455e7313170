#include "pool/worker_pool.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "failure/failure.hpp"
#include "pool/thread_count.hpp"
#include "pool/work_deque.hpp"

namespace corvane {
namespace pool_detail {
namespace {

constexpr std::string_view kNotInitialized =
    "The global thread pool has not been initialized.";
constexpr std::size_t kDefaultStackBytes = std::size_t{2} * 1024 * 1024;
// The smallest worker stack: a smaller CORVANE_MIN_STACK is raised to it. A
// worker's stack holds at most kMaxJobNesting nested jobs, each with a bounded
// division depth, one search and one failure report with its backtrace. With
// 64 workers, reports with backtraces on every worker and no floor, 16 KiB
// sufficed in the optimised build and 64 KiB (not 32 KiB) under
// AddressSanitizer; the floor keeps eight times the latter for deeper nesting.
constexpr std::size_t kMinimumStackBytes = std::size_t{512} * 1024;
// Rounds an idle worker spends looking for work before it sleeps: the first
// half with a processor pause between rounds, the second half yielding.
constexpr int kSearchRounds = 64;

[[noreturn]] void machinery_fault(const char* what) noexcept {
  try {
    write_report_line(
        std::string("corvane worker pool: unexpected failure (") + what +
        "); aborting");
  } catch (...) {
  }
  std::abort();
}

void relax(int round) noexcept {
  if (round < kSearchRounds / 2) {
    for (int i = 0; i < 16; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#elif defined(__aarch64__)
      asm volatile("yield");
#endif
    }
  } else {
    std::this_thread::yield();
  }
}

// strerror_r comes in two flavours; either way, the text for `code`.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* error_text(const char* result, const char*) {
  return result;
}

std::string os_error(std::string_view what, int code) {
  char buffer[256] = {};
  const char* text = error_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  std::string cause(what);
  cause += ": error ";
  cause += std::to_string(code);
  cause += " (";
  cause += text;
  cause += ')';
  return cause;
}

// The requested worker stack size: CORVANE_MIN_STACK when it holds a number,
// else 2 MiB. Read once per process, when the first worker is started.
std::size_t requested_stack_bytes() {
  static const std::size_t bytes = [] {
    std::optional<std::uint64_t> value =
        parse_number(std::getenv("CORVANE_MIN_STACK"));
    if (!value) return kDefaultStackBytes;
    if (*value > std::numeric_limits<std::size_t>::max()) {
      return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(*value);
  }();
  return bytes;
}

// The request, raised to the pool's floor and the system minimum, and to
// whole pages when that does not overflow.
std::size_t worker_stack_bytes() {
  std::size_t bytes = std::max(requested_stack_bytes(), kMinimumStackBytes);
  long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  if (minimum > 0 && bytes < static_cast<std::size_t>(minimum)) {
    bytes = static_cast<std::size_t>(minimum);
  }
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const auto p = static_cast<std::size_t>(page);
    if (bytes % p != 0 && bytes <= std::numeric_limits<std::size_t>::max() - p) {
      bytes += p - bytes % p;
    }
  }
  return bytes;
}

// The calling thread's worker. The initial-exec model puts this pointer in
// the static TLS block that glibc sets up with each thread (and reserves room
// for in modules loaded later), so no access ever allocates. The default
// model for a loaded module is dynamic TLS, which glibc allocates on a
// thread's first access and, when that allocation fails, aborts the process.
// A module that does not fit the static reserve fails to load instead.
__attribute__((tls_model("initial-exec"))) thread_local Worker* current = nullptr;

// Nested job executions a joining worker may have on its stack before it
// stops taking other work while it waits. With the division depth of one job
// bounded too (see RangeSearch), this bounds the depth of a worker's stack.
constexpr unsigned kMaxJobNesting = 8;

}  // namespace

class Worker {
 public:
  Worker(Core& core, unsigned index)
      : core(core), index(index), rng(0x9E3779B97F4A7C15ull * (index + 1)) {}

  unsigned next_random() noexcept {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return static_cast<unsigned>(rng >> 32);
  }

  Core& core;
  const unsigned index;
  WorkDeque<Job> deque;
  std::uint64_t rng;
  pthread_t thread{};
  // Jobs running on this thread's stack, one inside another (owner only).
  unsigned nesting = 0;

  // Guarded by the sleeper set's lock.
  std::condition_variable wake;
  bool sleeping = false;
  bool joining = false;  // asleep while waiting for a stolen job
  Worker* prev_idle = nullptr;
  Worker* next_idle = nullptr;
};

void Injected::run(Job* base) noexcept {
  auto* self = static_cast<Injected*>(base);
  self->inner->execute(self->inner);
  std::lock_guard<std::mutex> lock(self->mu);
  self->finished = true;
  self->cv.notify_one();
}

// The sleeping workers. Two intrusive FIFO lists, so that going to sleep never
// allocates: workers asleep between jobs, which take any work, and workers
// asleep in a join, which take no injected job and wake when their stolen job
// ends. A wake-up goes to the worker idle the longest, preferring one that is
// free: a joining worker may find its own job done and return without taking
// the new work.
class SleeperSet {
 public:
  // Whether any worker may be asleep; a hint for the wake variants.
  bool any() const noexcept { return count_.load(std::memory_order_seq_cst) != 0; }

  // Lists `self` as asleep. From here on, whoever publishes work wakes it
  // (or another sleeper); the caller then checks once more and either
  // `withdraw`s or `wait`s.
  void announce(Worker& self, bool joining) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    self.joining = joining;
    link(joining ? joining_ : free_, self);
    self.sleeping = true;
    count_.fetch_add(1, std::memory_order_seq_cst);
  }

  void withdraw(Worker& self) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (self.sleeping) leave(self);
  }

  void wait(Worker& self) noexcept {
    std::unique_lock<std::mutex> lock(mu_);
    self.wake.wait(lock, [&] { return !self.sleeping; });
  }

  // New work that any worker can take (a job on a deque).
  void wake_one() noexcept {
    if (!any()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (Worker* worker = free_.head != nullptr ? free_.head : joining_.head) {
      wake_locked(*worker);
    }
  }

  // New work that only a free worker takes (an injected job).
  void wake_one_free() noexcept {
    if (!any()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (free_.head != nullptr) wake_locked(*free_.head);
  }

  // The stolen job that `worker` waits for has ended.
  void wake(Worker& worker) noexcept {
    if (!any()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (worker.sleeping) wake_locked(worker);
  }

  void wake_all() noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    while (free_.head != nullptr) wake_locked(*free_.head);
    while (joining_.head != nullptr) wake_locked(*joining_.head);
  }

 private:
  struct List {
    Worker* head = nullptr;
    Worker* tail = nullptr;
  };

  static void link(List& list, Worker& worker) noexcept {
    worker.prev_idle = list.tail;
    worker.next_idle = nullptr;
    if (list.tail != nullptr) {
      list.tail->next_idle = &worker;
    } else {
      list.head = &worker;
    }
    list.tail = &worker;
  }

  static void unlink(List& list, Worker& worker) noexcept {
    if (worker.prev_idle != nullptr) {
      worker.prev_idle->next_idle = worker.next_idle;
    } else {
      list.head = worker.next_idle;
    }
    if (worker.next_idle != nullptr) {
      worker.next_idle->prev_idle = worker.prev_idle;
    } else {
      list.tail = worker.prev_idle;
    }
    worker.prev_idle = worker.next_idle = nullptr;
  }

  // Under mu_.
  void leave(Worker& worker) noexcept {
    unlink(worker.joining ? joining_ : free_, worker);
    worker.sleeping = false;
    count_.fetch_sub(1, std::memory_order_seq_cst);
  }

  void wake_locked(Worker& worker) noexcept {
    leave(worker);
    worker.wake.notify_one();
  }

  std::mutex mu_;
  List free_;     // guarded by mu_
  List joining_;  // guarded by mu_
  std::atomic<unsigned> count_{0};
};

// Jobs handed in from threads outside the pool, first in, first out. The
// nodes live in the frames of the waiting callers, so queuing never allocates.
class Injector {
 public:
  // Whether a job may be waiting; a hint checked before taking the lock.
  bool any() const noexcept { return count_.load(std::memory_order_seq_cst) != 0; }

  void push(Injected& node) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (tail_ == nullptr) {
      head_ = &node;
    } else {
      tail_->next = &node;
    }
    tail_ = &node;
    count_.fetch_add(1, std::memory_order_seq_cst);
  }

  Job* take() noexcept {
    if (!any()) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    Injected* node = head_;
    if (node == nullptr) return nullptr;
    head_ = node->next;
    if (head_ == nullptr) tail_ = nullptr;
    count_.fetch_sub(1, std::memory_order_seq_cst);
    return node;
  }

 private:
  std::mutex mu_;
  Injected* head_ = nullptr;  // guarded by mu_
  Injected* tail_ = nullptr;  // guarded by mu_
  std::atomic<std::size_t> count_{0};
};

class Core {
 public:
  explicit Core(unsigned threads) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      workers_.push_back(std::make_unique<Worker>(*this, i));
    }
    start();
  }

  ~Core() { shutdown(); }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  unsigned size() const noexcept {
    return static_cast<unsigned>(workers_.size());
  }

  // May throw std::bad_alloc when the deque has to grow; nothing is queued then.
  void push(Worker& self, Job& job) {
    self.deque.push(&job);
    sleepers_.wake_one();
  }

  void inject(Injected& node) noexcept {
    injector_.push(node);
    sleepers_.wake_one_free();
  }

  // Runs jobs until `awaited` is done (a worker joining a stolen job), or for
  // good until the pool stops (awaited == null).
  void work(Worker& self, const PendingJob* awaited) noexcept {
    while (!done_or_stopping(awaited)) {
      if (Job* job = search(self, awaited)) {
        ++self.nesting;
        job->execute(job);
        --self.nesting;
      }
    }
  }

  void wake_worker(Worker& worker) noexcept { sleepers_.wake(worker); }

  WorkerPool* abandoned = nullptr;  // a pool left behind by fork()

 private:
  static void* entry(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    current = self;
    self->core.work(*self, nullptr);
    current = nullptr;
    return nullptr;
  }

  void start() {
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc != 0) fail(os_error("cannot prepare worker thread attributes", rc));
    const std::size_t stack = worker_stack_bytes();
    rc = ::pthread_attr_setstacksize(&attr, stack);
    if (rc != 0) {
      ::pthread_attr_destroy(&attr);
      fail(os_error("cannot set the worker stack size to " +
                        std::to_string(stack) + " bytes",
                    rc));
    }
    for (const std::unique_ptr<Worker>& worker : workers_) {
      rc = ::pthread_create(&worker->thread, &attr, &Core::entry, worker.get());
      if (rc != 0) {
        ::pthread_attr_destroy(&attr);
        fail(os_error("cannot start a worker thread", rc));
      }
      ++started_;
    }
    ::pthread_attr_destroy(&attr);
  }

  [[noreturn]] void fail(const std::string& cause) {
    shutdown();
    raise_failure(std::string(kNotInitialized) + ": " + cause);
  }

  void shutdown() noexcept {
    stopping_.store(true, std::memory_order_seq_cst);
    sleepers_.wake_all();
    for (unsigned i = 0; i < started_; ++i) {
      int rc = ::pthread_join(workers_[i]->thread, nullptr);
      if (rc != 0) machinery_fault("a worker thread could not be joined");
    }
    started_ = 0;
  }

  // The condition that ends `work`: the awaited job has ended, or, for a
  // worker between jobs, the pool is stopping. Sequentially consistent, as the
  // last look before sleeping must not miss a store made before a wake-up
  // that found no sleeper.
  bool done_or_stopping(const PendingJob* awaited) const noexcept {
    return awaited != nullptr ? awaited->done.load(std::memory_order_seq_cst) != 0
                              : stopping_.load(std::memory_order_seq_cst);
  }

  // A joining worker deep in nested jobs takes no more work, which bounds the
  // depth of its stack; it only waits.
  static bool may_take_work(const Worker& self, const PendingJob* awaited) noexcept {
    return awaited == nullptr || self.nesting < kMaxJobNesting;
  }

  // Looks for work for a bounded number of rounds, then sleeps until woken.
  // Returns a job, or null when the caller should check its condition again.
  Job* search(Worker& self, const PendingJob* awaited) noexcept {
    const bool may_take = may_take_work(self, awaited);
    for (int round = 0; round < kSearchRounds; ++round) {
      if (may_take) {
        if (Job* job = find_work(self, awaited == nullptr)) return job;
      }
      if (done_or_stopping(awaited)) return nullptr;
      relax(round);
    }
    sleep(self, awaited, may_take);
    return nullptr;
  }

  Job* find_work(Worker& self, bool take_injected) noexcept {
    if (Job* job = self.deque.pop()) return job;
    if (Job* job = steal(self)) return job;
    if (take_injected) return injector_.take();
    return nullptr;
  }

  Job* steal(Worker& self) noexcept {
    const unsigned n = size();
    if (n < 2) return nullptr;
    // A lost race means another thief made progress; look once more, a
    // bounded number of times.
    for (unsigned pass = 0; pass < n; ++pass) {
      bool lost = false;
      const unsigned start = self.next_random() % n;
      for (unsigned k = 0; k < n; ++k) {
        Worker& victim = *workers_[(start + k) % n];
        if (&victim == &self) continue;
        Job* job = nullptr;
        switch (victim.deque.steal(&job)) {
          case WorkDeque<Job>::StealResult::taken:
            return job;
          case WorkDeque<Job>::StealResult::lost_race:
            lost = true;
            break;
          case WorkDeque<Job>::StealResult::empty:
            break;
        }
      }
      if (!lost) return nullptr;
    }
    return nullptr;
  }

  // Whether `self` has a reason not to sleep: its condition holds, or there
  // is work it may take.
  bool work_visible(const PendingJob* awaited, bool may_take) const noexcept {
    if (done_or_stopping(awaited)) return true;
    if (!may_take) return false;
    if (awaited == nullptr && injector_.any()) return true;
    for (const std::unique_ptr<Worker>& worker : workers_) {
      if (worker->deque.looks_non_empty()) return true;
    }
    return false;
  }

  // Two phases: first announce the sleep (so that anyone who publishes work
  // from now on wakes this worker), then look once more, then sleep.
  void sleep(Worker& self, const PendingJob* awaited, bool may_take) noexcept {
    sleepers_.announce(self, awaited != nullptr);
    if (work_visible(awaited, may_take)) {
      sleepers_.withdraw(self);
      return;
    }
    sleepers_.wait(self);
  }

  std::vector<std::unique_ptr<Worker>> workers_;
  unsigned started_ = 0;
  std::atomic<bool> stopping_{false};
  Injector injector_;
  SleeperSet sleepers_;
};

Worker* worker_of(const Core& core) noexcept {
  Worker* self = current;
  return self != nullptr && &self->core == &core ? self : nullptr;
}

void push(Worker& self, Job& job) { self.core.push(self, job); }

bool take_back(Worker& self, Job& job) noexcept {
  Job* bottom = self.deque.pop();
  if (bottom == &job) return true;
  if (bottom != nullptr) {
    machinery_fault("a worker found a foreign job at the bottom of its queue");
  }
  return false;
}

void join_stolen(Worker& self, PendingJob& job) noexcept {
  self.core.work(self, &job);
}

void finish_stolen(PendingJob& job) noexcept {
  // The job lives in its owner's frame, which may end as soon as `done` is
  // set: read what is needed first.
  Worker& owner = *job.owner;
  job.done.store(1, std::memory_order_seq_cst);
  owner.core.wake_worker(owner);
}

void inject(Core& core, Injected& node) { core.inject(node); }

void await(Injected& node) noexcept {
  std::unique_lock<std::mutex> lock(node.mu);
  node.cv.wait(lock, [&] { return node.finished; });
}

bool await_for(Injected& node, std::chrono::nanoseconds timeout) noexcept {
  std::unique_lock<std::mutex> lock(node.mu);
  return node.cv.wait_for(lock, timeout, [&] { return node.finished; });
}

}  // namespace pool_detail

namespace {

// The process-wide pool. Deliberately never destroyed: its workers keep
// running until the process ends.
constinit std::mutex global_mu;
WorkerPool* global_pool = nullptr;         // guarded by global_mu
bool global_failed = false;                // guarded by global_mu
WorkerPool* abandoned_by_fork = nullptr;   // guarded by global_mu

// The lock is held across fork() so that the child finds the state whole.
void before_fork() { global_mu.lock(); }
void after_fork_in_parent() { global_mu.unlock(); }
void after_fork_in_child() {
  // The parent's workers do not exist here; its pool is left alone (its locks
  // may be in any state) and the next request builds a new one.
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
  if (global_pool != nullptr) return *global_pool;
  if (global_failed) {
    raise_failure(std::string(pool_detail::kNotInitialized) +
                  ": the pool has already been set up and its creation failed");
  }
  std::unique_ptr<WorkerPool> pool;
  try {
    pool = std::make_unique<WorkerPool>(configured_thread_count());
  } catch (const Failure&) {
    global_failed = true;
    throw;
  }
  // Keeps a pool abandoned by fork() reachable from the live one.
  pool->core_->abandoned = abandoned_by_fork;
  abandoned_by_fork = nullptr;
  global_pool = pool.release();
  return *global_pool;
}

WorkerPool::WorkerPool(unsigned threads)
    : core_(std::make_unique<pool_detail::Core>(threads)) {}

WorkerPool::~WorkerPool() = default;

unsigned WorkerPool::thread_count() const noexcept { return core_->size(); }

int WorkerPool::current_worker() noexcept {
  pool_detail::Worker* self = pool_detail::current;
  return self != nullptr ? static_cast<int>(self->index) : -1;
}

}  // namespace corvane
