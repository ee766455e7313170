// The module `corvane_networkx._native`: the searches behind the networkx
// backend, over compact graphs of its own (CompactGraph, the same kind of
// object as corvane_graph's, made from the arrays the backend lays out in
// networkx's adjacency order), and the rows it makes in networkx's order.
#include <Python.h>

#include <array>

#include "python/common/graph_module.hpp"
#include "python/common/module_init.hpp"
#include "python/corvane_networkx/labelled_rows.hpp"

namespace corvane::graph_binding {
namespace {

auto methods = method_table(std::to_array<PyMethodDef>({
    {"row_graph", as_method(row_graph), METH_FASTCALL,
     "row_graph(graph, labels, /)\n--\n\n"
     "The graph (shared, not copied) with a label per node, for start_rows."},
    {"start_rows", as_method(start_rows), METH_FASTCALL,
     "start_rows(graph, sources, cutoff, paths, /)\n--\n\n"
     "Starts the searches from the sources on the pool and returns at once; "
     "each keeps its row in the order its nodes are finished, ties in push order, "
     "and with paths the predecessor of each node as networkx's search finds it."},
    {"wait_rows", as_method(wait_rows), METH_O,
     "wait_rows(run, /)\n--\n\n"
     "Waits for the searches of start_rows, answering signals."},
    {"labelled_rows", as_method(labelled_rows), METH_FASTCALL,
     "labelled_rows(run, int_lengths, /)\n--\n\n"
     "The rows of start_rows as dicts of label -> length, in finish order; the "
     "source's own entry is the int 0, and lengths are ints when int_lengths."},
    {"labelled_paths", as_method(labelled_paths), METH_FASTCALL,
     "labelled_paths(run, push_order, int_lengths, /)\n--\n\n"
     "The paths of start_rows(..., paths=True) as dicts of label -> list of labels, "
     "keyed in finish order or, with push_order, in the order first reached; with "
     "int_lengths not None, (lengths, paths) pairs of dicts."},
    {"path_sizes", as_method(path_sizes), METH_O,
     "path_sizes(run, /)\n--\n\n(entries, items): the nodes the rows of a run reached, and "
     "the nodes in all their paths (0 without paths), to size the next block by."},
}));

PyModuleDef definition = graph_module_definition(
    "corvane_networkx._native",
    "The networkx backend's searches over compact graphs, run on corvane's worker pool.",
    methods.data());

}  // namespace
}  // namespace corvane::graph_binding

PyObject* corvane_init_networkx_native(void) noexcept {
  return PyModuleDef_Init(&corvane::graph_binding::definition);
}
