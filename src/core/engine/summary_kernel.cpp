/*
 * Folds one search into four numbers at its position: level by level when the view is leveled,
 * otherwise node by node over its finite part.
 */
#include "core/engine/summary_kernel.hpp"

#include <cstdint>
#include <limits>

#include "core/engine/compensated_sum.hpp"

namespace corvane {

void Summaries::take(std::size_t position, NodeIndex source, const ReachedView& all_reached) {
  if (all_reached.leveled()) {
    take_levels(position, all_reached);
    return;
  }
  const ReachedView reached = finite_part(all_reached);
  CompensatedSum total;
  CompensatedSum harmonic;
  double farthest = 0.0;
  for (const Reached& r : reached.with_lengths()) {
    total.add(r.length);
    farthest = r.length > farthest ? r.length : farthest;
    // The source's own length 0 would otherwise add an infinity to every harmonic sum.
    if (r.target != source) {
      harmonic.add(r.length > 0.0 ? 1.0 / r.length : std::numeric_limits<double>::infinity());
    }
  }
  out_.reached[position] = reached.size();
  out_.total[position] = total.value();
  out_.farthest[position] = farthest;
  out_.harmonic[position] = harmonic.value();
}

// Level 0 is the source alone.
void Summaries::take_levels(std::size_t position, const ReachedView& reached) noexcept {
  const auto ends = reached.level_ends();
  LevelFold fold;
  // Ends are cumulative: 1, 4, 6 give add(3, 1) and add(2, 2), hence reached 6, total 7, harmonic
  // 4.
  for (std::size_t level = 1; level < ends.size(); ++level) fold.add(ends[level] - ends[level - 1], level);
  fold.write(out_, position);
}

}  // namespace corvane
