#include "python/corvane/once_cell.hpp"

#include <unistd.h>

#include "python/common/interpreter_lock.hpp"

namespace corvane::binding {
namespace {

constinit std::atomic<OnceCell*> listed_cells{nullptr};

// Process and thread ID in one word. A fork gives the child a new process ID,
// so a claim copied from the parent never matches a thread of the child.
std::uint64_t this_thread_token() noexcept {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(getpid())) << 32) |
         static_cast<std::uint32_t>(gettid());
}

bool is_of_this_process(std::uint64_t token) noexcept {
  return (token >> 32) == static_cast<std::uint32_t>(getpid());
}

}  // namespace

bool OnceCell::take_claim() {
  const std::uint64_t me = this_thread_token();
  for (;;) {
    // Read before looking at the claim, so that a claim ending in between
    // cannot be missed by the wait below.
    const int ended = claims_ended_.load(std::memory_order_acquire);
    std::uint64_t holder = 0;
    if (claimant_.compare_exchange_strong(holder, me, std::memory_order_acq_rel)) return true;
    if (holder == me) return false;
    if (!is_of_this_process(holder)) {
      if (claimant_.compare_exchange_strong(holder, me, std::memory_order_acq_rel)) {
        return true;
      }
      continue;
    }
    PyThreadState* saved = PyEval_SaveThread();
    claims_ended_.wait(ended, std::memory_order_acquire);
    retake_interpreter_lock(saved);
    if (peek() != nullptr) return false;
  }
}

void OnceCell::end_claim() noexcept {
  claimant_.store(0, std::memory_order_release);
  claims_ended_.fetch_add(1, std::memory_order_release);
  claims_ended_.notify_all();
}

PyObject* OnceCell::publish(Ref made) {
  PyObject* first = nullptr;
  if (!value_.compare_exchange_strong(first, made.get(), std::memory_order_acq_rel)) {
    return first;  // `made` is dropped
  }
  if (!listed_.exchange(true, std::memory_order_acq_rel)) {
    next_listed_ = listed_cells.load(std::memory_order_acquire);
    while (!listed_cells.compare_exchange_weak(next_listed_, this, std::memory_order_acq_rel)) {
    }
  }
  return made.release();  // kept for the life of the interpreter
}

void OnceCell::forget_all() noexcept {
  for (OnceCell* cell = listed_cells.load(std::memory_order_acquire); cell != nullptr;
       cell = cell->next_listed_) {
    cell->forgotten_ = cell->value_.exchange(nullptr, std::memory_order_acq_rel);
    cell->end_claim();
  }
}

}  // namespace corvane::binding
