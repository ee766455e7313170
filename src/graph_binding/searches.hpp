// The searches of one call, run on the process-wide pool with the
// interpreter lock released, answering signals from the calling thread.
#pragma once

#include <Python.h>

#include <optional>
#include <span>

#include "binding/ref.hpp"
#include "engine/for_each_source.hpp"
#include "engine/graph.hpp"
#include "graph_binding/call_guard.hpp"
#include "graph_binding/released_lock.hpp"

namespace corvane::graph_binding {

// Runs searches while the lock is released; holds a signal handler's
// exception once one has been raised.
class Searches {
 public:
  explicit Searches(ReleasedLock& lock) noexcept : lock_(lock) {}
  // An exception not taken is dropped holding the lock.
  ~Searches() {
    if (interrupted_) lock_.with_lock([&] { interrupted_ = Ref(); });
  }
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;

  // Runs `kernel` over `sources`. About every 50 ms the calling thread takes
  // the lock back to run the signal handlers; when one raises, the workers
  // are told to stop between sources, the run is waited for (its own
  // failure, if any, dropped: the signal's exception wins) and false is
  // returned. A failure of the run continues from here.
  bool run(const Graph& graph, std::span<const NodeIndex> sources, SourceKernel& kernel,
           std::optional<double> cutoff);

  Ref take_interruption() noexcept { return std::move(interrupted_); }

 private:
  ReleasedLock& lock_;
  Ref interrupted_;
};

// Runs `work(searches)` with the lock released; once it is back, throws the
// exception of a signal handler that interrupted the searches.
template <class Work>
void with_lock_released(Work&& work) {
  Ref interrupted;
  {
    ReleasedLock released;
    Searches searches(released);
    work(searches);
    interrupted = searches.take_interruption();
  }
  if (interrupted) throw RaisedException{std::move(interrupted)};
}

}  // namespace corvane::graph_binding
