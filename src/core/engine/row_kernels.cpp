/*
 * Turns what a search reached from one source into that source's row, dense or sparse, at the
 * place its position gives. Takes for different positions write to disjoint rows, so they need no
 * lock between them. Rows that must follow a column or index order, not the order of reaching, go
 * through a length-per-node array owned by the current worker. That array must be all unset again
 * when a take ends, since the next take on the same worker relies on it.
 */
#include "core/engine/row_kernels.hpp"

#include <algorithm>
#include <limits>

namespace corvane {

void DenseRows::take(std::size_t position, NodeIndex /*source*/, const ReachedView& reached) {
  double* const row = out_ + position * row_length_;
  std::fill(row, row + row_length_, std::numeric_limits<double>::infinity());
  reached.for_each([row](NodeIndex node, double length) { row[node] = length; });
}

TargetRows::TargetRows(double* out, std::span<const NodeIndex> columns, std::size_t node_count,
                       unsigned workers)
    : out_(out), columns_(columns), node_count_(node_count), by_node_(workers) {}

void TargetRows::take(std::size_t position, NodeIndex /*source*/, const ReachedView& reached) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double>& by_node = by_node_.for_current_worker();
  // The full fill happens only while the array is too small; later rows cost time by nodes reached
  // and columns, not by node count.
  if (by_node.size() < node_count_) by_node.assign(node_count_, kInf);
  reached.for_each([&by_node](NodeIndex node, double length) { by_node[node] = length; });
  double* const row = out_ + position * columns_.size();
  // Reads only, so repeated columns work: for columns 5, 2, 5 with node 5 at 1.5 and node 2
  // unreached, the row is 1.5, inf, 1.5.
  for (std::size_t j = 0; j < columns_.size(); ++j) row[j] = by_node[columns_[j]];
  reached.for_each([&by_node](NodeIndex node, double) { by_node[node] = kInf; });
}

TargetSparseRows::TargetSparseRows(std::size_t sources, std::span<const NodeIndex> columns,
                                   std::size_t node_count, unsigned workers)
    : columns_(columns), node_count_(node_count), rows_(sources), by_node_(workers) {}

void TargetSparseRows::take(std::size_t position, NodeIndex /*source*/,
                            const ReachedView& all_reached) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const ReachedView reached = finite_part(all_reached);
  std::vector<double>& by_node = by_node_.for_current_worker();
  if (by_node.size() < node_count_) by_node.assign(node_count_, kInf);
  reached.for_each([&by_node](NodeIndex node, double length) { by_node[node] = length; });
  std::size_t count = 0;
  for (NodeIndex node : columns_) count += by_node[node] != kInf ? 1 : 0;
  std::vector<Reached> row;
  row.reserve(count);
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    const double length = by_node[columns_[j]];
    // The entry holds the column's place, not its node: columns 7, 3, 7 with only node 7 reached,
    // at 2.0, give (0, 2.0) and (2, 2.0).
    if (length != kInf) row.push_back(Reached{static_cast<NodeIndex>(j), length});
  }
  // Must walk the same view that set the entries; one left behind would appear as a length in a
  // later source's row.
  reached.for_each([&by_node](NodeIndex node, double) { by_node[node] = kInf; });
  rows_[position] = std::move(row);
}

void DenseRowsWithPredecessors::take(std::size_t position, NodeIndex source,
                                     const ReachedView& reached) {
  double* const row = out_ + position * row_length_;
  std::int64_t* const before = predecessors_ + position * row_length_;
  std::fill(row, row + row_length_, std::numeric_limits<double>::infinity());
  std::fill(before, before + row_length_, std::int64_t{-1});
  const ReachedView finite = finite_part(reached);
  finite.for_each([&](NodeIndex node, double length) {
    row[node] = length;
    before[node] = finite.predecessor(node);
  });
  // Has to follow the loop, which copies a meaningless predecessor for the source.
  before[source] = -1;
}

SparseRows::SparseRows(std::size_t sources, std::size_t node_count, unsigned workers)
    : node_count_(node_count), rows_(sources), by_node_(workers) {}

void SparseRows::take(std::size_t position, NodeIndex /*source*/,
                      const ReachedView& all_reached) {
  const ReachedView reached = finite_part(all_reached);
  std::vector<Reached> row;
  row.reserve(reached.size());
  // Sorting costs about r log r; a sweep over every node costs n. A row
  // that reaches more than a sixteenth of the nodes is put in order by
  // the sweep.
  if (reached.size() * 16 < node_count_) {
    // With 1600 nodes, 99 reached give 1584 and are sorted here; 100 give 1600 and take the sweep.
    reached.for_each([&row](NodeIndex node, double length) { row.push_back({node, length}); });
    std::sort(row.begin(), row.end(),
              [](const Reached& a, const Reached& b) { return a.target < b.target; });
  } else {
    std::vector<double>& by_node = by_node_.for_current_worker();
    if (by_node.size() < node_count_) {
      by_node.assign(node_count_, std::numeric_limits<double>::quiet_NaN());
    }
    reached.for_each([&by_node](NodeIndex node, double length) { by_node[node] = length; });
    for (std::size_t node = 0; node < node_count_; ++node) {
      const double length = by_node[node];
      // False only for NaN, the unset mark.
      if (length == length) {
        row.push_back(Reached{static_cast<NodeIndex>(node), length});
        // Unsetting here saves a second pass over the reached nodes, as the sweep visits every
        // index.
        by_node[node] = std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
  rows_[position] = std::move(row);
}

}  // namespace corvane
