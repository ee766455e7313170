#include "graph_binding/searches.hpp"

#include <atomic>
#include <chrono>

#include "pool/worker_pool.hpp"

namespace corvane::graph_binding {
namespace {

// Ctrl-C should end a call within about a tenth of a second.
constexpr std::chrono::milliseconds kSignalPoll{50};

}  // namespace

bool Searches::run(const Graph& graph, std::span<const NodeIndex> sources,
                   SourceKernel& kernel, std::optional<double> cutoff) {
  std::atomic<bool> cancel{false};
  StartedSources started(graph, sources, kernel, {cutoff, &cancel}, WorkerPool::instance());
  while (!started.wait_for(kSignalPoll)) {
    lock_.with_lock([&] {
      if (PyErr_CheckSignals() != 0) interrupted_ = Ref::steal(PyErr_GetRaisedException());
    });
    if (interrupted_) {
      cancel.store(true, std::memory_order_relaxed);
      try {
        started.wait();
      } catch (...) {
        // The signal's exception is what the caller gets.
      }
      return false;
    }
  }
  started.wait();
  return true;
}

}  // namespace corvane::graph_binding
