// The functions of corvane_graph._native that build a contraction hierarchy
// of a CompactGraph and answer from it. A hierarchy travels as a capsule: it
// needs nothing of its graph once built, and the Graph that holds the
// CompactGraph keeps it beside it.
#pragma once

#include <Python.h>

namespace corvane::graph_binding {

// build_hierarchy(graph, work_per_element)
//   -> (capsule or None, declined text, stats tuple)
PyObject* build_hierarchy(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// hierarchy_parts(capsule) -> (whole, stats, node_of_position, up..., down...) as bytearrays
PyObject* hierarchy_parts(PyObject* module, PyObject* hierarchy);
// hierarchy_from_parts(node_count, whole, stats, node_of_position, up..., down...) -> capsule
PyObject* hierarchy_from_parts(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// hierarchy_exact_arcs(graph, capsule) -> a capsule of what exact sweeps of
// the graph through the hierarchy need (ValueError when they cannot be had)
PyObject* hierarchy_exact_arcs(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// The sweeps take `exact`: the exact arcs of the same hierarchy, or None for
// plain sweeps; the tables `table`: "auto", "sweep" or "buckets", how a table
// toward targets is found (buckets on whole weights only).
// hierarchy_distances(capsule, sources, targets or None, cutoff, out, exact, table) -> None
PyObject* hierarchy_distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// hierarchy_sparse_distances(capsule, sources, targets or None, cutoff, exact, table)
// -> CSR bytearrays
PyObject* hierarchy_sparse_distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs);
// hierarchy_summaries(capsule, sources, cutoff, reached, total, farthest, harmonic, exact) -> None
PyObject* hierarchy_summaries(PyObject* module, PyObject* const* args, Py_ssize_t nargs);

}  // namespace corvane::graph_binding
