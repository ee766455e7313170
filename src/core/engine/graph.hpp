// The graph that one call searches: compact rows of arcs (row offsets, then
// the arcs' targets and weights as two arrays, so that a breadth-first search
// reads targets only).
//
// Two ways in. `from_edges` takes an undirected edge list in one pass: each
// distinct NodeId gets a dense index when first seen, each unordered pair of
// nodes keeps the weight of its last edge (in either orientation), a self-loop
// is one arc of its node's own row, and every weight is kept bit for bit;
// `finish` then lays the rows out and drops what only the build needed.
// `from_arcs` takes rows of arcs that are already laid out (directed or not
// is the caller's business: each arc is searched in its own direction); its
// nodes are named by their indices, with no table of ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/seeded_table.hpp"
#include "core/engine/types.hpp"

namespace corvane {

class WorkerPool;

// Takes the rows of an all-pairs run on the thread that started the run,
// while the searches of other rows go on: `begin` once, first, then `take`
// once per node, in no fixed order. Either may throw; the sink then gets
// nothing more, and its exception continues only once every search has
// ended and none failed (a failed search wins, as if the rows had been
// taken after the searches).
class RowSink {
 public:
  virtual void begin(const std::vector<NodeId>& ids) = 0;
  virtual void take(NodeIndex source, DistanceMap row) = 0;

 protected:
  ~RowSink() = default;
};

struct Neighbour {
  NodeIndex target;
  double weight;
};

// The arcs of one row, read as (target, weight) pairs.
class Arcs {
 public:
  Arcs(const NodeIndex* targets, const double* weights, std::size_t count) noexcept
      : targets_(targets), weights_(weights), count_(count) {}

  std::size_t size() const noexcept { return count_; }
  Neighbour operator[](std::size_t i) const noexcept {
    return {targets_[i], weights_ != nullptr ? weights_[i] : 1.0};
  }

  class Iterator {
   public:
    Iterator(const Arcs& arcs, std::size_t i) noexcept : arcs_(&arcs), i_(i) {}
    Neighbour operator*() const noexcept { return (*arcs_)[i_]; }
    Iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    bool operator!=(const Iterator& other) const noexcept { return i_ != other.i_; }

   private:
    const Arcs* arcs_;
    std::size_t i_;
  };
  Iterator begin() const noexcept { return {*this, 0}; }
  Iterator end() const noexcept { return {*this, count_}; }

 private:
  const NodeIndex* targets_;
  const double* weights_;  // null: every arc has length 1
  std::size_t count_;
};

class Graph {
 public:
  // Consumes the list; it is released before this returns.
  static Graph from_edges(std::vector<Edge> edges);

  // A copy of rows of arcs: row i's arcs are targets[offsets[i] ..
  // offsets[i + 1]), with the same positions in `weights`; no weights means
  // every arc has length 1 (the graph is then searched breadth first). Node i
  // is named i. Throws std::invalid_argument, with nothing kept, unless
  // offsets start at 0, never decrease and end at the arc count, every target
  // is below the node count (offsets.size() - 1, at most 2^32), and every
  // weight is >= 0 and not NaN. The input is read once, so a caller that
  // cannot stop others from writing to it still gets a graph that holds.
  static Graph from_arcs(std::span<const std::uint64_t> offsets,
                         std::span<const NodeIndex> targets,
                         std::optional<std::span<const double>> weights);

  // Building. `add_node` registers a node if new and returns its index.
  NodeIndex add_node(NodeId node);
  void add_edge(NodeId u, NodeId v, double weight);
  // Ends the build: lays out the adjacency; the graph is read-only afterwards.
  void finish();

  // Reading, after `finish`.
  std::size_t node_count() const noexcept { return ids_.size(); }
  const std::vector<NodeId>& ids() const noexcept { return ids_; }
  Arcs neighbours(NodeIndex index) const noexcept {
    const std::size_t first = offsets_[index];
    return {targets_.data() + first, unweighted() ? nullptr : weights_.data() + first,
            offsets_[std::size_t{index} + 1] - first};
  }
  std::size_t arc_count() const noexcept { return targets_.size(); }
  // For the searches' inner loops: row i is [row_begin(i), row_begin(i + 1)).
  const std::size_t* row_begins() const noexcept { return offsets_.data(); }
  const NodeIndex* arc_targets() const noexcept { return targets_.data(); }
  const double* arc_weights() const noexcept { return weights_.data(); }

  // True when every arc has length 1 and no weights are stored.
  bool unweighted() const noexcept { return unweighted_; }
  // True when every weight is >= 0 (-0.0 included) and none is NaN: then
  // lengths only grow along a path, and the searches may pop entries of equal
  // length in any order.
  bool weights_non_negative() const noexcept { return weights_non_negative_; }

  // Lengths from every node, searched in parallel on the process-wide pool,
  // each row handed to `sink` as soon as it is found. Returns (or fails) only
  // after every search has ended.
  void all_pairs_dijkstra_path_length(std::optional<double> cutoff, RowSink& sink) const;
  // The same on a given pool.
  void all_pairs_dijkstra_path_length(std::optional<double> cutoff, WorkerPool& pool,
                                      RowSink& sink) const;

  // For the tests and the engine benchmark only: no module calls these.
  // Reading by the caller's node ids.
  NodeId id_of(NodeIndex index) const noexcept { return ids_[index]; }
  std::optional<NodeIndex> index_of(NodeId node) const noexcept;
  // Lengths from one source; fails with the missing-value message when
  // `source` is no node of the graph.
  DistanceMap dijkstra_path_length_from(NodeId source,
                                        std::optional<double> cutoff) const;
  // Every row at once, on the process-wide pool or on a given one.
  AllPairsLengths all_pairs_dijkstra_path_length(std::optional<double> cutoff) const;
  AllPairsLengths all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                                 WorkerPool& pool) const;

 private:
  // One distinct unordered pair seen while building.
  struct PairWeight {
    NodeIndex a;
    NodeIndex b;
    double weight;
  };

  std::vector<NodeId> ids_;
  SeededTable<std::uint32_t> index_by_id_;

  // Build-time only: pair (low index, high index) -> position in `pairs_`.
  SeededTable<std::uint64_t> pair_slots_;
  std::vector<PairWeight> pairs_;

  std::vector<std::size_t> offsets_ = std::vector<std::size_t>(1, 0);
  std::vector<NodeIndex> targets_;
  std::vector<double> weights_;  // empty when unweighted
  bool unweighted_ = false;
  bool weights_non_negative_ = true;
  bool ids_are_indices_ = false;  // built from arcs: no table of ids
};

}  // namespace corvane
