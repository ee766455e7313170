#include "core/engine/hierarchy_repair.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

#include "core/engine/graph.hpp"
#include "core/engine/hierarchy_sweep.hpp"
#include "core/engine/vector_width.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr unsigned K = kSweepLanes;

struct Arc {
  NodeIndex row;
  NodeIndex end;
  double weight;
};

// Rows from arcs, each row by its other end, the lightest of parallel arcs kept.
ExactArcs::Rows rows_of(std::vector<Arc>& arcs, std::size_t n) {
  std::sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.end != b.end) return a.end < b.end;
    return a.weight < b.weight;
  });
  ExactArcs::Rows rows;
  rows.offsets.assign(n + 1, 0);
  for (std::size_t i = 0; i < arcs.size(); ++i) {
    const Arc& a = arcs[i];
    if (i > 0 && arcs[i - 1].row == a.row && arcs[i - 1].end == a.end) continue;
    rows.ends.push_back(a.end);
    rows.weights.push_back(a.weight);
    ++rows.offsets[std::size_t{a.row} + 1];
  }
  for (std::size_t p = 0; p < n; ++p) rows.offsets[p + 1] += rows.offsets[p];
  return rows;
}

// Chains are padded with +0.0 to a multiple of kChainStep weights, so that
// the sweeps add them kChainStep at a time: most chains then take one step,
// and the loop's exit is predicted (a chain's length varies from arc to arc,
// and a mispredicted exit per arc cost more than its additions). Adding +0.0
// leaves every length >= +0.0 as it is, bit for bit.
constexpr std::uint64_t kChainStep = 4;

// A plain sum (one weight per arc) and the exact sum of the same path differ
// by a few units in the last place per weight: a plain sum this far above
// another is not Dijkstra's path.
constexpr double kSlack = 1.0 + 0x1p-36;

// The chains of both directions of a hierarchy. A shortcut's path is the
// path of its arc from its tail down to its middle node (in the middle's
// downward row) followed by that of its arc from the middle up to its head
// (in the middle's upward row); both halves are lower in rank, so the
// recursion ends.
class ChainMaker {
 public:
  explicit ChainMaker(const Hierarchy& hierarchy) : hierarchy_(hierarchy) {
    for (bool is_down : {false, true}) {
      const HierarchyArcs& arcs = rows(is_down);
      Side& side = sides_[is_down];
      side.hops.assign(arcs.ends.size(), 0);
      side.nesting.assign(arcs.ends.size(), 0);
      side.halves.resize(arcs.ends.size());
      for (NodeIndex row = 0; row + 1 < arcs.offsets.size(); ++row) {
        for (std::uint64_t a = arcs.offsets[row]; a < arcs.offsets[row + 1]; ++a) {
          if (arcs.middles[a] != kNoMiddle) side.halves[a] = halves(is_down, row, a);
        }
      }
    }
  }

  void make(ExactArcs::Chains& up, ExactArcs::Chains& down) {
    fill(false, up);
    fill(true, down);
  }

 private:
  static constexpr unsigned kMaxDepth = 4096;
  struct Side {
    std::vector<std::uint64_t> hops;
    std::vector<unsigned> nesting;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> halves;
  };
  const HierarchyArcs& rows(bool is_down) const {
    return is_down ? hierarchy_.down() : hierarchy_.up();
  }
  static std::uint64_t find(const HierarchyArcs& arcs, NodeIndex row, NodeIndex end) {
    for (std::uint64_t a = arcs.offsets[row]; a < arcs.offsets[row + 1]; ++a) {
      if (arcs.ends[a] == end) return a;
    }
    throw std::invalid_argument("a shortcut's halves are not arcs of the hierarchy");
  }
  // The halves of a shortcut: (tail -> middle) in down, (middle -> head) in up.
  std::pair<std::uint64_t, std::uint64_t> halves(bool is_down, NodeIndex row,
                                                 std::uint64_t a) const {
    const HierarchyArcs& arcs = rows(is_down);
    const NodeIndex end = arcs.ends[a];
    const NodeIndex tail = is_down ? end : row;
    const NodeIndex head = is_down ? row : end;
    const NodeIndex middle = hierarchy_.position_of(arcs.middles[a]);
    if (middle <= tail || middle <= head) {
      throw std::invalid_argument("a shortcut's middle is not below its ends");
    }
    return {find(hierarchy_.down(), middle, tail), find(hierarchy_.up(), middle, head)};
  }
  // The weights of an arc's path. Each half's middle lies below the last
  // one, so the depth is at most the levels; a deeper one (a broken
  // hierarchy from outside) is refused before it could exhaust the stack.
  std::uint64_t hops(bool is_down, std::uint64_t a, unsigned depth = 0) {
    Side& side = sides_[is_down];
    if (side.hops[a] != 0) return side.hops[a];
    if (rows(is_down).middles[a] == kNoMiddle) return side.hops[a] = 1;
    if (depth > kMaxDepth) throw std::invalid_argument("a shortcut's path is nested too deep");
    const auto [first, second] = side.halves[a];
    const std::uint64_t total = hops(true, first, depth + 1) + hops(false, second, depth + 1);
    // Nesting memoised too, as `write` recurses through all of it.
    side.nesting[a] = 1 + std::max(sides_[1].nesting[first], sides_[0].nesting[second]);
    if (side.nesting[a] > kMaxDepth) {
      throw std::invalid_argument("a shortcut's path is nested too deep");
    }
    return side.hops[a] = total;
  }
  double* write(bool is_down, std::uint64_t a, double* out) const {
    const HierarchyArcs& arcs = rows(is_down);
    if (arcs.middles[a] == kNoMiddle) {
      *out = arcs.weights[a];
      return out + 1;
    }
    const auto [first, second] = sides_[is_down].halves[a];
    return write(false, second, write(true, first, out));
  }
  void fill(bool is_down, ExactArcs::Chains& chains) {
    const std::size_t m = rows(is_down).ends.size();
    chains.offsets.assign(m + 1, 0);
    for (std::uint64_t a = 0; a < m; ++a) {
      const std::uint64_t padded = (hops(is_down, a) + kChainStep - 1) / kChainStep * kChainStep;
      chains.offsets[a + 1] = chains.offsets[a] + padded;
    }
    chains.weights.assign(chains.offsets.back(), 0.0);
    for (std::uint64_t a = 0; a < m; ++a) {
      write(is_down, a, chains.weights.data() + chains.offsets[a]);
    }
  }

  const Hierarchy& hierarchy_;
  Side sides_[2];  // up, down
};

// The downward pass of an exact sweep: each slot's lengths become the least
// of their own and, over every arc from an earlier slot, the tail's lengths
// with the arc's chain added weight after weight (vectors of V, as the
// plain sweep).
template <class V>
__attribute__((always_inline)) inline void exact_down_as(double* __restrict lengths,
                                                         std::size_t size,
                                                         const std::uint64_t* offsets,
                                                         const NodeIndex* ends,
                                                         const std::uint64_t* chain_offsets,
                                                         const double* chain_weights) noexcept {
  constexpr unsigned W = sizeof(V) / sizeof(double);
  constexpr unsigned R = K / W;
  static_assert(kChainStep == 4);
  for (std::size_t s = 0; s < size; ++s) {
    V row[R];
    for (unsigned i = 0; i < R; ++i) std::memcpy(&row[i], lengths + s * K + i * W, sizeof(V));
    for (std::uint64_t a = offsets[s]; a < offsets[s + 1]; ++a) {
      const double* from = lengths + std::size_t{ends[a]} * K;
      V through[R];
      for (unsigned i = 0; i < R; ++i) std::memcpy(&through[i], from + i * W, sizeof(V));
      for (std::uint64_t c = chain_offsets[a]; c < chain_offsets[a + 1]; c += kChainStep) {
        const double w0 = chain_weights[c];
        const double w1 = chain_weights[c + 1];
        const double w2 = chain_weights[c + 2];
        const double w3 = chain_weights[c + 3];
        for (unsigned i = 0; i < R; ++i) through[i] = ((through[i] + w0) + w1 + w2) + w3;
      }
      for (unsigned i = 0; i < R; ++i) row[i] = through[i] < row[i] ? through[i] : row[i];
    }
    for (unsigned i = 0; i < R; ++i) std::memcpy(lengths + s * K + i * W, &row[i], sizeof(V));
  }
}

// The check of every position: a lane fails where an arc in offers less
// than its length. The positions where some lane fails are listed with a
// mask of those lanes.
template <class V>
__attribute__((always_inline)) inline void check_as(const double* lengths, std::size_t size,
                                                    const std::uint64_t* offsets,
                                                    const NodeIndex* ends, const double* weights,
                                                    std::vector<NodeIndex>& flagged,
                                                    std::vector<std::uint8_t>& masks) {
  constexpr unsigned W = sizeof(V) / sizeof(double);
  constexpr unsigned R = K / W;
  using M = decltype(V{} < V{});
  for (std::size_t s = 0; s < size; ++s) {
    V row[R];
    for (unsigned i = 0; i < R; ++i) std::memcpy(&row[i], lengths + s * K + i * W, sizeof(V));
    V least[R];
    for (unsigned i = 0; i < R; ++i) least[i] = row[i];
    for (std::uint64_t a = offsets[s]; a < offsets[s + 1]; ++a) {
      const double* from = lengths + std::size_t{ends[a]} * K;
      for (unsigned i = 0; i < R; ++i) {
        V tail;
        std::memcpy(&tail, from + i * W, sizeof tail);
        const V through = tail + weights[a];
        least[i] = through < least[i] ? through : least[i];
      }
    }
    M below = least[0] < row[0];
    for (unsigned i = 1; i < R; ++i) below |= least[i] < row[i];
    bool any = false;
    for (unsigned j = 0; j < W; ++j) any = any || below[j] != 0;
    if (!any) continue;
    std::uint8_t mask = 0;
    for (unsigned i = 0; i < R; ++i) {
      const M lane_below = least[i] < row[i];
      for (unsigned j = 0; j < W; ++j) {
        if (lane_below[j] != 0) mask = std::uint8_t(mask | (1u << (i * W + j)));
      }
    }
    flagged.push_back(NodeIndex(s));
    masks.push_back(mask);
  }
}

using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));

// Two builds each, as the plain sweep has: the baseline's and AVX2's, the
// same arithmetic.
void exact_down_baseline(double* lengths, std::size_t size, const std::uint64_t* offsets,
                         const NodeIndex* ends, const std::uint64_t* chain_offsets,
                         const double* chain_weights) noexcept {
  exact_down_as<Pair>(lengths, size, offsets, ends, chain_offsets, chain_weights);
}

__attribute__((target("avx2"))) void exact_down_avx2(double* lengths, std::size_t size,
                                                     const std::uint64_t* offsets,
                                                     const NodeIndex* ends,
                                                     const std::uint64_t* chain_offsets,
                                                     const double* chain_weights) noexcept {
  exact_down_as<Quad>(lengths, size, offsets, ends, chain_offsets, chain_weights);
}

void check_baseline(const double* lengths, std::size_t size, const std::uint64_t* offsets,
                    const NodeIndex* ends, const double* weights, std::vector<NodeIndex>& flagged,
                    std::vector<std::uint8_t>& masks) {
  check_as<Pair>(lengths, size, offsets, ends, weights, flagged, masks);
}

__attribute__((target("avx2"))) void check_avx2(const double* lengths, std::size_t size,
                                                const std::uint64_t* offsets,
                                                const NodeIndex* ends, const double* weights,
                                                std::vector<NodeIndex>& flagged,
                                                std::vector<std::uint8_t>& masks) {
  check_as<Quad>(lengths, size, offsets, ends, weights, flagged, masks);
}

bool has_avx2() noexcept { return vector_width() != VectorWidth::baseline; }

}  // namespace

ExactArcs::ExactArcs(const Graph& graph, const Hierarchy& hierarchy)
    : graph_(&graph), hierarchy_(&hierarchy) {
  const std::size_t n = graph.node_count();
  if (hierarchy.node_count() != n) {
    throw std::invalid_argument("the hierarchy is for a graph of another size");
  }
  ChainMaker(hierarchy).make(up_chains_, down_chains_);
  std::vector<Arc> arcs;
  for (NodeIndex u = 0; u < n; ++u) {
    const NodeIndex pu = hierarchy.position_of(u);
    for (const Neighbour arc : graph.neighbours(u)) {
      if (arc.target == u || arc.weight == kInf) continue;
      arcs.push_back({hierarchy.position_of(arc.target), pu, arc.weight});
    }
  }
  into_ = rows_of(arcs, n);
  const HierarchyArcs& down = hierarchy.down();
  checked_.offsets.assign(n + 1, 0);
  for (std::size_t p = 0; p < n; ++p) {
    for (std::uint64_t a = into_.offsets[p]; a < into_.offsets[p + 1]; ++a) {
      const NodeIndex tail = into_.ends[a];
      bool covered = false;
      for (std::uint64_t d = down.offsets[p]; d < down.offsets[p + 1] && !covered; ++d) {
        covered = down.ends[d] == tail && down.middles[d] == kNoMiddle &&
                  down.weights[d] <= into_.weights[a];
      }
      if (covered) continue;
      checked_.ends.push_back(tail);
      checked_.weights.push_back(into_.weights[a]);
    }
    checked_.offsets[p + 1] = checked_.ends.size();
  }
  for (Arc& a : arcs) std::swap(a.row, a.end);
  out_of_ = rows_of(arcs, n);
}

ExactSweeps::ExactSweeps(const ExactArcs& arcs, unsigned workers)
    : arcs_(&arcs), scratch_(workers) {}

RepairCounts ExactSweeps::counts() const noexcept {
  return {lanes_.load(std::memory_order_relaxed), repaired_.load(std::memory_order_relaxed),
          fallen_back_.load(std::memory_order_relaxed), lowered_.load(std::memory_order_relaxed)};
}

// The upward search of one lane, as the plain sweep's, with chains.
void ExactSweeps::upward(Scratch& scratch, double* lengths, unsigned lane,
                         NodeIndex source) const {
  const Hierarchy& hierarchy = arcs_->hierarchy();
  const HierarchyArcs& up = hierarchy.up();
  const ExactArcs::Chains& chains = arcs_->up_chains();
  double* length = scratch.upward.data();
  std::vector<NodeIndex>& reached = scratch.reached;
  const NodeIndex start = hierarchy.position_of(source);
  length[start] = -1.0;
  reached.push_back(start);
  for (std::size_t i = 0; i < reached.size(); ++i) {
    const NodeIndex p = reached[i];
    for (std::uint64_t a = up.offsets[p]; a < up.offsets[p + 1]; ++a) {
      const NodeIndex q = up.ends[a];
      if (length[q] == kInf) {
        length[q] = -1.0;
        reached.push_back(q);
      }
    }
  }
  std::sort(reached.begin(), reached.end(), std::greater<NodeIndex>());
  for (NodeIndex p : reached) length[p] = kInf;
  length[start] = 0.0;
  double* plain = scratch.plain.data();
  for (NodeIndex p : reached) {
    const double at = length[p];
    for (std::uint64_t a = up.offsets[p]; a < up.offsets[p + 1]; ++a) {
      // An arc whose plain sum is well above the best plain sum seen at its
      // head cannot be the one whose path is Dijkstra's: its chain is
      // skipped (leaving out the right one would cost a repair, not a bit).
      const NodeIndex head = up.ends[a];
      const double estimate = at + up.weights[a];
      const bool far = estimate > plain[head] * kSlack;
      plain[head] = estimate < plain[head] ? estimate : plain[head];
      if (far) continue;
      double through = at;
      for (std::uint64_t c = chains.offsets[a]; c < chains.offsets[a + 1]; c += kChainStep) {
        for (std::uint64_t k = 0; k < kChainStep; ++k) through += chains.weights[c + k];
      }
      const NodeIndex q = up.ends[a];
      length[q] = through < length[q] ? through : length[q];
    }
    lengths[std::size_t{p} * K + lane] = at;
  }
  for (NodeIndex p : reached) length[p] = plain[p] = kInf;
  reached.clear();
}

void ExactSweeps::sweep(double* lengths, std::span<const NodeIndex> sources) {
  Scratch& scratch = scratch_.for_current_worker();
  const Hierarchy& hierarchy = arcs_->hierarchy();
  const std::size_t n = hierarchy.node_count();
  if (scratch.upward.size() != n) {
    scratch.upward.assign(n, kInf);
    scratch.plain.assign(n, kInf);
  }
  for (unsigned lane = 0; lane < sources.size(); ++lane) {
    upward(scratch, lengths, lane, sources[lane]);
  }
  const HierarchyArcs& down = hierarchy.down();
  const ExactArcs::Chains& chains = arcs_->down_chains();
  (has_avx2() ? exact_down_avx2 : exact_down_baseline)(lengths, n, down.offsets.data(),
                                                       down.ends.data(), chains.offsets.data(),
                                                       chains.weights.data());
  const ExactArcs::Rows& checked = arcs_->checked();
  scratch.flagged.clear();
  scratch.masks.clear();
  (has_avx2() ? check_avx2 : check_baseline)(lengths, n, checked.offsets.data(),
                                             checked.ends.data(), checked.weights.data(),
                                             scratch.flagged, scratch.masks);
  std::uint64_t repaired = 0;
  std::uint64_t fallen_back = 0;
  std::uint64_t lowered = 0;
  for (unsigned lane = 0; lane < sources.size(); ++lane) {
    // The failing positions of the lane, lowered to what their arcs offer,
    // start the repair.
    std::vector<std::pair<double, NodeIndex>>& heap = scratch.heap;
    heap.clear();
    for (std::size_t i = 0; i < scratch.flagged.size(); ++i) {
      if ((scratch.masks[i] >> lane & 1u) != 0) heap.push_back({kInf, scratch.flagged[i]});
    }
    if (heap.empty()) continue;
    ++repaired;
    if (!repair_lane(scratch, lengths, lane, lowered)) {
      ++fallen_back;
      search_lane(scratch, lengths, lane, sources[lane]);
    }
  }
  lanes_.fetch_add(sources.size(), std::memory_order_relaxed);
  if (repaired != 0) {
    repaired_.fetch_add(repaired, std::memory_order_relaxed);
    fallen_back_.fetch_add(fallen_back, std::memory_order_relaxed);
    lowered_.fetch_add(lowered, std::memory_order_relaxed);
  }
}

// Dijkstra's order over lowered lengths: the heap holds the failing
// positions on entry (their keys still to be set).
bool ExactSweeps::repair_lane(Scratch& scratch, double* lengths, unsigned lane,
                              std::uint64_t& lowered) const {
  const ExactArcs::Rows& into = arcs_->into();
  const ExactArcs::Rows& out = arcs_->out_of();
  auto length = [&](NodeIndex p) -> double& { return lengths[std::size_t{p} * K + lane]; };
  std::vector<std::pair<double, NodeIndex>>& heap = scratch.heap;
  const auto later = [](const std::pair<double, NodeIndex>& a,
                        const std::pair<double, NodeIndex>& b) { return a.first > b.first; };
  const double budget = budget_ * double(into.ends.size() + arcs_->hierarchy().node_count());
  double work = 0.0;
  for (auto& [key, v] : heap) {
    double least = length(v);
    for (std::uint64_t a = into.offsets[v]; a < into.offsets[v + 1]; ++a) {
      const double through = length(into.ends[a]) + into.weights[a];
      least = through < least ? through : least;
    }
    work += double(into.offsets[v + 1] - into.offsets[v]) + 1.0;
    length(v) = least;
    key = least;
    ++lowered;
  }
  std::make_heap(heap.begin(), heap.end(), later);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const auto [key, v] = heap.back();
    heap.pop_back();
    if (key != length(v)) continue;  // lowered again since
    work += double(out.offsets[v + 1] - out.offsets[v]) + 1.0;
    if (work > budget) return false;
    for (std::uint64_t a = out.offsets[v]; a < out.offsets[v + 1]; ++a) {
      const NodeIndex x = out.ends[a];
      const double through = key + out.weights[a];
      if (through < length(x)) {
        length(x) = through;
        ++lowered;
        heap.push_back({through, x});
        std::push_heap(heap.begin(), heap.end(), later);
      }
    }
  }
  return true;
}

void ExactSweeps::search_lane(Scratch& scratch, double* lengths, unsigned lane,
                              NodeIndex source) const {
  const Hierarchy& hierarchy = arcs_->hierarchy();
  const std::size_t n = hierarchy.node_count();
  for (std::size_t p = 0; p < n; ++p) lengths[p * K + lane] = kInf;
  const ReachedView reached = scratch.search.reach(arcs_->graph(), source, std::nullopt);
  reached.for_each([&](NodeIndex node, double length) {
    lengths[std::size_t{hierarchy.position_of(node)} * K + lane] = length;
  });
}

}  // namespace corvane
