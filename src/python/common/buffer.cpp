#include "python/common/buffer.hpp"

#include <bit>
#include <cstring>
#include <string>

#include "python/common/call_guard.hpp"

namespace corvane::graph_binding {
namespace {

struct ElementInfo {
  const char* type_name;
  const char* codes;  // struct-module codes of this kind, told apart by size
  Py_ssize_t size;
};

ElementInfo info_of(Element element) noexcept {
  switch (element) {
    case Element::uint32:
      return {"uint32", "ILQN", 4};
    case Element::uint64:
      return {"uint64", "ILQN", 8};
    case Element::int64:
      return {"int64", "ilqn", 8};
    case Element::float64:
      return {"float64", "d", 8};
  }
  return {"?", "", 0};
}

// Whether a struct-module format names one element in this machine's byte
// order with one of `codes`: an optional order mark ('@', '=', or the
// machine's own '<', or '>' and '!'), then one code.
bool format_matches(const char* format, const char* codes) noexcept {
  const bool little = std::endian::native == std::endian::little;
  if (*format == '@' || *format == '=' || *format == (little ? '<' : '>') ||
      (!little && *format == '!')) {
    ++format;
  }
  return format[0] != '\0' && format[1] == '\0' && std::strchr(codes, format[0]) != nullptr;
}

}  // namespace

Buffer::Buffer(PyObject* object, const char* name, Element element, Access access) {
  const ElementInfo info = info_of(element);
  if (!PyObject_CheckBuffer(object)) {
    raise_error(PyExc_TypeError, std::string(name) + " must be a buffer of " + info.type_name +
                                     ", not " + Py_TYPE(object)->tp_name);
  }
  if (PyObject_GetBuffer(object, &held_.view, PyBUF_RECORDS_RO) != 0) {
    // The exporter's own refusal (a BufferError, say) stands.
    throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
  }
  held_.taken = true;
  const Py_buffer& view = held_.view;
  const char* format = view.format != nullptr ? view.format : "B";
  if (!format_matches(format, info.codes) || view.itemsize != info.size) {
    raise_error(PyExc_TypeError, std::string(name) + " must hold " + info.type_name +
                                     " items, not format '" + format + "'");
  }
  if (!PyBuffer_IsContiguous(&view, 'C')) {
    raise_error(PyExc_ValueError, std::string(name) + " must be C-contiguous");
  }
  if (access == Access::write && view.readonly) {
    raise_error(PyExc_ValueError, std::string(name) + " must be writable");
  }
  size_ = static_cast<std::size_t>(view.len / view.itemsize);
}

}  // namespace corvane::graph_binding
