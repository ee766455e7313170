// The per-worker double-ended job queue of the pool (internal).
//
// The owning worker pushes and pops at the bottom; other workers steal from the
// top. This is the classic growable circular-array work-stealing deque. All
// index accesses that order the owner against thieves are sequentially
// consistent atomics rather than stand-alone fences, so that race detectors
// can follow every hand-over. Slots are atomics too: a thief may read a slot
// that the owner is about to reuse, and then loses its compare-exchange on
// `top_` and drops the value.
//
// Buffers replaced by growth stay alive until the deque is destroyed, since a
// thief may still be reading from one of them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace corvane::pool_detail {

template <class T>
class WorkDeque {
 public:
  enum class StealResult { taken, empty, lost_race };

  explicit WorkDeque(std::size_t initial_capacity = 64) {
    std::size_t capacity = 1;
    while (capacity < initial_capacity) capacity <<= 1;
    buffers_.push_back(std::make_unique<Buffer>(capacity));
    buffer_.store(buffers_.back().get(), std::memory_order_relaxed);
  }

  WorkDeque(const WorkDeque&) = delete;
  WorkDeque& operator=(const WorkDeque&) = delete;

  // Owner only. May allocate when the deque is full (growth).
  void push(T* item) {
    const std::int64_t b = bottom_.load(std::memory_order_relaxed);
    const std::int64_t t = top_.load(std::memory_order_acquire);
    Buffer* buf = buffer_.load(std::memory_order_relaxed);
    if (b - t >= static_cast<std::int64_t>(buf->capacity())) {
      buf = grow(buf, t, b);
    }
    buf->put(b, item);
    // Sequentially consistent so that a worker that announces it is about to
    // sleep and then looks at this deque cannot miss the item while this
    // thread misses the announcement.
    bottom_.store(b + 1, std::memory_order_seq_cst);
  }

  // Owner only. Returns the most recently pushed item, or null when empty.
  T* pop() noexcept {
    const std::int64_t b = bottom_.load(std::memory_order_relaxed) - 1;
    Buffer* buf = buffer_.load(std::memory_order_relaxed);
    bottom_.store(b, std::memory_order_seq_cst);
    std::int64_t t = top_.load(std::memory_order_seq_cst);
    if (t > b) {
      bottom_.store(b + 1, std::memory_order_relaxed);
      return nullptr;
    }
    T* item = buf->get(b);
    if (t == b) {
      // The last item: race the thieves for it.
      if (!top_.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst,
                                        std::memory_order_relaxed)) {
        item = nullptr;
      }
      bottom_.store(b + 1, std::memory_order_relaxed);
    }
    return item;
  }

  // Any thread. On `taken`, `*out` holds the oldest item.
  StealResult steal(T** out) noexcept {
    std::int64_t t = top_.load(std::memory_order_seq_cst);
    const std::int64_t b = bottom_.load(std::memory_order_seq_cst);
    if (t >= b) return StealResult::empty;
    Buffer* buf = buffer_.load(std::memory_order_acquire);
    T* item = buf->get(t);
    if (!top_.compare_exchange_strong(t, t + 1, std::memory_order_seq_cst,
                                      std::memory_order_relaxed)) {
      return StealResult::lost_race;
    }
    *out = item;
    return StealResult::taken;
  }

  // Any thread: whether the deque held an item at the moment of reading.
  bool looks_non_empty() const noexcept {
    const std::int64_t t = top_.load(std::memory_order_seq_cst);
    const std::int64_t b = bottom_.load(std::memory_order_seq_cst);
    return b > t;
  }

 private:
  class Buffer {
   public:
    explicit Buffer(std::size_t capacity)
        : mask_(capacity - 1),
          slots_(std::make_unique<std::atomic<T*>[]>(capacity)) {}
    std::size_t capacity() const noexcept { return mask_ + 1; }
    T* get(std::int64_t i) const noexcept {
      return slots_[static_cast<std::size_t>(i) & mask_].load(
          std::memory_order_relaxed);
    }
    void put(std::int64_t i, T* item) noexcept {
      slots_[static_cast<std::size_t>(i) & mask_].store(
          item, std::memory_order_relaxed);
    }

   private:
    std::size_t mask_;
    std::unique_ptr<std::atomic<T*>[]> slots_;
  };

  Buffer* grow(Buffer* old, std::int64_t t, std::int64_t b) {
    buffers_.reserve(buffers_.size() + 1);
    auto bigger = std::make_unique<Buffer>(old->capacity() * 2);
    for (std::int64_t i = t; i < b; ++i) bigger->put(i, old->get(i));
    Buffer* result = bigger.get();
    buffers_.push_back(std::move(bigger));
    buffer_.store(result, std::memory_order_release);
    return result;
  }

  alignas(64) std::atomic<std::int64_t> top_{0};
  alignas(64) std::atomic<std::int64_t> bottom_{0};
  std::atomic<Buffer*> buffer_{nullptr};
  std::vector<std::unique_ptr<Buffer>> buffers_;  // owner only
};

}  // namespace corvane::pool_detail
