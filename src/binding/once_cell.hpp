// A process-wide cell that is filled once with an interpreter object and keeps
// its reference until the process ends.
//
// Filling may run Python code, which can switch threads, so a thread that finds
// the cell empty gives up the interpreter lock before it claims the cell and
// takes it back afterwards: a thread waiting for the claim never holds the lock
// that the filling thread needs. When filling fails, the next thread tries.
#pragma once

#include <Python.h>

#include <atomic>
#include <mutex>

#include "binding/ref.hpp"

namespace corvane::binding {

class OnceCell {
 public:
  constexpr OnceCell() = default;

  // The object, or nullptr while the cell is empty.
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

  // The object, made by `make()` (returning a Ref, or throwing) if the cell
  // is empty. Called holding the interpreter lock.
  template <class Make>
  PyObject* get_or_make(Make&& make) {
    if (PyObject* value = peek()) return value;
    PyThreadState* saved = PyEval_SaveThread();
    std::unique_lock<std::mutex> claim(mutex_);
    PyEval_RestoreThread(saved);
    if (PyObject* value = peek()) return value;
    Ref made = make();
    PyObject* value = made.release();  // kept for the life of the process
    value_.store(value, std::memory_order_release);
    return value;
  }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex mutex_;
};

}  // namespace corvane::binding
