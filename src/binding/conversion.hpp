// The engine's result as a new dict of dicts: {source: {target: length}},
// built row by row while the searches of the other rows go on.
#pragma once

#include <optional>
#include <source_location>
#include <vector>

#include "binding/ref.hpp"
#include "engine/graph.hpp"
#include "engine/types.hpp"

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

// The interpreter could not make an object of the result: its pending error,
// kept aside until it is known whether the conversion's failure is the one
// that counts.
class UnmadeObject {
 public:
  UnmadeObject(Ref error, std::source_location where) noexcept
      : error_(std::move(error)), where_(where) {}
  // Prints the error and ends in the internal failure "Python API call failed".
  [[noreturn]] void report();

 private:
  Ref error_;
  std::source_location where_;
};

// Builds the dict of dicts from rows taken in any order; each row is
// released as soon as its dict is made.
class ResultBuilder final : public RowSink {
 public:
  void begin(const std::vector<NodeId>& ids) override;
  void take(NodeIndex source, DistanceMap row) override;
  Ref finish() noexcept { return std::move(outer_); }

 private:
  // One key object per node, shared by every dict of this result.
  std::vector<Ref> keys_;
  Ref outer_;
};

}  // namespace corvane::binding
