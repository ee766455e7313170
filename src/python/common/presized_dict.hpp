// A new dict with room for `entries` where the interpreter offers that
// (before 3.14, through a call it does not document), which saves the
// resizes of filling an empty one; an empty dict elsewhere. As PyDict_New:
// a new reference, or NULL with an exception set.
#pragma once

#include <Python.h>

#include <cstddef>

namespace corvane::binding {

inline PyObject* new_presized_dict(std::size_t entries) noexcept {
#if PY_VERSION_HEX < 0x030E0000
  return _PyDict_NewPresized(static_cast<Py_ssize_t>(entries));
#else
  (void)entries;
  return PyDict_New();
#endif
}

}  // namespace corvane::binding
