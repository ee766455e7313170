#include <algorithm>

#include "engine/graph.hpp"
#include "engine/search.hpp"
#include "pool/worker_pool.hpp"

namespace corvane {
namespace {

// Fills rows[lo, hi) with the searches from those node indices. A range is
// halved through fork_join while its division budget lasts; a half that an
// idle worker took over gets a fresh budget, so work keeps spreading to
// workers that run dry. A piece that is not divided is searched in index
// order on one thread and stops at its first failure.
class RangeSearch {
 public:
  RangeSearch(const Graph& graph, std::optional<double> cutoff, WorkerPool& pool,
              std::vector<DistanceMap>& rows)
      : graph_(graph), cutoff_(cutoff), pool_(pool), rows_(rows),
        fresh_budget_(pool.thread_count() * kBudgetPerThread) {}

  void run(std::size_t lo, std::size_t hi) { run(lo, hi, fresh_budget_); }

 private:
  // More pieces than workers, so that searches of uneven cost still even out.
  static constexpr unsigned kBudgetPerThread = 4;

  void run(std::size_t lo, std::size_t hi, unsigned budget) {
    if (hi - lo < 2 || budget == 0) {
      for (std::size_t i = lo; i < hi; ++i) {
        rows_[i] = search_row(graph_, static_cast<NodeIndex>(i), cutoff_);
      }
      return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    const unsigned half = budget / 2;
    const int origin = WorkerPool::current_worker();
    pool_.fork_join(
        [&] { run(lo, mid, half); },
        [&] {
          const bool taken_over = WorkerPool::current_worker() != origin;
          run(mid, hi, taken_over ? std::max(half, fresh_budget_) : half);
        });
  }

  const Graph& graph_;
  std::optional<double> cutoff_;
  WorkerPool& pool_;
  std::vector<DistanceMap>& rows_;
  unsigned fresh_budget_;
};

}  // namespace

AllPairsLengths Graph::all_pairs_dijkstra_path_length(
    std::optional<double> cutoff) const {
  return all_pairs_dijkstra_path_length(cutoff, WorkerPool::instance());
}

AllPairsLengths Graph::all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                                      WorkerPool& pool) const {
  const std::size_t n = node_count();
  std::vector<DistanceMap> rows(n);
  if (n < 2) {
    // Not worth a hand-over: the calling thread searches by itself.
    for (std::size_t i = 0; i < n; ++i) rows[i] = search_row(*this, static_cast<NodeIndex>(i), cutoff);
  } else {
    RangeSearch(*this, cutoff, pool, rows).run(0, n);
  }
  return AllPairsLengths{ids_, std::move(rows)};
}

}  // namespace corvane
