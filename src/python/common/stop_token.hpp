// Stop tokens: a flag that one thread raises to stop the native calls another
// thread makes. A thread that computes for someone else (the block computed
// ahead of an iteration) gets no signals, so when its caller is gone (Ctrl-C,
// break) the caller raises the token that thread's calls run under; their
// waits see it as they see a signal, cancel their searches and raise.
//
// A token is a capsule; a thread's calls run under the token it last set for
// itself, and under none at first.
#pragma once

#include <Python.h>

#include <atomic>
#include <memory>

namespace corvane::graph_binding {

struct StopFlag {
  std::atomic<bool> raised{false};
};

// The flag of the token the calling thread's calls run under, or null.
std::shared_ptr<const StopFlag> current_stop_flag() noexcept;

// stop_token() -> a new token, not raised.
PyObject* stop_token(PyObject* module, PyObject* unused);
// raise_stop(token) -> None: the calls under `token`, running or to come, stop.
PyObject* raise_stop(PyObject* module, PyObject* token);
// run_under(token or None) -> None: the calling thread's calls from now on run
// under `token` (under none for None).
PyObject* run_under(PyObject* module, PyObject* token);

}  // namespace corvane::graph_binding
