// Argument intake for all_pairs_dijkstra_path_length(edges, cutoff=None):
// binds the fast-call arguments to the two parameters and converts them into
// the engine's inputs. The first refusal ends the intake; it travels as a
// PythonError carrying the exception the caller will see.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "core/engine/types.hpp"
#include "python/common/ref.hpp"

namespace corvane::binding {

// Borrowed references to the caller's argument objects; nullptr when absent.
struct BoundArguments {
  PyObject* edges = nullptr;
  PyObject* cutoff = nullptr;
};

BoundArguments bind_arguments(PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames);

std::vector<Edge> convert_edges(PyObject* edges);

std::optional<double> convert_cutoff(PyObject* cutoff);

// The refusal of one parameter's conversion as the caller receives it: an
// exact TypeError is replaced by one whose message names the parameter.
Ref argument_error(const char* parameter, Ref refusal);

}  // namespace corvane::binding
