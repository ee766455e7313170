// The searches of one call, run on the process-wide pool with the
// interpreter lock released, answering signals from the calling thread and
// the stop token it runs under.
#pragma once

#include <Python.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "python/common/call_guard.hpp"
#include "python/common/ref.hpp"
#include "python/common/released_lock.hpp"
#include "python/common/stop_token.hpp"

namespace corvane::graph_binding {

// Runs searches while the lock is released; holds a signal handler's
// exception, or the exception of a raised stop token, once there is one.
class Searches {
 public:
  explicit Searches(ReleasedLock& lock) noexcept : lock_(lock), stop_(current_stop_flag()) {}
  // An exception not taken is dropped holding the lock.
  ~Searches() {
    if (interrupted_) lock_.with_lock([&] { interrupted_ = Ref(); });
  }
  Searches(const Searches&) = delete;
  Searches& operator=(const Searches&) = delete;

  // The options of a run that these searches can cancel.
  SourceOptions options(std::optional<double> cutoff) const noexcept {
    return {cutoff, &cancel_};
  }
  const std::atomic<bool>* cancel_flag() const noexcept { return &cancel_; }

  // Waits for a run started with `options()` (StartedSources or alike).
  // About every 50 ms the calling thread takes the lock back to run the
  // signal handlers and looks at its stop token; when a handler raises or
  // the token is raised, the workers are told to stop between sources, the
  // run is waited for (its own failure, if any, dropped: the signal's or the
  // stop's exception wins) and false is returned. A failure of the run
  // continues from here.
  template <class Started>
  bool wait(Started& started) {
    while (!started.wait_for(kSignalPoll)) {
      lock_.with_lock([&] {
        if (PyErr_CheckSignals() != 0) {
          interrupted_ = Ref::steal(PyErr_GetRaisedException());
        } else if (stop_ && stop_->raised.load(std::memory_order_relaxed)) {
          PyErr_SetString(PyExc_RuntimeError, "the call was stopped by its stop token");
          interrupted_ = Ref::steal(PyErr_GetRaisedException());
        }
      });
      if (interrupted_) {
        cancel_.store(true, std::memory_order_relaxed);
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

  // Runs `kernel` over `sources` on the process-wide pool and waits.
  bool run(const Graph& graph, std::span<const NodeIndex> sources, SourceKernel& kernel,
           std::optional<double> cutoff);

  Ref take_interruption() noexcept { return std::move(interrupted_); }

 private:
  // Ctrl-C should end a call within about a tenth of a second.
  static constexpr std::chrono::milliseconds kSignalPoll{50};

  ReleasedLock& lock_;
  const std::shared_ptr<const StopFlag> stop_;
  std::atomic<bool> cancel_{false};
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
