// The checks that every function of the graph modules makes of its
// arguments in the same way: how many there are, and a cutoff. Refusals are
// Python errors.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "python/common/call_guard.hpp"

namespace corvane::graph_binding {

// TypeError unless exactly `expected` positional arguments were given.
inline void expect_arguments(const char* function, Py_ssize_t given, Py_ssize_t expected) {
  if (given != expected) {
    raise_error(PyExc_TypeError, std::string(function) + "() takes " + std::to_string(expected) +
                                     " positional arguments but " + std::to_string(given) +
                                     " were given");
  }
}

// None for no cutoff, else a float >= 0: ValueError for a negative one or
// NaN, the float conversion's own error for what is no number.
inline std::optional<double> cutoff_of(PyObject* object) {
  if (object == Py_None) return std::nullopt;
  const double cutoff = PyFloat_AsDouble(object);
  if (cutoff == -1.0 && PyErr_Occurred()) raise_pending();
  if (!(cutoff >= 0.0)) raise_error(PyExc_ValueError, "cutoff must be >= 0 and not NaN");
  return cutoff;
}

}  // namespace corvane::graph_binding
