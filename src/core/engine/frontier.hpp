// The exact search frontier: a 4-ary min-heap in a reusable array, popped least
// first. A 4-ary heap halves the depth of a binary one and keeps a node's
// children in one cache line, which pays off on pops, the common case.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/queue_entry.hpp"
#include "core/failure/failure.hpp"

namespace corvane {

class Frontier {
 public:
  Frontier(std::vector<QueueEntry>& storage, const NodeId* ids)
      : heap_(storage), ids_(ids) {}

  bool empty() const noexcept { return heap_.empty(); }

  void push(QueueEntry entry) {
    std::size_t i = heap_.size();
    heap_.push_back(entry);
    while (i > 0) {
      std::size_t parent = (i - 1) / kArity;
      if (!less(entry, heap_[parent])) break;
      heap_[i] = heap_[parent];
      i = parent;
    }
    heap_[i] = entry;
  }

  QueueEntry pop() {
    QueueEntry top = heap_.front();
    QueueEntry last = heap_.back();
    heap_.pop_back();
    const std::size_t size = heap_.size();
    if (size == 0) return top;
    std::size_t i = 0;
    for (;;) {
      std::size_t first = i * kArity + 1;
      if (first >= size) break;
      std::size_t end = first + kArity < size ? first + kArity : size;
      std::size_t least = first;
      for (std::size_t c = first + 1; c < end; ++c) {
        if (less(heap_[c], heap_[least])) least = c;
      }
      if (!less(heap_[least], last)) break;
      heap_[i] = heap_[least];
      i = least;
    }
    heap_[i] = last;
    return top;
  }

 private:
  static constexpr std::size_t kArity = 4;

  bool less(const QueueEntry& a, const QueueEntry& b) const {
    if (a.distance < b.distance) return true;
    if (b.distance < a.distance) return false;
    // Neither is less: equal, or at least one is NaN, which has no order.
    if (!(a.distance == b.distance)) raise_failure(std::string(kMissingValueMessage));
    if (a.sequence != b.sequence) return a.sequence < b.sequence;
    return ids_[a.node] < ids_[b.node];
  }

  std::vector<QueueEntry>& heap_;
  const NodeId* ids_;
};

}  // namespace corvane
