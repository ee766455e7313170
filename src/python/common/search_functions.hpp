// The functions of corvane_graph._native (METH_FASTCALL, positional).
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
