// Kernels that keep each source's lengths as a row: dense (every node, inf
// where unreached) or sparse (the reached nodes only, by column).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/types.hpp"

namespace corvane {

// Writes the row of the source at position i into out[i * row_length ..
// (i + 1) * row_length), in place: inf first, then the reached lengths.
class DenseRows final : public SourceKernel {
 public:
  // `out` holds a row of `row_length` (the node count) for every source.
  DenseRows(double* out, std::size_t row_length) noexcept
      : out_(out), row_length_(row_length) {}
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;

 private:
  double* out_;
  std::size_t row_length_;
};

// Writes the row of the source at position i to `columns` (nodes, any
// order, repeats allowed) into out[i * columns.size() ..], inf where
// unreached. `reached` need hold only the nodes settled until every column's
// node was (a search with a TargetStop of the columns).
class TargetRows final : public SourceKernel {
 public:
  TargetRows(double* out, std::span<const NodeIndex> columns, std::size_t node_count,
             unsigned workers);
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;

 private:
  double* out_;
  std::span<const NodeIndex> columns_;
  std::size_t node_count_;
  // Per worker: a length per node, inf where unset, set and unset again per row.
  PerWorker<std::vector<double>> by_node_;
};

// Keeps the row of the source at position i toward `columns` (nodes, any
// order, repeats allowed) as its columns at a finite length, in column
// order, one exactly sized array per row; `reached` as for TargetRows.
class TargetSparseRows final : public SourceKernel {
 public:
  TargetSparseRows(std::size_t sources, std::span<const NodeIndex> columns,
                   std::size_t node_count, unsigned workers);
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;

  // After the run: the row of the source at `position`, and its release.
  std::span<const Reached> row(std::size_t position) const noexcept { return rows_[position]; }
  void release(std::size_t position) noexcept { std::vector<Reached>().swap(rows_[position]); }

 private:
  std::span<const NodeIndex> columns_;
  std::size_t node_count_;
  std::vector<std::vector<Reached>> rows_;
  // Per worker: a length per node, inf where unset, set and unset again per row.
  PerWorker<std::vector<double>> by_node_;
};

// DenseRows, and beside each row of lengths a row of predecessors: at
// pred[i * row_length + v] the index of the node before v on the path found
// from the source at position i, -1 for the source itself and for every node
// not reached at a finite length.
class DenseRowsWithPredecessors final : public SourceKernel {
 public:
  DenseRowsWithPredecessors(double* out, std::int64_t* predecessors,
                            std::size_t row_length) noexcept
      : out_(out), predecessors_(predecessors), row_length_(row_length) {}
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;
  bool needs_predecessors() const noexcept override { return true; }

 private:
  double* out_;
  std::int64_t* predecessors_;
  std::size_t row_length_;
};

// Keeps the row of each source as its nodes at a finite length sorted by
// index (the source's own 0 included), one exactly sized array per row.
class SparseRows final : public SourceKernel {
 public:
  SparseRows(std::size_t sources, std::size_t node_count, unsigned workers);
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;

  // After the run: the row of the source at `position`, and its release.
  std::span<const Reached> row(std::size_t position) const noexcept { return rows_[position]; }
  void release(std::size_t position) noexcept { std::vector<Reached>().swap(rows_[position]); }

 private:
  std::size_t node_count_;
  std::vector<std::vector<Reached>> rows_;
  // Per worker: a length per node, NaN where unset (no search yields NaN),
  // for putting rows that reach many nodes in order with one sweep.
  PerWorker<std::vector<double>> by_node_;
};

}  // namespace corvane
