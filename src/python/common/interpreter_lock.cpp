#include "python/common/interpreter_lock.hpp"

#include <chrono>
#include <thread>

namespace corvane::binding {
namespace {

// The C++ runtime is linked into this library with its own unwinder, which
// sets up its register table on first use. A thread that the interpreter
// ends is unwound by the system's unwinder, which enters our frames through
// our personality routine and so through our unwinder's table: one
// exception thrown and caught as the library loads sets the table up.
[[maybe_unused]] const bool unwinder_ready = [] {
  try {
    throw 0;
  } catch (int) {
  }
  return true;
}();

}  // namespace

bool interpreter_ending() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() != 0;
#else
  return _Py_IsFinalizing() != 0;
#endif
}

void park_for_good() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

void retake_interpreter_lock(PyThreadState* thread) noexcept {
  if (interpreter_ending()) park_for_good();
  try {
    PyEval_RestoreThread(thread);
  } catch (...) {
    // Nothing but the thread's end unwinds out of the interpreter: it began
    // to end after the check above. The handler never returns, so the unwind
    // stops here, before any frame of the call.
    park_for_good();
  }
}

}  // namespace corvane::binding
