// State kept per worker of a pool for the length of one call: each worker
// reuses its own (search arrays, scratch) from task to task without locks,
// in the spirit of per-thread search states.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/failure/failure.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {

template <class State>
class PerWorker {
 public:
  explicit PerWorker(unsigned workers)
      : count_(workers), slots_(std::make_unique<Slot[]>(workers)) {}

  // The calling worker's state, made on its first use by that worker: inside
  // a task, so that a std::bad_alloc there fails the task like any other.
  State& for_current_worker() {
    const int worker = WorkerPool::current_worker();
    if (worker < 0 || static_cast<unsigned>(worker) >= count_) {
      raise_failure(std::string(kMissingValueMessage));
    }
    Slot& slot = slots_[static_cast<std::size_t>(worker)];
    if (!slot.state) slot.state.emplace();
    return *slot.state;
  }

 private:
  // A line of its own per state: workers write their slots concurrently.
  struct alignas(64) Slot {
    std::optional<State> state;
  };
  unsigned count_;
  std::unique_ptr<Slot[]> slots_;
};

}  // namespace corvane
