#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "engine/graph.hpp"
#include "engine/search.hpp"
#include "failure/failure.hpp"
#include "pool/worker_pool.hpp"

namespace corvane {
namespace {

// The search states of one call: one per worker of the pool, indexed by
// WorkerPool::current_worker(). Each is sized by its own thread on its first
// search, inside a task, so that a std::bad_alloc there travels back to the
// calling thread like any failure of a task; and all of them are released
// when the call ends, so their size follows the call's graph.
class PerWorkerStates {
 public:
  explicit PerWorkerStates(unsigned workers)
      : count_(workers), slots_(std::make_unique<Slot[]>(workers)) {}

  SearchState& for_current_worker(const Graph& graph) {
    const int worker = WorkerPool::current_worker();
    if (worker < 0 || static_cast<unsigned>(worker) >= count_) {
      raise_failure(std::string(kMissingValueMessage));
    }
    Slot& slot = slots_[static_cast<std::size_t>(worker)];
    if (!slot.state) slot.state.emplace().prepare(graph);
    return *slot.state;
  }

 private:
  // A line of its own per state: workers write their slots concurrently.
  struct alignas(64) Slot {
    std::optional<SearchState> state;
  };
  unsigned count_;
  std::unique_ptr<Slot[]> slots_;
};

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
        states_(pool.thread_count()),
        fresh_budget_(pool.thread_count() * kBudgetPerThread) {}

  void run(std::size_t lo, std::size_t hi) { run(lo, hi, fresh_budget_); }

 private:
  // More pieces than workers, so that searches of uneven cost still even out.
  // The budget also bounds the division depth of one task, log2 of it plus
  // one (19 levels with 65535 workers), which the pool's stack floor counts on.
  static constexpr unsigned kBudgetPerThread = 4;

  void run(std::size_t lo, std::size_t hi, unsigned budget) {
    if (hi - lo < 2 || budget == 0) {
      SearchState& state = states_.for_current_worker(graph_);
      for (std::size_t i = lo; i < hi; ++i) {
        rows_[i] = state.row(graph_, static_cast<NodeIndex>(i), cutoff_);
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
  PerWorkerStates states_;
  unsigned fresh_budget_;
};

}  // namespace

AllPairsLengths Graph::all_pairs_dijkstra_path_length(
    std::optional<double> cutoff) const {
  return all_pairs_dijkstra_path_length(cutoff, WorkerPool::instance());
}

AllPairsLengths Graph::all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                                      WorkerPool& pool) const {
  // The calling thread's exception state in the C++ runtime lives in dynamic
  // TLS, allocated on first use, where glibc aborts if it cannot: take it
  // before the first allocation that may fail (see the pool's workers).
  static_cast<void>(std::uncaught_exceptions());
  const std::size_t n = node_count();
  std::vector<DistanceMap> rows(n);
  if (n < 2) {
    // Not worth a hand-over: the calling thread searches by itself.
    SearchState state;
    for (std::size_t i = 0; i < n; ++i) {
      rows[i] = state.row(*this, static_cast<NodeIndex>(i), cutoff);
    }
  } else {
    RangeSearch(*this, cutoff, pool, rows).run(0, n);
  }
  return AllPairsLengths{ids_, std::move(rows)};
}

}  // namespace corvane
