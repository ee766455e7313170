#include "python/common/stop_token.hpp"

#include <string>
#include <utility>

#include "python/common/call_guard.hpp"

namespace corvane::graph_binding {
namespace {

constexpr const char* kTokenName = "corvane_graph._native.stop_token";

// A token's capsule holds a shared_ptr to its flag: the threads that run
// under it share the flag, which outlives the capsule while they do.
using Shared = std::shared_ptr<StopFlag>;

thread_local Shared current;

Shared& flag_of(PyObject* token) {
  if (!PyCapsule_IsValid(token, kTokenName)) {
    raise_error(PyExc_TypeError, std::string("expected a stop token, not ") + Py_TYPE(token)->tp_name);
  }
  return *static_cast<Shared*>(PyCapsule_GetPointer(token, kTokenName));
}

void destroy_token(PyObject* capsule) noexcept {
  std::unique_ptr<Shared> owned(static_cast<Shared*>(PyCapsule_GetPointer(capsule, kTokenName)));
}

}  // namespace

std::shared_ptr<const StopFlag> current_stop_flag() noexcept { return current; }

PyObject* stop_token(PyObject*, PyObject*) {
  return guarded([&]() -> Ref {
    auto flag = std::make_unique<Shared>(std::make_shared<StopFlag>());
    PyObject* capsule = PyCapsule_New(flag.get(), kTokenName, destroy_token);
    if (capsule == nullptr) throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
    flag.release();  // the capsule owns it now
    return Ref::steal(capsule);
  });
}

PyObject* raise_stop(PyObject*, PyObject* token) {
  return guarded([&]() -> Ref {
    flag_of(token)->raised.store(true, std::memory_order_relaxed);
    return Ref::borrow(Py_None);
  });
}

PyObject* run_under(PyObject*, PyObject* token) {
  return guarded([&]() -> Ref {
    current = token == Py_None ? Shared() : flag_of(token);
    return Ref::borrow(Py_None);
  });
}

}  // namespace corvane::graph_binding
