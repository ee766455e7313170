/*
 * Folds the nodes reached by one search into a count, a sum, a maximum and a sum of reciprocals,
 * written at the given position.
 */
#include "engine/summary_kernel.hpp"

#include <limits>

#include "engine/compensated_sum.hpp"

namespace corvane {

void Summaries::take(std::size_t position, NodeIndex source,
                     std::span<const Reached> reached) {
  CompensatedSum total;
  CompensatedSum harmonic;
  double farthest = 0.0;
  for (const Reached& r : reached) {
    total.add(r.length);
    farthest = r.length > farthest ? r.length : farthest;
    if (r.target != source) {
      // A length not above zero, NaN included, adds infinity; a length of 4.0 adds 0.25.
      harmonic.add(r.length > 0.0 ? 1.0 / r.length : std::numeric_limits<double>::infinity());
    }
  }
  out_.reached[position] = reached.size();
  out_.total[position] = total.value();
  out_.farthest[position] = farthest;
  out_.harmonic[position] = harmonic.value();
}

}  // namespace corvane
