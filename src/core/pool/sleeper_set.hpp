// The sleeping workers of a pool, and how they are woken.
//
// Two intrusive FIFO lists, so that going to sleep never allocates: workers
// asleep between jobs, which take any work, and workers asleep in a join,
// which take no injected job and wake when their stolen job ends. A wake-up
// goes to the worker idle the longest, preferring one that is free: a joining
// worker may find its own job done and return without taking the new work.
//
// Going to sleep has two phases: `announce` lists the worker as asleep, so
// that whoever publishes work from then on wakes it (or another sleeper); the
// worker then looks for work once more and either `withdraw`s or `wait`s.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace corvane::pool_detail {

// A worker's entry in the sleeper set; guarded by the set's lock.
struct Sleeper {
  std::condition_variable wake;
  bool sleeping = false;
  bool joining = false;  // asleep while waiting for a stolen job
  Sleeper* prev = nullptr;
  Sleeper* next = nullptr;
};

class SleeperSet {
 public:
  // Whether any worker may be asleep: a hint, read before taking the lock, so
  // that publishing work costs no lock while every worker is awake.
  bool any() const noexcept { return count_.load(std::memory_order_seq_cst) != 0; }

  void announce(Sleeper& self, bool joining) noexcept;
  void withdraw(Sleeper& self) noexcept;
  void wait(Sleeper& self) noexcept;

  // New work that any worker can take (a job on a deque).
  void wake_one() noexcept {
    if (any()) wake_first(false);
  }
  // New work that only a free worker takes (an injected job).
  void wake_one_free() noexcept {
    if (any()) wake_first(true);
  }
  // The stolen job that `sleeper` waits for has ended.
  void wake(Sleeper& sleeper) noexcept {
    if (any()) wake_if_asleep(sleeper);
  }
  void wake_all() noexcept;

 private:
  struct List {
    Sleeper* head = nullptr;
    Sleeper* tail = nullptr;
  };

  static void link(List& list, Sleeper& sleeper) noexcept;
  static void unlink(List& list, Sleeper& sleeper) noexcept;

  void wake_first(bool free_only) noexcept;
  void wake_if_asleep(Sleeper& sleeper) noexcept;
  // Under mu_.
  void leave(Sleeper& sleeper) noexcept;
  void wake_locked(Sleeper& sleeper) noexcept;

  std::mutex mu_;
  List free_;     // guarded by mu_
  List joining_;  // guarded by mu_
  std::atomic<unsigned> count_{0};
};

}  // namespace corvane::pool_detail
