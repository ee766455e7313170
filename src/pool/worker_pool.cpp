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

#include "engine/failure.hpp"
#include "pool/thread_count.hpp"
#include "pool/work_deque.hpp"

namespace corvane {
namespace pool_detail {
namespace {

constexpr std::string_view kNotInitialized =
    "The global thread pool has not been initialized.";
constexpr std::size_t kDefaultStackBytes = std::size_t{2} * 1024 * 1024;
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

// The request, raised to the system minimum and to whole pages when that
// does not overflow.
std::size_t worker_stack_bytes() {
  std::size_t bytes = requested_stack_bytes();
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

thread_local Worker* current = nullptr;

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
  // Guarded by the core's sleep lock.
  std::condition_variable wake;
  bool sleeping = false;
};

void Injected::run(Job* base) noexcept {
  auto* self = static_cast<Injected*>(base);
  self->inner->execute(self->inner);
  std::lock_guard<std::mutex> lock(self->mu);
  self->finished = true;
  self->cv.notify_one();
}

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

  void push(Worker& self, Job& job) noexcept {
    try {
      self.deque.push(&job);
    } catch (...) {
      machinery_fault("a worker could not grow its job queue");
    }
    wake_one();
  }

  void inject(Injected& node) {
    {
      std::lock_guard<std::mutex> lock(inject_mu_);
      if (inject_tail_ == nullptr) {
        inject_head_ = &node;
      } else {
        inject_tail_->next = &node;
      }
      inject_tail_ = &node;
      injected_.fetch_add(1, std::memory_order_seq_cst);
    }
    // Only workers that are not in the middle of a join take injected jobs,
    // so every sleeper is woken rather than one that might not take it.
    wake_all();
  }

  // Runs jobs until `awaited` is done (a worker joining a stolen job), or for
  // good until the pool stops (awaited == null).
  void work(Worker& self, const PendingJob* awaited) noexcept {
    while (true) {
      if (awaited != nullptr) {
        if (awaited->done.load(std::memory_order_acquire) != 0) return;
      } else if (stopping_.load(std::memory_order_acquire)) {
        return;
      }
      if (Job* job = search(self, awaited)) job->execute(job);
    }
  }

  void wake_worker(Worker& worker) noexcept {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard<std::mutex> lock(sleep_mu_);
    if (worker.sleeping) {
      leave_idle(worker);
      worker.wake.notify_one();
    }
  }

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
    wake_all();
    for (unsigned i = 0; i < started_; ++i) {
      int rc = ::pthread_join(workers_[i]->thread, nullptr);
      if (rc != 0) machinery_fault("a worker thread could not be joined");
    }
    started_ = 0;
  }

  // Looks for work for a bounded number of rounds, then sleeps until woken.
  // Returns a job, or null when the caller should check its condition again.
  Job* search(Worker& self, const PendingJob* awaited) noexcept {
    for (int round = 0; round < kSearchRounds; ++round) {
      if (Job* job = find_work(self, awaited == nullptr)) return job;
      if (awaited != nullptr
              ? awaited->done.load(std::memory_order_acquire) != 0
              : stopping_.load(std::memory_order_acquire)) {
        return nullptr;
      }
      relax(round);
    }
    sleep(self, awaited);
    return nullptr;
  }

  Job* find_work(Worker& self, bool take_injected) noexcept {
    if (Job* job = self.deque.pop()) return job;
    if (Job* job = steal(self)) return job;
    if (take_injected) return take_injected_job();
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

  Job* take_injected_job() noexcept {
    if (injected_.load(std::memory_order_seq_cst) == 0) return nullptr;
    std::lock_guard<std::mutex> lock(inject_mu_);
    Injected* node = inject_head_;
    if (node == nullptr) return nullptr;
    inject_head_ = node->next;
    if (inject_head_ == nullptr) inject_tail_ = nullptr;
    injected_.fetch_sub(1, std::memory_order_seq_cst);
    return node;
  }

  bool work_visible(const PendingJob* awaited) const noexcept {
    if (awaited != nullptr) {
      if (awaited->done.load(std::memory_order_seq_cst) != 0) return true;
    } else if (stopping_.load(std::memory_order_seq_cst) ||
               injected_.load(std::memory_order_seq_cst) > 0) {
      return true;
    }
    for (const std::unique_ptr<Worker>& worker : workers_) {
      if (worker->deque.looks_non_empty()) return true;
    }
    return false;
  }

  // Two phases: first announce the sleep (so that anyone who publishes work
  // from now on wakes this worker), then look once more, then sleep.
  void sleep(Worker& self, const PendingJob* awaited) noexcept {
    {
      std::lock_guard<std::mutex> lock(sleep_mu_);
      idle_.push_back(&self);
      self.sleeping = true;
      sleepers_.fetch_add(1, std::memory_order_seq_cst);
    }
    const bool stay_up = work_visible(awaited);
    std::unique_lock<std::mutex> lock(sleep_mu_);
    if (stay_up) {
      if (self.sleeping) leave_idle(self);
      return;
    }
    self.wake.wait(lock, [&] { return !self.sleeping; });
  }

  // Under sleep_mu_.
  void leave_idle(Worker& worker) noexcept {
    auto it = std::find(idle_.begin(), idle_.end(), &worker);
    if (it == idle_.end()) machinery_fault("a sleeping worker was not listed");
    idle_.erase(it);
    worker.sleeping = false;
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }

  void wake_one() noexcept {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    std::lock_guard<std::mutex> lock(sleep_mu_);
    if (idle_.empty()) return;
    Worker& worker = *idle_.back();
    leave_idle(worker);
    worker.wake.notify_one();
  }

  void wake_all() noexcept {
    std::lock_guard<std::mutex> lock(sleep_mu_);
    while (!idle_.empty()) {
      Worker& worker = *idle_.back();
      leave_idle(worker);
      worker.wake.notify_one();
    }
  }

  std::vector<std::unique_ptr<Worker>> workers_;
  unsigned started_ = 0;
  std::atomic<bool> stopping_{false};

  std::mutex inject_mu_;
  Injected* inject_head_ = nullptr;  // guarded by inject_mu_
  Injected* inject_tail_ = nullptr;  // guarded by inject_mu_
  std::atomic<std::size_t> injected_{0};

  std::mutex sleep_mu_;
  std::vector<Worker*> idle_;  // guarded by sleep_mu_
  std::atomic<unsigned> sleepers_{0};
};

Worker* worker_of(const Core& core) noexcept {
  Worker* self = current;
  return self != nullptr && &self->core == &core ? self : nullptr;
}

void push(Worker& self, Job& job) noexcept { self.core.push(self, job); }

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

void run_outside(Core& core, Job& job) {
  Injected node(job);
  inject(core, node);
  await(node);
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
