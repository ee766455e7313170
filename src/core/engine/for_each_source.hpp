// Searches from each source of a list on the pool's workers and hands each
// search's reached nodes to a kernel, which folds them into its output (a
// dense row, a sparse row, a summary). The sources are divided among the
// workers by StartedPieces; each worker keeps its own search state for the
// whole call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/reached_view.hpp"
#include "core/engine/search.hpp"
#include "core/engine/source_pieces.hpp"
#include "core/engine/types.hpp"

namespace corvane {

class SourceKernel {
 public:
  // Takes the search from `source`, the entry at `position` of the list:
  // `reached` holds every node it reached, the source first, in
  // nondecreasing length (by level on an unweighted graph). Called on the
  // pool's workers, for several positions at once, and once for each
  // position unless the run is cancelled or fails.
  virtual void take(std::size_t position, NodeIndex source, const ReachedView& reached) = 0;
  // Whether `take` reads the predecessors of the nodes reached (searches
  // that record them cost a little more).
  virtual bool needs_predecessors() const noexcept { return false; }

 protected:
  ~SourceKernel() = default;
};

struct SourceOptions {
  std::optional<double> cutoff;
  // When set, workers stop between sources and within a search (every few
  // thousand nodes settled): what the kernel got so far stays, a search cut
  // short is never handed to it, the rest is never searched, and the run
  // ends without failure.
  const std::atomic<bool>* cancel = nullptr;
  // When set, each search may stop once these targets are settled: the
  // kernel then gets the nodes settled so far, every target among them
  // (searches for predecessors ignore it).
  TargetStop stop{};
};

// `sources`, once each is known to be a node of `graph`
// (std::invalid_argument naming the first that is not).
std::span<const NodeIndex> checked_sources(const Graph& graph, std::span<const NodeIndex> sources);

// A run over `sources` started on `pool` from a thread outside it: the
// calling thread is free until it waits (to poll for signals, say). Every
// source must be a node of `graph` (std::invalid_argument, before anything
// starts, otherwise). Graph, sources and kernel must outlive the run; the
// destructor waits (dropping any failure).
class StartedSources {
 public:
  StartedSources(const Graph& graph, std::span<const NodeIndex> sources,
                 SourceKernel& kernel, SourceOptions options, WorkerPool& pool);

  // Waits at most `timeout`; whether every search has ended.
  bool wait_for(std::chrono::nanoseconds timeout) { return pieces_.wait_for(timeout); }
  // Waits until every search has ended; then continues the failure of the
  // first failing source in the list, if any.
  void wait() { pieces_.wait(); }

 private:
  struct WorkerState {
    SearchState search;
  };

  class Work final : public PieceWork {
   public:
    Work(const Graph& graph, std::span<const NodeIndex> sources, SourceKernel& kernel,
         SourceOptions options, unsigned workers);
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    const Graph& graph_;
    std::span<const NodeIndex> sources_;
    SourceKernel& kernel_;
    SourceOptions options_;
    bool predecessors_;
    PerWorker<WorkerState> states_;
  };

  Work work_;
  StartedPieces pieces_;  // last: waits before the rest goes
};

// The nodes of `reached` at a finite length: all but a tail, as lengths do
// not decrease along it (levels are always finite). A node at an infinite
// length (reached over an infinite weight) is as good as unreached to
// kernels that mirror a dense row, where inf marks both.
ReachedView finite_part(const ReachedView& reached) noexcept;

// The same, waited for.
void for_each_source(const Graph& graph, std::span<const NodeIndex> sources,
                     SourceKernel& kernel, SourceOptions options, WorkerPool& pool);

}  // namespace corvane
