// Turning interpreter objects (strings, type names, any object's str(),
// exceptions) into UTF-8 text for messages.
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

// How a message reads the lone surrogates of a str.
enum class Surrogates {
  replaced,  // one U+FFFD each, as utf8_replacing does
  lenient,   // through the lenient decoder, as utf8_lenient does
};

// str() of an object as UTF-8 for a message. Nothing when str() fails, with
// its error left pending for the caller to report or clear; with
// Surrogates::lenient also nothing, and no error pending, when even the
// lenient decoder fails.
std::optional<std::string> str_of(PyObject* object, Surrogates surrogates);

// An exception object for a failure message: the interpreter's own rendering
// (type, value and traceback), else "Type: value". Never leaves an error
// pending.
std::string render_exception(PyObject* exception);

}  // namespace corvane::binding
