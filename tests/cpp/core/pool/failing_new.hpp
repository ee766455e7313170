// A global operator new that fails on demand: the N-th allocation from the
// moment it is armed, on any thread, throws std::bad_alloc.
//
// Replacement allocation functions are defined once per program: include this
// header in exactly one source file of a test binary.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace failing_new {

// 0: disarmed. Otherwise the number of allocations until the one that fails.
inline std::atomic<long> allocations_left{0};
// Set when the armed allocation has failed.
inline std::atomic<bool> tripped{false};

inline void count_allocation() {
  long left = allocations_left.load(std::memory_order_relaxed);
  while (left > 0) {
    if (allocations_left.compare_exchange_weak(left, left - 1)) {
      if (left == 1) {
        tripped.store(true);
        throw std::bad_alloc();
      }
      return;
    }
  }
}

inline void* allocate(std::size_t size) {
  count_allocation();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

inline void* allocate_aligned(std::size_t size, std::align_val_t align) {
  count_allocation();
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}

}  // namespace failing_new

void* operator new(std::size_t size) { return failing_new::allocate(size); }
void* operator new[](std::size_t size) { return failing_new::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return failing_new::allocate_aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return failing_new::allocate_aligned(size, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
