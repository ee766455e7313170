// A contraction hierarchy of one graph: every node has a rank, and every
// shortest path has a form that climbs in rank and then descends, over the
// graph's arcs and shortcuts (an arc that stands for the two arcs through
// its middle node, contracted before both ends).
//
// The nodes are laid out by position, highest rank first, a level (a set of
// nodes contracted together, no two adjacent) after another, by node index
// within a level. Two graphs over positions:
//   up:   from each position, its arcs to higher-ranked positions (smaller
//         numbers); an upward search from a source runs over these;
//   down: into each position, the arcs from higher-ranked positions; a sweep
//         in position order then finishes every length, since all the
//         lengths a position needs come before it.
// Shortest-path lengths are minima over such up-down paths, with each path's
// weights added in an order that its shortcuts fix. With whole-number weights
// whose sum stays below 2**53 every such sum is exact, or else above the true
// minimum, so the minima equal Dijkstra's lengths bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "core/engine/types.hpp"

namespace corvane {

class Graph;

// An arc of the hierarchy between positions; `middle` is the node index of
// the node a shortcut skips, kNoMiddle for an arc of the graph.
inline constexpr NodeIndex kNoMiddle = std::numeric_limits<NodeIndex>::max();

// Rows of arcs over positions: row p is [offsets[p], offsets[p + 1]).
struct HierarchyArcs {
  std::vector<std::uint64_t> offsets = std::vector<std::uint64_t>(1, 0);
  std::vector<NodeIndex> ends;  // the other end's position
  std::vector<double> weights;
  std::vector<NodeIndex> middles;
};

struct HierarchyStats {
  std::size_t nodes = 0;
  std::size_t arcs = 0;       // the graph's arcs that a search could take
  std::size_t shortcuts = 0;  // kept in the hierarchy
  std::size_t levels = 0;
  // Nodes settled by an upward search, averaged over a sample of sources.
  double mean_upward_search = 0.0;
  // Work of the witness searches, in settled nodes plus scanned arcs.
  std::uint64_t witness_work = 0;
};

class Hierarchy {
 public:
  // The parts of a hierarchy, as `parts` gives them and `from_parts` takes
  // them back (a pickle's contents). `from_parts` checks that they form a
  // hierarchy that the sweeps can run on safely for a graph of `node_count`
  // nodes (std::invalid_argument otherwise).
  struct Parts {
    std::vector<NodeIndex> node_of_position;
    HierarchyArcs up;
    HierarchyArcs down;
    bool whole_weights = false;
    HierarchyStats stats;
  };
  static Hierarchy from_parts(Parts parts, std::size_t node_count);
  const Parts& parts() const noexcept { return parts_; }

  std::size_t node_count() const noexcept { return parts_.node_of_position.size(); }
  NodeIndex node_of(NodeIndex position) const noexcept {
    return parts_.node_of_position[position];
  }
  NodeIndex position_of(NodeIndex node) const noexcept { return position_of_[node]; }
  std::span<const NodeIndex> positions_of_nodes() const noexcept { return position_of_; }
  const HierarchyArcs& up() const noexcept { return parts_.up; }
  const HierarchyArcs& down() const noexcept { return parts_.down; }
  // Every weight is a whole number and their sum is below 2**53: lengths
  // from the sweeps are then Dijkstra's to the bit.
  bool whole_weights() const noexcept { return parts_.whole_weights; }
  const HierarchyStats& stats() const noexcept { return parts_.stats; }

 private:
  explicit Hierarchy(Parts parts);
  Parts parts_;
  std::vector<NodeIndex> position_of_;
};

// Whether the weights of `graph` are whole numbers (infinite ones aside)
// whose sum is below 2**53, so that every association of a path's sum is
// exact. True for an unweighted graph.
bool whole_weights(const Graph& graph) noexcept;

}  // namespace corvane
