// Lengths from many sources through a contraction hierarchy: for each block
// of kSweepLanes sources, an upward pass from each (in position order, as
// the arcs up form no cycle), then one pass over the positions in order that
// finishes every length of the block at once (the lanes side by side, so
// that the pass is vector arithmetic). A kernel then
// folds the block into its output: dense rows, sparse rows or summaries.
//
// A plan says which positions a sweep visits and which are its columns:
// every node in index order, or only what leads down to a list of targets
// (their columns in the list's order, repeats allowed).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "core/engine/hierarchy.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/source_pieces.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/engine/types.hpp"

namespace corvane {

// Sources swept together: 8 measured best, against 16 and 32, on Rome and a
// 100 x 100 road grid (bench/engine_bench.cpp, processor time per pair).
inline constexpr unsigned kSweepLanes = 8;

class SweepPlan {
 public:
  // Every node; columns are node indices.
  explicit SweepPlan(const Hierarchy& hierarchy);
  // What the lengths of `targets` need (each a node index below the node
  // count: std::invalid_argument otherwise); column i is targets[i].
  SweepPlan(const Hierarchy& hierarchy, std::span<const NodeIndex> targets);
  // Every node swept (as a repair needs); column i is targets[i].
  static SweepPlan every_node(const Hierarchy& hierarchy, std::span<const NodeIndex> targets);

  const Hierarchy& hierarchy() const noexcept { return *hierarchy_; }
  // Slots swept, each a position of the hierarchy, in position order.
  std::size_t size() const noexcept { return offsets_.size() - 1; }
  std::size_t columns() const noexcept { return column_slots_.size(); }
  // The slot of each column.
  std::span<const NodeIndex> column_slots() const noexcept { return column_slots_; }
  // The slot of a position, or kNoSlot when the sweep does not visit it.
  NodeIndex slot_of(NodeIndex position) const noexcept {
    return slot_of_.empty() ? position : slot_of_[position];
  }
  // Rows of the downward arcs between slots.
  std::span<const std::uint64_t> offsets() const noexcept { return offsets_; }
  std::span<const NodeIndex> ends() const noexcept { return ends_; }
  std::span<const double> weights() const noexcept { return weights_; }
  // Whether the sweep visits every position (slots are positions).
  bool whole() const noexcept { return slot_of_.empty(); }

  static constexpr NodeIndex kNoSlot = std::numeric_limits<NodeIndex>::max();

 private:
  const Hierarchy* hierarchy_;
  std::span<const std::uint64_t> offsets_;
  std::span<const NodeIndex> ends_;
  std::span<const double> weights_;
  std::vector<NodeIndex> column_slots_;
  // Only for a plan toward targets: its own arcs and slots.
  std::vector<NodeIndex> slot_of_;
  std::vector<std::uint64_t> own_offsets_;
  std::vector<NodeIndex> own_ends_;
  std::vector<double> own_weights_;
};

// One swept block: lengths[slot * kSweepLanes + lane] for the sources at
// positions first .. first + count - 1 of the list (lanes 0 .. count - 1).
struct SweptBlock {
  const double* lengths;
  std::size_t first;
  unsigned count;
};

class SweepKernel {
 public:
  // Called on the pool's workers, for several blocks at once.
  virtual void take(const SweepPlan& plan, const SweptBlock& block) = 0;

 protected:
  ~SweepKernel() = default;
};

// Lengths above `cutoff` (when given) count as unreached, as in a search
// with that cutoff; a NaN cutoff keeps everything, a negative one is refused
// (std::invalid_argument).
class SweptDenseRows final : public SweepKernel {
 public:
  // Row i at out[i * plan.columns() ...].
  SweptDenseRows(double* out, std::optional<double> cutoff);
  void take(const SweepPlan& plan, const SweptBlock& block) override;

 private:
  double* out_;
  double cutoff_;
};

// The finite lengths of each row within the cutoff, by column.
class SweptSparseRows final : public SweepKernel {
 public:
  SweptSparseRows(std::size_t sources, std::optional<double> cutoff);
  void take(const SweepPlan& plan, const SweptBlock& block) override;
  std::span<const Reached> row(std::size_t position) const noexcept { return rows_[position]; }
  void release(std::size_t position) noexcept { std::vector<Reached>().swap(rows_[position]); }

 private:
  double cutoff_;
  std::vector<std::vector<Reached>> rows_;
};

// The four numbers of Summaries (summary_kernel.hpp), added in the order a
// search finds the lengths (nondecreasing), so that equal lengths give equal
// bits. Needs a whole plan.
class SweptSummaries final : public SweepKernel {
 public:
  using Outputs = Summaries::Outputs;
  SweptSummaries(Outputs out, std::optional<double> cutoff, unsigned workers);
  void take(const SweepPlan& plan, const SweptBlock& block) override;

 private:
  struct Scratch {
    std::vector<std::uint32_t> counts;
    std::vector<double> sorted;
  };
  void fold_counted(std::size_t position, std::span<std::uint32_t> counts, std::uint64_t reached,
                    double farthest) noexcept;
  void fold_sorted(std::size_t position, std::span<const double> lengths, bool whole) noexcept;

  Outputs out_;
  double cutoff_;
  PerWorker<Scratch> scratch_;
};

class ExactSweeps;

struct SweepOptions {
  // When set, workers stop between blocks; what the kernel got stays.
  const std::atomic<bool>* cancel = nullptr;
  // When set, the blocks are swept exactly: Dijkstra's lengths to the bit on
  // any weights (hierarchy_repair.hpp); needs a whole plan of the same
  // hierarchy (std::invalid_argument otherwise).
  ExactSweeps* exact = nullptr;
};

// Sweeps from `sources` (node indices, each checked: std::invalid_argument
// before anything starts) on `pool`, started from a thread outside it. Plan,
// sources and kernel must outlive the run; the destructor waits.
class StartedSweeps {
 public:
  StartedSweeps(const SweepPlan& plan, std::span<const NodeIndex> sources, SweepKernel& kernel,
                SweepOptions options, WorkerPool& pool);
  bool wait_for(std::chrono::nanoseconds timeout) { return pieces_.wait_for(timeout); }
  void wait() { pieces_.wait(); }

 private:
  struct WorkerState {
    std::vector<double> lengths;  // slots x lanes, and room to align them
    double* rows = nullptr;       // the first slot's row, in `lengths`
    // Per slot, whether an upward pass of the block wrote its row; the
    // downward pass starts the others from infinity.
    std::vector<std::uint8_t> seeded;
    std::vector<double> upward;       // per position, infinite between searches
    std::vector<std::uint64_t> waiting;  // a bit per position, clear between searches
  };

  class Work final : public PieceWork {
   public:
    Work(const SweepPlan& plan, std::span<const NodeIndex> sources, SweepKernel& kernel,
         SweepOptions options, unsigned workers);
    void run_piece(std::size_t lo, std::size_t hi) override;

   private:
    void sweep(WorkerState& state, std::size_t block) const;
    void upward(WorkerState& state, NodeIndex source, unsigned lane) const;

    const SweepPlan& plan_;
    std::span<const NodeIndex> sources_;
    SweepKernel& kernel_;
    SweepOptions options_;
    PerWorker<WorkerState> states_;
  };

  Work work_;
  StartedPieces pieces_;  // last: waits before the rest goes
};

// The same, waited for.
void sweep_sources(const SweepPlan& plan, std::span<const NodeIndex> sources,
                   SweepKernel& kernel, SweepOptions options, WorkerPool& pool);

}  // namespace corvane
