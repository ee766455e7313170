#include "python/corvane/conversion.hpp"

#include <source_location>
#include <string>
#include <vector>

#include "core/engine/types.hpp"
#include "core/failure/failure.hpp"
#include "python/common/presized_dict.hpp"
#include "python/corvane/python_error.hpp"

namespace corvane::binding {
namespace {

// The interpreter could not make an object of the result: its pending error,
// kept aside until it is known whether the conversion's failure is the one
// that counts.
class UnmadeObject {
 public:
  UnmadeObject(Ref error, std::source_location where) noexcept
      : error_(std::move(error)), where_(where) {}
  // Prints the error and ends in the internal failure "Python API call failed".
  [[noreturn]] void report() {
    PyErr_SetRaisedException(error_.release());
    PyErr_Print();
    raise_failure("Python API call failed", where_);
  }

 private:
  Ref error_;
  std::source_location where_;
};

// For the interpreter making an object of the result: a NULL is the module's
// failure, as with steal_or_internal_failure, but it is not reported at once.
// It travels as an UnmadeObject and is reported only once every search has
// ended without failure.
Ref steal_or_deferred_failure(PyObject* result,
                              std::source_location where = std::source_location::current()) {
  if (result == nullptr) throw UnmadeObject(Ref::steal(PyErr_GetRaisedException()), where);
  return Ref::steal(result);
}

Ref new_dict(std::size_t size, std::source_location where = std::source_location::current()) {
  return steal_or_deferred_failure(new_presized_dict(size), where);
}

Ref distances_to_dict(DistanceMap row, const std::vector<Ref>& keys) {
  Ref dict = new_dict(row.size());
  for (const Reached& reached : row) {
    Ref value = steal_or_deferred_failure(PyFloat_FromDouble(reached.length));
    status_or_raise(PyDict_SetItem(dict.get(), keys[reached.target].get(), value.get()));
  }
  return dict;
}

// Builds the dict of dicts from rows taken in any order; each row is
// released as soon as its dict is made.
class ResultBuilder final : public RowSink {
 public:
  void begin(const std::vector<NodeId>& ids) override {
    keys_.reserve(ids.size());
    for (NodeId id : ids) {
      keys_.push_back(steal_or_deferred_failure(PyLong_FromUnsignedLong(id)));
    }
    outer_ = new_dict(ids.size());
  }

  void take(NodeIndex source, DistanceMap row) override {
    Ref inner = distances_to_dict(std::move(row), keys_);
    status_or_raise(PyDict_SetItem(outer_.get(), keys_[source].get(), inner.get()));
  }

  Ref finish() noexcept { return std::move(outer_); }

 private:
  // One key object per node, shared by every dict of this result.
  std::vector<Ref> keys_;
  Ref outer_;
};

}  // namespace

Ref all_pairs_to_dict(Graph graph, std::optional<double> cutoff) {
  ResultBuilder builder;
  std::optional<UnmadeObject> unmade;
  try {
    graph.all_pairs_dijkstra_path_length(cutoff, builder);
  } catch (UnmadeObject& failure) {
    unmade.emplace(std::move(failure));
  }
  // The searches have all ended: the graph is of no more use.
  { const Graph released = std::move(graph); }
  if (unmade) unmade->report();
  return builder.finish();
}

}  // namespace corvane::binding
