// Turning interpreter strings and type names into UTF-8 for messages.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

namespace corvane::binding {

// The UTF-8 form of a str object, with every character that UTF-8 cannot
// encode (a lone surrogate) replaced by U+FFFD.
std::string utf8_replacing(PyObject* text);

// The UTF-8 form of a str object, with each lone surrogate read through its
// surrogate-pass encoding by a lenient decoder: one U+FFFD per ill-formed
// byte, three per surrogate. Nothing when even that fails; never leaves an
// error pending.
std::optional<std::string> utf8_lenient(PyObject* text);

// The qualified name of a type, as UTF-8 with U+FFFD replacements, or
// "<failed to extract type name>".
std::string qualified_name(PyTypeObject* type);

}  // namespace corvane::binding
