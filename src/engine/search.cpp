#include "engine/search.hpp"

#include <limits>
#include <string>

#include "failure/failure.hpp"
#include "engine/frontier.hpp"

namespace corvane {

void SearchState::prepare(const Graph& graph) {
  const std::size_t n = graph.node_count();
  if (nodes_.size() < n) nodes_.resize(n, NodeSlot{0.0, unreached});
  // A node is touched and finished at most once per search.
  touched_.reserve(n);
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

    for (const Neighbour& edge : graph.neighbours(entry.node)) {
      const double length = d + edge.weight;
      // Strict: a length equal to the cutoff stays in; NaN is never pruned.
      if constexpr (kHasCutoff) {
        if (length > cutoff) continue;
      }
      NodeSlot& there = nodes_[edge.target];
      if (there.status == finished) {
        if (length < there.length) {
          raise_failure(std::string(kNegativeCycleMessage));
        }
        continue;
      }
      if (there.status == unreached) {
        mark_reached(there, edge.target);
      } else if (!(length < there.length)) {
        continue;
      }
      there.length = length;
      frontier.push(QueueEntry{length, next_sequence, edge.target});
      ++next_sequence;  // wraps from 2^32 - 1 to 0 by design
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
