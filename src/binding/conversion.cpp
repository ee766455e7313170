#include "binding/conversion.hpp"

#include <vector>

#include "binding/python_error.hpp"

namespace corvane::binding {
namespace {

// A dict with room for `size` entries where the interpreter offers that,
// which saves the resizes of filling an empty one.
Ref new_dict(std::size_t size) {
#if PY_VERSION_HEX >= 0x030C0000 && PY_VERSION_HEX < 0x030E0000
  return created(_PyDict_NewPresized(static_cast<Py_ssize_t>(size)));
#else
  (void)size;
  return created(PyDict_New());
#endif
}

Ref distances_to_dict(DistanceMap row, const std::vector<Ref>& keys) {
  Ref dict = new_dict(row.size());
  for (const Reached& reached : row) {
    Ref value = created(PyFloat_FromDouble(reached.length));
    checked_status(PyDict_SetItem(dict.get(), keys[reached.target].get(), value.get()));
  }
  return dict;
}

}  // namespace

Ref lengths_to_dict(AllPairsLengths lengths) {
  // One key object per node, shared by every dict of this result.
  std::vector<Ref> keys;
  keys.reserve(lengths.ids.size());
  for (NodeId id : lengths.ids) {
    keys.push_back(created(PyLong_FromUnsignedLong(id)));
  }
  Ref outer = new_dict(lengths.rows.size());
  for (std::size_t source = 0; source < lengths.rows.size(); ++source) {
    Ref inner = distances_to_dict(std::move(lengths.rows[source]), keys);
    checked_status(PyDict_SetItem(outer.get(), keys[source].get(), inner.get()));
  }
  return outer;
}

}  // namespace corvane::binding
