// The module `corvane_graph._native`: the searches behind the Python package
// corvane_graph, over the compact graph that package lays out and hands over
// once, as a CompactGraph.
#include <Python.h>

#include <array>

#include "python/common/graph_module.hpp"
#include "python/common/module_init.hpp"
#include "python/common/search_functions.hpp"
#include "python/common/stop_token.hpp"
#include "python/corvane_graph/hierarchy_functions.hpp"

namespace corvane::graph_binding {
namespace {

// CPython keeps pointers into this table instead of copying it, so it has static storage and must
// outlive the functions made from it. Each flag must agree with its function's C parameters:
// METH_FASTCALL passes an array and a count, METH_O one object, METH_NOARGS a null second
// argument. A PyMethodDef has one pointer type for all of them, so the compiler cannot catch a
// mismatch. The text before "--" and the blank line becomes the signature Python shows, and must
// start with the entry's own name. A default there is only text: sparse_distances called without
// targets arrives with nargs 3, not with a None filled in.
auto methods = method_table(std::to_array<PyMethodDef>({
    {"distances_with_predecessors", as_method(distances_with_predecessors), METH_FASTCALL,
     "distances_with_predecessors(graph, sources, cutoff, out, "
     "predecessors, /)\n--\n\n"
     "distances, and into the rows of predecessors (int64) the node before each "
     "node on a shortest path from the source, -1 for the source and the unreached."},
    {"nearest", as_method(nearest), METH_FASTCALL,
     "nearest(graph, sources, cutoff, lengths, origins, /)\n--\n\n"
     "One search from all sources at once: per node the length from the nearest "
     "source and that source's index (-1 where none is reached); of sources at "
     "equal length the first in the list."},
    {"sparse_distances", as_method(sparse_distances), METH_FASTCALL,
     "sparse_distances(graph, sources, cutoff, targets=None, /)\n--\n\n"
     "The reached lengths from each source as CSR parts (indptr int64, indices "
     "int32 or int64, data float64) in three bytearrays, columns sorted; with "
     "targets, the columns are those nodes and the searches stop at them."},
    {"build_hierarchy", as_method(build_hierarchy), METH_FASTCALL,
     "build_hierarchy(graph, work_per_element, /)\n--\n\n"
     "A contraction hierarchy of the graph: (capsule or None, why it was declined, "
     "(nodes, arcs, shortcuts, levels, mean upward search, witness work))."},
    {"hierarchy_parts", as_method(hierarchy_parts), METH_O,
     "hierarchy_parts(hierarchy, /)\n--\n\n"
     "(whole weights, stats, node order, up offsets, ends, weights, middles, the same down) "
     "with arrays as bytearrays, for pickling."},
    {"hierarchy_from_parts", as_method(hierarchy_from_parts), METH_FASTCALL,
     "hierarchy_from_parts(node_count, whole, stats, order, up..., down..., /)\n--\n\n"
     "The hierarchy of hierarchy_parts back, checked."},
    {"hierarchy_exact_arcs", as_method(hierarchy_exact_arcs), METH_FASTCALL,
     "hierarchy_exact_arcs(graph, hierarchy, /)\n--\n\n"
     "What exact sweeps of the graph through its hierarchy need, for the sweeps' exact argument."},
    {"hierarchy_distances", as_method(hierarchy_distances), METH_FASTCALL,
     "hierarchy_distances(hierarchy, sources, targets, cutoff, out, exact, table, /)\n--\n\n"
     "Writes the lengths from each source to every node (or to each target) into out; "
     "with exact arcs (else None), Dijkstra's lengths to the bit; table ('auto', 'sweep', "
     "'buckets') says how a table toward targets is found on whole weights."},
    {"hierarchy_sparse_distances", as_method(hierarchy_sparse_distances), METH_FASTCALL,
     "hierarchy_sparse_distances(hierarchy, sources, targets, cutoff, exact, table, /)\n--\n\n"
     "The reached lengths as CSR parts, as sparse_distances gives them."},
    {"hierarchy_summaries", as_method(hierarchy_summaries), METH_FASTCALL,
     "hierarchy_summaries(hierarchy, sources, cutoff, reached, total, farthest, harmonic, "
     "exact, /)\n--\n\nThe summaries of summaries(), folded in the sweeps."},
    {"stop_token", as_method(stop_token), METH_NOARGS,
     "stop_token()\n--\n\n"
     "A new stop token, not raised: raise_stop stops the calls run under it."},
    {"raise_stop", as_method(raise_stop), METH_O,
     "raise_stop(token, /)\n--\n\n"
     "Stops the calls that run under the token, now and to come: their "
     "searches are cancelled and they raise RuntimeError."},
    {"run_under", as_method(run_under), METH_O,
     "run_under(token, /)\n--\n\n"
     "The calling thread's calls run under the token from now on (None: under none)."},
}));

// Not const, because PyModuleDef_Init writes the object header inside it, and static because the
// interpreter refers to it for as long as the module is in use. It stays below the table whose
// address it takes: dynamic initialization within one source file follows the order of definition.
PyModuleDef definition = graph_module_definition(
    "corvane_graph._native", "Shortest-path searches over compact graphs, run on corvane's worker pool.",
    methods.data());

}  // namespace
}  // namespace corvane::graph_binding

// Python's C code calls this, and no exception may cross that boundary; noexcept would turn one
// into termination. The name lacks the PyInit_ prefix that the default import of an extension
// looks up, so a rename has to be matched wherever this function is called or registered.
PyObject* corvane_init_graph_native(void) noexcept {
  // Multi-phase initialization: what goes back is the definition itself as a borrowed reference,
  // not a finished module. The import machinery creates the module from it afterwards, so
  // per-module setup cannot be done here.
  return PyModuleDef_Init(&corvane::graph_binding::definition);
}
