/*
 * Supplies the parts from which each graph module is put together: the entries of the shared
 * searches and a definition with per-module state. The interpreter allocates that state, the exec
 * slot fills it with the types, and the visit, clear and free hooks look after them.
 */
#include "python/common/graph_module.hpp"

#include "python/common/compact_graph.hpp"
#include "python/common/search_functions.hpp"

namespace corvane::graph_binding {
namespace {

// Clearing may already have run during garbage collection; the fields are then null and this does
// nothing.
void free_module(void* module) noexcept { clear_module_types(static_cast<PyObject*>(module)); }

// One table serves every definition made here, because the exec function takes names and state
// from the module it is given.
PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(add_compact_graph_type)},
    // The types are the module's own, kept in its state.
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

}  // namespace

std::array<PyMethodDef, kSharedSearchCount> shared_search_methods() noexcept {
  return {{
      {"distances", as_method(distances), METH_FASTCALL,
       "distances(graph, sources, cutoff, out, targets=None, /)\n--\n\n"
       "Writes the lengths from each source into the rows of out (inf where "
       "unreached or beyond the cutoff); with targets, only their columns, each "
       "search stopping once they are settled."},
      {"summaries", as_method(summaries), METH_FASTCALL,
       "summaries(graph, sources, cutoff, reached, total, farthest, harmonic, "
       "/)\n--\n\n"
       "Writes per source the nodes reached, the sum of their lengths, the "
       "largest length and the sum of reciprocal lengths, storing no row."},
      {"thread_count", as_method(thread_count), METH_NOARGS,
       "thread_count()\n--\n\nThe number of worker threads of the shared pool."},
  }};
}

// The definition keeps the pointers it is given, so name and doc must outlive it too.
PyModuleDef graph_module_definition(const char* name, const char* doc,
                                    PyMethodDef* methods) noexcept {
  return {
      PyModuleDef_HEAD_INIT,
      name,
      doc,
      sizeof(ModuleTypes),
      methods,
      slots,
      visit_module_types,
      clear_module_types,
      free_module,
  };
}

}  // namespace corvane::graph_binding
