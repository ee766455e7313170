#include "core/engine/hierarchy_build.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <queue>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Nodes a witness search settles at most: when contracting, and when
// estimating a priority (a rough count serves, and it is made far more
// often). A search cut short only adds a shortcut. Measured on Rome and a
// 316 x 316 road grid: 4 settles for a priority built Rome a third faster
// than 10, but left the grid 13% more shortcuts and upward passes 30% longer;
// 50 settles when contracting left more shortcuts and more work after them,
// 200 changed nothing.
constexpr std::uint32_t kWitnessSettles = 100;
constexpr std::uint32_t kSimulatedSettles = 10;
// Arcs in whose searches estimate a priority; the count is scaled to all
// pairs. On the grid, 5 or 6 cut the whole build's work by a fifth at the
// same shortcuts and upward search; 4 lengthened the upward search by 6%.
constexpr std::size_t kSampledSources = 5;
// Once fewer than 1 / kDenseShare of the nodes remain (the last, densest
// levels), estimates settle only the source: single-arc witnesses. On the
// grid, against estimates searched to the end: a tenth less work, 1% more
// shortcuts, the same upward search.
constexpr std::size_t kDenseShare = 50;
// Sources whose upward searches are averaged for the statistics.
constexpr std::size_t kUpwardSample = 128;

// 16 bytes: the searches read these rows most.
struct DynArc {
  NodeIndex other;
  NodeIndex middle;
  double weight;
};

struct Shortcut {
  NodeIndex from;
  NodeIndex to;
  double weight;
  NodeIndex middle;
};

// Breaks ties of priority by a hash of the node: on a grid most nodes start
// equal, and by index alone a level would follow the rows.
std::uint64_t mixed(std::uint64_t x) noexcept {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Runs fn(lo, hi) over pieces of [lo, hi) on the pool's workers; called on
// a worker. A few pieces per worker, halved through fork_join, so the depth
// stays within the pool's stack rule.
template <class Fn>
void in_pieces(WorkerPool& pool, std::size_t lo, std::size_t hi, unsigned budget, Fn& fn) {
  if (lo == hi) return;
  if (hi - lo < 64 || budget < 2) {
    fn(lo, hi);
    return;
  }
  const std::size_t mid = lo + (hi - lo) / 2;
  auto first = [&] { in_pieces(pool, lo, mid, budget / 2, fn); };
  auto second = [&] { in_pieces(pool, mid, hi, budget / 2, fn); };
  pool.fork_join(first, second);
}

// A Dijkstra search over the remaining graph, kept per worker, that looks
// for witnesses: paths to its targets no longer than their limits.
class WitnessSearch {
 public:
  void prepare(std::size_t n) {
    if (length_.size() < n) {
      length_.assign(n, kInf);
      limit_.assign(n, 0.0);
      target_.assign(n, kNone);
    }
  }
  void mark_target(NodeIndex node, double limit) {
    if (target_[node] == kNone) {
      target_[node] = kPending;
      limit_[node] = limit;
      targets_.push_back(node);
      ++pending_;
    }
  }
  // Witnesses of one arc (from the search's source), which need no search;
  // the targets still without a witness.
  std::size_t witness_by_arcs(const std::vector<DynArc>& arcs) noexcept {
    for (const DynArc& arc : arcs) {
      if (target_[arc.other] == kPending && arc.weight <= limit_[arc.other]) {
        target_[arc.other] = kWitnessed;
        --pending_;
      }
    }
    return pending_;
  }
  // The largest limit of a target still without a witness.
  double bound() const noexcept {
    double farthest = -1.0;
    for (NodeIndex node : targets_) {
      if (target_[node] == kPending) farthest = std::max(farthest, limit_[node]);
    }
    return farthest;
  }
  // Lengths from `from` that avoid `avoid` and every node that `blocked`
  // names, up to `bound()`, settling at most `settles`. Ends early once every
  // target without a witness is settled.
  template <class Blocked>
  void run(const std::vector<std::vector<DynArc>>& out, NodeIndex from, NodeIndex avoid,
           const Blocked& blocked, std::uint32_t settles);
  // Whether a marked target has a path no longer than its limit.
  bool witnessed(NodeIndex node) const noexcept {
    return target_[node] == kWitnessed || length_[node] <= limit_[node];
  }
  void clear() noexcept {
    for (NodeIndex node : touched_) length_[node] = kInf;
    touched_.clear();
    for (NodeIndex node : targets_) target_[node] = kNone;
    targets_.clear();
    pending_ = 0;
  }
  std::uint64_t work = 0;

 private:
  // Ordered by length alone: which of equal lengths is settled first
  // changes at most which shortcuts a cut-short search adds.
  struct Entry {
    double length;
    NodeIndex node;
    bool operator>(const Entry& other) const noexcept { return length > other.length; }
  };
  static constexpr std::uint8_t kNone = 0;
  static constexpr std::uint8_t kPending = 1;
  static constexpr std::uint8_t kWitnessed = 2;
  std::vector<double> length_;
  std::vector<double> limit_;
  std::vector<NodeIndex> touched_;
  std::vector<std::uint8_t> target_;
  std::vector<NodeIndex> targets_;
  std::size_t pending_ = 0;
  std::vector<Entry> heap_;
};

template <class Blocked>
void WitnessSearch::run(const std::vector<std::vector<DynArc>>& out, NodeIndex from,
                        NodeIndex avoid, const Blocked& blocked, std::uint32_t settles) {
  const auto later = std::greater<Entry>();
  const double limit = bound();
  heap_.clear();
  length_[from] = 0.0;
  touched_.push_back(from);
  heap_.push_back({0.0, from});
  std::uint32_t settled = 0;
  std::size_t unsettled = pending_;
  while (!heap_.empty()) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const auto [length, node] = heap_.back();
    heap_.pop_back();
    if (length > length_[node]) continue;
    if (++settled > settles) break;
    if (target_[node] == kPending && --unsettled == 0) break;
    const std::vector<DynArc>& arcs = out[node];
    work += 1 + arcs.size();
    for (const DynArc& arc : arcs) {
      if (arc.other == avoid || blocked(arc.other)) continue;
      const double next = length + arc.weight;
      double& known = length_[arc.other];
      // Past the limit a node is never settled: not worth a place in the heap.
      if (next < known && next <= limit) {
        if (known == kInf) touched_.push_back(arc.other);
        known = next;
        heap_.push_back({next, arc.other});
        std::push_heap(heap_.begin(), heap_.end(), later);
      }
    }
  }
}

// Lowers the arc to `other` in `arcs` or adds it; whether it was added.
bool add_or_lower(std::vector<DynArc>& arcs, NodeIndex other, double weight, NodeIndex middle) {
  for (DynArc& arc : arcs) {
    if (arc.other == other) {
      if (weight < arc.weight) {
        arc.weight = weight;
        arc.middle = middle;
      }
      return false;
    }
  }
  arcs.push_back({other, middle, weight});
  return true;
}

void remove_arc(std::vector<DynArc>& arcs, NodeIndex other) noexcept {
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    if (arcs[i].other == other) {
      arcs[i] = arcs.back();
      arcs.pop_back();
      return;
    }
  }
}

// Whether each node's arcs in are its arcs out: the same other ends with
// the same weights.
bool is_symmetric(const std::vector<std::vector<DynArc>>& out,
                  const std::vector<std::vector<DynArc>>& in) {
  const auto by_other = [](const DynArc& a, const DynArc& b) { return a.other < b.other; };
  std::vector<DynArc> outs;
  std::vector<DynArc> ins;
  for (std::size_t v = 0; v < out.size(); ++v) {
    if (out[v].size() != in[v].size()) return false;
    outs = out[v];
    ins = in[v];
    std::sort(outs.begin(), outs.end(), by_other);
    std::sort(ins.begin(), ins.end(), by_other);
    for (std::size_t i = 0; i < outs.size(); ++i) {
      if (outs[i].other != ins[i].other || outs[i].weight != ins[i].weight) return false;
    }
  }
  return true;
}

class Contraction {
 public:
  Contraction(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
              const std::atomic<bool>* cancel);
  HierarchyOutcome run();

 private:
  struct alignas(64) WorkerSlot {
    WitnessSearch search;
    std::vector<Shortcut> found;
  };

  WorkerSlot& slot() { return slots_[static_cast<std::size_t>(WorkerPool::current_worker())]; }
  bool cancelled() const noexcept {
    return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed);
  }
  template <class Fn>
  void parallel(std::size_t count, Fn fn) {
    auto pieces = [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi && !cancelled(); ++i) fn(i);
    };
    in_pieces(pool_, 0, count, pool_.thread_count() * 2, pieces);
  }

  // The shortcuts that contracting `node` needs now; appended to `found`
  // when given. With `level`, witnesses avoid the level's nodes.
  std::size_t shortcuts_of(NodeIndex node, WitnessSearch& search, bool level,
                           std::vector<Shortcut>* found);
  std::int64_t priority_of(NodeIndex node, WitnessSearch& search);
  bool before(NodeIndex a, NodeIndex b) const noexcept {
    return priority_[a] != priority_[b] ? priority_[a] < priority_[b]
                                        : mixed(a) < mixed(b);
  }
  std::uint64_t work() const noexcept;
  void lay_out(Hierarchy::Parts& parts) const;
  double mean_upward_search(const Hierarchy::Parts& parts) const;

  const Graph& graph_;
  HierarchyLimits limits_;
  WorkerPool& pool_;
  const std::atomic<bool>* cancel_;
  std::size_t n_;
  std::size_t arcs_ = 0;
  bool whole_ = false;
  // Every arc has its reverse, of the same weight (an undirected graph);
  // the contraction keeps it so.
  bool symmetric_ = false;
  std::uint32_t simulated_settles_ = kSimulatedSettles;

  std::vector<std::vector<DynArc>> out_;
  std::vector<std::vector<DynArc>> in_;
  // What each node had when contracted: its arcs up and the arcs into it.
  std::vector<std::vector<DynArc>> up_;
  std::vector<std::vector<DynArc>> down_;
  std::vector<std::int64_t> priority_;
  std::vector<std::uint32_t> depth_;
  std::vector<std::uint32_t> contracted_neighbours_;
  std::vector<std::uint8_t> in_level_;
  std::vector<NodeIndex> order_;        // contracted nodes, level after level
  std::vector<std::size_t> level_ends_;
  std::unique_ptr<WorkerSlot[]> slots_;
};

Contraction::Contraction(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
                         const std::atomic<bool>* cancel)
    : graph_(graph), limits_(limits), pool_(pool), cancel_(cancel), n_(graph.node_count()),
      whole_(whole_weights(graph)), out_(n_), in_(n_), up_(n_), down_(n_), priority_(n_, 0),
      depth_(n_, 0), contracted_neighbours_(n_, 0), in_level_(n_, 0),
      slots_(std::make_unique<WorkerSlot[]>(pool.thread_count())) {
  // Self-loops never shorten a path, nor do infinite arcs make a length
  // finite; of parallel arcs the shortest is kept.
  for (NodeIndex u = 0; u < n_; ++u) {
    for (const Neighbour arc : graph.neighbours(u)) {
      if (arc.target == u || arc.weight == kInf) continue;
      if (add_or_lower(out_[u], arc.target, arc.weight, kNoMiddle)) ++arcs_;
    }
  }
  for (NodeIndex u = 0; u < n_; ++u) {
    for (const DynArc& arc : out_[u]) in_[arc.other].push_back({u, kNoMiddle, arc.weight});
  }
  symmetric_ = is_symmetric(out_, in_);
}

std::size_t Contraction::shortcuts_of(NodeIndex node, WitnessSearch& search, bool level,
                                      std::vector<Shortcut>* found) {
  std::size_t count = 0;
  const std::vector<DynArc>& outs = out_[node];
  // On a symmetric graph the arcs in are the arcs out, and a witness for
  // a -> b is one for b -> a: each pair is searched once, from its first end.
  const std::vector<DynArc>& ins = symmetric_ ? outs : in_[node];
  // An estimate searches from a few of the arcs in, and scales its count by
  // the pairs they cover.
  const std::size_t searched = level ? ins.size() : std::min(ins.size(), kSampledSources);
  std::size_t covered = 0;
  for (std::size_t i = 0; i < searched; ++i) {
    const DynArc& in = ins[i];
    const std::size_t first = symmetric_ ? i + 1 : 0;
    for (std::size_t j = first; j < outs.size(); ++j) {
      if (outs[j].other != in.other) search.mark_target(outs[j].other, in.weight + outs[j].weight);
    }
    covered += outs.size() - first;
    // Most witnesses in the dense last levels are single arcs.
    if (search.witness_by_arcs(out_[in.other]) > 0) {
      if (level) {
        // Nodes of the level count as contracted one after another in the
        // order of `before`: a witness may pass the level's later nodes,
        // which are still there when this one goes, but not its earlier ones.
        const auto earlier = [&](NodeIndex x) { return in_level_[x] != 0 && before(x, node); };
        search.run(out_, in.other, node, earlier, kWitnessSettles);
      } else {
        search.run(out_, in.other, node, [](NodeIndex) { return false; }, simulated_settles_);
      }
    }
    for (std::size_t j = first; j < outs.size(); ++j) {
      const DynArc& out = outs[j];
      if (out.other == in.other || search.witnessed(out.other)) continue;
      count += symmetric_ ? 2 : 1;
      if (found != nullptr) {
        const double through = in.weight + out.weight;
        found->push_back({in.other, out.other, through, node});
        if (symmetric_) found->push_back({out.other, in.other, through, node});
      }
    }
    search.clear();
  }
  if (searched == ins.size() || covered == 0) return count;
  const std::size_t pairs = symmetric_ ? outs.size() * (outs.size() - 1) / 2 : ins.size() * outs.size();
  return (count * pairs + covered / 2) / covered;
}

std::int64_t Contraction::priority_of(NodeIndex node, WitnessSearch& search) {
  const auto added = static_cast<std::int64_t>(shortcuts_of(node, search, false, nullptr));
  const auto removed = static_cast<std::int64_t>(in_[node].size() + out_[node].size());
  // The edge difference weighs most: against twice it, eight times left 8%
  // fewer shortcuts on both Rome and the grid, and a fifth less work.
  return 8 * (added - removed) + contracted_neighbours_[node] + 2 * std::int64_t{depth_[node]};
}

std::uint64_t Contraction::work() const noexcept {
  std::uint64_t total = 0;
  for (unsigned w = 0; w < pool_.thread_count(); ++w) total += slots_[w].search.work;
  return total;
}

HierarchyOutcome Contraction::run() {
  HierarchyOutcome outcome;
  HierarchyStats& stats = outcome.stats;
  stats.nodes = n_;
  stats.arcs = arcs_;
  const double work_limit = limits_.max_work_per_element * double(n_ + arcs_);
  const double shortcut_limit = limits_.max_shortcut_ratio * double(arcs_) + double(n_);
  std::size_t shortcuts = 0;
  auto decline = [&](std::string why) {
    stats.shortcuts = shortcuts;
    stats.witness_work = work();
    outcome.declined = std::move(why);
    return std::move(outcome);
  };

  std::vector<NodeIndex> remaining(n_);
  for (NodeIndex v = 0; v < n_; ++v) remaining[v] = v;
  parallel(n_, [&](std::size_t i) {
    WorkerSlot& own = slot();
    own.search.prepare(n_);
    priority_[i] = priority_of(static_cast<NodeIndex>(i), own.search);
  });

  std::vector<NodeIndex> level;
  std::vector<NodeIndex> touched;
  std::vector<std::uint8_t> is_touched(n_, 0);
  std::vector<std::vector<Shortcut>> found;
  while (!remaining.empty()) {
    simulated_settles_ = remaining.size() * kDenseShare < n_ ? 1 : kSimulatedSettles;
    if (cancelled()) return decline("cancelled");
    if (double(work()) > work_limit) {
      return decline("not worth it: the witness searches cost more than the limit allows");
    }
    if (double(shortcuts) > shortcut_limit) {
      return decline("not worth it: the contraction adds too many shortcuts");
    }
    // The level: nodes that come before each of their neighbours.
    level.clear();
    for (NodeIndex v : remaining) {
      bool first = true;
      for (const DynArc& arc : out_[v]) first = first && before(v, arc.other);
      for (const DynArc& arc : in_[v]) first = first && before(v, arc.other);
      if (first) level.push_back(v);
    }
    for (NodeIndex v : level) in_level_[v] = 1;
    found.resize(level.size());
    parallel(level.size(), [&](std::size_t i) {
      WorkerSlot& own = slot();
      own.search.prepare(n_);
      found[i].clear();
      shortcuts_of(level[i], own.search, true, &found[i]);
    });
    if (cancelled()) return decline("cancelled");

    touched.clear();
    auto touch = [&](NodeIndex x, NodeIndex by) {
      depth_[x] = std::max(depth_[x], depth_[by] + 1);
      ++contracted_neighbours_[x];
      if (is_touched[x] == 0) {
        is_touched[x] = 1;
        touched.push_back(x);
      }
    };
    for (std::size_t i = 0; i < level.size(); ++i) {
      const NodeIndex v = level[i];
      for (const DynArc& arc : out_[v]) {
        remove_arc(in_[arc.other], v);
        touch(arc.other, v);
      }
      for (const DynArc& arc : in_[v]) {
        remove_arc(out_[arc.other], v);
        touch(arc.other, v);
      }
      up_[v] = std::move(out_[v]);
      down_[v] = std::move(in_[v]);
      out_[v] = {};
      in_[v] = {};
      for (const Shortcut& s : found[i]) {
        if (add_or_lower(out_[s.from], s.to, s.weight, s.middle)) ++shortcuts;
        add_or_lower(in_[s.to], s.from, s.weight, s.middle);
      }
    }
    for (NodeIndex v : level) in_level_[v] = 0;
    order_.insert(order_.end(), level.begin(), level.end());
    level_ends_.push_back(order_.size());
    // Level nodes are out of the remaining graph now; their flag marks them.
    for (NodeIndex v : level) is_touched[v] = 2;
    std::erase_if(remaining, [&](NodeIndex v) { return is_touched[v] == 2; });
    std::erase_if(touched, [&](NodeIndex v) { return is_touched[v] == 2; });
    parallel(touched.size(), [&](std::size_t i) {
      WorkerSlot& own = slot();
      own.search.prepare(n_);
      priority_[touched[i]] = priority_of(touched[i], own.search);
    });
    for (NodeIndex v : touched) is_touched[v] = 0;
  }

  Hierarchy::Parts parts;
  lay_out(parts);
  stats.shortcuts = shortcuts;
  stats.levels = level_ends_.size();
  stats.witness_work = work();
  stats.mean_upward_search = mean_upward_search(parts);
  parts.stats = stats;
  if (stats.mean_upward_search > std::max(64.0, limits_.max_upward_fraction * double(n_))) {
    return decline("not worth it: the upward searches settle too many nodes");
  }
  outcome.hierarchy = Hierarchy::from_parts(std::move(parts), n_);
  return outcome;
}

void Contraction::lay_out(Hierarchy::Parts& parts) const {
  // Highest level first; within a level, by node index (the order the level
  // was gathered in, since `remaining` stays in index order).
  std::vector<NodeIndex>& node_of = parts.node_of_position;
  node_of.reserve(n_);
  for (std::size_t l = level_ends_.size(); l-- > 0;) {
    const std::size_t begin = l == 0 ? 0 : level_ends_[l - 1];
    node_of.insert(node_of.end(), order_.begin() + std::ptrdiff_t(begin),
                   order_.begin() + std::ptrdiff_t(level_ends_[l]));
  }
  std::vector<NodeIndex> position_of(n_);
  for (std::size_t p = 0; p < n_; ++p) position_of[node_of[p]] = NodeIndex(p);
  auto fill = [&](const std::vector<std::vector<DynArc>>& rows, HierarchyArcs& arcs) {
    std::vector<DynArc> row;
    for (std::size_t p = 0; p < n_; ++p) {
      row = rows[node_of[p]];
      for (DynArc& arc : row) arc.other = position_of[arc.other];
      // Ends in position order: the sweep reads them front to back.
      std::sort(row.begin(), row.end(),
                [](const DynArc& a, const DynArc& b) { return a.other < b.other; });
      for (const DynArc& arc : row) {
        arcs.ends.push_back(arc.other);
        arcs.weights.push_back(arc.weight);
        arcs.middles.push_back(arc.middle);
      }
      arcs.offsets.push_back(arcs.ends.size());
    }
  };
  fill(up_, parts.up);
  fill(down_, parts.down);
  parts.whole_weights = whole_;
}

double Contraction::mean_upward_search(const Hierarchy::Parts& parts) const {
  if (n_ == 0) return 0.0;
  const HierarchyArcs& up = parts.up;
  std::vector<double> length(n_, kInf);
  std::vector<NodeIndex> touched;
  using Entry = std::pair<double, NodeIndex>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  const std::size_t samples = std::min(n_, kUpwardSample);
  std::size_t settled = 0;
  for (std::size_t s = 0; s < samples; ++s) {
    const auto source = NodeIndex(s * n_ / samples);
    length[source] = 0.0;
    touched.push_back(source);
    heap.push({0.0, source});
    while (!heap.empty()) {
      const auto [d, p] = heap.top();
      heap.pop();
      if (d > length[p]) continue;
      ++settled;
      for (std::uint64_t a = up.offsets[p]; a < up.offsets[p + 1]; ++a) {
        const double next = d + up.weights[a];
        if (next < length[up.ends[a]]) {
          if (length[up.ends[a]] == kInf) touched.push_back(up.ends[a]);
          length[up.ends[a]] = next;
          heap.push({next, up.ends[a]});
        }
      }
    }
    for (NodeIndex p : touched) length[p] = kInf;
    touched.clear();
  }
  return double(settled) / double(samples);
}

}  // namespace

class StartedHierarchyBuild::Work final : public PieceWork {
 public:
  Work(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
       const std::atomic<bool>* cancel)
      : graph_(graph), limits_(limits), pool_(pool), cancel_(cancel) {}
  void run_piece(std::size_t /*lo*/, std::size_t /*hi*/) override {
    outcome = Contraction(graph_, limits_, pool_, cancel_).run();
  }
  HierarchyOutcome outcome;

 private:
  const Graph& graph_;
  HierarchyLimits limits_;
  WorkerPool& pool_;
  const std::atomic<bool>* cancel_;
};

StartedHierarchyBuild::StartedHierarchyBuild(const Graph& graph, HierarchyLimits limits,
                                             WorkerPool& pool, const std::atomic<bool>* cancel) {
  if (!graph.weights_non_negative()) {
    throw std::invalid_argument("a hierarchy needs weights that are >= 0 and not NaN");
  }
  work_ = std::make_unique<Work>(graph, limits, pool, cancel);
  pieces_.emplace(pool, 1, *work_);
}

StartedHierarchyBuild::~StartedHierarchyBuild() = default;

HierarchyOutcome StartedHierarchyBuild::take() { return std::move(work_->outcome); }

HierarchyOutcome build_hierarchy(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
                                 const std::atomic<bool>* cancel) {
  StartedHierarchyBuild started(graph, limits, pool, cancel);
  started.wait();
  return started.take();
}

}  // namespace corvane
