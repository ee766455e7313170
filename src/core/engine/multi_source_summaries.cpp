/*
 * Decides whether batched searches are worthwhile and runs them on a pool. Construction checks the
 * sources and sorts them by nearness; each piece is then a range of batches, searched with the
 * current worker's own state. Results go to the sources' original positions, so the sorting
 * doesn't show in the output.
 */
#include "core/engine/multi_source_summaries.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/engine/search.hpp"

namespace corvane {
namespace {

std::span<const NodeIndex> checked(const Graph& graph, std::span<const NodeIndex> sources) {
  if (!graph.unweighted()) {
    throw std::invalid_argument("searches from many sources at once need an unweighted graph");
  }
  return checked_sources(graph, sources);
}

}  // namespace

bool searches_at_once_pay(const Graph& graph, std::span<const NodeIndex> sources,
                          std::optional<double> cutoff) {
  if (!graph.unweighted() || sources.size() < MultiSourceBfs::kLanes) return false;
  // Three quarters of the nodes, in integers: of 100 nodes, 75 sources pass (300 >= 300) and 74 do
  // not.
  if (4 * sources.size() >= 3 * graph.node_count()) return true;
  if (sources[0] >= graph.node_count()) return false;  // refused later
  SearchState probe;
  return probe.reach(graph, sources[0], cutoff).level_ends().size() <= 33;
}

// The check runs within the initializer of `order_`, before `nearness_order` uses the sources as
// indices.
StartedMultiSourceSummaries::Work::Work(const Graph& graph, std::span<const NodeIndex> sources,
                                        Summaries::Outputs out, SourceOptions options,
                                        unsigned workers)
    : graph_(graph), out_(out), options_(options),
      order_(nearness_order(graph, checked(graph, sources))), states_(workers) {
  ordered_sources_.reserve(order_.size());
  for (std::size_t position : order_) ordered_sources_.push_back(sources[position]);
}

std::size_t StartedMultiSourceSummaries::Work::batches() const noexcept {
  // Rounds up: 130 sources make 3 batches, none make 0.
  return (order_.size() + MultiSourceBfs::kLanes - 1) / MultiSourceBfs::kLanes;
}

void StartedMultiSourceSummaries::Work::run_piece(std::size_t lo, std::size_t hi) {
  MultiSourceBfs& state = states_.for_current_worker();
  const std::span<const NodeIndex> sources(ordered_sources_);
  const std::span<const std::size_t> positions(order_);
  for (std::size_t batch = lo; batch < hi; ++batch) {
    // Cancelling takes effect between batches; one already begun runs to its end.
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) return;
    const std::size_t first = batch * MultiSourceBfs::kLanes;
    // The last batch may be short: of 130 sources, batch 2 starts at 128 and takes 2.
    const std::size_t count = std::min(MultiSourceBfs::kLanes, order_.size() - first);
    state.summarise(graph_, sources.subspan(first, count), positions.subspan(first, count),
                    options_.cutoff, out_);
  }
}

// `work_` is built first, as `pieces_` needs its batch count and a reference to it.
StartedMultiSourceSummaries::StartedMultiSourceSummaries(const Graph& graph,
                                                         std::span<const NodeIndex> sources,
                                                         Summaries::Outputs out,
                                                         SourceOptions options, WorkerPool& pool)
    : work_(graph, sources, out, options, pool.thread_count()),
      pieces_(pool, work_.batches(), work_) {}

}  // namespace corvane
