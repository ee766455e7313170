// How the hierarchy's answers apply a cutoff: after the lengths are found,
// as a search with that cutoff would report them.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

namespace corvane {

// The cutoff as a bound that `length <= bound` tests: no cutoff, or a NaN
// one, keeps every finite length. A negative one would keep the source
// alone, which a sweep cannot tell from other nodes at length 0.
inline double swept_cutoff_bound(std::optional<double> cutoff) {
  if (!cutoff || std::isnan(*cutoff)) return std::numeric_limits<double>::max();
  if (*cutoff < 0.0) throw std::invalid_argument("a sweep's cutoff must be >= 0");
  return std::min(*cutoff, std::numeric_limits<double>::max());
}

// A length a search with this cutoff would report.
inline double within_swept_cutoff(double length, double bound) noexcept {
  return length > bound ? std::numeric_limits<double>::infinity() : length;
}

}  // namespace corvane
