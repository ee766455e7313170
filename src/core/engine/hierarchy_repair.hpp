// Dijkstra's lengths to the bit from sweeps on weights that are not whole
// numbers.
//
// A plain sweep adds a shortcut's weight as one number, so a path's weights
// are added in an order its shortcuts fix; on float weights most lengths then
// differ from Dijkstra's in the last bits (two thirds of them on Rome with
// lengths in metres), above or below. An exact sweep instead adds, for each
// arc, the graph's own weights of the path it stands for, one after another
// from its tail's length: every length it gives is then the left-to-right
// float sum along a real path from the source. Dijkstra's length D(v) is
// the left-to-right sum along its own tree path, and no more than the
// left-to-right sum along any path (by induction along the path, as D(v) <=
// fl(D(u) + w) for every arc and fl is monotone). So the exact sweep's
// lengths E are >= D everywhere, and equal D wherever the hierarchy's path
// is Dijkstra's.
//
// The check: E(source) = 0 and E(v) <= fl(E(u) + w) for every arc (u, v, w)
// of the graph. Together they give E <= D (by induction in Dijkstra's order:
// the arc that gave D(v) gives E(v) <= fl(E(p) + w) <= fl(D(p) + w) = D(v)),
// hence E = D. One vector pass over the graph's arcs into each position
// checks all the lanes of a sweep at once. Where a lane fails (where a
// near-tie made the hierarchy keep another path than Dijkstra's), its
// lengths are lowered by a Dijkstra-ordered worklist from the failing nodes,
// which keeps every length a left-to-right path sum and ends with no arc
// violated: Dijkstra's lengths again. A repair that passes its budget of
// work gives way to a search. No lane leaves uncertified.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/engine/hierarchy.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/search.hpp"
#include "core/engine/types.hpp"

namespace corvane {

class Graph;

// What exact sweeps need, built once per graph and hierarchy: for each arc
// of the hierarchy, the graph's weights along the path it stands for (its
// chain: one weight for an arc of the graph); and the graph's arcs laid out
// by position, into each position (the check) and out of it (the repair).
// Of parallel arcs only the lightest is kept; self-loops and infinite arcs,
// which never lower a length, are left out.
class ExactArcs {
 public:
  // `graph` must be the graph `hierarchy` was built from; both must outlive
  // this. std::invalid_argument when the node counts differ or a shortcut's
  // two halves are not arcs of the hierarchy.
  ExactArcs(const Graph& graph, const Hierarchy& hierarchy);

  struct Rows {
    std::vector<std::uint64_t> offsets;
    std::vector<NodeIndex> ends;  // the other end's position
    std::vector<double> weights;
  };
  // Chains of the arcs of one direction of the hierarchy: arc a's weights are
  // weights[offsets[a] .. offsets[a + 1]), from its tail to its head.
  struct Chains {
    std::vector<std::uint64_t> offsets;
    std::vector<double> weights;
  };
  const Graph& graph() const noexcept { return *graph_; }
  const Hierarchy& hierarchy() const noexcept { return *hierarchy_; }
  const Rows& into() const noexcept { return into_; }
  // The arcs of `into` that the check must read: an arc of the graph that
  // is also a downward arc of the hierarchy (no shortcut, no heavier weight)
  // holds by construction, as the sweep's downward pass took it after its
  // tail's length was final.
  const Rows& checked() const noexcept { return checked_; }
  const Rows& out_of() const noexcept { return out_of_; }
  const Chains& up_chains() const noexcept { return up_chains_; }
  const Chains& down_chains() const noexcept { return down_chains_; }

 private:
  const Graph* graph_;
  const Hierarchy* hierarchy_;
  Rows into_;
  Rows checked_;
  Rows out_of_;
  Chains up_chains_;
  Chains down_chains_;
};

// What one run's checks found, summed over its lanes.
struct RepairCounts {
  std::uint64_t lanes = 0;        // sources swept
  std::uint64_t repaired = 0;     // lanes that failed the check
  std::uint64_t fallen_back = 0;  // lanes searched again with Dijkstra
  std::uint64_t lowered = 0;      // lengths the repairs lowered
};

// The exact sweeps of one run, shared by the pool's workers.
class ExactSweeps {
 public:
  ExactSweeps(const ExactArcs& arcs, unsigned workers);

  // Lanes 0 .. sources.size() - 1 of `lengths` (positions x kSweepLanes,
  // every entry infinite on entry) become Dijkstra's lengths from `sources`
  // (node indices). Called on the pool's workers.
  void sweep(double* lengths, std::span<const NodeIndex> sources);

  // Work a repair may do before its lane is searched instead, in multiples
  // of the graph's nodes plus arcs. 0 sends every lane that fails the check
  // to Dijkstra (for the tests).
  void set_budget(double per_element) noexcept { budget_ = per_element; }

  RepairCounts counts() const noexcept;
  const ExactArcs& arcs() const noexcept { return *arcs_; }

 private:
  struct Scratch {
    std::vector<double> upward;  // per position, infinite between searches
    std::vector<double> plain;   // the same, of plain sums
    std::vector<NodeIndex> reached;
    std::vector<NodeIndex> flagged;  // positions where some lane failed
    std::vector<std::uint8_t> masks;  // ... and which lanes
    std::vector<std::pair<double, NodeIndex>> heap;
    SearchState search;
  };
  void upward(Scratch& scratch, double* lengths, unsigned lane, NodeIndex source) const;
  // Returns false when the repair passed its budget.
  bool repair_lane(Scratch& scratch, double* lengths, unsigned lane, std::uint64_t& lowered) const;
  void search_lane(Scratch& scratch, double* lengths, unsigned lane, NodeIndex source) const;

  const ExactArcs* arcs_;
  double budget_ = 1.0;
  PerWorker<Scratch> scratch_;
  std::atomic<std::uint64_t> lanes_{0};
  std::atomic<std::uint64_t> repaired_{0};
  std::atomic<std::uint64_t> fallen_back_{0};
  std::atomic<std::uint64_t> lowered_{0};
};

}  // namespace corvane
