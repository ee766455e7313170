// Rows of lengths (and of paths) as labelled dicts, in the order a caller's
// own Dijkstra (or breadth-first search) finishes their nodes: what
// networkx's all-pairs generators yield, made at native speed.
//
// That order is the search's own but for ties: a heap that pops equal
// lengths by push order finishes them in the order of (the position of the
// node that first pushed the final length, that arc's position). Each row is
// searched with the fast frontier and its tied runs are then sorted by that
// key, read off the in-arcs of each tied node; where ties can hang on each
// other (zero-length arcs, infinite lengths) the row is searched again with
// the exact frontier instead. A breadth-first search already finishes its
// nodes level by level in adjacency order, as networkx's does.
//
// A CompactGraph's graph is shared, with a label per node and its in-arcs
// (`row_graph`); each block of sources is then started on the pool
// (`start_rows`), which returns at once, so that the caller can turn the
// block before into dicts while the next one is searched. The rows
// of a block are kept as (node, length) in finish order, and `labelled_rows`
// waits for them (the lock released, signals answered) and makes each row a
// dict keyed by the caller's labels, freeing it as it goes. Labelled graphs
// and runs are capsules: they need no type of their own, and a run that is dropped
// unfinished is told to stop and waited for.
//
// Paths. Once a row is in finish order, the search's relaxations are
// replayed along it: each node in turn offers its length plus an arc to every
// node finished after it, and a node takes an offer when it is its first or
// strictly shorter than the one it holds. That is networkx's own rule, so
// each node gets networkx's predecessor (the first node whose arc gave it its
// final length), and the order of first offers is the order in which
// networkx's Dijkstra first pushes the nodes (the key order of its paths
// dict up to networkx 3.5; later releases list them in finish order).
// A node's path is its predecessor's path and itself, made as a new list.
#include "python/corvane_networkx/labelled_rows.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/per_worker.hpp"
#include "core/engine/search.hpp"
#include "core/failure/failure.hpp"
#include "core/pool/worker_pool.hpp"
#include "python/common/arguments.hpp"
#include "python/common/buffer.hpp"
#include "python/common/call_guard.hpp"
#include "python/common/compact_graph.hpp"
#include "python/common/presized_dict.hpp"
#include "python/common/released_lock.hpp"

namespace corvane::graph_binding {
namespace {

constexpr const char* kGraphName = "corvane_networkx._native.row_graph";
constexpr const char* kRunName = "corvane_networkx._native.rows_run";
// Ctrl-C should end a wait within about a tenth of a second.
constexpr std::chrono::milliseconds kSignalPoll{50};
// Whole lengths below this share one object per value within a block.
constexpr std::size_t kSharedValues = std::size_t{1} << 17;

// An arc as its head sees it: where it comes from, and its index among all arcs.
struct InArc {
  NodeIndex tail;
  std::size_t arc;
};

// A graph to search, the label of each of its nodes and, when weighted, the
// in-arcs of each node (those of node v at in_arcs[in_offsets[v] ..
// in_offsets[v + 1])). Its labels are released with the capsule that holds
// it, the lock held.
struct LabelledGraph {
  std::shared_ptr<const Graph> graph;
  std::vector<Ref> labels;
  std::vector<std::size_t> in_offsets;
  std::vector<InArc> in_arcs;
  bool zero_length_arc = false;
  // Every label an exact int or str: hashing and comparing them runs no
  // Python code, so filling dicts keyed by them cannot let another thread in.
  bool plain_labels = true;

  void index_in_arcs() {
    if (graph->unweighted()) return;
    const std::size_t n = graph->node_count();
    const std::size_t* rows = graph->row_begins();
    const NodeIndex* heads = graph->arc_targets();
    const double* weights = graph->arc_weights();
    in_offsets.assign(n + 1, 0);
    for (std::size_t arc = 0; arc < graph->arc_count(); ++arc) {
      ++in_offsets[std::size_t{heads[arc]} + 1];
      if (weights[arc] == 0.0) zero_length_arc = true;
    }
    for (std::size_t v = 0; v < n; ++v) in_offsets[v + 1] += in_offsets[v];
    in_arcs.resize(graph->arc_count());
    std::vector<std::size_t> next(in_offsets.begin(), in_offsets.end() - 1);
    for (std::size_t tail = 0; tail < n; ++tail) {
      for (std::size_t arc = rows[tail]; arc < rows[tail + 1]; ++arc) {
        in_arcs[next[heads[arc]]++] = InArc{static_cast<NodeIndex>(tail), arc};
      }
    }
  }
};

// Keeps each source's reached nodes in the order networkx's search finishes
// them.
// The paths of one row: per row position, the position of its node's
// predecessor (the source: its own), and the positions in the order of first
// offers (the source first).
struct RowPaths {
  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> offered;
  std::size_t items = 0;  // the lengths of all its paths, in nodes
};

class FinishOrderRows final : public SourceKernel {
 public:
  FinishOrderRows(const LabelledGraph& graph, std::size_t count, std::optional<double> cutoff,
                  bool paths)
      : graph_(graph), cutoff_(cutoff), rows_(count), paths_(paths ? count : 0),
        scratch_(WorkerPool::instance().thread_count()) {}

  void take(std::size_t position, NodeIndex source, const ReachedView& reached) override {
    std::vector<Reached>& row = rows_[position];
    row.reserve(reached.size());
    reached.for_each([&](NodeIndex node, double length) { row.push_back(Reached{node, length}); });
    if (graph_.graph->unweighted() && paths_.empty()) return;
    Scratch& scratch = scratch_.for_current_worker();
    if (!graph_.graph->unweighted() && !put_ties_in_push_order(row, scratch)) {
      row.clear();
      scratch.search.run(*graph_.graph, source, cutoff_, row, 1, FrontierChoice::exact);
    }
    if (!paths_.empty()) trace_paths(row, scratch, paths_[position]);
  }

  std::vector<Reached>& row(std::size_t position) noexcept { return rows_[position]; }
  bool has_paths() const noexcept { return !paths_.empty(); }
  RowPaths& paths(std::size_t position) noexcept { return paths_[position]; }

 private:
  static constexpr std::size_t kUnplaced = std::numeric_limits<std::size_t>::max();

  // Orders a tied node: the row position of the node that first pushed its
  // length, then the index of that arc.
  struct Tied {
    std::size_t pusher;
    std::size_t arc;
    NodeIndex node;
    bool operator<(const Tied& other) const noexcept {
      return pusher != other.pusher ? pusher < other.pusher : arc < other.arc;
    }
  };

  struct Scratch {
    std::vector<std::size_t> position;  // per node: its place in the row, or kUnplaced
    std::vector<Tied> tied;
    std::vector<double> offer;    // per row position: the length offered so far
    std::vector<std::size_t> depth;  // per row position: the nodes on its path less one
    SearchState search;
  };

  // Places every node of `row`; they are unplaced again on the way out.
  struct Placed {
    std::vector<std::size_t>& position;
    const std::vector<Reached>& row;
    Placed(std::vector<std::size_t>& position, const std::vector<Reached>& row,
           std::size_t node_count)
        : position(position), row(row) {
      if (position.size() < node_count) position.resize(node_count, kUnplaced);
      for (std::size_t i = 0; i < row.size(); ++i) position[row[i].target] = i;
    }
    ~Placed() {
      for (const Reached& r : row) position[r.target] = kUnplaced;
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
  };

  // Replays the relaxations along `row` (in finish order): see the top of
  // this file.
  void trace_paths(const std::vector<Reached>& row, Scratch& scratch, RowPaths& out) const {
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    const std::size_t size = row.size();
    if (size >= kNone) throw std::length_error("a row too long for its paths");
    out.before.assign(size, kNone);
    out.offered.clear();
    out.offered.reserve(size);
    scratch.offer.resize(size);
    scratch.depth.resize(size);
    if (size == 0) return;
    const Placed placed(scratch.position, row, graph_.graph->node_count());
    const std::size_t* const position = scratch.position.data();
    const std::size_t* const rows = graph_.graph->row_begins();
    const NodeIndex* const heads = graph_.graph->arc_targets();
    const double* const weights = graph_.graph->unweighted() ? nullptr : graph_.graph->arc_weights();
    out.before[0] = 0;
    out.offered.push_back(0);
    scratch.depth[0] = 0;
    std::size_t items = 1;
    for (std::size_t p = 0; p < size; ++p) {
      const NodeIndex v = row[p].target;
      if (p > 0) {
        if (out.before[p] == kNone) raise_failure(std::string(kMissingValueMessage));
        scratch.depth[p] = scratch.depth[out.before[p]] + 1;
        items += scratch.depth[p] + 1;
      }
      const double length = row[p].length;
      for (std::size_t arc = rows[v]; arc < rows[std::size_t{v} + 1]; ++arc) {
        const std::size_t q = position[heads[arc]];
        if (q == kUnplaced || q <= p) continue;  // unreached, or finished before
        const double offer = length + (weights != nullptr ? weights[arc] : 1.0);
        if (cutoff_ && offer > *cutoff_) continue;
        if (out.before[q] == kNone) {
          out.offered.push_back(static_cast<std::uint32_t>(q));
        } else if (!(offer < scratch.offer[q])) {
          continue;
        }
        out.before[q] = static_cast<std::uint32_t>(p);
        scratch.offer[q] = offer;
      }
    }
    out.items = items;
  }

  // Sorts each run of equal lengths into push order; false when that cannot
  // be read off the lengths (the row must then be searched exactly).
  bool put_ties_in_push_order(std::vector<Reached>& row, Scratch& scratch) const {
    const std::size_t size = row.size();
    std::size_t first_tie = 1;
    while (first_tie < size && row[first_tie].length != row[first_tie - 1].length) ++first_tie;
    if (first_tie >= size) return true;
    if (graph_.zero_length_arc) return false;
    std::vector<std::size_t>& position = scratch.position;
    const Placed placed(position, row, graph_.graph->node_count());

    const double* const weights = graph_.graph->arc_weights();
    for (std::size_t i = first_tie - 1; i < size;) {
      const double length = row[i].length;
      std::size_t end = i + 1;
      while (end < size && row[end].length == length) ++end;
      if (end - i > 1) {
        // Infinite lengths can be pushed by nodes of the same run.
        if (!(length < std::numeric_limits<double>::infinity())) return false;
        scratch.tied.clear();
        for (std::size_t k = i; k < end; ++k) {
          const NodeIndex node = row[k].target;
          Tied best{kUnplaced, 0, node};
          for (std::size_t a = graph_.in_offsets[node]; a < graph_.in_offsets[node + 1]; ++a) {
            const InArc in = graph_.in_arcs[a];
            const std::size_t from = position[in.tail];
            // Only a node finished before this run can push this length
            // along an arc of nonzero length.
            if (from >= i || row[from].length + weights[in.arc] != length) continue;
            const Tied candidate{from, in.arc, node};
            if (candidate < best) best = candidate;
          }
          if (best.pusher == kUnplaced) return false;
          scratch.tied.push_back(best);
        }
        std::sort(scratch.tied.begin(), scratch.tied.end());
        for (std::size_t k = i; k < end; ++k) {
          row[k].target = scratch.tied[k - i].node;
          position[row[k].target] = k;
        }
      }
      i = end;
    }
    return true;
  }

  const LabelledGraph& graph_;
  std::optional<double> cutoff_;
  std::vector<std::vector<Reached>> rows_;
  std::vector<RowPaths> paths_;  // one per row when paths are asked for, else none
  PerWorker<Scratch> scratch_;
};

// The searches of one block, from the moment they are started until the
// capsule that holds them goes.
class RowsRun {
 public:
  RowsRun(PyObject* graph_capsule, const LabelledGraph& graph, std::vector<NodeIndex> sources,
          std::optional<double> cutoff, bool paths)
      : graph_capsule_(Ref::borrow(graph_capsule)), graph_(graph), sources_(std::move(sources)),
        rows_(graph, sources_.size(), cutoff, paths) {
    started_.emplace(*graph.graph, sources_, rows_, SourceOptions{cutoff, &cancel_},
                     WorkerPool::instance());
  }
  // Runs with the lock held (a capsule's destructor): the workers never take
  // it, so waiting for the source each of them is on cannot deadlock.
  ~RowsRun() {
    cancel_.store(true, std::memory_order_relaxed);
    started_.reset();
  }
  RowsRun(const RowsRun&) = delete;
  RowsRun& operator=(const RowsRun&) = delete;

  // Waits for every search (the lock released), answering signals; a
  // signal's exception or the run's failure continues from here. One thread
  // at a time.
  void wait() {
    if (done_) return;
    if (waiting_.exchange(true)) {
      raise_error(PyExc_RuntimeError, "another thread is waiting for these rows");
    }
    struct Unmark {
      std::atomic<bool>& waiting;
      ~Unmark() { waiting.store(false); }
    } unmark{waiting_};
    Ref interrupted;
    {
      ReleasedLock released;
      while (!started_->wait_for(kSignalPoll)) {
        released.with_lock([&] {
          if (PyErr_CheckSignals() != 0) interrupted = Ref::steal(PyErr_GetRaisedException());
        });
        if (interrupted) {
          cancel_.store(true, std::memory_order_relaxed);
          break;
        }
      }
      if (interrupted) {
        try {
          started_->wait();
        } catch (...) {
          // The signal's exception is what the caller gets.
        }
      }
    }
    if (interrupted) {
      started_.reset();
      done_ = true;
      failed_ = true;
      throw RaisedException{std::move(interrupted)};
    }
    done_ = true;
    try {
      started_->wait();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }

  std::size_t size() const noexcept { return sources_.size(); }
  bool failed() const noexcept { return failed_; }
  FinishOrderRows& rows() noexcept { return rows_; }
  const std::vector<Ref>& labels() const noexcept { return graph_.labels; }
  bool plain_labels() const noexcept { return graph_.plain_labels; }

 private:
  Ref graph_capsule_;  // keeps the graph searched alive
  const LabelledGraph& graph_;
  std::vector<NodeIndex> sources_;
  FinishOrderRows rows_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> waiting_{false};
  bool done_ = false;
  bool failed_ = false;
  std::optional<StartedSources> started_;  // last: goes first, waiting
};

template <class T>
T& capsule_item(PyObject* capsule, const char* name, const char* what) {
  if (!PyCapsule_IsValid(capsule, name)) {
    raise_error(PyExc_TypeError, std::string("expected a ") + what + " made by this module");
  }
  return *static_cast<T*>(PyCapsule_GetPointer(capsule, name));
}

// A capsule's destructor: takes the item back into an owner that ends it.
template <class T>
void destroy_capsule_item(PyObject* capsule, const char* name) noexcept {
  std::unique_ptr<T> owned(static_cast<T*>(PyCapsule_GetPointer(capsule, name)));
}

template <class T>
Ref capsule_of(std::unique_ptr<T> item, const char* name, PyCapsule_Destructor destructor) {
  PyObject* capsule = PyCapsule_New(item.get(), name, destructor);
  if (capsule == nullptr) raise_pending();
  item.release();  // the capsule owns it now
  return Ref::steal(capsule);
}

// The values of one block's dicts: the int 0 of each source, then a new
// float (or int) per length, but one object shared by every length of the
// same small whole value (int lengths, and float lengths of road networks
// measured in whole metres): fewer objects made and held.
class Values {
 public:
  explicit Values(bool ints) : ints_(ints) {}

  // A borrowed reference: the source's own entry.
  PyObject* zero() {
    if (!zero_) zero_ = made(PyLong_FromLong(0));
    return zero_.get();
  }

  // A new reference.
  PyObject* of(double length) {
    if (length < static_cast<double>(kSharedValues) && !std::signbit(length)) {
      const auto whole = static_cast<std::size_t>(length);
      if (static_cast<double>(whole) == length) {
        PyObject* value = shared(whole);
        Py_INCREF(value);
        return value;
      }
    }
    return made(ints_ ? PyLong_FromDouble(length) : PyFloat_FromDouble(length)).release();
  }

 private:
  static Ref made(PyObject* object) {
    if (object == nullptr) raise_pending();
    return Ref::steal(object);
  }

  // A borrowed reference, kept for the block.
  PyObject* shared(std::size_t whole) {
    if (whole >= cache_.size()) cache_.resize(whole + 1);
    if (!cache_[whole]) {
      cache_[whole] = made(ints_ ? PyLong_FromSize_t(whole) : PyFloat_FromDouble(static_cast<double>(whole)));
    }
    return cache_[whole].get();
  }

  bool ints_;
  Ref zero_;
  std::vector<Ref> cache_;
};

// Row `row` as a dict of label -> length, the source's own entry the int 0.
Ref labelled(const std::vector<Reached>& row, const std::vector<Ref>& labels, Values& values) {
  Ref dict = Ref::steal(binding::new_presized_dict(row.size()));
  if (!dict) raise_pending();
  bool first = true;
  for (const Reached& r : row) {
    Ref value = first ? Ref::borrow(values.zero()) : Ref::steal(values.of(r.length));
    first = false;
    if (PyDict_SetItem(dict.get(), labels[r.target].get(), value.get()) != 0) raise_pending();
  }
  return dict;
}

// Row `row` as a dict of label -> path (a new list of labels, from the
// source), keyed in finish order or, with `push_order`, in the order of first
// offers.
Ref labelled_paths_of(const std::vector<Reached>& row, const RowPaths& paths,
                      const std::vector<Ref>& labels, bool push_order) {
  Ref dict = Ref::steal(binding::new_presized_dict(row.size()));
  if (!dict) raise_pending();
  std::vector<Ref> lists(row.size());
  for (std::size_t p = 0; p < row.size(); ++p) {
    PyObject* label = labels[row[p].target].get();
    const Py_ssize_t before = p == 0 ? 0 : PyList_GET_SIZE(lists[paths.before[p]].get());
    Ref list = Ref::steal(PyList_New(before + 1));
    if (!list) raise_pending();
    if (p > 0) {
      PyObject* const from = lists[paths.before[p]].get();
      for (Py_ssize_t i = 0; i < before; ++i) {
        PyObject* const item = PyList_GET_ITEM(from, i);
        Py_INCREF(item);
        PyList_SET_ITEM(list.get(), i, item);
      }
    }
    Py_INCREF(label);
    PyList_SET_ITEM(list.get(), before, label);
    lists[p] = std::move(list);
  }
  if (push_order) {
    for (const std::uint32_t p : paths.offered) {
      if (PyDict_SetItem(dict.get(), labels[row[p].target].get(), lists[p].get()) != 0) raise_pending();
    }
  } else {
    for (std::size_t p = 0; p < row.size(); ++p) {
      if (PyDict_SetItem(dict.get(), labels[row[p].target].get(), lists[p].get()) != 0) raise_pending();
    }
  }
  return dict;
}

// Holds the cyclic collector off while one block's lists are made, when it
// was on: the lists are new, hold only labels and cannot be garbage, and a
// collection every few thousand of them would walk them again and again.
// Only where nothing in the block runs Python code (plain labels), so that
// no other thread can turn the collector on or off meanwhile.
class CollectorPaused {
 public:
  explicit CollectorPaused(bool pause) noexcept : paused_(pause && PyGC_Disable() != 0) {}
  ~CollectorPaused() {
    if (paused_) PyGC_Enable();
  }
  CollectorPaused(const CollectorPaused&) = delete;
  CollectorPaused& operator=(const CollectorPaused&) = delete;

 private:
  bool paused_;
};

RowsRun& finished_run(PyObject* capsule) {
  RowsRun& run = capsule_item<RowsRun>(capsule, kRunName, "run of rows");
  run.wait();
  if (run.failed()) raise_error(PyExc_RuntimeError, "the searches of these rows did not end");
  return run;
}

}  // namespace

PyObject* row_graph(PyObject* module, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("row_graph", nargs, 2);
    auto graph = std::make_unique<LabelledGraph>(
        LabelledGraph{graph_of(module, args[0], "graph"), {}, {}, {}});
    if (!PyList_Check(args[1])) raise_error(PyExc_TypeError, "labels must be a list");
    const Py_ssize_t count = PyList_GET_SIZE(args[1]);
    if (static_cast<std::size_t>(count) != graph->graph->node_count()) {
      raise_error(PyExc_ValueError, "labels must hold one label per node");
    }
    graph->labels.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* label = PyList_GET_ITEM(args[1], i);
      graph->plain_labels = graph->plain_labels && (PyLong_CheckExact(label) || PyUnicode_CheckExact(label));
      graph->labels.push_back(Ref::borrow(label));
    }
    graph->index_in_arcs();
    return capsule_of(std::move(graph), kGraphName, [](PyObject* capsule) {
      destroy_capsule_item<LabelledGraph>(capsule, kGraphName);
    });
  });
}

PyObject* start_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("start_rows", nargs, 4);
    const LabelledGraph& graph = capsule_item<LabelledGraph>(args[0], kGraphName, "row graph");
    const Buffer sources(args[1], "sources", Element::uint32, Access::read);
    const std::optional<double> cutoff = cutoff_of(args[2]);
    const int paths = PyObject_IsTrue(args[3]);
    if (paths < 0) raise_pending();
    std::span<const NodeIndex> items = sources.items<const NodeIndex>();
    auto run = std::make_unique<RowsRun>(args[0], graph,
                                         std::vector<NodeIndex>(items.begin(), items.end()), cutoff,
                                         paths != 0);
    return capsule_of(std::move(run), kRunName,
                      [](PyObject* capsule) { destroy_capsule_item<RowsRun>(capsule, kRunName); });
  });
}

PyObject* wait_rows(PyObject*, PyObject* run) {
  return guarded([&]() -> Ref {
    capsule_item<RowsRun>(run, kRunName, "run of rows").wait();
    return Ref::borrow(Py_None);
  });
}

PyObject* labelled_rows(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("labelled_rows", nargs, 2);
    const int ints = PyObject_IsTrue(args[1]);
    if (ints < 0) raise_pending();
    RowsRun& run = finished_run(args[0]);
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(run.size())));
    if (!out) raise_pending();
    Values values(ints != 0);
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::vector<Reached>& row = run.rows().row(i);
      Ref dict = labelled(row, run.labels(), values);
      std::vector<Reached>().swap(row);  // gone once its dict exists
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), dict.release());
    }
    return out;
  });
}

}  // namespace corvane::graph_binding

namespace corvane::graph_binding {

PyObject* labelled_paths(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&]() -> Ref {
    expect_arguments("labelled_paths", nargs, 3);
    const int push_order = PyObject_IsTrue(args[1]);
    if (push_order < 0) raise_pending();
    const bool with_lengths = args[2] != Py_None;
    const int ints = with_lengths ? PyObject_IsTrue(args[2]) : 0;
    if (ints < 0) raise_pending();
    RowsRun& run = finished_run(args[0]);
    if (!run.rows().has_paths()) raise_error(PyExc_ValueError, "these rows were searched without paths");
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(run.size())));
    if (!out) raise_pending();
    Values values(ints != 0);
    const CollectorPaused paused(run.plain_labels());
    for (std::size_t i = 0; i < run.size(); ++i) {
      std::vector<Reached>& row = run.rows().row(i);
      RowPaths& paths = run.rows().paths(i);
      Ref item = labelled_paths_of(row, paths, run.labels(), push_order != 0);
      if (with_lengths) {
        Ref lengths = labelled(row, run.labels(), values);
        PyObject* pair = PyTuple_Pack(2, lengths.get(), item.get());
        if (pair == nullptr) raise_pending();
        item = Ref::steal(pair);
      }
      std::vector<Reached>().swap(row);  // gone once its dicts exist
      std::vector<std::uint32_t>().swap(paths.before);
      std::vector<std::uint32_t>().swap(paths.offered);
      PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return out;
  });
}

PyObject* path_sizes(PyObject*, PyObject* run_capsule) {
  return guarded([&]() -> Ref {
    RowsRun& run = finished_run(run_capsule);
    std::size_t entries = 0;
    std::size_t items = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
      entries += run.rows().row(i).size();
      if (run.rows().has_paths()) items += run.rows().paths(i).items;
    }
    PyObject* sizes = Py_BuildValue("(nn)", static_cast<Py_ssize_t>(entries), static_cast<Py_ssize_t>(items));
    if (sizes == nullptr) raise_pending();
    return Ref::steal(sizes);
  });
}

}  // namespace corvane::graph_binding
