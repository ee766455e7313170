// What the two graph modules (corvane_graph._native and corvane_networkx._native)
// have alike: the method entries of the searches both offer, and a module
// definition whose state holds the types of compact_graph.hpp, each module its
// own. A module's own file names it and adds its own functions.
#pragma once

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstddef>

namespace corvane::graph_binding {

// A METH_FASTCALL, METH_O or METH_NOARGS function as a method entry holds it.
template <class F>
PyCFunction as_method(F* function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

inline constexpr std::size_t kSharedSearchCount = 3;

// The entries of distances, summaries and thread_count (search_functions.hpp).
std::array<PyMethodDef, kSharedSearchCount> shared_search_methods() noexcept;

// A module's method table: the shared searches, then `own`, then the end marker.
template <std::size_t N>
std::array<PyMethodDef, kSharedSearchCount + N + 1> method_table(
    const std::array<PyMethodDef, N>& own) noexcept {
  std::array<PyMethodDef, kSharedSearchCount + N + 1> table{};
  const std::array<PyMethodDef, kSharedSearchCount> shared = shared_search_methods();
  std::copy(shared.begin(), shared.end(), table.begin());
  std::copy(own.begin(), own.end(), table.begin() + kSharedSearchCount);
  table.back() = {nullptr, nullptr, 0, nullptr};
  return table;
}

// The definition of a graph module: `methods` must outlive it (a static table);
// its exec slot makes the module's CompactGraph type and adds it.
PyModuleDef graph_module_definition(const char* name, const char* doc,
                                    PyMethodDef* methods) noexcept;

}  // namespace corvane::graph_binding
