/*
 * Builds the compact arc rows that searches read, by one of two routes. The edge route numbers
 * nodes as they appear, merges repeated pairs, and needs `finish` once after the last edge to turn
 * the pairs into rows. The arc route copies rows that are already laid out and validates the copy.
 * Both end in the same offset, target and weight arrays, and a flag records whether ids are simply
 * indices.
 */
#include "core/engine/graph.hpp"

#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvane {

Graph Graph::from_edges(std::vector<Edge> edges) {
  Graph graph;
  for (const Edge& edge : edges) graph.add_edge(edge.u, edge.v, edge.weight);
  // Swapping with an empty vector frees the edge list's memory before `finish` allocates the rows;
  // clear() would keep the capacity.
  std::vector<Edge>().swap(edges);
  graph.finish();
  return graph;
}

NodeIndex Graph::add_node(NodeId node) {
  const std::size_t fresh = ids_.size();
  const NodeIndex index = index_by_id_.insert(node, fresh);
  // Indices already given out are all below `fresh`, so getting `fresh` back means the node is
  // new.
  if (index == fresh) ids_.push_back(node);
  return index;
}

void Graph::add_edge(NodeId u, NodeId v, double weight) {
  NodeIndex a = add_node(u);
  NodeIndex b = add_node(v);
  if (b < a) std::swap(a, b);
  // With a <= b, both orientations share one key: indices 3 and 1 become (1 << 32) | 3 =
  // 4294967299.
  std::uint64_t pair = (std::uint64_t{a} << 32) | b;
  const std::size_t fresh = pairs_.size();
  const std::uint32_t slot = pair_slots_.insert(pair, fresh);
  if (slot == fresh) {
    pairs_.push_back(PairWeight{a, b, weight});
  } else {
    // A later edge between the same two nodes, in either orientation,
    // replaces the weight in both directions.
    pairs_[slot].weight = weight;
  }
}

void Graph::finish() {
  const std::size_t n = ids_.size();
  std::vector<std::size_t> offsets(n + 1, 0);
  for (const PairWeight& pair : pairs_) {
    // Counts go one slot late so that the running sum turns them into row starts. Pairs (0,1) and
    // (1,1) count 0, 1, 2 and sum to 0, 1, 3; the self-loop takes one arc, not two.
    ++offsets[std::size_t{pair.a} + 1];
    if (pair.a != pair.b) ++offsets[std::size_t{pair.b} + 1];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];

  std::vector<NodeIndex> targets(offsets[n]);
  std::vector<double> weights(offsets[n]);
  // The next free position of each row, kept apart so that `offsets` still holds the row starts.
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  bool non_negative = true;
  auto place = [&](NodeIndex from, NodeIndex to, double weight) {
    const std::size_t at = fill[from]++;
    targets[at] = to;
    weights[at] = weight;
  };
  for (const PairWeight& pair : pairs_) {
    non_negative = non_negative && pair.weight >= 0.0;  // false for NaN
    place(pair.a, pair.b, pair.weight);
    if (pair.a != pair.b) place(pair.b, pair.a, pair.weight);
  }

  offsets_ = std::move(offsets);
  targets_ = std::move(targets);
  weights_ = std::move(weights);
  weights_non_negative_ = non_negative;
  // Only the pair table goes; `index_by_id_` stays because `index_of` still looks ids up in it.
  pair_slots_ = SeededTable<std::uint64_t>();
  std::vector<PairWeight>().swap(pairs_);
}

Graph Graph::from_arcs(std::span<const std::uint64_t> offsets,
                       std::span<const NodeIndex> targets,
                       std::optional<std::span<const double>> weights) {
  if (offsets.empty()) throw std::invalid_argument("offsets must hold at least one entry");
  const std::size_t n = offsets.size() - 1;
  const std::size_t m = targets.size();
  if (n > std::size_t{std::numeric_limits<NodeIndex>::max()} + 1) {
    throw std::invalid_argument("more than 2**32 nodes");
  }
  if (weights && weights->size() != m) {
    throw std::invalid_argument("weights and targets differ in length");
  }
  Graph graph;
  // Copied first, then checked: the checks judge the copy that is searched.
  graph.offsets_.assign(offsets.begin(), offsets.end());
  graph.targets_.assign(targets.begin(), targets.end());
  if (weights) graph.weights_.assign(weights->begin(), weights->end());

  const std::vector<std::size_t>& rows = graph.offsets_;
  if (rows.front() != 0 || rows.back() != m) {
    throw std::invalid_argument("offsets must run from 0 to the number of arcs");
  }
  for (std::size_t i = 0; i < n; ++i) {
    // Together with the end checks above, this keeps every offset within 0..m, so no row reaches
    // outside the arcs.
    if (rows[i + 1] < rows[i]) throw std::invalid_argument("offsets must not decrease");
  }
  for (std::size_t j = 0; j < m; ++j) {
    if (graph.targets_[j] >= n) {
      throw std::invalid_argument("arc " + std::to_string(j) + " leads to node " +
                                  std::to_string(graph.targets_[j]) + ", beyond the last node");
    }
  }
  for (std::size_t j = 0; j < graph.weights_.size(); ++j) {
    // Written as a negation so that NaN, which fails every comparison, is rejected too.
    if (!(graph.weights_[j] >= 0.0)) {
      throw std::invalid_argument("arc " + std::to_string(j) + " has a negative or NaN weight");
    }
  }
  graph.ids_.resize(n);
  std::iota(graph.ids_.begin(), graph.ids_.end(), NodeId{0});
  // The id table stays empty on this route, so `index_of` relies on this flag to answer by range
  // check.
  graph.ids_are_indices_ = true;
  graph.unweighted_ = !weights;
  return graph;
}

std::optional<NodeIndex> Graph::index_of(NodeId node) const noexcept {
  if (ids_are_indices_) {
    if (node >= ids_.size()) return std::nullopt;
    return node;
  }
  NodeIndex index = index_by_id_.find(node);
  if (index == SeededTable<std::uint32_t>::kAbsent) return std::nullopt;
  return index;
}

}  // namespace corvane
