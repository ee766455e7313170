/*
 * Wraps one immutable engine graph as a Python object and lends its arrays to Python without
 * copying them. Construction checks the argument buffers under the interpreter lock, builds the
 * graph with the lock released, and only then allocates the object that holds it. Each array
 * getter makes a small exporter and returns a memoryview of it; view, exporter, CompactGraph and
 * graph hold one another in that order, so the memory lasts as long as a view does. Both types
 * live in the module's state, which add_compact_graph_type must fill before a getter or graph_of
 * runs.
 */
#include "python/common/compact_graph.hpp"

#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "python/common/buffer.hpp"
#include "python/common/call_guard.hpp"
#include "python/common/released_lock.hpp"

namespace corvane::graph_binding {
namespace {

// The offsets are exported as uint64 ('Q'): the graph keeps them as size_t.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));

struct CompactGraphObject {
  PyObject_HEAD
  std::shared_ptr<const Graph> graph;  // made by placement new, ended in dealloc
};

// One of a graph's arrays, read-only, exported through the buffer protocol
// for as long as a view of it lives; it keeps its graph object alive.
struct GraphArrayObject {
  PyObject_HEAD
  PyObject* owner;  // the CompactGraph whose memory this is
  // Points into the owner's graph, or at a static zero when count is 0.
  const void* data;
  // This and itemsize are Py_ssize_t fields because getbuffer hands out their addresses as the
  // view's shape and strides.
  Py_ssize_t count;
  Py_ssize_t itemsize;  // also the stride of the one dimension
  const char* format;
};

// The state is dereferenced unchecked, so the module must already have it; the visit and clear
// functions test for null themselves.
ModuleTypes& types_of(PyObject* module) noexcept {
  return *static_cast<ModuleTypes*>(PyModule_GetState(module));
}

// The graph is finished before the Python object exists, so a refused graph leaves no object whose
// dealloc would destroy a shared_ptr that was never constructed.
PyObject* compact_graph_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> Ref {
    // A call without keywords may arrive with NULL or with an empty dict; both pass.
    if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
      raise_error(PyExc_TypeError, "CompactGraph() takes no keyword arguments");
    }
    const Py_ssize_t given = PyTuple_GET_SIZE(args);
    if (given != 3) {
      raise_error(PyExc_TypeError, "CompactGraph() takes 3 positional arguments but " +
                                       std::to_string(given) + " were given");
    }
    // The views are declared outside the unlocked scope, so they are released after the lock is
    // back, also when building the graph throws.
    const Buffer offsets(PyTuple_GET_ITEM(args, 0), "offsets", Element::uint64, Access::read);
    const Buffer targets(PyTuple_GET_ITEM(args, 1), "targets", Element::uint32, Access::read);
    // A Buffer cannot be moved, so emplace constructs it in place.
    std::optional<Buffer> weights;
    PyObject* const weights_object = PyTuple_GET_ITEM(args, 2);
    if (weights_object != Py_None) {
      weights.emplace(weights_object, "weights", Element::float64, Access::read);
    }
    // A graph of no nodes still has one offset: an empty array is refused here, while a single
    // entry goes on to from_arcs.
    if (offsets.size() == 0) raise_error(PyExc_ValueError, "offsets must hold n + 1 entries");
    std::shared_ptr<const Graph> graph;
    {
      // Copying and checking a large graph takes a while: other threads run.
      ReleasedLock released;
      // No value and an empty span differ: None leaves this unset, while an empty weights array
      // gives a span of size 0.
      std::optional<std::span<const double>> lengths;
      if (weights) lengths = weights->items<const double>();
      graph = std::make_shared<const Graph>(Graph::from_arcs(
          offsets.items<const std::uint64_t>(), targets.items<const NodeIndex>(), lengths));
    }
    PyObject* made = type->tp_alloc(type, 0);
    if (made == nullptr) raise_pending();
    // tp_alloc returns zeroed memory, not a constructed shared_ptr. The move cannot throw, so no
    // failure can leave the object allocated but without its member.
    new (&reinterpret_cast<CompactGraphObject*>(made)->graph) std::shared_ptr<const Graph>(std::move(graph));
    return Ref::steal(made);
  });
}

// The type is read first because self is gone after tp_free, and its reference, taken by tp_alloc
// for a heap type, is dropped last because tp_free is reached through it. The graph itself
// survives if a search still holds a copy of the shared_ptr from graph_of.
void compact_graph_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<CompactGraphObject*>(self)->graph.~shared_ptr();
  type->tp_free(self);
  Py_DECREF(type);
}

const Graph& graph_in(PyObject* self) noexcept {
  return *reinterpret_cast<CompactGraphObject*>(self)->graph;
}

// A read-only memoryview of `count` items at `data`, kept alive by `self`.
Ref array_view(PyObject* self, const void* data, std::size_t count, Py_ssize_t itemsize,
               const char* format) {
  // CompactGraph has no subclasses: its type is the module's own.
  PyObject* module = PyType_GetModule(Py_TYPE(self));
  if (module == nullptr) raise_pending();
  PyTypeObject* type = types_of(module).graph_array;
  Ref exporter = Ref::steal(type->tp_alloc(type, 0));
  if (!exporter) raise_pending();
  auto* array = reinterpret_cast<GraphArrayObject*>(exporter.get());
  // An empty vector may have no storage: any valid address will do.
  static const std::uint64_t nothing = 0;
  // The exporter owns a reference to the graph object; without it a view could outlast the memory
  // it reads.
  array->owner = Py_NewRef(self);
  array->data = count == 0 ? &nothing : data;
  array->count = static_cast<Py_ssize_t>(count);
  array->itemsize = itemsize;
  array->format = format;
  // This calls graph_array_getbuffer, which gives the view its own reference to the exporter, so
  // the local one can go on return. On failure that local reference is the last: the exporter is
  // freed and gives up self.
  PyObject* view = PyMemoryView_FromObject(exporter.get());
  if (view == nullptr) raise_pending();
  return Ref::steal(view);
}

// There is one offset more than nodes: 3 nodes with 5 arcs give 4 offsets, the last of them 5. The
// item size and the format must both match the element type, here and in the getters below.
PyObject* get_offsets(PyObject* self, void*) {
  return guarded([&]() -> Ref {
    const Graph& graph = graph_in(self);
    return array_view(self, graph.row_begins(), graph.node_count() + 1, 8, "Q");
  });
}

PyObject* get_targets(PyObject* self, void*) {
  return guarded([&]() -> Ref {
    const Graph& graph = graph_in(self);
    return array_view(self, graph.arc_targets(), graph.arc_count(), 4, "I");
  });
}

PyObject* get_weights(PyObject* self, void*) {
  return guarded([&]() -> Ref {
    const Graph& graph = graph_in(self);
    // Ref::borrow adds a reference to None, which guarded then hands to the caller as a new one.
    if (graph.unweighted()) return Ref::borrow(Py_None);
    return array_view(self, graph.arc_weights(), graph.arc_count(), 8, "d");
  });
}

// On failure PyLong_FromSize_t returns NULL with the exception set, which is already the getter's
// convention, so the result passes straight through.
PyObject* get_node_count(PyObject* self, void*) {
  return PyLong_FromSize_t(graph_in(self).node_count());
}

PyObject* get_arc_count(PyObject* self, void*) {
  return PyLong_FromSize_t(graph_in(self).arc_count());
}

PyGetSetDef compact_graph_getset[] = {
    {"offsets", get_offsets, nullptr,
     "The n + 1 row offsets (uint64), a read-only view of the graph's own memory.", nullptr},
    {"targets", get_targets, nullptr,
     "The arcs' targets (uint32), a read-only view of the graph's own memory.", nullptr},
    {"weights", get_weights, nullptr,
     "The arcs' weights (float64), a read-only view, or None when every arc has length 1.",
     nullptr},
    {"node_count", get_node_count, nullptr, "The number of nodes n.", nullptr},
    {"arc_count", get_arc_count, nullptr, "The number of arcs m.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot compact_graph_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(compact_graph_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(compact_graph_dealloc)},
    {Py_tp_getset, compact_graph_getset},
    {Py_tp_doc, const_cast<char*>(
                    "CompactGraph(offsets, targets, weights, /)\n--\n\n"
                    "A graph for the searches of this module, copied from rows of arcs and "
                    "checked once: row i's arcs are targets[offsets[i]:offsets[i + 1]] "
                    "(uint64 offsets from 0, non-decreasing, ending at the arc count; uint32 "
                    "targets below n), weights float64 >= 0 and not NaN, or None for length 1 "
                    "everywhere. ValueError for arrays that do not hold such a graph, "
                    "TypeError for arrays of other types. Immutable.")},
    {0, nullptr},
};

// Named in add_compact_graph_type after the module that holds the type.
PyType_Spec compact_graph_spec = {
    "CompactGraph",
    sizeof(CompactGraphObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    compact_graph_slots,
};

// Fills in only what the flags ask for. The shape and strides point into the exporter itself,
// which the reference in view->obj keeps alive, and array_view sets those fields once before the
// first view is made.
int graph_array_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
  auto* array = reinterpret_cast<GraphArrayObject*>(self);
  if ((flags & PyBUF_WRITABLE) == PyBUF_WRITABLE) {
    PyErr_SetString(PyExc_BufferError, "a graph's arrays are read-only");
    // The buffer protocol requires a null obj on failure, so that the caller has nothing to
    // release.
    view->obj = nullptr;
    return -1;
  }
  view->buf = const_cast<void*>(array->data);
  view->obj = Py_NewRef(self);
  // In bytes, not items: 3 targets of 4 bytes give 12.
  view->len = array->count * array->itemsize;
  view->readonly = 1;
  view->itemsize = array->itemsize;
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>(array->format) : nullptr;
  view->ndim = 1;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &array->count : nullptr;
  // PyBUF_STRIDES includes the PyBUF_ND bit, so the whole mask is compared: a request for the
  // shape alone would pass a mere non-zero test and get strides it did not ask for.
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &array->itemsize : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

void graph_array_dealloc(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  // The owner is null if the object ends before array_view has set it, since tp_alloc zeroes the
  // memory.
  Py_XDECREF(reinterpret_cast<GraphArrayObject*>(self)->owner);
  type->tp_free(self);
  Py_DECREF(type);
}

// No release slot is needed: a view owns nothing but its reference to the exporter, which
// PyBuffer_Release drops itself.
PyType_Slot graph_array_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(graph_array_getbuffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(graph_array_dealloc)},
    {0, nullptr},
};

PyType_Spec graph_array_spec = {
    "GraphArray",
    sizeof(GraphArrayObject),
    0,
    // Made only here: no constructor for Python.
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    graph_array_slots,
};

// The type of `spec` made for `module`, named in it (module.Name): each
// module that holds these types has its own.
PyTypeObject* type_in(PyObject* module, const PyType_Spec& spec) noexcept {
  // The name comes from the module, so one spec serves several: in corvane_graph._native the type
  // becomes corvane_graph._native.CompactGraph.
  const char* module_name = PyModule_GetName(module);
  if (module_name == nullptr) return nullptr;
  try {
    const std::string name = std::string(module_name) + "." + spec.name;
    PyType_Spec named = spec;  // the interpreter copies the name
    named.name = name.c_str();
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &named, nullptr));
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
    return nullptr;
  }
}

}  // namespace

// A type made before a later step fails stays in the state, where clear_module_types releases it.
// PyModule_AddType takes a reference of its own, and the exporter type is kept in the state
// without being added to the module.
int add_compact_graph_type(PyObject* module) noexcept {
  ModuleTypes& types = types_of(module);
  types.compact_graph = type_in(module, compact_graph_spec);
  if (types.compact_graph == nullptr) return -1;
  types.graph_array = type_in(module, graph_array_spec);
  if (types.graph_array == nullptr) return -1;
  return PyModule_AddType(module, types.compact_graph);
}

// Reports the state's references to the garbage collector. Py_VISIT skips a null field, so a
// half-filled state is fine, and returns early when visit gives a non-zero result.
int visit_module_types(PyObject* module, visitproc visit, void* arg) noexcept {
  ModuleTypes* types = static_cast<ModuleTypes*>(PyModule_GetState(module));
  if (types == nullptr) return 0;
  Py_VISIT(types->compact_graph);
  Py_VISIT(types->graph_array);
  return 0;
}

// Py_CLEAR nulls each field before dropping its reference, so a second call finds nothing left to
// release.
int clear_module_types(PyObject* module) noexcept {
  ModuleTypes* types = static_cast<ModuleTypes*>(PyModule_GetState(module));
  if (types == nullptr) return 0;
  Py_CLEAR(types->compact_graph);
  Py_CLEAR(types->graph_array);
  return 0;
}

// The check is against this module's own type, so a CompactGraph made by another module is refused
// with TypeError. Returning the shared_ptr by value lets a search run on without relying on the
// Python object.
std::shared_ptr<const Graph> graph_of(PyObject* module, PyObject* object, const char* name) {
  PyTypeObject* type = types_of(module).compact_graph;
  if (type == nullptr || !PyObject_TypeCheck(object, type)) {
    raise_error(PyExc_TypeError, std::string(name) + " must be a CompactGraph, not " +
                                     Py_TYPE(object)->tp_name);
  }
  return reinterpret_cast<CompactGraphObject*>(object)->graph;
}

}  // namespace corvane::graph_binding
