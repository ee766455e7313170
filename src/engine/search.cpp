#include "engine/search.hpp"

#include <limits>
#include <string>

#include "failure/failure.hpp"
#include "engine/frontier.hpp"

namespace corvane {

void SearchState::prepare(const Graph& graph) {
  const std::size_t n = graph.node_count();
  if (graph.unweighted()) {
    if (seen_.size() < n) seen_.resize(n, 0);
  } else {
    if (nodes_.size() < n) nodes_.resize(n, NodeSlot{0.0, unreached});
    // A node is touched at most once per search.
    touched_.reserve(n);
  }
  // A node is finished at most once per search.
  finished_.reserve(n);
}

void SearchState::mark_reached(NodeSlot& slot, NodeIndex node) {
  touched_.push_back(node);
  slot.status = reached;
}

void SearchState::reset() noexcept {
  for (NodeIndex node : touched_) nodes_[node].status = unreached;
  touched_.clear();
  frontier_.clear();
  radix_frontier_.clear();
}

void SearchState::run(const Graph& graph, NodeIndex source,
                      std::optional<double> cutoff, std::vector<Reached>& out,
                      std::uint32_t first_sequence, FrontierChoice choice) {
  prepare(graph);
  if (graph.unweighted()) {
    if (cutoff) {
      breadth_first<true>(graph, source, *cutoff, out);
    } else {
      breadth_first<false>(graph, source, 0.0, out);
    }
    return;
  }
  // Leave the arrays clean for the next search, also when this one fails.
  struct ResetOnExit {
    SearchState& state;
    ~ResetOnExit() { state.reset(); }
  } reset_on_exit{*this};

  auto search_with = [&](auto& frontier) {
    if (cutoff) {
      search<true>(graph, source, *cutoff, frontier, out, first_sequence);
    } else {
      search<false>(graph, source, 0.0, frontier, out, first_sequence);
    }
  };
  if (choice == FrontierChoice::automatic && graph.weights_non_negative()) {
    search_with(radix_frontier_);
  } else {
    Frontier exact(frontier_, graph.ids().data());
    search_with(exact);
  }
}

template <bool kHasCutoff, class FrontierType>
void SearchState::search(const Graph& graph, NodeIndex source, double cutoff,
                         FrontierType& frontier, std::vector<Reached>& out,
                         std::uint32_t next_sequence) {
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  const double* const weights = graph.arc_weights();
  mark_reached(nodes_[source], source);
  frontier.push(QueueEntry{0.0, 0, source});

  while (!frontier.empty()) {
    const QueueEntry entry = frontier.pop();
    NodeSlot& here = nodes_[entry.node];
    if (here.status == finished) continue;  // outdated entry
    const double d = entry.distance;
    here.status = finished;
    here.length = d;
    out.push_back(Reached{entry.node, d});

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
      frontier.push(QueueEntry{length, next_sequence, target});
      ++next_sequence;  // wraps from 2^32 - 1 to 0 by design
    }
  }
}

template <bool kHasCutoff>
void SearchState::breadth_first(const Graph& graph, NodeIndex source, double cutoff,
                                std::vector<Reached>& out) {
  const std::size_t* const row_begins = graph.row_begins();
  const NodeIndex* const targets = graph.arc_targets();
  std::uint8_t* const seen = seen_.data();
  // `out` is the queue: its entries from `first` on are this search's nodes
  // in the order they were reached, which is also their finish order. A node
  // is marked only once it is in `out`, so that the reset finds every mark
  // whatever fails.
  const std::size_t first = out.size();
  struct UnmarkOnExit {
    std::uint8_t* seen;
    const std::vector<Reached>& out;
    std::size_t first;
    ~UnmarkOnExit() {
      for (std::size_t i = first; i < out.size(); ++i) seen[out[i].target] = 0;
    }
  } unmark_on_exit{seen, out, first};
  out.reserve(first + graph.node_count());

  out.push_back(Reached{source, 0.0});
  seen[source] = 1;
  for (std::size_t head = first; head < out.size(); ++head) {
    const Reached here = out[head];
    const double next = here.length + 1.0;
    // Levels only grow along the queue: once the next one is beyond the
    // cutoff, so are all the rest. A length equal to the cutoff stays in.
    if constexpr (kHasCutoff) {
      if (next > cutoff) break;
    }
    const std::size_t last = row_begins[std::size_t{here.target} + 1];
    for (std::size_t arc = row_begins[here.target]; arc < last; ++arc) {
      const NodeIndex target = targets[arc];
      if (seen[target] != 0) continue;
      out.push_back(Reached{target, next});
      seen[target] = 1;
    }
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
