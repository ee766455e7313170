/*
 * Produces UTF-8 messages from interpreter objects, trying the interpreter's own conversion first
 * and a slower form when a str holds lone surrogates. render_exception sits on top: it asks the
 * traceback module, then falls back to the type name and str_of. Errors met on the way are cleared
 * here, except that a failed str() in str_of stays pending.
 */
#include "python/corvane/text.hpp"

#include "python/common/ref.hpp"

namespace corvane::binding {
namespace {

// Picks the number of bytes by the size of the code point and puts six bits in each trailing byte:
// U+20AC takes the three-byte case and gives E2 82 AC. Surrogates are swapped first, since they
// would otherwise pass as three-byte characters.
void append_utf8(std::string& out, Py_UCS4 c) {
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string utf8_replacing(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  // Only lone surrogates stop the direct form; the encoding error says nothing
  // the caller needs.
  PyErr_Clear();
  std::string out;
  const Py_ssize_t length = PyUnicode_GetLength(text);
  for (Py_ssize_t i = 0; i < length; ++i) append_utf8(out, PyUnicode_ReadChar(text, i));
  return out;
}

std::optional<std::string> utf8_lenient(PyObject* text) {
  Py_ssize_t size = 0;
  if (const char* data = PyUnicode_AsUTF8AndSize(text, &size)) {
    return std::string(data, static_cast<std::size_t>(size));
  }
  PyErr_Clear();
  // U+D800 encodes to ED A0 80 here. A UTF-8 decoder rejects those bytes, so the decoding below
  // replaces them instead of failing.
  Ref bytes = Ref::steal(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
  if (!bytes) {
    PyErr_Clear();
    return std::nullopt;
  }
  Ref lenient = Ref::steal(PyUnicode_DecodeUTF8(
      PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()), "replace"));
  const char* data = lenient ? PyUnicode_AsUTF8AndSize(lenient.get(), &size) : nullptr;
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string qualified_name(PyTypeObject* type) {
  Ref name = Ref::steal(PyType_GetQualName(type));
  if (!name || !PyUnicode_Check(name.get())) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return utf8_replacing(name.get());
}

std::optional<std::string> str_of(PyObject* object, Surrogates surrogates) {
  Ref text = Ref::steal(PyObject_Str(object));
  if (!text) return std::nullopt;
  if (surrogates == Surrogates::replaced) return utf8_replacing(text.get());
  return utf8_lenient(text.get());
}

std::string render_exception(PyObject* exception) {
  // Prefer the interpreter's own rendering, with the traceback.
  Ref module = Ref::steal(PyImport_ImportModule("traceback"));
  // Each step runs only if the one before gave an object, so the chain stops at its first error
  // and the single clear before the fallback covers it.
  Ref lines = module ? Ref::steal(PyObject_CallMethod(module.get(), "format_exception",
                                                      "O", exception))
                     : Ref();
  Ref empty = lines ? Ref::steal(PyUnicode_FromString("")) : Ref();
  Ref joined = empty ? Ref::steal(PyUnicode_Join(empty.get(), lines.get())) : Ref();
  if (joined) {
    if (std::optional<std::string> text = utf8_lenient(joined.get())) {
      while (!text->empty() && text->back() == '\n') text->pop_back();
      return *text;
    }
  }
  PyErr_Clear();
  // Fall back to "Type: value".
  const char* type_name = Py_TYPE(exception)->tp_name;
  // str() of an exception may run Python code and fail in turn, hence the second clear after it.
  std::optional<std::string> value = str_of(exception, Surrogates::lenient);
  PyErr_Clear();
  return std::string(type_name) + ": " + value.value_or("<unprintable value>");
}

}  // namespace corvane::binding
