/*
 * Keeps the sweeps' width in one atomic, set from the processor's features on first use.
 */
#include "core/engine/vector_width.hpp"

#include <algorithm>
#include <atomic>

namespace corvane {
namespace {

VectorWidth processor_width() noexcept {
  if (__builtin_cpu_supports("avx512f") != 0) return VectorWidth::avx512;
  if (__builtin_cpu_supports("avx2") != 0) return VectorWidth::avx2;
  return VectorWidth::baseline;
}

std::atomic<VectorWidth>& chosen() noexcept {
  static std::atomic<VectorWidth> width{processor_width()};
  return width;
}

}  // namespace

VectorWidth vector_width() noexcept { return chosen().load(std::memory_order_relaxed); }

void limit_vector_width(VectorWidth widest) noexcept {
  // Compares with the processor's width, not the stored one, so a later call can lift an earlier
  // limit.
  chosen().store(std::min(widest, processor_width()), std::memory_order_relaxed);
}

}  // namespace corvane
