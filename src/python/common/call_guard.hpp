// How a call of the graph modules ends in the interpreter's convention: the
// plain rule of the one error translation (python/common/call_boundary.hpp), a
// Failure a RuntimeError.
#pragma once

#include <utility>

#include "python/common/call_boundary.hpp"
#include "python/common/ref.hpp"

namespace corvane::graph_binding {

using binding::ErrorToRaise;
using binding::raise_error;
using binding::Ref;
// An exception object already made (a signal handler's, say).
using RaisedException = binding::PythonError;

// Throws the exception a failed call of the interpreter left pending.
[[noreturn]] inline void raise_pending() {
  throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
}

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  return binding::translate_errors<binding::PlainErrors>(std::forward<Body>(body));
}

}  // namespace corvane::graph_binding
