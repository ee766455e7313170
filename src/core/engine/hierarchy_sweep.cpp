#include "core/engine/hierarchy_sweep.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <stdexcept>
#include <string>

#include "core/engine/compensated_sum.hpp"
#include "core/engine/hierarchy_repair.hpp"
#include "core/engine/sweep_cutoff.hpp"
#include "core/engine/vector_width.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr unsigned K = kSweepLanes;

// What one block's passes read and write. Rows of `lengths` are K lanes
// per slot; `seeded` marks the slots whose rows the upward passes wrote
// (the others hold leftovers of earlier blocks); `waiting` is a bit per
// position, all clear between blocks.
struct BlockPasses {
  double* lengths;
  std::uint8_t* seeded;
  std::uint64_t* waiting;
  std::size_t size;
  const std::uint64_t* down_offsets;
  const NodeIndex* down_ends;
  const double* down_weights;
  // For a whole plan (slot = position), the sources' positions, and the
  // arcs up: the upward passes then run here, all lanes at once.
  const NodeIndex* starts;
  unsigned count;
  const std::uint64_t* up_offsets;
  const NodeIndex* up_ends;
  const double* up_weights;
};

// The least of a row's lanes and `through` over an arc, computed as vectors
// of V; loads and stores go through memcpy, as the rows need no vector
// alignment.
template <class V>
__attribute__((always_inline)) inline void relax_as(V* row, const double* from,
                                                    double weight) noexcept {
  constexpr unsigned W = sizeof(V) / sizeof(double);
  for (unsigned i = 0; i < K / W; ++i) {
    V lanes;
    std::memcpy(&lanes, from + i * W, sizeof lanes);
    const V through = lanes + weight;
    row[i] = through < row[i] ? through : row[i];
  }
}

// The upward passes of a whole plan's block, every source in its lane of
// the same rows: arcs up lead to smaller positions, so taking the positions
// reached (by any lane) from the largest down relaxes every arc after its
// tail is final; they wait as bits of `waiting`, found from the largest
// source's word down, so no priority queue or sort is needed. A lane that
// did not reach a position stays infinite there, so each lane's lengths are
// those of its own pass, and its sums the same.
template <class V>
__attribute__((always_inline)) inline void upward_as(const BlockPasses& b) noexcept {
  constexpr unsigned W = sizeof(V) / sizeof(double);
  std::size_t left = 0;
  auto reach = [&](NodeIndex q) {
    double* row = b.lengths + std::size_t{q} * K;
    if (b.seeded[q] == 0) {
      b.seeded[q] = 1;
      std::fill(row, row + K, kInf);
      b.waiting[q / 64] |= std::uint64_t{1} << (q % 64);
      ++left;
    }
    return row;
  };
  std::size_t top = 0;
  for (unsigned j = 0; j < b.count; ++j) {
    reach(b.starts[j])[j] = 0.0;
    top = std::max<std::size_t>(top, b.starts[j] / 64);
  }
  for (std::size_t word = top; left > 0; --word) {
    while (b.waiting[word] != 0) {
      const unsigned bit = 63u - unsigned(std::countl_zero(b.waiting[word]));
      b.waiting[word] &= ~(std::uint64_t{1} << bit);
      --left;
      const std::size_t p = word * 64 + bit;
      V from[K / W];
      std::memcpy(&from, b.lengths + p * K, sizeof from);
      for (std::uint64_t a = b.up_offsets[p]; a < b.up_offsets[p + 1]; ++a) {
        double* to = b.lengths + std::size_t{b.up_ends[a]} * K;
        reach(b.up_ends[a]);
        V row[K / W];
        std::memcpy(&row, to, sizeof row);
        for (unsigned i = 0; i < K / W; ++i) {
          const V through = from[i] + b.up_weights[a];
          row[i] = through < row[i] ? through : row[i];
        }
        std::memcpy(to, &row, sizeof row);
      }
    }
  }
}

// Each slot's lengths become the least of their start and of every arc from
// an earlier slot, the slot's lanes kept in one small array across its arcs.
// A slot starts from its row when `seeded` marks it, else from infinity, so
// the rows need no filling between blocks; the marks are cleared on the way.
template <class V>
__attribute__((always_inline)) inline void sweep_down_as(const BlockPasses& b) noexcept {
  constexpr unsigned W = sizeof(V) / sizeof(double);
  static_assert(K % W == 0);
  double* __restrict lengths = b.lengths;
  std::uint8_t* __restrict seeded = b.seeded;
  const std::uint64_t* offsets = b.down_offsets;
  const NodeIndex* ends = b.down_ends;
  const double* weights = b.down_weights;
  V infinite;
  for (unsigned i = 0; i < W; ++i) infinite[i] = kInf;
  for (std::size_t s = 0; s < b.size; ++s) {
    V row[K / W];
    if (seeded[s] != 0) {
      std::memcpy(&row, lengths + s * K, sizeof row);
      seeded[s] = 0;
    } else {
      for (unsigned i = 0; i < K / W; ++i) row[i] = infinite;
    }
    for (std::uint64_t a = offsets[s]; a < offsets[s + 1]; ++a) {
      relax_as<V>(row, lengths + std::size_t{ends[a]} * K, weights[a]);
    }
    std::memcpy(lengths + s * K, &row, sizeof row);
  }
}

template <class V>
__attribute__((always_inline)) inline void passes_as(const BlockPasses& b) noexcept {
  if (b.starts != nullptr) upward_as<V>(b);
  sweep_down_as<V>(b);
}

using Pair = double __attribute__((vector_size(16)));
using Quad = double __attribute__((vector_size(32)));
using Octet = double __attribute__((vector_size(64)));

// Three builds: the baseline's (pairs of doubles), AVX2's (fours) and
// AVX-512's (all eight lanes in one vector), chosen by the processor at run
// time; the arithmetic, and so every bit, is the same.
void passes_baseline(const BlockPasses& b) noexcept { passes_as<Pair>(b); }
__attribute__((target("avx2"))) void passes_avx2(const BlockPasses& b) noexcept {
  passes_as<Quad>(b);
}
__attribute__((target("avx512f"))) void passes_avx512(const BlockPasses& b) noexcept {
  passes_as<Octet>(b);
}

void run_passes(const BlockPasses& b) noexcept {
  switch (vector_width()) {
    case VectorWidth::avx512: return passes_avx512(b);
    case VectorWidth::avx2: return passes_avx2(b);
    case VectorWidth::baseline: return passes_baseline(b);
  }
}

// The dense rows of a full block take the columns 8 at a time: the 8 slots'
// rows (a source per lane) are turned into 8 runs of columns (a source per
// row) in registers, so that each row gets one 64-byte store instead of 8
// scattered ones. Returns the columns written; the caller writes the rest.
__attribute__((target("avx512f"))) std::size_t write_tiles_avx512(
    double* const* rows, const double* lengths, const NodeIndex* slots, std::size_t columns,
    double cutoff) noexcept {
  static_assert(K == 8);
  const __m512d infinite = _mm512_set1_pd(kInf);
  const __m512d bound = _mm512_set1_pd(cutoff);
  // Indices into the pair of vectors given to permutex2var (8 and up: the second).
  const __m512i even_pairs = _mm512_setr_epi64(0, 8, 2, 10, 4, 12, 6, 14);
  const __m512i odd_pairs = _mm512_setr_epi64(1, 9, 3, 11, 5, 13, 7, 15);
  const __m512i even_quads = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
  const __m512i odd_quads = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
  const __m512i low_halves = _mm512_setr_epi64(0, 1, 2, 3, 8, 9, 10, 11);
  const __m512i high_halves = _mm512_setr_epi64(4, 5, 6, 7, 12, 13, 14, 15);
  std::size_t c = 0;
  for (; c + K <= columns; c += K) {
    __m512d r[K];
    for (unsigned i = 0; i < K; ++i) r[i] = _mm512_loadu_pd(lengths + std::size_t{slots[c + i]} * K);
    // Pairs of columns, then fours, then eights: t[i] holds two columns'
    // lanes side by side, and so on, until v[j] is lane j's 8 columns.
    __m512d t[K];
    for (unsigned i = 0; i < K; i += 2) {
      t[i] = _mm512_permutex2var_pd(r[i], even_pairs, r[i + 1]);
      t[i + 1] = _mm512_permutex2var_pd(r[i], odd_pairs, r[i + 1]);
    }
    __m512d q[K];
    for (unsigned h = 0; h < K; h += 4) {
      q[h + 0] = _mm512_permutex2var_pd(t[h + 0], even_quads, t[h + 2]);  // lanes 0, 4
      q[h + 1] = _mm512_permutex2var_pd(t[h + 0], odd_quads, t[h + 2]);   // lanes 2, 6
      q[h + 2] = _mm512_permutex2var_pd(t[h + 1], even_quads, t[h + 3]);  // lanes 1, 5
      q[h + 3] = _mm512_permutex2var_pd(t[h + 1], odd_quads, t[h + 3]);   // lanes 3, 7
    }
    __m512d v[K];
    v[0] = _mm512_permutex2var_pd(q[0], low_halves, q[4]);
    v[4] = _mm512_permutex2var_pd(q[0], high_halves, q[4]);
    v[2] = _mm512_permutex2var_pd(q[1], low_halves, q[5]);
    v[6] = _mm512_permutex2var_pd(q[1], high_halves, q[5]);
    v[1] = _mm512_permutex2var_pd(q[2], low_halves, q[6]);
    v[5] = _mm512_permutex2var_pd(q[2], high_halves, q[6]);
    v[3] = _mm512_permutex2var_pd(q[3], low_halves, q[7]);
    v[7] = _mm512_permutex2var_pd(q[3], high_halves, q[7]);
    for (unsigned j = 0; j < K; ++j) {
      const __mmask8 beyond = _mm512_cmp_pd_mask(v[j], bound, _CMP_GT_OQ);
      _mm512_storeu_pd(rows[j] + c, _mm512_mask_mov_pd(v[j], beyond, infinite));
    }
  }
  return c;
}

std::size_t write_tiles(double* const* rows, const double* lengths, const NodeIndex* slots,
                        std::size_t columns, double cutoff) noexcept {
  return vector_width() == VectorWidth::avx512
             ? write_tiles_avx512(rows, lengths, slots, columns, cutoff)
             : 0;
}

}  // namespace

SweepPlan::SweepPlan(const Hierarchy& hierarchy)
    : hierarchy_(&hierarchy),
      offsets_(hierarchy.down().offsets),
      ends_(hierarchy.down().ends),
      weights_(hierarchy.down().weights),
      column_slots_(hierarchy.positions_of_nodes().begin(),
                    hierarchy.positions_of_nodes().end()) {}

SweepPlan::SweepPlan(const Hierarchy& hierarchy, std::span<const NodeIndex> targets)
    : hierarchy_(&hierarchy) {
  const std::size_t n = hierarchy.node_count();
  const HierarchyArcs& down = hierarchy.down();
  slot_of_.assign(n, kNoSlot);
  // Every position a target's length is drawn from: the closure of the
  // targets over the downward arcs, read backwards.
  std::vector<NodeIndex> visit;
  std::vector<NodeIndex> kept;
  for (NodeIndex target : targets) {
    if (target >= n) {
      throw std::invalid_argument("target " + std::to_string(target) +
                                  " is not a node of the graph");
    }
    const NodeIndex p = hierarchy.position_of(target);
    if (slot_of_[p] == kNoSlot) {
      slot_of_[p] = 0;
      visit.push_back(p);
    }
  }
  while (!visit.empty()) {
    const NodeIndex p = visit.back();
    visit.pop_back();
    kept.push_back(p);
    for (std::uint64_t a = down.offsets[p]; a < down.offsets[p + 1]; ++a) {
      const NodeIndex q = down.ends[a];
      if (slot_of_[q] == kNoSlot) {
        slot_of_[q] = 0;
        visit.push_back(q);
      }
    }
  }
  std::sort(kept.begin(), kept.end());
  for (std::size_t s = 0; s < kept.size(); ++s) slot_of_[kept[s]] = NodeIndex(s);
  own_offsets_.reserve(kept.size() + 1);
  own_offsets_.push_back(0);
  for (NodeIndex p : kept) {
    for (std::uint64_t a = down.offsets[p]; a < down.offsets[p + 1]; ++a) {
      own_ends_.push_back(slot_of_[down.ends[a]]);
      own_weights_.push_back(down.weights[a]);
    }
    own_offsets_.push_back(own_ends_.size());
  }
  offsets_ = own_offsets_;
  ends_ = own_ends_;
  weights_ = own_weights_;
  column_slots_.reserve(targets.size());
  for (NodeIndex target : targets) column_slots_.push_back(slot_of_[hierarchy.position_of(target)]);
}

SweepPlan SweepPlan::every_node(const Hierarchy& hierarchy, std::span<const NodeIndex> targets) {
  SweepPlan plan(hierarchy);
  plan.column_slots_.clear();
  for (NodeIndex target : targets) {
    if (target >= hierarchy.node_count()) {
      throw std::invalid_argument("target " + std::to_string(target) +
                                  " is not a node of the graph");
    }
    plan.column_slots_.push_back(hierarchy.position_of(target));
  }
  return plan;
}

SweptDenseRows::SweptDenseRows(double* out, std::optional<double> cutoff)
    : out_(out), cutoff_(swept_cutoff_bound(cutoff)) {}

void SweptDenseRows::take(const SweepPlan& plan, const SweptBlock& block) {
  const std::size_t columns = plan.columns();
  const NodeIndex* slots = plan.column_slots().data();
  double* rows[K];
  for (unsigned j = 0; j < block.count; ++j) rows[j] = out_ + (block.first + j) * columns;
  std::size_t c = 0;
  if (block.count == K) c = write_tiles(rows, block.lengths, slots, columns, cutoff_);
  const double cutoff = cutoff_;
  for (; c < columns; ++c) {
    const double* lengths = block.lengths + std::size_t{slots[c]} * K;
    for (unsigned j = 0; j < block.count; ++j) rows[j][c] = within_swept_cutoff(lengths[j], cutoff);
  }
}

SweptSparseRows::SweptSparseRows(std::size_t sources, std::optional<double> cutoff)
    : cutoff_(swept_cutoff_bound(cutoff)), rows_(sources) {}

void SweptSparseRows::take(const SweepPlan& plan, const SweptBlock& block) {
  const std::size_t columns = plan.columns();
  const std::span<const NodeIndex> slots = plan.column_slots();
  const double cutoff = cutoff_;
  std::size_t counts[K] = {};
  for (std::size_t c = 0; c < columns; ++c) {
    const double* lengths = block.lengths + std::size_t{slots[c]} * K;
    for (unsigned j = 0; j < K; ++j) counts[j] += lengths[j] <= cutoff ? 1 : 0;
  }
  for (unsigned j = 0; j < block.count; ++j) rows_[block.first + j].reserve(counts[j]);
  for (std::size_t c = 0; c < columns; ++c) {
    const double* lengths = block.lengths + std::size_t{slots[c]} * K;
    for (unsigned j = 0; j < block.count; ++j) {
      if (lengths[j] <= cutoff) rows_[block.first + j].push_back({NodeIndex(c), lengths[j]});
    }
  }
}

SweptSummaries::SweptSummaries(Outputs out, std::optional<double> cutoff, unsigned workers)
    : out_(out), cutoff_(swept_cutoff_bound(cutoff)), scratch_(workers) {}

void SweptSummaries::take(const SweepPlan& plan, const SweptBlock& block) {
  const std::size_t size = plan.size();
  const double cutoff = cutoff_;
  std::uint64_t reached[K] = {};
  double farthest[K] = {};
  for (std::size_t s = 0; s < size; ++s) {
    const double* lengths = block.lengths + s * K;
    for (unsigned j = 0; j < K; ++j) {
      const bool in = lengths[j] <= cutoff;
      reached[j] += in ? 1 : 0;
      farthest[j] = in && lengths[j] > farthest[j] ? lengths[j] : farthest[j];
    }
  }
  Scratch& scratch = scratch_.for_current_worker();
  // Whole lengths are counted per length when their range is a few times
  // the node count, else per range of 2**shift lengths and then put in order
  // (a counting sort; the insertion sort after it only reorders within a
  // range). Other lengths are sorted.
  const bool whole = plan.hierarchy().whole_weights();
  const double range_limit = 4.0 * double(size) + 1024.0;
  unsigned shift[K] = {};
  std::size_t count_begin[K + 1] = {};
  std::size_t sorted_begin[K + 1] = {};
  bool bucketed = false;
  for (unsigned j = 0; j < block.count; ++j) {
    if (whole) {
      while (std::ldexp(farthest[j], -int(shift[j])) > range_limit) ++shift[j];
      bucketed = bucketed || shift[j] > 0;
    }
    const std::size_t ranges = whole ? (std::uint64_t(farthest[j]) >> shift[j]) + 1 : 0;
    count_begin[j + 1] = count_begin[j] + ranges;
    sorted_begin[j + 1] = sorted_begin[j] + (whole && shift[j] == 0 ? 0 : reached[j]);
  }
  if (scratch.counts.size() < count_begin[block.count]) {
    scratch.counts.assign(count_begin[block.count], 0);
  }
  if (scratch.sorted.size() < sorted_begin[block.count]) {
    scratch.sorted.resize(sorted_begin[block.count]);
  }
  std::uint32_t* counts = scratch.counts.data();
  double* sorted = scratch.sorted.data();
  if (whole) {
    for (std::size_t s = 0; s < size; ++s) {
      const double* lengths = block.lengths + s * K;
      for (unsigned j = 0; j < block.count; ++j) {
        if (lengths[j] <= cutoff) ++counts[count_begin[j] + (std::uint64_t(lengths[j]) >> shift[j])];
      }
    }
  }
  if (bucketed) {
    // Counts become where each range starts, then where it ends.
    for (unsigned j = 0; j < block.count; ++j) {
      if (shift[j] == 0) continue;
      std::uint32_t start = 0;
      for (std::size_t r = count_begin[j]; r < count_begin[j + 1]; ++r) {
        const std::uint32_t count = counts[r];
        counts[r] = start;
        start += count;
      }
    }
    for (std::size_t s = 0; s < size; ++s) {
      const double* lengths = block.lengths + s * K;
      for (unsigned j = 0; j < block.count; ++j) {
        if (shift[j] == 0 || !(lengths[j] <= cutoff)) continue;
        std::uint32_t& at = counts[count_begin[j] + (std::uint64_t(lengths[j]) >> shift[j])];
        sorted[sorted_begin[j] + at++] = lengths[j];
      }
    }
  }
  for (unsigned j = 0; j < block.count; ++j) {
    const std::size_t position = block.first + j;
    std::span<std::uint32_t> lane_counts(counts + count_begin[j], counts + count_begin[j + 1]);
    if (whole && shift[j] == 0) {
      fold_counted(position, lane_counts, reached[j], farthest[j]);
      continue;
    }
    std::span<double> lane(sorted + sorted_begin[j], sorted + sorted_begin[j + 1]);
    if (whole) {
      std::fill(lane_counts.begin(), lane_counts.end(), 0);
      for (std::size_t i = 1; i < lane.size(); ++i) {
        const double x = lane[i];
        std::size_t k = i;
        for (; k > 0 && lane[k - 1] > x; --k) lane[k] = lane[k - 1];
        lane[k] = x;
      }
    } else {
      std::size_t k = 0;
      for (std::size_t s = 0; s < size; ++s) {
        const double length = block.lengths[s * K + j];
        if (length <= cutoff) lane[k++] = length;
      }
      std::sort(lane.begin(), lane.end());
    }
    fold_sorted(position, lane, whole);
  }
}

// The lengths as a search finds them: nondecreasing, the source (one of the
// lengths 0) first and left out of the harmonic sum, where another length 0
// counts as infinite closeness. Equal lengths are equal values, so their
// order among themselves does not change a bit. Below 2**53 every partial
// sum of whole lengths is exact, and so is their compensated sum: the plain
// total is then the same number.
void SweptSummaries::fold_counted(std::size_t position, std::span<std::uint32_t> counts,
                                  std::uint64_t reached, double farthest) noexcept {
  CompensatedSum total;
  CompensatedSum harmonic;
  const bool exact_total = farthest * double(reached) < 9007199254740992.0;
  std::uint64_t whole_total = 0;
  for (std::size_t length = 0; length < counts.size(); ++length) {
    const std::uint32_t count = counts[length];
    if (count == 0) continue;
    counts[length] = 0;
    const double x = double(length);
    if (exact_total) {
      whole_total += std::uint64_t{count} * length;
    } else {
      for (std::uint32_t i = 0; i < count; ++i) total.add(x);
    }
    const double closeness = length > 0 ? 1.0 / x : kInf;
    for (std::uint32_t i = length == 0 ? 1 : 0; i < count; ++i) harmonic.add(closeness);
  }
  out_.reached[position] = reached;
  out_.total[position] = exact_total ? double(whole_total) : total.value();
  out_.farthest[position] = farthest;
  out_.harmonic[position] = harmonic.value();
}

void SweptSummaries::fold_sorted(std::size_t position, std::span<const double> lengths,
                                 bool whole) noexcept {
  CompensatedSum total;
  CompensatedSum harmonic;
  const double farthest = lengths.empty() ? 0.0 : lengths.back();
  const bool exact_total =
      whole && farthest * double(lengths.size()) < 9007199254740992.0;
  double whole_total = 0.0;
  double last = -1.0;
  double closeness = kInf;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const double length = lengths[i];
    if (exact_total) {
      whole_total += length;
    } else {
      total.add(length);
    }
    if (length != last) {
      last = length;
      closeness = length > 0.0 ? 1.0 / length : kInf;
    }
    if (i > 0) harmonic.add(closeness);
  }
  out_.reached[position] = lengths.size();
  out_.total[position] = exact_total ? whole_total : total.value();
  out_.farthest[position] = farthest;
  out_.harmonic[position] = harmonic.value();
}

StartedSweeps::Work::Work(const SweepPlan& plan, std::span<const NodeIndex> sources,
                          SweepKernel& kernel, SweepOptions options, unsigned workers)
    : plan_(plan), sources_(sources), kernel_(kernel), options_(options), states_(workers) {
  for (NodeIndex source : sources) {
    if (source >= plan.hierarchy().node_count()) {
      throw std::invalid_argument("source " + std::to_string(source) +
                                  " is not a node of the graph");
    }
  }
  if (options.exact != nullptr &&
      (!plan.whole() || &options.exact->arcs().hierarchy() != &plan.hierarchy())) {
    throw std::invalid_argument("an exact sweep needs every node of its own hierarchy");
  }
}

void StartedSweeps::Work::run_piece(std::size_t lo, std::size_t hi) {
  WorkerState& state = states_.for_current_worker();
  for (std::size_t block = lo; block < hi; ++block) {
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) return;
    sweep(state, block);
  }
}

// The lengths over the arcs up from `source`, into the lane, for a plan
// toward targets (whose slots are not positions). Arcs up lead
// to smaller positions, so taking the positions reached from the largest
// down relaxes every arc after its tail is final. The positions waiting are
// bits of `waiting`, found from the source's word down: no priority queue
// and no sort. Each position's length goes back to infinity once taken
// (nothing relaxes it later), as does its bit.
void StartedSweeps::Work::upward(WorkerState& state, NodeIndex source, unsigned lane) const {
  const Hierarchy& hierarchy = plan_.hierarchy();
  const HierarchyArcs& up = hierarchy.up();
  const std::uint64_t* offsets = up.offsets.data();
  const NodeIndex* ends = up.ends.data();
  const double* weights = up.weights.data();
  double* upward = state.upward.data();
  std::uint64_t* waiting = state.waiting.data();
  double* lengths = state.rows;
  std::uint8_t* seeded = state.seeded.data();
  const NodeIndex start = hierarchy.position_of(source);
  upward[start] = 0.0;
  waiting[start / 64] |= std::uint64_t{1} << (start % 64);
  std::size_t left = 1;
  for (std::size_t word = start / 64; left > 0; --word) {
    while (waiting[word] != 0) {
      const unsigned bit = 63u - unsigned(std::countl_zero(waiting[word]));
      waiting[word] &= ~(std::uint64_t{1} << bit);
      --left;
      const NodeIndex p = NodeIndex(word * 64 + bit);
      const double length = upward[p];
      upward[p] = kInf;
      for (std::uint64_t a = offsets[p]; a < offsets[p + 1]; ++a) {
        const NodeIndex q = ends[a];
        std::uint64_t& bits = waiting[q / 64];
        const std::uint64_t mask = std::uint64_t{1} << (q % 64);
        if ((bits & mask) == 0) {
          bits |= mask;
          ++left;
        }
        const double through = length + weights[a];
        upward[q] = through < upward[q] ? through : upward[q];
      }
      const NodeIndex slot = plan_.slot_of(p);
      if (slot == SweepPlan::kNoSlot) continue;
      double* row = lengths + std::size_t{slot} * K;
      if (seeded[slot] == 0) {
        seeded[slot] = 1;
        std::fill(row, row + K, kInf);
      }
      row[lane] = length;
    }
  }
}

void StartedSweeps::Work::sweep(WorkerState& state, std::size_t block) const {
  const std::size_t size = plan_.size();
  if (state.lengths.size() != size * K + K) {
    // A row a cache line: one more row's room, and the rows start at the
    // first 64-byte boundary in it (a row across two lines costs both).
    state.lengths.resize(size * K + K);
    const auto at = reinterpret_cast<std::uintptr_t>(state.lengths.data());
    state.rows = state.lengths.data() + (-at % 64) / sizeof(double);
  }
  const Hierarchy& hierarchy = plan_.hierarchy();
  const std::size_t n = hierarchy.node_count();
  if (state.upward.size() != n) {
    state.upward.assign(n, kInf);
    state.waiting.assign(n / 64 + 1, 0);
  }
  if (state.seeded.size() != size) state.seeded.assign(size, 0);
  const std::size_t first = block * K;
  const auto count = unsigned(std::min<std::size_t>(K, sources_.size() - first));
  if (options_.exact != nullptr) {
    // The exact sweep writes only what its passes reach.
    std::fill(state.rows, state.rows + size * K, kInf);
    options_.exact->sweep(state.rows, sources_.subspan(first, count));
    kernel_.take(plan_, SweptBlock{state.rows, first, count});
    return;
  }
  NodeIndex starts[K];
  const bool whole = plan_.whole();
  for (unsigned j = 0; j < count; ++j) {
    if (whole) {
      starts[j] = hierarchy.position_of(sources_[first + j]);
    } else {
      upward(state, sources_[first + j], j);
    }
  }
  const HierarchyArcs& up = hierarchy.up();
  run_passes({state.rows, state.seeded.data(), state.waiting.data(), size,
              plan_.offsets().data(), plan_.ends().data(), plan_.weights().data(),
              whole ? starts : nullptr, count, up.offsets.data(), up.ends.data(),
              up.weights.data()});
  kernel_.take(plan_, SweptBlock{state.rows, first, count});
}

StartedSweeps::StartedSweeps(const SweepPlan& plan, std::span<const NodeIndex> sources,
                             SweepKernel& kernel, SweepOptions options, WorkerPool& pool)
    : work_(plan, sources, kernel, options, pool.thread_count()),
      pieces_(pool, (sources.size() + K - 1) / K, work_) {}

void sweep_sources(const SweepPlan& plan, std::span<const NodeIndex> sources,
                   SweepKernel& kernel, SweepOptions options, WorkerPool& pool) {
  StartedSweeps(plan, sources, kernel, options, pool).wait();
}

}  // namespace corvane
