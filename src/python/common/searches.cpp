/*
 * Starts the run on the shared pool with this object's cancel flag, then waits; false means it was
 * interrupted.
 */
#include "python/common/searches.hpp"

#include "core/pool/worker_pool.hpp"

namespace corvane::graph_binding {

bool Searches::run(const Graph& graph, std::span<const NodeIndex> sources,
                   SourceKernel& kernel, std::optional<double> cutoff) {
  StartedSources started(graph, sources, kernel, options(cutoff), WorkerPool::instance());
  return wait(started);
}

}  // namespace corvane::graph_binding
