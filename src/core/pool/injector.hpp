// Jobs handed in from threads outside the pool, first in, first out. The
// nodes (pool_detail.hpp) live in the frames of their callers, who wait on
// each node's latch until a worker has run it, so queuing never allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "core/pool/pool_detail.hpp"

namespace corvane::pool_detail {

class Injector {
 public:
  // Whether a job may be waiting: a hint, read before taking the lock, so
  // that idle workers looking for work take no lock while there is none.
  bool any() const noexcept { return count_.load(std::memory_order_seq_cst) != 0; }

  void push(Injected& node) noexcept;

  // The oldest job, or null.
  Job* take() noexcept { return any() ? take_first() : nullptr; }

 private:
  Job* take_first() noexcept;

  std::mutex mu_;
  Injected* head_ = nullptr;  // guarded by mu_
  Injected* tail_ = nullptr;  // guarded by mu_
  std::atomic<std::size_t> count_{0};
};

}  // namespace corvane::pool_detail
