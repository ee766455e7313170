#include "engine/all_pairs.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/graph.hpp"
#include "engine/row_hand_over.hpp"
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
// order on one thread and stops at its first failure. Finished rows are
// handed over in runs of about kRunEntries entries, so that the calling
// thread can take them while the search goes on (and the worker keeps pace
// with it there); the rest of a failed piece is logged as abandoned.
class RangeSearch {
 public:
  RangeSearch(const Graph& graph, std::optional<double> cutoff, WorkerPool& pool,
              std::vector<DistanceMap>& rows, RowHandOver& hand_over)
      : graph_(graph), cutoff_(cutoff), pool_(pool), rows_(rows), hand_over_(hand_over),
        states_(pool.thread_count()),
        fresh_budget_(pool.thread_count() * kBudgetPerThread) {}

  unsigned fresh_budget() const noexcept { return fresh_budget_; }

  // The two halves of [lo, hi) as the tasks of one fork_join.
  auto halves(std::size_t lo, std::size_t hi, unsigned budget) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const unsigned half = budget / 2;
    const int origin = WorkerPool::current_worker();
    return std::pair{
        [this, lo, mid, half] { run(lo, mid, half); },
        [this, mid, hi, half, origin] {
          const bool taken_over = WorkerPool::current_worker() != origin;
          run(mid, hi, taken_over ? std::max(half, fresh_budget_) : half);
        }};
  }

 private:
  // More pieces than workers, so that searches of uneven cost still even out.
  // The budget also bounds the division depth of one task, log2 of it plus
  // one (19 levels with 65535 workers), which the pool's stack floor counts on.
  static constexpr unsigned kBudgetPerThread = 4;
  static_assert(kMaxWorkerThreads * kBudgetPerThread >> (WorkerPool::kMaxDivisionDepth - 1) == 0);
  // Rows are handed over in runs of at least this many entries (or the end of
  // a piece): a few milliseconds of searching, so that the hand-over costs
  // nothing next to it, however small the rows.
  static constexpr std::size_t kRunEntries = std::size_t{1} << 15;

  void run(std::size_t lo, std::size_t hi, unsigned budget) {
    if (hi - lo < 2 || budget == 0) {
      search_piece(lo, hi);
      return;
    }
    auto [first, second] = halves(lo, hi, budget);
    pool_.fork_join(first, second);
  }

  void search_piece(std::size_t lo, std::size_t hi) {
    const SearchingPiece searching(hand_over_);
    std::size_t unlogged = lo;  // first row not in the log yet
    std::size_t entries = 0;
    try {
      SearchState& state = states_.for_current_worker(graph_);
      for (std::size_t i = lo; i < hi; ++i) {
        rows_[i] = state.row(graph_, static_cast<NodeIndex>(i), cutoff_);
        entries += rows_[i].size();
        if (entries >= kRunEntries) {
          hand_over_.hand_over({unlogged, i + 1, entries, true});
          unlogged = i + 1;
          entries = 0;
        }
      }
    } catch (...) {
      hand_over_.append({unlogged, hi, 0, false});
      throw;
    }
    if (unlogged < hi) hand_over_.hand_over({unlogged, hi, entries, true});
  }

  const Graph& graph_;
  std::optional<double> cutoff_;
  WorkerPool& pool_;
  std::vector<DistanceMap>& rows_;
  RowHandOver& hand_over_;
  PerWorkerStates states_;
  unsigned fresh_budget_;
};

// Hands rows to a sink until the sink fails, then keeps its failure aside.
class Delivery {
 public:
  explicit Delivery(RowSink& sink) : sink_(sink) {}

  template <class Step>
  void attempt(Step&& step) {
    if (stopped_) return;
    try {
      step(sink_);
    } catch (...) {
      error_ = std::current_exception();
      stopped_ = true;
    }
  }
  // No row is worth taking any more (a search failed).
  void stop() noexcept { stopped_ = true; }
  bool stopped() const noexcept { return stopped_; }
  void rethrow_failure() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  RowSink& sink_;
  bool stopped_ = false;
  std::exception_ptr error_;
};

// Collects the rows into an AllPairsLengths.
class Collector final : public RowSink {
 public:
  void begin(const std::vector<NodeId>& ids) override {
    result.ids = ids;
    result.rows.resize(ids.size());
  }
  void take(NodeIndex source, DistanceMap row) override { result.rows[source] = std::move(row); }

  AllPairsLengths result;
};

}  // namespace

AllPairsLengths Graph::all_pairs_dijkstra_path_length(
    std::optional<double> cutoff) const {
  return all_pairs_dijkstra_path_length(cutoff, WorkerPool::instance());
}

AllPairsLengths Graph::all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                                      WorkerPool& pool) const {
  Collector collector;
  all_pairs_dijkstra_path_length(cutoff, pool, collector);
  return std::move(collector.result);
}

void Graph::all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                           RowSink& sink) const {
  all_pairs_dijkstra_path_length(cutoff, WorkerPool::instance(), sink);
}

void Graph::all_pairs_dijkstra_path_length(std::optional<double> cutoff, WorkerPool& pool,
                                           RowSink& sink) const {
  search_all_pairs(*this, cutoff, pool, sink, RowHandOver::kDefaultBacklogCap);
}

void search_all_pairs(const Graph& graph, std::optional<double> cutoff, WorkerPool& pool,
                      RowSink& sink, std::size_t backlog_cap) {
  const std::size_t n = graph.node_count();
  std::vector<DistanceMap> rows(n);
  if (n < 2) {
    // Not worth a hand-over: the calling thread searches by itself, then
    // hands the rows over.
    SearchState state;
    for (std::size_t i = 0; i < n; ++i) {
      rows[i] = state.row(graph, static_cast<NodeIndex>(i), cutoff);
    }
    sink.begin(graph.ids());
    for (std::size_t i = 0; i < n; ++i) sink.take(static_cast<NodeIndex>(i), std::move(rows[i]));
    return;
  }

  RowHandOver hand_over(n, backlog_cap);
  RangeSearch search(graph, cutoff, pool, rows, hand_over);
  auto [first, second] = search.halves(0, n, search.fresh_budget());
  // Whatever happens below, the searches end before the rows, the hand-over
  // and the tasks they use are gone; and no worker waits for this thread once
  // it stops reading the runs (closed first, as declared last).
  auto searches = pool.start_fork_join(first, second);
  const ClosedOnExit closed_on_exit(hand_over);

  Delivery delivery(sink);
  delivery.attempt([&](RowSink& s) { s.begin(graph.ids()); });
  std::size_t seen = 0;
  std::size_t ended = 0;
  while (ended < n) {
    const std::size_t logged = hand_over.wait_beyond(seen);
    for (; seen < logged; ++seen) {
      const EndedRows& run = hand_over[seen];
      ended += run.hi - run.lo;
      if (!run.found) delivery.stop();
      for (std::size_t i = run.lo; i < run.hi && !delivery.stopped(); ++i) {
        delivery.attempt([&](RowSink& s) { s.take(static_cast<NodeIndex>(i), std::move(rows[i])); });
      }
      hand_over.taken(run);
    }
  }
  hand_over.close();
  // A failed search continues from here; only then the sink's own failure.
  searches.wait();
  delivery.rethrow_failure();
}

}  // namespace corvane
