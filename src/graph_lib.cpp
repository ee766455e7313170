// The module `corvane_graph._native`: the searches behind the Python package
// corvane_graph, over the compact graph that package lays out.
#include <Python.h>

#include "graph_binding/functions.hpp"
#include "graph_binding/labelled_rows.hpp"
#include "graph_binding/stop_token.hpp"
#include "module_init.hpp"

namespace corvane::graph_binding {
namespace {

// Gives functions of different signatures the one pointer type that PyMethodDef has room for. The
// interpreter picks the real signature from the METH_ flag beside the entry, so flag and function
// must agree: METH_FASTCALL passes an argument array and its count, METH_O one object.
template <class F>
PyCFunction as_method(F* function) {
  // The step through void (*)() keeps compilers from warning about a cast between unlike function
  // types.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// The text before the "--" line of each docstring is what Python shows as the signature, so it
// must be kept in step with the arguments the function takes. None of the entries has
// METH_KEYWORDS, so the interpreter itself refuses keyword arguments, matching the "/" in the
// signatures. The null entry ends the table.
PyMethodDef methods[] = {
    {"distances", as_method(distances), METH_FASTCALL,
     "distances(offsets, targets, weights, sources, cutoff, out, /)\n--\n\n"
     "Writes the lengths from each source into the rows of out (inf where "
     "unreached or beyond the cutoff)."},
    {"sparse_distances", as_method(sparse_distances), METH_FASTCALL,
     "sparse_distances(offsets, targets, weights, sources, cutoff, /)\n--\n\n"
     "The reached lengths from each source as CSR parts (indptr int64, indices "
     "int32 or int64, data float64) in three bytearrays, columns sorted."},
    {"summaries", as_method(summaries), METH_FASTCALL,
     "summaries(offsets, targets, weights, sources, cutoff, reached, total, "
     "farthest, harmonic, /)\n--\n\n"
     "Writes per source the nodes reached, the sum of their lengths, the "
     "largest length and the sum of reciprocal lengths, storing no row."},
    {"row_graph", as_method(row_graph), METH_FASTCALL,
     "row_graph(offsets, targets, weights, labels, /)\n--\n\n"
     "A copy of the graph with a label per node, for start_rows."},
    {"start_rows", as_method(start_rows), METH_FASTCALL,
     "start_rows(graph, sources, cutoff, /)\n--\n\n"
     "Starts the searches from the sources on the pool and returns at once; "
     "each keeps its row in the order its nodes are finished, ties in push order."},
    {"wait_rows", as_method(wait_rows), METH_O,
     "wait_rows(run, /)\n--\n\n"
     "Waits for the searches of start_rows, answering signals."},
    {"labelled_rows", as_method(labelled_rows), METH_FASTCALL,
     "labelled_rows(run, int_lengths, /)\n--\n\n"
     "The rows of start_rows as dicts of label -> length, in finish order; the "
     "source's own entry is the int 0, and lengths are ints when int_lengths."},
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
    {"thread_count", as_method(thread_count), METH_NOARGS,
     "thread_count()\n--\n\nThe number of worker threads of the shared pool."},
    {nullptr, nullptr, 0, nullptr},
};

// Interpreters with their own locks may be inside these functions at the same moment, so static
// data added to them would be shared without the interpreter lock to guard it.
PyModuleDef_Slot slots[] = {
    // No interpreter objects are kept between calls.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

// The interpreter keeps pointers to this definition and its tables, hence their static storage.
// The 0 is the size of the per-module state: there is none, so the three hooks that would visit,
// clear and free it are null.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "corvane_graph._native",
    "Shortest-path searches over compact graphs, run on corvane's worker pool.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace corvane::graph_binding

// Returns the definition rather than a module: this is multi-phase initialisation, where the
// import system makes a separate module from it for each interpreter.
PyObject* corvane_init_graph_native(void) noexcept {
  return PyModuleDef_Init(&corvane::graph_binding::definition);
}
