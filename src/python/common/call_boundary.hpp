// How a native call ends in the interpreter's convention: a new reference,
// or NULL with an exception set. The one translation of C++ errors into
// Python ones, for every module of the core.
//
// A body reports a Python error by throwing: a PythonError carries an
// exception object already made (the pending one, fetched at once), an
// ErrorToRaise a built-in type and a message that become an exception only
// here. The exception is set only once every local of the body (buffer views
// above all) has been released, so that no release runs with an exception
// pending. Any other error's message is copied out before the error is gone
// (with no memory even for that, the call ends in MemoryError, as any other
// allocation failure does), and the module's Rule makes it an exception:
//
//   static void raise(Unraised kind, const std::string& message);
//   [[noreturn]] static void escaped() noexcept;  // an error escaped the raising itself
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/failure/failure.hpp"
#include "python/common/ref.hpp"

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

// What kind of C++ error a message comes from.
enum class Unraised { failure, invalid_argument, other, messageless };

inline constexpr const char* kMessagelessError =
    "native code failed with an error that carries no message";

template <class Rule, class Body>
PyObject* translate_errors(Body&& body) noexcept {
  try {
    Ref error;
    Unraised kind = Unraised::messageless;
    std::string message;
    try {
      return body().release();
    } catch (PythonError& error_in_flight) {
      error = error_in_flight.take();
    } catch (ErrorToRaise& raised) {
      PyErr_SetString(raised.type, raised.message.c_str());
      return nullptr;
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return nullptr;
    } catch (const Failure& failure) {
      try {
        message = failure.message();
      } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
      }
      kind = Unraised::failure;
    } catch (const std::invalid_argument& invalid) {
      message = invalid.what();
      kind = Unraised::invalid_argument;
    } catch (const std::exception& other) {
      message = other.what();
      kind = Unraised::other;
    } catch (...) {
      message = kMessagelessError;
    }
    if (error) {
      PyErr_SetRaisedException(error.release());
    } else {
      Rule::raise(kind, message);
    }
    return nullptr;
  } catch (...) {
    Rule::escaped();
  }
}

// The plain rule: a failure is a RuntimeError with its message, an
// invalid_argument a ValueError, any other C++ error a RuntimeError.
struct PlainErrors {
  static void raise(Unraised kind, const std::string& message) noexcept {
    PyErr_SetString(kind == Unraised::invalid_argument ? PyExc_ValueError : PyExc_RuntimeError,
                    message.c_str());
  }
  // Setting an exception above cannot throw.
  [[noreturn]] static void escaped() noexcept { std::terminate(); }
};

}  // namespace corvane::binding
