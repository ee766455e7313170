#include "core/engine/hierarchy_many_to_many.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/engine/sweep_cutoff.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The lengths over `arcs` from `start` (arcs up, or arcs down read against
// their direction), into `length`; `reached` gets the positions reached.
// Every arc leads to a smaller position, so the positions taken from the
// largest down meet each arc after its tail is final: no priority queue.
void climb(const HierarchyArcs& arcs, NodeIndex start, std::vector<double>& length,
           std::vector<NodeIndex>& reached) {
  double* const at = length.data();
  // Gathered first, marked as reached with a length of -1.
  at[start] = -1.0;
  reached.push_back(start);
  for (std::size_t i = 0; i < reached.size(); ++i) {
    const NodeIndex p = reached[i];
    for (std::uint64_t a = arcs.offsets[p]; a < arcs.offsets[p + 1]; ++a) {
      const NodeIndex q = arcs.ends[a];
      if (at[q] == kInf) {
        at[q] = -1.0;
        reached.push_back(q);
      }
    }
  }
  std::sort(reached.begin(), reached.end(), std::greater<NodeIndex>());
  for (NodeIndex p : reached) at[p] = kInf;
  at[start] = 0.0;
  for (NodeIndex p : reached) {
    const double from = at[p];
    for (std::uint64_t a = arcs.offsets[p]; a < arcs.offsets[p + 1]; ++a) {
      const NodeIndex q = arcs.ends[a];
      const double through = from + arcs.weights[a];
      at[q] = through < at[q] ? through : at[q];
    }
  }
}

// Whether a shorter way to `p` than its climb's length comes down an arc
// from a higher position (`across`: arcs down into p for a climb up, arcs
// up out of p for a climb against the arcs). Then no shortest path has p
// as its highest node with that length, and p's candidates can be left out:
// a shortest path's climb to its highest node is itself a shortest path.
// Only with whole weights, where every length compared is exact: with real
// ones a rounding could leave out the one node a pair meets at.
bool stalled(const HierarchyArcs& across, NodeIndex p, const double* length) noexcept {
  const double at = length[p];
  for (std::uint64_t a = across.offsets[p]; a < across.offsets[p + 1]; ++a) {
    if (length[across.ends[a]] + across.weights[a] < at) return true;
  }
  return false;
}

void forget(std::vector<double>& length, std::vector<NodeIndex>& reached) noexcept {
  for (NodeIndex p : reached) length[p] = kInf;
  reached.clear();
}

void check_nodes(std::span<const NodeIndex> nodes, std::size_t node_count, const char* what) {
  for (NodeIndex node : nodes) {
    if (node >= node_count) {
      throw std::invalid_argument(std::string(what) + " " + std::to_string(node) +
                                  " is not a node of the graph");
    }
  }
}

}  // namespace

bool buckets_pay(const Hierarchy& hierarchy, std::size_t sources, std::size_t targets) noexcept {
  (void)hierarchy;
  (void)sources;
  (void)targets;
  return true;
}

TableDenseRows::TableDenseRows(double* out, std::size_t columns, std::optional<double> cutoff)
    : out_(out), columns_(columns), cutoff_(swept_cutoff_bound(cutoff)) {}

void TableDenseRows::take(const TableRow& row) {
  double* const out = out_ + row.position * columns_;
  const double cutoff = cutoff_;
  for (std::size_t c = 0; c < columns_; ++c) {
    out[c] = within_swept_cutoff(row.by_target[row.column_target[c]], cutoff);
  }
}

TableSparseRows::TableSparseRows(std::size_t sources, std::optional<double> cutoff)
    : cutoff_(swept_cutoff_bound(cutoff)), rows_(sources) {}

void TableSparseRows::take(const TableRow& row) {
  const double cutoff = cutoff_;
  std::size_t count = 0;
  for (NodeIndex u : row.column_target) count += row.by_target[u] <= cutoff ? 1 : 0;
  std::vector<Reached>& out = rows_[row.position];
  out.reserve(count);
  for (std::size_t c = 0; c < row.column_target.size(); ++c) {
    const double length = row.by_target[row.column_target[c]];
    if (length <= cutoff) out.push_back({NodeIndex(c), length});
  }
}

StartedTable::StartedTable(const Hierarchy& hierarchy, std::span<const NodeIndex> sources,
                           std::span<const NodeIndex> targets, TableKernel& kernel,
                           const std::atomic<bool>* cancel, WorkerPool& pool)
    : hierarchy_(hierarchy),
      sources_(sources),
      kernel_(kernel),
      cancel_(cancel),
      pool_(pool),
      workers_(pool.thread_count()),
      target_work_(*this, workers_),
      source_work_(*this, workers_) {
  const std::size_t n = hierarchy.node_count();
  check_nodes(sources, n, "source");
  check_nodes(targets, n, "target");
  // Each target searched once; its columns share the result.
  std::vector<NodeIndex> sorted(targets.begin(), targets.end());
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  distinct_ = std::move(sorted);
  entries_.resize(distinct_.size());
  column_target_.reserve(targets.size());
  for (NodeIndex target : targets) {
    column_target_.push_back(NodeIndex(
        std::lower_bound(distinct_.begin(), distinct_.end(), target) - distinct_.begin()));
  }
  target_pieces_.emplace(pool, distinct_.size(), target_work_);
}

void StartedTable::TargetWork::run_piece(std::size_t lo, std::size_t hi) {
  const Hierarchy& hierarchy = table_.hierarchy_;
  Climb& state = states_.for_current_worker();
  if (state.length.size() != hierarchy.node_count()) {
    state.length.assign(hierarchy.node_count(), kInf);
  }
  for (std::size_t u = lo; u < hi; ++u) {
    if (table_.cancelled()) return;
    climb(hierarchy.down(), hierarchy.position_of(table_.distinct_[u]), state.length,
          state.reached);
    const bool prune = hierarchy.whole_weights();
    std::size_t kept = 0;
    for (NodeIndex& p : state.reached) {
      if (!prune || !stalled(hierarchy.up(), p, state.length.data())) {
        std::swap(p, state.reached[kept++]);
      }
    }
    std::vector<Entry>& entries = table_.entries_[u];
    entries.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      const NodeIndex p = state.reached[i];
      entries.push_back({p, state.length[p]});
    }
    forget(state.length, state.reached);
  }
}

void StartedTable::start_sources() {
  const std::size_t n = hierarchy_.node_count();
  // The targets' entries, counted by position and then put in place.
  bucket_offsets_.assign(n + 1, 0);
  std::size_t count = 0;
  for (const std::vector<Entry>& entries : entries_) {
    count += entries.size();
    for (const Entry& e : entries) ++bucket_offsets_[e.position + 1];
  }
  for (std::size_t p = 0; p < n; ++p) bucket_offsets_[p + 1] += bucket_offsets_[p];
  bucket_targets_.resize(count);
  bucket_lengths_.resize(count);
  std::vector<std::uint64_t> at(bucket_offsets_.begin(), bucket_offsets_.end() - 1);
  for (std::size_t u = 0; u < entries_.size(); ++u) {
    for (const Entry& e : entries_[u]) {
      const std::uint64_t i = at[e.position]++;
      bucket_targets_[i] = NodeIndex(u);
      bucket_lengths_[i] = e.length;
    }
    std::vector<Entry>().swap(entries_[u]);
  }
  source_pieces_.emplace(pool_, sources_.size(), source_work_);
}

void StartedTable::SourceWork::run_piece(std::size_t lo, std::size_t hi) {
  const Hierarchy& hierarchy = table_.hierarchy_;
  SourceState& state = states_.for_current_worker();
  if (state.climb.length.size() != hierarchy.node_count()) {
    state.climb.length.assign(hierarchy.node_count(), kInf);
  }
  state.row.resize(table_.distinct_.size());
  const std::uint64_t* const offsets = table_.bucket_offsets_.data();
  const NodeIndex* const targets = table_.bucket_targets_.data();
  const double* const lengths = table_.bucket_lengths_.data();
  const bool prune = hierarchy.whole_weights();
  for (std::size_t i = lo; i < hi; ++i) {
    if (table_.cancelled()) return;
    std::vector<NodeIndex>& reached = state.climb.reached;
    climb(hierarchy.up(), hierarchy.position_of(table_.sources_[i]), state.climb.length, reached);
    double* const row = state.row.data();
    std::fill(state.row.begin(), state.row.end(), kInf);
    for (NodeIndex p : reached) {
      if (offsets[p] == offsets[p + 1]) continue;
      if (prune && stalled(hierarchy.down(), p, state.climb.length.data())) continue;
      const double up = state.climb.length[p];
      for (std::uint64_t e = offsets[p]; e < offsets[p + 1]; ++e) {
        const double through = up + lengths[e];
        double& best = row[targets[e]];
        best = through < best ? through : best;
      }
    }
    forget(state.climb.length, reached);
    table_.kernel_.take(TableRow{i, state.row, table_.column_target_});
  }
}

bool StartedTable::wait_for(std::chrono::nanoseconds timeout) {
  if (!source_pieces_) {
    if (!target_pieces_->wait_for(timeout)) return false;
    target_pieces_->wait();
    if (cancelled()) return true;
    start_sources();
  }
  return source_pieces_->wait_for(timeout);
}

void StartedTable::wait() {
  if (!source_pieces_) {
    target_pieces_->wait();
    if (cancelled()) return;
    start_sources();
  }
  source_pieces_->wait();
}

void table_through_buckets(const Hierarchy& hierarchy, std::span<const NodeIndex> sources,
                           std::span<const NodeIndex> targets, TableKernel& kernel,
                           WorkerPool& pool) {
  StartedTable(hierarchy, sources, targets, kernel, nullptr, pool).wait();
}

}  // namespace corvane
