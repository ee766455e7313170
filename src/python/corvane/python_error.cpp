/*
 * Moves errors between the interpreter's pending slot and C++ exceptions. A failed call's
 * exception is taken out of the slot as an owned Ref and thrown inside a PythonError; new errors
 * pass through the same slot, so that the interpreter builds them.
 */
#include "python/corvane/python_error.hpp"

#include <string>

#include "core/failure/failure.hpp"
#include "python/corvane/internal_failure.hpp"
#include "python/corvane/text.hpp"

namespace corvane::binding {

Ref fetch_raw_exception() {
  if (PyObject* raised = PyErr_GetRaisedException()) return Ref::steal(raised);
  PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  return Ref::steal(PyErr_GetRaisedException());
}

Ref fetch_exception() {
  Ref exception = fetch_raw_exception();
  // The type is made here if need be, normally at the first fetch of the
  // process, during the first import.
  if (reinterpret_cast<PyObject*>(Py_TYPE(exception.get())) == internal_failure_type()) {
    resume_from_python(std::move(exception));
  }
  return exception;
}

void throw_pending() { throw PythonError(fetch_exception()); }

// PyErr_SetObject has the interpreter build the instance, and the fetch takes it back out of the
// pending slot. If building it fails, for example for lack of memory, the error of that failure is
// returned instead.
Ref new_exception(PyObject* type, std::string_view message) {
  Ref text = steal_or_internal_failure(PyUnicode_FromStringAndSize(
      message.data(), static_cast<Py_ssize_t>(message.size())));
  PyErr_SetObject(type, text.get());
  return fetch_raw_exception();
}

void throw_new(PyObject* type, std::string_view message) {
  throw PythonError(new_exception(type, message));
}

void refuse_cast(PyObject* object, PyTypeObject* target) {
  throw_new(PyExc_TypeError, "'" + qualified_name(Py_TYPE(object)) +
                                 "' object cannot be cast as '" + qualified_name(target) + "'");
}

Ref steal_or_internal_failure(PyObject* result, std::source_location where) {
  if (result == nullptr) {
    PyErr_Print();
    raise_failure("Python API call failed", where);
  }
  return Ref::steal(result);
}

}  // namespace corvane::binding
