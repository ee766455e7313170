// How a native call ends in the interpreter's convention: a new reference,
// or NULL with an exception set. The one translation of C++ errors into
// Python ones, for every module of the core.
//
// A body reports a Python error by throwing: a PythonError carries an
// exception object already made (the pending one, fetched at once), an
// ErrorToRaise a built-in type and a message that become an exception only
// here. The exception is set only once every local of the body (buffer views
// above all) has been released, so that no release runs with an exception
// pending. What a module makes of the errors that are not Python's own (the
// engine's Failure, any other C++ exception) is its Rule's:
//
//   static void failure(const std::string& message);  // a Failure
//   static void foreign(const std::exception* error);  // any other; null when no std::exception
//   [[noreturn]] static void escaped() noexcept;       // an error escaped the raising itself
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "binding/ref.hpp"
#include "failure/failure.hpp"

namespace corvane::binding {

// A Python exception object on its way to the call entry.
class PythonError {
 public:
  explicit PythonError(Ref exception) noexcept : exception_(std::move(exception)) {}
  Ref take() noexcept { return std::move(exception_); }
  PyObject* get() const noexcept { return exception_.get(); }

 private:
  Ref exception_;
};

// An exception of `type` (a borrowed built-in type) with `message`.
struct ErrorToRaise {
  PyObject* type;
  std::string message;
};

[[noreturn]] inline void raise_error(PyObject* type, std::string message) {
  throw ErrorToRaise{type, std::move(message)};
}

template <class Rule, class Body>
PyObject* translate_errors(Body&& body) noexcept {
  try {
    try {
      return body().release();
    } catch (PythonError& error) {
      PyErr_SetRaisedException(error.take().release());
    } catch (ErrorToRaise& error) {
      PyErr_SetString(error.type, error.message.c_str());
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
    } catch (const Failure& failure) {
      Rule::failure(failure.message());
    } catch (const std::exception& error) {
      Rule::foreign(&error);
    } catch (...) {
      Rule::foreign(nullptr);
    }
    return nullptr;
  } catch (...) {
    Rule::escaped();
  }
}

inline constexpr const char* kMessagelessError =
    "native code failed with an error that carries no message";

// The plain rule: a Failure is a RuntimeError with its message, an
// invalid_argument a ValueError, any other C++ exception a RuntimeError.
struct PlainErrors {
  static void failure(const std::string& message) noexcept {
    PyErr_SetString(PyExc_RuntimeError, message.c_str());
  }
  static void foreign(const std::exception* error) noexcept {
    if (error == nullptr) {
      PyErr_SetString(PyExc_RuntimeError, kMessagelessError);
    } else if (dynamic_cast<const std::invalid_argument*>(error) != nullptr) {
      PyErr_SetString(PyExc_ValueError, error->what());
    } else {
      PyErr_SetString(PyExc_RuntimeError, error->what());
    }
  }
  // Setting an exception above cannot throw.
  [[noreturn]] static void escaped() noexcept { std::terminate(); }
};

}  // namespace corvane::binding
