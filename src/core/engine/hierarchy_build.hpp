// Builds a contraction hierarchy from a graph on the pool's workers.
//
// Nodes are contracted level by level: each level is the set of remaining
// nodes whose priority (shortcuts they would add less the arcs they would
// remove, plus their contracted neighbours and their depth) comes before
// every neighbour's, so no two are adjacent and their witness searches and
// shortcuts are found in parallel. The nodes of a level count as contracted
// one after another in priority order: a witness search may pass the
// level's later nodes (still there when its node goes) but not its earlier
// ones. A witness search settles a bounded number of nodes and stops once
// its targets are settled; one cut short adds the shortcut (more arcs,
// never a wrong length). A single arc that is a witness needs no search,
// and on an undirected graph each pair of neighbours is searched from one
// end only. Priorities are estimates: searches from a few neighbours, with
// fewer settles, scaled to all pairs.
//
// The build stops and declines when it stops paying: when the shortcuts
// pass `max_shortcut_ratio` times the graph's arcs, when the witness
// searches' work passes `max_work_per_element` times (nodes + arcs), or
// when an upward search settles more than `max_upward_fraction` of the
// nodes on average.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "core/engine/hierarchy.hpp"
#include "core/engine/source_pieces.hpp"

namespace corvane {

class Graph;
class WorkerPool;

struct HierarchyLimits {
  double max_shortcut_ratio = 3.0;
  double max_work_per_element = 2000.0;
  double max_upward_fraction = 0.125;
};

struct HierarchyOutcome {
  std::optional<Hierarchy> hierarchy;
  // Why there is none: empty when built, else a sentence ("not worth it: ...").
  std::string declined;
  HierarchyStats stats;
};

// A build started on `pool` from a thread outside it; the calling thread is
// free until it waits. `cancel`, when set, ends the build between steps
// (declined as "cancelled"). Graph and flag must outlive the build; the
// destructor waits. Throws std::invalid_argument at once for a graph with a
// negative or NaN weight.
class StartedHierarchyBuild {
 public:
  StartedHierarchyBuild(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
                        const std::atomic<bool>* cancel = nullptr);
  ~StartedHierarchyBuild();
  StartedHierarchyBuild(const StartedHierarchyBuild&) = delete;
  StartedHierarchyBuild& operator=(const StartedHierarchyBuild&) = delete;

  bool wait_for(std::chrono::nanoseconds timeout) { return pieces_->wait_for(timeout); }
  // Waits for the end; continues a failure of the build.
  void wait() { pieces_->wait(); }
  // After `wait`: the outcome (once).
  HierarchyOutcome take();

 private:
  class Work;
  std::unique_ptr<Work> work_;
  std::optional<StartedPieces> pieces_;  // last: waits before the rest goes
};

// The same, waited for.
HierarchyOutcome build_hierarchy(const Graph& graph, HierarchyLimits limits, WorkerPool& pool,
                                 const std::atomic<bool>* cancel = nullptr);

}  // namespace corvane
