// The functions of corvane_graph._native that make networkx's rows: labelled
// dicts in the order an exact search finishes their nodes.
#pragma once

#include <Python.h>

namespace corvane::graph_binding {

// row_graph(graph, labels) -> capsule: a CompactGraph, shared, and a label per node.
PyObject* row_graph(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// start_rows(graph, sources, cutoff, paths) -> capsule: the block's searches, started on the pool.
PyObject* start_rows(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// wait_rows(run) -> None: waits for a block's searches, answering signals.
PyObject* wait_rows(PyObject* module, PyObject* run);
// labelled_rows(run, int_lengths) -> list of dicts, one per source of the block.
PyObject* labelled_rows(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// labelled_paths(run, push_order, int_lengths or None) -> list of dicts of paths (or of
// (lengths, paths) pairs), one per source of a block started with paths.
PyObject* labelled_paths(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// path_sizes(run) -> (entries, items): the nodes reached, and the nodes in all their paths.
PyObject* path_sizes(PyObject* module, PyObject* run);

}  // namespace corvane::graph_binding
