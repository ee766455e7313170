// The module `corvane`: its definition, its initialisation and the call entry
// of all_pairs_dijkstra_path_length.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "binding/conversion.hpp"
#include "binding/intake.hpp"
#include "binding/internal_failure.hpp"
#include "binding/once_cell.hpp"
#include "binding/python_error.hpp"
#include "engine/graph.hpp"

namespace corvane::binding {
namespace {

// Arguments are converted in a fixed order, edges before cutoff, so when both are bad the edges
// are what the caller hears about. The edge list is moved into the graph, which frees it before
// the searches start.
PyObject* all_pairs_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return run_entry_point([&]() -> Ref {
    BoundArguments bound = bind_arguments(args, nargs, kwnames);
    std::vector<Edge> edges = convert_edges(bound.edges);
    std::optional<double> cutoff = convert_cutoff(bound.cutoff);
    return all_pairs_to_dict(Graph::from_edges(std::move(edges)), cutoff);
  });
}

// The function object made from this keeps a pointer to it, so it must live as long as the
// process.
PyMethodDef all_pairs_definition = {
    "all_pairs_dijkstra_path_length",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(all_pairs_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "all_pairs_dijkstra_path_length(edges, cutoff=None)\n--\n\n",
};

// The method table is null because run_module_body creates the function and attaches it by hand.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "corvane",
    "A Python module implemented in native code: all-pairs shortest path lengths "
    "of undirected weighted graphs.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The id of the interpreter that first initialised the module; -1 means none yet, which cannot
// clash with a real id.
std::atomic<std::int64_t> owner_interpreter{-1};
constinit OnceCell cached_module;
constinit OnceCell name_attribute;
constinit OnceCell all_attribute;

PyObject* interned(OnceCell& cell, const char* text) {
  return cell.get_or_make([text] { return created(PyUnicode_InternFromString(text)); });
}

// The module's __all__ list, made when the module has none.
Ref all_list_of(PyObject* module) {
  PyObject* all_name = interned(all_attribute, "__all__");
  if (PyObject* found = PyObject_GetAttr(module, all_name)) {
    Ref all = Ref::steal(found);
    if (!PyList_Check(all.get())) refuse_cast(all.get(), &PyList_Type);
    return all;
  }
  // A missing attribute is the one error that leads to a new list; whatever else the lookup raised
  // is passed on.
  Ref error = fetch_exception();
  if (!PyErr_GivenExceptionMatches(error.get(), PyExc_AttributeError)) {
    throw PythonError(std::move(error));
  }
  Ref all = created(PyList_New(0));
  // The list is attached before it is returned, so the name appended by the caller shows up in the
  // module's own __all__.
  checked_status(PyObject_SetAttr(module, all_name, all.get()));
  return all;
}

// Reads the name back from the function's __name__ and uses it both for the __all__ entry and for
// the attribute, so the two cannot differ from the name in all_pairs_definition.
void run_module_body(PyObject* module) {
  Ref function;
  {
    Ref module_name = checked(PyModule_GetNameObject(module));
    function = checked(PyCMethod_New(&all_pairs_definition, module, module_name.get(), nullptr));
  }
  Ref name = checked(PyObject_GetAttr(function.get(), interned(name_attribute, "__name__")));
  if (!PyUnicode_Check(name.get())) refuse_cast(name.get(), &PyUnicode_Type);
  Ref all = all_list_of(module);
  if (PyList_Append(all.get(), name.get()) == -1) {
    Ref error = fetch_exception();
    raise_failure("could not append __name__ to __all__: " + render_exception(error.get()));
  }
  checked_status(PyObject_SetAttr(module, name.get(), function.get()));
}

// Claims the process for the calling interpreter, then hands out the one cached module. The claim
// is not undone when building the module fails, so the same interpreter may try again but another
// is still refused.
Ref initialise() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (id == -1) throw_pending();
  std::int64_t owner = -1;
  // A failed exchange loads the current owner into owner. If interpreter 0 came first, a second
  // call from 0 finds owner == id and goes on, while interpreter 1 finds 0 and gets the
  // ImportError.
  if (!owner_interpreter.compare_exchange_strong(owner, id) && owner != id) {
    throw_new(PyExc_ImportError,
              "corvane does not support sub-interpreters: it is already initialised "
              "in another interpreter of this process");
  }
  PyObject* module = cached_module.get_or_make([] {
    Ref made = checked(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    run_module_body(made.get());
    return made;
  });
  return Ref::borrow(module);
}

}  // namespace
}  // namespace corvane::binding

// Single-phase initialisation: what comes back is the finished module, its body already run.
PyMODINIT_FUNC PyInit_corvane(void) {
  return corvane::binding::run_entry_point(corvane::binding::initialise);
}
