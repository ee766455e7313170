/*
 * Queues callers' nodes in a linked list under one mutex, from which take_first hands them out for
 * run to execute, whose finished flag then releases the caller blocked in await or await_for.
 */
#include "core/pool/injector.hpp"

#include <chrono>

namespace corvane::pool_detail {

void Injector::push(Injected& node) noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  if (tail_ == nullptr) {
    head_ = &node;
  } else {
    tail_->next = &node;
  }
  tail_ = &node;
  count_.fetch_add(1, std::memory_order_seq_cst);
}

Job* Injector::take_first() noexcept {
  std::lock_guard<std::mutex> lock(mu_);
  Injected* node = head_;
  if (node == nullptr) return nullptr;
  head_ = node->next;
  // Taking the last node must clear tail_ too, or the next push would link onto a node already
  // handed out.
  if (head_ == nullptr) tail_ = nullptr;
  count_.fetch_sub(1, std::memory_order_seq_cst);
  return node;
}

void Injected::run(Job* base) noexcept {
  auto* self = static_cast<Injected*>(base);
  self->inner->execute(self->inner);
  // Notified under the lock, so the waiter cannot see finished and end the node's life before
  // notify_one returns.
  std::lock_guard<std::mutex> lock(self->mu);
  self->finished = true;
  self->cv.notify_one();
}

void await(Injected& node) noexcept {
  std::unique_lock<std::mutex> lock(node.mu);
  node.cv.wait(lock, [&] { return node.finished; });
}

bool await_for(Injected& node, std::chrono::nanoseconds timeout) noexcept {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point now = Clock::now();
  // Kept within the clock's range, which a caller's "forever" may exceed.
  Clock::time_point deadline = now;
  // Comparing with the range left avoids overflow in now + timeout; a zero or negative timeout
  // leaves the deadline at now.
  if (timeout >= Clock::time_point::max() - now) {
    deadline = Clock::time_point::max();
  } else if (timeout > Clock::duration::zero()) {
    deadline += timeout;
  }
  std::unique_lock<std::mutex> lock(node.mu);
  return node.cv.wait_until(lock, deadline, [&] { return node.finished; });
}

}  // namespace corvane::pool_detail
