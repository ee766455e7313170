// How the rows of an all-pairs call pass from the workers that search them to
// the calling thread that takes them, and how the workers keep pace with it.
//
// The workers log runs of rows whose searches have ended; the caller reads
// the log behind them and takes each run. While it has rows to take, the
// caller needs a core of its own, so the workers keep pace with it by two
// rules, applied by a worker each time it has logged a run:
//
//   1. While the caller is more than an eighth of the cap behind, one worker
//      (never the only one still searching) sleeps: the caller is one thread
//      and needs one core, so the call keeps as many threads busy as the
//      pool has workers, whatever their number. The worker wakes once the
//      caller has taken every logged row, or once no other worker is
//      searching. A smaller backlog is the caller being busy for a moment,
//      not falling behind: stepping aside for it would cost a wake-up and
//      leave the caller idle until the next run is found, which on graphs
//      whose searches outweigh their conversion cost more than it saves.
//   2. While the caller is more than a cap of entries behind, every worker
//      sleeps until it is back to half the cap: the caller alone limits the
//      call then, and rows found further ahead would only wait in memory.
//
// A sleeping worker never waits for a caller that no longer reads the log:
// the caller marks every run it reads as taken, whether it converts its rows
// or passes over them (after a failure), and closes the hand-over when it
// stops reading, which wakes every worker for good.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace corvane {

// A run of consecutive rows whose searches have ended: found, with `entries`
// entries in all, or abandoned (entries 0) because a search among them failed.
struct EndedRows {
  std::size_t lo;
  std::size_t hi;
  std::size_t entries;
  bool found;
};

class RowHandOver {
 public:
  // Entries the caller may fall behind before every worker waits for it:
  // about 30 ms of converting, which keeps it busy while the workers wake,
  // and some 16 MiB of rows waiting.
  static constexpr std::size_t kDefaultBacklogCap = std::size_t{1} << 20;

  // Room for `capacity` runs: runs are disjoint and never empty, so one per
  // row suffices and logging one never allocates.
  explicit RowHandOver(std::size_t capacity, std::size_t backlog_cap = kDefaultBacklogCap);

  // On a worker. A worker counts as searching between these two.
  void enter_piece() noexcept;
  void leave_piece() noexcept;
  // Logs `rows` for the caller.
  void append(EndedRows rows) noexcept;
  // Logs found `rows`, then sleeps while the rules above say so.
  void hand_over(EndedRows rows) noexcept;

  // On the calling thread. Blocks until the log holds more than `seen` runs;
  // returns its size. Runs below the size returned are final and may be read
  // unlocked.
  std::size_t wait_beyond(std::size_t seen);
  const EndedRows& operator[](std::size_t i) const noexcept { return runs_[i]; }
  // The caller is done with run `rows` (its rows taken or passed over).
  void taken(const EndedRows& rows) noexcept;
  // The caller reads no more runs: no worker waits for it from now on.
  void close() noexcept;

  // For tests, which wait on these rather than on time: the workers asleep
  // now, and how many of them may wake (their condition holds).
  struct Sleepers {
    unsigned asleep;
    unsigned may_wake;
  };
  Sleepers sleepers() noexcept;

 private:
  void pace(std::unique_lock<std::mutex>& lock) noexcept;
  template <class Until>
  void sleep(std::unique_lock<std::mutex>& lock, Until until) noexcept;
  // Logs `rows`; mu_ held.
  void log(EndedRows rows) noexcept;
  bool yielder_may_wake() const noexcept { return closed_ || backlog_ == 0 || searching_ == 0; }
  bool capped_may_wake() const noexcept { return closed_ || backlog_ <= cap_ / 2; }
  // Rule 1's backlog: an eighth of the cap.
  std::size_t yield_above() const noexcept { return cap_ / 8; }

  std::unique_ptr<EndedRows[]> runs_;
  const std::size_t cap_;
  std::mutex mu_;
  std::condition_variable grown_;    // the caller waits here for runs
  std::condition_variable resumed_;  // sleeping workers wait here
  // Guarded by mu_.
  std::size_t size_ = 0;
  std::size_t backlog_ = 0;    // entries of runs logged but not yet taken
  unsigned searching_ = 0;     // workers in a piece and awake
  bool yielding_ = false;      // a worker sleeps by rule 1
  unsigned capped_ = 0;        // workers asleep by rule 2
  bool closed_ = false;
};

// Counts the calling worker as searching while it lives.
class SearchingPiece {
 public:
  explicit SearchingPiece(RowHandOver& hand_over) noexcept : hand_over_(hand_over) {
    hand_over_.enter_piece();
  }
  ~SearchingPiece() { hand_over_.leave_piece(); }
  SearchingPiece(const SearchingPiece&) = delete;
  SearchingPiece& operator=(const SearchingPiece&) = delete;

 private:
  RowHandOver& hand_over_;
};

// Closes the hand-over when it goes out of scope, however the caller leaves.
class ClosedOnExit {
 public:
  explicit ClosedOnExit(RowHandOver& hand_over) noexcept : hand_over_(hand_over) {}
  ~ClosedOnExit() { hand_over_.close(); }
  ClosedOnExit(const ClosedOnExit&) = delete;
  ClosedOnExit& operator=(const ClosedOnExit&) = delete;

 private:
  RowHandOver& hand_over_;
};

}  // namespace corvane
