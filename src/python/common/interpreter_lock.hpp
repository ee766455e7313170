// Taking the interpreter lock back on a thread that released it, for every
// native call that runs without the lock.
//
// Once the interpreter has begun to end, CPython (3.12, 3.13) ends any other
// thread that asks for the lock, by pthread_exit from inside
// PyEval_RestoreThread. That unwinds the thread's native frames: through a
// noexcept one the process aborts, and elsewhere their destructors would drop
// references and release buffers without the lock while the interpreter is
// being torn down. So such a thread is parked instead: it sleeps, holding
// what it holds, until the process ends. It is parked before it asks when
// the interpreter is already ending, and from a handler that stops the
// unwind at its first frame of ours when it was already waiting for the lock
// as the interpreter began to end (the usual case while threads contend).
#pragma once

#include <Python.h>

namespace corvane::binding {

// Whether the interpreter has begun to end; readable without the lock.
bool interpreter_ending() noexcept;

// Sleeps until the process ends.
[[noreturn]] void park_for_good() noexcept;

// PyEval_RestoreThread(thread), or parks this thread for good when the
// interpreter is ending (also when it begins to end during the call).
void retake_interpreter_lock(PyThreadState* thread) noexcept;

}  // namespace corvane::binding
