#include "core/engine/hierarchy.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

#include "core/engine/graph.hpp"

namespace corvane {
namespace {

constexpr double kExactLimit = 9007199254740992.0;  // 2**53

// Rows over `n` positions whose arcs all lead to a smaller position than
// their own row: what both the upward search and the sweep rely on.
void check_arcs(const HierarchyArcs& arcs, std::size_t n, std::size_t node_count,
                const char* name) {
  const std::string what = std::string("the hierarchy's ") + name + " arcs ";
  if (arcs.offsets.size() != n + 1 || arcs.offsets.front() != 0) {
    throw std::invalid_argument(what + "have the wrong number of rows");
  }
  const std::size_t m = arcs.ends.size();
  if (arcs.offsets.back() != m || arcs.weights.size() != m || arcs.middles.size() != m) {
    throw std::invalid_argument(what + "differ in length");
  }
  for (std::size_t p = 0; p < n; ++p) {
    if (arcs.offsets[p + 1] < arcs.offsets[p]) {
      throw std::invalid_argument(what + "have decreasing offsets");
    }
    for (std::uint64_t a = arcs.offsets[p]; a < arcs.offsets[p + 1]; ++a) {
      if (arcs.ends[a] >= p) throw std::invalid_argument(what + "do not rise in rank");
      if (!(arcs.weights[a] >= 0.0)) {
        throw std::invalid_argument(what + "have a negative or NaN weight");
      }
      if (arcs.middles[a] != kNoMiddle && arcs.middles[a] >= node_count) {
        throw std::invalid_argument(what + "name a middle node beyond the last node");
      }
    }
  }
}

}  // namespace

Hierarchy::Hierarchy(Parts parts) : parts_(std::move(parts)) {
  position_of_.resize(parts_.node_of_position.size());
  for (std::size_t p = 0; p < position_of_.size(); ++p) {
    position_of_[parts_.node_of_position[p]] = static_cast<NodeIndex>(p);
  }
}

Hierarchy Hierarchy::from_parts(Parts parts, std::size_t node_count) {
  const std::size_t n = parts.node_of_position.size();
  if (n != node_count) {
    throw std::invalid_argument("the hierarchy is for a graph of another size");
  }
  std::vector<std::uint8_t> seen(n, 0);
  for (NodeIndex node : parts.node_of_position) {
    if (node >= n || seen[node] != 0) {
      throw std::invalid_argument("the hierarchy's node order is not a permutation");
    }
    seen[node] = 1;
  }
  // Positions index the arcs' rows, so up arcs are checked in their own
  // direction: from a row to a smaller position.
  check_arcs(parts.up, n, node_count, "upward");
  check_arcs(parts.down, n, node_count, "downward");
  return Hierarchy(std::move(parts));
}

bool whole_weights(const Graph& graph) noexcept {
  if (graph.unweighted()) return true;
  const double* weights = graph.arc_weights();
  double sum = 0.0;
  for (std::size_t a = 0; a < graph.arc_count(); ++a) {
    const double w = weights[a];
    if (w == std::numeric_limits<double>::infinity()) continue;
    if (!(w >= 0.0) || w != std::floor(w)) return false;
    // Partial sums below 2**53 are exact, and the first one at or past it
    // rounds to no less than 2**53.
    sum += w;
    if (sum >= kExactLimit) return false;
  }
  return true;
}

}  // namespace corvane
