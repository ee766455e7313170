// The single-source search: Dijkstra's algorithm over a frontier with lazy
// deletion, with one guard: a finished node reached again by a strictly
// shorter path means a negative weight, and the search fails. On a graph
// whose arcs all have length 1, a plain breadth-first search instead: the
// same lengths, in the same nondecreasing order, with no frontier to sort.
//
// A search may also record each node's predecessor: the node whose arc gave
// it its final length. A node's predecessor changes only when a strictly
// shorter length is found, so among paths of equal length the one found
// first stands (breadth first: the first node of the queue with an arc to
// it). The recording is a separate instance of each search, so that searches
// for lengths alone run the code they always ran.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/queue_entry.hpp"
#include "core/engine/radix_frontier.hpp"
#include "core/engine/reached_view.hpp"

namespace corvane {

// Which frontier a search pops from. `automatic` takes the radix frontier
// when every weight of the graph is non-negative (the lengths are the same
// whatever the order of equal entries) and the exact order otherwise; `exact`
// always takes the exact order, so that the two can be compared.
enum class FrontierChoice : std::uint8_t { automatic, exact };

// The targets a search may stop at: marks[v] != 0 for each of `count`
// distinct nodes. A search stops once it has settled them all (a Dijkstra
// search with the radix frontier, or a breadth-first one at the end of the
// level that reached the last; the others run to the end, which settles the
// targets too). Empty (`count` 0): no stop.
struct TargetStop {
  const std::uint8_t* marks = nullptr;
  std::size_t count = 0;
};

// The working arrays of searches run one after another on one thread, reused
// from search to search within one all-pairs call (each call owns its states,
// so their size follows the graph of that call). Between searches every
// per-node entry is back to "unreached": a search resets exactly the entries
// it touched, on success and on failure, including a std::bad_alloc.
class SearchState {
 public:
  // Sizes the arrays for `graph`, so that a search on it allocates nothing
  // but frontier growth beyond what earlier searches needed. `run` does this
  // itself; calling it first moves a std::bad_alloc out of the search.
  void prepare(const Graph& graph);

  // Searches from `source` and appends the finished nodes, in finish order
  // (nondecreasing length), to `out`. `first_sequence` is the stamp of the
  // first push after the source's own entry (1 in normal use; tests start
  // near the wrap). On an unweighted graph the search is breadth first, and
  // `first_sequence` and `choice` do not apply.
  void run(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
           std::vector<Reached>& out, std::uint32_t first_sequence = 1,
           FrontierChoice choice = FrontierChoice::automatic, TargetStop stop = {});

  // Searches from `source`; what it reached, as a view of this state's own
  // arrays (by level on an unweighted graph), valid until its next search.
  // With `stop`, possibly only the nodes settled until its targets were.
  ReachedView reach(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
                    TargetStop stop = {});

  // The same, with the predecessor of every node reached but the source
  // (ReachedView::predecessor).
  ReachedView reach_with_predecessors(const Graph& graph, NodeIndex source,
                                      std::optional<double> cutoff);

  // Lengths from `source` as a row of exact size.
  DistanceMap row(const Graph& graph, NodeIndex source,
                  std::optional<double> cutoff);

  // From now on every search reads `cancel` once per kCancelStride nodes it
  // settles (breadth first: between levels, once that many have been
  // expanded) and stops when it is set, so that a cancelled call need not
  // wait for whole searches (nullptr: searches run to their end).
  void watch(const std::atomic<bool>* cancel) noexcept { cancel_ = cancel; }
  // Whether the last search stopped at `cancel`: what it reached is then no
  // whole row, and must not be handed on as one.
  bool cut_short() const noexcept { return cut_short_; }

  static constexpr std::size_t kCancelStride = 4096;  // a power of two

 private:
  enum Status : std::uint8_t { unreached = 0, reached = 1, finished = 2 };
  struct NodeSlot {
    double length;
    Status status;
  };

  // kParents: record each reached node's predecessor in parents_.
  template <bool kHasCutoff, bool kParents>
  void exact_search(const Graph& graph, NodeIndex source, double cutoff,
                    std::vector<Reached>& out, std::uint32_t next_sequence);

  void prepare(const Graph& graph, FrontierChoice choice);

  template <bool kParents>
  void search(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
              std::vector<Reached>& out, std::uint32_t first_sequence, FrontierChoice choice,
              TargetStop stop = {});
  // kStop: stop once `stop`'s targets are settled (a separate instance, so
  // that searches without targets run the code they always ran).
  template <bool kHasCutoff, bool kParents, bool kStop = false>
  void monotone_search(const Graph& graph, NodeIndex source, double cutoff,
                       std::vector<Reached>& out, TargetStop stop = {});
  // Fills queue_ with the reached nodes level by level and level_ends_;
  // kStop: up to the level that reached the last of `stop`'s targets.
  template <bool kHasCutoff, bool kParents, bool kStop = false>
  void breadth_first(const Graph& graph, NodeIndex source, double cutoff, TargetStop stop = {});
  template <bool kParents>
  void breadth_first(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
                     TargetStop stop = {});
  // What the last breadth-first search reached, by level.
  ReachedView levels() const noexcept;
  // Whether the watched cancel flag is set; a search asks once per
  // kCancelStride nodes, and stops if so (recorded in cut_short_).
  bool cancelled() noexcept {
    if (cancel_ == nullptr || !cancel_->load(std::memory_order_relaxed)) return false;
    cut_short_ = true;
    return true;
  }

  // Marks `node` reached. It is recorded for the reset first, so that no
  // failure can leave a mark that the reset does not know of.
  void mark_reached(NodeSlot& slot, NodeIndex node);
  void reset() noexcept;

  // Per node, for the kind of search the graph takes: statuses and lengths
  // (the exact frontier's search, which guards against negative weights),
  // the best key so far (the radix frontier's), or whether a node is queued
  // (breadth first).
  std::vector<NodeSlot> nodes_;
  std::vector<std::uint64_t> best_;
  std::vector<std::uint8_t> seen_;
  std::vector<NodeIndex> touched_;
  // Breadth first: the reached nodes in order, and where each level ends.
  std::vector<NodeIndex> queue_;
  std::vector<std::size_t> level_ends_;
  std::vector<QueueEntry> frontier_;
  std::vector<Reached> finished_;  // the row being found, for `row` and `reach`
  // Per node, when asked for: the predecessor on the path found, valid for
  // the nodes the last search reached, its source excepted.
  std::vector<NodeIndex> parents_;
  RadixFrontier radix_frontier_;
  const std::atomic<bool>* cancel_ = nullptr;
  bool cut_short_ = false;
};

}  // namespace corvane
