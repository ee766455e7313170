// A kernel that folds each source's search into four numbers, storing no row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace corvane
