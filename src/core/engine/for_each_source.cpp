/*
 * Runs one search per listed source on a pool's workers and passes each completed result to a
 * kernel. The whole list is checked before any piece starts, and each piece then walks its range
 * of positions using the search state of the worker it runs on. The cancel flag is read between
 * sources and also watched inside a search.
 */
#include "core/engine/for_each_source.hpp"

#include <limits>
#include <stdexcept>
#include <string>

namespace corvane {
std::span<const NodeIndex> checked_sources(const Graph& graph, std::span<const NodeIndex> sources) {
  for (NodeIndex source : sources) {
    if (source >= graph.node_count()) {
      throw std::invalid_argument("source " + std::to_string(source) +
                                  " is not a node of the graph");
    }
  }
  return sources;
}

StartedSources::Work::Work(const Graph& graph, std::span<const NodeIndex> sources,
                           SourceKernel& kernel, SourceOptions options, unsigned workers)
    : graph_(graph), sources_(checked_sources(graph, sources)), kernel_(kernel),
      options_(options), predecessors_(kernel.needs_predecessors()), states_(workers) {}

void StartedSources::Work::run_piece(std::size_t lo, std::size_t hi) {
  WorkerState& state = states_.for_current_worker();
  state.search.watch(options_.cancel);
  for (std::size_t i = lo; i < hi; ++i) {
    if (options_.cancel != nullptr && options_.cancel->load(std::memory_order_relaxed)) return;
    const NodeIndex source = sources_[i];
    // Only the plain search receives the target stop; the one that records predecessors runs to
    // the cutoff.
    const ReachedView reached =
        predecessors_ ? state.search.reach_with_predecessors(graph_, source, options_.cutoff)
                      : state.search.reach(graph_, source, options_.cutoff, options_.stop);
    if (state.search.cut_short()) return;  // cancelled within the search: no whole row
    kernel_.take(i, source, reached);
  }
}

// Building `work_` checks the sources, so a bad one throws before `pieces_` exists and nothing has
// been started.
StartedSources::StartedSources(const Graph& graph, std::span<const NodeIndex> sources,
                               SourceKernel& kernel, SourceOptions options, WorkerPool& pool)
    : work_(graph, sources, kernel, options, pool.thread_count()),
      pieces_(pool, sources.size(), work_) {}

ReachedView finite_part(const ReachedView& reached) noexcept {
  if (reached.leveled()) return reached;
  std::span<const Reached> all = reached.with_lengths();
  std::size_t size = all.size();
  while (size > 0 && all[size - 1].length == std::numeric_limits<double>::infinity()) --size;
  // Lengths 0, 2, inf, inf leave the first two entries; the predecessors are passed on as they
  // came.
  return ReachedView::with_lengths(all.first(size)).with_predecessors(reached.predecessors());
}

void for_each_source(const Graph& graph, std::span<const NodeIndex> sources,
                     SourceKernel& kernel, SourceOptions options, WorkerPool& pool) {
  // The explicit wait matters: it rethrows a search's failure, which the destructor alone would
  // drop.
  StartedSources(graph, sources, kernel, options, pool).wait();
}

}  // namespace corvane
