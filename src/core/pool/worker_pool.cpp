// The scheduling core: the workers, how they find work (their own deque, a
// steal, the injector), how they go to sleep, and the start and stop of a
// pool's threads.
#include "core/pool/worker_pool.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/failure/failure.hpp"
#include "core/pool/injector.hpp"
#include "core/pool/sleeper_set.hpp"
#include "core/pool/work_deque.hpp"
#include "core/pool/worker_start.hpp"

namespace corvane {
namespace pool_detail {
namespace {

// Rounds an idle worker spends looking for work before it sleeps: the first
// half with a processor pause between rounds, the second half yielding.
constexpr int kSearchRounds = 64;

[[noreturn]] void machinery_fault(const char* what) noexcept {
  try {
    write_report_line(std::string("corvane worker pool: unexpected failure (") + what +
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

// The calling thread's worker. The initial-exec model puts this pointer in
// the static TLS block that glibc sets up with each thread (and reserves room
// for in modules loaded later), so no access ever allocates. The default
// model for a loaded module is dynamic TLS, which glibc allocates on a
// thread's first access and, when that allocation fails, aborts the process.
// A module that does not fit the static reserve fails to load instead.
__attribute__((tls_model("initial-exec"))) thread_local Worker* current = nullptr;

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
  Sleeper sleeper;
};

class Core {
 public:
  // All or nothing: whatever leaves the constructor (a refused thread start,
  // want of memory), no worker it started is still running.
  explicit Core(unsigned threads) {
    if (threads == 0) threads = 1;
    workers_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) {
      workers_.push_back(std::make_unique<Worker>(*this, i));
    }
    try {
      start();
    } catch (...) {
      shutdown();
      throw;
    }
  }

  ~Core() { shutdown(); }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  unsigned size() const noexcept { return static_cast<unsigned>(workers_.size()); }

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

  void wake_worker(Worker& worker) noexcept { sleepers_.wake(worker.sleeper); }

 private:
  static void* entry(void* arg) {
    auto* self = static_cast<Worker*>(arg);
    current = self;
    self->core.work(*self, nullptr);
    current = nullptr;
    return nullptr;
  }

  void start() {
    WorkerStarter starter;
    for (const std::unique_ptr<Worker>& worker : workers_) {
      starter.start(worker->thread, &Core::entry, worker.get());
      ++started_;
    }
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
  // depth of its stack (the stack rule); it only waits.
  static bool may_take_work(const Worker& self, const PendingJob* awaited) noexcept {
    return awaited == nullptr || self.nesting < WorkerPool::kMaxJobNesting;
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

  // Announces the sleep first, so that anyone who publishes work from then on
  // wakes this worker, then looks once more, then sleeps.
  void sleep(Worker& self, const PendingJob* awaited, bool may_take) noexcept {
    sleepers_.announce(self.sleeper, awaited != nullptr);
    if (work_visible(awaited, may_take)) {
      sleepers_.withdraw(self.sleeper);
      return;
    }
    sleepers_.wait(self.sleeper);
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

void join_stolen(Worker& self, PendingJob& job) noexcept { self.core.work(self, &job); }

void finish_stolen(PendingJob& job) noexcept {
  // The job lives in its owner's frame, which may end as soon as `done` is
  // set: read what is needed first.
  Worker& owner = *job.owner;
  job.done.store(1, std::memory_order_seq_cst);
  owner.core.wake_worker(owner);
}

void inject(Core& core, Injected& node) noexcept { core.inject(node); }

}  // namespace pool_detail

WorkerPool::WorkerPool(unsigned threads)
    : core_(std::make_unique<pool_detail::Core>(threads)) {}

WorkerPool::~WorkerPool() = default;

unsigned WorkerPool::thread_count() const noexcept { return core_->size(); }

int WorkerPool::current_worker() noexcept {
  pool_detail::Worker* self = pool_detail::current;
  return self != nullptr ? static_cast<int>(self->index) : -1;
}

}  // namespace corvane
