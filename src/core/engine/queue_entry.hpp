// An entry of a search's frontier.
#pragma once

#include <cstdint>

#include "core/engine/types.hpp"

namespace corvane {

// The exact frontier pops entries ordered by distance, then by push stamp,
// then by NodeId (not index); comparing a NaN distance with anything is a
// failure.
struct QueueEntry {
  double distance;
  std::uint32_t sequence;
  NodeIndex node;
};

}  // namespace corvane
