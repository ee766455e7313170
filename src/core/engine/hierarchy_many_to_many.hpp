// Origin-destination tables through a contraction hierarchy, by buckets:
// from each distinct target, a search up the hierarchy against the arcs'
// direction leaves (target, length up to it) in a bucket at every position
// it reaches; from each source, a search up the hierarchy scans the buckets
// of the positions it reaches, and the length to a target is the least of
// (length up from the source + length on to the target) over them. Every
// shortest path climbs to its highest node and descends, so that node's
// bucket holds its answer; the other candidates are lengths of real paths.
//
// Each candidate is one sum of two exact sums when the weights are whole
// (Hierarchy::whole_weights), so the lengths are Dijkstra's bit for bit. On
// other weights a sum rounds where Dijkstra's does not, so tables by buckets
// are refused there (std::invalid_argument): the exact sweeps answer them.
//
// Against the restricted sweep (SweepPlan toward targets), the buckets' cost
// follows the searches and the entries scanned, the sweep's the part of the
// hierarchy below the targets: `buckets_pay` says which to take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/engine/hierarchy.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/source_pieces.hpp"
#include "core/engine/types.hpp"

namespace corvane {

// Whether buckets answer `sources` x `targets` faster than the restricted
// sweep, by what was measured on a road grid and Rome (bench/hierarchy_compare.py
// --cases table): since the sweep's rework, never; nor ever on weights that
// are not whole.
bool buckets_pay(const Hierarchy& hierarchy, std::size_t sources, std::size_t targets) noexcept;

// The lengths of one source to the table's columns: by_target[u] for the
// distinct target u, and column c is distinct target column_target[c].
struct TableRow {
  std::size_t position;  // of the source in the list
  std::span<const double> by_target;
  std::span<const NodeIndex> column_target;
};

class TableKernel {
 public:
  // Called on the pool's workers, for several rows at once.
  virtual void take(const TableRow& row) = 0;

 protected:
  ~TableKernel() = default;
};

// Lengths above `cutoff` (when given) count as unreached; a NaN cutoff keeps
// everything, a negative one is refused (std::invalid_argument).
class TableDenseRows final : public TableKernel {
 public:
  // Row i at out[i * columns ...].
  TableDenseRows(double* out, std::size_t columns, std::optional<double> cutoff);
  void take(const TableRow& row) override;

 private:
  double* out_;
  std::size_t columns_;
  double cutoff_;
};

// The finite lengths of each row within the cutoff, by column.
class TableSparseRows final : public TableKernel {
 public:
  TableSparseRows(std::size_t sources, std::optional<double> cutoff);
  void take(const TableRow& row) override;
  std::span<const Reached> row(std::size_t position) const noexcept { return rows_[position]; }
  void release(std::size_t position) noexcept { std::vector<Reached>().swap(rows_[position]); }

 private:
  double cutoff_;
  std::vector<std::vector<Reached>> rows_;
};

// The table of `sources` x `targets` (node indices, each checked, and the
// weights whole: std::invalid_argument before anything starts; repeats
// allowed) on `pool`,
// started from a thread outside it: the targets' searches first, then, from
// `wait_for` or `wait` on the calling thread, the buckets and the sources'
// searches. With `cancel` set, workers stop between pieces and what the
// kernel got stays. Hierarchy, lists and kernel must outlive the run.
class StartedTable {
 public:
  StartedTable(const Hierarchy& hierarchy, std::span<const NodeIndex> sources,
               std::span<const NodeIndex> targets, TableKernel& kernel,
               const std::atomic<bool>* cancel, WorkerPool& pool);
  StartedTable(const StartedTable&) = delete;
  StartedTable& operator=(const StartedTable&) = delete;
  bool wait_for(std::chrono::nanoseconds timeout);
  void wait();

  // Entries put in the buckets (none when cancelled before the sources).
  std::size_t bucket_entries() const noexcept { return bucket_targets_.size(); }

 private:
  // A search up the hierarchy from one start, its lengths per position.
  struct Climb {
    std::vector<double> length;      // per position, infinite between searches
    std::vector<NodeIndex> reached;  // every position given a length
    std::vector<NodeIndex> met;      // the positions whose candidates count
    std::vector<std::pair<double, NodeIndex>> frontier;
  };
  struct Entry {
    NodeIndex position;
    double length;
  };
  struct SourceState {
    Climb climb;
    std::vector<double> row;
  };

  class TargetWork final : public PieceWork {
   public:
    TargetWork(StartedTable& table, unsigned workers) : table_(table), states_(workers) {}
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    StartedTable& table_;
    PerWorker<Climb> states_;
  };

  class SourceWork final : public PieceWork {
   public:
    SourceWork(StartedTable& table, unsigned workers) : table_(table), states_(workers) {}
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    StartedTable& table_;
    PerWorker<SourceState> states_;
  };

  // From `start` over `arcs` (up, or down against their direction): the
  // lengths, and in climb_state.met the positions whose candidates count.
  static void search_up(const HierarchyArcs& arcs, const HierarchyArcs& across, NodeIndex start,
                        Climb& climb_state);
  bool cancelled() const noexcept {
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
  }
  // Fills the buckets from the targets' entries and starts the sources.
  void start_sources();

  const Hierarchy& hierarchy_;
  std::span<const NodeIndex> sources_;
  TableKernel& kernel_;
  const std::atomic<bool>* cancel_;
  WorkerPool& pool_;
  unsigned workers_;
  std::vector<NodeIndex> distinct_;       // the targets, each once
  std::vector<NodeIndex> column_target_;  // per column, its index in distinct_
  std::vector<std::vector<Entry>> entries_;  // per distinct target, what its search reached
  // Per position p, its entries at [bucket_offsets_[p], bucket_offsets_[p + 1]).
  std::vector<std::uint64_t> bucket_offsets_;
  std::vector<NodeIndex> bucket_targets_;
  std::vector<double> bucket_lengths_;
  TargetWork target_work_;
  SourceWork source_work_;
  // Last: destroyed first, so that they wait while the rest still stands.
  std::optional<StartedPieces> source_pieces_;
  std::optional<StartedPieces> target_pieces_;
};

// The same, waited for.
void table_through_buckets(const Hierarchy& hierarchy, std::span<const NodeIndex> sources,
                           std::span<const NodeIndex> targets, TableKernel& kernel,
                           WorkerPool& pool);

}  // namespace corvane
