/*
 * Builds an undirected graph from weighted edges and lays it out as one adjacency array. Each edge
 * passes through add_node, which numbers ids in order of first appearance, and is then filed once
 * per unordered pair. The final step counts the entries of each row, turns the counts into offsets
 * and places the pairs. It also drops the pair table, so edges must all be added before it runs.
 */
#include "engine/graph.hpp"

#include <utility>

namespace corvane {

Graph Graph::from_edges(std::vector<Edge> edges) {
  Graph graph;
  for (const Edge& edge : edges) graph.add_edge(edge.u, edge.v, edge.weight);
  // Swapping with an empty vector gives the memory back before finish allocates the adjacency;
  // clear() would keep the capacity.
  std::vector<Edge>().swap(edges);
  graph.finish();
  return graph;
}

NodeIndex Graph::add_node(NodeId node) {
  const std::size_t fresh = ids_.size();
  // The table hands back the stored index for a known id, so getting fresh back means the id is
  // new.
  const NodeIndex index = index_by_id_.insert(node, fresh);
  if (index == fresh) ids_.push_back(node);
  return index;
}

void Graph::add_edge(NodeId u, NodeId v, double weight) {
  NodeIndex a = add_node(u);
  NodeIndex b = add_node(v);
  if (b < a) std::swap(a, b);
  // With the lower index in the high half, indexes 3 and 1 in either order give the key
  // 0x100000003.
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
  // Row sizes are counted one place to the right, so the running sum yields row starts: pairs
  // (0,1) and (1,1) count as 0, 1, 2 and become 0, 1, 3.
  std::vector<std::size_t> offsets(n + 1, 0);
  for (const PairWeight& pair : pairs_) {
    ++offsets[std::size_t{pair.a} + 1];
    if (pair.a != pair.b) ++offsets[std::size_t{pair.b} + 1];
  }
  for (std::size_t i = 0; i < n; ++i) offsets[i + 1] += offsets[i];

  std::vector<Neighbour> entries(offsets[n]);
  // The next free entry of each row; offsets itself must stay unchanged, as it becomes the row
  // index.
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  bool non_negative = true;
  for (const PairWeight& pair : pairs_) {
    non_negative = non_negative && pair.weight >= 0.0;  // false for NaN
    entries[fill[pair.a]++] = Neighbour{pair.b, pair.weight};
    if (pair.a != pair.b) entries[fill[pair.b]++] = Neighbour{pair.a, pair.weight};
  }

  offsets_ = std::move(offsets);
  entries_ = std::move(entries);
  weights_non_negative_ = non_negative;
  pair_slots_ = SeededTable<std::uint64_t>();
  std::vector<PairWeight>().swap(pairs_);
}

std::optional<NodeIndex> Graph::index_of(NodeId node) const noexcept {
  NodeIndex index = index_by_id_.find(node);
  if (index == SeededTable<std::uint32_t>::kAbsent) return std::nullopt;
  return index;
}

}  // namespace corvane
