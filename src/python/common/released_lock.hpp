// The interpreter lock released for the length of a scope, as the searches
// of a call run; `with_lock` takes it back briefly on the way. A thread that
// would take it back while the interpreter ends is parked instead
// (python/common/interpreter_lock.hpp).
#pragma once

#include <Python.h>

#include "python/common/interpreter_lock.hpp"

namespace corvane::graph_binding {

class ReleasedLock {
 public:
  ReleasedLock() noexcept : thread_(PyEval_SaveThread()) {}
  ~ReleasedLock() { binding::retake_interpreter_lock(thread_); }
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;

  // Runs `fn` holding the lock; released again afterwards, also when `fn`
  // throws.
  template <class Fn>
  decltype(auto) with_lock(Fn&& fn) {
    struct Held {
      ReleasedLock& outer;
      explicit Held(ReleasedLock& lock) : outer(lock) {
        binding::retake_interpreter_lock(outer.thread_);
      }
      ~Held() { outer.thread_ = PyEval_SaveThread(); }
    } held(*this);
    return fn();
  }

 private:
  PyThreadState* thread_;
};

}  // namespace corvane::graph_binding
