#include "python/corvane/intake.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/failure/failure.hpp"
#include "python/corvane/once_cell.hpp"
#include "python/corvane/python_error.hpp"
#include "python/corvane/text.hpp"

namespace corvane::binding {
namespace {

constexpr const char* kFunction = "all_pairs_dijkstra_path_length()";

// Reported lengths of other sequences only size the list; past this many
// edges it grows as items arrive, so a length that lies costs nothing.
constexpr std::size_t kMaxTrustedReservation = 1 << 16;

constinit OnceCell sequence_type;

// Runs a conversion of one parameter; its refusal goes through argument_error.
template <class Convert>
auto refused_as(const char* parameter, Convert&& convert) {
  try {
    return convert();
  } catch (PythonError& refusal) {
    throw PythonError(argument_error(parameter, refusal.take()));
  }
}

Ref import_sequence_type() {
  Ref name = steal_or_internal_failure(PyUnicode_FromString("collections.abc"));
  Ref module = Ref::steal(PyImport_Import(name.get()));
  Ref type = module ? Ref::steal(PyObject_GetAttrString(module.get(), "Sequence")) : Ref();
  if (!type) {
    Ref error = fetch_exception();
    raise_failure("could not get collections.abc.Sequence: " +
                  render_exception(error.get()));
  }
  if (!PyType_Check(type.get())) raise_failure("collections.abc.Sequence is not a type");
  return type;
}

// str() of an object for a refusal's message, lone surrogates replaced. When
// str() fails, that error is reported as unraisable, with the object, and the
// text names the object's type instead. (An InternalFailure raised by str()
// resumes, as everywhere the caller's code runs.)
std::string str_or_unprintable(PyObject* object) {
  if (std::optional<std::string> text = str_of(object, Surrogates::replaced)) return *text;
  PyErr_SetRaisedException(fetch_exception().release());
  PyErr_WriteUnraisable(object);
  if (Ref type_name = Ref::steal(PyType_GetName(Py_TYPE(object)))) {
    return "<unprintable " + utf8_replacing(type_name.get()) + " object>";
  }
  PyErr_Clear();
  return "<unprintable object>";
}

NodeId convert_node_id(PyObject* object) {
  long value = PyLong_AsLong(object);
  if (value == -1 && PyErr_Occurred()) throw_pending();
  if (value < 0 || value > 0xFFFFFFFFL) {
    throw_new(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<NodeId>(value);
}

double convert_double(PyObject* object) {
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) throw_pending();
  return value;
}

Edge convert_edge(PyObject* item) {
  if (!PyTuple_Check(item)) refuse_cast(item, &PyTuple_Type);
  const Py_ssize_t size = PyTuple_GET_SIZE(item);
  if (size != 3) {
    throw_new(PyExc_ValueError,
           "expected tuple of length 3, but got tuple of length " + std::to_string(size));
  }
  NodeId u = convert_node_id(PyTuple_GET_ITEM(item, 0));
  NodeId v = convert_node_id(PyTuple_GET_ITEM(item, 1));
  return Edge{u, v, convert_double(PyTuple_GET_ITEM(item, 2))};
}

void reserve_from_length(PyObject* edges, std::vector<Edge>& out) {
  Py_ssize_t length = PyObject_Size(edges);
  if (length < 0) {
    // Only a hint, so its failure is dropped; but what is no Exception (a
    // KeyboardInterrupt or SystemExit that arrived while __len__ ran) is not
    // a failure of the length and ends the call, as it would end list().
    Ref error = fetch_exception();
    if (!PyErr_GivenExceptionMatches(error.get(), PyExc_Exception)) {
      throw PythonError(std::move(error));
    }
    return;
  }
  std::size_t wanted = static_cast<std::size_t>(length);
  // A list or tuple holds its items already; other objects may report any
  // length at all.
  if (!PyList_CheckExact(edges) && !PyTuple_CheckExact(edges)) {
    wanted = std::min(wanted, kMaxTrustedReservation);
  }
  out.reserve(wanted);
}

std::vector<Edge> convert_edge_items(PyObject* edges) {
  if (PyUnicode_Check(edges)) {
    throw_new(PyExc_TypeError, "'str' object cannot be extracted into a list of edges");
  }
  if (!PySequence_Check(edges)) {
    PyObject* target = sequence_type.get_or_make(import_sequence_type);
    refuse_cast(edges, reinterpret_cast<PyTypeObject*>(target));
  }
  std::vector<Edge> out;
  reserve_from_length(edges, out);

  if (PyList_CheckExact(edges)) {
    // What a list iterator does, without the calls: the length is read again
    // at every step, since converting an item may run code that changes it.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(edges); ++i) {
      Ref item = Ref::borrow(PyList_GET_ITEM(edges, i));
      out.push_back(convert_edge(item.get()));
    }
    return out;
  }

  Ref iterator = steal_or_raise(PyObject_GetIter(edges));
  while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    out.push_back(convert_edge(item.get()));
  }
  if (PyErr_Occurred()) throw_pending();
  return out;
}

}  // namespace

BoundArguments bind_arguments(PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  if (nargs > 2) {
    throw_new(PyExc_TypeError, std::string(kFunction) +
                                " takes from 1 to 2 positional arguments but " +
                                std::to_string(nargs) + " were given");
  }
  PyObject* slots[2] = {nargs > 0 ? args[0] : nullptr, nargs > 1 ? args[1] : nullptr};
  static constexpr std::string_view kNames[2] = {"edges", "cutoff"};

  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name, &size);
    if (data == nullptr) PyErr_Clear();  // unreadable: refused as unexpected below
    std::string_view key = data ? std::string_view(data, static_cast<std::size_t>(size))
                                : std::string_view();
    int match = -1;
    for (int p = 0; p < 2 && data; ++p) {
      if (key == kNames[p]) match = p;
    }
    if (match < 0) {
      throw_new(PyExc_TypeError, std::string(kFunction) +
                                  " got an unexpected keyword argument '" +
                                  str_or_unprintable(name) + "'");
    }
    if (slots[match] != nullptr) {
      throw_new(PyExc_TypeError, std::string(kFunction) +
                                  " got multiple values for argument '" +
                                  std::string(kNames[match]) + "'");
    }
    slots[match] = args[nargs + i];
  }
  if (slots[0] == nullptr) {
    throw_new(PyExc_TypeError,
           std::string(kFunction) + " missing 1 required positional argument: 'edges'");
  }
  return BoundArguments{slots[0], slots[1]};
}

std::vector<Edge> convert_edges(PyObject* edges) {
  return refused_as("edges", [&] { return convert_edge_items(edges); });
}

std::optional<double> convert_cutoff(PyObject* cutoff) {
  if (cutoff == nullptr || cutoff == Py_None) return std::nullopt;
  return refused_as("cutoff", [&] { return std::optional<double>(convert_double(cutoff)); });
}

Ref argument_error(const char* parameter, Ref refusal) {
  PyObject* replaced = refusal.get();
  if (Py_TYPE(replaced) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    return refusal;
  }
  const std::string text = str_or_unprintable(replaced);
  std::string message = "argument '" + std::string(parameter) + "': " + text;
  Ref replacement = new_exception(PyExc_TypeError, message);
  PyException_SetCause(replacement.get(), PyException_GetCause(replaced));
  return replacement;
}

}  // namespace corvane::binding
