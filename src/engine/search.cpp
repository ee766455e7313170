#include "engine/search.hpp"

#include <limits>
#include <string>

#include "engine/failure.hpp"
#include "engine/frontier.hpp"

namespace corvane {

SearchState& SearchState::for_this_thread() {
  thread_local SearchState state;
  return state;
}

void SearchState::touch(NodeIndex node) { touched_.push_back(node); }

void SearchState::reset() noexcept {
  for (NodeIndex node : touched_) nodes_[node].status = unreached;
  touched_.clear();
  frontier_.clear();
  radix_frontier_.clear();
}

void SearchState::run(const Graph& graph, NodeIndex source,
                      std::optional<double> cutoff, std::vector<Reached>& out,
                      std::uint32_t first_sequence, FrontierChoice choice) {
  if (nodes_.size() < graph.node_count()) {
    nodes_.resize(graph.node_count(), NodeSlot{0.0, unreached});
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
  frontier.push(QueueEntry{0.0, 0, source});
  touch(source);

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
        there.status = reached;
        touch(edge.target);
      } else if (!(length < there.length)) {
        continue;
      }
      there.length = length;
      frontier.push(QueueEntry{length, next_sequence, edge.target});
      ++next_sequence;  // wraps from 2^32 - 1 to 0 by design
    }
  }
}

DistanceMap search_row(const Graph& graph, NodeIndex source,
                       std::optional<double> cutoff) {
  thread_local std::vector<Reached> scratch;
  scratch.clear();
  SearchState::for_this_thread().run(graph, source, cutoff, scratch);
  return DistanceMap(scratch.begin(), scratch.end());
}

DistanceMap Graph::dijkstra_path_length_from(NodeId source,
                                             std::optional<double> cutoff) const {
  std::optional<NodeIndex> index = index_of(source);
  if (!index) raise_failure(std::string(kMissingValueMessage));
  return search_row(*this, *index, cutoff);
}

}  // namespace corvane
