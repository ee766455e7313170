// The nearest of many sources: one search started at every source at once,
// giving each node its length from the nearest source and which source that
// is (scipy's `min_only`, networkx's multi-source Dijkstra).
//
// Ties: of the sources at the same least length from a node, the one at the
// lowest position in the list. Breadth first this comes for free (the
// sources are queued in list order, and each level stays sorted by origin);
// with weights the search compares (length, position) pairs, so that a node
// already finished takes a lower position at the same length again, which
// only an arc of length 0 can bring.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/radix_frontier.hpp"
#include "core/engine/source_pieces.hpp"

namespace corvane {

struct NearestOutputs {
  double* lengths;        // per node: inf where no source reaches it (within the cutoff)
  std::int64_t* origins;  // per node: the index of its nearest source, -1 where that is inf
};

// Searches `graph` (weights non-negative; std::invalid_argument otherwise, or
// for a source that is not a node) from all of `sources` at once and writes
// both outputs, node_count entries each. A length equal to the cutoff stays
// in. When `cancel` becomes true the search stops early, leaving the outputs
// partly written.
void nearest_sources(const Graph& graph, std::span<const NodeIndex> sources,
                     std::optional<double> cutoff, NearestOutputs out,
                     const std::atomic<bool>* cancel = nullptr);

// The same search run on one of `pool`'s workers, started from a thread
// outside it, so that the caller can wait with a timeout (and answer
// signals). The arguments are checked before anything starts; they must
// outlive the run, and the destructor waits.
class StartedNearest {
 public:
  StartedNearest(const Graph& graph, std::span<const NodeIndex> sources,
                 std::optional<double> cutoff, NearestOutputs out,
                 const std::atomic<bool>* cancel, WorkerPool& pool);

  bool wait_for(std::chrono::nanoseconds timeout) { return pieces_.wait_for(timeout); }
  void wait() { pieces_.wait(); }

 private:
  class Work final : public PieceWork {
   public:
    Work(const Graph& graph, std::span<const NodeIndex> sources, std::optional<double> cutoff,
         NearestOutputs out, const std::atomic<bool>* cancel);
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    const Graph& graph_;
    std::span<const NodeIndex> sources_;
    std::optional<double> cutoff_;
    NearestOutputs out_;
    const std::atomic<bool>* cancel_;
  };

  Work work_;
  StartedPieces pieces_;  // last: waits before the rest goes
};

}  // namespace corvane
