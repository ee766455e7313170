#include "core/engine/search.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "core/engine/frontier.hpp"
#include "core/failure/failure.hpp"

namespace corvane {

namespace {

// No length's key: above every non-negative double's, inf's included.
constexpr std::uint64_t kUnreachedKey = std::numeric_limits<std::uint64_t>::max();

}  // namespace

void SearchState::prepare(const Graph& graph) {
  prepare(graph, FrontierChoice::automatic);
}

void SearchState::prepare(const Graph& graph, FrontierChoice choice) {
  const std::size_t n = graph.node_count();
  if (graph.unweighted()) {
    if (seen_.size() < n) seen_.resize(n, 0);
    if (queue_.size() < n) queue_.resize(n);
  } else if (choice == FrontierChoice::automatic && graph.weights_non_negative()) {
    if (best_.size() < n) best_.resize(n, kUnreachedKey);
  } else {
    if (nodes_.size() < n) nodes_.resize(n, NodeSlot{0.0, unreached});
  }
  // A node is touched and finished at most once per search; a breadth-first
  // search keeps its nodes in queue_ instead.
  if (!graph.unweighted()) {
    touched_.reserve(n);
    finished_.reserve(n);
  }
}

void SearchState::mark_reached(NodeSlot& slot, NodeIndex node) {
  touched_.push_back(node);
  slot.status = reached;
}

void SearchState::reset() noexcept {
  for (NodeIndex node : touched_) nodes_[node].status = unreached;
  touched_.clear();
  frontier_.clear();
}

void SearchState::run(const Graph& graph, NodeIndex source,
                      std::optional<double> cutoff, std::vector<Reached>& out,
                      std::uint32_t first_sequence, FrontierChoice choice, TargetStop stop) {
  search<false>(graph, source, cutoff, out, first_sequence, choice, stop);
}

// With kParents, parents_ must already hold an entry per node.
template <bool kParents>
void SearchState::search(const Graph& graph, NodeIndex source, std::optional<double> cutoff,
                         std::vector<Reached>& out, std::uint32_t first_sequence,
                         FrontierChoice choice, TargetStop stop) {
  prepare(graph, choice);
  cut_short_ = false;
  if (graph.unweighted()) {
    breadth_first<kParents>(graph, source, cutoff, stop);
    const ReachedView found = levels();
    out.reserve(out.size() + found.size());
    found.for_each([&](NodeIndex node, double length) { out.push_back(Reached{node, length}); });
    return;
  }
  if (choice == FrontierChoice::automatic && graph.weights_non_negative()) {
    if (stop.count != 0) {
      if (cutoff) {
        monotone_search<true, kParents, true>(graph, source, *cutoff, out, stop);
      } else {
        monotone_search<false, kParents, true>(graph, source, 0.0, out, stop);
      }
    } else if (cutoff) {
      monotone_search<true, kParents>(graph, source, *cutoff, out);
    } else {
      monotone_search<false, kParents>(graph, source, 0.0, out);
    }
    return;
  }
  // Leave the arrays clean for the next search, also when this one fails.
  struct ResetOnExit {
    SearchState& state;
    ~ResetOnExit() { state.reset(); }
  } reset_on_exit{*this};
  if (cutoff) {
    exact_search<true, kParents>(graph, source, *cutoff, out, first_sequence);
  } else {
    exact_search<false, kParents>(graph, source, 0.0, out, first_sequence);
  }
}

ReachedView SearchState::reach(const Graph& graph, NodeIndex source,
                               std::optional<double> cutoff, TargetStop stop) {
  if (graph.unweighted()) {
    prepare(graph);
    breadth_first<false>(graph, source, cutoff, stop);
    return levels();
  }
  finished_.clear();
  run(graph, source, cutoff, finished_, 1, FrontierChoice::automatic, stop);
  return ReachedView::with_lengths(finished_);
}

ReachedView SearchState::reach_with_predecessors(const Graph& graph, NodeIndex source,
                                                 std::optional<double> cutoff) {
  if (parents_.size() < graph.node_count()) parents_.resize(graph.node_count());
  if (graph.unweighted()) {
    prepare(graph);
    breadth_first<true>(graph, source, cutoff);
    return levels().with_predecessors(parents_.data());
  }
  finished_.clear();
  search<true>(graph, source, cutoff, finished_, 1, FrontierChoice::automatic);
  return ReachedView::with_lengths(finished_).with_predecessors(parents_.data());
}

ReachedView SearchState::levels() const noexcept {
  return ReachedView::by_level(std::span<const NodeIndex>(queue_.data(), level_ends_.back()),
                               level_ends_);
}

// With no negative weight a finished node can never be improved, so no node
// needs a status: its best key so far says all. An entry whose key is above
// its node's best is outdated; the one equal to it finishes the node (a push
// needs a strictly better key, so there is only one). Keys are the lengths'
// bit patterns, which order non-negative doubles as the doubles do.
template <bool kHasCutoff, bool kParents, bool kStop>
void SearchState::monotone_search(const Graph& graph, NodeIndex source, double cutoff,
                                  std::vector<Reached>& out, TargetStop stop) {
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  const double* const weights = graph.arc_weights();
  std::uint64_t* const best = best_.data();
  NodeIndex* const parents = parents_.data();
  // Leave every key unreached for the next search, also when this one fails.
  struct ResetOnExit {
    SearchState& state;
    ~ResetOnExit() {
      for (NodeIndex node : state.touched_) state.best_[node] = kUnreachedKey;
      state.touched_.clear();
      state.radix_frontier_.clear();
    }
  } reset_on_exit{*this};
  RadixFrontier& frontier = radix_frontier_;

  // Recorded for the reset before it is set, so that no failure can leave a
  // key that the reset does not know of.
  touched_.push_back(source);
  best[source] = 0;
  frontier.push(QueueEntry{0.0, 0, source});
  [[maybe_unused]] std::size_t unsettled = stop.count;  // targets not settled yet (kStop)
  std::size_t until_check = kCancelStride;  // nodes to settle before the cancel flag is read
  while (!frontier.empty()) {
    const QueueEntry entry = frontier.pop();
    const double d = entry.distance;
    if (std::bit_cast<std::uint64_t>(d) != best[entry.node]) continue;  // outdated
    out.push_back(Reached{entry.node, d});
    if (--until_check == 0) {
      until_check = kCancelStride;
      if (cancelled()) break;
    }
    if constexpr (kStop) {
      // Settled nodes have their final lengths: the rest cannot change them.
      if (stop.marks[entry.node] != 0 && --unsettled == 0) break;
    }

    const std::size_t last = row_begins[std::size_t{entry.node} + 1];
    for (std::size_t arc = row_begins[entry.node]; arc < last; ++arc) {
      const double length = d + weights[arc];
      // Strict: a length equal to the cutoff stays in.
      if constexpr (kHasCutoff) {
        if (length > cutoff) continue;
      }
      const NodeIndex target = targets[arc];
      const std::uint64_t key = std::bit_cast<std::uint64_t>(length);
      if (key >= best[target]) continue;
      if (best[target] == kUnreachedKey) touched_.push_back(target);
      best[target] = key;
      if constexpr (kParents) parents[target] = entry.node;
      frontier.push(QueueEntry{length, 0, target});
    }
  }
}

template <bool kHasCutoff, bool kParents>
void SearchState::exact_search(const Graph& graph, NodeIndex source, double cutoff,
                               std::vector<Reached>& out, std::uint32_t next_sequence) {
  Frontier frontier(frontier_, graph.ids().data());
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  const double* const weights = graph.arc_weights();
  mark_reached(nodes_[source], source);
  frontier.push(QueueEntry{0.0, 0, source});
  std::size_t until_check = kCancelStride;  // nodes to settle before the cancel flag is read

  while (!frontier.empty()) {
    const QueueEntry entry = frontier.pop();
    NodeSlot& here = nodes_[entry.node];
    if (here.status == finished) continue;  // outdated entry
    const double d = entry.distance;
    here.status = finished;
    here.length = d;
    out.push_back(Reached{entry.node, d});
    if (--until_check == 0) {
      until_check = kCancelStride;
      if (cancelled()) break;
    }

    const std::size_t last = row_begins[std::size_t{entry.node} + 1];
    for (std::size_t arc = row_begins[entry.node]; arc < last; ++arc) {
      const double length = d + weights[arc];
      // Strict: a length equal to the cutoff stays in; NaN is never pruned.
      if constexpr (kHasCutoff) {
        if (length > cutoff) continue;
      }
      const NodeIndex target = targets[arc];
      NodeSlot& there = nodes_[target];
      if (there.status == finished) {
        if (length < there.length) {
          raise_failure(std::string(kNegativeCycleMessage));
        }
        continue;
      }
      if (there.status == unreached) {
        mark_reached(there, target);
      } else if (!(length < there.length)) {
        continue;
      }
      there.length = length;
      if constexpr (kParents) parents_[target] = entry.node;
      frontier.push(QueueEntry{length, next_sequence, target});
      ++next_sequence;  // wraps from 2^32 - 1 to 0 by design
    }
  }
}

template <bool kParents>
void SearchState::breadth_first(const Graph& graph, NodeIndex source,
                                std::optional<double> cutoff, TargetStop stop) {
  cut_short_ = false;
  if (stop.count != 0) {
    if (cutoff) {
      breadth_first<true, kParents, true>(graph, source, *cutoff, stop);
    } else {
      breadth_first<false, kParents, true>(graph, source, 0.0, stop);
    }
  } else if (cutoff) {
    breadth_first<true, kParents>(graph, source, *cutoff);
  } else {
    breadth_first<false, kParents>(graph, source, 0.0);
  }
}

template <bool kHasCutoff, bool kParents, bool kStop>
void SearchState::breadth_first(const Graph& graph, NodeIndex source, double cutoff,
                                TargetStop stop) {
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  std::uint8_t* const seen = seen_.data();
  NodeIndex* const queue = queue_.data();
  NodeIndex* const parents = parents_.data();
  const std::size_t n = graph.node_count();
  // Nodes [0, tail) of the queue are marked; they are unmarked on the way
  // out, whatever fails (only level_ends_ can grow, and fail).
  std::size_t tail = 0;
  struct UnmarkOnExit {
    std::uint8_t* seen;
    const NodeIndex* queue;
    const std::size_t& tail;
    std::size_t n;
    ~UnmarkOnExit() {
      // Node by node, unless most nodes were reached: then all at once.
      if (tail > n / 8) {
        std::memset(seen, 0, n);
      } else {
        for (std::size_t i = 0; i < tail; ++i) seen[queue[i]] = 0;
      }
    }
  } unmark_on_exit{seen, queue, tail, n};
  level_ends_.clear();

  queue[tail++] = source;
  seen[source] = 1;
  [[maybe_unused]] std::size_t unsettled = 0;  // targets not reached yet (kStop)
  if constexpr (kStop) unsettled = stop.count - (stop.marks[source] != 0 ? 1 : 0);
  std::size_t head = 0;
  std::size_t checked = 0;  // head when the cancel flag was last read
  for (double next = 1.0;; next += 1.0) {
    const std::size_t level_end = tail;
    level_ends_.push_back(level_end);
    if constexpr (kStop) {
      if (unsettled == 0) break;
    }
    // A length equal to the cutoff stays in.
    if constexpr (kHasCutoff) {
      if (next > cutoff) break;
    }
    // The cancel flag is read between levels, once kCancelStride nodes have
    // been expanded since it was last read.
    if (head - checked >= kCancelStride) {
      checked = head;
      if (cancelled()) return;
    }
    for (; head < level_end; ++head) {
      const NodeIndex node = queue[head];
      const std::size_t last = row_begins[std::size_t{node} + 1];
      for (std::size_t arc = row_begins[node]; arc < last; ++arc) {
        // A branch, not a branch-free append: that would chain every
        // arc's store to the load of the arc before.
        const NodeIndex target = targets[arc];
        if (seen[target] == 0) {
          seen[target] = 1;
          if constexpr (kParents) parents[target] = node;
          if constexpr (kStop) unsettled -= stop.marks[target] != 0 ? 1 : 0;
          queue[tail++] = target;
        }
      }
    }
    if (tail == level_end) break;  // nothing new: the search is done
  }
}

DistanceMap SearchState::row(const Graph& graph, NodeIndex source,
                             std::optional<double> cutoff) {
  finished_.clear();
  run(graph, source, cutoff, finished_);
  return DistanceMap(finished_.begin(), finished_.end());
}

DistanceMap Graph::dijkstra_path_length_from(NodeId source,
                                             std::optional<double> cutoff) const {
  std::optional<NodeIndex> index = index_of(source);
  if (!index) raise_failure(std::string(kMissingValueMessage));
  SearchState state;
  return state.row(*this, *index, cutoff);
}

}  // namespace corvane
