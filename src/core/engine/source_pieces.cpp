#include "core/engine/source_pieces.hpp"

#include <algorithm>

namespace corvane {
namespace {

// Pieces per worker that a fresh budget allows: more pieces than workers, so
// that searches of uneven cost still even out. The budget also bounds the
// division depth of one task, which the pool's stack floor is sized for.
constexpr unsigned kBudgetPerThread = 4;
static_assert(kMaxWorkerThreads * kBudgetPerThread >> (WorkerPool::kMaxDivisionDepth - 1) == 0,
              "the division depth of the largest pool must stay within the stack rule");

}  // namespace

StartedPieces::Division::Division(WorkerPool& pool, PieceWork& work)
    : pool_(pool), work_(work), fresh_budget_(pool.thread_count() * kBudgetPerThread) {}

std::pair<StartedPieces::Half, StartedPieces::Half> StartedPieces::Division::halves(
    std::size_t lo, std::size_t hi, unsigned budget) noexcept {
  const std::size_t mid = lo + (hi - lo) / 2;
  const unsigned half = budget / 2;
  const int origin = WorkerPool::current_worker();
  return {Half{this, lo, mid, half, origin, false}, Half{this, mid, hi, half, origin, true}};
}

void StartedPieces::Division::run(std::size_t lo, std::size_t hi, unsigned budget) {
  if (lo == hi) return;
  if (hi - lo < 2 || budget == 0) {
    work_.run_piece(lo, hi);
    return;
  }
  auto [first, second] = halves(lo, hi, budget);
  pool_.fork_join(first, second);
}

void StartedPieces::Half::operator()() const {
  const bool taken_over = second && WorkerPool::current_worker() != origin;
  division->run(lo, hi, taken_over ? std::max(budget, division->fresh_budget()) : budget);
}

StartedPieces::StartedPieces(WorkerPool& pool, std::size_t count, PieceWork& work)
    : division_(pool, work) {
  if (count == 0) return;
  std::tie(first_, second_) = division_.halves(0, count, division_.fresh_budget());
  pool.start_fork_join_in(started_, first_, second_);
}

bool StartedPieces::wait_for(std::chrono::nanoseconds timeout) {
  return !started_ || started_->wait_for(timeout);
}

void StartedPieces::wait() {
  if (started_) started_->wait();
}

}  // namespace corvane
