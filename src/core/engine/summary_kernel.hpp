// A kernel that folds each source's search into four numbers, storing no row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine/compensated_sum.hpp"
#include "core/engine/for_each_source.hpp"
#include "core/engine/types.hpp"

namespace corvane {

// For the source at position i: reached[i] the nodes reached at a finite
// length (the source included), total[i] the compensated sum of their
// lengths, farthest[i] the largest of them (0 when only the source is
// reached), harmonic[i] the compensated sum of 1 / length over the other
// reached nodes, where a length of 0 counts as infinite closeness.
class Summaries final : public SourceKernel {
 public:
  struct Outputs {
    std::uint64_t* reached;
    double* total;
    double* farthest;
    double* harmonic;
  };
  explicit Summaries(Outputs out) noexcept : out_(out) {}
  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override;

 private:
  void take_levels(std::size_t position, const ReachedView& reached) noexcept;

  Outputs out_;
};

// One breadth-first search's four numbers, folded level by level: `count`
// nodes first reached at each `level` (their length), levels from 1 up, none
// empty. The total of whole lengths is exact in 64 bits, and exact as a
// double below 2^53, as a sum in any order of the same lengths would be.
class LevelFold {
 public:
  void add(std::uint64_t count, std::uint64_t level) noexcept {
    reached_ += count;
    total_ += count * level;
    farthest_ = level;
    harmonic_.add(static_cast<double>(count) / static_cast<double>(level));
  }
  void write(const Summaries::Outputs& out, std::size_t position) const noexcept {
    out.reached[position] = reached_;
    out.total[position] = static_cast<double>(total_);
    out.farthest[position] = static_cast<double>(farthest_);
    out.harmonic[position] = harmonic_.value();
  }

 private:
  std::uint64_t reached_ = 1;  // the source, at level 0
  std::uint64_t total_ = 0;
  std::uint64_t farthest_ = 0;
  CompensatedSum harmonic_;
};

}  // namespace corvane
