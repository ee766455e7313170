// What the engine's tests share: seeded random edge lists and rows of arcs,
// and rows compared as a search finds them.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/types.hpp"

namespace corvane::checks {

inline double random_weight(std::mt19937_64& rng) {
  return std::uniform_real_distribution<double>(0.0, 10.0)(rng);
}

// `m` edges between random nodes of 0 .. n-1, weights in [0, 10): repeated
// pairs, both orientations and self-loops included, and nodes that no edge
// names left out.
inline std::vector<Edge> random_edges(std::mt19937_64& rng, NodeId n, std::size_t m) {
  std::vector<Edge> edges;
  edges.reserve(m);
  while (edges.size() < m) {
    edges.push_back({NodeId(rng() % n), NodeId(rng() % n), random_weight(rng)});
  }
  return edges;
}

// A random spanning tree of 0 .. n-1 (each node after the first joined to one
// before it), then random edges up to `m` in all: every row reaches every node.
inline std::vector<Edge> random_connected_edges(std::mt19937_64& rng, NodeId n, std::size_t m) {
  std::vector<Edge> edges;
  for (NodeId v = 1; v < n; ++v) edges.push_back({v, NodeId(rng() % v), random_weight(rng)});
  const std::vector<Edge> more = random_edges(rng, n, m > edges.size() ? m - edges.size() : 0);
  edges.insert(edges.end(), more.begin(), more.end());
  return edges;
}

// Rows of arcs as Graph::from_arcs takes them, weighted or not.
struct Arcs {
  std::vector<std::uint64_t> offsets{0};
  std::vector<NodeIndex> targets;
  std::vector<double> weights;  // one an arc, also when unweighted
  bool weighted = true;

  Graph build() const {
    std::optional<std::span<const double>> w;
    if (weighted) w = std::span<const double>(weights);
    return Graph::from_arcs(offsets, targets, w);
  }
};

// Random rows of arcs over 0 .. n-1, 0 to 2 * per_node a node, repeated arcs
// and self-loops included; each arc's weight is `weight(rng)`, drawn after its
// target.
template <class Weight>
Arcs random_arcs(std::mt19937_64& rng, NodeIndex n, std::size_t per_node, bool weighted,
                 Weight weight) {
  Arcs arcs;
  arcs.weighted = weighted;
  for (NodeIndex v = 0; v < n; ++v) {
    const std::size_t degree = rng() % (2 * per_node + 1);
    for (std::size_t i = 0; i < degree; ++i) {
      arcs.targets.push_back(NodeIndex(rng() % n));
      arcs.weights.push_back(weight(rng));
    }
    arcs.offsets.push_back(arcs.targets.size());
  }
  return arcs;
}

// The same nodes in the same finish order, with lengths equal bit for bit.
inline testing::AssertionResult same_row(const DistanceMap& got, const DistanceMap& expected) {
  if (got.size() != expected.size()) {
    return testing::AssertionFailure() << got.size() << " entries, expected " << expected.size();
  }
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (got[k].target != expected[k].target ||
        std::bit_cast<std::uint64_t>(got[k].length) !=
            std::bit_cast<std::uint64_t>(expected[k].length)) {
      return testing::AssertionFailure()
             << "entry " << k << " is (" << got[k].target << ", " << got[k].length
             << "), expected (" << expected[k].target << ", " << expected[k].length << ")";
    }
  }
  return testing::AssertionSuccess();
}

inline testing::AssertionResult same_rows(const std::vector<DistanceMap>& got,
                                          const std::vector<DistanceMap>& expected) {
  if (got.size() != expected.size()) {
    return testing::AssertionFailure() << got.size() << " rows, expected " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (testing::AssertionResult same = same_row(got[i], expected[i]); !same) {
      return testing::AssertionFailure() << "row " << i << ": " << same.message();
    }
  }
  return testing::AssertionSuccess();
}

// Every row of `graph`, each found by a search of its own.
inline std::vector<DistanceMap> single_searches(const Graph& graph,
                                                std::optional<double> cutoff) {
  std::vector<DistanceMap> rows;
  for (NodeIndex i = 0; i < graph.node_count(); ++i) {
    rows.push_back(graph.dijkstra_path_length_from(graph.id_of(i), cutoff));
  }
  return rows;
}

}  // namespace corvane::checks
