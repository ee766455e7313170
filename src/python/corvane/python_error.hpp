// Python errors inside the binding.
//
// A failed interpreter call leaves an exception pending on the thread. The
// binding fetches it at once and carries it as a C++ exception, `PythonError`,
// to the call entry, which raises it again; the frames in between release
// what they own on the way. Fetching is also where an `InternalFailure` that
// comes back out of the caller's Python code is recognised and resumed as an
// internal failure of this call.
#pragma once

#include <Python.h>

#include <source_location>
#include <string_view>

#include "python/common/call_boundary.hpp"
#include "python/common/ref.hpp"

namespace corvane::binding {

// Takes the pending exception: a SystemError stands in when none is pending.
// No check for InternalFailure: for the few places that must not make the type.
Ref fetch_raw_exception();

// Takes the pending exception. An InternalFailure instance (the type itself,
// not a subclass) is printed and resumed as an internal failure, which throws;
// anything else is returned.
Ref fetch_exception();

// Fetches the pending exception and throws it as a PythonError.
[[noreturn]] void throw_pending();

// A new exception `type(message)`. The message keeps its size: text from the
// caller (an exception's str(), a keyword name, a type's name) may hold NUL
// characters and is kept whole.
Ref new_exception(PyObject* type, std::string_view message);

// Throws a new exception `type(message)` as a PythonError.
[[noreturn]] void throw_new(PyObject* type, std::string_view message);

// Refuses `object` for not being a `target`: "'{type}' object cannot be cast
// as '{target}'", a TypeError, thrown as a PythonError.
[[noreturn]] void refuse_cast(PyObject* object, PyTypeObject* target);

// Taking the result of an interpreter call that may fail: each name says what
// a failure (NULL, or -1) becomes. A third way, for the objects of a result,
// is in conversion.cpp.
//
// Raised: the pending exception is thrown as a PythonError and reaches the
// caller as it is (a refusal, an error of the caller's own code, a
// MemoryError). For calls returning a new reference, NULL on failure, and
// calls returning a status, -1 on failure.
inline Ref steal_or_raise(PyObject* result) {
  if (result == nullptr) throw_pending();
  return Ref::steal(result);
}

inline int status_or_raise(int status) {
  if (status == -1) throw_pending();
  return status;
}

// An internal failure: for the interpreter making an object the binding asked
// for (int, float, str, bytes, tuple, list, dict). When it cannot, its error
// is printed and the call ends in the internal failure "Python API call
// failed".
Ref steal_or_internal_failure(PyObject* result,
                              std::source_location where = std::source_location::current());

}  // namespace corvane::binding
