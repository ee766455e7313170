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

// Whether a shorter way to `p` than its length comes down an arc from a
// higher position (`across`: arcs down into p for a search up, arcs up out
// of p for a search against the arcs). Then no shortest path has p as its
// highest node, and p's candidates can be left out: every part of a
// shortest path is a shortest path, so the climb to a shortest path's
// highest node is never outdone this way.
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

// A Dijkstra search up that neither counts nor expands a stalled position:
// what lies beyond one is reached by shorter ways or is no shortest path's
// highest node. On whole weights every length compared is exact.
void StartedTable::search_up(const HierarchyArcs& arcs, const HierarchyArcs& across,
                             NodeIndex start, Climb& climb_state) {
  std::vector<double>& length = climb_state.length;
  std::vector<NodeIndex>& reached = climb_state.reached;
  std::vector<NodeIndex>& met = climb_state.met;
  met.clear();
  using Item = std::pair<double, NodeIndex>;
  std::vector<Item>& frontier = climb_state.frontier;
  frontier.clear();
  double* const at = length.data();
  at[start] = 0.0;
  reached.push_back(start);
  frontier.push_back({0.0, start});
  while (!frontier.empty()) {
    std::pop_heap(frontier.begin(), frontier.end(), std::greater<Item>());
    const auto [from, p] = frontier.back();
    frontier.pop_back();
    if (from > at[p]) continue;  // outdated
    if (stalled(across, p, at)) continue;
    met.push_back(p);
    for (std::uint64_t a = arcs.offsets[p]; a < arcs.offsets[p + 1]; ++a) {
      const NodeIndex q = arcs.ends[a];
      const double through = from + arcs.weights[a];
      if (!(through < at[q])) continue;
      if (at[q] == kInf) reached.push_back(q);
      at[q] = through;
      frontier.push_back({through, q});
      std::push_heap(frontier.begin(), frontier.end(), std::greater<Item>());
    }
  }
}

// Measured (bench/hierarchy_compare.py --cases table, load average 1 to
// 1.6) with the sweep of one vector per node and no fill per block: the
// restricted sweep took 0.14-1.0x the buckets' time on every table from
// 10 x 10 to 5,000 x 5,000 on the 316 x 316 road grid (n = 99,856, mean
// upward search 632) and on Rome (n = 3,336, 67), tying at best (grid,
// 10 x 10 and 1,000 x 100). Against the sweep before that rework, buckets
// had taken 0.6-0.96x its time on the grid's tables with no more targets
// than sources. So no table measured takes buckets by itself: they stay a
// way of their own (the native calls' "buckets"), exact on whole weights.
bool buckets_pay(const Hierarchy&, std::size_t, std::size_t) noexcept { return false; }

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
  if (!hierarchy.whole_weights()) {
    throw std::invalid_argument(
        "tables by buckets need whole weights (summing below 2**53): on other weights a "
        "bucket's sum is not Dijkstra's to the bit");
  }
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
    search_up(hierarchy.down(), hierarchy.up(), hierarchy.position_of(table_.distinct_[u]), state);
    std::vector<Entry>& entries = table_.entries_[u];
    entries.reserve(state.met.size());
    for (NodeIndex p : state.met) entries.push_back({p, state.length[p]});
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
  for (std::size_t i = lo; i < hi; ++i) {
    if (table_.cancelled()) return;
    search_up(hierarchy.up(), hierarchy.down(), hierarchy.position_of(table_.sources_[i]),
              state.climb);
    double* const row = state.row.data();
    std::fill(state.row.begin(), state.row.end(), kInf);
    for (NodeIndex p : state.climb.met) {
      const double up = state.climb.length[p];
      for (std::uint64_t e = offsets[p]; e < offsets[p + 1]; ++e) {
        const double through = up + lengths[e];
        double& best = row[targets[e]];
        best = through < best ? through : best;
      }
    }
    forget(state.climb.length, state.climb.reached);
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
