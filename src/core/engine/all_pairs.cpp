#include "core/engine/all_pairs.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "core/engine/graph.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/row_hand_over.hpp"
#include "core/engine/search.hpp"
#include "core/engine/source_pieces.hpp"
#include "core/failure/failure.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

// The pieces of an all-pairs run: a piece searches its rows in index order on
// one worker and stops at its first failure. Finished rows are handed over in
// runs of about kRunEntries entries, so that the calling thread can take them
// while the search goes on (and the worker keeps pace with it there); the
// rest of a failed piece is logged as abandoned. StartedPieces divides the
// rows among the workers, as it does for every driver.
class RowPieces final : public PieceWork {
 public:
  RowPieces(const Graph& graph, std::optional<double> cutoff, unsigned workers,
            std::vector<DistanceMap>& rows, RowHandOver& hand_over)
      : graph_(graph), cutoff_(cutoff), rows_(rows), hand_over_(hand_over), states_(workers) {}

  void run_piece(std::size_t lo, std::size_t hi) override {
    const SearchingPiece searching(hand_over_);
    std::size_t unlogged = lo;  // first row not in the log yet
    std::size_t entries = 0;
    try {
      SearchState& state = states_.for_current_worker();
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

 private:
  // Rows are handed over in runs of at least this many entries (or the end of
  // a piece): a few milliseconds of searching, so that the hand-over costs
  // nothing next to it, however small the rows.
  static constexpr std::size_t kRunEntries = std::size_t{1} << 15;

  const Graph& graph_;
  std::optional<double> cutoff_;
  std::vector<DistanceMap>& rows_;
  RowHandOver& hand_over_;
  PerWorker<SearchState> states_;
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
  RowPieces pieces(graph, cutoff, pool.thread_count(), rows, hand_over);
  // Whatever happens below, the searches end before the rows, the hand-over
  // and the pieces they use are gone; and no worker waits for this thread once
  // it stops reading the runs (closed first, as declared last).
  StartedPieces searches(pool, n, pieces);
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
