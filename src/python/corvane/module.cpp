// The module `corvane`: its definition, its initialisation and the call entry
// of all_pairs_dijkstra_path_length. PyInit_corvane, in the module's own
// shared object, calls corvane_init_corvane.
#include <Python.h>

#if PY_VERSION_HEX < 0x030D0000
// Exported by the interpreter, declared only in its internal headers.
extern "C" int _PyImport_CheckSubinterpIncompatibleExtensionAllowed(const char* name);
#endif

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/engine/graph.hpp"
#include "python/common/module_init.hpp"
#include "python/corvane/conversion.hpp"
#include "python/corvane/intake.hpp"
#include "python/corvane/internal_failure.hpp"
#include "python/corvane/once_cell.hpp"
#include "python/corvane/python_error.hpp"
#include "python/corvane/text.hpp"

namespace corvane::binding {
namespace {

PyObject* all_pairs_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  return run_entry_point([&]() -> Ref {
    BoundArguments bound = bind_arguments(args, nargs, kwnames);
    std::vector<Edge> edges = convert_edges(bound.edges);
    std::optional<double> cutoff = convert_cutoff(bound.cutoff);
    return all_pairs_to_dict(Graph::from_edges(std::move(edges)), cutoff);
  });
}

PyMethodDef all_pairs_definition = {
    "all_pairs_dijkstra_path_length",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(all_pairs_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "all_pairs_dijkstra_path_length(edges, cutoff=None)\n--\n\n",
};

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

std::atomic<std::int64_t> owner_interpreter{-1};
constinit OnceCell cached_module;
constinit OnceCell name_attribute;
constinit OnceCell all_attribute;

PyObject* interned(OnceCell& cell, const char* text) {
  return cell.get_or_make(
      [text] { return steal_or_internal_failure(PyUnicode_InternFromString(text)); });
}

// The module's __all__ list, made when the module has none.
Ref all_list_of(PyObject* module) {
  PyObject* all_name = interned(all_attribute, "__all__");
  if (PyObject* found = PyObject_GetAttr(module, all_name)) {
    Ref all = Ref::steal(found);
    if (!PyList_Check(all.get())) refuse_cast(all.get(), &PyList_Type);
    return all;
  }
  Ref error = fetch_exception();
  if (!PyErr_GivenExceptionMatches(error.get(), PyExc_AttributeError)) {
    throw PythonError(std::move(error));
  }
  Ref all = steal_or_internal_failure(PyList_New(0));
  status_or_raise(PyObject_SetAttr(module, all_name, all.get()));
  return all;
}

void run_module_body(PyObject* module) {
  Ref function;
  {
    Ref module_name = steal_or_raise(PyModule_GetNameObject(module));
    function = steal_or_raise(
        PyCMethod_New(&all_pairs_definition, module, module_name.get(), nullptr));
  }
  Ref name =
      steal_or_raise(PyObject_GetAttr(function.get(), interned(name_attribute, "__name__")));
  if (!PyUnicode_Check(name.get())) refuse_cast(name.get(), &PyUnicode_Type);
  Ref all = all_list_of(module);
  if (PyList_Append(all.get(), name.get()) == -1) {
    Ref error = fetch_exception();
    raise_failure("could not append __name__ to __all__: " + render_exception(error.get()));
  }
  status_or_raise(PyObject_SetAttr(module, name.get(), function.get()));
}

// Refuses, before anything is recorded, an interpreter that the import system
// will not let keep a single-phase module. Python 3.13 refuses such an
// interpreter before it calls the initialisation; 3.12 asks only after it
// returns, and an import refused there must not leave its interpreter as the
// owner. So ask the same question first, with the same answer and message.
void refuse_isolated_interpreter() {
#if PY_VERSION_HEX < 0x030D0000
  if (_PyImport_CheckSubinterpIncompatibleExtensionAllowed(module_definition.m_name) < 0) {
    throw PythonError(fetch_raw_exception());
  }
#endif
}

std::atomic<bool> finalisation_hook_set{false};

// Runs when the interpreter runtime has been finalised: every interpreter and
// every object the one-time cells held are gone. An embedding program may
// initialise a new runtime, whose first import must start afresh.
void forget_finalised_interpreter() {
  OnceCell::forget_all();
  owner_interpreter.store(-1);
  finalisation_hook_set.store(false);
}

Ref initialise() {
  const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
  // Fetched raw here and below: nothing may be made in an interpreter that
  // is not allowed to own the module.
  if (id == -1) throw PythonError(fetch_raw_exception());
  refuse_isolated_interpreter();
  std::int64_t owner = -1;
  if (!owner_interpreter.compare_exchange_strong(owner, id) && owner != id) {
    throw_new(PyExc_ImportError,
              "corvane does not support sub-interpreters: it is already initialised "
              "in another interpreter of this process");
  }
  if (!finalisation_hook_set.exchange(true) && Py_AtExit(forget_finalised_interpreter) != 0) {
    // Without the hook, a new runtime in this process would be handed the
    // objects of this one.
    finalisation_hook_set.store(false);
    owner_interpreter.store(-1);
    throw_new(PyExc_ImportError,
              "corvane cannot be initialised: no room is left for its finalisation "
              "function (Py_AtExit)");
  }
  PyObject* module = cached_module.get_or_make([] {
    Ref made = steal_or_raise(PyModule_Create2(&module_definition, PYTHON_API_VERSION));
    run_module_body(made.get());
    return made;
  });
  return Ref::borrow(module);
}

}  // namespace
}  // namespace corvane::binding

PyObject* corvane_init_corvane(void) noexcept {
  return corvane::binding::run_entry_point(corvane::binding::initialise);
}
