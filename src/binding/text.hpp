// Turning interpreter strings and type names into UTF-8 for messages.
#pragma once

#include <Python.h>

#include <string>

namespace corvane::binding {

// The UTF-8 form of a str object, with every character that UTF-8 cannot
// encode (a lone surrogate) replaced by U+FFFD.
std::string utf8_replacing(PyObject* text);

// The qualified name of a type, as UTF-8 with U+FFFD replacements, or
// "<failed to extract type name>".
std::string qualified_name(PyTypeObject* type);

}  // namespace corvane::binding
