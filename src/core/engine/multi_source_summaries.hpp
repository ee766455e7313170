// Summaries of an unweighted graph from every source of a list, searched 64
// sources at a time (MultiSourceBfs), the sources grouped by nearness. The
// batches are divided among the pool's workers as for_each_source divides
// sources (StartedPieces), each worker with its own search state; the same
// cancelling and failure rules hold, with batches in the place of sources.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/multi_source_bfs.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/source_pieces.hpp"
#include "core/engine/summary_kernel.hpp"

namespace corvane {

// Whether summaries from `sources` are found sooner by batches of searches
// at once than one search at a time: on an unweighted graph with a batch's
// worth of sources, either nearly every node a source (batches of near
// sources then overlap) or few levels in all (a search from the first
// source, within the cutoff, takes at most 32 steps), so that any batch's
// levels at a node mostly coincide. Costs one search.
bool searches_at_once_pay(const Graph& graph, std::span<const NodeIndex> sources,
                          std::optional<double> cutoff);

// Started from a thread outside `pool`; the graph must be unweighted and
// every source one of its nodes (std::invalid_argument otherwise, before
// anything starts). Graph, sources and outputs must outlive the run; the
// destructor waits (dropping any failure).
class StartedMultiSourceSummaries {
 public:
  StartedMultiSourceSummaries(const Graph& graph, std::span<const NodeIndex> sources,
                              Summaries::Outputs out, SourceOptions options, WorkerPool& pool);

  bool wait_for(std::chrono::nanoseconds timeout) { return pieces_.wait_for(timeout); }
  void wait() { pieces_.wait(); }

 private:
  class Work final : public PieceWork {
   public:
    Work(const Graph& graph, std::span<const NodeIndex> sources, Summaries::Outputs out,
         SourceOptions options, unsigned workers);
    std::size_t batches() const noexcept;
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    const Graph& graph_;
    Summaries::Outputs out_;
    SourceOptions options_;
    // Positions in nearness order, and their sources in that order.
    std::vector<std::size_t> order_;
    std::vector<NodeIndex> ordered_sources_;
    PerWorker<MultiSourceBfs> states_;
  };

  Work work_;
  StartedPieces pieces_;  // last: waits before the rest goes
};

}  // namespace corvane
