// The single-source search: Dijkstra's algorithm over a frontier with lazy
// deletion, with one guard: a finished node reached again by a strictly
// shorter path means a negative weight, and the search fails.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/graph.hpp"
#include "engine/queue_entry.hpp"
#include "engine/radix_frontier.hpp"

namespace corvane {

// Which frontier a search pops from. `automatic` takes the radix frontier
// when every weight of the graph is non-negative (the lengths are the same
// whatever the order of equal entries) and the exact order otherwise; `exact`
// always takes the exact order, so that the two can be compared.
enum class FrontierChoice : std::uint8_t { automatic, exact };

// The working arrays of one thread's searches, reused from search to search.
// Between searches every per-node entry is back to "unreached": a search
// resets exactly the entries it touched, on success and on failure.
class SearchState {
 public:
  // The state of the calling thread.
  static SearchState& for_this_thread();

  // Searches from `source` and appends the finished nodes, in finish order,
  // to `out`. `first_sequence` is the stamp of the first push after the
  // source's own entry (1 in normal use; tests start near the wrap).
  void run(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
           std::vector<Reached>& out, std::uint32_t first_sequence = 1,
           FrontierChoice choice = FrontierChoice::automatic);

 private:
  enum Status : std::uint8_t { unreached = 0, reached = 1, finished = 2 };
  struct NodeSlot {
    double length;
    Status status;
  };

  template <bool kHasCutoff, class FrontierType>
  void search(const Graph& graph, NodeIndex source, double cutoff,
              FrontierType& frontier, std::vector<Reached>& out,
              std::uint32_t next_sequence);

  void touch(NodeIndex node);
  void reset() noexcept;

  std::vector<NodeSlot> nodes_;
  std::vector<NodeIndex> touched_;
  std::vector<QueueEntry> frontier_;
  RadixFrontier radix_frontier_;
};

// Lengths from `source` on the calling thread, as a row of exact size.
DistanceMap search_row(const Graph& graph, NodeIndex source,
                       std::optional<double> cutoff);

}  // namespace corvane
