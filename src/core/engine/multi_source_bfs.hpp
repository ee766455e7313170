// Breadth-first searches from up to 64 sources at once, one bit per source
// in a word per node (the multi-source BFS of Then et al.): a node is
// expanded once per level at which any of the sources first reaches it, not
// once per source, with a word of bit operations per arc. It pays when the
// sources are near one another, so that their levels at each node mostly
// coincide; `nearness_order` groups a list of sources that way.
//
// Only what summaries need comes out: per source, the nodes first reached
// at each level, folded as the Summaries kernel folds a level-by-level
// search, to the same bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/engine/types.hpp"

namespace corvane {

class MultiSourceBfs {
 public:
  static constexpr std::size_t kLanes = 64;

  // Searches `graph` (unweighted) from sources[i], i < kLanes (repeats
  // allowed), and writes the summary of lane i at position positions[i] of
  // `out`. The state's arrays are clean again afterwards, also on failure.
  void summarise(const Graph& graph, std::span<const NodeIndex> sources,
                 std::span<const std::size_t> positions, std::optional<double> cutoff,
                 const Summaries::Outputs& out);

 private:
  struct Front {
    NodeIndex node;
    std::uint64_t lanes;  // the sources whose search reached it at this level
  };

  std::vector<std::uint64_t> seen_;   // per node: the sources that reached it
  std::vector<std::uint64_t> next_;   // per node: the sources reaching it next
  std::vector<NodeIndex> visited_;    // every node with seen_ set, for the reset
  std::vector<NodeIndex> touched_;    // nodes with next_ set in this level
  std::vector<Front> front_;
  std::vector<Front> following_;
};

// An order of the positions of `sources` that puts sources near one another
// in the graph next to one another: nodes are ranked in balls of kLanes,
// each grown breadth first from the least unranked node over unranked
// nodes, and positions are sorted by their source's rank (stably).
std::vector<std::size_t> nearness_order(const Graph& graph, std::span<const NodeIndex> sources);

}  // namespace corvane
