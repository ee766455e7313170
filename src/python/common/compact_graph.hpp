// The type `corvane_graph._native.CompactGraph`: one engine graph, copied
// from compact arrays (row offsets, targets, weights) and checked once, when
// the object is made. Every search of the module takes the object and reads
// its graph as it is: nothing is copied or checked again per call. The graph
// never changes, so one object serves any number of threads at once; its
// arrays are exported read-only (`offsets`, `targets`, `weights` as
// memoryviews that keep the object alive), so that Python need not keep a
// copy of its own.
#pragma once

#include <Python.h>

#include <memory>

#include "core/engine/graph.hpp"

namespace corvane::graph_binding {

// The module's own types, one set per interpreter.
struct ModuleTypes {
  PyTypeObject* compact_graph;
  PyTypeObject* graph_array;  // the exporter behind the memoryviews
};

// A Py_mod_exec slot: makes the types, keeps them in the module's state and
// adds CompactGraph to the module.
int add_compact_graph_type(PyObject* module) noexcept;
int visit_module_types(PyObject* module, visitproc visit, void* arg) noexcept;
int clear_module_types(PyObject* module) noexcept;

// The graph of `object`, a CompactGraph of `module`; TypeError naming
// `name` otherwise. The shared reference outlives the object if need be.
std::shared_ptr<const Graph> graph_of(PyObject* module, PyObject* object, const char* name);

}  // namespace corvane::graph_binding
