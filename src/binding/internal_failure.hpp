// How internal failures meet Python: the InternalFailure exception type, the
// conversion of a caught failure into it, the resumption of an InternalFailure
// that comes back out of the caller's code, and the guard that ends the
// process when a failure escapes while an error is being raised.
#pragma once

#include <Python.h>

#include <exception>
#include <new>
#include <string>

#include "binding/python_error.hpp"
#include "binding/ref.hpp"
#include "failure/failure.hpp"

namespace corvane::binding {

// The InternalFailure type, made on first use. Making it may fail, which is
// an internal failure.
PyObject* internal_failure_type();

// Prints an InternalFailure that came back from Python code and continues it
// as an internal failure of this call, with the same message and no new report.
[[noreturn]] void resume_from_python(Ref exception);

// Sets InternalFailure(message) as the thread's exception. May itself raise an
// internal failure when the interpreter cannot make the objects involved.
void set_internal_failure(const std::string& message);

// Ends the process after a failure escaped the caught region of an entry
// point: the last resort of the boundary guard.
[[noreturn]] void boundary_guard_tripped() noexcept;

// Runs `body` (returning a Ref, or throwing) as the caught region of an entry
// point of the interpreter, and turns its outcome into the interpreter's
// convention: a new reference, or NULL with an exception set. Internal
// failures become InternalFailure; a failure that escapes while the error is
// being raised ends the process.
template <class Body>
PyObject* run_entry_point(Body&& body) noexcept {
  try {
    Ref error;
    std::string failure_message;
    try {
      return body().release();
    } catch (PythonError& error_in_flight) {
      error = error_in_flight.take();
    } catch (const Failure& failure) {
      // The message is copied out before the failure is gone; with no memory
      // even for that, the call ends as any other allocation failure does.
      try {
        failure_message = failure.message();
      } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return nullptr;
      }
    } catch (const std::bad_alloc&) {
      PyErr_NoMemory();
      return nullptr;
    } catch (...) {
      failure_message = "native code failed with an error that carries no message";
    }
    if (error) {
      PyErr_SetRaisedException(error.release());
    } else {
      set_internal_failure(failure_message);
    }
    return nullptr;
  } catch (...) {
    boundary_guard_tripped();
  }
}

}  // namespace corvane::binding
