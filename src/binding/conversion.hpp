// The engine's result as a new dict of dicts: {source: {target: length}}.
#pragma once

#include "binding/ref.hpp"
#include "engine/types.hpp"

namespace corvane::binding {

// Consumes the lengths; each row is released as soon as its dict is made.
Ref lengths_to_dict(AllPairsLengths lengths);

}  // namespace corvane::binding
