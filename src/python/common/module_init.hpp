// The initialisation functions of the extension modules, which live in
// the native core library (the engine, the pool and the bindings, with the
// one copy of the C++ runtime) and are its only exports. Each module's own
// shared object holds nothing but its PyInit function, which calls one of
// these; no C++ exception ever crosses from the core into a module.
#pragma once

#include <Python.h>

#define CORVANE_CORE_EXPORT extern "C" __attribute__((visibility("default")))

// `corvane`: single-phase initialisation, the module object itself.
CORVANE_CORE_EXPORT PyObject* corvane_init_corvane(void) noexcept;
// `corvane_graph._native`: multi-phase initialisation, its definition.
CORVANE_CORE_EXPORT PyObject* corvane_init_graph_native(void) noexcept;
// `corvane_networkx._native`: multi-phase initialisation, its definition.
CORVANE_CORE_EXPORT PyObject* corvane_init_networkx_native(void) noexcept;
