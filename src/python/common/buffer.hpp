// A view of a Python object's memory through the buffer protocol, checked
// for the one element type a native function reads or writes. Refusals are
// Python errors: TypeError for an object that is no buffer or holds another
// type, ValueError for one that is not C-contiguous or, for an output, not
// writable. The view is released with the Buffer, which is never moved (a
// view may point into itself); the interpreter lock must be held when it is
// made and when it ends.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>

namespace corvane::graph_binding {

enum class Element { uint32, uint64, int64, float64 };
enum class Access { read, write };

class Buffer {
 public:
  Buffer(PyObject* object, const char* name, Element element, Access access);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  std::size_t size() const noexcept { return size_; }

  template <class T>
  std::span<T> items() const noexcept {
    return {static_cast<T*>(held_.view.buf), size_};
  }

 private:
  // Whole before the checks run, so that a refusal releases the view.
  struct Held {
    Py_buffer view{};
    bool taken = false;
    ~Held() {
      if (taken) PyBuffer_Release(&view);
    }
  };

  Held held_;
  std::size_t size_ = 0;
};

}  // namespace corvane::graph_binding
