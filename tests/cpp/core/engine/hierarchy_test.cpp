/*
 * Builds contraction hierarchies over small graphs and holds their answers against Dijkstra's.
 * Graphs come from grid or from hand-written rows through graph_of, dijkstra collects the plain
 * searches' answers in a Reference, and built makes the hierarchy. expect_same_as_dijkstra then
 * runs the dense, sparse, summary and target sweeps, and the bucket tables when the weights are
 * whole, and compares bits. Float weights match to the bit only through ExactSweeps; a plain sweep
 * is held to a relative error instead. Further tests cover declined builds, cancellation and
 * refused input.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/engine/for_each_source.hpp"
#include "core/engine/graph.hpp"
#include "core/engine/hierarchy.hpp"
#include "core/engine/hierarchy_build.hpp"
#include "core/engine/hierarchy_many_to_many.hpp"
#include "core/engine/hierarchy_repair.hpp"
#include "core/engine/hierarchy_sweep.hpp"
#include "core/engine/vector_width.hpp"
#include "core/engine/row_kernels.hpp"
#include "core/engine/summary_kernel.hpp"
#include "core/pool/worker_pool.hpp"

namespace corvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

using Rows = std::vector<std::vector<Neighbour>>;

// Row v becomes node v and its arcs keep their order. An empty row repeats the previous offset and
// gives a node without outgoing arcs.
Graph graph_of(const Rows& rows) {
  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  std::vector<double> weights;
  for (const auto& row : rows) {
    for (const Neighbour& arc : row) {
      targets.push_back(arc.target);
      weights.push_back(arc.weight);
    }
    offsets.push_back(targets.size());
  }
  return Graph::from_arcs(offsets, targets, std::span<const double>(weights));
}

struct GridShape {
  std::uint32_t side;
  bool directed;
  double removed;  // share of grid edges left out
  int max_weight;  // whole weights 0 .. max_weight, or real ones when 0
  bool extras;     // parallel arcs, self-loops, infinite arcs, isolated nodes
};

std::string name_of(const GridShape& s) {
  return std::to_string(s.side) + "x" + std::to_string(s.side) +
         (s.directed ? " directed" : " undirected") + " removed " + std::to_string(s.removed) +
         " weights " + (s.max_weight > 0 ? "0.." + std::to_string(s.max_weight) : "real") +
         (s.extras ? " with extras" : "");
}

// A road-like grid: each node joined to its right and lower neighbours in
// both directions (with one weight, or two independent ones and some arcs
// one way only when directed), some edges removed.
Rows grid(const GridShape& shape, std::uint64_t seed) {
  // One generator draws removals, directions and weights in turn, so shape and seed fix the graph,
  // and an added or moved draw changes everything drawn after it.
  std::mt19937_64 rng(seed);
  auto weight = [&] {
    // The maximum is included: max_weight 10 gives 0 to 10. Zero weights are therefore common, and
    // they make different paths tie.
    if (shape.max_weight > 0) return double(rng() % std::uint64_t(shape.max_weight + 1));
    return std::uniform_real_distribution<double>(0.5, 10.0)(rng);
  };
  auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
  const std::uint32_t side = shape.side;
  const std::uint32_t isolated = shape.extras ? 3 : 0;
  Rows rows(std::size_t{side} * side + isolated);
  auto join = [&](NodeIndex a, NodeIndex b) {
    if (chance(shape.removed)) return;
    const double w = weight();
    if (!shape.directed) {
      rows[a].push_back({b, w});
      rows[b].push_back({a, w});
      return;
    }
    // Each direction is dropped on its own, so a directed pair may keep both arcs, one or none.
    // The way back draws its own weight.
    if (!chance(0.15)) rows[a].push_back({b, w});
    if (!chance(0.15)) rows[b].push_back({a, weight()});
  };
  for (std::uint32_t r = 0; r < side; ++r) {
    for (std::uint32_t c = 0; c < side; ++c) {
      const NodeIndex node = r * side + c;
      // Joining only to the right and downwards visits each grid edge once; join itself adds the
      // opposite arc.
      if (c + 1 < side) join(node, node + 1);
      if (r + 1 < side) join(node, node + side);
    }
  }
  if (shape.extras) {
    // n leaves out the three nodes appended after the grid, so no jump touches them and they stay
    // isolated.
    const NodeIndex n = side * side;
    for (int i = 0; i < 20; ++i) {
      const NodeIndex a = NodeIndex(rng() % n);
      const NodeIndex b = NodeIndex(rng() % n);
      rows[a].push_back({b, weight()});        // a long jump, maybe parallel
      rows[a].push_back({a, weight()});        // a self-loop
      rows[b].push_back({a, kInf});            // an infinite arc
      // Repeats the target of the row's first arc, so parallel arcs are certain here and not left
      // to chance.
      if (!rows[a].empty()) rows[a].push_back({rows[a].front().target, weight() + 1});
    }
  }
  return rows;
}

// Dijkstra's answers for every source, through the engine's own kernels.
struct Reference {
  // One row of n lengths per source: the length from source i to node t is at i * n + t.
  std::vector<double> dense;
  // One row per source, in the order SparseRows lists the reached nodes; the sweeps have to
  // reproduce that order.
  std::vector<std::vector<Reached>> sparse;
  std::vector<std::uint64_t> reached;
  std::vector<double> total, farthest, harmonic;
};

Reference dijkstra(const Graph& graph, std::span<const NodeIndex> sources,
                   std::optional<double> cutoff, WorkerPool& pool) {
  const std::size_t n = graph.node_count();
  Reference ref;
  // DenseRows gets a bare pointer into this vector, so it must have its full size before the
  // search and must not grow during it.
  ref.dense.resize(sources.size() * n);
  DenseRows dense(ref.dense.data(), n);
  for_each_source(graph, sources, dense, {cutoff}, pool);
  SparseRows sparse(sources.size(), n, pool.thread_count());
  for_each_source(graph, sources, sparse, {cutoff}, pool);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // Copied out, because the SparseRows object ends with this function while the reference is
    // returned.
    ref.sparse.emplace_back(sparse.row(i).begin(), sparse.row(i).end());
  }
  ref.reached.resize(sources.size());
  ref.total.resize(sources.size());
  ref.farthest.resize(sources.size());
  ref.harmonic.resize(sources.size());
  // The four outputs are also passed as bare pointers, one entry per source, hence the resizes
  // above.
  Summaries summaries({ref.reached.data(), ref.total.data(), ref.farthest.data(),
                       ref.harmonic.data()});
  for_each_source(graph, sources, summaries, {cutoff}, pool);
  return ref;
}

// Comparing bits tells 0.0 from -0.0 and lets equal infinities match. It stops at the first
// difference, so the message names the lowest wrong entry.
testing::AssertionResult same_bits(std::span<const double> got, std::span<const double> expected,
                                   const char* what) {
  if (got.size() != expected.size()) return testing::AssertionFailure() << what << ": sizes";
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(expected[i])) {
      return testing::AssertionFailure()
             << what << " entry " << i << " is " << got[i] << ", Dijkstra's " << expected[i];
    }
  }
  return testing::AssertionSuccess();
}

// For graphs that are expected to contract well. Tests that expect a decline call build_hierarchy
// themselves, since they need the reason it gives.
Hierarchy built(const Graph& graph, WorkerPool& pool) {
  HierarchyOutcome outcome = build_hierarchy(graph, {}, pool);
  if (!outcome.hierarchy) ADD_FAILURE() << "declined: " << outcome.declined;
  return std::move(*outcome.hierarchy);
}

// Tables by buckets, dense and sparse, to target lists with repeats, out of
// order, holding sources, and of one node or none.
void expect_buckets_same_as_dijkstra(const Hierarchy& hierarchy,
                                     std::span<const NodeIndex> sources, const Reference& ref,
                                     std::optional<double> cutoff, std::size_t n,
                                     WorkerPool& pool) {
  std::vector<std::vector<NodeIndex>> target_lists = {
      {NodeIndex(n - 1), 0, NodeIndex(n / 2), 0, NodeIndex(n / 3)}, {NodeIndex(n / 2)}, {}};
  if (!sources.empty()) target_lists.push_back({sources.back(), sources.front(), sources.back()});
  std::vector<NodeIndex> every(n);
  // All nodes in reverse order, so that taking a column number for a node number shows up as wrong
  // lengths.
  for (NodeIndex v = 0; v < n; ++v) every[v] = NodeIndex(n - 1 - v);
  target_lists.push_back(every);
  for (const std::vector<NodeIndex>& targets : target_lists) {
    SCOPED_TRACE("buckets toward " + std::to_string(targets.size()) + " targets");
    std::vector<double> expected;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // The expected table is picked out of the dense reference column by column, so a repeated
      // target simply repeats its column.
      for (NodeIndex t : targets) expected.push_back(ref.dense[i * n + t]);
    }
    // Weights are never negative, so -1.0 cannot be a length, and an entry that was never written
    // fails the comparison.
    std::vector<double> table(sources.size() * targets.size(), -1.0);
    TableDenseRows dense(table.data(), targets.size(), cutoff);
    table_through_buckets(hierarchy, sources, targets, dense, pool);
    EXPECT_TRUE(same_bits(table, expected, "buckets"));

    TableSparseRows sparse(sources.size(), cutoff);
    table_through_buckets(hierarchy, sources, targets, sparse, pool);
    for (std::size_t i = 0; i < sources.size(); ++i) {
      // Spreads the sparse row over all columns, with infinity for those it leaves out, so it can
      // be compared like a dense one. Here target is a column number, not a node, and the order of
      // the entries does not matter.
      std::vector<double> row(targets.size(), kInf);
      for (const Reached& r : sparse.row(i)) {
        ASSERT_LT(r.target, targets.size());
        ASSERT_TRUE(std::isinf(row[r.target])) << "a column twice in sparse row " << i;
        ASSERT_FALSE(std::isinf(r.length));
        row[r.target] = r.length;
      }
      EXPECT_TRUE(same_bits(row, std::span(expected).subspan(i * targets.size(), targets.size()),
                            "sparse buckets"));
    }
  }
}

// Every kind of answer from the sweeps (exact ones when `exact` is given)
// equals Dijkstra's to the bit.
void expect_same_as_dijkstra(const Graph& graph, const Hierarchy& hierarchy,
                             std::span<const NodeIndex> sources, std::optional<double> cutoff,
                             WorkerPool& pool, ExactSweeps* exact = nullptr) {
  // The graph needs at least one node: the target lists below use n - 1 and % n. This is why
  // EmptyAndTinyGraphs skips the comparison for the empty graph.
  const std::size_t n = graph.node_count();
  const Reference ref = dijkstra(graph, sources, cutoff, pool);
  const SweepPlan whole(hierarchy);
  // The first member is the cancel flag, unused here. A null second member asks for plain sweeps,
  // which match to the bit only on whole weights.
  const SweepOptions options{nullptr, exact};

  std::vector<double> dense(sources.size() * n, -1.0);
  SweptDenseRows dense_kernel(dense.data(), cutoff);
  sweep_sources(whole, sources, dense_kernel, options, pool);
  EXPECT_TRUE(same_bits(dense, ref.dense, "dense"));

  SweptSparseRows sparse(sources.size(), cutoff);
  sweep_sources(whole, sources, sparse, options, pool);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto row = sparse.row(i);
    // Unlike the bucket rows, these are compared entry by entry, so the order of the nodes has to
    // agree as well.
    ASSERT_EQ(row.size(), ref.sparse[i].size()) << "sparse row " << i;
    for (std::size_t k = 0; k < row.size(); ++k) {
      ASSERT_EQ(row[k].target, ref.sparse[i][k].target) << "sparse row " << i;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(row[k].length),
                std::bit_cast<std::uint64_t>(ref.sparse[i][k].length))
          << "sparse row " << i;
    }
  }

  std::vector<std::uint64_t> reached(sources.size());
  std::vector<double> total(sources.size()), farthest(sources.size()), harmonic(sources.size());
  SweptSummaries summaries({reached.data(), total.data(), farthest.data(), harmonic.data()},
                           cutoff, pool.thread_count());
  sweep_sources(whole, sources, summaries, options, pool);
  EXPECT_EQ(reached, ref.reached);
  EXPECT_TRUE(same_bits(total, ref.total, "total"));
  EXPECT_TRUE(same_bits(farthest, ref.farthest, "farthest"));
  // Reciprocals are rounded, so their sum depends on the order of adding. Equal bits mean that the
  // sweep's way of adding comes to the same result as the search's.
  EXPECT_TRUE(same_bits(harmonic, ref.harmonic, "harmonic"));

  // Targets, repeated, out of order; columns in their order. Fewer than 8
  // columns, and 8 at a time with some left over.
  const std::vector<NodeIndex> few = {NodeIndex(n - 1), 0, NodeIndex(n / 2), 0, NodeIndex(n / 3)};
  std::vector<NodeIndex> many;
  // 21 columns make two groups of 8 with 5 left over. The formula scatters the targets, and on
  // graphs with fewer than 21 nodes some repeat.
  for (std::size_t i = 0; i < 21; ++i) many.push_back(NodeIndex((i * 37 + i / 3) % n));
  for (const std::vector<NodeIndex>& targets : {few, many}) {
    // Exact sweeps refuse a plan narrowed to its targets, so with them the plan keeps every node
    // and only the output is restricted to the columns.
    const SweepPlan toward =
        exact ? SweepPlan::every_node(hierarchy, targets) : SweepPlan(hierarchy, targets);
    // Repeated targets must not put a node into the plan twice.
    EXPECT_LE(toward.size(), n);
    std::vector<double> table(sources.size() * targets.size());
    SweptDenseRows table_kernel(table.data(), cutoff);
    sweep_sources(toward, sources, table_kernel, options, pool);
    std::vector<double> expected;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      for (NodeIndex t : targets) expected.push_back(ref.dense[i * n + t]);
    }
    EXPECT_TRUE(same_bits(table, expected, "targets"));
  }
  // Buckets give Dijkstra's bits on whole weights; elsewhere they refuse.
  if (hierarchy.whole_weights()) expect_buckets_same_as_dijkstra(hierarchy, sources, ref, cutoff, n, pool);
}

std::vector<NodeIndex> all_nodes(const Graph& graph) {
  std::vector<NodeIndex> sources(graph.node_count());
  for (NodeIndex i = 0; i < sources.size(); ++i) sources[i] = i;
  return sources;
}

// Every vector build the processor runs gives the same bits: the tests of
// lengths run at each width, so the narrower builds are run here too.
template <class Body>
void at_every_width(Body body) {
  for (VectorWidth width : {VectorWidth::baseline, VectorWidth::avx2, VectorWidth::avx512}) {
    limit_vector_width(width);
    // The limit is only an upper bound. If the processor stays below it, this round would repeat a
    // narrower width that has already run.
    if (vector_width() != width) continue;  // wider than this processor
    SCOPED_TRACE("vector width " + std::to_string(int(width)));
    body();
  }
  // The limit outlasts this call, so it is left at the widest setting for the tests that follow.
  limit_vector_width(VectorWidth::avx512);
}

TEST(Hierarchy, WholeWeightsGiveDijkstrasLengthsToTheBit) {
  // max_weight is above 0 in every shape, as 0 would switch the grid to real weights. A maximum of
  // 1 makes ties very frequent, while 100000 makes them rare.
  const GridShape shapes[] = {
      {12, false, 0.05, 10, false}, {12, true, 0.05, 10, false}, {9, false, 0.1, 3, true},
      {9, true, 0.1, 3, true},      {15, false, 0.3, 1, false},  {10, true, 0.03, 100000, true},
  };
  WorkerPool pool(2);
  std::uint64_t seed = 1;
  for (const GridShape& shape : shapes) {
    SCOPED_TRACE(name_of(shape));
    const Graph graph = graph_of(grid(shape, seed++));
    // Built once per shape and then swept at each width and cutoff: the cutoff belongs to the
    // sweep, not to the hierarchy.
    const Hierarchy hierarchy = built(graph, pool);
    const std::vector<NodeIndex> sources = all_nodes(graph);
    at_every_width([&] {
      for (std::optional<double> cutoff : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(7.0), std::optional<double>(kInf)}) {
        SCOPED_TRACE(cutoff ? std::to_string(*cutoff) : "no cutoff");
        expect_same_as_dijkstra(graph, hierarchy, sources, cutoff, pool);
      }
    });
  }
}

TEST(Hierarchy, SourcesInAnyOrderAndNumber) {
  WorkerPool pool(2);
  const Graph graph = graph_of(grid({11, true, 0.05, 10, true}, 7));
  const Hierarchy hierarchy = built(graph, pool);
  // The graph has 11 * 11 grid nodes and 3 isolated ones, so 120 is the last grid corner. The
  // lists hold 0, 1, 3 and 18 sources, two of them with repeats.
  const std::vector<std::vector<NodeIndex>> lists = {
      {}, {5}, {3, 3, 3}, {120, 0, 7, 7, 99, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}};
  for (const auto& sources : lists) {
    SCOPED_TRACE(sources.size());
    expect_same_as_dijkstra(graph, hierarchy, sources, std::nullopt, pool);
  }
}

TEST(Hierarchy, EdgeListsAndUnweightedGraphs) {
  WorkerPool pool(2);
  std::mt19937_64 rng(3);
  std::vector<Edge> edges;
  for (NodeId u = 0; u < 150; ++u) {
    // This edge closes a ring through all 150 nodes, so the graph is connected, and the next one
    // adds a random chord. Ids of the form 7u + 3 differ from the indices the graph assigns, so
    // confusing the two would show.
    edges.push_back({u * 7 + 3, ((u + 1) % 150) * 7 + 3, double(rng() % 5)});
    edges.push_back({u * 7 + 3, NodeId(rng() % 150) * 7 + 3, double(rng() % 20)});
  }
  const Graph from_edges = Graph::from_edges(edges);
  expect_same_as_dijkstra(from_edges, built(from_edges, pool), all_nodes(from_edges), {}, pool);

  std::vector<std::uint64_t> offsets = {0};
  std::vector<NodeIndex> targets;
  for (NodeIndex u = 0; u < 200; ++u) {
    targets.push_back((u + 1) % 200);
    targets.push_back(NodeIndex(rng() % 200));
    offsets.push_back(targets.size());
  }
  const Graph unweighted = Graph::from_arcs(offsets, targets, std::nullopt);
  // With every arc of length 1, the cutoff of 4.0 limits the number of steps from the source.
  expect_same_as_dijkstra(unweighted, built(unweighted, pool), all_nodes(unweighted), 4.0, pool);
}

TEST(Hierarchy, EmptyAndTinyGraphs) {
  WorkerPool pool(2);
  // In turn: no node, one node alone, a self-loop, two nodes joined by zero-length arcs both ways,
  // and an infinite arc into a node without arcs. The empty graph is still built, though not
  // compared.
  for (const Rows& rows : {Rows{}, Rows(1), Rows{{{0, 3.0}}}, Rows{{{1, 0.0}}, {{0, 0.0}}},
                           Rows{{{1, kInf}}, {}}}) {
    const Graph graph = graph_of(rows);
    const Hierarchy hierarchy = built(graph, pool);
    if (graph.node_count() > 0) {
      expect_same_as_dijkstra(graph, hierarchy, all_nodes(graph), {}, pool);
    }
  }
}

// An undirected graph is contracted a pair of neighbours at a time, each
// pair searched from one end; a graph that is undirected but for a few arcs
// (one direction cheaper, or missing) must not be taken for one.
TEST(Hierarchy, NearlyUndirectedGraphsAreContractedAsDirected) {
  WorkerPool pool(2);
  const struct {
    const char* what;
    void (*spoil)(Rows&);
  } cases[] = {
      {"undirected", [](Rows&) {}},
      {"one direction cheaper",
       [](Rows& rows) {
         for (std::size_t u = 0; u < rows.size(); u += 7) {
           // Only this end's arc changes; the opposite arc stays in the neighbour's row with its
           // old weight.
           if (!rows[u].empty()) rows[u].front().weight = 0.0;
         }
       }},
      {"one direction missing",
       [](Rows& rows) {
         for (std::size_t u = 3; u < rows.size(); u += 11) {
           if (!rows[u].empty()) rows[u].erase(rows[u].begin());
         }
       }},
      {"a parallel arc one way",
       [](Rows& rows) {
         for (std::size_t u = 5; u < rows.size(); u += 13) {
           // The old arc keeps its weight, so the two directions differ only in the shortest of
           // their parallel arcs. Comparing first arcs alone would miss it.
           if (!rows[u].empty()) rows[u].push_back({rows[u].front().target, 0.0});
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same shape and seed each time, so the cases differ only by what spoil does.
    Rows rows = grid({16, false, 0.05, 20, false}, 21);
    c.spoil(rows);
    const Graph graph = graph_of(rows);
    expect_same_as_dijkstra(graph, built(graph, pool), all_nodes(graph), std::nullopt, pool);
  }
}

// Real weights through a plain sweep: the sums are associated otherwise
// than in a search, so the last bits may differ, within 1e-14 relative
// (exact sweeps, below, give Dijkstra's bits).
TEST(Hierarchy, RealWeightsWithinTheDocumentedBound) {
  WorkerPool pool(2);
  for (bool directed : {false, true}) {
    const Graph graph = graph_of(grid({14, directed, 0.05, 0, false}, 11));
    const HierarchyOutcome outcome = build_hierarchy(graph, {}, pool);
    ASSERT_TRUE(outcome.hierarchy);
    EXPECT_FALSE(outcome.hierarchy->whole_weights());
    const std::vector<NodeIndex> sources = all_nodes(graph);
    const std::size_t n = graph.node_count();
    const Reference ref = dijkstra(graph, sources, {}, pool);
    std::vector<double> dense(sources.size() * n);
    SweptDenseRows kernel(dense.data(), {});
    sweep_sources(SweepPlan(*outcome.hierarchy), sources, kernel, {}, pool);
    double worst = 0.0;
    for (std::size_t i = 0; i < dense.size(); ++i) {
      // Rounding may move a length but never decide whether a node is reached, so this must agree
      // exactly.
      ASSERT_EQ(std::isinf(dense[i]), std::isinf(ref.dense[i])) << i;
      // Real weights here are at least 0.5, so only a source has length 0, to itself. It is left
      // out because the relative error would divide by zero.
      if (!std::isinf(dense[i]) && ref.dense[i] > 0) {
        worst = std::max(worst, std::fabs(dense[i] - ref.dense[i]) / ref.dense[i]);
      }
    }
    EXPECT_LE(worst, 1e-14);

    // Buckets would add two rounded lengths: they refuse before anything
    // runs, and the table comes from exact sweeps of every node, to the bit.
    std::vector<double> table(sources.size() * n, -1.0);
    TableDenseRows by_buckets(table.data(), n, {});
    EXPECT_THROW(table_through_buckets(*outcome.hierarchy, sources, sources, by_buckets, pool),
                 std::invalid_argument);
    EXPECT_EQ(table.front(), -1.0);
    // Even for a single source and target the answer is no, since buckets cannot serve these
    // weights at any size.
    EXPECT_FALSE(buckets_pay(*outcome.hierarchy, 1, 1));
    const ExactArcs arcs(graph, *outcome.hierarchy);
    ExactSweeps exact(arcs, pool.thread_count());
    SweptDenseRows swept(table.data(), {});
    // The target list is the list of all nodes in index order, so the table is the full square and
    // can be held against the dense reference directly.
    sweep_sources(SweepPlan::every_node(*outcome.hierarchy, sources), sources, swept,
                  {nullptr, &exact}, pool);
    EXPECT_TRUE(same_bits(table, ref.dense, "table by exact sweeps"));
  }
}

// Float weights of the kinds that break a plain sweep's last bits: real
// ones, metres to two decimals, multiples of 0.1 (whose sums tie in reals
// but not in floats), zeros, and weights too small to change a sum.
struct FloatCase {
  const char* name;
  GridShape shape;
  // Turns the weight the grid drew into the case's own. A case may ignore the drawn one, and
  // infinite arcs never get here.
  double (*weight)(std::mt19937_64& rng, double drawn);
};

const FloatCase kFloatCases[] = {
    {"real", {14, false, 0.05, 0, false}, [](std::mt19937_64&, double w) { return w; }},
    {"real, directed, extras", {13, true, 0.05, 0, true},
     [](std::mt19937_64&, double w) { return w; }},
    {"metres", {16, false, 0.03, 0, false},
     [](std::mt19937_64& rng, double) { return double(1000 + rng() % 49000) / 100.0; }},
    {"tenths", {16, false, 0.03, 0, true},
     [](std::mt19937_64& rng, double) { return double(1 + rng() % 5) * 0.1; }},
    {"tenths, directed", {15, true, 0.1, 0, false},
     [](std::mt19937_64& rng, double) { return double(1 + rng() % 3) * 0.1; }},
    {"zeros", {12, true, 0.05, 0, true},
     [](std::mt19937_64& rng, double w) { return rng() % 3 == 0 ? 0.0 : w; }},
    {"tiny beside 1", {12, false, 0.05, 0, true},
     [](std::mt19937_64& rng, double) {
       // 1.0 + 1e-17 is 1.0 again, so such an arc vanishes beside a longer one, while 1.0 + 1e-15
       // is still told apart from 1.0.
       const double kinds[] = {1.0, 1.0, 1e-17, 1e-300, 0.0, 1.0 + 1e-15};
       return kinds[rng() % 6];
     }},
    {"scaled whole", {14, false, 0.05, 0, false},
     [](std::mt19937_64& rng, double) { return double(1 + rng() % 10) * 0.3048; }},
};

Graph float_graph(const FloatCase& c, std::uint64_t seed) {
  Rows rows = grid(c.shape, seed);
  std::mt19937_64 rng(seed);
  for (auto& row : rows) {
    for (Neighbour& arc : row) {
      // Weights are replaced arc by arc. Where a case draws afresh, the two directions of an
      // undirected grid edge thus get weights of their own. Infinite arcs stay infinite.
      if (arc.weight != kInf) arc.weight = c.weight(rng, arc.weight);
    }
  }
  return graph_of(rows);
}

// Exact sweeps: Dijkstra's bits on every answer and cutoff. The plain sweep
// differs on these graphs, and some lanes need their repair.
TEST(Hierarchy, ExactSweepsGiveDijkstrasLengthsOnFloatWeights) {
  WorkerPool pool(2);
  std::uint64_t seed = 21;
  // Both counters add up over all cases, as a single case need not show a difference or need a
  // repair.
  std::uint64_t plain_differs = 0;
  std::uint64_t repaired = 0;
  for (const FloatCase& c : kFloatCases) {
    SCOPED_TRACE(c.name);
    const Graph graph = float_graph(c, seed++);
    const Hierarchy hierarchy = built(graph, pool);
    ASSERT_FALSE(hierarchy.whole_weights());
    const ExactArcs arcs(graph, hierarchy);
    const std::vector<NodeIndex> sources = all_nodes(graph);
    at_every_width([&] {
      for (std::optional<double> cutoff : {std::optional<double>(), std::optional<double>(0.0),
                                           std::optional<double>(2.5), std::optional<double>(kInf)}) {
        SCOPED_TRACE(cutoff ? std::to_string(*cutoff) : "no cutoff");
        // Made anew for each cutoff, so that its counts cover this one comparison.
        ExactSweeps exact(arcs, pool.thread_count());
        expect_same_as_dijkstra(graph, hierarchy, sources, cutoff, pool, &exact);
        // Within the default budget each failing lane is mended without starting over with a full
        // search.
        EXPECT_EQ(exact.counts().fallen_back, 0u);
        repaired += exact.counts().repaired;
      }
    });
    const std::size_t n = graph.node_count();
    const Reference ref = dijkstra(graph, sources, {}, pool);
    std::vector<double> plain(sources.size() * n);
    SweptDenseRows kernel(plain.data(), {});
    sweep_sources(SweepPlan(hierarchy), sources, kernel, {}, pool);
    for (std::size_t i = 0; i < plain.size(); ++i) plain_differs += plain[i] != ref.dense[i];
  }
  // Guards the test itself: if plain sweeps already matched, or no lane needed mending, the
  // comparisons above would say nothing about the exact sweeps.
  EXPECT_GT(plain_differs, 0u);
  EXPECT_GT(repaired, 0u);
}

// With no budget, every lane that fails the check is searched again.
TEST(Hierarchy, ExactSweepsFallBackToDijkstra) {
  WorkerPool pool(2);
  // Position 3 is the undirected tenths case, whose ties leave lanes that fail the check.
  const Graph graph = float_graph(kFloatCases[3], 5);
  const Hierarchy hierarchy = built(graph, pool);
  const ExactArcs arcs(graph, hierarchy);
  ExactSweeps exact(arcs, pool.thread_count());
  // Has to be set before the sweeps, which spend the budget.
  exact.set_budget(0.0);
  expect_same_as_dijkstra(graph, hierarchy, all_nodes(graph), std::nullopt, pool, &exact);
  const RepairCounts counts = exact.counts();
  EXPECT_GT(counts.fallen_back, 0u);
  // A lane that falls back also counts as repaired, so equal counts mean that none was mended in
  // the cheaper way.
  EXPECT_EQ(counts.fallen_back, counts.repaired);
}

TEST(Hierarchy, ExactSweepsNeedTheirOwnHierarchyWhole) {
  WorkerPool pool(2);
  const Graph graph = float_graph(kFloatCases[0], 3);
  const Hierarchy hierarchy = built(graph, pool);
  // Built from the same graph, yet no substitute: the arcs belong to the hierarchy they were made
  // with.
  const Hierarchy other = built(graph, pool);
  const ExactArcs arcs(graph, hierarchy);
  ExactSweeps exact(arcs, pool.thread_count());
  const std::vector<NodeIndex> sources = {0, 1};
  const std::vector<NodeIndex> targets = {2};
  std::vector<double> out(sources.size() * graph.node_count());
  SweptDenseRows kernel(out.data(), {});
  // The narrowed plan leaves out nodes, and exact sweeps refuse it even though the hierarchy is
  // the right one.
  EXPECT_THROW(sweep_sources(SweepPlan(hierarchy, targets), sources, kernel, {nullptr, &exact}, pool),
               std::invalid_argument);
  EXPECT_THROW(sweep_sources(SweepPlan(other), sources, kernel, {nullptr, &exact}, pool),
               std::invalid_argument);
  // Here the graph is the wrong half of the pair: three nodes without arcs, against a hierarchy of
  // the whole grid.
  EXPECT_THROW(ExactArcs(graph_of(Rows(3)), hierarchy), std::invalid_argument);
}

TEST(Hierarchy, WholeWeightsAreRecognised) {
  // The finite weights must be whole and sum to less than 2**53, below which doubles hold each
  // whole number, so adding path lengths never rounds. The last two cases sit on either side of
  // that limit. An infinite arc does not count against it.
  const struct {
    Rows rows;
    bool whole;
  } cases[] = {
      {{{{1, 3.0}}, {{0, kInf}}}, true},
      {{{{1, 3.5}}, {}}, false},
      {{{{1, 4503599627370496.0}}, {{0, 4503599627370496.0}}}, false},  // sum 2**53
      {{{{1, 4503599627370496.0}}, {{0, 4503599627370495.0}}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(whole_weights(graph_of(c.rows)), c.whole);
}

// A random graph: its contraction fills in, and the build declines.
TEST(Hierarchy, DeclinesWhenContractionExplodes) {
  WorkerPool pool(2);
  std::mt19937_64 rng(5);
  Rows rows(1500);
  // 6000 pairs over 1500 nodes give 8 arcs per node on average. With no locality among them,
  // removing a node leaves many pairs of neighbours that need a shortcut.
  for (int i = 0; i < 6000; ++i) {
    const NodeIndex a = NodeIndex(rng() % rows.size());
    const NodeIndex b = NodeIndex(rng() % rows.size());
    const double w = double(1 + rng() % 100);
    rows[a].push_back({b, w});
    rows[b].push_back({a, w});
  }
  const HierarchyOutcome outcome = build_hierarchy(graph_of(rows), {}, pool);
  EXPECT_FALSE(outcome.hierarchy);
  // rfind with position 0 matches only at the start, so this tests the prefix and leaves the rest
  // of the message free.
  EXPECT_EQ(outcome.declined.rfind("not worth it", 0), 0u) << outcome.declined;
}

TEST(Hierarchy, CancelledBuildDeclinesAndCancelledSweepStops) {
  WorkerPool pool(2);
  const Graph graph = graph_of(grid({20, false, 0.05, 10, false}, 2));
  // Set before anything starts, so the outcome does not depend on timing.
  std::atomic<bool> cancel{true};
  const HierarchyOutcome outcome = build_hierarchy(graph, {}, pool, &cancel);
  EXPECT_FALSE(outcome.hierarchy);
  EXPECT_EQ(outcome.declined, "cancelled");

  // built passes no cancel flag, so this build completes while the flag is still set for the sweep
  // and the table below.
  const Hierarchy hierarchy = built(graph, pool);
  const std::vector<NodeIndex> sources = all_nodes(graph);
  std::vector<double> dense(sources.size() * graph.node_count(), -1.0);
  SweptDenseRows kernel(dense.data(), {});
  sweep_sources(SweepPlan(hierarchy), sources, kernel, {&cancel}, pool);
  // The fill value is still there, so no row was written for the first source.
  EXPECT_EQ(dense.front(), -1.0);

  TableDenseRows table(dense.data(), graph.node_count(), {});
  StartedTable started(hierarchy, sources, sources, table, &cancel, pool);
  // The table runs on the pool after its constructor returns; its output and counts may be read
  // only after the wait.
  started.wait();
  EXPECT_EQ(dense.front(), -1.0);
  EXPECT_EQ(started.bucket_entries(), 0u);
}

TEST(Hierarchy, PartsComeBackWholeAndBrokenOnesAreRefused) {
  WorkerPool pool(2);
  const Graph graph = graph_of(grid({10, true, 0.05, 10, true}, 9));
  const Hierarchy hierarchy = built(graph, pool);
  // A hierarchy put together from its parts must answer like the one they were taken from.
  const Hierarchy copy = Hierarchy::from_parts(hierarchy.parts(), graph.node_count());
  expect_same_as_dijkstra(graph, copy, all_nodes(graph), {}, pool);

  using Parts = Hierarchy::Parts;
  // Each entry breaks one property. Copying one position's node over another's means that the
  // order no longer names each node once. NaN has its own case because it passes a plain "less
  // than 0" test. The middle is set to the node count, one past the last valid value.
  const std::vector<std::pair<const char*, void (*)(Parts&)>> breaks = {
      {"order", [](Parts& p) { p.node_of_position[0] = p.node_of_position[1]; }},
      {"short order", [](Parts& p) { p.node_of_position.pop_back(); }},
      {"arc down", [](Parts& p) { p.up.ends[0] = NodeIndex(p.node_of_position.size() - 1); }},
      {"arc to itself",
       [](Parts& p) { p.down.ends.back() = NodeIndex(p.node_of_position.size() - 1); }},
      {"weight", [](Parts& p) { p.down.weights[0] = -1.0; }},
      {"NaN", [](Parts& p) { p.up.weights[0] = std::nan(""); }},
      {"middle", [](Parts& p) { p.up.middles[0] = NodeIndex(p.node_of_position.size()); }},
      {"offsets", [](Parts& p) { p.up.offsets.back() += 1; }},
      {"lengths", [](Parts& p) { p.down.weights.pop_back(); }},
  };
  for (const auto& [what, spoil] : breaks) {
    // A fresh copy each round keeps the breaks from piling up, so a refusal can be put down to the
    // one named.
    Parts parts = hierarchy.parts();
    spoil(parts);
    EXPECT_THROW(Hierarchy::from_parts(parts, graph.node_count()), std::invalid_argument) << what;
  }
  // The parts themselves are intact here; only the node count they are held against is wrong.
  EXPECT_THROW(Hierarchy::from_parts(hierarchy.parts(), graph.node_count() + 1),
               std::invalid_argument);
}

TEST(Hierarchy, BadInputsAreRefused) {
  WorkerPool pool(2);
  const Graph graph = graph_of(grid({5, false, 0.0, 3, false}, 1));
  const Hierarchy hierarchy = built(graph, pool);
  // The grid has 25 nodes, so 25 is the first index outside it.
  const std::vector<NodeIndex> outside = {NodeIndex(graph.node_count())};
  EXPECT_THROW(SweepPlan(hierarchy, outside), std::invalid_argument);
  std::vector<double> out(graph.node_count());
  SweptDenseRows kernel(out.data(), {});
  EXPECT_THROW(sweep_sources(SweepPlan(hierarchy), outside, kernel, {}, pool),
               std::invalid_argument);
  // The cutoff is checked when the kernel is made, before any sweep sees it.
  EXPECT_THROW(SweptDenseRows(out.data(), -1.0), std::invalid_argument);
  const std::vector<NodeIndex> inside = {0};
  // One column is enough, as both tables below have one source and one target. Each call gets one
  // bad list and one good one, so sources and targets are shown to be checked separately.
  TableDenseRows table(out.data(), 1, {});
  EXPECT_THROW(table_through_buckets(hierarchy, outside, inside, table, pool),
               std::invalid_argument);
  EXPECT_THROW(table_through_buckets(hierarchy, inside, outside, table, pool),
               std::invalid_argument);
  EXPECT_THROW(TableDenseRows(out.data(), 1, -1.0), std::invalid_argument);
}

}  // namespace
}  // namespace corvane
