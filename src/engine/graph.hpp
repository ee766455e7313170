// The undirected weighted graph that one call searches.
//
// Built in one pass over the edge list: each distinct NodeId gets a dense index
// when first seen, each unordered pair of nodes keeps the weight of its last
// edge (in either orientation), a self-loop is one entry of its node's own
// neighbours, and every weight is kept bit for bit. `finish` then lays the
// neighbours out as one compact adjacency (row offsets plus (neighbour,
// weight) entries) and drops what only the build needed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/seeded_table.hpp"
#include "engine/types.hpp"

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

class Graph {
 public:
  // Consumes the list; it is released before this returns.
  static Graph from_edges(std::vector<Edge> edges);

  // Building. `add_node` registers a node if new and returns its index.
  NodeIndex add_node(NodeId node);
  void add_edge(NodeId u, NodeId v, double weight);
  // Ends the build: lays out the adjacency; the graph is read-only afterwards.
  void finish();

  // Reading, after `finish`.
  std::size_t node_count() const noexcept { return ids_.size(); }
  NodeId id_of(NodeIndex index) const noexcept { return ids_[index]; }
  const std::vector<NodeId>& ids() const noexcept { return ids_; }
  std::optional<NodeIndex> index_of(NodeId node) const noexcept;
  std::span<const Neighbour> neighbours(NodeIndex index) const noexcept {
    return {entries_.data() + offsets_[index],
            entries_.data() + offsets_[std::size_t{index} + 1]};
  }
  // True when every weight is >= 0 (-0.0 included) and none is NaN: then
  // lengths only grow along a path, and the searches may pop entries of equal
  // length in any order.
  bool weights_non_negative() const noexcept { return weights_non_negative_; }

  // Lengths from one source; fails with the missing-value message when
  // `source` is no node of the graph.
  DistanceMap dijkstra_path_length_from(NodeId source,
                                        std::optional<double> cutoff) const;

  // Lengths from every node, searched in parallel on the process-wide pool.
  AllPairsLengths all_pairs_dijkstra_path_length(std::optional<double> cutoff) const;
  // The same on a given pool.
  AllPairsLengths all_pairs_dijkstra_path_length(std::optional<double> cutoff,
                                                 WorkerPool& pool) const;
  // The same, handing each row to `sink` as soon as it is found. Returns (or
  // fails) only after every search has ended.
  void all_pairs_dijkstra_path_length(std::optional<double> cutoff, RowSink& sink) const;
  void all_pairs_dijkstra_path_length(std::optional<double> cutoff, WorkerPool& pool,
                                      RowSink& sink) const;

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

  std::vector<std::size_t> offsets_;
  std::vector<Neighbour> entries_;
  bool weights_non_negative_ = true;
};

}  // namespace corvane
