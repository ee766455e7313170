/*
 * Lets Python build a hierarchy from a graph, take it apart into byte arrays, put it back
 * together, and ask it for distances and summaries. A hierarchy travels between calls as a named
 * capsule that owns the C++ object; exact arcs travel in a second kind of capsule that holds on to
 * the first. A query unwraps its capsules, copies its node lists and opens its output buffers with
 * the interpreter lock held, then runs the engine with the lock released. Results land in the
 * caller's buffers or in new byte arrays.
 */
#include "python/corvane_graph/hierarchy_functions.hpp"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/hierarchy.hpp"
#include "core/engine/hierarchy_build.hpp"
#include "core/engine/hierarchy_many_to_many.hpp"
#include "core/engine/hierarchy_repair.hpp"
#include "core/engine/hierarchy_sweep.hpp"
#include "core/pool/worker_pool.hpp"
#include "python/common/arguments.hpp"
#include "python/common/buffer.hpp"
#include "python/common/call_guard.hpp"
#include "python/common/compact_graph.hpp"
#include "python/common/released_lock.hpp"
#include "python/common/searches.hpp"

namespace corvane::graph_binding {
namespace {

// A capsule keeps this pointer rather than a copy of the text, so the text needs static storage.
// The name is also the type check: a capsule with another name is refused before its pointer is
// cast.
constexpr const char* kHierarchyName = "corvane_graph._native.hierarchy";

// The reference points to what the capsule owns and is good only while the capsule lives. The
// entry functions rely on their caller holding the arguments for the whole call, including the
// part with the lock released.
const Hierarchy& hierarchy_of(PyObject* capsule) {
  if (!PyCapsule_IsValid(capsule, kHierarchyName)) {
    raise_error(PyExc_TypeError, "expected a hierarchy made by this module");
  }
  return *static_cast<const Hierarchy*>(PyCapsule_GetPointer(capsule, kHierarchyName));
}

// Ownership passes in two steps: the unique_ptr keeps the hierarchy until the capsule exists, so a
// failed PyCapsule_New still frees it, and the release afterwards prevents a second delete. From
// then on the capsule's destructor deletes it.
Ref capsule_of(std::unique_ptr<Hierarchy> hierarchy) {
  PyObject* capsule = PyCapsule_New(hierarchy.get(), kHierarchyName, [](PyObject* made) {
    std::unique_ptr<Hierarchy> owned(
        static_cast<Hierarchy*>(PyCapsule_GetPointer(made, kHierarchyName)));
  });
  if (capsule == nullptr) raise_pending();
  hierarchy.release();  // the capsule owns it now
  return Ref::steal(capsule);
}

constexpr const char* kExactName = "corvane_graph._native.exact_arcs";

// The arcs of exact sweeps, with what they point into kept alive: the graph,
// and the capsule of the hierarchy.
struct ExactHold {
  // Declared before the arcs, so that the arcs are destroyed first, while the graph and the
  // capsule they point into are still held.
  std::shared_ptr<const Graph> graph;
  Ref hierarchy_capsule;
  ExactArcs arcs;
};

// The exact sweeps' arcs of `object` (None: plain sweeps), which must be of
// the same hierarchy.
const ExactArcs* exact_of(PyObject* object, const Hierarchy& hierarchy) {
  if (object == Py_None) return nullptr;
  if (!PyCapsule_IsValid(object, kExactName)) {
    raise_error(PyExc_TypeError, "expected exact arcs made by this module");
  }
  const ExactHold& hold = *static_cast<const ExactHold*>(PyCapsule_GetPointer(object, kExactName));
  // Identity is compared, not content: a hierarchy rebuilt from its parts is another object, and
  // exact arcs made for the first one are refused with it.
  if (&hold.arcs.hierarchy() != &hierarchy) {
    raise_error(PyExc_ValueError, "the exact arcs are of another hierarchy");
  }
  return &hold.arcs;
}

// A plan for the sweeps: exact ones sweep every node, whatever the targets.
SweepPlan plan_of(const Hierarchy& hierarchy, const std::optional<std::vector<NodeIndex>>& targets,
                  const ExactArcs* exact) {
  if (!targets) return SweepPlan(hierarchy);
  return exact ? SweepPlan::every_node(hierarchy, *targets) : SweepPlan(hierarchy, *targets);
}

Ref checked(PyObject* object) {
  if (object == nullptr) raise_pending();
  return Ref::steal(object);
}

template <class T>
Ref bytes_of(const std::vector<T>& items) {
  Ref made = checked(PyByteArray_FromStringAndSize(
      nullptr, static_cast<Py_ssize_t>(items.size() * sizeof(T))));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!items.empty()) {
    std::memcpy(PyByteArray_AS_STRING(made.get()), items.data(), items.size() * sizeof(T));
  }
  return made;
}

template <class T>
std::vector<T> items_of(PyObject* object, const char* name, Element element) {
  // The buffer is held only for the copy, so the caller may change its array once this returns,
  // even while the engine works without the lock.
  const Buffer buffer(object, name, element, Access::read);
  const std::span<const T> items = buffer.items<const T>();
  return {items.begin(), items.end()};
}

// (nodes, arcs, shortcuts, levels, mean upward search, witness work, whole weights)
Ref stats_of(const HierarchyStats& s, bool whole) {
  return checked(Py_BuildValue("(KKKKdKO)", (unsigned long long)s.nodes,
                               (unsigned long long)s.arcs, (unsigned long long)s.shortcuts,
                               (unsigned long long)s.levels, s.mean_upward_search,
                               (unsigned long long)s.witness_work, whole ? Py_True : Py_False));
}

// The format must mirror stats_of item by item. The final flag is parsed to match the shape of the
// tuple but is not returned: hierarchy_from_parts takes it from an argument of its own.
HierarchyStats stats_from(PyObject* tuple) {
  unsigned long long nodes = 0, arcs = 0, shortcuts = 0, levels = 0, work = 0;
  double upward = 0.0;
  PyObject* whole = nullptr;
  if (!PyArg_ParseTuple(tuple, "KKKKdKO", &nodes, &arcs, &shortcuts, &levels, &upward, &work,
                        &whole)) {
    raise_pending();
  }
  return {nodes, arcs, shortcuts, levels, upward, work};
}

// The sources (and targets) as the sweeps read them: copies no output aliases.
std::vector<NodeIndex> index_list(PyObject* object, const char* name) {
  return items_of<NodeIndex>(object, name, Element::uint32);
}

// How a table toward targets is found: "auto" (by buckets_pay), "sweep"
// (the sweep restricted to what the targets need, or on weights that are not
// whole every node swept exactly) or "buckets" (refused by the engine on
// weights that are not whole).
bool table_by_buckets(PyObject* way, const Hierarchy& hierarchy, std::size_t sources,
                      std::size_t targets) {
  // A value that is not a str, or has no UTF-8 form, becomes an empty choice and is refused below
  // with the same ValueError as an unknown word. The encoding error is cleared to make room for
  // that one.
  const char* name = PyUnicode_Check(way) ? PyUnicode_AsUTF8(way) : nullptr;
  if (name == nullptr) PyErr_Clear();
  const std::string_view chosen = name == nullptr ? std::string_view() : name;
  if (chosen == "sweep") return false;
  if (chosen == "buckets") return true;
  if (chosen != "auto") raise_error(PyExc_ValueError, "table must be 'auto', 'sweep' or 'buckets'");
  return buckets_pay(hierarchy, sources, targets);
}

template <class Column>
void put(char* at, std::size_t index, Column value) noexcept {
  // memcpy needs no alignment at the destination and does not treat the char array as an array of
  // Column. The index counts items, not bytes: item 3 of an int64 column starts at byte 24.
  std::memcpy(at + index * sizeof(Column), &value, sizeof(Column));
}

}  // namespace

PyObject* build_hierarchy(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("build_hierarchy", nargs, 2);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    HierarchyLimits limits;
    limits.max_work_per_element = PyFloat_AsDouble(args[1]);
    // -1.0 is also a value the caller may pass, so only a pending error tells a failed conversion
    // from it.
    if (limits.max_work_per_element == -1.0 && PyErr_Occurred()) raise_pending();
    HierarchyOutcome outcome;
    with_lock_released([&](Searches& searches) {
      StartedHierarchyBuild started(*graph, limits, WorkerPool::instance(),
                                    searches.options(std::nullopt).cancel);
      // The outcome is taken only when wait returns true; otherwise it keeps its default state.
      if (searches.wait(started)) outcome = started.take();
    });
    Ref capsule = Ref::borrow(Py_None);
    if (outcome.hierarchy) {
      capsule = capsule_of(std::make_unique<Hierarchy>(std::move(*outcome.hierarchy)));
    }
    Ref declined = checked(PyUnicode_FromStringAndSize(
        outcome.declined.data(), static_cast<Py_ssize_t>(outcome.declined.size())));
    Ref stats = stats_of(outcome.stats,
                         outcome.hierarchy && outcome.hierarchy->whole_weights());
    return checked(PyTuple_Pack(3, capsule.get(), declined.get(), stats.get()));
  });
}

PyObject* hierarchy_parts(PyObject*, PyObject* capsule) {
  return guarded([&]() -> Ref {
    const Hierarchy::Parts& parts = hierarchy_of(capsule).parts();
    // This order is a contract with hierarchy_from_parts, which takes a node count and then these
    // eleven items. A change on one side alone could swap ends and middles unnoticed by the buffer
    // check, as both hold uint32 items.
    Ref items[] = {
        Ref::borrow(parts.whole_weights ? Py_True : Py_False),
        stats_of(parts.stats, parts.whole_weights),
        bytes_of(parts.node_of_position),
        bytes_of(parts.up.offsets),
        bytes_of(parts.up.ends),
        bytes_of(parts.up.weights),
        bytes_of(parts.up.middles),
        bytes_of(parts.down.offsets),
        bytes_of(parts.down.ends),
        bytes_of(parts.down.weights),
        bytes_of(parts.down.middles),
    };
    Ref tuple = checked(PyTuple_New(std::size(items)));
    for (std::size_t i = 0; i < std::size(items); ++i) {
      PyTuple_SET_ITEM(tuple.get(), Py_ssize_t(i), items[i].release());
    }
    return tuple;
  });
}

PyObject* hierarchy_from_parts(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("hierarchy_from_parts", nargs, 12);
    const std::size_t node_count = PyLong_AsSize_t(args[0]);
    if (node_count == std::size_t(-1) && PyErr_Occurred()) raise_pending();
    Hierarchy::Parts parts;
    parts.whole_weights = PyObject_IsTrue(args[1]) == 1;
    parts.stats = stats_from(args[2]);
    parts.node_of_position = items_of<NodeIndex>(args[3], "node_of_position", Element::uint32);
    HierarchyArcs* rows[] = {&parts.up, &parts.down};
    for (int r = 0; r < 2; ++r) {
      // The up row uses arguments 4 to 7 and the down row 8 to 11: for r = 1, the start is 4 + 4 *
      // 1 = 8.
      PyObject* const* at = args + 4 + 4 * r;
      rows[r]->offsets = items_of<std::uint64_t>(at[0], "offsets", Element::uint64);
      rows[r]->ends = items_of<NodeIndex>(at[1], "ends", Element::uint32);
      rows[r]->weights = items_of<double>(at[2], "weights", Element::float64);
      rows[r]->middles = items_of<NodeIndex>(at[3], "middles", Element::uint32);
    }
    auto made = std::make_unique<Hierarchy>(Hierarchy::from_parts(std::move(parts), node_count));
    return capsule_of(std::move(made));
  });
}

PyObject* hierarchy_exact_arcs(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("hierarchy_exact_arcs", nargs, 2);
    std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Hierarchy& hierarchy = hierarchy_of(args[1]);
    std::unique_ptr<ExactHold> hold;
    {
      ReleasedLock released;
      // References may not be counted without the interpreter lock, so the hold starts with an
      // empty Ref and takes the capsule once the lock is back.
      hold = std::make_unique<ExactHold>(graph, Ref(), ExactArcs(*graph, hierarchy));
    }
    hold->hierarchy_capsule = Ref::borrow(args[1]);
    PyObject* capsule = PyCapsule_New(hold.get(), kExactName, [](PyObject* made) {
      std::unique_ptr<ExactHold> owned(
          static_cast<ExactHold*>(PyCapsule_GetPointer(made, kExactName)));
    });
    if (capsule == nullptr) raise_pending();
    hold.release();  // the capsule owns it now
    return Ref::steal(capsule);
  });
}

// Fills out with one row per source, holding one column per target, or per node when targets is
// None. Either bucket tables or sweeps do the work; tables are considered only when there are
// targets, and the exact arcs reach only the sweeps.
PyObject* hierarchy_distances(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("hierarchy_distances", nargs, 7);
    const Hierarchy& hierarchy = hierarchy_of(args[0]);
    const ExactArcs* exact = exact_of(args[5], hierarchy);
    const std::vector<NodeIndex> sources = index_list(args[1], "sources");
    std::optional<std::vector<NodeIndex>> targets;
    if (args[2] != Py_None) targets = index_list(args[2], "targets");
    const std::optional<double> cutoff = cutoff_of(args[3]);
    // Opened outside the lambda, so that the view is given back after the lock has been retaken:
    // releasing a buffer is an interpreter call.
    const Buffer out(args[4], "out", Element::float64, Access::write);
    const std::size_t columns = targets ? targets->size() : hierarchy.node_count();
    // Dividing first shows whether sources times columns would wrap around; a wrapped product
    // could match a small out, and the kernels get a bare pointer without its size. With zero
    // columns the product is zero and the division is skipped.
    if (columns != 0 && sources.size() > std::numeric_limits<std::size_t>::max() / columns) {
      throw std::bad_alloc();
    }
    if (out.size() != sources.size() * columns) {
      raise_error(PyExc_ValueError, "out must hold len(sources) * columns items");
    }
    const bool buckets =
        targets && table_by_buckets(args[6], hierarchy, sources.size(), targets->size());
    with_lock_released([&](Searches& searches) {
      if (buckets) {
        TableDenseRows kernel(out.items<double>().data(), columns, cutoff);
        StartedTable started(hierarchy, sources, *targets, kernel, searches.cancel_flag(),
                             WorkerPool::instance());
        searches.wait(started);
        return;
      }
      const SweepPlan plan = plan_of(hierarchy, targets, exact);
      SweptDenseRows kernel(out.items<double>().data(), cutoff);
      std::optional<ExactSweeps> sweeps;
      if (exact) sweeps.emplace(*exact, WorkerPool::instance().thread_count());
      // Declared last and so destroyed first: the plan, the kernel and the exact sweeps it was
      // handed outlive it. Without exact arcs it gets a null pointer and the sweeps are plain.
      StartedSweeps started(plan, sources, kernel,
                            {searches.options(cutoff).cancel, sweeps ? &*sweeps : nullptr},
                            WorkerPool::instance());
      searches.wait(started);
    });
    return Ref::borrow(Py_None);
  });
}

// The size of the result is not known beforehand, so the rows are first collected in C++, then
// counted, then copied into three arrays in compressed sparse row form. Rows of 2, 0 and 3 entries
// give the row bounds 0, 2, 2, 5 in indptr.
PyObject* hierarchy_sparse_distances(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("hierarchy_sparse_distances", nargs, 6);
    const Hierarchy& hierarchy = hierarchy_of(args[0]);
    const ExactArcs* exact = exact_of(args[4], hierarchy);
    const std::vector<NodeIndex> sources = index_list(args[1], "sources");
    std::optional<std::vector<NodeIndex>> targets;
    if (args[2] != Py_None) targets = index_list(args[2], "targets");
    const std::optional<double> cutoff = cutoff_of(args[3]);
    const std::size_t k = sources.size();
    const std::size_t columns = targets ? targets->size() : hierarchy.node_count();
    const bool buckets = targets && table_by_buckets(args[5], hierarchy, k, targets->size());
    // Both kernels exist so that the code after the search can read from either, but the one not
    // chosen gets zero rows.
    TableSparseRows table(buckets ? k : 0, cutoff);
    SweptSparseRows swept(buckets ? 0 : k, cutoff);
    with_lock_released([&](Searches& searches) {
      if (buckets) {
        StartedTable started(hierarchy, sources, *targets, table, searches.cancel_flag(),
                             WorkerPool::instance());
        searches.wait(started);
        return;
      }
      const SweepPlan plan = plan_of(hierarchy, targets, exact);
      std::optional<ExactSweeps> sweeps;
      if (exact) sweeps.emplace(*exact, WorkerPool::instance().thread_count());
      StartedSweeps started(plan, sources, swept,
                            {searches.options(cutoff).cancel, sweeps ? &*sweeps : nullptr},
                            WorkerPool::instance());
      searches.wait(started);
    });
    auto row = [&](std::size_t i) { return buckets ? table.row(i) : swept.row(i); };
    auto release = [&](std::size_t i) { buckets ? table.release(i) : swept.release(i); };
    std::size_t entries = 0;
    for (std::size_t i = 0; i < k; ++i) entries += row(i).size();
    // Column numbers take 4 bytes while the column count fits in an int32, and 8 beyond that:
    // 2147483647 columns still use 4, one more uses 8.
    const bool wide = columns > std::size_t{std::numeric_limits<std::int32_t>::max()};
    Ref indptr = checked(PyByteArray_FromStringAndSize(nullptr, Py_ssize_t((k + 1) * 8)));
    Ref indices = checked(
        PyByteArray_FromStringAndSize(nullptr, Py_ssize_t(entries * (wide ? 8 : 4))));
    Ref data = checked(PyByteArray_FromStringAndSize(nullptr, Py_ssize_t(entries * 8)));
    {
      ReleasedLock released;  // nobody else holds the new arrays yet
      char* const p = PyByteArray_AS_STRING(indptr.get());
      char* const c = PyByteArray_AS_STRING(indices.get());
      char* const d = PyByteArray_AS_STRING(data.get());
      std::size_t at = 0;
      put<std::int64_t>(p, 0, 0);
      for (std::size_t i = 0; i < k; ++i) {
        for (const Reached& r : row(i)) {
          if (wide) {
            put<std::int64_t>(c, at, std::int64_t(r.target));
          } else {
            put<std::int32_t>(c, at, std::int32_t(r.target));
          }
          put<double>(d, at, r.length);
          ++at;
        }
        // The row has been copied and is not read again. The entries were counted before this
        // loop, because row(i) must not be asked for after its release.
        release(i);
        put<std::int64_t>(p, i + 1, std::int64_t(at));
      }
    }
    return checked(PyTuple_Pack(3, indptr.get(), indices.get(), data.get()));
  });
}

// Folds the distances from each source into one item in each of four output arrays, so the outputs
// grow with the number of sources and not with the nodes. The plan takes no targets, and exact
// arcs change only how the sweeps run.
PyObject* hierarchy_summaries(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("hierarchy_summaries", nargs, 8);
    const Hierarchy& hierarchy = hierarchy_of(args[0]);
    const ExactArcs* exact = exact_of(args[7], hierarchy);
    const std::vector<NodeIndex> sources = index_list(args[1], "sources");
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const Buffer reached(args[3], "reached", Element::uint64, Access::write);
    const Buffer total(args[4], "total", Element::float64, Access::write);
    const Buffer farthest(args[5], "farthest", Element::float64, Access::write);
    const Buffer harmonic(args[6], "harmonic", Element::float64, Access::write);
    // The kernel below gets bare pointers, so the lengths have to be checked here, before the
    // search starts.
    for (const Buffer* out : {&reached, &total, &farthest, &harmonic}) {
      if (out->size() != sources.size()) {
        raise_error(PyExc_ValueError, "each output must hold len(sources) items");
      }
    }
    with_lock_released([&](Searches& searches) {
      const SweepPlan plan(hierarchy);
      SweptSummaries kernel({reached.items<std::uint64_t>().data(), total.items<double>().data(),
                             farthest.items<double>().data(), harmonic.items<double>().data()},
                            cutoff, WorkerPool::instance().thread_count());
      std::optional<ExactSweeps> sweeps;
      if (exact) sweeps.emplace(*exact, WorkerPool::instance().thread_count());
      StartedSweeps started(plan, sources, kernel,
                            {searches.options(cutoff).cancel, sweeps ? &*sweeps : nullptr},
                            WorkerPool::instance());
      searches.wait(started);
    });
    return Ref::borrow(Py_None);
  });
}

}  // namespace corvane::graph_binding
