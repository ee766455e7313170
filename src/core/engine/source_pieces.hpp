// The one place that divides a list of sources among the pool's workers.
//
// Positions [0, count) are halved through fork_join while a division budget
// lasts; a half that an idle worker took over gets a fresh budget, so work
// keeps spreading to workers that run dry. A piece that is not divided is
// handed whole to `PieceWork::run_piece` on the worker that holds it. The
// budget (a few pieces per worker, so that searches of uneven cost still even
// out) also bounds the division depth of one task, log2 of it plus one (19
// levels with 65535 workers), which the pool's stack floor counts on.
//
// Failure rule (the pool's): a failing piece ends the run with its failure
// once every piece has ended; of several, the one at the lowest positions
// wins, as each fork_join prefers the failure of its first (lower) half.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

#include "core/pool/worker_pool.hpp"

namespace corvane {

class PieceWork {
 public:
  // Runs positions [lo, hi) on the calling worker; lo < hi.
  virtual void run_piece(std::size_t lo, std::size_t hi) = 0;

 protected:
  ~PieceWork() = default;
};

// A division of [0, count) started on `pool` from a thread outside it: the
// calling thread is free until it waits. Neither copied nor moved; the
// destructor waits (dropping any failure), so that no piece outlives what it
// borrows.
class StartedPieces {
 public:
  StartedPieces(WorkerPool& pool, std::size_t count, PieceWork& work);
  StartedPieces(const StartedPieces&) = delete;
  StartedPieces& operator=(const StartedPieces&) = delete;

  // Waits at most `timeout`; whether every piece has ended.
  bool wait_for(std::chrono::nanoseconds timeout);
  // Waits until every piece has ended; then continues the run's failure.
  void wait();

 private:
  class Division;

  // One half of a division, as a task of fork_join.
  struct Half {
    Division* division = nullptr;
    std::size_t lo = 0;
    std::size_t hi = 0;
    unsigned budget = 0;
    // The worker that made the pair (-1: a thread outside the pool), and
    // whether this is the second half, which other workers may take over.
    int origin = -1;
    bool second = false;
    void operator()() const;
  };

  class Division {
   public:
    Division(WorkerPool& pool, PieceWork& work);
    unsigned fresh_budget() const noexcept { return fresh_budget_; }
    // The two halves of [lo, hi), made on the calling thread.
    std::pair<Half, Half> halves(std::size_t lo, std::size_t hi, unsigned budget) noexcept;
    void run(std::size_t lo, std::size_t hi, unsigned budget);

   private:
    WorkerPool& pool_;
    PieceWork& work_;
    unsigned fresh_budget_;
  };

  Division division_;
  Half first_;
  Half second_;
  // Last: destroyed first, so that it waits while the rest still stands.
  std::optional<pool_detail::StartedForkJoin<Half, Half>> started_;
};

}  // namespace corvane
