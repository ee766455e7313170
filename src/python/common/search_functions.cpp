/*
 * Implements the search functions that Python calls on a CompactGraph. Arguments are turned into a
 * shared graph, buffer views and a cutoff while the interpreter lock is held, and output sizes are
 * checked before a search may write. The searches then run with the lock released, on a private
 * copy of the sources, and fill the caller's arrays or rows that are later packed as CSR. Errors
 * travel as C++ exceptions to guarded, which sets the Python exception after the views are gone.
 */
#include "python/common/search_functions.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/graph.hpp"
#include "core/engine/multi_source_summaries.hpp"
#include "core/engine/nearest.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/pool/worker_pool.hpp"
#include "python/common/arguments.hpp"
#include "python/common/buffer.hpp"
#include "python/common/call_guard.hpp"
#include "python/common/compact_graph.hpp"
#include "python/common/searches.hpp"

namespace corvane::graph_binding {
namespace {

// The sources as the searches read them: a copy, which no output can alias.
std::vector<NodeIndex> source_list(const Buffer& sources) {
  // Reading a Buffer's pointer and size needs no interpreter call, so the searches can make this
  // copy without the lock. For table targets the copy also lets the view end before the searches
  // start.
  std::span<const NodeIndex> items = sources.items<const NodeIndex>();
  return {items.begin(), items.end()};
}

// The message shows the formula and both numbers: 3 sources on a graph of 4 nodes with an output
// of 10 items gives "out must hold len(sources) * n = 12 items, not 10".
void expect_size(const Buffer& buffer, const char* name, std::size_t expected,
                 const char* meaning) {
  if (buffer.size() != expected) {
    raise_error(PyExc_ValueError, std::string(name) + " must hold " + meaning + " = " +
                                      std::to_string(expected) + " items, not " +
                                      std::to_string(buffer.size()));
  }
}

Ref new_bytearray(std::size_t bytes) {
  // A larger size would turn negative in the cast below; guarded reports the bad_alloc as
  // MemoryError.
  if (bytes > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
    throw std::bad_alloc();
  }
  // With a null source the bytes are left uninitialised, so the caller must write all of them, as
  // fill_csr does.
  PyObject* made = PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes));
  if (made == nullptr) throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
  return Ref::steal(made);
}

// The index counts items, not bytes: item 2 of an int32 array starts at byte 8. Copying the bytes
// avoids writing through a T pointer into char storage.
template <class T>
void put(char* at, std::size_t index, T value) noexcept {
  std::memcpy(at + index * sizeof(T), &value, sizeof(T));
}

// The rows of a sparse run, laid out as CSR into three bytearrays; each row
// is released once copied.
template <class Column, class Rows>
void fill_csr(Rows& rows, std::size_t count, char* indptr, char* indices, char* data) {
  // Counts the entries written so far, over all rows. Rows of 2, 0 and 1 entries give indptr 0, 2,
  // 2, 3: an empty row repeats the offset, and with no rows the single 0 remains.
  std::size_t at = 0;
  put<std::int64_t>(indptr, 0, 0);
  for (std::size_t i = 0; i < count; ++i) {
    for (const Reached& r : rows.row(i)) {
      put<Column>(indices, at, static_cast<Column>(r.target));
      put<double>(data, at, r.length);
      ++at;
    }
    // Released only after its entries are copied, since r refers into the row. Row sizes must
    // therefore be summed before this function runs, as csr_of does.
    rows.release(i);
    put<std::int64_t>(indptr, i + 1, static_cast<std::int64_t>(at));
  }
}

// The targets of a table: its columns, and a mark on each target for the
// searches to stop at (checked: ValueError for a node outside the graph).
struct TableTargets {
  // Keeps the caller's order and repeats: targets 3, 1, 3 make three columns but mark two nodes,
  // so distinct is 2.
  std::vector<NodeIndex> columns;
  std::vector<std::uint8_t> marks;
  std::size_t distinct = 0;
  // The result points into marks, so the table must outlive the searches that use it.
  TargetStop stop() const noexcept { return TargetStop{marks.data(), distinct}; }
};

// Runs with the lock held, because it opens a view; n is the graph's node count and so the length
// of marks.
TableTargets table_targets(PyObject* object, std::size_t n) {
  const Buffer targets(object, "targets", Element::uint32, Access::read);
  TableTargets table{source_list(targets), std::vector<std::uint8_t>(n, 0)};
  for (NodeIndex target : table.columns) {
    // Checked before the target is used as an index into marks, which has n entries.
    if (target >= n) {
      raise_error(PyExc_ValueError,
                  "target " + std::to_string(target) + " is not a node of the graph");
    }
    // Counted before the mark is set, so a repeated target adds 0. Were repeats counted, the
    // searches would be told to expect more targets than there are marked nodes.
    table.distinct += table.marks[target] == 0 ? 1 : 0;
    table.marks[target] = 1;
  }
  return table;
}

// The rows of a sparse run as CSR parts in three bytearrays (int64 indptr,
// int32 indices unless a column's index needs int64, float64 data).
template <class Rows>
Ref csr_of(Rows& rows, std::size_t k, std::size_t width) {
  // The arrays get their exact size up front, because they are allocated under the lock and filled
  // without it.
  std::size_t entries = 0;
  for (std::size_t i = 0; i < k; ++i) entries += rows.row(i).size();
  // Column indices fit in int32 unless some column's index does not.
  const bool wide = width > std::size_t{std::numeric_limits<std::int32_t>::max()};
  // One offset per row and a closing one: 3 rows take 4 offsets, 32 bytes.
  Ref indptr = new_bytearray((k + 1) * sizeof(std::int64_t));
  // The item size must match the Column type picked for fill_csr below: 3 entries take 12 bytes as
  // int32 and 24 as int64.
  Ref indices = new_bytearray(entries * (wide ? sizeof(std::int64_t) : sizeof(std::int32_t)));
  Ref data = new_bytearray(entries * sizeof(double));
  {
    // Nobody else holds the new arrays yet.
    ReleasedLock released;
    // These pointers stay valid while the arrays are not resized, and the arrays are not handed
    // out until the tuple is returned. The three Refs sit outside this scope, so they are dropped
    // with the lock held even if filling throws.
    char* const p = PyByteArray_AS_STRING(indptr.get());
    char* const c = PyByteArray_AS_STRING(indices.get());
    char* const d = PyByteArray_AS_STRING(data.get());
    if (wide) {
      fill_csr<std::int64_t>(rows, k, p, c, d);
    } else {
      fill_csr<std::int32_t>(rows, k, p, c, d);
    }
  }
  // The tuple takes references of its own, and the three Refs release theirs on return.
  PyObject* triple = PyTuple_Pack(3, indptr.get(), indices.get(), data.get());
  if (triple == nullptr) throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
  return Ref::steal(triple);
}

}  // namespace

// Fills out with one row per source, over all nodes or over the targets' columns only. Sizes are
// checked in either case before the lock is released.
PyObject* distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    // Five arguments pass as they are; any other count is checked against four, which makes the
    // targets optional.
    if (nargs != 5) expect_arguments("distances", nargs, 4);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const Buffer out(args[3], "out", Element::float64, Access::write);
    const std::size_t n = graph->node_count();
    const std::size_t k = sources.size();
    if (nargs == 5 && args[4] != Py_None) {
      // Only the targets' columns, each search stopping once they are settled.
      const TableTargets table = table_targets(args[4], n);
      const std::vector<NodeIndex>& columns = table.columns;
      const std::size_t width = columns.size();
      // The division tests whether k * width would overflow without computing it; a wrapped
      // product could match a small array and let the searches write past its end. A width of 0 is
      // tested first because it cannot divide.
      if (width != 0 && k > std::numeric_limits<std::size_t>::max() / width) throw std::bad_alloc();
      expect_size(out, "out", k * width, "len(sources) * len(targets)");
      with_lock_released([&](Searches& searches) {
        const std::vector<NodeIndex> list = source_list(sources);
        WorkerPool& pool = WorkerPool::instance();
        TargetRows kernel(out.items<double>().data(), columns, n, pool.thread_count());
        // The stop travels in the options, which searches.run does not take: it is given only the
        // cutoff. So the run is started and waited for by hand.
        SourceOptions options = searches.options(cutoff);
        options.stop = table.stop();
        // Declared last, so it is destroyed before the list, kernel and options it was given, also
        // when the wait throws.
        StartedSources started(*graph, list, kernel, options, pool);
        searches.wait(started);
      });
      return Ref::borrow(Py_None);
    }
    // The same overflow test for full rows, with n in place of the number of targets.
    if (n != 0 && k > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
    expect_size(out, "out", k * n, "len(sources) * n");
    with_lock_released([&](Searches& searches) {
      const std::vector<NodeIndex> list = source_list(sources);
      DenseRows kernel(out.items<double>().data(), n);
      searches.run(*graph, list, kernel, cutoff);
    });
    return Ref::borrow(Py_None);
  });
}

// Works as distances does without targets, with a second output of the same shape. Both sizes are
// checked before the searches start, so a refusal leaves both arrays untouched.
PyObject* distances_with_predecessors(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("distances_with_predecessors", nargs, 5);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const Buffer out(args[3], "out", Element::float64, Access::write);
    const Buffer predecessors(args[4], "predecessors", Element::int64, Access::write);
    const std::size_t n = graph->node_count();
    const std::size_t k = sources.size();
    // One test covers both outputs, since each holds k * n items.
    if (n != 0 && k > std::numeric_limits<std::size_t>::max() / n) throw std::bad_alloc();
    expect_size(out, "out", k * n, "len(sources) * n");
    expect_size(predecessors, "predecessors", k * n, "len(sources) * n");
    with_lock_released([&](Searches& searches) {
      const std::vector<NodeIndex> list = source_list(sources);
      DenseRowsWithPredecessors kernel(out.items<double>().data(),
                                       predecessors.items<std::int64_t>().data(), n);
      searches.run(*graph, list, kernel, cutoff);
    });
    return Ref::borrow(Py_None);
  });
}

// Takes all sources together, so the outputs hold one length and one origin per node, n items
// each, however many sources there are. With no product of sizes there is no overflow to test.
PyObject* nearest(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("nearest", nargs, 5);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const Buffer lengths(args[3], "lengths", Element::float64, Access::write);
    const Buffer origins(args[4], "origins", Element::int64, Access::write);
    const std::size_t n = graph->node_count();
    expect_size(lengths, "lengths", n, "n");
    expect_size(origins, "origins", n, "n");
    with_lock_released([&](Searches& searches) {
      const std::vector<NodeIndex> list = source_list(sources);
      // This run takes the cancel flag directly instead of through SourceOptions. It is waited for
      // inside the lambda, while the list is still alive.
      StartedNearest started(*graph, list, cutoff,
                             {lengths.items<double>().data(), origins.items<std::int64_t>().data()},
                             searches.cancel_flag(), WorkerPool::instance());
      searches.wait(started);
    });
    return Ref::borrow(Py_None);
  });
}

// Takes no output array, because the number of entries is known only once the searches are done.
// The rows are collected in C++ memory without the lock, then csr_of sizes and fills the
// bytearrays.
PyObject* sparse_distances(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    if (nargs != 4) expect_arguments("sparse_distances", nargs, 3);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const std::size_t n = graph->node_count();
    const std::size_t k = sources.size();
    if (nargs == 4 && args[3] != Py_None) {
      // Only the targets' columns, each search stopping once they are settled.
      const TableTargets table = table_targets(args[3], n);
      // Declared outside the lambda, so the rows are still there when csr_of reads them
      // afterwards.
      TargetSparseRows rows(k, table.columns, n, WorkerPool::instance().thread_count());
      with_lock_released([&](Searches& searches) {
        const std::vector<NodeIndex> list = source_list(sources);
        SourceOptions options = searches.options(cutoff);
        options.stop = table.stop();
        StartedSources started(*graph, list, rows, options, WorkerPool::instance());
        searches.wait(started);
      });
      // The width here is the number of targets, repeats included, and n in the full case below;
      // csr_of uses it only to choose the index type.
      return csr_of(rows, k, table.columns.size());
    }
    SparseRows rows(k, n, WorkerPool::instance().thread_count());
    with_lock_released([&](Searches& searches) {
      const std::vector<NodeIndex> list = source_list(sources);
      searches.run(*graph, list, rows, cutoff);
    });
    return csr_of(rows, k, n);
  });
}

// Each output holds one item per source, so memory grows with the number of sources and not with
// sources times nodes.
PyObject* summaries(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("summaries", nargs, 7);
    const std::shared_ptr<const Graph> graph = graph_of(module, args[0], "graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const Buffer reached(args[3], "reached", Element::uint64, Access::write);
    const Buffer total(args[4], "total", Element::float64, Access::write);
    const Buffer farthest(args[5], "farthest", Element::float64, Access::write);
    const Buffer harmonic(args[6], "harmonic", Element::float64, Access::write);
    const std::size_t k = sources.size();
    expect_size(reached, "reached", k, "len(sources)");
    expect_size(total, "total", k, "len(sources)");
    expect_size(farthest, "farthest", k, "len(sources)");
    expect_size(harmonic, "harmonic", k, "len(sources)");
    with_lock_released([&](Searches& searches) {
      const std::vector<NodeIndex> list = source_list(sources);
      // The order matters: total, farthest and harmonic are all pointers to double, so swapping
      // two would still compile and fill the wrong arrays.
      const Summaries::Outputs outputs{
          reached.items<std::uint64_t>().data(), total.items<double>().data(),
          farthest.items<double>().data(), harmonic.items<double>().data()};
      // The graph, the sources and the cutoff decide between one run that takes many sources
      // together and a separate search per source. Both are given the same outputs.
      if (searches_at_once_pay(*graph, list, cutoff)) {
        StartedMultiSourceSummaries started(*graph, list, outputs, searches.options(cutoff),
                                            WorkerPool::instance());
        searches.wait(started);
      } else {
        Summaries kernel(outputs);
        searches.run(*graph, list, kernel, cutoff);
      }
    });
    return Ref::borrow(Py_None);
  });
}

// The pool is reached inside guarded, so an error thrown on the way becomes a Python exception
// instead of crossing into the interpreter.
PyObject* thread_count(PyObject*, PyObject*) {
  return guarded([&]() -> Ref {
    PyObject* count = PyLong_FromUnsignedLong(WorkerPool::instance().thread_count());
    if (count == nullptr) throw RaisedException{Ref::steal(PyErr_GetRaisedException())};
    return Ref::steal(count);
  });
}

}  // namespace corvane::graph_binding
