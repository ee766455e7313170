/*
 * Carries internal failures across the interpreter boundary both ways: outward as a Python
 * exception holding the message, inward by printing that exception and resuming the failure with
 * its text. Both use one exception type, made on first request and kept in a cell. A failure that
 * can go neither way is reported and the process aborts.
 */
#include "python/corvane/internal_failure.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "python/corvane/once_cell.hpp"
#include "python/corvane/text.hpp"

namespace corvane::binding {
namespace {

constinit OnceCell failure_type;

constexpr const char* kTypeName = "corvane_runtime.InternalFailure";
constexpr const char* kTypeDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, it derives from BaseException rather than Exception, so "
    "that it normally travels all the way up the stack and ends the "
    "interpreter.";

Ref make_failure_type() {
  PyObject* type = PyErr_NewExceptionWithDoc(kTypeName, kTypeDoc, PyExc_BaseException,
                                             nullptr);
  if (type == nullptr) {
    // Not compared with the type: the type is what is being made.
    Ref exception = fetch_raw_exception();
    raise_failure("Failed to initialize new exception type.: " +
                  render_exception(exception.get()));
  }
  return Ref::steal(type);
}

}  // namespace

PyObject* internal_failure_type() { return failure_type.get_or_make(make_failure_type); }

void resume_from_python(Ref exception) {
  // The text is taken while the exception is still owned here, since release() below gives it up.
  // If str() fails, its error is cleared and a fixed message stands in.
  std::optional<std::string> text = str_of(exception.get(), Surrogates::lenient);
  PyErr_Clear();
  std::string message = text.value_or("Unwrapped panic from Python code");
  write_report_line(
      "corvane: an InternalFailure came back from Python code; the internal "
      "failure it carries continues here");
  write_report_line("Python stack trace below:");
  PyErr_SetRaisedException(exception.release());
  // Prints and clears the pending exception; 0 keeps it out of sys.last_value and its siblings,
  // which would hold its traceback alive.
  PyErr_PrintEx(0);
  resume_failure(std::move(message));
}

void set_internal_failure(const std::string& message) {
  PyObject* type = internal_failure_type();
  Ref text = steal_or_internal_failure(PyUnicode_FromStringAndSize(
      message.data(), static_cast<Py_ssize_t>(message.size())));
  Ref arguments = steal_or_internal_failure(PyTuple_New(1));
  // The tuple steals the reference, hence release(); PyErr_SetObject then unpacks the tuple into
  // the constructor's arguments.
  PyTuple_SET_ITEM(arguments.get(), 0, text.release());
  PyErr_SetObject(type, arguments.get());
}

void boundary_guard_tripped() noexcept {
  write_failure_report("uncaught panic at ffi boundary", std::source_location::current(),
                       BacktraceStyle::full);
  write_failure_report("panic in a destructor during cleanup",
                       std::source_location::current(), BacktraceStyle::none);
  write_report_line("thread caused non-unwinding panic. aborting.");
  std::abort();
}

}  // namespace corvane::binding
