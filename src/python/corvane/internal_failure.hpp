// How internal failures meet Python: the InternalFailure exception type, the
// conversion of a caught failure into it, the resumption of an InternalFailure
// that comes back out of the caller's code, and the guard that ends the
// process when a failure escapes while an error is being raised.
#pragma once

#include <Python.h>

#include <exception>
#include <string>
#include <utility>

#include "core/failure/failure.hpp"
#include "python/common/call_boundary.hpp"
#include "python/common/ref.hpp"
#include "python/corvane/python_error.hpp"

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

// The rule of `corvane`'s calls in the one error translation: a failure
// becomes InternalFailure with its message, any other C++ error
// InternalFailure with a message that says it has none, and a failure that
// escapes while the error is being raised ends the process.
struct InternalFailureRule {
  static void raise(Unraised kind, const std::string& message) {
    if (kind == Unraised::failure || kind == Unraised::messageless) {
      set_internal_failure(message);
    } else {
      set_internal_failure(kMessagelessError);
    }
  }
  [[noreturn]] static void escaped() noexcept { boundary_guard_tripped(); }
};

// Runs `body` (returning a Ref, or throwing) as the caught region of an entry
// point of the interpreter, and turns its outcome into the interpreter's
// convention: a new reference, or NULL with an exception set.
template <class Body>
PyObject* run_entry_point(Body&& body) noexcept {
  return translate_errors<InternalFailureRule>(std::forward<Body>(body));
}

}  // namespace corvane::binding
