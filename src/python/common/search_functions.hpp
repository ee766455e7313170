// The searches of the graph modules over their CompactGraph (METH_FASTCALL,
// positional); graph_module.hpp holds the entries both modules offer.
#pragma once

#include <Python.h>

namespace corvane::graph_binding {

PyObject* distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* distances_with_predecessors(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* nearest(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* sparse_distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* summaries(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
PyObject* thread_count(PyObject* module, PyObject* unused);

}  // namespace corvane::graph_binding
