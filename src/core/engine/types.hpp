// Types shared by the engine, the pool's users and the binding.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane {

// A node as the caller names it; every 32-bit value is valid.
using NodeId = std::uint32_t;

// A node's dense position in one graph: 0 .. node_count - 1, in order of first
// appearance in the edge list.
using NodeIndex = std::uint32_t;

struct Edge {
  NodeId u;
  NodeId v;
  double weight;
};

// One finished node of a search and its final length.
struct Reached {
  NodeIndex target;
  double length;
};

// The lengths found from one source, in the order the nodes were finished.
using DistanceMap = std::vector<Reached>;

// The lengths from every source, for the tests and the engine benchmark
// (the module takes rows one by one, through a RowSink). `rows[i]` holds the lengths from the node
// with index i; `ids` turns any index back into the caller's NodeId, so the
// result stands on its own once the graph is gone.
struct AllPairsLengths {
  std::vector<NodeId> ids;
  std::vector<DistanceMap> rows;
};

}  // namespace corvane
