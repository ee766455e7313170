// The engine's result as a new dict of dicts: {source: {target: length}},
// built row by row while the searches of the other rows go on.
#pragma once

#include <optional>

#include "core/engine/graph.hpp"
#include "python/common/ref.hpp"

namespace corvane::binding {

// Searches from every node of `graph` and converts each row into its dict as
// soon as it is found; the graph is released before this returns.
//
// A failed search is what the caller gets, whatever happened to the
// conversion meanwhile: the conversion stops, its objects are released, and
// it leaves no trace on standard error. A failed conversion is reported only
// after every search has ended without failure, exactly as if it had begun
// after the searches.
Ref all_pairs_to_dict(Graph graph, std::optional<double> cutoff);

}  // namespace corvane::binding
