// How a call of corvane_graph._native ends in the interpreter's convention:
// a new reference, or NULL with an exception set. The body reports a Python
// error by throwing; the exception is set only here, once every local of the
// body (buffer views above all) has been released, so that no release runs
// with an exception pending.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "binding/ref.hpp"
#include "failure/failure.hpp"

namespace corvane::graph_binding {

using binding::Ref;

// An exception of `type` (a borrowed built-in type) with `message`.
struct ErrorToRaise {
  PyObject* type;
  std::string message;
};

// An exception object already made (a signal handler's, say).
struct RaisedException {
  Ref exception;
};

[[noreturn]] inline void raise_error(PyObject* type, std::string message) {
  throw ErrorToRaise{type, std::move(message)};
}

template <class Body>
PyObject* guarded(Body&& body) noexcept {
  try {
    return body().release();
  } catch (ErrorToRaise& error) {
    PyErr_SetString(error.type, error.message.c_str());
  } catch (RaisedException& raised) {
    PyErr_SetRaisedException(raised.exception.release());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const Failure& failure) {
    PyErr_SetString(PyExc_RuntimeError, failure.message().c_str());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_RuntimeError, "native code failed with an error that carries no message");
  }
  return nullptr;
}

}  // namespace corvane::graph_binding
