#include "binding/conversion.hpp"

#include <string>

#include "binding/python_error.hpp"
#include "failure/failure.hpp"

namespace corvane::binding {
namespace {

// For the interpreter creating an object of the result. Unlike
// `steal_or_internal_failure`, a NULL is not reported at once: the report
// waits until it is known that no search failed (UnmadeObject::report).
Ref steal_or_deferred_failure(PyObject* result,
                              std::source_location where = std::source_location::current()) {
  if (result == nullptr) throw UnmadeObject(Ref::steal(PyErr_GetRaisedException()), where);
  return Ref::steal(result);
}

// A dict with room for `size` entries where the interpreter offers that,
// which saves the resizes of filling an empty one.
Ref new_dict(std::size_t size, std::source_location where = std::source_location::current()) {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000
  return steal_or_deferred_failure(_PyDict_NewPresized(static_cast<Py_ssize_t>(size)), where);
#else
  (void)size;
  return steal_or_deferred_failure(PyDict_New(), where);
#endif
}

Ref distances_to_dict(DistanceMap row, const std::vector<Ref>& keys) {
  Ref dict = new_dict(row.size());
  for (const Reached& reached : row) {
    Ref value = steal_or_deferred_failure(PyFloat_FromDouble(reached.length));
    status_or_raise(PyDict_SetItem(dict.get(), keys[reached.target].get(), value.get()));
  }
  return dict;
}

}  // namespace

void UnmadeObject::report() {
  PyErr_SetRaisedException(error_.release());
  PyErr_Print();
  raise_failure("Python API call failed", where_);
}

void ResultBuilder::begin(const std::vector<NodeId>& ids) {
  keys_.reserve(ids.size());
  for (NodeId id : ids) {
    keys_.push_back(steal_or_deferred_failure(PyLong_FromUnsignedLong(id)));
  }
  outer_ = new_dict(ids.size());
}

void ResultBuilder::take(NodeIndex source, DistanceMap row) {
  Ref inner = distances_to_dict(std::move(row), keys_);
  status_or_raise(PyDict_SetItem(outer_.get(), keys_[source].get(), inner.get()));
}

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
